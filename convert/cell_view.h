// A cell as the eye sees it: the choice of glyph and colours by the squared error of the cell
// after a blur of one pixel (sigma) in linear light, where two colours in a fine pattern read
// as the colour they mix to.
//
// The blur crosses the cell's edges: the source is blurred as it is, and a drawing with its
// neighbours taken as the source shows them, so a cell's score depends on nothing but the source
// and its own choice: cells are chosen independently (any order, any thread), and a
// neighbour's choice never pulls a cell into a pattern that only pays off beside it. A drawing
// in colours f (lit) and b is b + (f - b) m, m the shape's mask, so its blur is b I + (f - b) W
// + N, with I the blur of the cell's own area, W the shape's blurred mask (both computed once)
// and N what the neighbours add.
//
// Both blurred cells are compared as sRGB values, the way the figures of the pictures as seen
// compare them: by squared error and by the structural similarity of the cell as one window.
#pragma once

#include "convert/cell_search.h"
#include "convert/cell_structure.h"
#include "convert/cell_weights.h"
#include "pc/capture/rgb_image.h"

#include <array>
#include <vector>

namespace convert {

// How far beyond a cell its look as seen reaches: the blur's radius in pixels.
inline constexpr int kSeenReach = 3;

// The source cell as seen: blurred in linear light and encoded as sRGB (0-255, not rounded),
// per channel and pixel, with the sums and sums of squares of each quarter of the cell (of all
// its 16 pixels, and of the 4 the coarse score looks at). Pixels are kept with the four quarters
// side by side: pixel k of each quarter (row by row within the quarter) at 4 k + the quarter
// (top-left, top-right, bottom-left, bottom-right), so the quarters are scored at once, each
// over its own pixels in their order.
struct SeenCell {
    std::array<std::array<float, kCellPixels>, 3> encoded;
    std::array<std::array<float, kCellPixels>, 3> outside; // linear light the neighbours add
    std::array<std::array<float, 4>, 3> quarter_sum, quarter_squares;
    std::array<std::array<float, 4>, 3> coarse_sum, coarse_squares;
    std::array<float, 3> mean_oklab; // of the cell's mean colour in linear light
};

// How a drawing compares with the source as seen: the mean squared error over 255^2, and the
// structural similarity summed over R, G and B (at most 3).
struct SeenLook {
    float error = 0;
    float similarity = 0;
};

class CellView {
  public:
    explicit CellView(const CellSearch& search);

    // The cell at `column`, `row` (in cells) of a picture as seen.
    void See(const pc::RgbImage& picture, int column, int row, SeenCell& seen) const;

    // `coarse`: from every other pixel across and down only, a quarter of the work.
    SeenLook Look(const SeenCell& seen, ShapeChoice choice, bool coarse = false) const;
    // The same look, given up (false, `look` then unset) as soon as the score it gives
    // (weights.seen_similarity x similarity - weights.view_weight x error, plus `other`) is
    // sure to fall below `floor`: the most the channels still to come could add is counted in.
    // Given up, the score is at most `*most` (when given), which is below `floor`.
    bool LookAtLeast(const SeenCell& seen, ShapeChoice choice, bool coarse,
                     const CellWeights& weights, float other, float floor, SeenLook* look,
                     float* most = nullptr) const;
    // Two looks at once where the processor has the lanes for them: for each k, known[k] and
    // looks[k] (or most[k]) as LookAtLeast(seen, choices[k], coarse, weights, other[k], floor,
    // &looks[k], &most[k]) gives them, give or take where a look is given up.
    void LookPairAtLeast(const SeenCell& seen, const ShapeChoice* choices, bool coarse,
                         const CellWeights& weights, const float* other, float floor,
                         SeenLook* looks, float* most, bool* known) const;
    // The change of the cell's mean luma (0-255, Rec. 601 on sRGB) from one drawing to another.
    float ToneChange(ShapeChoice from, ShapeChoice to) const;
    // The OKLab distance of the drawing's mean colour from the cell's.
    float ToneDistance(const SeenCell& seen, ShapeChoice choice) const;

    // The `count` mixing drawings (at most 32) whose mixed colour is nearest the cell's mean in
    // OKLab, nearest first; returns how many.
    int NearestMixes(const SeenCell& seen, int count, ShapeChoice* out) const;

