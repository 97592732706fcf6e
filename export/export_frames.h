// The pictures of an export: the screens the player showed, sampled at a fixed rate.
#pragma once

#include "pc/capture/rgb_image.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/screen_recording.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kesexport {

// Frames a second as a fraction, so that a movie's own rate (sample rate / chunk size) is exact.
struct FrameRate {
    int64_t numerator = 30;
    int64_t denominator = 1;
};

// The time output frame `index` shows: the middle of its period, so that screens which follow
// the rate with a little jitter or rounding still land one per frame.
int64_t FrameSampleTime(FrameRate rate, int64_t start_ns, uint64_t index);
// Whole frames in `duration_ns`, to the nearest.
uint64_t FramesIn(FrameRate rate, int64_t duration_ns);
// The length of `frames` frames in sample frames of sound at `sample_rate`, to the nearest.
uint64_t SoundFramesIn(FrameRate rate, uint64_t frames, uint32_t sample_rate);

// Where the screens show the movie: from the first screen that shows the movie's first frame,
// to the first later screen of another mode or size (the player going back to its text mode).
struct MovieSpan {
    int64_t start_ns = 0;
    int64_t last_change_ns = 0; // the last screen of the movie
    int64_t end_ns = 0;         // the change of mode, or else the last screen's time
    bool mode_left = false;     // false: the recording ends inside the movie
    int columns = 40;
    int rows = 25;

    // The player may leave the movie's mode the moment its last frame is up; that frame is
    // still a frame of the movie and lasts a whole `frame_period_ns`.
    int64_t shown_until(int64_t frame_period_ns) const {
        return std::max(end_ns, last_change_ns + frame_period_ns);
    }
};

// Nothing when the screens never show `first_frame` (columns * rows cells of character and
// attribute).
std::optional<MovieSpan> FindMovieSpan(std::span<const pc::ScreenRecord> screens, int columns,
                                       int rows, std::span<const uint8_t> first_frame);

struct PictureSize {
    int width = 0;
    int height = 0;
};

// The exported picture of a raster `raster_width` pixels wide: `scale` times as wide, and 4:3 as
// a monitor shows it.
PictureSize ExportPictureSize(int raster_width, int scale);

// Draws `frames` pictures of the span, one at each FrameSampleTime, and hands each to `sink`
// (which returns false to stop), with the frame's index. Attribute bit 7 is a bright background:
// the player turns blinking off. False when the sink stopped.
bool RenderFrames(std::span<const pc::ScreenRecord> screens, const MovieSpan& span, FrameRate rate,
                  uint64_t frames, int scale, const pc::RomFont& font,
                  const std::function<bool(uint64_t index, const pc::RgbImage&)>& sink);

} // namespace kesexport
