// The virtual PC's DOS: INT 21h services over the host's files and standard streams, the
// environment, the memory arena, and program exit.
//
// Files are host files, by the name given, through the drives of a HostFileSystem. A file whose
// write permission bits are all clear carries the DOS read-only attribute, so opening it for
// writing fails with error 5 whoever runs the program. Standard input keeps its bytes, except that
// a host line end (LF, or CR LF) reads as CR LF. Standard output and error are the console: their
// text goes through the BIOS teletype into video memory and to the host display. Critical errors
// fail the call; nothing ever asks the user.
//
// A host path the host file system serves (a ServedFile) opens for reading only. Its reads wait
// for bytes its writer has not appended yet: in the sim clock the wait costs the machine no time
// (the read costs what any read costs), so a run is the same whatever the writer's speed; in the
// real clock the machine's time runs on while it waits, interrupts and all, as it would while a
// slow disk seeks.
//
// Written from the documented DOS function interface (function numbers, registers, error codes
// and the memory-block header layout); no DOS code is used.
#pragma once

#include "pc/board/registers.h"
#include "pc/firmware/host_file_system.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace pc {

class Bios;
class Board;

class Dos {
  public:
    // Names of the DOS error codes this DOS returns.
    enum Error : uint16_t {
        kInvalidFunction = 1,
        kFileNotFound = 2,
        kPathNotFound = 3,
        kTooManyOpenFiles = 4,
        kAccessDenied = 5,
        kInvalidHandle = 6,
        kArenaTrashed = 7,
        kNotEnoughMemory = 8,
        kInvalidBlock = 9,
        kWriteFault = 29,
        kReadFault = 30,
    };

    Dos(Board& machine, Bios& bios);
    ~Dos();

    // Builds the arena, the environment (with `blaster` as BLASTER when given) and the PSP;
    // the program's file names go to the host through `files`.
    void PowerOn(const std::string& program_name, const std::string& command_tail,
                 const std::string* blaster, HostFileSystem files);

  private:
    struct OpenFile {
        int fd = -1;
        enum class Kind : uint8_t {
            Closed,
            ConsoleIn,
            ConsoleOut,
            ConsoleError,
            File,
            Served
        } kind = Kind::Closed;
        std::shared_ptr<ServedFile> served; // a Served file's bytes
        uint64_t position = 0;              // a Served file's read position
    };

    void Service(Registers& r);
    void Fail(Registers& r, uint16_t error);
    void Open(Registers& r);
    void Create(Registers& r);
    void Close(Registers& r);
    // Whether one of the program's handles is open on the host file `info` describes.
    bool IsOpen(const struct stat& info) const;
    // The first closed handle after the five standard ones, or the end when all are in use.
    std::vector<OpenFile>::iterator FreeHandle();
    void Read(Registers& r);
    void Write(Registers& r);
    void Seek(Registers& r);
    void Allocate(Registers& r);
    void Free(Registers& r);
    void Resize(Registers& r);
    void WriteConsole(const uint8_t* bytes, size_t count);
    uint16_t ReadStandardInput(uint8_t* buffer, uint16_t count);
    // Waits until `file` holds `end` bytes or is complete; its size so far.
    ServedFile::Extent WaitForServed(ServedFile& file, uint64_t end);
    // Up to `count` bytes of a served file at its position into `buffer`; -1 on a failure.
    int32_t ReadServed(OpenFile& file, uint8_t* buffer, uint16_t count);
    std::string NameAt(uint16_t segment, uint16_t offset) const;
    // The host path of the DOS file name at DS:DX; none, with the call failed, when the name
    // cannot be a host file.
    std::optional<std::string> HostNameAt(Registers& r);
    int Allocate(uint16_t paragraphs, uint16_t owner, uint16_t* largest);
    void BuildArena(uint16_t top);
    // Joins neighbouring free blocks; false when the chain is damaged (a type byte that is
    // neither 'M' nor 'Z', or a size that runs past the top of memory).
    bool MergeFreeBlocks();
    OpenFile* Handle(uint16_t handle);

    Board& machine_;
    Bios& bios_;
    HostFileSystem files_;
    std::vector<OpenFile> handles_;
    // The bytes of a read or write on their way between the host and memory.
    std::vector<uint8_t> transfer_;
    int pending_input_ = -1; // a byte read ahead from the host (the LF of a CR LF)
    bool input_ended_ = false;
};

} // namespace pc
