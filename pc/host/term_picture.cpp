#include "pc/host/term_picture.h"

#include "pc/capture/text_rasterizer.h"
#include "pc/colour/colour.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <utility>

namespace pc {
namespace {

constexpr int kLinearMax = 65535;
constexpr int kEncodeSteps = 4096;

struct LightTables {
    std::array<uint16_t, 256> to_linear{};
    std::array<uint8_t, kEncodeSteps> to_srgb{};
};

const LightTables& Light() {
    static const LightTables tables = [] {
        LightTables t;
        for (int i = 0; i < 256; ++i)
            t.to_linear[i] =
                static_cast<uint16_t>(std::lround(SrgbToLinear(i / 255.0) * kLinearMax));
        for (int i = 0; i < kEncodeSteps; ++i) {
            double linear = (i + 0.5) / kEncodeSteps;
            t.to_srgb[i] = static_cast<uint8_t>(std::lround(LinearToSrgb(linear) * 255));
        }
        // The ends exactly: black stays black and white stays white.
        t.to_srgb[0] = 0;
        t.to_srgb[kEncodeSteps - 1] = 255;
        return t;
    }();
    return tables;
}

uint32_t Encode(const uint32_t linear[3]) {
    const LightTables& light = Light();
    uint32_t rgb = 0;
    for (int channel = 0; channel < 3; ++channel)
        rgb = rgb << 8 | light.to_srgb[linear[channel] * kEncodeSteps / (kLinearMax + 1)];
    return rgb;
}

// The source pixels each target pixel covers along one axis, with the length of the overlap in
// units where a source pixel is `target` long and a target pixel `source` long.
template <typename Tap>
void Taps(int source, int target, std::vector<int>& starts, std::vector<Tap>& taps) {
    starts.clear();
    taps.clear();
    for (int t = 0; t < target; ++t) {
        starts.push_back(static_cast<int>(taps.size()));
        long begin = static_cast<long>(t) * source;
        long end = begin + source;
        for (long s = begin / target; s * target < end; ++s) {
            long overlap = std::min(end, (s + 1) * target) - std::max(begin, s * target);
            if (overlap > 0)
                taps.push_back({static_cast<int>(s), static_cast<int>(overlap)});
        }
    }
    starts.push_back(static_cast<int>(taps.size()));
}

struct Grid {
    int columns;
    int rows;
};
Grid SubPixels(BlockSet blocks) {
    switch (blocks) {
    case BlockSet::Half:
        return {1, 2};
    case BlockSet::Quadrant:
        return {2, 2};
    case BlockSet::Sextant:
        return {2, 3};
    }
    return {1, 2};
}

// Bit i of a pattern is sub-pixel i, row by row from the top left.
char32_t BlockGlyph(BlockSet blocks, unsigned pattern) {
    static constexpr char32_t kQuadrants[16] = {
        U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
        U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588'};
    switch (blocks) {
    case BlockSet::Half:
        return pattern == 0   ? U' '
               : pattern == 1 ? U'\u2580'
               : pattern == 2 ? U'\u2584'
                              : U'\u2588';
    case BlockSet::Quadrant:
        return kQuadrants[pattern];
    case BlockSet::Sextant:
        // The sextant block lists the patterns in binary order, leaving out the empty and full
        // cells and the left and right halves, which are older characters.
        if (pattern == 0)
            return U' ';
        if (pattern == 63)
            return U'\u2588';
        if (pattern == 21)
            return U'\u258C';
        if (pattern == 42)
            return U'\u2590';
        return static_cast<char32_t>(0x1FB00 + pattern - 1 - (pattern > 21) - (pattern > 42));
    }
    return U' ';
}

} // namespace

// Divides by a fixed divisor by a multiplication and a shift, giving exactly the quotient a
// division would for every dividend below divisor * 2^16 (the divisor below 2^12): the
// resampler divides once per pixel and channel, and a 64-bit division costs tens of cycles.
// With l = ceil(log2 divisor), every dividend is below 2^(16 + l), and a multiplier of
// floor(2^(16 + 2l) / divisor) + 1 with a shift of 16 + 2l is exact for all of them
// (Granlund and Montgomery); the product stays below 2^53.
TermPicture::ExactDivider::ExactDivider(uint32_t divisor) {
    assert(divisor > 0 && divisor < (1u << 12));
    int log = 0;
    while ((1u << log) < divisor)
        ++log;
    shift_ = 16 + 2 * log;
    multiplier_ = ((uint64_t{1} << shift_) / divisor) + 1;
}

PictureArea FitPicture(int term_columns, int term_rows, CellShape cell) {
    PictureArea area;
    area.rows = term_rows;
    area.columns =
        static_cast<int>(std::lround(4.0 * term_rows * cell.height / (3.0 * cell.width)));
    if (area.columns > term_columns) {
        area.columns = term_columns;
        area.rows =
            static_cast<int>(std::lround(3.0 * term_columns * cell.width / (4.0 * cell.height)));
    }
    area.columns = std::clamp(area.columns, 1, std::max(1, term_columns));
    area.rows = std::clamp(area.rows, 1, std::max(1, term_rows));
    area.column = (term_columns - area.columns) / 2;
    area.row = (term_rows - area.rows) / 2;
    return area;
}

bool TermPicture::SameLayout(const TextScreen& screen, const PictureArea& area) const {
    return drawn_ && screen.SameModeAs(last_screen_) && area.row == last_area_.row &&
           area.column == last_area_.column && area.rows == last_area_.rows &&
           area.columns == last_area_.columns;
}

void TermPicture::MarkChangedCells(const TextScreen& screen, bool blink_on) {
    const int count = screen.columns * screen.rows;
    changed_cells_.assign(static_cast<size_t>(count), 0);
    // A blanked screen is black whatever its cells hold.
    if (!screen.video_enabled)
        return;
    const bool phase_changed = blink_on != last_blink_on_;
    const bool blinking_changed = phase_changed && screen.blink_enabled;
    for (int i = 0; i < count; ++i) {
        const uint8_t* now = &screen.cells[2 * i];
        const uint8_t* before = &last_cells_[2 * i];
        changed_cells_[i] = now[0] != before[0] || now[1] != before[1] ||
                            (blinking_changed && (now[1] & 0x80) != 0);
    }
    if (phase_changed || !screen.SameCursorAs(last_screen_)) {
        for (const TextScreen* shown : {&screen, static_cast<const TextScreen*>(&last_screen_)})
            if (shown->cursor_row < screen.rows && shown->cursor_column < screen.columns)
                changed_cells_[shown->cursor_row * screen.columns + shown->cursor_column] = 1;
    }
}

void TermPicture::Draw(const TextScreen& screen, bool blink_on, CellShape cell, TermCanvas& canvas,
                       Canvas holds) {
    PictureArea area = FitPicture(canvas.columns(), canvas.rows(), cell);
    Grid grid = SubPixels(blocks_);
    const BlinkPhase phase{blink_on, blink_on};
    const size_t cell_bytes = static_cast<size_t>(screen.columns) * screen.rows * 2;
    // Only what changed is drawn and worked out again while the layout stays: a movie changes
    // a fraction of its cells a frame, and the blink touches only the cells that blink and the
    // cursor. The result is the same as working out all of it.
    if (SameLayout(screen, area) && last_cells_.size() == cell_bytes) {
        MarkChangedCells(screen, blink_on);
        for (int row = 0; row < screen.rows; ++row)
            for (int column = 0; column < screen.columns; ++column)
                if (changed_cells_[static_cast<size_t>(row) * screen.columns + column])
                    RasterizeTextCell(font_, screen, phase, row, column, raster_);
        ResampleChanged(screen);
    } else {
        // The last drawing may have stood elsewhere on the canvas.
        if (holds == Canvas::HoldsLastDrawing)
            canvas.Clear();
        holds = Canvas::Blank;
        RasterizeText(font_, screen, phase, raster_);
        Layout(area.columns * grid.columns, area.rows * grid.rows);
        Resample();
        std::fill(recomputed_.begin(), recomputed_.end(), 1);
    }
    drawn_ = true;
    last_screen_ = screen;
    last_screen_.cells = nullptr;
    last_cells_.assign(screen.cells, screen.cells + cell_bytes);
    last_blink_on_ = blink_on;
    last_area_ = area;
    DrawCells(area, canvas, holds);
}

void TermPicture::Layout(int width, int height) {
    width_ = width;
    height_ = height;
    Taps(raster_.width, width, starts_across_, taps_across_);
    Taps(raster_.height, height, starts_down_, taps_down_);
    across_.emplace(static_cast<uint32_t>(raster_.width));
    down_.emplace(static_cast<uint32_t>(raster_.height));
    row_sums_.assign(static_cast<size_t>(raster_.height) * width * 3, 0);
    pixels_.assign(static_cast<size_t>(width) * height * 3, 0);
    recomputed_.assign(static_cast<size_t>(width) * height, 0);
    splits_.assign(0, Split{});
}

// The sums stay in 32 bits: the weights of one target pixel add up to the source length (at
// most 720 pixels), times a linear value below 2^16.
void TermPicture::ResampleRowSpan(int y, int x_begin, int x_end) {
    const LightTables& light = Light();
    const ExactDivider& across = *across_;
    const uint8_t* line = &raster_.pixels[static_cast<size_t>(y) * raster_.width * 3];
    uint16_t* out = &row_sums_[static_cast<size_t>(y) * width_ * 3];
    for (int x = x_begin; x < x_end; ++x) {
        uint32_t sum[3] = {0, 0, 0};
        for (int i = starts_across_[x]; i < starts_across_[x + 1]; ++i) {
            const uint8_t* pixel = &line[taps_across_[i].source * 3];
            const auto weight = static_cast<uint32_t>(taps_across_[i].weight);
            for (int channel = 0; channel < 3; ++channel)
                sum[channel] += light.to_linear[pixel[channel]] * weight;
        }
        for (int channel = 0; channel < 3; ++channel)
            out[x * 3 + channel] = static_cast<uint16_t>(across(sum[channel]));
    }
}

void TermPicture::ResamplePixel(int y, int x) {
    const ExactDivider& down = *down_;
    uint16_t* out = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    for (int channel = 0; channel < 3; ++channel) {
        uint32_t sum = 0;
        for (int i = starts_down_[y]; i < starts_down_[y + 1]; ++i)
            sum +=
                row_sums_[(static_cast<size_t>(taps_down_[i].source) * width_ + x) * 3 + channel] *
                static_cast<uint32_t>(taps_down_[i].weight);
        out[channel] = static_cast<uint16_t>(down(sum));
    }
}

void TermPicture::Resample() {
    // Across: every raster row to `width_` pixels. The weights of one target pixel add up to the
    // source length, so a sum stays below 2^16 times it, as the divider needs.
    for (int y = 0; y < raster_.height; ++y)
        ResampleRowSpan(y, 0, width_);
    // Down: the rows to `height_` rows.
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            ResamplePixel(y, x);
}

void TermPicture::ResampleChanged(const TextScreen& screen) {
    std::fill(recomputed_.begin(), recomputed_.end(), 0);
    const int cell_width = raster_.width / screen.columns;
    const int cell_height = raster_.height / screen.rows;
    // The spans of target columns the changed cells reach, by text row, left to right.
    changed_spans_.clear();
    span_starts_.assign(static_cast<size_t>(screen.rows) + 1, 0);
    for (int row = 0; row < screen.rows; ++row) {
        span_starts_[static_cast<size_t>(row)] = changed_spans_.size();
        const size_t row_start = changed_spans_.size();
        for (int column = 0; column < screen.columns; ++column) {
            if (!changed_cells_[static_cast<size_t>(row) * screen.columns + column])
                continue;
            const long begin = static_cast<long>(column) * cell_width;
            const long end = begin + cell_width;
            // Target pixel x covers source [x * source / target, (x + 1) * source / target).
            const int x_begin = static_cast<int>(begin * width_ / raster_.width);
            const int x_end = std::min<int>(
                width_, static_cast<int>((end * width_ + raster_.width - 1) / raster_.width));
            if (changed_spans_.size() > row_start && changed_spans_.back().end >= x_begin)
                changed_spans_.back().end = std::max(changed_spans_.back().end, x_end);
            else
                changed_spans_.push_back({x_begin, x_end});
        }
    }
    span_starts_[static_cast<size_t>(screen.rows)] = changed_spans_.size();
    if (changed_spans_.empty())
        return;
    // Across, for the raster rows of each text row, where its cells changed.
    for (int row = 0; row < screen.rows; ++row)
        for (size_t k = span_starts_[row]; k < span_starts_[row + 1]; ++k)
            for (int y = row * cell_height; y < (row + 1) * cell_height; ++y)
                ResampleRowSpan(y, changed_spans_[k].begin, changed_spans_[k].end);
    // Down, for the target pixels whose rows of sums changed.
    for (int y = 0; y < height_; ++y) {
        const int first_row = taps_down_[starts_down_[y]].source / cell_height;
        const int last_row = taps_down_[starts_down_[y + 1] - 1].source / cell_height;
        uint8_t* recomputed = &recomputed_[static_cast<size_t>(y) * width_];
        for (int row = first_row; row <= last_row; ++row) {
            for (size_t k = span_starts_[row]; k < span_starts_[row + 1]; ++k) {
                for (int x = changed_spans_[k].begin; x < changed_spans_[k].end; ++x) {
                    if (recomputed[x])
                        continue;
                    ResamplePixel(y, x);
                    recomputed[x] = 1;
                }
            }
        }
    }
}

TermPicture::Split TermPicture::SplitCell(int row, int column) const {
    Grid grid = SubPixels(blocks_);
    const int count = grid.columns * grid.rows;
    const unsigned full = (1u << count) - 1;
    const uint16_t* linear[6];
    uint32_t shown[6];
    for (int i = 0; i < count; ++i) {
        int x = column * grid.columns + i % grid.columns;
        int y = row * grid.rows + i / grid.columns;
        linear[i] = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
        uint32_t value[3] = {linear[i][0], linear[i][1], linear[i][2]};
        shown[i] = Encode(value);
    }
    // The two sub-pixels that differ most seed the two groups.
    int seed_a = 0;
    int seed_b = 0;
    int widest = 0;
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            int distance = SquaredDistance(shown[i], shown[j]);
            if (distance > widest) {
                widest = distance;
                seed_a = i;
                seed_b = j;
            }
        }
    }
    unsigned pattern = 0;
    if (widest > 0) {
        for (int i = 0; i < count; ++i) {
            if (SquaredDistance(shown[i], shown[seed_a]) <=
                SquaredDistance(shown[i], shown[seed_b]))
                pattern |= 1u << i;
        }
    }
    if (pattern == full)
        pattern = 0;
    uint32_t sums[2][3] = {};
    int members[2] = {0, 0};
    for (int i = 0; i < count; ++i) {
        int group = (pattern >> i & 1) != 0 ? 0 : 1;
        ++members[group];
        for (int channel = 0; channel < 3; ++channel)
            sums[group][channel] += linear[i][channel];
    }
    Split split;
    split.pattern = pattern;
    for (int group = 0; group < 2; ++group) {
        if (members[group] == 0)
            continue;
        for (int channel = 0; channel < 3; ++channel)
            sums[group][channel] /= static_cast<uint32_t>(members[group]);
        (group == 0 ? split.foreground : split.background) = Encode(sums[group]);
    }
    return split;
}

