// The DOS file functions: host files through the drives of the host file system, and the
// standard handles.
#include "pc/firmware/dos_kernel.h"

#include "pc/board/board.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc {
namespace {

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

bool ReadOnlyAttribute(const struct stat& info) {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::optional<std::string> Dos::HostNameAt(Registers& r) {
    std::string dos_name = NameAt(r.ds, r.dx);
    if (dos_name.empty()) {
        Fail(r, kFileNotFound);
        return std::nullopt;
    }
    std::optional<std::string> name = files_.HostPath(dos_name);
    if (!name)
        Fail(r, kPathNotFound);
    return name;
}

void Dos::Open(Registers& r) {
    std::optional<std::string> host_name = HostNameAt(r);
    if (!host_name)
        return;
    const std::string& name = *host_name;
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
    auto slot = FreeHandle();
    if (slot == handles_.end()) {
        Fail(r, kTooManyOpenFiles);
        return;
    }
    if (std::shared_ptr<ServedFile> served = files_.Served(name)) {
        if (access != 0) {
            Fail(r, kAccessDenied);
            return;
        }
        *slot = {-1, OpenFile::Kind::Served, std::move(served), 0};
        r.ax = static_cast<uint16_t>(slot - handles_.begin());
        return;
    }
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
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
    *slot = {fd, OpenFile::Kind::File, nullptr, 0};
    r.ax = static_cast<uint16_t>(slot - handles_.begin());
}

std::vector<Dos::OpenFile>::iterator Dos::FreeHandle() {
    return std::find_if(handles_.begin() + 5, handles_.end(),
                        [](const OpenFile& f) { return f.kind == OpenFile::Kind::Closed; });
}

void Dos::Create(Registers& r) {
    std::optional<std::string> host_name = HostNameAt(r);
    if (!host_name)
        return;
    const std::string& name = *host_name;
    auto slot = FreeHandle();
    if (slot == handles_.end()) {
        Fail(r, kTooManyOpenFiles);
        return;
    }
    // Emptying a file the program has open (under this name or another) would destroy what it
    // is reading: the create is refused, as a sharing violation, before anything is touched. A
    // served file is the host's, never the program's to write.
    struct stat info {};
    if (files_.Served(name) != nullptr) {
        Fail(r, kAccessDenied);
        return;
    }
    if (stat(name.c_str(), &info) == 0 &&
        (S_ISDIR(info.st_mode) || ReadOnlyAttribute(info) || IsOpen(info))) {
        Fail(r, kAccessDenied);
        return;
    }
    mode_t mode = (r.cx & 0x01) ? 0444 : 0666;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        Fail(r, OpenError(errno, name));
        return;
    }
    *slot = {fd, OpenFile::Kind::File, nullptr, 0};
    r.ax = static_cast<uint16_t>(slot - handles_.begin());
}

bool Dos::IsOpen(const struct stat& info) const {
    for (const OpenFile& file : handles_) {
        struct stat open_info {};
        if (file.kind == OpenFile::Kind::File && fstat(file.fd, &open_info) == 0 &&
            open_info.st_dev == info.st_dev && open_info.st_ino == info.st_ino)
            return true;
    }
    return false;
}

void Dos::Close(Registers& r) {
    OpenFile* file = Handle(r.bx);
    if (!file) {
        Fail(r, kInvalidHandle);
        return;
    }
    int fd = file->kind == OpenFile::Kind::File ? file->fd : -1;
    *file = {};
    // The host reports a write it could not complete at the latest when the file is closed.
    if (fd >= 0 && close(fd) != 0 && errno != EINTR)
        Fail(r, kWriteFault);
}

uint16_t Dos::ReadStandardInput(uint8_t* buffer, uint16_t count) {
    uint16_t delivered = 0;
    while (delivered < count) {
        if (pending_input_ >= 0) {
            buffer[delivered++] = static_cast<uint8_t>(pending_input_);
            pending_input_ = -1;
            continue;
        }
        if (input_ended_)
            break;
        // Deliver what has arrived; wait only when nothing has. The wait is a poll, which a
        // signal always interrupts, so a break or an ending is seen at once.
        pollfd waiting{0, POLLIN, 0};
        if (poll(&waiting, 1, -1) < 0 && errno == EINTR) {
            // DOS checks for Ctrl-Break while it waits for console input.
            machine_.TakeEnding();
            machine_.TakeBreak();
            continue;
        }
        uint8_t byte;
        ssize_t got = read(0, &byte, 1);
        if (got < 0 && errno == EINTR) {
            machine_.TakeEnding();
            machine_.TakeBreak();
            continue;
        }
        if (got <= 0) {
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
    if (transfer_.size() < r.cx)
        transfer_.resize(r.cx);
    uint8_t* data = transfer_.data();
    uint16_t got = 0;
    if (file->kind == OpenFile::Kind::ConsoleIn) {
        got = ReadStandardInput(data, r.cx);
    } else if (file->kind == OpenFile::Kind::Served) {
        int32_t served = ReadServed(*file, data, r.cx);
        if (served < 0) {
            Fail(r, kReadFault);
            return;
        }
        got = static_cast<uint16_t>(served);
    } else {
        while (got < r.cx) {
            ssize_t n = read(file->fd, data + got, r.cx - got);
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
    }
    if (file->kind == OpenFile::Kind::File || file->kind == OpenFile::Kind::Served) {
        if (const auto& disk = machine_.settings().disk) {
            int64_t transfer = static_cast<int64_t>(static_cast<uint64_t>(got) * 1000000000ull /
                                                    disk->bytes_per_second);
            machine_.Pass(disk->latency + Duration::Nanoseconds(transfer));
        }
    }
    FarPtr at{r.ds, r.dx};
    machine_.BeforeMemoryWrite(at, got);
    machine_.memory().Load(at, data, got);
    r.ax = got;
}

ServedFile::Extent Dos::WaitForServed(ServedFile& file, uint64_t end) {
    const bool sim = machine_.settings().clock == ClockMode::Sim;
    for (;;) {
        // The sim clock's machine stands still while the host waits, so the run does not depend
        // on the writer's pace; the real clock's goes on, a millisecond at a time.
        ServedFile::Extent extent =
            file.WaitFor(end, sim ? std::chrono::milliseconds(50) : std::chrono::milliseconds(0));
        if (extent.complete || extent.written >= end)
            return extent;
        if (!sim)
            machine_.Pass(Duration::Milliseconds(1));
        machine_.TakeEnding();
        machine_.TakeBreak();
    }
}

int32_t Dos::ReadServed(OpenFile& file, uint8_t* buffer, uint16_t count) {
    ServedFile::Extent extent = WaitForServed(*file.served, file.position + count);
    if (extent.written <= file.position)
        return 0;
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, extent.written - file.position));
    int64_t copied = file.served->Copy(file.position, buffer, wanted);
    if (copied < 0)
        return -1;
    file.position += static_cast<uint64_t>(copied);
    return static_cast<int32_t>(copied);
}

void Dos::Write(Registers& r) {
    OpenFile* file = Handle(r.bx);
    if (!file || file->kind == OpenFile::Kind::ConsoleIn) {
        Fail(r, kInvalidHandle);
        return;
    }
    if (transfer_.size() < r.cx)
        transfer_.resize(r.cx);
    uint8_t* data = transfer_.data();
    FarPtr at{r.ds, r.dx};
    machine_.memory().Store(data, at, r.cx);
    if (file->kind == OpenFile::Kind::Served) {
        Fail(r, kAccessDenied);
        return;
    }
    if (file->kind != OpenFile::Kind::File) {
        WriteConsole(data, r.cx);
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
        ssize_t n = write(file->fd, data + written, r.cx - written);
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
    r.ax = written;
}

void Dos::Seek(Registers& r) {
    OpenFile* file = Handle(r.bx);
    if (!file) {
        Fail(r, kInvalidHandle);
        return;
    }
    if (file->kind != OpenFile::Kind::File && file->kind != OpenFile::Kind::Served) {
        r.ax = 0;
        r.dx = 0;
        return;
    }
    int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
    int whence = r.al() == 0 ? SEEK_SET : r.al() == 1 ? SEEK_CUR : r.al() == 2 ? SEEK_END : -1;
    if (whence < 0) {
        Fail(r, kInvalidFunction);
        return;
    }
    off_t position = -1;
    if (file->kind == OpenFile::Kind::Served) {
        // From the end needs the whole size: the seek waits for the file to be complete.
        int64_t base = whence == SEEK_SET ? 0
                       : whence == SEEK_CUR
                           ? static_cast<int64_t>(file->position)
                           : static_cast<int64_t>(WaitForServed(*file->served, UINT64_MAX).written);
        if (base + offset >= 0) {
            position = static_cast<off_t>(base + offset);
            file->position = static_cast<uint64_t>(position);
        }
    } else {
        position = lseek(file->fd, offset, whence);
    }
    if (position < 0) {
        Fail(r, 25); // seek error
        return;
    }
    r.ax = static_cast<uint16_t>(position);
    r.dx = static_cast<uint16_t>(position >> 16);
}

} // namespace pc
