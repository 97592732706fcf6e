// Holds every header and source file of the house to the table of rooms in
// docs/architecture.md: a file of a room may include its own room's files, the rooms its row
// names, and what those may include in turn, and nothing else of the project.
//
//   check_include_rooms SOURCE_ROOT [TABLE]     (TABLE: default SOURCE_ROOT/docs/architecture.md)
//
// The table is the section "## Rooms and what they may include": one row a room, with its
// files as path prefixes in backquotes (a file belongs to the room of the longest prefix that
// matches it) and the rooms it may include, by name, comma-separated. Prints one line for each
// include that crosses the table and exits 1; exit 0 when every file holds; exit 2 when the
// table cannot be read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSectionTitle = "## Rooms and what they may include";

struct Room {
    std::string name;
    std::vector<std::string> prefixes;
    std::vector<std::string> may_include;
};

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitCells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|') {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// The text between each pair of backquotes.
std::vector<std::string> Quoted(const std::string& cell) {
    std::vector<std::string> items;
    size_t at = 0;
    for (;;) {
        size_t open = cell.find('`', at);
        if (open == std::string::npos)
            return items;
        size_t close = cell.find('`', open + 1);
        if (close == std::string::npos)
            return items;
        items.push_back(cell.substr(open + 1, close - open - 1));
        at = close + 1;
    }
}

std::vector<std::string> Names(const std::string& cell) {
    std::vector<std::string> names;
    std::stringstream stream(cell);
    std::string name;
    while (std::getline(stream, name, ',')) {
        name = Trim(name);
        if (!name.empty() && name != "-" && name != "nothing")
            names.push_back(name);
    }
    return names;
}

bool ReadTable(const fs::path& path, std::vector<Room>& rooms, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path.string();
        return false;
    }
    std::string line;
    bool in_section = false;
    int row = 0;
    while (std::getline(file, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (in_section)
                break;
            in_section = line == kSectionTitle;
            continue;
        }
        if (!in_section || line.rfind("|", 0) != 0)
            continue;
        // The heading row and the line under it.
        if (++row <= 2)
            continue;
        std::vector<std::string> cells = SplitCells(line);
        if (cells.size() < 4) {
            error = path.string() + ": a row of the rooms' table needs four cells: " + line;
            return false;
        }
        rooms.push_back(Room{cells[0], Quoted(cells[2]), Names(cells[3])});
    }
    if (rooms.empty()) {
        error = path.string() + ": no table under \"" + kSectionTitle + "\"";
        return false;
    }
    for (const Room& room : rooms)
        for (const std::string& name : room.may_include)
            if (std::none_of(rooms.begin(), rooms.end(),
                             [&](const Room& other) { return other.name == name; })) {
                error = path.string() + ": room " + room.name + " may include \"" + name +
                        "\", which is no room of the table";
                return false;
            }
    return true;
}

// The room of `relative` (a path from the source root): the longest prefix that matches.
const Room* RoomOf(const std::vector<Room>& rooms, const std::string& relative) {
    const Room* found = nullptr;
    size_t longest = 0;
    for (const Room& room : rooms)
        for (const std::string& prefix : room.prefixes)
            if (relative.rfind(prefix, 0) == 0 && prefix.size() > longest) {
                found = &room;
                longest = prefix.size();
            }
    return found;
}

// Every room `name` may include, its own included.
std::set<std::string> Reach(const std::map<std::string, const Room*>& by_name,
                            const std::string& name) {
    std::set<std::string> reached = {name};
    std::vector<std::string> pending = {name};
    while (!pending.empty()) {
        const Room* room = by_name.at(pending.back());
        pending.pop_back();
        for (const std::string& next : room->may_include)
            if (reached.insert(next).second)
                pending.push_back(next);
    }
    return reached;
}

bool IsCode(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".cpp";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: check_include_rooms SOURCE_ROOT [TABLE]\n");
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]);
    const fs::path table = argc > 2 ? fs::path(argv[2]) : root / "docs" / "architecture.md";
    std::vector<Room> rooms;
    std::string error;
    if (!ReadTable(table, rooms, error)) {
        std::fprintf(stderr, "check_include_rooms: %s\n", error.c_str());
        return 2;
    }
    std::map<std::string, const Room*> by_name;
    for (const Room& room : rooms)
        by_name[room.name] = &room;

    // The folders the rooms' files lie in.
    std::set<fs::path> folders;
    for (const Room& room : rooms)
        for (const std::string& prefix : room.prefixes) {
            fs::path folder = root / prefix;
            if (prefix.back() != '/')
                folder = folder.parent_path();
            folders.insert(folder);
        }
    std::set<fs::path> files;
    for (const fs::path& folder : folders) {
        if (!fs::is_directory(folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && IsCode(entry.path()))
                files.insert(entry.path());
    }

    int crossings = 0;
    size_t checked = 0;
    for (const fs::path& file : files) {
        const std::string relative = fs::relative(file, root).generic_string();
        const Room* room = RoomOf(rooms, relative);
        if (!room)
            continue;
        ++checked;
        const std::set<std::string> allowed = Reach(by_name, room->name);
        std::ifstream text(file);
        std::string line;
        int number = 0;
        while (std::getline(text, line)) {
            ++number;
            const std::string trimmed = Trim(line);
            if (trimmed.rfind("#include \"", 0) != 0)
                continue;
            const size_t close = trimmed.find('"', 10);
            if (close == std::string::npos)
                continue;
            const std::string included = trimmed.substr(10, close - 10);
            std::string target;
            if (fs::exists(root / included))
                target = fs::relative(root / included, root).generic_string();
            else if (fs::exists(file.parent_path() / included))
                target = fs::relative(fs::weakly_canonical(file.parent_path() / included), root)
                             .generic_string();
            std::string complaint;
            if (target.empty()) {
                complaint = "includes \"" + included + "\", which is no file of the project";
            } else if (const Room* other = RoomOf(rooms, target); !other) {
                complaint = "includes " + target + ", which belongs to no room";
            } else if (!allowed.count(other->name)) {
                complaint = "room " + room->name + " may not include " + target + " (room " +
                            other->name + ")";
            }
            if (!complaint.empty()) {
                std::printf("%s:%d: %s\n", relative.c_str(), number, complaint.c_str());
                ++crossings;
            }
        }
    }
    if (crossings > 0) {
        std::printf("%d include(s) cross the table of rooms in %s\n", crossings,
                    table.string().c_str());
        return 1;
    }
    std::printf("%zu files of %zu rooms hold to the table of rooms\n", checked, rooms.size());
    return 0;
}
