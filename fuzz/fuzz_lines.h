// Inputs that carry several values: one a line, in a fixed order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fuzzing {

// Splits `data` at line feeds into N values. A line that starts with "!" is no value (a
// variable left unset), and so is every line past the end of the input. A value ends at its
// first NUL, as environment text does.
template <size_t N>
std::array<std::optional<std::string>, N> SplitLines(const uint8_t* data, size_t size) {
    std::array<std::optional<std::string>, N> values;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (size_t i = 0; i < N && at <= text.size(); ++i) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line = line.substr(0, line.find('\0'));
        if (line.empty() || line[0] != '!')
            values[i] = line;
    }
    return values;
}

} // namespace fuzzing
