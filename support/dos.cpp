/*
 * Each service loads a register set, issues INT 21h through Call, and mostly turns the answer into
 * a DosResult. DOS needs far addresses, so program strings are first copied into the shared
 * service buffer, which the next such call overwrites; a placed name is therefore good only for
 * the call that follows directly. GetEnvironment and DosTotalFreeBytes instead walk memory
 * structures that DOS keeps.
 */
#include "support/dos.h"

#include <algorithm>

namespace support {
namespace {

Registers Call(Registers r) {
    Intr(0x21, r);
    return r;
}

// DOS signals failure by the carry flag, and only then is AX an error number rather than the
// answer.
DosResult Result(const Registers& r) {
    if (r.carry())
        return DosResult{0, r.ax};
    return DosResult{r.ax, 0};
}

// Puts a name into the service buffer as the ASCIIZ text DOS expects.
FarPtr PlaceName(std::string_view name) {
    FarPtr buffer = ServiceBuffer();
    // The cut leaves one byte of the buffer for the terminating zero.
    std::string text(name.substr(0, kServiceBufferSize - 1));
    text += '\0';
    CopyToFar(buffer, text.data(), static_cast<uint16_t>(text.size()));
    return buffer;
}

} // namespace

FarPtr GetVector(uint8_t vector) {
    Registers r;
    r.ax = static_cast<uint16_t>(0x3500 | vector);
    r = Call(r);
    return FarPtr{r.es, r.bx};
}

void SetVector(uint8_t vector, FarPtr handler) {
    Registers r;
    r.ax = static_cast<uint16_t>(0x2500 | vector);
    r.ds = handler.segment;
    r.dx = handler.offset;
    Call(r);
}

void WriteDollarText(std::string_view text) {
    FarPtr buffer = ServiceBuffer();
    // Longer texts go in pieces, each ended by its own "$".
    size_t end = text.find('$');
    std::string_view body = text.substr(0, end);
    while (true) {
        // One byte is kept back for the "$" that ends this piece.
        std::string piece(body.substr(0, kServiceBufferSize - 1));
        body.remove_prefix(piece.size());
        piece += '$';
        CopyToFar(buffer, piece.data(), static_cast<uint16_t>(piece.size()));
        Registers r;
        r.ax = 0x0900;
        r.ds = buffer.segment;
        r.dx = buffer.offset;
        Call(r);
        // Testing at the end means an empty text still makes one call, which prints nothing.
        if (body.empty())
            break;
    }
}

DosResult DosOpen(std::string_view name, OpenAccess access) {
    FarPtr at = PlaceName(name);
    Registers r;
    r.ax = static_cast<uint16_t>(0x3D00 | static_cast<uint8_t>(access));
    r.ds = at.segment;
    r.dx = at.offset;
    return Result(Call(r));
}

DosResult DosCreate(std::string_view name, uint16_t attributes) {
    FarPtr at = PlaceName(name);
    Registers r;
    r.ax = 0x3C00;
    r.cx = attributes;
    r.ds = at.segment;
    r.dx = at.offset;
    return Result(Call(r));
}

DosResult DosRead(uint16_t handle, FarPtr buffer, uint16_t count) {
    Registers r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.segment;
    r.dx = buffer.offset;
    return Result(Call(r));
}

DosResult DosWrite(uint16_t handle, FarPtr buffer, uint16_t count) {
    Registers r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.segment;
    r.dx = buffer.offset;
    return Result(Call(r));
}

DosResult DosSeek(uint16_t handle, int32_t offset, SeekOrigin origin, uint32_t* position) {
    Registers r;
    r.ax = static_cast<uint16_t>(0x4200 | static_cast<uint8_t>(origin));
    r.bx = handle;
    // The signed offset is split into CX:DX: -2 is FFFFFFFEh, giving CX = FFFFh and DX = FFFEh.
    r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    r.dx = static_cast<uint16_t>(offset);
    r = Call(r);
    // On failure `*position` keeps its old value. The returned `value` holds just the low 16 bits,
    // so a caller that needs the full position must pass the pointer.
    if (!r.carry() && position)
        *position = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
    return Result(r);
}

DosResult DosClose(uint16_t handle) {
    Registers r;
    r.ax = 0x3E00;
    r.bx = handle;
    return Result(Call(r));
}

DosResult DosReadToHost(uint16_t handle, void* buffer, uint16_t count) {
    FarPtr scratch = ServiceBuffer() + 0x0400;
    // A larger request is shortened, not refused, so callers must go by the returned count; 0 with
    // no error means end of file.
    if (count > kHostReadLimit)
        count = kHostReadLimit;
    DosResult got = DosRead(handle, scratch, count);
    if (got.ok() && got.value > 0)
        CopyFromFar(buffer, scratch, got.value);
    return got;
}

DosResult DosWriteText(uint16_t handle, std::string_view text) {
    FarPtr buffer = ServiceBuffer();
    DosResult total;
    while (!text.empty()) {
        uint16_t piece = static_cast<uint16_t>(std::min<size_t>(text.size(), kServiceBufferSize));
        CopyToFar(buffer, text.data(), piece);
        DosResult written = DosWrite(handle, buffer, piece);
        // The failing piece's result is returned as it is, with `value` 0, so the count of pieces
        // already written is lost.
        if (!written.ok())
            return written;
        total.value = static_cast<uint16_t>(total.value + written.value);
        text.remove_prefix(piece);
    }
    return total;
}

std::optional<std::string> GetEnvironment(std::string_view name) {
    Registers r;
    r.ax = 0x6200;
    r = Call(r);
    // Function 62h returns the program segment prefix in BX; its word at 2Ch is the environment's
    // segment.
    uint16_t environment = PeekWord(FarPtr{r.bx, 0x2C});
    FarPtr at{environment, 0};
    std::string entry;
    for (uint32_t i = 0; i < 0x8000; ++i) {
        uint8_t c = PeekByte(at + static_cast<uint16_t>(i));
        if (c != 0) {
            entry += static_cast<char>(c);
            continue;
        }
        // Entries end with a zero byte, so an empty entry marks the end of the list.
        if (entry.empty())
            break;
        // The length test makes the index of "=" valid, and requiring "=" there stops a longer
        // name from matching: "BLASTER" finds "BLASTER=A220 I5" and yields "A220 I5", but passes
        // over "BLASTERX=1". Case must match exactly.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
        entry.clear();
    }
    return std::nullopt;
}

DosResult DosAllocate(uint16_t paragraphs) {
    Registers r;
    r.ax = 0x4800;
    r.bx = paragraphs;
    return Result(Call(r));
}

DosResult DosFree(uint16_t segment) {
    Registers r;
    r.ax = 0x4900;
    r.es = segment;
    return Result(Call(r));
}

uint16_t DosLargestFreeBlock() {
    Registers r;
    r.ax = 0x4800;
    // More paragraphs than conventional memory can hold, so DOS refuses and reports the largest
    // free block in BX.
    r.bx = 0xFFFF;
    r = Call(r);
    return r.carry() ? r.bx : 0xFFFF;
}

uint32_t DosTotalFreeBytes() {
    Registers r;
    r.ax = 0x5200;
    r = Call(r);
    // Function 52h returns a pointer in ES:BX, and the word just before it is the segment of the
    // first memory control block.
    uint16_t block = PeekWord(FarPtr{r.es, static_cast<uint16_t>(r.bx - 2)});
    uint32_t total = 0;
    // The limit ends the walk even if damaged block headers form a loop.
    for (int guard = 0; guard < 0x10000; ++guard) {
        uint8_t type = PeekByte(FarPtr{block, 0});
        uint16_t owner = PeekWord(FarPtr{block, 1});
        uint16_t size = PeekWord(FarPtr{block, 3});
        if (type != 'M' && type != 'Z')
            break;
        // Owner 0 marks a free block.
        if (owner == 0)
            total += static_cast<uint32_t>(size) * 16;
        if (type == 'Z')
            break;
        // The size excludes the header's own paragraph, hence the 1: a block at 1000h of size 20h
        // is followed by one at 1021h and, if free, adds 512 bytes.
        block = static_cast<uint16_t>(block + size + 1);
    }
    return total;
}

void DosExit(uint8_t exit_code) {
    Registers r;
    r.ax = static_cast<uint16_t>(0x4C00 | exit_code);
    Intr(0x21, r);
    // DOS does not return from function 4Ch.
    __builtin_unreachable();
}

} // namespace support
