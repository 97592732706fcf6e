// The 1 MiB real-mode address space.
//
// Conventional memory is RAM from 0 up to the configured size; the text adapter's memory sits in
// its window (CGA: 16 KiB at B8000h, seen again at BC000h; MDA: 4 KiB at B0000h, repeated up to
// B7FFFh, as their partial address decoding does); the BIOS ROM at F0000h reads but ignores
// writes. Every other address reads FFh and ignores writes, as an empty ISA bus does.
#pragma once

#include "pc/bus/far_ptr.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pc {

class Memory {
  public:
    static constexpr uint32_t kSize = 0x100000;
    static constexpr uint32_t kPageSize = 0x1000;

    explicit Memory(uint32_t conventional_kib = 640);

    // Maps the `bytes` of an adapter's memory at `window`, repeated over `window_size` bytes.
    void MapVideo(uint32_t window, uint32_t bytes, uint32_t window_size);

    // Single accesses look the page up inline: RAM and ROM are read, and RAM written, through
    // one table entry each; the rest (video memory, whose writes are counted, and the empty
    // bus) takes the slower way.
    uint8_t Read8(uint32_t linear) const {
        const uint8_t* page = read_pages_[PageIndex(linear)];
        return page ? page[linear & (kPageSize - 1)] : ReadUnmapped8(linear);
    }
    void Write8(uint32_t linear, uint8_t value) {
        if (uint8_t* page = write_pages_[PageIndex(linear)])
            page[linear & (kPageSize - 1)] = value;
        else
            WriteSlow8(linear, value);
    }
    uint16_t Read16(uint32_t linear) const {
        uint32_t within = linear & (kPageSize - 1);
        const uint8_t* page = read_pages_[PageIndex(linear)];
        if (page && within != kPageSize - 1)
            return static_cast<uint16_t>(page[within] | (page[within + 1] << 8));
        return static_cast<uint16_t>(Read8(linear) | (Read8((linear + 1) & 0xFFFFF) << 8));
    }
    void Write16(uint32_t linear, uint16_t value) {
        uint32_t within = linear & (kPageSize - 1);
        uint8_t* page = write_pages_[PageIndex(linear)];
        if (page && within != kPageSize - 1) {
            page[within] = static_cast<uint8_t>(value);
            page[within + 1] = static_cast<uint8_t>(value >> 8);
            return;
        }
        Write8(linear, static_cast<uint8_t>(value));
        Write8((linear + 1) & 0xFFFFF, static_cast<uint8_t>(value >> 8));
    }

    uint8_t Read8(FarPtr p) const { return Read8(p.linear()); }
    void Write8(FarPtr p, uint8_t value) { Write8(p.linear(), value); }
    // An interrupt vector: offset then segment, four bytes in the first page, which is
    // always RAM.
    // The vector's four bytes as one number: the offset in the low half, the segment above.
    uint32_t ReadVectorBytes(uint8_t vector) const {
        const uint8_t* entry = read_pages_[0] + vector * 4u;
        return static_cast<uint32_t>(entry[0] | entry[1] << 8) |
               static_cast<uint32_t>(entry[2] | entry[3] << 8) << 16;
    }
    FarPtr ReadVector(uint8_t vector) const {
        const uint8_t* entry = read_pages_[0] + vector * 4u;
        return FarPtr{static_cast<uint16_t>(entry[2] | entry[3] << 8),
                      static_cast<uint16_t>(entry[0] | entry[1] << 8)};
    }
    // A word at offset FFFFh takes its high byte from offset 0 of the same segment.
    uint16_t Read16(FarPtr p) const {
        if (p.offset != 0xFFFF)
            return Read16(p.linear());
        return static_cast<uint16_t>(Read8(p) | (Read8(p + 1) << 8));
    }
    void Write16(FarPtr p, uint16_t value) {
        if (p.offset != 0xFFFF) {
            Write16(p.linear(), value);
            return;
        }
        Write8(p, static_cast<uint8_t>(value));
        Write8(p + 1, static_cast<uint8_t>(value >> 8));
    }

