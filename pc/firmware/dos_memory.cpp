// The DOS memory arena: blocks of paragraphs, each behind a 16-byte header, in conventional
// memory above the program.
#include "pc/firmware/dos_kernel.h"

#include "pc/board/board.h"
#include "pc/firmware/dos_layout.h"

#include <algorithm>
#include <optional>

namespace pc {
namespace {

using namespace dos_layout;

// An unpacked copy of a header, not an overlay: in memory the owner sits at byte 1 and the size at
// byte 3, without padding.
struct BlockHeader {
    uint8_t type;   // 'M' for a block with another after it, 'Z' for the last
    uint16_t owner; // PSP segment of the owner, 0 when free
    uint16_t size;  // paragraphs, not counting the header
};

// Returns whatever bytes are there, so callers test the type with IsBlockType before trusting the
// owner or size.
BlockHeader ReadHeader(const Memory& memory, uint16_t segment) {
    uint32_t at = static_cast<uint32_t>(segment) << 4;
    return {memory.Read8(at), memory.Read16(at + 1), memory.Read16(at + 3)};
}

void WriteHeader(Memory& memory, uint16_t segment, BlockHeader header) {
    uint32_t at = static_cast<uint32_t>(segment) << 4;
    memory.Write8(at, header.type);
    memory.Write16(at + 1, header.owner);
    memory.Write16(at + 3, header.size);
    for (uint32_t i = 5; i < 16; ++i)
        memory.Write8(at + i, 0);
}

// The header after a block's paragraphs, or nothing when the chain runs past the top of the
// address space (a size the program overwrote). Every walk of the chain therefore moves strictly
// upwards and ends.
std::optional<uint16_t> NextBlock(uint16_t segment, const BlockHeader& header) {
    // The extra 1 is the header's own paragraph: the environment block at 0x0100 with size 0x20
    // leads to 0x0121. The sum is 32 bits wide so that an overflow shows instead of wrapping to a
    // lower segment.
    uint32_t next = uint32_t{segment} + header.size + 1;
    if (next > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(next);
}

bool IsBlockType(uint8_t type) {
    return type == 'M' || type == 'Z';
}

} // namespace

// Lays out three blocks that fill memory up to `top`, which must lie above kFreeBlock. With a top
// of 0xA000 the free block at 0x0532 gets 0x9ACD paragraphs.
void Dos::BuildArena(uint16_t top) {
    Memory& memory = machine_.memory();
    WriteHeader(memory, kFirstBlock, {'M', kPspSegment, kEnvironmentParagraphs});
    WriteHeader(memory, kProgramBlock, {'M', kPspSegment, kProgramParagraphs});
    WriteHeader(memory, kFreeBlock, {'Z', 0, static_cast<uint16_t>(top - kFreeBlock - 1)});
}

bool Dos::MergeFreeBlocks() {
    Memory& memory = machine_.memory();
    uint16_t segment = kFirstBlock;
    for (;;) {
        BlockHeader header = ReadHeader(memory, segment);
        if (!IsBlockType(header.type))
            return false;
        if (header.type == 'Z')
            return true;
        std::optional<uint16_t> next = NextBlock(segment, header);
        if (!next)
            return false;
        BlockHeader following = ReadHeader(memory, *next);
        if (!IsBlockType(following.type))
            return false;
        // The swallowed header becomes usable space, so free blocks of 0x10 and 0x20 join into
        // 0x31. A sum that does not fit the 16-bit size field leaves the two apart.
        uint32_t merged = uint32_t{header.size} + following.size + 1;
        if (header.owner == 0 && following.owner == 0 && merged <= 0xFFFF) {
            header.size = static_cast<uint16_t>(merged);
            // Taking over the second block's type keeps the 'Z' mark at the end of the chain. The
            // loop then looks at the same segment again, so a run of several free blocks collapses
            // into one.
            header.type = following.type;
            WriteHeader(memory, segment, header);
            continue;
        }
        segment = *next;
    }
}

// First fit, as DOS allocates by default. Returns the block's segment, or -1 with the largest
// free block in `largest`.
int Dos::Allocate(uint16_t paragraphs, uint16_t owner, uint16_t* largest) {
    Memory& memory = machine_.memory();
    *largest = 0;
    // Joining first lets a request fit into space that was freed in pieces. A result of -2 means a
    // damaged chain, as distinct from -1 for too little memory.
    if (!MergeFreeBlocks())
        return -2;
    uint16_t segment = kFirstBlock;
    for (;;) {
        BlockHeader header = ReadHeader(memory, segment);
        if (!IsBlockType(header.type))
            return -2;
        if (header.owner == 0) {
            if (header.size >= paragraphs) {
                // The remainder needs a header of its own: taking 0x40 of 0x100 paragraphs puts
                // one at segment + 0x41 with size 0xBF. One spare paragraph gives a free block of
                // size 0. The remainder inherits the type, so it becomes the last block if this
                // one was.
                if (header.size > paragraphs) {
                    uint16_t rest = static_cast<uint16_t>(segment + paragraphs + 1);
                    WriteHeader(
                        memory, rest,
                        {header.type, 0, static_cast<uint16_t>(header.size - paragraphs - 1)});
                    header.type = 'M';
                }
                WriteHeader(memory, segment, {header.type, owner, paragraphs});
                return segment + 1;
            }
            *largest = std::max(*largest, header.size);
        }
        if (header.type == 'Z')
            return -1;
        std::optional<uint16_t> next = NextBlock(segment, header);
        if (!next)
            return -2;
        segment = *next;
    }
}

void Dos::Allocate(Registers& r) {
    uint16_t largest = 0;
    int segment = Allocate(r.bx, kPspSegment, &largest);
    if (segment == -2) {
        Fail(r, kArenaTrashed);
    } else if (segment < 0) {
        Fail(r, kNotEnoughMemory);
        // The program learns the largest size it could still get and can ask again with that.
        r.bx = largest;
    } else {
        r.ax = static_cast<uint16_t>(segment);
    }
}

void Dos::Free(Registers& r) {
    Memory& memory = machine_.memory();
    // ES names the first paragraph of the block's contents; its header is the paragraph before.
    uint16_t header_segment = static_cast<uint16_t>(r.es - 1);
    BlockHeader header = ReadHeader(memory, header_segment);
    // The lowest valid ES is 0x0101. The comparison also catches ES = 0, where the subtraction
    // wraps to 0xFFFF.
    if (!IsBlockType(header.type) || r.es <= kFirstBlock) {
        Fail(r, kInvalidBlock);
        return;
    }
    // Size and type stay, so the chain remains whole; joining with free neighbours waits for the
    // next Allocate or Resize.
    header.owner = 0;
    WriteHeader(memory, header_segment, header);
}

// Grows or shrinks a block in place, taking room only from a free block directly after it; the
// contents never move.
void Dos::Resize(Registers& r) {
    Memory& memory = machine_.memory();
    uint16_t header_segment = static_cast<uint16_t>(r.es - 1);
    BlockHeader header = ReadHeader(memory, header_segment);
    if (!IsBlockType(header.type)) {
        Fail(r, kInvalidBlock);
        return;
    }
    if (!MergeFreeBlocks()) {
        Fail(r, kArenaTrashed);
        return;
    }
    // Merging may have rewritten this header, so the copy read earlier can be stale.
    header = ReadHeader(memory, header_segment);
    uint16_t available = header.size;
    if (header.type == 'M') {
        std::optional<uint16_t> next_segment = NextBlock(header_segment, header);
        if (!next_segment) {
            Fail(r, kArenaTrashed);
            return;
        }
        BlockHeader next = ReadHeader(memory, *next_segment);
        // A block of 0x20 before a free one of 0x30 can grow to 0x51. Resizing it to 0x40 then
        // leaves a free block of 0x10 behind a new header.
        uint32_t joined = uint32_t{header.size} + next.size + 1;
        if (next.owner == 0 && joined <= 0xFFFF) {
            available = static_cast<uint16_t>(joined);
            header.type = next.type;
        }
    }
    // Only the local header has changed so far, so a refusal leaves the block as it was and
    // reports the largest possible size in BX.
    if (r.bx > available) {
        Fail(r, kNotEnoughMemory);
        r.bx = available;
        return;
    }
    if (r.bx < available) {
        WriteHeader(memory, static_cast<uint16_t>(header_segment + r.bx + 1),
                    {header.type, 0, static_cast<uint16_t>(available - r.bx - 1)});
        header.type = 'M';
    }
    header.size = r.bx;
    WriteHeader(memory, header_segment, header);
}

} // namespace pc
