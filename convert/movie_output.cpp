#include "convert/movie_output.h"

#include "pc/host/tool_options.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace convert {

namespace {

// Room for any path a signal handler must unlink; filled before the file exists.
char SignalPath[4096];

std::string ErrorText(int error) {
    return std::strerror(error);
}

// A count of 0 succeeds, so empty audio passes. True means the stream took the bytes, not that
// they are on disk.
bool WriteAll(std::FILE* file, const void* bytes, size_t count) {
    return std::fwrite(bytes, 1, count, file) == count;
}

// The hidden name of a file written beside `filename`: a dot and as much of the name as leaves
// room for `added` characters more, so that a name near the longest the file system takes still
// gets its temporary file.
std::string HiddenName(const std::string& filename, size_t added) {
    std::string name(1, '.');
    name.append(filename, 0, NAME_MAX - 1 - added);
    return name;
}

} // namespace

MovieOutput::~MovieOutput() {
    Abandon();
}

const char* MovieOutput::TemporaryPathForSignal() {
    return SignalPath;
}

bool MovieOutput::Fail(std::string* error, const std::string& what) {
    *error = "cannot write " + path_ + ": " + what;
    // The message is complete by now, so the close and remove in here cannot change the errno text
    // it carries.
    Abandon();
    return false;
}

bool MovieOutput::Create(const std::string& given, const movie::MovieHeader& header,
                         std::string* error) {
    chunk_size_ = header.ChunkSize;
    if (!Open(given, error))
        return false;
    const movie::HeaderBytes bytes = movie::EncodeHeader(header);
    if (!WriteAll(file_, bytes.data(), bytes.size()))
        return Fail(error, ErrorText(errno));
    return true;
}

bool MovieOutput::Open(const std::string& given, std::string* error) {
    // Through a link to the file it names, one that does not exist yet too: the movie replaces
    // that file and the link stays (/dev/stdout, say, names whatever standard output is).
    const std::string path = pc::FileNamedBy(given);
    std::error_code code;
    path_ = given;
    target_ = path;
    if (std::filesystem::is_directory(path, code)) {
        *error = "cannot write " + given + ": it is a directory";
        return false;
    }
    // A device or a pipe by name (/dev/null, a FIFO a player reads) is written as it is: a
    // file renamed over it would put a plain file in its place.
    if (pc::WrittenAsItStands(path)) {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            *error = "cannot write " + given + ": " + ErrorText(errno);
            return false;
        }
        direct_ = true;
        return true;
    }
    const std::filesystem::path final_path(path);
    const std::filesystem::path directory =
        final_path.has_parent_path() ? final_path.parent_path() : std::filesystem::path(".");
    const std::string suffix = ".XXXXXX";
    std::string name =
        (directory / (HiddenName(final_path.filename().string(), suffix.size()) + suffix)).string();
    if (name.size() >= sizeof SignalPath) {
        *error = "cannot write " + given + ": the name is too long";
        return false;
    }
    directory_ = directory.string();
    if (prefer_unnamed_) {
        const int unnamed = open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (unnamed >= 0) {
            unnamed_ = true;
            file_ = fdopen(unnamed, "wb");
            if (file_ == nullptr) {
                close(unnamed);
                return Fail(error, ErrorText(errno));
            }
            return true;
        }
    }
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        *error = "cannot write " + given + ": " + ErrorText(errno);
        return false;
    }
    temporary_ = name;
    std::memcpy(SignalPath, name.c_str(), name.size() + 1);
    // mkstemp makes the file private; the movie gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    file_ = fdopen(descriptor, "wb");
    if (file_ == nullptr) {
        close(descriptor);
        return Fail(error, ErrorText(errno));
    }
    return true;
}

