#include "convert/picture_encoder.h"

#include "convert/cell_search.h"
#include "convert/cell_structure.h"
#include "convert/cell_thread_pool.h"
#include "convert/cell_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace convert {
namespace {

constexpr int kCells = kScreenColumns * kScreenRows;
// Small runs of cells, so that the moving parts of a picture spread over every thread.
constexpr int kCellsPerTask = 5;
constexpr int kTasks = kCells / kCellsPerTask;
static_assert(kCells % kCellsPerTask == 0);

// The pixels a cell's choice depends on: the cell, and with Dither::Pattern the ring of
// kSeenReach pixels around it that its blur reaches (edge pixels of the picture repeated).
// Room for whole 16-byte blocks, the bytes past `size` zero, so two copies compare a block at a
// time.
constexpr int kLargestSpan = kCellSize + 2 * kSeenReach;
constexpr int kBlock = 16;
constexpr int kCopyRoom = (kLargestSpan * kLargestSpan * 3 + kBlock - 1) / kBlock * kBlock;
struct CellRgb {
    alignas(kBlock) std::array<uint8_t, kCopyRoom> rgb; // zero when value-initialised
    int size = 0;                                       // bytes in use
};

CellRgb CopyOf(const pc::RgbImage& picture, int column, int row, int reach) {
    CellRgb copy;
    const int span = kCellSize + 2 * reach;
    const int left = column * kCellSize - reach, top = row * kCellSize - reach;
    const bool inside = left >= 0 && left + span <= picture.width;
    for (int y = 0; y < span; ++y) {
        const int py = std::clamp(top + y, 0, picture.height - 1);
        const uint8_t* line = &picture.pixels[static_cast<size_t>(py) * picture.width * 3];
        uint8_t* to = &copy.rgb[y * span * 3];
        if (inside) {
            // The seen choice's span as a fixed size, copied in a few moves.
            if (span == kLargestSpan)
                std::memcpy(to, line + left * 3, kLargestSpan * 3);
            else
                std::copy_n(line + left * 3, span * 3, to);
            continue;
        }
        for (int x = 0; x < span; ++x) {
            const int px = std::clamp(left + x, 0, picture.width - 1);
            std::copy_n(line + px * 3, 3, to + x * 3);
        }
    }
    copy.size = span * span * 3;
    std::fill(copy.rgb.begin() + copy.size,
              copy.rgb.begin() + (copy.size + kBlock - 1) / kBlock * kBlock, uint8_t{0});
    return copy;
}

// The mean absolute change of R, G and B: luma alone would miss a change of hue.
float MeanChange(const CellRgb& a, const CellRgb& b) {
    int sum = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    for (int i = 0; i < a.size; i += kBlock) {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(&a.rgb[i]));
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(&b.rgb[i]));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(x, y));
    }
    sum = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
#else
    for (int i = 0; i < a.size; ++i)
        sum += std::abs(a.rgb[i] - b.rgb[i]);
#endif
    return static_cast<float>(sum) / static_cast<float>(a.size);
}

// The mean absolute change of each pixel's luma (Rec. 601 weights in 1/256; 0-255): the change
// a viewer sees as flicker, which a change of hue at the same tone does not make.
float MeanLumaChange(const CellRgb& a, const CellRgb& b) {
    const int sum = LumaChangeSum(a.rgb.data(), b.rgb.data(), a.size / 3);
    return static_cast<float>(sum) / (256.0f * static_cast<float>(a.size / 3));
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
    State(const pc::FontTable& font, const PictureEncoderOptions& options)
        : search(font), view(search), pool(options.threads), dither(options.dither),
          weights(options.weights) {
        for (int task = 0; task < kTasks; ++task)
            order[task] = task;
    }

    // Returns whether the cell's choice was weighed (false when its source held still).
    bool EncodeCell(const pc::RgbImage& picture, int cell, bool has_previous,
                    std::vector<ChannelSums>& lit);

    CellSearch search;
    CellView view;
    CellThreadPool pool;
    Dither dither;
    CellWeights weights;
    std::array<CellMemory, kCells> memory;
    bool has_previous = false;
    // The order the tasks are handed out in: the runs that weighed most cells in the last batch
    // first, so that no thread is left with a long run at the end.
    std::array<int, kTasks> order;
    std::array<int, kTasks> weighed{};
    // The batch the threads are working through, between StartBatch and FinishBatch.
    std::function<void(int)> batch;
    bool running = false;
};

