/*
 * Shows the emulated text screen on the page and collects the page's keys. Offer redraws only when
 * the cells, blink phase or cursor visibility differ from what was last drawn. Whether or not it
 * draws, it then checks how long the page's event loop has been held and yields if that is too
 * long.
 */
#include "pc/host/page/page_screen.h"

#include "pc/board/pacer.h"
#include "pc/capture/text_rasterizer.h"
#include "pc/host/page/page_bridge.h"

#include <cstring>

namespace pc {
namespace {

// How long the program may keep the page's event loop before it hands it back, when the pacer
// does not wait (the sim clock): often enough to paint and take keys, rare enough to cost little.
constexpr int64_t kLongestHoldNs = 50000000;

} // namespace

std::unique_ptr<PageScreen> PageScreen::Open(std::string* error) {
    std::optional<RomFont> font = LoadRomFont(error);
    if (!font)
        return nullptr;
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<PageScreen>(new PageScreen(std::move(*font)));
}

void PageScreen::ConsoleText(std::string_view bytes) {
    page::ConsoleText(bytes.data(), bytes.size());
}

void PageScreen::Offer(const TextScreen& screen, MachineTime shown_at) {
    const bool blink_on = BlinkPhaseOn(shown_at.nanoseconds());
    // Both parts of the phase share one value, so comparing characters_on below covers both.
    const BlinkPhase phase{blink_on, blink_on};
    const size_t cell_bytes = size_t{screen.columns} * screen.rows * 2;
    // The size test comes before memcmp, which would otherwise read past shown_cells_ when the
    // screen grows; 80 x 25 cells take 4000 bytes.
    const bool same = shown_any_ && shown_cells_.size() == cell_bytes &&
                      std::memcmp(shown_cells_.data(), screen.cells, cell_bytes) == 0 &&
                      shown_phase_.characters_on == phase.characters_on &&
                      shown_cursor_ == screen.cursor_visible();
    if (!same) {
        shown_cells_.assign(screen.cells, screen.cells + cell_bytes);
        shown_phase_ = phase;
        shown_cursor_ = screen.cursor_visible();
        shown_any_ = true;
        RasterizeText(font_, screen, phase, picture_);
        page::ShowPicture(picture_.pixels.data(), picture_.width, picture_.height,
                          shown_cells_.data(), shown_cells_.size());
    }
    const int64_t host = HostNanoseconds();
    if (host - last_yield_ns_ >= kLongestHoldNs) {
        page::Wait(0);
        // Read again after the wait, so time spent in the page does not count towards the next
        // hold.
        last_yield_ns_ = HostNanoseconds();
    }
}

void PageScreen::CollectKeys(std::vector<KeyStroke>& keys) {
    char word[16];
    while (int length = page::TakeKey(word, sizeof word)) {
        // The word is bounded by its returned length; one that names no key is dropped and the
        // loop goes on.
        std::optional<KeyStroke> key = KeyFromName(std::string_view(word, length));
        if (key)
            keys.push_back(*key);
    }
}

} // namespace pc
