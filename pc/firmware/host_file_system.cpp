/*
 * Resolves DOS names to host paths through a table of drives, and keeps the aliases, served files
 * and shown names that go with them. HostPath does the main work: it joins the drive's directory,
 * the current directory where it applies and the name into one list of parts, then rebuilds the
 * path from the root, checking each part against the disk. Aliases and served paths are stored
 * under upper-case keys, so lookups must convert their text in the same way. A drive has to be
 * made by DriveFor before AddAlias can use it.
 */
#include "pc/firmware/host_file_system.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {
namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

std::string UpperText(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
    return upper;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// `text` split at separators, without empty and "." parts, with ".." taking the part before
// it away (never more than there are).
void AppendParts(std::string_view text, std::vector<std::string>* parts, size_t floor) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            // Parts below `floor` cannot be removed. With a drive root of two parts, `..\..\x`
            // still ends directly under that root.
            if (parts->size() > floor)
                parts->pop_back();
        } else if (!part.empty() && part != ".") {
            parts->emplace_back(part);
        }
        start = end + 1;
    }
}

bool Exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a link whose target is missing still counts as there and
    // keeps its name as written.
    return lstat(path.c_str(), &info) == 0;
}

// The one entry of `directory` whose name equals `part` but for the case of letters; `part`
// itself when there is none or more than one.
std::string MatchIgnoringCase(const std::string& directory, const std::string& part) {
    // HostPath starts from an empty path, which stands for the host's root here.
    DIR* listing = opendir(directory.empty() ? "/" : directory.c_str());
    if (!listing)
        return part;
    const std::string wanted = UpperText(part);
    std::string found;
    int matches = 0;
    while (const dirent* entry = readdir(listing)) {
        if (UpperText(entry->d_name) == wanted) {
            found = entry->d_name;
            ++matches;
        }
    }
    closedir(listing);
    // With both `Clip.ksq` and `CLIP.KSQ` present, `clip.ksq` stays as asked instead of picking
    // one by listing order.
    return matches == 1 ? found : part;
}

} // namespace

HostFileSystem::HostFileSystem() {
    // An empty directory adds no parts, which makes the root of C: the host's root.
    drives_['C'] = Drive{"", {}};
    char* here = getcwd(nullptr, 0);
    current_directory_ = here ? here : "/";
    free(here);
}

char HostFileSystem::DriveFor(const std::string& directory) {
    for (const auto& [letter, drive] : drives_)
        if (letter != 'C' && drive.directory == directory)
            return letter;
    // Letters are handed out in order, which gives room for 23 directories besides C:.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (!drives_.contains(letter)) {
            drives_[letter] = Drive{directory, {}};
            return letter;
        }
    }
    return 0;
}

void HostFileSystem::AddAlias(char drive, const std::string& alias, const std::string& host_name) {
    // Throws std::out_of_range when the drive has not been added.
    drives_.at(drive).aliases[UpperText(alias)] = host_name;
}

void HostFileSystem::ShowAs(const std::string& dos_name, const std::string& host_name) {
    shown_names_.emplace_back(dos_name, host_name);
    // Longer names first, so that a name that begins another one never replaces its start.
    std::stable_sort(shown_names_.begin(), shown_names_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::optional<std::string> HostFileSystem::HostPath(std::string_view dos_name) const {
    char letter = 'C';
    if (dos_name.size() >= 2 && dos_name[1] == ':') {
        letter = Upper(dos_name[0]);
        dos_name.remove_prefix(2);
    }
    auto drive = drives_.find(letter);
    if (drive == drives_.end())
        return std::nullopt;

    std::vector<std::string> parts;
    AppendParts(drive->second.directory, &parts, 0);
    // Marks where the drive's own directory ends and the DOS name begins, unless the current
    // directory comes between.
    const size_t root_depth = parts.size();
    // Just C: has a current directory; `D:x` and `D:\x` mean the same. The floor of 0 for C: lets
    // `..\x` climb from /home/ann to /home/x.
    if (letter == 'C' && (dos_name.empty() || !IsSeparator(dos_name[0])))
        AppendParts(current_directory_, &parts, 0);
    AppendParts(dos_name, &parts, root_depth);

    std::string path;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        // A name the host has exactly as written wins over an alias or a match in another case.
        if (!Exists(path + "/" + part)) {
            auto alias = drive->second.aliases.find(UpperText(part));
            // Aliases hold directly under the drive's root: with D: at /home/ann, `root_depth` is
            // 2 and only the third part is looked up.
            if (i == root_depth && alias != drive->second.aliases.end())
                part = alias->second;
            else
                part = MatchIgnoringCase(path, part);
        }
        path += "/" + part;
    }
    return path.empty() ? "/" : path;
}

void HostFileSystem::Serve(const std::string& host_path, std::shared_ptr<ServedFile> file) {
    // Paths that differ only in case share one entry, and the later file replaces the earlier.
    served_[UpperText(host_path)] = std::move(file);
}

std::shared_ptr<ServedFile> HostFileSystem::Served(const std::string& host_path) const {
    auto served = served_.find(UpperText(host_path));
    return served == served_.end() ? nullptr : served->second;
}

std::string HostFileSystem::ShownText(std::string_view text) const {
    std::string shown(text);
    for (const auto& [dos_name, host_name] : shown_names_) {
        // The search goes on behind the inserted text; a host name that contains its own DOS name
        // would otherwise be replaced without end.
        for (size_t at = shown.find(dos_name); at != std::string::npos;
             at = shown.find(dos_name, at + host_name.size()))
            shown.replace(at, dos_name.size(), host_name);
    }
    return shown;
}

} // namespace pc
