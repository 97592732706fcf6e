#include "pc/chips/text_adapter.h"

#include "pc/bus/memory.h"

namespace pc {
namespace {

// One CGA frame: 262 lines of 912 dots at 14.31818 MHz; the vertical retrace takes the last
// 38 lines of it (those past the 200 shown and the bottom border), a line's horizontal retrace
// about a fifth of the line.
constexpr int64_t kFrameNs = 16688000;
constexpr int64_t kLineNs = 63695;
constexpr int64_t kVerticalRetraceNs = 38 * kLineNs;
constexpr int64_t kHorizontalRetraceNs = kLineNs / 5;

} // namespace

VideoCard::VideoCard(VideoAdapter adapter, Memory& memory, std::function<MachineTime()> clock)
    : adapter_(adapter), memory_(memory), clock_(std::move(clock)) {
    crtc_[kHorizontalDisplayed] = 80;
    crtc_[kVerticalDisplayed] = 25;
    crtc_[kMaxScanLine] = monochrome() ? 13 : 7;
    crtc_[kCursorStart] = monochrome() ? 11 : 6;
    crtc_[kCursorEnd] = monochrome() ? 12 : 7;
}

uint16_t VideoCard::video_bytes() const {
    switch (adapter_) {
    case VideoAdapter::Mda:
        return 0x1000;
    case VideoAdapter::Cga:
        return 0x4000;
    case VideoAdapter::Ega:
    case VideoAdapter::Vga:
        break;
    }
    return 0x8000;
}

void VideoCard::Attach(IoBus& bus) {
    if (monochrome()) {
        bus.Claim(0x3B0, 12, this);
        memory_.MapVideo(0xB0000, video_bytes(), 0x8000);
    } else {
        bus.Claim(0x3D0, 12, this);
        memory_.MapVideo(0xB8000, video_bytes(), 0x8000);
    }
}

uint8_t VideoCard::ReadByte(uint16_t port) {
    uint16_t reg = port & 0x0F;
    // The 6845 decodes its index and data ports at every even and odd address of 0-7.
    if (reg < 8) {
        if (reg & 1) {
            // Only the cursor and start address registers read back.
            if (crtc_index_ >= kStartAddressHigh && crtc_index_ <= kCursorAddressLow)
                return crtc_[crtc_index_];
            return 0x00;
        }
        return 0xFF;
    }
    if (reg == 0x0A) {
        int64_t in_frame = clock_().nanoseconds() % kFrameNs;
        bool vertical = in_frame >= kFrameNs - kVerticalRetraceNs;
        bool horizontal = (in_frame % kLineNs) >= kLineNs - kHorizontalRetraceNs;
        uint8_t status = 0xF0;
        if (vertical || horizontal)
            status |= 0x01;
        if (vertical)
            status |= 0x08;
        return status;
    }
    return 0xFF;
}

void VideoCard::WriteByte(uint16_t port, uint8_t value) {
    ++state_version_;
    uint16_t reg = port & 0x0F;
    if (reg < 8) {
        if (reg & 1)
            crtc_[crtc_index_] = value;
        else
            crtc_index_ = value & 0x1F;
        return;
    }
    if (reg == 0x08) {
        // EGA and VGA have no CGA mode register; the write goes nowhere there.
        if (!has_ega_functions())
            mode_control_ = value;
        return;
    }
    if (reg == 0x09)
        colour_select_ = value;
}

TextScreen VideoCard::Visible(uint8_t video_mode) const {
    TextScreen screen;
    screen.video_mode = video_mode;
    screen.monochrome = monochrome();
    screen.columns = crtc_[kHorizontalDisplayed];
    screen.rows = crtc_[kVerticalDisplayed];
    if (screen.columns == 0 || screen.columns > 80)
        screen.columns = 80;
    if (screen.rows == 0 || screen.rows > 50)
        screen.rows = 25;
    uint32_t start =
        (static_cast<uint32_t>(crtc_[kStartAddressHigh] << 8) | crtc_[kStartAddressLow]) * 2u;
    uint32_t bytes = memory_.video_size();
    uint32_t needed = static_cast<uint32_t>(screen.columns) * screen.rows * 2u;
    // A page that would run past the end of the card's memory is shown from its start.
    if (start + needed > bytes)
        start = 0;
    screen.cells = memory_.video_memory() + start;
    uint32_t cursor =
        (static_cast<uint32_t>(crtc_[kCursorAddressHigh] << 8) | crtc_[kCursorAddressLow]) * 2u;
    uint32_t cursor_cell = cursor >= start ? (cursor - start) / 2 : 0xFFFF;
    if (cursor_cell < static_cast<uint32_t>(screen.columns) * screen.rows) {
        screen.cursor_row = static_cast<uint8_t>(cursor_cell / screen.columns);
        screen.cursor_column = static_cast<uint8_t>(cursor_cell % screen.columns);
        screen.cursor_start = crtc_[kCursorStart];
        screen.cursor_end = crtc_[kCursorEnd];
    } else {
        screen.cursor_start = 0x20;
        screen.cursor_end = 0;
    }
    if (has_ega_functions()) {
        screen.blink_enabled = attribute_blink_;
        screen.video_enabled = true;
    } else {
        screen.blink_enabled = (mode_control_ & kBlink) != 0;
        screen.video_enabled = (mode_control_ & kVideoEnable) != 0;
    }
    return screen;
}

} // namespace pc
