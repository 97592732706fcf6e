// Keystrokes as the BIOS keyboard buffer holds them, and the two host sources that make them: the
// keystroke script of KESPC_KEYS and the bytes a host terminal sends in raw mode.
//
// Scan codes are those of the US keyboard (set 1, make codes). A shifted character has the scan
// code of its unshifted key; an extended key (function, cursor) has character 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct KeyStroke {
    uint8_t ascii = 0;
    uint8_t scan = 0;

    // The keyboard buffer word INT 16h returns: scan code high, character low.
    constexpr uint16_t word() const { return static_cast<uint16_t>(scan << 8 | ascii); }
    constexpr bool operator==(const KeyStroke&) const = default;
};

// The key that types a printable ASCII character (20h to 7Eh).
std::optional<KeyStroke> KeyForCharacter(char character);

// A keystroke script word: one printable character, or a key name (Enter, Esc, Space, Tab,
// Backspace, F1 to F10, Up, Down, Left, Right, Ctrl-C; names match in any letter case).
std::optional<KeyStroke> KeyFromName(std::string_view word);

struct ScriptedKey {
    // Machine time the key waits for; none for a key typed when the program waits for one.
    std::optional<int64_t> at_ns;
    KeyStroke key;
};

// Words separated by blanks; a word @S (decimal seconds, up to nine fraction digits) applies to
// the keys after it. Times may not go backwards. On failure returns nothing and, when `error`
// is given, one line saying which word is wrong.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text, std::string* error);

// Turns the bytes of a terminal in raw mode into keystrokes. An escape sequence may arrive split
// over several reads, so an ESC at the end of the bytes fed waits for more; the caller decides
// when a pause means the user pressed Esc alone and calls Flush(). Unknown sequences and non-ASCII
// characters are dropped.
class TerminalKeyDecoder {
  public:
    void Feed(const uint8_t* bytes, size_t count);
    std::optional<KeyStroke> Next();
    // Ends every sequence left unfinished: a pending ESC becomes Esc, the bytes after it keys.
    void Flush();
    // Once Next() has returned nothing: whether the bytes fed end inside a sequence.
    bool has_partial_sequence() const { return !pending_.empty(); }

  private:
    // Decodes from the front of pending_; with `at_end` no more bytes will complete a sequence.
    std::optional<KeyStroke> Decode(bool at_end);

    std::string pending_;
    std::deque<KeyStroke> ready_;
};

} // namespace pc
