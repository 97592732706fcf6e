/*
 * Maps the 20-bit address space page by page onto two stores: ram_, which holds conventional
 * memory and ROM, and video_, which holds display memory. The constructor and MapVideo fill
 * pages_, and BuildPageTables derives direct pointers and span lengths from it, so it has to run
 * again after either changes the map. Locate translates one address by page kind and counts writes
 * to video memory. The block calls use RunLength to cut their work into runs that a single
 * translation covers.
 */
#include "pc/bus/memory.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace pc {

Memory::Memory(uint32_t conventional_kib)
    : conventional_bytes_(conventional_kib * 1024),
      ram_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
    if (!ram_)
        throw std::bad_alloc();
    // A page whose first byte lies below the conventional size becomes RAM as a whole. RAM and ROM
    // pages use their own address as base, so both index ram_ directly.
    for (uint32_t page = 0; page < pages_.size(); ++page) {
        uint32_t address = page * kPageSize;
        if (address < conventional_bytes_)
            pages_[page] = {Kind::Ram, address};
        else if (address >= 0xF0000)
            pages_[page] = {Kind::Rom, address};
    }
    BuildPageTables();
}

// Also has to run when video_ is reallocated, because the tables hold raw pointers into it.
void Memory::BuildPageTables() {
    // Spans of pages of one kind whose bytes follow each other in their store, ending at the
    // top of the address space, counted from the last page down.
    for (uint32_t page = static_cast<uint32_t>(pages_.size()); page-- > 0;) {
        const Page& entry = pages_[page];
        span_bytes_[page] = kPageSize;
        if (page + 1 < pages_.size()) {
            const Page& next = pages_[page + 1];
            // The next page's total is already complete because the loop runs downwards: three
            // joined pages get spans of 3, 2 and 1 pages.
            if (next.kind == entry.kind && next.base == entry.base + kPageSize)
                span_bytes_[page] += span_bytes_[page + 1];
        }
    }
    for (uint32_t page = 0; page < pages_.size(); ++page) {
        const Page& entry = pages_[page];
        read_pages_[page] = nullptr;
        write_pages_[page] = nullptr;
        switch (entry.kind) {
        case Kind::Ram:
            write_pages_[page] = &ram_[entry.base];
            read_pages_[page] = &ram_[entry.base];
            break;
        case Kind::Rom:
            read_pages_[page] = &ram_[entry.base];
            break;
        case Kind::Video:
            // No write pointer is set for video, since a write through one would bypass the count
            // that Locate keeps in video_generation_.
            read_pages_[page] = &video_[entry.base];
            break;
        case Kind::None:
            break;
        }
    }
}

void Memory::MapVideo(uint32_t window, uint32_t bytes, uint32_t window_size) {
    assert(bytes % kPageSize == 0 && window % kPageSize == 0);
    video_.assign(bytes, 0);
    // A window larger than the memory repeats it: with 16 KiB in a 32 KiB window, offset 4000h
    // maps to base 0 again. The base jumps back there, so a span ends at each repeat.
    for (uint32_t offset = 0; offset < window_size; offset += kPageSize)
        pages_[(window + offset) / kPageSize] = {Kind::Video, offset % bytes};
    BuildPageTables();
}

uint8_t* Memory::Locate(uint32_t linear, bool for_write) {
    const Page& page = pages_[(linear & 0xFFFFF) / kPageSize];
    uint32_t within = linear % kPageSize;
    switch (page.kind) {
    case Kind::Ram:
        return &ram_[page.base + within];
    case Kind::Rom:
        return for_write ? nullptr : &ram_[page.base + within];
    case Kind::Video:
        // Counted when the pointer is handed out, before the bytes change, so a block write adds
        // one per run, not one per byte.
        if (for_write)
            ++video_generation_;
        return &video_[page.base + within];
    case Kind::None:
        break;
    }
    return nullptr;
}

const uint8_t* Memory::Locate(uint32_t linear) const {
    const Page& page = pages_[(linear & 0xFFFFF) / kPageSize];
    uint32_t within = linear % kPageSize;
    switch (page.kind) {
    case Kind::Ram:
    case Kind::Rom:
        return &ram_[page.base + within];
    case Kind::Video:
        return &video_[page.base + within];
    case Kind::None:
        break;
    }
    return nullptr;
}

