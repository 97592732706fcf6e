// Structure-aware choice of a cell: among the glyphs of least squared error, the glyph and
// colours that draw the cell most like the source in local mean, contrast and structure (the
// three terms of the structural similarity index, over the cell as one window, for each of R,
// G and B), less a share of the squared error so flat and noisy cells keep their exact colour.
//
// A drawing in colours f (lit) and b of a shape lighting a share p of the cell has, per
// channel, mean b + (f - b) p, variance (f - b)^2 p (1 - p) and covariance with the source
// (f - b) (lit sum / 64 - source mean * p): all from the lit-pixel sums the squared-error search
// already has, so a candidate costs a few multiplications.
#pragma once

#include "convert/cell_search.h"
#include "convert/cell_weights.h"

#include <array>
#include <cstdint>

namespace convert {

// The statistics of one source cell the choice needs.
struct CellStatistics {
    ChannelSums total;              // channel sums
    std::array<int64_t, 3> squares; // channel sums of squares
    const ChannelSums* lit;         // lit-pixel sums of every shape (CellSearch::ShapeSums)
};

std::array<int64_t, 3> SumsOfSquares(CellPixels cell);

// How a choice scores: the similarity summed over the channels (at most 3) less
// `plain_weight` times the mean squared error over 255^2. Higher is better.
float ChoiceScore(const CellSearch& search, const CellStatistics& stats, ShapeChoice choice,
                  float plain_weight);

// ChoiceScore of `count` choices of one shape, given that shape's lit and unlit colour costs
// (ColourCosts of its lit and of its unlit pixels): the same values, what the shape alone gives
// computed once.
void ShapeChoiceScores(const CellSearch& search, const CellStatistics& stats, int shape,
                       const int32_t* lit_costs, const int32_t* unlit_costs,
                       const ShapeChoice* choices, int count, float plain_weight, float* scores);

// The most shapes the first stage may keep.
inline constexpr int kMaxCandidates = 32;

// The `candidates` shapes (1 to kMaxCandidates) of least squared error with their nearest
// colours, least first, into `ranked`; returns how many. The costs are in float, one shape per
// lane, which is exact enough to rank.
int RankShapes(const CellSearch& search, const CellStatistics& stats, int candidates, int* ranked);

// The two colours of least cost among kColours `costs`, the least first (the lower index on a
// tie).
void TwoNearest(const int32_t* costs, int* out);

// What a cell shows now, and what changing it costs: each level of luma change (mean over the
// cell, 0-255) beyond `allowance` takes `weight` off a choice's score.
struct ShownCell {
    ShapeChoice choice;
    float weight = 0;
    float allowance = 0;
    // The seen choice only: each level of the rest of the per-pixel change (pixels moved at
    // the same tone) beyond `moved_allowance` takes `moved_share` x `weight`.
    float moved_share = 0;
    float moved_allowance = 0;
};

// The choice of highest score among the weights.candidates shapes of least squared error, each
// in the two colours nearest the means of its lit and of its unlit pixels; its score through
// `score`, less the cost of changing from `shown` when one is given.
ShapeChoice BestChoice(const CellSearch& search, const CellStatistics& stats,
                       const CellWeights& weights, float* score, const ShownCell* shown = nullptr);

// The sum over `pixels` pixels (R, G, B bytes) of the absolute change of each one's luma from
// `a` to `b`, in Rec. 601 weights of 1/256 (77, 150, 29).
int32_t LumaChangeSum(const uint8_t* a, const uint8_t* b, int pixels);

// The mean absolute change of luma (0-255) over a cell drawn as `from` and then as `to`.
float RenderedChange(const CellSearch& search, ShapeChoice from, ShapeChoice to);

} // namespace convert