bool TermPicture::CellRecomputed(int row, int column) const {
    Grid grid = SubPixels(blocks_);
    for (int y = row * grid.rows; y < (row + 1) * grid.rows; ++y)
        for (int x = column * grid.columns; x < (column + 1) * grid.columns; ++x)
            if (recomputed_[static_cast<size_t>(y) * width_ + x])
                return true;
    return false;
}

void TermPicture::DrawCells(const PictureArea& area, TermCanvas& canvas, Canvas holds) {
    const unsigned full = (1u << (SubPixels(blocks_).columns * SubPixels(blocks_).rows)) - 1;
    const size_t cells = static_cast<size_t>(area.columns) * area.rows;
    const bool all = splits_.size() != cells;
    if (all) {
        splits_.assign(cells, Split{});
        drawn_cells_.assign(cells, TermCell{});
    }
    for (int row = 0; row < area.rows; ++row) {
        uint32_t previous_background = TermCell::kDefaultColor;
        // The cell to the left ended with another background than in the last drawing.
        bool left_changed = false;
        for (int column = 0; column < area.columns; ++column) {
            const size_t at = static_cast<size_t>(row) * area.columns + column;
            Split& split = splits_[at];
            TermCell& drawn = drawn_cells_[at];
            const bool split_changed = all || CellRecomputed(row, column);
            if (split_changed)
                split = SplitCell(row, column);
            // A cell whose split and left neighbour are as before is drawn as before.
            if (split_changed || left_changed) {
                unsigned pattern = split.pattern;
                TermCell cell;
                cell.foreground = split.foreground;
                cell.background = split.background;
                if (pattern == 0) {
                    cell.foreground = cell.background;
                } else if (cell.foreground == previous_background &&
                           cell.background != previous_background) {
                    // The same picture with the colours the other way round keeps the
                    // background of the cell to the left, so the terminal is sent one colour
                    // less.
                    pattern ^= full;
                    std::swap(cell.foreground, cell.background);
                }
                cell.glyph = BlockGlyph(blocks_, pattern);
                left_changed = cell.background != drawn.background;
                if (holds == Canvas::Blank || cell != drawn)
                    canvas.Set(area.row + row, area.column + column, cell);
                drawn = cell;
            } else if (holds == Canvas::Blank) {
                canvas.Set(area.row + row, area.column + column, drawn);
            }
            previous_background = drawn.background;
        }
    }
}

} // namespace pc
