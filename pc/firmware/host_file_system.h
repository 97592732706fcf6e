// The host's file system as the virtual PC's DOS shows it: drives, DOS names of host files, and
// the host's own names for them in what the user reads.
//
// Drive C: is the host's root, and its current directory is the host's current directory, so a
// relative name is a host name relative to where the program was started and a name that starts
// with a backslash (or a slash) is a host name from the root. Backslashes and slashes both
// separate a name's parts. Drives D: to Z: are host directories that the command-line bridge
// adds for the files named on the host's command line. A drive may also carry short aliases for
// the files in its directory whose own names a DOS command line cannot hold. A part of a name
// that the host has not got as written is looked up without regard to case, as DOS looks
// names up. A host path may also be served: a file the host holds itself
// (pc/firmware/served_file.h), which DOS opens for reading in place of whatever the disk has under
// that name.
#pragma once

#include "pc/firmware/served_file.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

class HostFileSystem {
  public:
    // C: only, with the host's current directory as its current directory.
    HostFileSystem();

    // The drive letter of host directory `directory` (absolute), adding a drive when it has
    // none yet; 0 when every letter is taken.
    char DriveFor(const std::string& directory);
    // Makes `alias` (a DOS name without a drive) name `host_name` in drive `drive`'s directory.
    void AddAlias(char drive, const std::string& alias, const std::string& host_name);
    // Shows `dos_name` as `host_name` in the console text the host shows.
    void ShowAs(const std::string& dos_name, const std::string& host_name);

    // The host path a DOS file name stands for; none when it names a drive that does not exist.
    std::optional<std::string> HostPath(std::string_view dos_name) const;
    // `text` with every DOS name given to ShowAs replaced by its host name.
    std::string ShownText(std::string_view text) const;

    // Serves `file` under the absolute host path `host_path`.
    void Serve(const std::string& host_path, std::shared_ptr<ServedFile> file);
    // The file served under the host path a DOS name resolved to (letters in any case, as DOS
    // matches them); none when the path is not served.
    std::shared_ptr<ServedFile> Served(const std::string& host_path) const;

  private:
    struct Drive {
        std::string directory;
        std::map<std::string, std::string> aliases; // upper-case alias to host name
    };

    std::map<char, Drive> drives_;
    std::string current_directory_;
    std::vector<std::pair<std::string, std::string>> shown_names_;
    std::map<std::string, std::shared_ptr<ServedFile>> served_; // upper-case host path to file
};

} // namespace pc