    // Block moves inside one segment: `bytes` from `source` to `destination` in ascending
    // order, offsets wrapping at 64 KiB. Byte for byte what single moves would do, faster.
    void Move(FarPtr destination, FarPtr source, uint32_t bytes) {
        // The common case in one piece: neither side wraps its segment or leaves its span, and
        // the move does not run upwards into itself.
        if (destination.offset + bytes <= 0x10000u && source.offset + bytes <= 0x10000u) {
            const uint8_t* from = ReadableRun(source.linear() & 0xFFFFF, bytes);
            uint8_t* to = from ? WritableRun(destination.linear() & 0xFFFFF, bytes) : nullptr;
            if (to && !(to > from && to < from + bytes)) {
                std::memmove(to, from, bytes);
                return;
            }
        }
        MoveInRuns(destination, source, bytes);
    }
    void Load(FarPtr destination, const uint8_t* source, uint32_t bytes);
    void Store(uint8_t* destination, FarPtr source, uint32_t bytes) const;
    // Fills `units` bytes (unit 1) or words (unit 2) with `pattern`, offsets wrapping at 64 KiB.
    void Fill(FarPtr destination, uint16_t pattern, uint32_t units, uint8_t unit);

    // Writes to ROM addresses (used to build the BIOS area at power-on).
    void WriteRom(uint32_t linear, uint8_t value);

    // The adapter's memory itself, for the display and the recorder.
    const uint8_t* video_memory() const { return video_.data(); }
    uint32_t video_size() const { return static_cast<uint32_t>(video_.size()); }
    // Counts writes into the adapter's memory, so a reader knows when to look again.
    uint64_t video_generation() const { return video_generation_; }

    uint32_t conventional_bytes() const { return conventional_bytes_; }

  private:
    enum class Kind : uint8_t { None, Ram, Rom, Video };
    struct Page {
        Kind kind = Kind::None;
        uint32_t base = 0; // offset of the page's first byte in its backing store
    };
    static uint32_t PageIndex(uint32_t linear) { return (linear & 0xFFFFF) / kPageSize; }
    uint32_t RunLength(FarPtr p, uint32_t limit) const;
    // The store behind `bytes` from `linear` when they lie in one span that can be written (a
    // video write is counted) or read; null otherwise.
    uint8_t* WritableRun(uint32_t linear, uint32_t bytes) {
        const uint32_t index = PageIndex(linear);
        const uint32_t within = linear % kPageSize;
        if (bytes > span_bytes_[index] - within)
            return nullptr;
        if (uint8_t* page = write_pages_[index])
            return page + within;
        if (pages_[index].kind != Kind::Video)
            return nullptr;
        ++video_generation_;
        return &video_[pages_[index].base + within];
    }
    const uint8_t* ReadableRun(uint32_t linear, uint32_t bytes) const {
        const uint32_t index = PageIndex(linear);
        const uint32_t within = linear % kPageSize;
        const uint8_t* page = read_pages_[index];
        return page && bytes <= span_bytes_[index] - within ? page + within : nullptr;
    }
    void MoveInRuns(FarPtr destination, FarPtr source, uint32_t bytes);
    uint8_t* Locate(uint32_t linear, bool for_write);
    const uint8_t* Locate(uint32_t linear) const;
    // Video memory (read through the table too, once mapped) and the empty bus.
    uint8_t ReadUnmapped8(uint32_t linear) const;
    void WriteSlow8(uint32_t linear, uint8_t value);
    // Rebuilds the inline look-up tables from `pages_`.
    void BuildPageTables();

    uint32_t conventional_bytes_;
    // The whole address space's RAM and ROM bytes, zeroed: taken from the allocator as zeroed
    // pages rather than cleared byte by byte, so a machine starts at once.
    struct FreeBytes {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<uint8_t[], FreeBytes> ram_;
    std::vector<uint8_t> video_;
    std::array<Page, kSize / kPageSize> pages_{};
    // The first byte of each page for reads (RAM, ROM, video) and for plain writes (RAM only),
    // or null where the access takes the slower way.
    std::array<const uint8_t*, kSize / kPageSize> read_pages_{};
    std::array<uint8_t*, kSize / kPageSize> write_pages_{};
    // Bytes from each page's start to the end of its span of contiguous pages of one kind.
    std::array<uint32_t, kSize / kPageSize> span_bytes_{};
    uint64_t video_generation_ = 0;
};

} // namespace pc