    // The shapes drawn as mixing patterns: the glyphs whose blurred mask is nearly even.
    const std::vector<int>& mixing_shapes() const { return mixing_shapes_; }
    // Whether a choice is one of the mixing drawings: a flat cell or a mixing shape.
    bool IsMix(ShapeChoice choice) const { return mixing_[choice.shape] != 0; }

  private:
    template <bool kWide>
    void SeeWith(const pc::RgbImage& picture, int column, int row, SeenCell& seen) const;
    void SeeWide(const pc::RgbImage& picture, int column, int row, SeenCell& seen) const;
    template <bool kBounded, bool kWide>
    bool Weigh(const SeenCell& seen, ShapeChoice choice, bool coarse, const CellWeights* weights,
               float other, float floor, SeenLook* look, float* most) const;
    // The look of LookAtLeast, unbounded without `weights`: on the baseline (or its AVX2 copy)
    // or, where the processor has it, with the gather (float_lanes.h).
    template <bool kWide>
    bool Choose(const SeenCell& seen, ShapeChoice choice, bool coarse, const CellWeights* weights,
                float other, float floor, SeenLook* look, float* most) const;
    bool ChoosePlain(const SeenCell& seen, ShapeChoice choice, bool coarse,
                     const CellWeights* weights, float other, float floor, SeenLook* look,
                     float* most) const;
    bool ChooseWide(const SeenCell& seen, ShapeChoice choice, bool coarse,
                    const CellWeights* weights, float other, float floor, SeenLook* look,
                    float* most) const;
    bool LookAtLeast(const SeenCell& seen, ShapeChoice choice, bool coarse,
                     const CellWeights* weights, float other, float floor, SeenLook* look,
                     float* most) const;

    template <bool kCoarse>
    void WeighPair(const SeenCell& seen, const ShapeChoice* choices, const CellWeights& weights,
                   const float* other, float floor, SeenLook* looks, float* most,
                   bool* known) const;
    void WeighPairWide(const SeenCell& seen, const ShapeChoice* choices, bool coarse,
                       const CellWeights& weights, const float* other, float floor, SeenLook* looks,
                       float* most, bool* known) const;

    bool gather_ = false;

    struct Mix {
        float l, a, b; // OKLab of the mixed colour
        ShapeChoice choice;
    };
    std::vector<std::array<float, kCellPixels>> blurred_masks_; // per shape
    std::array<float, kCellPixels> inside_{};
    std::vector<uint8_t> lit_counts_;               // per shape
    std::vector<std::array<float, 3>> mixed_oklab_; // by lit count, foreground, background
    std::vector<int> mixing_shapes_;
    std::vector<uint8_t> mixing_; // per shape: 1 for the space and the mixing shapes
    std::vector<Mix> mixes_;
    // Their OKLab again, in order of lightness (kMixRoom unused values either side), with their
    // places in mixes_.
    std::vector<float> mix_l_, mix_a_, mix_b_;
    std::vector<int> mix_index_;
    std::array<std::array<float, 3>, kColours> linear_palette_;
    std::array<float, kColours> luma_;
};

// The choice of highest seen score: weights.seen_similarity times the similarity as seen, less
// weights.view_weight times the error as seen, plus weights.sharp_share times the sharp score
// (ChoiceScore), among the first stage's shapes (as
// BestChoice weighs them) and the mixing drawings nearest the cell's tone; less the cost of
// changing from `shown` when one is given.
ShapeChoice BestSeenChoice(const CellSearch& search, const CellView& view,
                           const CellStatistics& stats, const SeenCell& seen,
                           const CellWeights& weights, float* score,
                           const ShownCell* shown = nullptr);

// The seen score of one choice, as BestSeenChoice weighs it.
float SeenScore(const CellSearch& search, const CellView& view, const CellStatistics& stats,
                const SeenCell& seen, const CellWeights& weights, ShapeChoice choice);
// The same score when it is `floor` or more (true, the score through `score`); false, sooner,
// when it is sure to be below.
bool SeenScoreAtLeast(const CellSearch& search, const CellView& view, const CellStatistics& stats,
                      const SeenCell& seen, const CellWeights& weights, ShapeChoice choice,
                      float floor, float* score);

} // namespace convert
