/*
 * Turns the host's arguments, one after another, into a DOS command tail and the file table that
 * goes with it. BridgeCommandLine sorts each argument by the small tests at the top; one taken for
 * a host path goes to DriveNamer, which gives its directory a drive and, when its name is not
 * DOS-shaped, makes an alias. DriveNamer writes both straight into the HostFileSystem of the
 * result, so the tail and the table that resolves its names travel together. The first argument
 * that cannot be named ends the work with no result and the reason in `error`.
 */
#include "pc/firmware/host_command_line.h"

#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>

namespace pc {
namespace {

namespace fs = std::filesystem;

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

// Checks just the character after the mark, in lower case because the letters are given so: with
// `x` among them, `-X3` is a switch whatever follows the X.
bool IsProgramSwitch(const std::string& argument, std::string_view letters) {
    if (argument.empty() || (argument[0] != '/' && argument[0] != '-'))
        return false;
    return argument.size() == 1 || letters.find(Lower(argument[1])) != std::string_view::npos;
}

// The cast keeps bytes from 0x80 up, as in accented names, from counting as negative, and so as
// below the blank, where char is signed.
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

bool IsHostPath(const std::string& argument, std::string_view letters) {
    // The search starts at the second character, so `/q` is not yet a path here and falls to the
    // switch test, while `/home/clip` is one at once.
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
        // Other characters are skipped and do not count towards the limit: `my holiday` with a
        // limit of 6 gives MYHOLI.
        if (IsDosNameCharacter(c))
            part += Upper(c);
    }
    return part;
}

// Builds the DOS names of the host paths, one drive per directory.
class DriveNamer {
  public:
    explicit DriveNamer(HostFileSystem* files) : files_(files) {}

    // The DOS name for `argument`; none, with `error` set, when it cannot have one.
    std::optional<std::string> NameFor(const std::string& argument, std::string* error) {
        fs::path path = fs::path(argument);
        std::error_code code;
        if (path.is_relative()) {
            const fs::path here = fs::current_path(code);
            if (code) {
                *error =
                    "cannot tell the current directory for " + argument + ": " + code.message();
                return std::nullopt;
            }
            path = here / path;
        }
        // Folds `.` and `..` by text alone, so `/a/b/../x` and `/a/x` both lie in `/a` and share a
        // drive.
        path = path.lexically_normal();
        std::string directory;
        std::string file;
        // A directory leaves `file` empty, and its DOS name is then the root of its drive, such as
        // `D:\`.
        if (fs::is_directory(path, code) || !path.has_filename()) {
            directory = path.string();
        } else {
            directory = path.parent_path().string();
            file = path.filename().string();
        }
        // DriveFor compares directories as text, so `/a/` and `/a` would otherwise take two
        // drives. The host's root keeps its slash.
        while (directory.size() > 1 && directory.back() == '/')
            directory.pop_back();
        const char drive = files_->DriveFor(directory);
        if (drive == 0) {
            *error = "the files named on the command line are in more directories than DOS has "
                     "drive letters (D: to Z:)";
            return std::nullopt;
        }
        std::string dos_file = file;
        if (!file.empty() && !IsShortDosName(file))
            dos_file = AliasFor(drive, directory, file);
        return std::string(1, drive) + ":\\" + dos_file;
    }

  private:
    // A short name for `file` in the style DOS gives long names: up to six of its letters, "~",
    // a number that makes it unique on the drive (and unlike any file there), and up to three
    // letters of its extension. A file named twice keeps its first alias.
    std::string AliasFor(char drive, const std::string& directory, const std::string& file) {
        auto known = aliases_.find({drive, file});
        if (known != aliases_.end())
            return known->second;
        const size_t dot = file.find_last_of('.');
        // A dot in first place starts no extension: `.profile` becomes PROFIL~1.
        const bool has_extension = dot != std::string::npos && dot > 0;
        std::string stem = AliasPart(has_extension ? file.substr(0, dot) : file, 6);
        if (stem.empty())
            stem = "_";
        const std::string extension = has_extension ? AliasPart(file.substr(dot + 1), 3) : "";
        for (int number = 1;; ++number) {
            const std::string tag = "~" + std::to_string(number);
            // The stem gives way as the number grows, so that it stays within eight characters
            // with its tag: MYHOLI~9 is followed by MYHOL~10.
            std::string alias = stem.substr(0, 8 - tag.size()) + tag;
            if (!extension.empty())
                alias += "." + extension;
            // The insert also reserves the alias on this drive. It fails when another file there
            // already has it, and the next number is tried.
            if (HostHas(directory + "/" + alias) || !taken_[drive].insert(alias).second)
                continue;
            files_->AddAlias(drive, alias, file);
            aliases_[{drive, file}] = alias;
            return alias;
        }
    }

    HostFileSystem* files_;
    std::map<char, std::set<std::string>> taken_;
    std::map<std::pair<char, std::string>, std::string> aliases_;
};

} // namespace

bool IsShortDosName(std::string_view name) {
    // Splitting at the first dot puts a second one into the extension, where the character test
    // refuses it: `a.b.c` is no short name.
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
    DosCommandLine line;
    DriveNamer namer(&line.files);
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        std::string parameter = argument;
        // A dash is itself a DOS name character. Without the second test an existing file `-z`,
        // with z no switch letter, would go out as typed and look like a switch; it becomes
        // `D:\-z` instead.
        const bool plain_dos_name = IsShortDosName(argument) && argument[0] != '-';
        if (IsHostPath(argument, switch_letters) && !plain_dos_name) {
            std::optional<std::string> dos_name = namer.NameFor(argument, error);
            if (!dos_name)
                return std::nullopt;
            parameter = *dos_name;
            line.files.ShowAs(parameter, argument);
        }
        line.tail += ' ' + parameter;
    }
    // The blank before each parameter counts too, so a single argument fits with up to 125
    // characters.
    if (line.tail.size() > kMaxCommandTail) {
        *error = "the command line is " + std::to_string(line.tail.size()) +
                 " characters long as DOS gets it, and DOS takes at most " +
                 std::to_string(kMaxCommandTail) + "; shorten it";
        return std::nullopt;
    }
    return line;
}

} // namespace pc
