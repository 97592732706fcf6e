/*
 * Turns host arguments into a DOS command tail. BridgeCommandLine decides for each argument
 * whether it is a host path; those go through DriveNamer, which gives their directory a drive and,
 * where needed, their file a short alias, recording both in the HostFileSystem returned with the
 * tail. Other arguments pass through unchanged.
 */
#include "pc/host_command_line.h"

#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>

namespace pc {
namespace {

namespace fs = std::filesystem;

// Neither the dot nor the space is in the set, so callers must split off an extension first.
bool IsDosNameCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

// Only the first character after the '/' or '-' is compared, in lower case, so `letters` must be
// lower case. A lone "/" or "-" counts as a switch too.
bool IsProgramSwitch(const std::string& argument, std::string_view letters) {
    if (argument.empty() || (argument[0] != '/' && argument[0] != '-'))
        return false;
    return argument.size() == 1 || letters.find(Lower(argument[1])) != std::string_view::npos;
}

// A blank or control character would break the argument up in the tail. The cast keeps bytes from
// 0x80 up from comparing as negative.
bool CarriesInTail(const std::string& argument) {
    for (char c : argument)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    return true;
}

bool HostHas(const std::string& argument) {
    struct stat info {};
    return stat(argument.c_str(), &info) == 0;
}

// A slash after the first character settles it: "/home/a" is a path, while "/s" can still be a
// switch. Switches are ruled out before the disk is asked, so a host file named "-s" does not hide
// the switch.
bool IsHostPath(const std::string& argument, std::string_view letters) {
    if (argument.find('/', 1) != std::string::npos)
        return true;
    if (IsProgramSwitch(argument, letters))
        return false;
    return HostHas(argument) || !CarriesInTail(argument);
}

// The DOS letters of `text` in capitals, at most `limit` of them.
std::string AliasPart(std::string_view text, size_t limit) {
    std::string part;
    for (char c : text) {
        if (part.size() == limit)
            break;
        if (IsDosNameCharacter(c))
            part += Upper(c);
    }
    return part;
}

// Builds the DOS names of the host paths, one drive per directory.
class DriveNamer {
  public:
    explicit DriveNamer(HostFileSystem* files) : files_(files) {}

    // The DOS name for `argument`; empty when no drive is left.
    std::string NameFor(const std::string& argument) {
        fs::path path = fs::path(argument);
        if (path.is_relative())
            path = fs::current_path() / path;
        // Works on the text alone: "." and ".." are folded without resolving symbolic links.
        path = path.lexically_normal();
        std::error_code code;
        std::string directory;
        std::string file;
        // A directory leaves `file` empty, and the result is then just the drive's root, such as
        // "D:\". The error code overload keeps a failed lookup from throwing.
        if (fs::is_directory(path, code) || !path.has_filename()) {
            directory = path.string();
        } else {
            directory = path.parent_path().string();
            file = path.filename().string();
        }
        // One directory must have one spelling to get one drive; the size test keeps the root "/".
        while (directory.size() > 1 && directory.back() == '/')
            directory.pop_back();
        const char drive = files_->DriveFor(directory);
        if (drive == 0)
            return {};
        std::string dos_file = file;
        if (!file.empty() && !IsShortDosName(file)) {
            dos_file = AliasFor(drive, file);
            files_->AddAlias(drive, dos_file, file);
        }
        return std::string(1, drive) + ":\\" + dos_file;
    }

  private:
    // A short name for `file` in the style DOS gives long names: up to six of its letters, "~",
    // a number that makes it unique on the drive, and up to three letters of its extension.
    std::string AliasFor(char drive, const std::string& file) {
        // A dot in first place starts no extension: ".profile" gives the stem "PROFIL".
        const size_t dot = file.find_last_of('.');
        const bool has_extension = dot != std::string::npos && dot > 0;
        std::string stem = AliasPart(has_extension ? file.substr(0, dot) : file, 6);
        if (stem.empty())
            stem = "_";
        const std::string extension = has_extension ? AliasPart(file.substr(dot + 1), 3) : "";
        for (int number = 1;; ++number) {
            const std::string tag = "~" + std::to_string(number);
            // The stem gives way as the number grows, to stay within eight characters: "My
            // Movie.mov" becomes "MYMOVI~1.MOV", and the tenth such name "MYMOV~10.MOV".
            std::string alias = stem.substr(0, 8 - tag.size()) + tag;
            if (!extension.empty())
                alias += "." + extension;
            // The insertion both tests the name and reserves it.
            if (taken_[drive].insert(alias).second)
                return alias;
        }
    }

    HostFileSystem* files_;
    std::map<char, std::set<std::string>> taken_;
};

} // namespace

// The split is at the first dot, so a second one lands in the extension and is refused as a
// character. "MOVIE" passes; "MOVIE." and ".MOV" do not.
bool IsShortDosName(std::string_view name) {
    const size_t dot = name.find('.');
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || extension.size() > 3)
        return false;
    if (dot != std::string_view::npos && extension.empty())
        return false;
    for (std::string_view part : {stem, extension})
        for (char c : part)
            if (!IsDosNameCharacter(c))
                return false;
    return true;
}

std::optional<DosCommandLine> BridgeCommandLine(const std::vector<std::string>& arguments,
                                                std::string_view switch_letters,
                                                std::string* error) {
    // The namer keeps a pointer to this object's files, so `line` must stay in place until the
    // loop is done.
    DosCommandLine line;
    DriveNamer namer(&line.files);
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        std::string parameter = argument;
        // '-' is a legal DOS character, so a name that starts with one is left to the path test.
        const bool plain_dos_name = IsShortDosName(argument) && argument[0] != '-';
        if (IsHostPath(argument, switch_letters) && !plain_dos_name) {
            parameter = namer.NameFor(argument);
            if (parameter.empty()) {
                *error = "the files named on the command line are in more directories than DOS "
                         "has drive letters (D: to Z:)";
                return std::nullopt;
            }
            line.files.ShowAs(parameter, argument);
        }
        // Each parameter brings its own leading space, so "a" and "b" give " a b"; the limit below
        // counts these spaces and the DOS names, not the host paths.
        line.tail += ' ' + parameter;
    }
    if (line.tail.size() > kMaxCommandTail) {
        *error = "the command line is " + std::to_string(line.tail.size()) +
                 " characters long as DOS gets it, and DOS takes at most " +
                 std::to_string(kMaxCommandTail) + "; shorten it";
        return std::nullopt;
    }
    return line;
}

} // namespace pc
