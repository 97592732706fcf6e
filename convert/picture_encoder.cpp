#include "convert/picture_encoder.h"

#include "convert/cell_refinement.h"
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
#include <optional>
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

// The mean absolute change of R, G and B over the cell's own pixels alone, of two copies taken
// with `reach` pixels around them.
float OwnMeanChange(const CellRgb& a, const CellRgb& b, int reach) {
    const int span = kCellSize + 2 * reach;
    int sum = 0;
    for (int y = reach; y < reach + kCellSize; ++y) {
        const uint8_t* from = &a.rgb[(y * span + reach) * 3];
        const uint8_t* to = &b.rgb[(y * span + reach) * 3];
        for (int i = 0; i < kCellSize * 3; ++i)
            sum += std::abs(from[i] - to[i]);
    }
    return static_cast<float>(sum) / static_cast<float>(kCellPixels * 3);
}

// The mean absolute change of the luma of the cell's own pixels alone (as MeanLumaChange below),
// of two copies taken with `reach` pixels around them.
float OwnMeanLumaChange(const CellRgb& a, const CellRgb& b, int reach) {
    const int span = kCellSize + 2 * reach;
    int sum = 0;
    for (int y = reach; y < reach + kCellSize; ++y) {
        const int at = (y * span + reach) * 3;
        sum += LumaChangeSum(&a.rgb[at], &b.rgb[at], kCellSize);
    }
    return static_cast<float>(sum) / (256.0f * kCellPixels);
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
    // What the refinement chooses among for this picture (none: the cell is not refined), the
    // first the drawing it showed before (or its first choice).
    std::array<ShapeChoice, kMaxRefineCandidates> candidates;
    int candidate_count = 0;
    bool drifting = false; // its source drifts (changed by less than still_change a picture)
};

// Adds `choice` to a cell's candidates unless it is there already or there is no room.
void Offer(CellMemory& kept, ShapeChoice choice) {
    if (kept.candidate_count == kMaxRefineCandidates)
        return;
    for (int i = 0; i < kept.candidate_count; ++i)
        if (kept.candidates[i] == choice)
            return;
    kept.candidates[kept.candidate_count++] = choice;
}

// The second look runs the threads several times a picture, back to back: they wait this long
// for the next run before they sleep.
constexpr std::chrono::microseconds kRefineLinger(100);

bool RefinesWith(const PictureEncoderOptions& options) {
    return options.dither == Dither::Pattern && options.weights.refine_passes > 0;
}

} // namespace

struct PictureEncoder::State {
    State(const pc::FontTable& font, const PictureEncoderOptions& options)
        : search(font), view(search),
          pool(options.threads,
               RefinesWith(options) ? kRefineLinger : std::chrono::microseconds(0)),
          dither(options.dither), weights(options.weights) {
        // The second look's tables take a while to make: only when it is asked for.
        if (Refining())
            refinement.emplace(search, kPictureWidth, kPictureHeight);
        for (int task = 0; task < kTasks; ++task)
            order[task] = task;
    }

    // Returns whether the cell's choice was weighed (false when its source held still).
    bool EncodeCell(const pc::RgbImage& picture, int cell, bool has_previous,
                    std::vector<ChannelSums>& lit);
    void OfferRefinements(CellMemory& kept, ShapeChoice shown, const CellStatistics& stats,
                          const SeenCell& seen) const;
    void Refine(const pc::RgbImage& picture);
    bool Refining() const { return dither == Dither::Pattern && weights.refine_passes > 0; }
    // One picture's first pass and second look.
    void EncodeOne(const pc::RgbImage& picture, TextCells& screen);

    CellSearch search;
    CellView view;
    CellThreadPool pool;
    Dither dither;
    CellWeights weights;
    std::optional<CellRefinement> refinement;
    std::array<CellMemory, kCells> memory;
    bool has_previous = false;
    // The order the tasks are handed out in: the runs that weighed most cells in the last batch
    // first, so that no thread is left with a long run at the end.
    std::array<int, kTasks> order;
    std::array<int, kTasks> weighed{};
    // The batch the threads are working through, between StartBatch and FinishBatch.
    std::function<void(int)> batch;
    bool running = false;
    std::span<const pc::RgbImage> pending_pictures; // a batch for the second look
    std::span<TextCells> pending_screens;
};

