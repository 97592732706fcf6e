/*
 * Sets up the virtual PC's DOS and answers its INT 21h calls. The constructor places host-side
 * handlers at fixed code addresses; PowerOn then points interrupt vectors at them and writes the
 * arena, environment and PSP into guest memory. A call enters Service, which branches on AH and
 * passes results back in the Registers. Program exit leaves as a ProgramExit exception instead of
 * a return.
 */
#include "pc/firmware/dos_kernel.h"

#include "pc/board/board.h"
#include "pc/firmware/bios.h"
#include "pc/firmware/dos_layout.h"
#include "pc/firmware/host_command_line.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unistd.h>

namespace pc {
namespace {

using namespace dos_layout;

constexpr uint16_t kMaxHandles = 20;

} // namespace

// The handlers are in place from here on, but no vector leads to them until PowerOn has run. Both
// references are kept, so the board and the BIOS must outlive this object.
Dos::Dos(Board& machine, Bios& bios) : machine_(machine), bios_(bios), handles_(kMaxHandles) {
    machine_.code().PlaceAt(FarPtr{kDosCodeSegment, 0x0000}, "DOS INT 21h",
                            CodeSpace::Bind<&Dos::Service>(this));
    // Ctrl-Break: a program that does not take INT 23h over ends with exit code 255.
    machine_.code().PlaceAt(FarPtr{kDosCodeSegment, 0x0010}, "DOS INT 23h break",
                            [](Registers&) { throw ProgramExit{255}; });
    handles_[0].kind = OpenFile::Kind::ConsoleIn;
    handles_[0].fd = 0;
    handles_[1].kind = OpenFile::Kind::ConsoleOut;
    handles_[1].fd = 1;
    handles_[2].kind = OpenFile::Kind::ConsoleError;
    handles_[2].fd = 2;
}

Dos::~Dos() {
    // Starting at 3 keeps the host's own standard streams open. A Served entry has no descriptor
    // to close here; its shared pointer lets go of the file.
    for (size_t i = 3; i < handles_.size(); ++i)
        if (handles_[i].kind == OpenFile::Kind::File)
            close(handles_[i].fd);
}

void Dos::PowerOn(const std::string& program_name, const std::string& command_tail,
                  const std::string* blaster, HostFileSystem files) {
    files_ = std::move(files);
    Memory& memory = machine_.memory();
    // A vector is four bytes, offset first and then segment: INT 21h has its offset at 0x84 and
    // its segment at 0x86.
    auto vector = [&](uint8_t number, uint16_t offset) {
        memory.Write16(number * 4u, offset);
        memory.Write16(number * 4u + 2, kDosCodeSegment);
    };
    vector(0x21, 0x0000);
    vector(0x23, 0x0010);

    // One KiB is 64 paragraphs, so 640 KiB gives a top segment of 0xA000.
    uint16_t top = static_cast<uint16_t>(machine_.settings().memory_kib * 64);
    BuildArena(top);
    uint32_t lol = (static_cast<uint32_t>(kListOfListsSegment) << 4) + kListOfListsOffset;
    // The word just below the list of lists leads to the arena: the list is at linear 0x0810, so
    // the first block's segment goes to 0x080E.
    memory.Write16(lol - 2, kFirstBlock);

    // Environment: the variables, an empty one to end them, a count of 1 and the program path.
    uint32_t env = static_cast<uint32_t>(kEnvironmentSegment) << 4;
    std::string block;
    block += "COMSPEC=C:\\COMMAND.COM";
    block += '\0';
    if (blaster) {
        block += "BLASTER=" + *blaster;
        block += '\0';
    }
    block += '\0';
    block += '\x01';
    block += '\0';
    block += "C:\\" + program_name + ".EXE";
    block += '\0';
    // The environment block holds 0x20 paragraphs, 512 bytes. Without this limit a long BLASTER
    // value would overwrite the program block's header, which follows directly.
    block.resize(std::min<size_t>(block.size(), kEnvironmentParagraphs * 16u));
    for (size_t i = 0; i < block.size(); ++i)
        memory.Write8(env + static_cast<uint32_t>(i), static_cast<uint8_t>(block[i]));

    uint32_t psp = static_cast<uint32_t>(kPspSegment) << 4;
    memory.Write8(psp, 0xCD);
    memory.Write8(psp + 1, 0x20);
    memory.Write16(psp + 2, top);
    memory.Write16(psp + 0x2C, kEnvironmentSegment);
    // The command-line bridge refuses a longer tail; nothing may cut one here.
    assert(command_tail.size() <= kMaxCommandTail);
    const std::string& tail = command_tail;
    // The count leaves out the closing carriage return: a tail of 5 bytes stores 5 at 80h, text at
    // 81h to 85h and 0Dh at 86h.
    memory.Write8(psp + 0x80, static_cast<uint8_t>(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i)
        memory.Write8(psp + 0x81 + static_cast<uint32_t>(i), static_cast<uint8_t>(tail[i]));
    memory.Write8(psp + 0x81 + static_cast<uint32_t>(tail.size()), 0x0D);
}

void Dos::Fail(Registers& r, uint16_t error) {
    r.ax = error;
    r.set_carry(true);
}

// Null covers both a number beyond the table and a closed entry, so callers need one test before
// using the entry.
Dos::OpenFile* Dos::Handle(uint16_t handle) {
    if (handle >= handles_.size() || handles_[handle].kind == OpenFile::Kind::Closed)
        return nullptr;
    return &handles_[handle];
}

// Stops at the zero byte or after 128 bytes, so an unterminated name cannot make the read run on.
std::string Dos::NameAt(uint16_t segment, uint16_t offset) const {
    std::string name;
    FarPtr at{segment, offset};
    for (int i = 0; i < 128; ++i) {
        uint8_t c = machine_.memory().Read8(at + static_cast<uint16_t>(i));
        if (c == 0)
            break;
        name += static_cast<char>(c);
    }
    return name;
}

void Dos::Service(Registers& r) {
    // An x86 INT clears the interrupt flag on entry; setting it again lets interrupts arrive while
    // a service works.
    machine_.SetInterruptFlag(true);
    // Success is the default, and Fail sets the carry again.
    r.set_carry(false);
    Memory& memory = machine_.memory();
    switch (r.ah()) {
    case 0x02: {
        uint8_t c = r.dl();
        WriteConsole(&c, 1);
        break;
    }
    case 0x09: {
        std::vector<uint8_t> text;
        FarPtr at{r.ds, r.dx};
        // A text without a '$' ends after 65536 bytes, one whole segment.
        for (uint32_t i = 0; i < 0x10000; ++i) {
            uint8_t c = memory.Read8(at + static_cast<uint16_t>(i));
            if (c == '$')
                break;
            text.push_back(c);
        }
        WriteConsole(text.data(), text.size());
        r.set_al('$');
        break;
    }
    case 0x19:
        r.set_al(2);
        break;
    case 0x25:
        // This is the same table PowerOn fills, so a program can replace the INT 23h handler here.
        memory.Write16(r.al() * 4u, r.dx);
        memory.Write16(r.al() * 4u + 2, r.ds);
        break;
    case 0x30:
        r.ax = 0x0005;
        r.bx = 0;
        r.cx = 0;
        break;
    case 0x35:
        r.bx = memory.Read16(r.al() * 4u);
        r.es = memory.Read16(r.al() * 4u + 2);
        break;
    case 0x3C:
        Create(r);
        break;
    case 0x3D:
        Open(r);
        break;
    case 0x3E:
        Close(r);
        break;
    case 0x3F:
        Read(r);
        break;
    case 0x40:
        Write(r);
        break;
    case 0x42:
        Seek(r);
        break;
    case 0x44: {
        OpenFile* file = Handle(r.bx);
        if (!file) {
            Fail(r, kInvalidHandle);
        } else if (r.al() == 0x00) {
            // Device information: the console is a character device (bit 7), the standard
            // input (bit 0) or output (bit 1); a file is on drive C.
            if (file->kind == OpenFile::Kind::File || file->kind == OpenFile::Kind::Served)
                r.dx = 0x0002;
            else
                r.dx = file->kind == OpenFile::Kind::ConsoleIn ? 0x80D1 : 0x80D2;
            r.ax = r.dx;
        } else {
            Fail(r, kInvalidFunction);
        }
        break;
    }
    case 0x48:
        Allocate(r);
        break;
    case 0x49:
        Free(r);
        break;
    case 0x4A:
        Resize(r);
        break;
    case 0x4C:
        // The exception carries AL out as the exit code, so control does not go back to the
        // program.
        throw ProgramExit{r.al()};
    case 0x52:
        r.es = kListOfListsSegment;
        r.bx = kListOfListsOffset;
        break;
    case 0x51:
    case 0x62:
        r.bx = kPspSegment;
        break;
    default:
        Fail(r, kInvalidFunction);
        break;
    }
}

// Video memory receives the bytes as written, one at a time, while the host display gets the whole
// run at once after ShownText.
void Dos::WriteConsole(const uint8_t* bytes, size_t count) {
    if (count == 0)
        return;
    for (size_t i = 0; i < count; ++i)
        bios_.Teletype(bytes[i]);
    // The host shows the files named on its command line by the names the user typed.
    machine_.display().ConsoleText(
        files_.ShownText(std::string_view(reinterpret_cast<const char*>(bytes), count)));
}

} // namespace pc
