/*
 * Compares files by device and inode instead of by path text, so a link or a relative spelling of
 * the same file still counts as that file. The trace is checked against the recorder's file names
 * first, then the arguments are taken in order, and the first clash ends the search.
 */
#include "pc/capture/output_clash.h"

#include <cctype>
#include <filesystem>
#include <sys/stat.h>

namespace pc {
namespace {

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// screen.bin or audio-N.wav: the names the recorder writes.
bool IsRecordingName(const std::string& name) {
    if (name == "screen.bin")
        return true;
    const std::string prefix = "audio-", suffix = ".wav";
    // At least one character must stand between prefix and suffix: "audio-.wav" has 10 and fails
    // here, "audio-0.wav" has 11 and goes on to the digit check.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Whether `path` is, or would be, one of the recorder's files in `directory`.
bool IsRecordingFile(const std::string& path, const std::optional<FileIdentity>& directory) {
    if (!directory)
        return false;
    std::filesystem::path file(path);
    std::string parent = file.parent_path().string();
    // The file itself need not exist yet: its name is tested as text and just its parent is looked
    // up. A bare "screen.bin" has an empty parent, which means the current directory.
    return IsRecordingName(file.filename().string()) &&
           IdentityOf(parent.empty() ? "." : parent) == directory;
}

} // namespace

std::optional<std::string> FindOutputClash(const std::string& trace_file,
                                           const std::string& record_directory,
                                           const std::vector<std::string>& arguments) {
    std::optional<FileIdentity> directory = IdentityOf(record_directory);
    std::optional<FileIdentity> trace = IdentityOf(trace_file);
    if (!trace_file.empty() && IsRecordingFile(trace_file, directory))
        return "KESPC_TRACE names " + trace_file + ", a file the recording in KESPC_RECORD writes";
    for (const std::string& argument : arguments) {
        std::optional<FileIdentity> given = IdentityOf(argument);
        if (!given)
            continue;
        // `given` holds a value here, so a trace file that does not exist yet cannot match.
        if (given == trace)
            return "KESPC_TRACE names " + argument +
                   ", a file given to the program: it would be emptied before it is read";
        if (IsRecordingFile(argument, directory))
            return "KESPC_RECORD would write over " + argument + ", a file given to the program";
    }
    return std::nullopt;
}

} // namespace pc
