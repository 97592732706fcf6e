// The scaler's own filters for the common pictures: 8-bit planar YUV (4:2:0, 4:2:2, 4:4:4)
// scaled into RGB24 in sRGB light, unturned. It does what the general path does with swscale
// (an optional bilinear reduction, then a three-lobe Lanczos into 16-bit 4:4:4 in the source's
// colours, then the matrix into full-range RGB) with swscale's own weights, in float,
// separably, eight samples at a time.
//
// The weights are swscale's as measured from its responses to impulses (MeasureFilterAxis), so
// its sample positions, windows and edges come with them; each plane is scaled as a picture of
// its own size, as swscale does it. The reduced picture is kept in float where swscale rounds
// it to 8 bits: where nothing is reduced the pictures are within a level of swscale's; where
// the picture is reduced, within two all but a few samples in millions (three), as swscale's
// own plain code and its SIMD code are up to three apart on the same reduced sources.
#pragma once

#include <cstdint>
#include <vector>

namespace convert {

// One axis of one plane: output sample i is the sum over k < taps of
// weights[i * taps + k] * input[first[i] + k]; first[i] + taps never passes the input's end.
struct FilterAxis {
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights;
};

enum class FilterKernel { Bilinear, Lanczos };

// The weights swscale gives the axis from `in` samples to `out` (bilinear, or Lanczos with
// accurate rounding as the scaler asks for it), along a picture's rows or down its columns,
// measured from its responses to impulses. Empty (taps 0) when swscale takes no such sizes.
FilterAxis MeasureFilterAxis(FilterKernel kernel, int in, int out, bool vertical);

struct SincScalerShape {
    int width = 0, height = 0;                  // the source (its shown part)
    int chroma_shift_x = 0, chroma_shift_y = 0; // log2 of the chroma subsampling
    bool reduce = false; // first to reduced_width x reduced_height, in the same layout
    int reduced_width = 0, reduced_height = 0;
    int out_width = 0, out_height = 0;
    // swscale's table for the matrix (sws_getCoefficients: crv, cbu, cgu, cgv in 1/65536, for
    // limited-range chroma) and the source's range.
    int coefficients[4] = {};
    bool full_range = false;
};

class SincScaler {
  public:
    // Whether these filters beat swscale's on this processor: their AVX2 code does (several
    // times over), their plain code, one sample at a time, does not.
    static bool Faster();
    // False (and nothing to scale with) when the shape is one these filters do not take.
    // `wide`: the AVX2 code where the processor has it; false, the plain code, which gives the
    // same bits.
    bool Configure(const SincScalerShape& shape, bool wide = true);
    // Scales the three planes into `rgb` (out_width x out_height, 3 bytes a pixel, rows
    // `rgb_stride` apart).
    void Scale(const uint8_t* const planes[3], const int strides[3], uint8_t* rgb, int rgb_stride);

  private:
    struct Plane {
        int width = 0, height = 0;                 // as read
        int reduced_width = 0, reduced_height = 0; // after the reduction (the input's without)
        FilterAxis reduce_x, reduce_y, sinc_x, sinc_y;
        FilterAxis along; // the whole filter along the rows: sinc_x, after reduce_x if reduced
    };

    SincScalerShape shape_;
    bool wide_ = false;
    Plane planes_[3];
    // Eight rows at a time, transposed (position x of row r at x * 8 + r): as read, and
    // after the filter along them.
    std::vector<float> lanes_, sinc_lanes_;
    std::vector<float> columns_; // eight reduced rows before their horizontal pass
    std::vector<float> rows_[3]; // each plane's rows after the horizontal sinc pass
    std::vector<float> out_[3];  // one output row of each plane
    float matrix_[4] = {};       // R from V, B from U, G from U, G from V
    float luma_scale_ = 1, luma_offset_ = 0;
};

} // namespace convert