bool PictureEncoder::State::EncodeCell(const pc::RgbImage& picture, int cell, bool has_previous,
                                       std::vector<ChannelSums>& lit) {
    const int row = cell / kScreenColumns, column = cell % kScreenColumns;
    const CellPixels pixels{picture.pixels.data() +
                                (row * kCellSize * kPictureWidth + column * kCellSize) * 3,
                            kPictureWidth * 3};
    CellMemory& kept = memory[cell];
    kept.candidate_count = 0;
    kept.drifting = false;
    const CellRgb source = CopyOf(picture, column, row, dither == Dither::Pattern ? kSeenReach : 0);
    // A cell whose source has not moved since its choice was weighed keeps it, so noise and
    // slow drift below what shows as motion never flicker.
    if (has_previous && MeanChange(source, kept.source) < weights.still_change) {
        kept.last_picture = source;
        return false;
    }
    // With patterns a cell is weighed with the ring its blur reaches, so an edge passing beside
    // a still field moves its source too; its own pixels holding still, it drifts all the same,
    // and its drawing changes no more than those pixels did (a pan had such fields flicker).
    // Their pixels hold still too where their tone holds while their colour moves a little.
    const int reach = dither == Dither::Pattern ? kSeenReach : 0;
    bool own_still = false;
    if (has_previous && reach > 0) {
        const float own_change = OwnMeanChange(source, kept.last_picture, reach);
        if (own_change < weights.still_change) {
            own_still = true;
        } else if (own_change < weights.own_colour_drift * weights.still_change) {
            const float own_luma = OwnMeanLumaChange(source, kept.last_picture, reach);
            own_still =
                own_luma < weights.still_change && own_luma >= weights.own_tone_share * own_change;
        }
    }
    const bool drifting =
        has_previous && (own_still || MeanChange(source, kept.last_picture) < weights.still_change);
    // With patterns, a cell whose colour moves while its tone drifts: what the eye sees change
    // is its luma, so a drawing that moves pixels about at the same tone flickers where the
    // source does not.
    const bool hue_drifting = has_previous && !drifting && dither == Dither::Pattern &&
                              MeanLumaChange(source, kept.last_picture) < weights.still_change;
    kept.last_picture = source;
    kept.drifting = drifting || hue_drifting;
    // The sums the search needs, once a search is sure.
    CellStatistics stats;
    auto sum_up = [&] {
        stats.total = search.ShapeSums(pixels, lit.data());
        stats.squares = SumsOfSquares(pixels);
        stats.lit = lit.data();
    };
    float best_score = 0;
    ShownCell shown;
    if (drifting) {
        // With patterns the allowance is for the drawing's tone, so the source's change is
        // counted in luma too: a colour that wobbles about one tone earns no step of tone.
        float allowance = 0;
        if (dither == Dither::Pattern) {
            float moved = MeanLumaChange(source, kept.chosen_source);
            if (own_still)
                moved = std::min(moved, OwnMeanLumaChange(source, kept.chosen_source, reach));
            allowance = weights.seen_drift_allowance * moved;
        } else {
            allowance = weights.drift_allowance * MeanChange(source, kept.chosen_source);
        }
        shown = {kept.choice, weights.drift_weight, allowance, weights.reshuffle_weight, 0.0f};
    }
    // Its tone follows the source freely; only pixels moved beyond what the source's own pixels
    // did cost, a little, so they break near-ties.
    if (hue_drifting)
        shown = {kept.choice, weights.drift_weight, std::numeric_limits<float>::infinity(),
                 weights.hue_drift_moved,
                 weights.hue_drift_allowance * MeanLumaChange(source, kept.chosen_source)};
    const ShownCell* drift = drifting || hue_drifting ? &shown : nullptr;
    ShapeChoice best;
    float kept_score = 0;
    SeenCell seen;
    if (dither == Dither::None) {
        sum_up();
        best = BestChoice(search, stats, weights, &best_score, drift);
        if (has_previous)
            kept_score = ChoiceScore(search, stats, kept.choice, weights.plain_weight);
    } else {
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
    const ShapeChoice showed = kept.choice;
    if (!has_previous || kept_score < best_score - weights.keep_margin) {
        if (!has_previous || best != kept.choice)
            kept.chosen_source = source;
        kept.choice = best;
    }
    kept.source = source;
    if (dither == Dither::Pattern && weights.refine_passes > 0)
        OfferRefinements(kept, has_previous ? showed : kept.choice, stats, seen);
    return true;
}

// A cell's candidates for the refinement: the drawing it showed (kept unless another does
// better by the margin), its first choice, the sharp choice, the flat colour nearest its tone
// and the mixing drawings nearest it.
void PictureEncoder::State::OfferRefinements(CellMemory& kept, ShapeChoice shown,
                                             const CellStatistics& stats,
                                             const SeenCell& seen) const {
    Offer(kept, shown);
    Offer(kept, kept.choice);
    // A drifting cell's first choice already counts what changing costs.
    if (kept.drifting)
        return;
    float sharp_score = 0;
    Offer(kept, BestChoice(search, stats, weights, &sharp_score));
    ShapeChoice flat{};
    float nearest = std::numeric_limits<float>::infinity();
    for (int colour = 0; colour < kColours; ++colour) {
        const ShapeChoice choice{0, static_cast<uint8_t>(colour), static_cast<uint8_t>(colour)};
        const float distance = view.ToneDistance(seen, choice);
        if (distance < nearest) {
            nearest = distance;
            flat = choice;
        }
    }
    Offer(kept, flat);
    std::array<ShapeChoice, 32> mixes;
    const int count = view.NearestMixes(seen, std::min(weights.refine_mixes, 32), mixes.data());
    for (int i = 0; i < count; ++i)
        Offer(kept, mixes[i]);
}

// Each cell weighed anew chosen again beside its neighbours as drawn, class by class (the cells
// of one class never see each other's choice, so their order and threads do not matter). A pass
// after the first weighs again only the cells near one the pass before changed: the others'
// scores would be the same.
void PictureEncoder::State::Refine(const pc::RgbImage& picture) {
    if (!refinement)
        return;
    std::array<bool, kCells> weigh{};
    for (int cell = 0; cell < kCells; ++cell)
        weigh[cell] = memory[cell].candidate_count > 1;
    if (std::none_of(weigh.begin(), weigh.end(), [](bool b) { return b; }))
        return;
    const RefineRunner run = [&](int count, const std::function<void(int)>& task) {
        pool.Run(count, task);
    };
    std::array<ShapeChoice, kCells> choices;
    for (int cell = 0; cell < kCells; ++cell)
        choices[cell] = memory[cell].choice;
    refinement->Prepare(picture, choices.data(), weigh.data(), run);
    std::vector<int> cells, redrawn;
    std::vector<ShapeChoice> picked;
    for (int pass = 0; pass < weights.refine_passes; ++pass) {
        std::array<bool, kCells> changed{};
        for (int group = 0; group < kRefineClasses; ++group) {
            cells.clear();
            for (int cell = 0; cell < kCells; ++cell)
                if (weigh[cell] &&
                    RefineClass(cell % kScreenColumns, cell / kScreenColumns) == group)
                    cells.push_back(cell);
            picked.assign(cells.size(), ShapeChoice{});
            pool.Run(static_cast<int>(cells.size()), [&](int i) {
                const CellMemory& kept = memory[cells[i]];
                std::array<float, kMaxRefineCandidates> scores;
                refinement->Score(cells[i], kept.candidates.data(), kept.candidate_count,
                                  weights.refine_error, scores.data());
                // The drawing shown before stays unless another does better by the margin.
                int best = 0;
                for (int n = 1; n < kept.candidate_count; ++n)
                    if (scores[n] > scores[best])
                        best = n;
                const float margin =
                    kept.drifting ? weights.refine_drift_margin : weights.refine_margin;
                if (scores[best] < scores[0] + margin)
                    best = 0;
                picked[i] = kept.candidates[best];
            });
            // The class redrawn where it changed, on the threads: a redraw writes the blurred
            // drawing within kSeenReach of its cell, so cells two apart across and down never
            // write the same place, and the cells of a class in even and in odd columns are
            // each such a set.
            static_assert(2 * kSeenReach <= kCellSize);
            for (size_t i = 0; i < cells.size(); ++i)
                changed[cells[i]] = picked[i] != refinement->drawn(cells[i]);
            for (int odd = 0; odd < 2; ++odd) {
                redrawn.clear();
                for (size_t i = 0; i < cells.size(); ++i)
                    if (changed[cells[i]] && cells[i] % kScreenColumns % 2 == odd)
                        redrawn.push_back(static_cast<int>(i));
                pool.Run(static_cast<int>(redrawn.size()), [&](int j) {
                    const int i = redrawn[j];
                    refinement->Redraw(cells[i], picked[i]);
                });
            }
        }
        // The cells whose scores a change reaches: those within two across and down.
        std::array<bool, kCells> near{};
        for (int cell = 0; cell < kCells; ++cell) {
            if (!changed[cell])
                continue;
            const int column = cell % kScreenColumns, row = cell / kScreenColumns;
            for (int y = std::max(row - 2, 0); y <= std::min(row + 2, kScreenRows - 1); ++y)
                for (int x = std::max(column - 2, 0); x <= std::min(column + 2, kScreenColumns - 1);
                     ++x)
                    near[y * kScreenColumns + x] = true;
        }
        for (int cell = 0; cell < kCells; ++cell)
            weigh[cell] = weigh[cell] && near[cell];
    }
    for (int cell = 0; cell < kCells; ++cell) {
        CellMemory& kept = memory[cell];
        if (kept.candidate_count <= 1)
            continue;
        const ShapeChoice choice = refinement->drawn(cell);
        // The first candidate is the drawing shown before: a change from it starts the drift
        // cost's count again.
        if (choice != kept.candidates[0] || !has_previous)
            kept.chosen_source = kept.source;
        kept.choice = choice;
    }
}

void PictureEncoder::State::EncodeOne(const pc::RgbImage& picture, TextCells& screen) {
    pool.Run(kTasks, [&](int task) {
        std::vector<ChannelSums> lit(search.shapes().size());
        for (int cell = task * kCellsPerTask; cell < (task + 1) * kCellsPerTask; ++cell)
            EncodeCell(picture, cell, has_previous, lit);
    });
    Refine(picture);
    has_previous = true;
    for (int cell = 0; cell < kCells; ++cell) {
        const CellChoice choice = search.ToCell(memory[cell].choice);
        screen[cell * 2] = choice.character;
        screen[cell * 2 + 1] = choice.attribute;
    }
}

PictureEncoder::PictureEncoder(const pc::FontTable& font, PictureEncoderOptions options)
    : state_(std::make_unique<State>(font, options)) {}

PictureEncoder::~PictureEncoder() {
    // The threads may be reading the pictures of a started batch: they finish before the
    // encoder goes. A batch kept for the second look is not encoded now.
    State& s = *state_;
    if (s.running && !s.Refining())
        s.pool.Finish();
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
    if (s.Refining()) {
        // The second look needs every first choice of its picture around it: the batch goes
        // picture by picture, on FinishBatch.
        s.pending_pictures = pictures;
        s.pending_screens = screens;
        s.running = true;
        return;
    }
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
    if (s.Refining()) {
        s.running = false;
        for (size_t p = 0; p < s.pending_pictures.size(); ++p)
            s.EncodeOne(s.pending_pictures[p], s.pending_screens[p]);
        return;
    }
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