bool PictureEncoder::State::EncodeCell(const pc::RgbImage& picture, int cell, bool has_previous,
                                       std::vector<ChannelSums>& lit) {
    const int row = cell / kScreenColumns, column = cell % kScreenColumns;
    const CellPixels pixels{picture.pixels.data() +
                                (row * kCellSize * kPictureWidth + column * kCellSize) * 3,
                            kPictureWidth * 3};
    CellMemory& kept = memory[cell];
    const CellRgb source = CopyOf(picture, column, row, dither == Dither::Pattern ? kSeenReach : 0);
    // A cell whose source has not moved since its choice was weighed keeps it, so noise and
    // slow drift below what shows as motion never flicker.
    if (has_previous && MeanChange(source, kept.source) < weights.still_change) {
        kept.last_picture = source;
        return false;
    }
    const bool drifting =
        has_previous && MeanChange(source, kept.last_picture) < weights.still_change;
    // With patterns, a cell whose colour moves while its tone drifts: what the eye sees change
    // is its luma, so a drawing that moves pixels about at the same tone flickers where the
    // source does not.
    const bool hue_drifting = has_previous && !drifting && dither == Dither::Pattern &&
                              MeanLumaChange(source, kept.last_picture) < weights.still_change;
    kept.last_picture = source;
    // The sums the search needs, once a search is sure.
    CellStatistics stats;
    auto sum_up = [&] {
        stats.total = search.ShapeSums(pixels, lit.data());
        stats.squares = SumsOfSquares(pixels);
        stats.lit = lit.data();
    };
    float best_score = 0;
    ShownCell shown;
    if (drifting)
        shown = {kept.choice, weights.drift_weight,
                 weights.drift_allowance * MeanChange(source, kept.chosen_source),
                 weights.reshuffle_weight, 0.0f};
    // Its tone follows the source freely; only pixels moved beyond what the source's own pixels
    // did cost, a little, so they break near-ties.
    if (hue_drifting)
        shown = {kept.choice, weights.drift_weight, std::numeric_limits<float>::infinity(),
                 weights.hue_drift_moved,
                 weights.hue_drift_allowance * MeanLumaChange(source, kept.chosen_source)};
    const ShownCell* drift = drifting || hue_drifting ? &shown : nullptr;
    ShapeChoice best;
    float kept_score = 0;
    if (dither == Dither::None) {
        sum_up();
        best = BestChoice(search, stats, weights, &best_score, drift);
        if (has_previous)
            kept_score = ChoiceScore(search, stats, kept.choice, weights.plain_weight);
    } else {
        SeenCell seen;
        view.See(picture, column, row, seen);
        // A drifting cell in a mixing drawing keeps it while the source's tone stays near the
        // drawing's mixed colour.
        if (drifting && view.IsMix(kept.choice) &&
            view.ToneDistance(seen, kept.choice) < weights.tone_hold) {
            kept.source = source;
            return true;
        }
        sum_up();
        best = BestSeenChoice(search, view, stats, seen, weights, &best_score, drift);
        // The kept choice's score matters only as far as it reaches the replacement's margin.
        if (has_previous && !SeenScoreAtLeast(search, view, stats, seen, weights, kept.choice,
                                              best_score - weights.keep_margin, &kept_score))
            kept_score = -std::numeric_limits<float>::infinity();
    }
    // A changed source keeps the old choice while it is nearly as good, so two near-equal
    // choices (mixing patterns of nearly the same tone among them) do not take turns.
    if (!has_previous || kept_score < best_score - weights.keep_margin) {
        if (!has_previous || best != kept.choice)
            kept.chosen_source = source;
        kept.choice = best;
    }
    kept.source = source;
    return true;
}

PictureEncoder::PictureEncoder(const pc::FontTable& font, PictureEncoderOptions options)
    : state_(std::make_unique<State>(font, options)) {}

PictureEncoder::~PictureEncoder() {
    FinishBatch();
}

TextCells PictureEncoder::EncodeNext(const pc::RgbImage& picture) {
    TextCells cells;
    EncodeBatch(std::span(&picture, 1), std::span(&cells, 1));
    return cells;
}

void PictureEncoder::EncodeBatch(std::span<const pc::RgbImage> pictures,
                                 std::span<TextCells> screens) {
    StartBatch(pictures, screens);
    FinishBatch();
}

void PictureEncoder::StartBatch(std::span<const pc::RgbImage> pictures,
                                std::span<TextCells> screens) {
    // A picture of another size would be read past its end: stop at once, whatever the build.
    for (const pc::RgbImage& picture : pictures) {
        if (picture.width != kPictureWidth || picture.height != kPictureHeight ||
            picture.pixels.size() != static_cast<size_t>(kPictureWidth) * kPictureHeight * 3) {
            std::fprintf(stderr, "PictureEncoder: a %dx%d picture, not 320x200\n", picture.width,
                         picture.height);
            std::abort();
        }
    }
    State& s = *state_;
    if (screens.size() < pictures.size() || s.running) {
        std::fprintf(stderr, "PictureEncoder: %zu screens for %zu pictures%s\n", screens.size(),
                     pictures.size(), s.running ? ", another batch unfinished" : "");
        std::abort();
    }
    if (pictures.empty())
        return;
    // A cell's choice depends only on its own past, so each run of cells goes through every
    // picture of the batch in turn: the threads meet once a batch, not once a picture.
    const bool continues = s.has_previous;
    s.batch = [&s, pictures, screens, continues](int index) {
        const int task = s.order[index];
        std::vector<ChannelSums> lit(s.search.shapes().size());
        int weighed = 0;
        for (size_t p = 0; p < pictures.size(); ++p) {
            const bool has_previous = continues || p > 0;
            for (int cell = task * kCellsPerTask; cell < (task + 1) * kCellsPerTask; ++cell) {
                weighed += s.EncodeCell(pictures[p], cell, has_previous, lit) ? 1 : 0;
                const CellChoice choice = s.search.ToCell(s.memory[cell].choice);
                screens[p][cell * 2] = choice.character;
                screens[p][cell * 2 + 1] = choice.attribute;
            }
        }
        s.weighed[task] = weighed;
    };
    s.running = true;
    s.pool.Start(kTasks, s.batch);
}

void PictureEncoder::FinishBatch() {
    State& s = *state_;
    if (!s.running)
        return;
    s.pool.Finish();
    s.running = false;
    s.has_previous = true;
    std::stable_sort(s.order.begin(), s.order.end(),
                     [&](int a, int b) { return s.weighed[a] > s.weighed[b]; });
}

void PictureEncoder::Reset() {
    state_->has_previous = false;
}

} // namespace convert
