// Settings under which the trace and the recordings would write over each other, or over a file
// the program was given to read: such a run is refused before anything is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pc {

// The first clash as one line naming the variable and the file, or nothing. `arguments` are the
// program's host command-line words; those that name no file are passed over.
std::optional<std::string> FindOutputClash(const std::string& trace_file,
                                           const std::string& record_directory,
                                           const std::vector<std::string>& arguments);

} // namespace pc
