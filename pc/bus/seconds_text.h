// Seconds of machine time written as decimal text (the keystroke script's @S, the picture
// tool's --at), turned into nanoseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

// Digits with an optional fraction of up to nine digits after a full stop; read digit by digit,
// so no rounding is involved. Nothing for any other text or a value beyond 64-bit nanoseconds.
std::optional<int64_t> SecondsTextToNanoseconds(std::string_view text);

} // namespace pc