uint8_t Memory::ReadUnmapped8(uint32_t linear) const {
    const uint8_t* cell = Locate(linear);
    return cell ? *cell : 0xFF;
}

void Memory::WriteSlow8(uint32_t linear, uint8_t value) {
    if (uint8_t* cell = Locate(linear, true))
        *cell = value;
}

// Stores without looking at the page kind, which is how ROM gets its contents although Locate
// refuses to write there.
void Memory::WriteRom(uint32_t linear, uint8_t value) {
    ram_[linear & 0xFFFFF] = value;
}

} // namespace pc

namespace pc {
// Bytes from `p` before its offset wraps or its linear address leaves the span of pages that
// lie one after another in the same store: a run that one translation covers.
uint32_t Memory::RunLength(FarPtr p, uint32_t limit) const {
    // At least 1 and at most 10000h: offset FFFFh leaves one byte, offset 0 the whole segment.
    // With a limit above 0 a run is therefore never empty, and the loops below always advance.
    uint32_t to_wrap = 0x10000u - p.offset;
    uint32_t linear = p.linear() & 0xFFFFF;
    uint32_t to_span_end = span_bytes_[PageIndex(linear)] - (linear % kPageSize);
    return std::min({limit, to_wrap, to_span_end});
}

void Memory::MoveInRuns(FarPtr destination, FarPtr source, uint32_t bytes) {
    while (bytes > 0) {
        uint32_t run = std::min(RunLength(destination, bytes), RunLength(source, bytes));
        uint8_t* to = Locate(destination.linear(), true);
        const uint8_t* from = Locate(source.linear());
        // Overlapping moves upwards must repeat bytes as the string instructions do; only
        // disjoint or downward runs may go in one piece.
        bool overlapping_upwards = to && from && to > from && to < from + run;
        if (to && from && !overlapping_upwards) {
            std::memmove(to, from, run);
        } else {
            for (uint32_t i = 0; i < run; ++i)
                Write8(destination + static_cast<uint16_t>(i),
                       Read8(source + static_cast<uint16_t>(i)));
        }
        // A run of 10000h bytes casts to 0, which is right: the offset has gone once round the
        // segment.
        destination = destination + static_cast<uint16_t>(run);
        source = source + static_cast<uint16_t>(run);
        bytes -= run;
    }
}

void Memory::Load(FarPtr destination, const uint8_t* source, uint32_t bytes) {
    while (bytes > 0) {
        uint32_t run = RunLength(destination, bytes);
        // Bytes aimed at ROM or unmapped pages are dropped, but the source still moves past them,
        // so later bytes land where they belong.
        if (uint8_t* to = Locate(destination.linear(), true))
            std::memcpy(to, source, run);
        destination = destination + static_cast<uint16_t>(run);
        source += run;
        bytes -= run;
    }
}

void Memory::Fill(FarPtr destination, uint16_t pattern, uint32_t units, uint8_t unit) {
    uint32_t bytes = units * unit;
    uint8_t low = static_cast<uint8_t>(pattern);
    uint8_t high = unit == 2 ? static_cast<uint8_t>(pattern >> 8) : low;
    uint32_t done = 0;
    while (done < bytes) {
        uint32_t run = RunLength(destination, bytes - done);
        uint8_t* to = Locate(destination.linear(), true);
        if (to && low == high) {
            std::memset(to, low, run);
        } else if (to) {
            // Byte i of the fill is the pattern's low byte when i is even.
            for (uint32_t i = 0; i < run; ++i)
                to[i] = ((done + i) & 1) ? high : low;
        }
        destination = destination + static_cast<uint16_t>(run);
        done += run;
    }
}

void Memory::Store(uint8_t* destination, FarPtr source, uint32_t bytes) const {
    while (bytes > 0) {
        uint32_t run = RunLength(source, bytes);
        // Unmapped runs read as FFh, the same value ReadUnmapped8 gives for a single byte.
        if (const uint8_t* from = Locate(source.linear()))
            std::memcpy(destination, from, run);
        else
            std::memset(destination, 0xFF, run);
        source = source + static_cast<uint16_t>(run);
        destination += run;
        bytes -= run;
    }
}

} // namespace pc
