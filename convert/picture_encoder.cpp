#include "convert/picture_encoder.h"

#include "convert/cell_search.h"
#include "convert/cell_structure.h"
#include "convert/cell_thread_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace convert {
namespace {

constexpr int kCells = kScreenColumns * kScreenRows;
constexpr int kCellsPerTask = 10;
static_assert(kCells % kCellsPerTask == 0);

// A cell is weighed again once its source has changed by this much since it was last weighed
// (mean absolute change of R, G and B, 0-255): the level below which a change is not seen as
// motion. Measured on two real videos, still regions then flicker by 0.005-0.02 (luma).
constexpr float kStillChange = 2.0f;
// How much better (in the score of BestChoice, whose best is 3) a new choice must be to replace
// the kept one once the cell is weighed again. Measured: 0.05 to 0.5 cost at most 0.004 in
// similarity on any source while halving the flicker of real video at 0.2.
constexpr float kKeepMargin = 0.2f;
// A cell whose source drifts by less than kStillChange a picture (compression shimmer, grain, a
// slow fade) is drawn anew only where its picture changes no more than the source has: each level
// of luma change beyond kDriftAllowance times the source's change since the cell last changed
// costs kDriftWeight of score. Real motion is not held back. Measured on film, slow pans and
// zooms of photographs and a fade: flicker in still regions down by a quarter (film) to a half
// (pans), similarity unchanged within 0.001 except the fade (0.006 lower).
constexpr float kDriftWeight = 0.05f;
constexpr float kDriftAllowance = 3.0f;

using CellRgb = std::array<uint8_t, kCellPixels * 3>;

CellRgb CopyOf(CellPixels cell) {
    CellRgb copy;
    for (int y = 0; y < kCellSize; ++y)
        std::copy_n(cell.Row(y), kCellSize * 3, copy.begin() + y * kCellSize * 3);
    return copy;
}

// The mean absolute change of R, G and B: luma alone would miss a change of hue.
float MeanChange(const CellRgb& a, const CellRgb& b) {
    int sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(a[i] - b[i]);
    return static_cast<float>(sum) / static_cast<float>(a.size());
}

// What the encoder keeps of a cell between pictures: its choice, and the source's pixels when
// the choice was last weighed.
struct CellMemory {
    ShapeChoice choice;
    CellRgb source{};
    CellRgb last_picture{};  // the source in the picture before
    CellRgb chosen_source{}; // the source when the choice last changed
};

} // namespace

struct PictureEncoder::State {
    State(const pc::FontTable& font, int threads) : search(font), pool(threads) {}

    void EncodeCell(const pc::RgbImage& picture, int cell, std::vector<ChannelSums>& lit);

    CellSearch search;
    CellThreadPool pool;
    std::array<CellMemory, kCells> memory;
    bool has_previous = false;
};

void PictureEncoder::State::EncodeCell(const pc::RgbImage& picture, int cell,
                                       std::vector<ChannelSums>& lit) {
    const int row = cell / kScreenColumns, column = cell % kScreenColumns;
    const CellPixels pixels{picture.pixels.data() +
                                (row * kCellSize * kPictureWidth + column * kCellSize) * 3,
                            kPictureWidth * 3};
    CellMemory& kept = memory[cell];
    const CellRgb source = CopyOf(pixels);
    const bool drifting = has_previous && MeanChange(source, kept.last_picture) < kStillChange;
    kept.last_picture = source;
    // A cell whose source has not moved since its choice was weighed keeps it, so noise and
    // slow drift below what shows as motion never flicker.
    if (has_previous && MeanChange(source, kept.source) < kStillChange)
        return;
    CellStatistics stats;
    stats.total = search.ShapeSums(pixels, lit.data());
    stats.squares = SumsOfSquares(pixels);
    stats.lit = lit.data();
    float best_score = 0;
    const ShownCell shown{kept.choice, kDriftWeight,
                          kDriftAllowance * MeanChange(source, kept.chosen_source)};
    const ShapeChoice best = BestChoice(search, stats, &best_score, drifting ? &shown : nullptr);
    // A changed source keeps the old choice while it is nearly as good, so two near-equal
    // choices do not take turns.
    if (!has_previous || ChoiceScore(search, stats, kept.choice) < best_score - kKeepMargin) {
        if (!has_previous || best != kept.choice)
            kept.chosen_source = source;
        kept.choice = best;
    }
    kept.source = source;
}

PictureEncoder::PictureEncoder(const pc::FontTable& font, PictureEncoderOptions options)
    : state_(std::make_unique<State>(font, options.threads)) {}

PictureEncoder::~PictureEncoder() = default;

TextCells PictureEncoder::EncodeNext(const pc::RgbImage& picture) {
    // A picture of another size would be read past its end: stop at once, whatever the build.
    if (picture.width != kPictureWidth || picture.height != kPictureHeight ||
        picture.pixels.size() != static_cast<size_t>(kPictureWidth) * kPictureHeight * 3) {
        std::fprintf(stderr, "PictureEncoder: a %dx%d picture, not 320x200\n", picture.width,
                     picture.height);
        std::abort();
    }
    State& s = *state_;
    // Runs of cells small enough to keep every thread busy to the end, where moving cells
    // cost a search and still ones almost nothing.
    s.pool.Run(kCells / kCellsPerTask, [&](int task) {
        std::vector<ChannelSums> lit(s.search.shapes().size());
        for (int cell = task * kCellsPerTask; cell < (task + 1) * kCellsPerTask; ++cell)
            s.EncodeCell(picture, cell, lit);
    });
    s.has_previous = true;
    TextCells cells{};
    for (int cell = 0; cell < kCells; ++cell) {
        const CellChoice choice = s.search.ToCell(s.memory[cell].choice);
        cells[cell * 2] = choice.character;
        cells[cell * 2 + 1] = choice.attribute;
    }
    return cells;
}

void PictureEncoder::Reset() {
    state_->has_previous = false;
}

} // namespace convert
