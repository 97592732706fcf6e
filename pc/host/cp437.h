// Code page 437 as the text adapters' character ROM draws it, mapped to Unicode.
//
// Codes 00h-1Fh and 7Fh are glyphs here, not controls, because the adapter draws every code.
// 00h and FFh are blank cells; 00h maps to a plain space, FFh to a no-break space.
#pragma once

#include <cstdint>

namespace pc {

char32_t Cp437ToUnicode(uint8_t code);

// The glyph as a NUL-terminated UTF-8 string (one to three bytes), valid for the whole run.
const char* Cp437ToUtf8(uint8_t code);

} // namespace pc
