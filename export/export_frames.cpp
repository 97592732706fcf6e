/*
 * Turns the timestamped screens of a recording into evenly spaced pictures. FindMovieSpan cuts out
 * the stretch that shows the movie, FramesIn turns a length of time into a picture count, and
 * RenderFrames walks the screens once, in time order, handing one picture per index to a sink.
 * Times are worked out afresh from the index in 128-bit integers, so rounding does not add up over
 * a long export.
 */
#include "export/export_frames.h"

#include "pc/capture/text_rasterizer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kesexport {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

bool SameGeometry(const pc::ScreenRecord& record, const MovieSpan& span) {
    return record.columns == span.columns && record.rows == span.rows;
}

} // namespace

int64_t FrameSampleTime(FrameRate rate, int64_t start_ns, uint64_t index) {
    // Doubling keeps the half period whole until the one division: at 30/1, frame 0 gives 10^9 /
    // 60 = 16,666,666 ns and frame 1 gives 50,000,000 ns.
    const __int128 twice = static_cast<__int128>(2 * index + 1) * kSecond * rate.denominator;
    return start_ns + static_cast<int64_t>(twice / (2 * rate.numerator));
}

uint64_t FramesIn(FrameRate rate, int64_t duration_ns) {
    if (duration_ns <= 0)
        return 0;
    const __int128 scaled = static_cast<__int128>(duration_ns) * rate.numerator;
    const __int128 unit = static_cast<__int128>(kSecond) * rate.denominator;
    // Adding half a unit rounds to the nearest: 50 ms at 30/1 is 1.5 frames and gives 2.
    return static_cast<uint64_t>((2 * scaled + unit) / (2 * unit));
}

uint64_t SoundFramesIn(FrameRate rate, uint64_t frames, uint32_t sample_rate) {
    const __int128 scaled = static_cast<__int128>(frames) * rate.denominator * sample_rate;
    return static_cast<uint64_t>((2 * scaled + rate.numerator) / (2 * rate.numerator));
}

std::optional<MovieSpan> FindMovieSpan(std::span<const pc::ScreenRecord> screens, int columns,
                                       int rows, std::span<const uint8_t> first_frame) {
    MovieSpan span;
    span.columns = columns;
    span.rows = rows;
    bool started = false;
    for (const pc::ScreenRecord& record : screens) {
        const int64_t ns = record.time.nanoseconds();
        if (!started) {
            // The sizes are compared first because std::equal reads as many bytes from the record
            // as first_frame has.
            started = SameGeometry(record, span) && record.cells.size() == first_frame.size() &&
                      std::equal(first_frame.begin(), first_frame.end(), record.cells.begin());
            // Rewritten for each screen until one matches, so the span then starts at that screen
            // with zero length.
            span.start_ns = span.last_change_ns = span.end_ns = ns;
            continue;
        }
        span.end_ns = ns;
        if (!SameGeometry(record, span)) {
            span.mode_left = true;
            break;
        }
        span.last_change_ns = ns;
    }
    if (!started)
        return std::nullopt;
    return span;
}

PictureSize ExportPictureSize(int raster_width, int scale) {
    const int width = raster_width * scale;
    // Rounded down to an even height: H.264 in 4:2:0 needs both sizes even.
    return {width, width * 3 / 4 / 2 * 2};
}

bool RenderFrames(std::span<const pc::ScreenRecord> screens, const MovieSpan& span, FrameRate rate,
                  uint64_t frames, int scale, const pc::RomFont& font,
                  const std::function<bool(uint64_t index, const pc::RgbImage&)>& sink) {
    // screens[next] is the first screen not yet shown; the one before it is on screen.
    size_t next = 0;
    while (next < screens.size() && screens[next].time.nanoseconds() < span.start_ns)
        ++next;
    const pc::ScreenRecord* shown = nullptr;
    bool changed = false;
    pc::RgbImage raster, picture;
    for (uint64_t index = 0; index < frames; ++index) {
        const int64_t at = FrameSampleTime(rate, span.start_ns, index);
        // The screens of the movie only: the rounding of the last frame may reach past its end.
        while (next < screens.size() && screens[next].time.nanoseconds() <= at &&
               screens[next].time.nanoseconds() < span.end_ns + (span.mode_left ? 0 : 1)) {
            // When several screens fall before one sample time, the last wins and the others are
            // not drawn.
            shown = &screens[next++];
            changed = true;
        }
        if (changed) {
            assert(SameGeometry(*shown, span));
            pc::TextScreen screen = shown->screen();
            screen.blink_enabled = false;
            pc::RasterizeText(font, screen, pc::BlinkPhase{}, raster);
            const PictureSize size = ExportPictureSize(raster.width, scale);
            picture = pc::ScaleNearest(raster, size.width, size.height);
            changed = false;
        }
        if (!sink(index, picture))
            return false;
    }
    return true;
}

} // namespace kesexport
