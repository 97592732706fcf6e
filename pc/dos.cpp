/*
 * Serves the DOS calls a program makes through INT 21h, carrying them out on host files, the
 * console and the machine's memory. PowerOn comes before the program runs: it sets the interrupt
 * vectors and lays out the memory blocks, the environment and the PSP. Service then picks a
 * handler by the function number in AH; handlers take their arguments from the registers and
 * answer in them, with carry set on an error. Open files sit in a table indexed by DOS handle,
 * while the memory blocks are a chain of headers in machine memory that allocating, freeing and
 * resizing rewrite.
 */
#include "pc/dos.h"

#include "pc/bios.h"
#include "pc/dos_layout.h"
#include "pc/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {
namespace {

using namespace dos_layout;

constexpr uint16_t kMaxHandles = 20;

// A working copy of a header. In machine memory the fields are packed, with the type at byte 0,
// the owner at 1 and the size at 3, so they are read and written one by one. A header fills one
// paragraph, which puts the next one at segment + size + 1.
struct BlockHeader {
    uint8_t type; // 'M' for a block with another after it, 'Z' for the last
    uint16_t owner; // PSP segment of the owner, 0 when free
    uint16_t size;  // paragraphs, not counting the header
};

BlockHeader ReadHeader(const Memory& memory, uint16_t segment) {
    uint32_t at = static_cast<uint32_t>(segment) << 4;
    return {memory.Read8(at), memory.Read16(at + 1), memory.Read16(at + 3)};
}

// Clears the other eleven bytes of the paragraph, as a header may be placed where a program's data
// lay.
void WriteHeader(Memory& memory, uint16_t segment, BlockHeader header) {
    uint32_t at = static_cast<uint32_t>(segment) << 4;
    memory.Write8(at, header.type);
    memory.Write16(at + 1, header.owner);
    memory.Write16(at + 3, header.size);
    for (uint32_t i = 5; i < 16; ++i)
        memory.Write8(at + i, 0);
}

// The DOS error for a failed host open of `name`.
uint16_t OpenError(int error, const std::string& name) {
    switch (error) {
    case ENOENT: {
        // A missing file in an existing directory is "file not found"; a missing directory on
        // the way is "path not found".
        size_t slash = name.find_last_of("/\\");
        if (slash == std::string::npos || slash == 0)
            return Dos::kFileNotFound;
        struct stat info {};
        std::string directory = name.substr(0, slash);
        if (stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return Dos::kFileNotFound;
        return Dos::kPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
        return Dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
        return Dos::kTooManyOpenFiles;
    default:
        return Dos::kAccessDenied;
    }
}

// Goes by the mode bits alone: a file is read-only when nobody may write it. The host's own check
// at open would not do, as it lets the superuser write such a file.
bool ReadOnlyAttribute(const struct stat& info) {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

// The handlers sit at fixed offsets in the DOS code segment, and PowerOn points the vectors at the
// same offsets, 0000h and 0010h, so the two must change together. They capture this, so the object
// has to stay in place while the machine can call them.
Dos::Dos(Machine& machine) : machine_(machine), handles_(kMaxHandles) {
    machine_.code().PlaceAt(FarPtr{kDosCodeSegment, 0x0000}, "DOS INT 21h",
                            [this](Registers& r) { Service(r); });
    // Ctrl-Break: a program that does not take INT 23h over ends with exit code 255.
    machine_.code().PlaceAt(FarPtr{kDosCodeSegment, 0x0010}, "DOS INT 23h break",
                            [this](Registers&) {
                                FlushConsole();
                                throw ProgramExit{255};
                            });
    handles_[0].kind = OpenFile::Kind::ConsoleIn;
    handles_[0].fd = 0;
    handles_[1].kind = OpenFile::Kind::ConsoleOut;
    handles_[1].fd = 1;
    handles_[2].kind = OpenFile::Kind::ConsoleError;
    handles_[2].fd = 2;
}

// Closes the files the program left open, but not descriptors 0 to 2, which belong to the whole
// host process.
Dos::~Dos() {
    for (size_t i = 3; i < handles_.size(); ++i)
        if (handles_[i].kind == OpenFile::Kind::File)
            close(handles_[i].fd);
}

void Dos::PowerOn(const std::string& program_name, const std::string& command_tail,
                  const std::string* blaster) {
    Memory& memory = machine_.memory();
    // A vector is four bytes at number * 4, the offset first and then the segment; that of INT 21h
    // is at 84h.
    auto vector = [&](uint8_t number, uint16_t offset) {
        memory.Write16(number * 4u, offset);
        memory.Write16(number * 4u + 2, kDosCodeSegment);
    };
    vector(0x21, 0x0000);
    vector(0x23, 0x0010);

    // A KiB is 64 paragraphs, so 640 KiB end at segment A000h. The free block's size leaves out
    // the paragraph of its own header, so the chain ends exactly at top.
    uint16_t top = static_cast<uint16_t>(machine_.settings().memory_kib * 64);
    WriteHeader(memory, kFirstBlock, {'M', kPspSegment, kEnvironmentParagraphs});
    WriteHeader(memory, kProgramBlock, {'M', kPspSegment, kProgramParagraphs});
    WriteHeader(memory, kFreeBlock, {'Z', 0, static_cast<uint16_t>(top - kFreeBlock - 1)});
    uint32_t lol = (static_cast<uint32_t>(kListOfListsSegment) << 4) + kListOfListsOffset;
    // DOS keeps the segment of the first block header in the word before the list of lists; a
    // program that walks the chain finds it through function 52h.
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
    // Anything longer than the environment block is cut off, as it would run into the block behind
    // it.
    block.resize(std::min<size_t>(block.size(), kEnvironmentParagraphs * 16u));
    for (size_t i = 0; i < block.size(); ++i)
        memory.Write8(env + static_cast<uint32_t>(i), static_cast<uint8_t>(block[i]));

    uint32_t psp = static_cast<uint32_t>(kPspSegment) << 4;
    memory.Write8(psp, 0xCD);
    memory.Write8(psp + 1, 0x20);
    memory.Write16(psp + 2, top);
    memory.Write16(psp + 0x2C, kEnvironmentSegment);
    // The length at 80h does not count the carriage return. With the full 126 characters the
    // return falls on FFh, the last byte of the PSP.
    std::string tail = command_tail.substr(0, 126);
    memory.Write8(psp + 0x80, static_cast<uint8_t>(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i)
        memory.Write8(psp + 0x81 + static_cast<uint32_t>(i), static_cast<uint8_t>(tail[i]));
    memory.Write8(psp + 0x81 + static_cast<uint32_t>(tail.size()), 0x0D);
}

void Dos::FlushConsole() {}

// Service clears carry before each call, so a handler reports success simply by not coming here.
void Dos::Fail(Registers& r, uint16_t error) {
    r.ax = error;
    r.set_carry(true);
}

Dos::OpenFile* Dos::Handle(uint16_t handle) {
    if (handle >= handles_.size() || handles_[handle].kind == OpenFile::Kind::Closed)
        return nullptr;
    return &handles_[handle];
}

// Ends at the zero byte or after 128 characters, so a name without an end does not run on through
// memory.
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
    // The INT instruction turns interrupts off on its way in; DOS turns them on again so that a
    // long call does not hold them up.
    machine_.SetInterruptFlag(true);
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
        // Drives count from 0 for A, so 2 is C.
        r.set_al(2);
        break;
    case 0x25:
        memory.Write16(r.al() * 4u, r.dx);
        memory.Write16(r.al() * 4u + 2, r.ds);
        break;
    case 0x30:
        // AL is the major version and AH the minor one: DOS 5.0.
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
            if (file->kind == OpenFile::Kind::File)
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
        FlushConsole();
        // The exception carries AL out as the exit code, and control does not return to the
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

void Dos::Open(Registers& r) {
    std::string name = NameAt(r.ds, r.dx);
    // The low three bits are the access mode; the sharing and inheritance bits above them are
    // ignored.
    uint8_t access = r.al() & 0x07;
    int flags;
    switch (access) {
    case 0:
        flags = O_RDONLY;
        break;
    case 1:
        flags = O_WRONLY;
        break;
    case 2:
        flags = O_RDWR;
        break;
    default:
        Fail(r, 12); // invalid access code
        return;
    }
    // The search starts at 5 because DOS keeps handles 0 to 4 for the standard devices. Finding
    // the slot before opening means that a full table leaves no host descriptor behind.
    auto slot = std::find_if(handles_.begin() + 5, handles_.end(),
                             [](const OpenFile& f) { return f.kind == OpenFile::Kind::Closed; });
    if (slot == handles_.end()) {
        Fail(r, kTooManyOpenFiles);
        return;
    }
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
        // The host would open a directory for reading, where DOS denies access, so this is checked
        // ahead of the open.
        if (S_ISDIR(info.st_mode) || (access != 0 && ReadOnlyAttribute(info))) {
            Fail(r, kAccessDenied);
            return;
        }
    }
    int fd = open(name.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        Fail(r, OpenError(errno, name));
        return;
    }
    *slot = {fd, OpenFile::Kind::File};
    r.ax = static_cast<uint16_t>(slot - handles_.begin());
}

void Dos::Create(Registers& r) {
    std::string name = NameAt(r.ds, r.dx);
    auto slot = std::find_if(handles_.begin() + 5, handles_.end(),
                             [](const OpenFile& f) { return f.kind == OpenFile::Kind::Closed; });
    if (slot == handles_.end()) {
        Fail(r, kTooManyOpenFiles);
        return;
    }
    struct stat info {};
    if (stat(name.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || ReadOnlyAttribute(info))) {
        Fail(r, kAccessDenied);
        return;
    }
    // CX bit 0 is the read-only attribute. It matters to later opens: this handle can still write
    // the new file, and a file that already exists keeps its mode.
    mode_t mode = (r.cx & 0x01) ? 0444 : 0666;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        Fail(r, OpenError(errno, name));
        return;
    }
    *slot = {fd, OpenFile::Kind::File};
    r.ax = static_cast<uint16_t>(slot - handles_.begin());
}

void Dos::Close(Registers& r) {
    OpenFile* file = Handle(r.bx);
    if (!file) {
        Fail(r, kInvalidHandle);
        return;
    }
    // A console handle loses only its table entry; the host's stream stays open.
    if (file->kind == OpenFile::Kind::File)
        close(file->fd);
    *file = {};
}

// Reads host input a byte at a time and turns its line ends into the CR LF that DOS programs
// expect. Returns after a line, when count is reached or when the input ends; 0 for a non-zero
// count means the end.
uint16_t Dos::ReadStandardInput(uint8_t* buffer, uint16_t count) {
    uint16_t delivered = 0;
    while (delivered < count) {
        // An LF that did not fit last time comes first: with room for two bytes, the line "A"
        // yields A and CR, and its LF waits for the next call.
        if (pending_input_ >= 0) {
            buffer[delivered++] = static_cast<uint8_t>(pending_input_);
            pending_input_ = -1;
            continue;
        }
        if (input_ended_)
            break;
        // Deliver what has arrived; wait only when nothing has.
        uint8_t byte;
        ssize_t got = read(0, &byte, 1);
        if (got < 0 && errno == EINTR) {
            // DOS checks for Ctrl-Break while it waits for console input.
            machine_.TakeBreak();
            continue;
        }
        if (got <= 0) {
            // Both the end of input and a read error are remembered, so later calls do not read
            // the host again.
            input_ended_ = true;
            break;
        }
        if (byte == '\r') {
            // A CR LF stays CR LF; a lone CR stays a CR.
            buffer[delivered++] = '\r';
            continue;
        }
        if (byte == '\n') {
            bool after_cr = delivered > 0 && buffer[delivered - 1] == '\r';
            if (after_cr) {
                buffer[delivered++] = '\n';
            } else {
                buffer[delivered++] = '\r';
                if (delivered < count)
                    buffer[delivered++] = '\n';
                else
                    pending_input_ = '\n';
            }
            // A line is complete: hand it over, as DOS does for the console.
            break;
        }
        buffer[delivered++] = byte;
    }
    return delivered;
}

void Dos::Read(Registers& r) {
    OpenFile* file = Handle(r.bx);
    if (!file || file->kind == OpenFile::Kind::ConsoleOut ||
        file->kind == OpenFile::Kind::ConsoleError) {
        Fail(r, kInvalidHandle);
        return;
    }
    // Gathered in a host buffer first, so a file read that fails halfway leaves the program's
    // memory untouched.
    std::vector<uint8_t> data(r.cx);
    uint16_t got = 0;
    if (file->kind == OpenFile::Kind::ConsoleIn) {
        got = ReadStandardInput(data.data(), r.cx);
    } else {
        // The host may return less than asked before the end of the file, so reading goes on until
        // CX bytes are there or a read returns 0. An AX below CX then means the file has ended.
        while (got < r.cx) {
            ssize_t n = read(file->fd, data.data() + got, r.cx - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                Fail(r, kReadFault);
                return;
            }
            if (n == 0)
                break;
            got = static_cast<uint16_t>(got + n);
        }
        if (const auto& disk = machine_.settings().disk) {
            // At 1000000 bytes a second, 32768 bytes take 32768000 ns. The product outgrows 32
            // bits, hence the wider type. A read that gets nothing still costs the latency.
            int64_t transfer = static_cast<int64_t>(
                static_cast<uint64_t>(got) * 1000000000ull / disk->bytes_per_second);
            machine_.Pass(disk->latency + Duration::Nanoseconds(transfer));
        }
    }
    FarPtr at{r.ds, r.dx};
    machine_.BeforeMemoryWrite();
    machine_.memory().Load(at, data.data(), got);
    r.ax = got;
}

void Dos::Write(Registers& r) {
    OpenFile* file = Handle(r.bx);
    if (!file || file->kind == OpenFile::Kind::ConsoleIn) {
        Fail(r, kInvalidHandle);
        return;
    }
    std::vector<uint8_t> data(r.cx);
    FarPtr at{r.ds, r.dx};
    // Store copies out of machine memory into the host buffer; Load, in Read, goes the other way.
    machine_.memory().Store(data.data(), at, r.cx);
    if (file->kind != OpenFile::Kind::File) {
        WriteConsole(data.data(), data.size());
        r.ax = r.cx;
        return;
    }
    if (r.cx == 0) {
        // A write of no bytes sets the file's length to the current position.
        off_t position = lseek(file->fd, 0, SEEK_CUR);
        if (position < 0 || ftruncate(file->fd, position) != 0) {
            Fail(r, kAccessDenied);
            return;
        }
        r.ax = 0;
        return;
    }
    uint16_t written = 0;
    while (written < r.cx) {
        ssize_t n = write(file->fd, data.data() + written, r.cx - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A full disk is not an error to DOS: the call writes fewer bytes than asked.
            if (errno == ENOSPC || errno == EFBIG)
                break;
            Fail(r, kWriteFault);
            return;
        }
        written = static_cast<uint16_t>(written + n);
    }
    // After a full disk this is less than CX, which is how a program notices.
    r.ax = written;
}

void Dos::Seek(Registers& r) {
    OpenFile* file = Handle(r.bx);
    if (!file) {
        Fail(r, kInvalidHandle);
        return;
    }
    if (file->kind != OpenFile::Kind::File) {
        r.ax = 0;
        r.dx = 0;
        return;
    }
    // CX:DX is a signed distance: FFFFh and FFF6h make -10, so a program can go back from the
    // current position or the end.
    int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
    int whence = r.al() == 0 ? SEEK_SET : r.al() == 1 ? SEEK_CUR : r.al() == 2 ? SEEK_END : -1;
    if (whence < 0) {
        Fail(r, kInvalidFunction);
        return;
    }
    off_t position = lseek(file->fd, offset, whence);
    if (position < 0) {
        Fail(r, 25); // seek error
        return;
    }
    // The new position, counted from the start, returns in DX:AX: 12345h gives DX 1 and AX 2345h.
    r.ax = static_cast<uint16_t>(position);
    r.dx = static_cast<uint16_t>(position >> 16);
}

void Dos::WriteConsole(const uint8_t* bytes, size_t count) {
    if (count == 0)
        return;
    for (size_t i = 0; i < count; ++i)
        machine_.bios().Teletype(bytes[i]);
    machine_.display().ConsoleText(
        std::string_view(reinterpret_cast<const char*>(bytes), count));
}

// Joins neighbouring free blocks. Allocating and resizing run it first, so Free need only clear an
// owner.
void Dos::MergeFreeBlocks() {
    Memory& memory = machine_.memory();
    uint16_t segment = kFirstBlock;
    for (;;) {
        BlockHeader header = ReadHeader(memory, segment);
        if (header.type == 'Z')
            return;
        uint16_t next = static_cast<uint16_t>(segment + header.size + 1);
        BlockHeader following = ReadHeader(memory, next);
        if (header.owner == 0 && following.owner == 0) {
            // The second header becomes usable space, hence the 1: free blocks of 10 and 20
            // paragraphs make one of 31. The type comes from the second block, so if that was the
            // last, the joined one is now.
            header.size = static_cast<uint16_t>(header.size + following.size + 1);
            header.type = following.type;
            WriteHeader(memory, segment, header);
            // Stays on the same block, so a run of three or more collapses into one.
            continue;
        }
        segment = next;
    }
}

// First fit, as DOS allocates by default. Returns the block's segment, or -1 with the largest
// free block in `largest`.
int Dos::Allocate(uint16_t paragraphs, uint16_t owner, uint16_t* largest) {
    Memory& memory = machine_.memory();
    MergeFreeBlocks();
    *largest = 0;
    uint16_t segment = kFirstBlock;
    for (;;) {
        BlockHeader header = ReadHeader(memory, segment);
        // A header with neither letter means a broken chain, which callers must tell apart from
        // -1, no room.
        if (header.type != 'M' && header.type != 'Z')
            return -2;
        if (header.owner == 0) {
            if (header.size >= paragraphs) {
                // Splits the block: a request for 40 paragraphs out of 100 puts a new header 41
                // paragraphs on, with 59 free behind it. The rest inherits the type, since it may
                // now be the last block, and the front becomes 'M'. An exact fit keeps its type.
                if (header.size > paragraphs) {
                    uint16_t rest = static_cast<uint16_t>(segment + paragraphs + 1);
                    WriteHeader(memory, rest,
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
        segment = static_cast<uint16_t>(segment + header.size + 1);
    }
}

void Dos::Allocate(Registers& r) {
    uint16_t largest = 0;
    int segment = Allocate(r.bx, kPspSegment, &largest);
    // Tested first, because -2 is negative too.
    if (segment == -2) {
        Fail(r, kArenaTrashed);
    } else if (segment < 0) {
        Fail(r, kNotEnoughMemory);
        // A program can ask for FFFFh paragraphs just to learn this size.
        r.bx = largest;
    } else {
        r.ax = static_cast<uint16_t>(segment);
    }
}

void Dos::Free(Registers& r) {
    Memory& memory = machine_.memory();
    uint16_t header_segment = static_cast<uint16_t>(r.es - 1);
    BlockHeader header = ReadHeader(memory, header_segment);
    // An ES of 0 wraps to a header segment of FFFFh; the comparison refuses it, along with
    // anything up to the first header.
    if ((header.type != 'M' && header.type != 'Z') || r.es <= kFirstBlock) {
        Fail(r, kInvalidBlock);
        return;
    }
    header.owner = 0;
    WriteHeader(memory, header_segment, header);
}

void Dos::Resize(Registers& r) {
    Memory& memory = machine_.memory();
    uint16_t header_segment = static_cast<uint16_t>(r.es - 1);
    BlockHeader header = ReadHeader(memory, header_segment);
    if (header.type != 'M' && header.type != 'Z') {
        Fail(r, kInvalidBlock);
        return;
    }
    // After this, the free room directly behind the block is all in one neighbour, so a single
    // look ahead is enough. The header is read again because merging may have rewritten it.
    MergeFreeBlocks();
    header = ReadHeader(memory, header_segment);
    uint16_t available = header.size;
    if (header.type == 'M') {
        BlockHeader next = ReadHeader(memory, static_cast<uint16_t>(header_segment + header.size + 1));
        if (next.owner == 0) {
            // Growing also gains the neighbour's header: 100 paragraphs before a free block of 50
            // make 151 available.
            available = static_cast<uint16_t>(header.size + next.size + 1);
            header.type = next.type;
        }
    }
    // The block's header has not been rewritten yet, so a refusal leaves its size alone; BX
    // reports the largest size it could have.
    if (r.bx > available) {
        Fail(r, kNotEnoughMemory);
        r.bx = available;
        return;
    }
    // Shrinking and growing end alike: of 151 available, a request for 120 leaves a free block of
    // 30 behind a new header, which takes over the type.
    if (r.bx < available) {
        WriteHeader(memory, static_cast<uint16_t>(header_segment + r.bx + 1),
                    {header.type, 0, static_cast<uint16_t>(available - r.bx - 1)});
        header.type = 'M';
    }
    header.size = r.bx;
    WriteHeader(memory, header_segment, header);
}

} // namespace pc
