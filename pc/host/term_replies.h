// Tells the terminal's answers apart from keys in what the terminal sends.
//
// Answers are control strings (ESC ] ... ended by BEL or ESC \, also ESC P and ESC _) and
// device-attribute answers (ESC [ ? ... c, ESC [ > ... c). Everything else is keys, passed on in
// order, escape sequences of keys (ESC [ A) included. An answer may arrive in pieces; the part
// read so far is held until the rest comes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

class TerminalReplies {
  public:
    // Appends the answers completed by `bytes` to `answers` and the keys to `keys`; returns the
    // number of device-attribute answers among them.
    int Feed(std::string_view bytes, std::string& answers, std::string& keys);
    // True while a lone ESC (or ESC [) is held: it may begin an answer, or be the Esc key.
    bool holds_escape() const { return state_ == State::Escape || state_ == State::CsiStart; }
    // Passes a held ESC (or ESC [) on as keys, when nothing came after it. A part of an answer
    // stays held.
    void ReleaseEscape(std::string& keys);

  private:
    enum class State { Ground, Escape, CsiStart, Csi, String, StringEscape };

    State state_ = State::Ground;
    std::string held_;
};

} // namespace pc
