#include "pc/host/term_display.h"

#include "pc/board/pacer.h"
#include "pc/host/term_palette.h"

#include <chrono>
#include <cstdlib>
#include <termios.h>

namespace pc {
namespace {

// An ESC with nothing after it for this long is the Esc key, not the start of a sequence.
constexpr int64_t kLoneEscapeNs = 50000000;
// How long the terminal has to answer the palette questions: a local terminal answers within a
// few milliseconds, and the wait ends with the last answer; a slow link may take longer, and
// answers after this are taken out of the keys.
constexpr std::chrono::milliseconds kPaletteAnswerWait{400};

const char* HostVariable(const char* name) {
    return std::getenv(name);
}

bool OutputAddsCarriageReturn(int fd) {
    termios modes{};
    return tcgetattr(fd, &modes) == 0 && (modes.c_oflag & OPOST) != 0 &&
           (modes.c_oflag & ONLCR) != 0;
}

TermView ViewOf(TermViewSetting setting) {
    switch (setting) {
    case TermViewSetting::Text:
        return TermView::Text;
    case TermViewSetting::Picture:
        return TermView::Picture;
    case TermViewSetting::Auto:
        break;
    }
    return TermView::Auto;
}

BlockSet BlocksOf(TermBlocks setting) {
    switch (setting) {
    case TermBlocks::Half:
        return BlockSet::Half;
    case TermBlocks::Sextant:
        return BlockSet::Sextant;
    case TermBlocks::Quadrant:
        break;
    }
    return BlockSet::Quadrant;
}

} // namespace

ColorMode ChooseColorMode(TermColors setting, const EnvironmentLookup& variable) {
    switch (setting) {
    case TermColors::Basic16:
        return ColorMode::Basic16;
    case TermColors::Palette256:
        return ColorMode::Palette256;
    case TermColors::TrueColor:
        return ColorMode::TrueColor;
    case TermColors::Auto:
        break;
    }
    return DetectColorMode(variable);
}

TermDisplay::TermDisplay(HostTerminal::InterruptHook on_interrupt, const TermOptions& options) {
    terminal_.SetInterruptHook(on_interrupt);
    terminal_adds_cr_ = OutputAddsCarriageReturn(1);
    // Without a ROM image the picture draws glyphs from their shapes (shape_font.h).
    if (options.view != TermViewSetting::Text) {
        std::string ignored;
        font_ = LoadRomFont(&ignored);
    }
    color_mode_ = ChooseColorMode(options.colors, HostVariable);
    renderer_ = std::make_unique<TermRenderer>(color_mode_, ViewOf(options.view),
                                               font_ ? &*font_ : nullptr, BlocksOf(options.blocks));
}

TermDisplay::~TermDisplay() {
    Finish();
}

void TermDisplay::ConsoleText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + 1);
    if (pending_cr_) {
        pending_cr_ = false;
        if (bytes.empty() || bytes.front() != '\n')
            text += '\r';
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (terminal_adds_cr_ && bytes[i] == '\r') {
            if (i + 1 == bytes.size()) {
                pending_cr_ = true;
                continue;
            }
            if (bytes[i + 1] == '\n')
                continue;
        }
        text += bytes[i];
    }
    if (showing_screen_)
        terminal_.KeepForScrollback(text);
    else
        terminal_.Write(text);
}

void TermDisplay::VideoModeSet() {
    if (showing_screen_)
        return;
    // The sixteen colours are the terminal's own palette entries: where it takes changes, they
    // are the adapter's while the screen shows, and put back as they were whenever it is left.
    if (!palette_prepared_ && color_mode_ == ColorMode::Basic16 && terminal_.output_is_terminal() &&
        TakesPaletteChanges(HostVariable)) {
        palette_prepared_ = true;
        std::string answers =
            terminal_.Ask(PaletteQuestions(), kPaletteEntries, kPaletteAnswerWait);
        terminal_.SetScreenPalette(CgaPaletteSetting(),
                                   PaletteRestoring(ReadPaletteAnswers(answers)));
    }
    showing_screen_ = terminal_.EnterAlternateScreen();
    renderer_->Invalidate();
    renderer_->AssumeCursorHidden();
}

bool TermDisplay::TerminalIsOurs() {
    if (terminal_.TakeContinued())
        waiting_to_take_back_ = true;
    if (!waiting_to_take_back_)
        return true;
    if (!terminal_.TakeBack())
        return false;
    waiting_to_take_back_ = false;
    size_.reset();
    renderer_->Invalidate();
    if (showing_screen_)
        renderer_->AssumeCursorHidden();
    return true;
}

void TermDisplay::Offer(const TextScreen& screen, MachineTime shown_at) {
    if (!TerminalIsOurs() || !showing_screen_ || finished_)
        return;
    // The size is asked again only when the terminal says it changed (SIGWINCH), not for
    // every picture.
    const bool resized = terminal_.TakeResize();
    if (resized)
        renderer_->Invalidate();
    if (resized || !size_)
        size_ = terminal_.Size();
    const std::optional<TerminalSize>& size = size_;
    if (!size)
        return;
    if (size->pixel_width > 0 && size->pixel_height > 0)
        renderer_->SetCellShape(
            {size->pixel_width / size->columns, size->pixel_height / size->rows});
    bool blink_on = BlinkPhaseOn(shown_at.nanoseconds());
    std::string out = renderer_->Render(screen, size->columns, size->rows, blink_on);
    if (!out.empty())
        terminal_.Write(out);
}

bool TermDisplay::KeyboardWanted() {
    if (!raw_input_ && terminal_.input_is_terminal())
        raw_input_ = terminal_.EnterRawInput();
    return raw_input_ || !terminal_.input_is_terminal();
}

void TermDisplay::CollectKeys(std::vector<KeyStroke>& keys) {
    if (!raw_input_ || !TerminalIsOurs())
        return;
    uint8_t buffer[256];
    const bool known_empty = input_known_empty_;
    input_known_empty_ = false;
    const size_t count = known_empty ? 0 : terminal_.ReadInput(buffer, sizeof buffer);
    if (count == 0 && !decoder_.has_partial_sequence())
        return;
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

Display::InputWait TermDisplay::WaitForInput(int64_t nanoseconds) {
    // Keys are read only in raw input; a lone ESC is told from a sequence by time, which the
    // short steps keep.
    if (!raw_input_ || waiting_to_take_back_ || decoder_.has_partial_sequence())
        return InputWait::Unable;
    if (terminal_.WaitForInput(std::chrono::nanoseconds(nanoseconds)))
        return InputWait::KeysWaiting;
    // Nothing came: the next look for keys need not ask the terminal again.
    input_known_empty_ = true;
    return InputWait::Waited;
}

void TermDisplay::Finish() {
    if (finished_)
        return;
    finished_ = true;
    if (pending_cr_) {
        pending_cr_ = false;
        if (showing_screen_)
            terminal_.KeepForScrollback("\r");
        else
            terminal_.Write("\r");
    }
    terminal_.Restore();
}

} // namespace pc
