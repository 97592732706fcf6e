/*
 * Turns script words and terminal bytes into keystrokes, each a character paired with the scan
 * code of the key that types it. A table built at compile time from the rows of the US keyboard
 * gives the scan codes of printable characters, and the script, the control keys and the terminal
 * decoder all draw on it. ParseKeyScript goes through its text once and carries the latest time on
 * to the keys that follow. The decoder gathers bytes with Feed and hands out keys with Next,
 * holding back an unfinished escape sequence until more bytes or a Flush settle it.
 */
#include "pc/chips/keys.h"

#include "pc/bus/seconds_text.h"

#include <array>
#include <cctype>

namespace pc {
namespace {

constexpr uint8_t kScanEsc = 0x01;
constexpr uint8_t kScanBackspace = 0x0E;
constexpr uint8_t kScanTab = 0x0F;
constexpr uint8_t kScanEnter = 0x1C;
constexpr uint8_t kScanSpace = 0x39;
constexpr uint8_t kScanF1 = 0x3B;

constexpr KeyStroke kEnter{0x0D, kScanEnter};
constexpr KeyStroke kEsc{0x1B, kScanEsc};
constexpr KeyStroke kTab{0x09, kScanTab};
constexpr KeyStroke kBackspace{0x08, kScanBackspace};
constexpr KeyStroke kUp{0, 0x48};
constexpr KeyStroke kDown{0, 0x50};
constexpr KeyStroke kLeft{0, 0x4B};
constexpr KeyStroke kRight{0, 0x4D};
constexpr KeyStroke kHome{0, 0x47};
constexpr KeyStroke kEnd{0, 0x4F};
constexpr KeyStroke kPageUp{0, 0x49};
constexpr KeyStroke kPageDown{0, 0x51};
constexpr KeyStroke kInsert{0, 0x52};
constexpr KeyStroke kDelete{0, 0x53};

// F1 to F10 have consecutive scan codes, so F10 is 3Bh + 9 = 44h. F11 and F12 do not continue the
// run, so the number must be 1 to 10.
constexpr KeyStroke FunctionKey(int number) {
    return KeyStroke{0, static_cast<uint8_t>(kScanF1 + number - 1)};
}

// The US layout, key by key along each row: what the key types, unshifted and shifted.
struct KeyRow {
    // Both strings must have the same length and key order: the loop that reads them stops at the
    // end of plain and uses the same index in shifted.
    const char* plain;
    const char* shifted;
    uint8_t first_scan;
};
constexpr KeyRow kRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},  {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E}, {"\\", "|", 0x2B},
    {"zxcvbnm,./", "ZXCVBNM<>?", 0x2C},      {" ", " ", kScanSpace},
};

// A scan code is the row's first code plus the place in the row: c is two places after z at 2Ch,
// so c and C both get 2Eh. The rows cover 20h to 7Eh completely; other entries stay 0.
constexpr std::array<uint8_t, 128> BuildScanTable() {
    std::array<uint8_t, 128> scans{};
    for (const KeyRow& row : kRows) {
        for (int i = 0; row.plain[i] != 0; ++i) {
            scans[static_cast<uint8_t>(row.plain[i])] = static_cast<uint8_t>(row.first_scan + i);
            scans[static_cast<uint8_t>(row.shifted[i])] = static_cast<uint8_t>(row.first_scan + i);
        }
    }
    return scans;
}
constexpr std::array<uint8_t, 128> kScanOf = BuildScanTable();

