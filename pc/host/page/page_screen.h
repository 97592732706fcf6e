// The page's display: the emulated screen on the page's canvas from the start, drawn with the
// adapter's ROM font by the same rasterizer the window and the screen pictures use.
//
// Keys typed on the page reach the keyboard; console text goes to the page's console record as
// well. A run in the sim clock never waits on the host, so the display hands the page its event
// loop now and then, to paint and to take keys.
#pragma once

#include "pc/board/display.h"
#include "pc/capture/rgb_image.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class PageScreen final : public Display {
  public:
    // Null, with `error` set, when the ROM font cannot be read.
    static std::unique_ptr<PageScreen> Open(std::string* error);

    void ConsoleText(std::string_view bytes) override;
    void Offer(const TextScreen& screen, MachineTime shown_at) override;
    void CollectKeys(std::vector<KeyStroke>& keys) override;
    bool HasKeySource() const override { return true; }
    void Finish() override {}

  private:
    explicit PageScreen(RomFont font) : font_(std::move(font)) {}

    RomFont font_;
    RgbImage picture_;
    std::vector<uint8_t> shown_cells_;
    BlinkPhase shown_phase_;
    bool shown_cursor_ = false;
    bool shown_any_ = false;
    int64_t last_yield_ns_ = 0;
};

} // namespace pc
