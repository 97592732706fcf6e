#include "pc/host/term_display.h"

#include "pc/board/null_display.h"

#include <cstdlib>
#include <ctime>

namespace pc {
namespace {

// An ESC with nothing after it for this long is the Esc key, not the start of a sequence.
constexpr int64_t kLoneEscapeNs = 50000000;

int64_t HostNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

TermDisplay::TermDisplay(HostTerminal::InterruptHook on_interrupt)
    : renderer_(DetectColorMode(std::getenv("COLORTERM"), std::getenv("TERM"))) {
    terminal_.SetInterruptHook(on_interrupt);
}

TermDisplay::~TermDisplay() {
    Finish();
}

void TermDisplay::ConsoleText(std::string_view bytes) {
    if (showing_screen_)
        kept_text_.append(bytes);
    else
        terminal_.Write(bytes);
}

void TermDisplay::VideoModeSet() {
    if (showing_screen_)
        return;
    showing_screen_ = terminal_.EnterAlternateScreen();
    renderer_.Invalidate();
}

void TermDisplay::Offer(const TextScreen& screen, MachineTime shown_at) {
    if (!showing_screen_ || finished_)
        return;
    if (terminal_.TakeResize())
        renderer_.Invalidate();
    std::optional<TerminalSize> size = terminal_.Size();
    if (!size)
        return;
    bool blink_on = BlinkPhaseOn(shown_at.nanoseconds());
    std::string out = renderer_.Render(screen, size->columns, size->rows, blink_on);
    if (!out.empty())
        terminal_.Write(out);
}

void TermDisplay::KeyboardWanted() {
    if (raw_input_ || !terminal_.input_is_terminal())
        return;
    raw_input_ = terminal_.EnterRawInput();
}

void TermDisplay::CollectKeys(std::vector<KeyStroke>& keys) {
    if (!raw_input_)
        return;
    uint8_t buffer[256];
    size_t count = terminal_.ReadInput(buffer, sizeof buffer);
    int64_t now = HostNanoseconds();
    if (count > 0) {
        decoder_.Feed(buffer, count);
        partial_since_ns_ = now;
    }
    while (auto key = decoder_.Next())
        keys.push_back(*key);
    if (decoder_.has_partial_sequence() && partial_since_ns_ >= 0 &&
        now - partial_since_ns_ >= kLoneEscapeNs) {
        decoder_.Flush();
        while (auto key = decoder_.Next())
            keys.push_back(*key);
    }
}

void TermDisplay::Finish() {
    if (finished_)
        return;
    finished_ = true;
    terminal_.Restore();
    if (!kept_text_.empty())
        WriteAll(1, kept_text_);
    kept_text_.clear();
}

} // namespace pc