// A control character typed with Ctrl: the scan code is that of the key pressed with it.
KeyStroke ControlKey(uint8_t code) {
    switch (code) {
    case 0x00: // Ctrl-2, which the BIOS reports as an extended key
        return KeyStroke{0, 0x03};
    case 0x1C:
        return KeyStroke{code, kScanOf['\\']};
    case 0x1D:
        return KeyStroke{code, kScanOf[']']};
    case 0x1E:
        return KeyStroke{code, kScanOf['6']};
    case 0x1F:
        return KeyStroke{code, kScanOf['-']};
    default:
        // Ctrl-A to Ctrl-Z are 01h to 1Ah: code 03h gives 'a' + 2 = 'c' and so scan code 2Eh, the
        // same keystroke as the script's Ctrl-C.
        return KeyStroke{code, kScanOf['a' + code - 1]};
    }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // A char may be negative above 7Fh, and tolower is undefined for such values, hence the
        // casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

struct NamedKey {
    std::string_view name;
    KeyStroke key;
};
constexpr NamedKey kNamedKeys[] = {
    {"Enter", kEnter},
    {"Esc", kEsc},
    {"Space", {0x20, kScanSpace}},
    {"Tab", kTab},
    {"Backspace", kBackspace},
    {"Up", kUp},
    {"Down", kDown},
    {"Left", kLeft},
    {"Right", kRight},
    {"Ctrl-C", {0x03, 0x2E}},
    {"F1", FunctionKey(1)},
    {"F2", FunctionKey(2)},
    {"F3", FunctionKey(3)},
    {"F4", FunctionKey(4)},
    {"F5", FunctionKey(5)},
    {"F6", FunctionKey(6)},
    {"F7", FunctionKey(7)},
    {"F8", FunctionKey(8)},
    {"F9", FunctionKey(9)},
    {"F10", FunctionKey(10)},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void SetError(std::string* error, std::string message) {
    if (error != nullptr)
        *error = std::move(message);
}

// Keys of the sequences ESC [ number ~ (the VT220 editing and function keys).
std::optional<KeyStroke> TildeKey(int number) {
    switch (number) {
    case 1:
    case 7:
        return kHome;
    case 2:
        return kInsert;
    case 3:
        return kDelete;
    case 4:
    case 8:
        return kEnd;
    case 5:
        return kPageUp;
    case 6:
        return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
        return FunctionKey(number - 10);
    case 15:
        return FunctionKey(5);
    // The numbering skips 16, so the offset grows by one here: 17 is F6 and 21 is F10.
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return FunctionKey(number - 11);
    default:
        return std::nullopt;
    }
}

std::optional<KeyStroke> CursorKey(char final_byte) {
    switch (final_byte) {
    case 'A':
        return kUp;
    case 'B':
        return kDown;
    case 'C':
        return kRight;
    case 'D':
        return kLeft;
    case 'H':
        return kHome;
    case 'F':
        return kEnd;
    default:
        return std::nullopt;
    }
}

// What the bytes at the front of a buffer that starts with ESC make.
struct EscapeMatch {
    // Dropped is a sequence that makes no key and is removed without a keystroke. LoneEscape takes
    // the ESC by itself and leaves the bytes after it to be decoded as ordinary keys.
    enum class Kind { Incomplete, Key, Dropped, LoneEscape } kind;
    size_t length = 0;
    KeyStroke key{};
};

// Longer than any key's sequence: a runaway sequence is given up rather than waited for.
constexpr size_t kMaxSequence = 32;

// Only looks at the front; the caller removes the bytes. Every result but Incomplete has a length
// of at least 1, so the caller's loop always advances.
EscapeMatch MatchEscape(std::string_view bytes) {
    using Kind = EscapeMatch::Kind;
    if (bytes.size() < 2)
        return {Kind::Incomplete};
    char introducer = bytes[1];
    if (introducer == 'O') {
        if (bytes.size() < 3)
            return {Kind::Incomplete};
        char final_byte = bytes[2];
        if (final_byte >= 'P' && final_byte <= 'S')
            return {Kind::Key, 3, FunctionKey(final_byte - 'P' + 1)};
        if (final_byte == 'M')
            return {Kind::Key, 3, kEnter};
        if (auto key = CursorKey(final_byte))
            return {Kind::Key, 3, *key};
        return {Kind::Dropped, 3};
    }
    if (introducer != '[')
        return {Kind::LoneEscape, 1};
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (bytes.size() >= 3 && bytes[2] == '[') {
        if (bytes.size() < 4)
            return {Kind::Incomplete};
        if (bytes[3] >= 'A' && bytes[3] <= 'E')
            return {Kind::Key, 4, FunctionKey(bytes[3] - 'A' + 1)};
        return {Kind::Dropped, 4};
    }
    // A control sequence: parameter bytes 30h-3Fh, intermediates 20h-2Fh, one final byte.
    int first_parameter = 0;
    // Only the first number chooses the key: in ESC [ 3 ; 5 ~ the semicolon ends it, the 5 is
    // passed over, and the key is Delete.
    bool in_first_parameter = true;
    for (size_t i = 2; i < bytes.size(); ++i) {
        auto c = static_cast<uint8_t>(bytes[i]);
        if (c >= 0x40 && c <= 0x7E) {
            std::optional<KeyStroke> key =
                c == '~' ? TildeKey(first_parameter) : CursorKey(static_cast<char>(c));
            if (key)
                return {Kind::Key, i + 1, *key};
            return {Kind::Dropped, i + 1};
        }
        // The byte that breaks the sequence is not counted in the length, so it is decoded afresh:
        // from ESC [ ESC O P the first two bytes are dropped and the rest still makes F1.
        if (c < 0x20 || c > 0x3F || i + 1 >= kMaxSequence)
            return {Kind::Dropped, i};
        if (c >= '0' && c <= '9' && in_first_parameter)
            first_parameter = first_parameter * 10 + (c - '0');
        else
            in_first_parameter = false;
    }
    return {Kind::Incomplete};
}

} // namespace

std::optional<KeyStroke> KeyForCharacter(char character) {
    auto code = static_cast<uint8_t>(character);
    if (code < 0x20 || code > 0x7E)
        return std::nullopt;
    return KeyStroke{code, kScanOf[code]};
}

std::optional<KeyStroke> KeyFromName(std::string_view word) {
    // A one-character word keeps its letter case, so a and A type different characters, while the
    // names below match in either case.
    if (word.size() == 1 && word[0] != ' ')
        return KeyForCharacter(word[0]);
    for (const NamedKey& named : kNamedKeys) {
        if (EqualsIgnoringCase(word, named.name))
            return named.key;
    }
    return std::nullopt;
}

std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text, std::string* error) {
    std::vector<ScriptedKey> keys;
    // Empty until the first @ word, so keys before it stay untimed. In "a @1 b c @2 d", a is
    // untimed, b and c share one second, and d comes at two.
    std::optional<int64_t> at_ns;
    size_t position = 0;
    while (position < text.size()) {
        if (IsBlank(text[position])) {
            ++position;
            continue;
        }
        size_t end = position;
        while (end < text.size() && !IsBlank(text[end]))
            ++end;
        std::string_view word = text.substr(position, end - position);
        position = end;
        // A lone @ is no time; it goes on to be typed as a character.
        if (word.size() > 1 && word[0] == '@') {
            std::optional<int64_t> time = SecondsTextToNanoseconds(word.substr(1));
            if (!time) {
                SetError(error, "bad time \"" + std::string(word) +
                                    "\" (seconds with up to nine decimals, e.g. @1.5)");
                return std::nullopt;
            }
            if (at_ns && *time < *at_ns) {
                SetError(error,
                         "time \"" + std::string(word) + "\" is before the time ahead of it");
                return std::nullopt;
            }
            at_ns = time;
            continue;
        }
        std::optional<KeyStroke> key = KeyFromName(word);
        if (!key) {
            SetError(error, "unknown key \"" + std::string(word) +
                                "\" (a printable character, Enter, Esc, Space, Tab, Backspace, "
                                "F1 to F10, Up, Down, Left, Right, Ctrl-C, or @seconds)");
            return std::nullopt;
        }
        keys.push_back({at_ns, *key});
    }
    return keys;
}

