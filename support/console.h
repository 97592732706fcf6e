// The console unit: the few console services both programs share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// True when the named file can be opened for reading.
bool FileExists(std::string_view name);
// True when a keystroke waits in the BIOS keyboard buffer; the keystroke stays there.
bool KeyAvailable();
// Waits for one keystroke and removes it: its character code, or its scan code for an extended
// key (character code 0).
uint8_t ReadKeyCode();
// Clears the screen, prints "Fatal #" + code + ": " + message (cut to 79 characters) and ends
// the program with `code` as its exit code, through the exit chain.
[[noreturn]] void FatalError(uint8_t code, std::string_view message);
// Saves the cursor shape of `page` and switches the cursor off; RestoreCursor puts it back.
void HideCursor(uint8_t page);
void RestoreCursor();
// Decimal text of a value, with a minus sign when negative.
std::string IntToText(int32_t value);

// The shape saved by HideCursor (start scan line high, end scan line low).
extern uint16_t SavedCursorShape;

} // namespace support
