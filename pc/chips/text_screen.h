// What a text adapter shows at one moment: the input of every display and of the recorder.
#pragma once

#include <cstdint>

namespace pc {

struct TextScreen {
    uint8_t video_mode = 3; // BIOS video mode (1: 40x25 colour, 3: 80x25 colour, 7: 80x25 mono)
    uint8_t columns = 80;   // 40 or 80
    uint8_t rows = 25;
    bool monochrome = false;        // MDA: attributes are mono (underline, intense, reverse)
    const uint8_t* cells = nullptr; // columns * rows cells of (character, attribute), row by row
    uint8_t cursor_row = 0;
    uint8_t cursor_column = 0;
    // Cursor scan lines as INT 10h function 01h set them; start bit 5 (2000h) hides the cursor.
    uint8_t cursor_start = 6;
    uint8_t cursor_end = 7;
    // True when attribute bit 7 blinks the character; false when it selects a bright background.
    bool blink_enabled = true;
    bool video_enabled = true; // CGA mode control bit 3: a blanked screen shows black

    bool cursor_visible() const { return (cursor_start & 0x20) == 0 && cursor_start <= cursor_end; }
    // The same mode, blinking and blanking: the same raster, whatever the cells and the cursor.
    bool SameModeAs(const TextScreen& other) const {
        return video_mode == other.video_mode && columns == other.columns && rows == other.rows &&
               monochrome == other.monochrome && blink_enabled == other.blink_enabled &&
               video_enabled == other.video_enabled;
    }
    bool SameCursorAs(const TextScreen& other) const {
        return cursor_row == other.cursor_row && cursor_column == other.cursor_column &&
               cursor_start == other.cursor_start && cursor_end == other.cursor_end;
    }
    // Everything but the cells the same: a display that drew `other` need only look at them.
    bool SameStateAs(const TextScreen& other) const {
        return SameModeAs(other) && SameCursorAs(other);
    }
};

// Whether blinking characters are shown at machine time `ns`: a CGA blinks with a period of 32
// frames (16 shown, 16 not) at about 60 Hz.
inline bool BlinkPhaseOn(int64_t ns) {
    constexpr int64_t kBlinkHalfPeriodNs = 266800000;
    return (ns / kBlinkHalfPeriodNs) % 2 == 0;
}

} // namespace pc