void TerminalKeyDecoder::Feed(const uint8_t* bytes, size_t count) {
    pending_.append(reinterpret_cast<const char*>(bytes), count);
}

std::optional<KeyStroke> TerminalKeyDecoder::Next() {
    // Keys released by Flush came before anything now in pending_, so they go out first.
    if (!ready_.empty()) {
        KeyStroke key = ready_.front();
        ready_.pop_front();
        return key;
    }
    return Decode(false);
}

void TerminalKeyDecoder::Flush() {
    // With at_end set, Decode returns nothing only once pending_ is empty, so this loop drains it.
    while (std::optional<KeyStroke> key = Decode(true))
        ready_.push_back(*key);
}

std::optional<KeyStroke> TerminalKeyDecoder::Decode(bool at_end) {
    while (!pending_.empty()) {
        auto byte = static_cast<uint8_t>(pending_[0]);
        if (byte == 0x1B) {
            EscapeMatch match = MatchEscape(pending_);
            if (match.kind == EscapeMatch::Kind::Incomplete) {
                if (!at_end)
                    return std::nullopt;
                // Only the ESC is taken, and the bytes after it are decoded next: a flushed ESC [
                // 1 becomes the keys Esc, [ and 1.
                match = {EscapeMatch::Kind::LoneEscape, 1};
            }
            pending_.erase(0, match.length);
            if (match.kind == EscapeMatch::Kind::Key)
                return match.key;
            if (match.kind == EscapeMatch::Kind::LoneEscape)
                return kEsc;
            continue;
        }
        // Removed before it is examined, so a byte that makes no key is gone too and cannot hold
        // up the loop.
        pending_.erase(0, 1);
        switch (byte) {
        case 0x0D:
        case 0x0A:
            return kEnter;
        case 0x09:
            return kTab;
        case 0x08:
        case 0x7F:
            return kBackspace;
        default:
            break;
        }
        if (byte < 0x20)
            return ControlKey(byte);
        if (byte < 0x7F)
            return KeyForCharacter(static_cast<char>(byte));
        // Bytes of a UTF-8 character beyond ASCII: the PC keyboard has no key for it.
    }
    return std::nullopt;
}

} // namespace pc
