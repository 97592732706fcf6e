// A second look at the cells the first pass chose, each beside its neighbours as they are
// drawn. The first pass scores a cell with its neighbours taken as the source shows them, so it
// cannot see the ripple a pattern makes beside a flat neighbour or across a cell's edge. Here a
// cell is scored, among a few candidates, by the structural similarity of the picture as seen
// (blurred by sigma 1 in linear light, compared in sRGB) in Gaussian windows of sigma 1.5
// (11 x 11), the figures' own, summed over the windows its drawing reaches, with every other
// cell drawn as chosen; less a share of the squared error as seen.
//
// A cell's drawing changes the blurred picture within kSeenReach pixels of it, so the windows
// within kSeenReach + 5 pixels of it, which read pixels up to two cells away. The cells are
// refined in two classes, the colours of a checkerboard, one after the other: every cell of a
// class is scored against the picture the class before left (its diagonal neighbours as they
// were before the class), and the class is redrawn once all are chosen. So a cell's choice
// depends on no other's of its own class, and the result does not depend on the order or the
// threads.
#pragma once

#include "convert/cell_search.h"
#include "convert/cell_view.h"
#include "convert/float_lanes.h"
#include "pc/capture/rgb_image.h"

#include <array>
#include <functional>
#include <vector>

namespace convert {

// The most candidates one cell is refined among.
inline constexpr int kMaxRefineCandidates = 16;
// Classes of cells refined at once: the two colours of a checkerboard.
inline constexpr int kRefineClasses = 2;
inline int RefineClass(int column, int row) {
    return (column + row) % 2;
}

// Runs task(i) for every i in [0, count), in any order and on any thread.
using RefineRunner = std::function<void(int count, const std::function<void(int)>& task)>;

class CellRefinement {
  public:
    // For pictures of `width` x `height` (whole cells).
    CellRefinement(const CellSearch& search, int width, int height);

    // The source picture as seen and its windows' statistics, and the drawing as it stands:
    // `choices` holds every cell's, rows top to bottom; only as far as the cells `refined`
    // (true for those to be scored) need.
    void Prepare(const pc::RgbImage& picture, const ShapeChoice* choices, const bool* refined,
                 const RefineRunner& run);

    // The windows' similarity (summed over R, G and B, per 64 windows: about a cell's share of
    // the picture's) less error_weight times the squared error as seen (per 64 pixels, the mean
    // of R, G and B over 255^2), with cell `cell` drawn as each of `count` candidates and the
    // others as drawn, into `scores`. Windows are taken at every other place across and down
    // (even coordinates), which ranks as all of them do at a quarter of the work.
    //
    // The candidates are scored several at a time, one in each lane (eight in AVX2 where the
    // processor has it), from what they all share computed once: the rows and window sums no
    // candidate changes and, of the sums a candidate does change, the part over pixels before
    // the ones it changes, each added in the order ScorePlain adds it, so the scores are its
    // very bits.
    void Score(int cell, const ShapeChoice* candidates, int count, float error_weight,
               float* scores) const;
    // The same scores candidate by candidate, every window's sums taken whole: the plain form
    // Score is compared with.
    void ScorePlain(int cell, const ShapeChoice* candidates, int count, float error_weight,
                    float* scores) const;
    // Whether Score uses eight lanes where the processor has AVX2 (it does unless told not to).
    void UseWideLanes(bool wide) { wide_ = wide && HasWideLanes(); }
    // Draws one cell anew.
    void Redraw(int cell, ShapeChoice choice);

    ShapeChoice drawn(int cell) const { return drawn_[cell]; }

  private:
    struct Span {
        int first = 0, last = 0; // [first, last)
    };
    // The blurred light one cell drawn as `choice` adds around it, over OutputsAcross x
    // OutputsDown (at most kCellSize + 2 kSeenReach each way), channel by channel.
    void Contribution(int cell, ShapeChoice choice, float* out) const;
    // Rows [first, last) of a plane into its rows' even and odd places (at HalfAt).
    void SplitLines(const float* plane, float* halves, int first, int last) const;
    size_t HalfAt(int y, int x) const {
        return (static_cast<size_t>(y) * 2 + (x & 1)) * half_stride_ + (x >> 1);
    }
    Span OutputsAcross(int column) const;
    Span OutputsDown(int row) const;
    // Where a cell's candidates are scored: the outputs its blur reaches, the windows (at even
    // places, from first_x, first_y; cx by cy of them, none when either is 0) that read any of
    // them, and the region of pixels those windows read (rx by ry from left, top).
    struct Reach {
        Span across, down;
        int first_x = 0, first_y = 0, cx = 0, cy = 0;
        int left = 0, top = 0, rx = 0, ry = 0;
        // The region's rows the cell's blur reaches, [changed_first, changed_last), and its
        // columns in the picture's terms, [changed_from, changed_to) (none of the windows reads
        // the picture's outermost pixels).
        int changed_first = 0, changed_last = 0, changed_from = 0, changed_to = 0;
    };
    Reach ReachOf(int cell) const;
    // The light of everything but the cell itself over its outputs, channel by channel, rows of
    // kCellSize + 2 kSeenReach.
    void OthersLight(int cell, const Reach& reach, float* others) const;
    // The source's windows at the centres the reach takes: their means and variances, channel
    // by channel, rows of the most centres a cell's reach takes across.
    void SourceWindows(const Reach& reach, float* mean, float* variance) const;

  public:
    // A cell's outputs across with room for four lanes past the last.
    static constexpr int kPaddedSpan = 16;

  private:
    const CellSearch& search_;
    int width_, height_, columns_, rows_;
    bool wide_ = HasWideLanes();
    std::array<std::array<float, 3>, kColours> linear_palette_;
    // Per channel, row by row over the picture: the source as seen (sRGB) and its windows'
    // means of values and squares; the drawing blurred, in light and in sRGB.
    std::array<std::vector<float>, 3> source_, source_mean_, source_squares_;
    std::array<std::vector<float>, 3> light_, encoded_;
    // The source and the drawing as seen, each row split into its even and odd places (room
    // past the end for the lanes past a row's last centre).
    size_t half_stride_ = 0;
    std::array<std::vector<float>, 3> source_halves_, encoded_halves_;
    // Away from the picture's edges, a cell drawn in b and f adds b whole_ + (f - b) masks_[shape].
    std::array<float, (kCellSize + 2 * kSeenReach) * (kCellSize + 2 * kSeenReach)> whole_{};
    std::vector<std::array<float, (kCellSize + 2 * kSeenReach) * (kCellSize + 2 * kSeenReach)>>
        masks_;
    // The source's linear light and blur steps, the drawing's, and its windows' sums across.
    std::vector<float> scratch_, scratch2_, window_sum_, window_squares_;
    std::vector<ShapeChoice> drawn_;
    // Per column, the share of each of a cell's pixels across in each output of the blur
    // across (zero past the outputs); per row, of each output down in each pixel.
    std::vector<std::array<std::array<float, kPaddedSpan>, kCellSize>> across_shares_;
    std::vector<std::array<std::array<float, kCellSize>, kCellSize + 2 * kSeenReach>> down_shares_;
};

} // namespace convert