bool MovieOutput::Append(std::span<const uint8_t, movie::kFrameSize> frame,
                         std::span<const uint8_t> audio, std::string* error) {
    // After a failure has closed the file, later calls return false and leave the first message in
    // `error` alone.
    if (file_ == nullptr) {
        return false;
    }
    // The header fixes the chunk size, so one chunk of another length would shift every chunk
    // after it.
    if (audio.size() != chunk_size_) {
        return Fail(error, "a chunk of the wrong size");
    }
    if (!WriteAll(file_, frame.data(), frame.size()) ||
        !WriteAll(file_, audio.data(), audio.size())) {
        return Fail(error, ErrorText(errno));
    }
    return true;
}

bool MovieOutput::Finish(std::string* error) {
    if (file_ == nullptr) {
        return false;
    }
    // A full disk may show only when the last bytes go out, or at the close. (A device or a
    // pipe has nothing to make durable.)
    if (std::fflush(file_) != 0 || (!direct_ && fsync(fileno(file_)) != 0)) {
        return Fail(error, ErrorText(errno));
    }
    if (direct_) {
        const int closed = std::fclose(file_);
        file_ = nullptr;
        return closed == 0 || Fail(error, ErrorText(errno));
    }
    if (unnamed_ && !NameUnnamed(error)) {
        return false;
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        return Fail(error, ErrorText(errno));
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return Fail(error, ErrorText(errno));
    }
    temporary_.clear();
    SignalPath[0] = '\0';
    return true;
}

bool MovieOutput::NameUnnamed(std::string* error) {
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fileno(file_));
    const std::string stem = (std::filesystem::path(directory_) /
                              ("." + std::filesystem::path(target_).filename().string() + "."))
                                 .string();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = stem + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (name.size() >= sizeof SignalPath) {
            return Fail(error, "the name is too long");
        }
        // The name is known to the signal handler before it exists.
        std::memcpy(SignalPath, name.c_str(), name.size() + 1);
        if (linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = name;
            return true;
        }
        if (errno != EEXIST) {
            SignalPath[0] = '\0';
            return Fail(error, ErrorText(errno));
        }
    }
    SignalPath[0] = '\0';
    return Fail(error, "no free temporary name");
}

void MovieOutput::Abandon() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
        SignalPath[0] = '\0';
    }
}

DumpOutput::~DumpOutput() {
    if (sound_ != nullptr) {
        std::fclose(sound_);
    }
}

std::string DumpOutput::FramePath(uint32_t frame) const {
    return prefix_ + std::to_string(frame) + ".dmp";
}

std::string DumpOutput::SoundPath() const {
    return prefix_ + ".raw";
}

bool DumpOutput::Create(const std::string& directory, const std::string& base, std::string* error) {
    std::error_code code;
    std::filesystem::create_directory(directory, code);
    if (code && !std::filesystem::is_directory(directory)) {
        *error = "cannot make the dump directory " + directory + ": " + code.message();
        return false;
    }
    prefix_ = (std::filesystem::path(directory) / base).string();
    sound_ = std::fopen(SoundPath().c_str(), "wb");
    if (sound_ == nullptr) {
        *error = "cannot write " + SoundPath() + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

bool DumpOutput::Append(std::span<const uint8_t, movie::kFrameSize> frame,
                        std::span<const uint8_t> audio, std::string* error) {
    const std::string name = FramePath(frames_);
    std::FILE* dump = std::fopen(name.c_str(), "wb");
    bool written = dump != nullptr && WriteAll(dump, frame.data(), frame.size());
    // The close runs even after a short write, and it can itself report buffered bytes that did
    // not go out.
    if (dump != nullptr && std::fclose(dump) != 0) {
        written = false;
    }
    if (!written) {
        *error = "cannot write " + name + ": " + ErrorText(errno);
        return false;
    }
    ++frames_;
    if (!WriteAll(sound_, audio.data(), audio.size())) {
        *error = "cannot write " + SoundPath() + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

bool DumpOutput::Finish(std::string* error) {
    const int closed = std::fclose(sound_);
    // Cleared before the result is checked, so the destructor does not close the stream twice.
    sound_ = nullptr;
    if (closed != 0) {
        *error = "cannot write " + SoundPath() + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

} // namespace convert
