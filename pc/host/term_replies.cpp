/*
 * Sorts incoming bytes with a state machine whose state and held bytes survive between calls, so a
 * sequence may be split anywhere. Plain bytes go straight to the keys; from an ESC on, bytes
 * collect in held_ until the sequence is known to be an answer or keys, and are then passed on
 * whole. ReleaseEscape is the caller's way out when an ESC stays alone.
 */
#include "pc/host/term_replies.h"

#include <cstdint>

namespace pc {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\a';
// Longer than any answer asked for: the bytes are then not an answer but keys or noise.
constexpr size_t kLongestSequence = 64;
constexpr size_t kLongestString = 1024;

// Digits and semicolons lie below 40h, so parameters keep a sequence open and the first letter
// ends it.
bool IsFinalByte(char c) {
    return static_cast<uint8_t>(c) >= 0x40 && static_cast<uint8_t>(c) <= 0x7E;
}

} // namespace

int TerminalReplies::Feed(std::string_view bytes, std::string& answers, std::string& keys) {
    int attribute_answers = 0;
    for (char c : bytes) {
        switch (state_) {
        case State::Ground:
            if (c == kEscape) {
                // Assigning replaces whatever the last sequence left, which is why the other
                // states return to Ground without clearing held_.
                held_.assign(1, c);
                state_ = State::Escape;
            } else {
                keys += c;
            }
            break;
        case State::Escape:
            if (c == kEscape) {
                // The first ESC was a key. held_ and the state stay as they are, now standing for
                // the second ESC, which may still begin an answer.
                keys += held_;
                break;
            }
            held_ += c;
            if (c == ']' || c == 'P' || c == '_') {
                state_ = State::String;
            } else if (c == '[') {
                state_ = State::CsiStart;
            } else {
                keys += held_;
                state_ = State::Ground;
            }
            break;
        case State::CsiStart:
            held_ += c;
            if (c == '?' || c == '>') {
                state_ = State::Csi;
            } else {
                keys += held_;
                state_ = State::Ground;
            }
            break;
        case State::Csi:
            held_ += c;
            if (IsFinalByte(c)) {
                if (c == 'c') {
                    answers += held_;
                    ++attribute_answers;
                } else {
                    keys += held_;
                }
                state_ = State::Ground;
            } else if (held_.size() > kLongestSequence) {
                keys += held_;
                state_ = State::Ground;
            }
            break;
        case State::String:
        case State::StringEscape:
            held_ += c;
            if (c == kBell || (state_ == State::StringEscape && c == '\\') ||
                held_.size() > kLongestString) {
                answers += held_;
                state_ = State::Ground;
            } else {
                // Only a backslash directly after ESC ends the string; another byte returns to
                // String, while a repeated ESC keeps waiting for the backslash.
                state_ = c == kEscape ? State::StringEscape : State::String;
            }
            break;
        }
    }
    return attribute_answers;
}

void TerminalReplies::ReleaseEscape(std::string& keys) {
    if (!holds_escape())
        return;
    keys += held_;
    held_.clear();
    state_ = State::Ground;
}

} // namespace pc
