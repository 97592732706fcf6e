#include "convert/sinc_scaler.h"

#include "convert/float_lanes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

namespace convert {

namespace {

constexpr int kLanes = 8; // rows filtered together, one to a lane
constexpr int kLobes = 3; // swscale's Lanczos, as the scaler asks for it

// swscale's 16-bit steps in 8-bit units: its horizontal pass keeps 15 bits and clips only at
// the top; its 16-bit output clips at both ends.
constexpr float kHorizontalMost = 32767.0f / 128.0f;
constexpr float kSixteenBitMost = 65535.0f / 256.0f;

// Every sum below is taken in the order of its taps, each product rounded and then added, in
// the wide code's lanes and in the plain code alike: both give the same bits.

// to[x] = the sum over k of weights[k] * (row k)[x], rows `stride` apart, for x < width.
template <typename Sample>
void FilterColumnsPlain(const Sample* first_row, ptrdiff_t stride, const float* weights, int taps,
                        int x, int width, float* to) {
    for (; x < width; ++x) {
        float sum = 0;
        const Sample* row = first_row + x;
        for (int k = 0; k < taps; ++k, row += stride) {
            sum += weights[k] * static_cast<float>(*row);
        }
        to[x] = sum;
    }
}

#if KES_WIDE
KES_WIDE_TARGET inline __m256 Load8(const float* from) {
    return _mm256_loadu_ps(from);
}

KES_WIDE_TARGET inline __m256 Load8(const uint8_t* from) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from))));
}

template <typename Sample, int kTaps>
KES_WIDE_TARGET void FilterColumnsWide(const Sample* first_row, ptrdiff_t stride,
                                       const float* weights, int any_taps, int width, float* to) {
    const int taps = kTaps > 0 ? kTaps : any_taps;
    int x = 0;
    for (; x + 2 * kLanes <= width; x += 2 * kLanes) {
        __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
        const Sample* row = first_row + x;
        for (int k = 0; k < taps; ++k, row += stride) {
            const __m256 weight = _mm256_set1_ps(weights[k]);
            low = _mm256_add_ps(low, _mm256_mul_ps(weight, Load8(row)));
            high = _mm256_add_ps(high, _mm256_mul_ps(weight, Load8(row + kLanes)));
        }
        _mm256_storeu_ps(to + x, low);
        _mm256_storeu_ps(to + x + kLanes, high);
    }
    FilterColumnsPlain(first_row, stride, weights, taps, x, width, to);
}

template <typename Sample>
using WideColumnsFilter = void (*)(const Sample*, ptrdiff_t, const float*, int, int, float*);

template <typename Sample, int... kTaps>
constexpr WideColumnsFilter<Sample> WideColumnsFor(int taps, std::integer_sequence<int, kTaps...>) {
    WideColumnsFilter<Sample> chosen = FilterColumnsWide<Sample, 0>;
    ((chosen = taps == kTaps + 1 ? FilterColumnsWide<Sample, kTaps + 1> : chosen), ...);
    return chosen;
}
#endif

template <typename Sample>
void FilterColumns(bool wide, const Sample* first_row, ptrdiff_t stride, const float* weights,
                   int taps, int width, float* to) {
#if KES_WIDE
    if (wide) {
        WideColumnsFor<Sample>(taps, std::make_integer_sequence<int, 32>{})(
            first_row, stride, weights, taps, width, to);
        return;
    }
#else
    (void)wide;
#endif
    FilterColumnsPlain(first_row, stride, weights, taps, 0, width, to);
}

// Rows filtered along their length eight at a time, in a transposed layout: position x of the
// eight rows is lanes[x * 8 + row]. to[i * 8 + row] = the sum over the axis's taps for output i,
// at most `most`.
void FilterLanesPlain(const FilterAxis& axis, const float* lanes, int i, int out, float most,
                      float* to) {
    for (; i < out; ++i) {
        const float* weights = axis.weights.data() + static_cast<size_t>(i) * axis.taps;
        const float* from =
            lanes + static_cast<size_t>(axis.first[static_cast<size_t>(i)]) * kLanes;
        for (int row = 0; row < kLanes; ++row) {
            float sum = 0;
            for (int k = 0; k < axis.taps; ++k) {
                sum += weights[k] * from[k * kLanes + row];
            }
            to[static_cast<size_t>(i) * kLanes + row] = std::min(sum, most);
        }
    }
}

#if KES_WIDE
// kTaps > 0: that many taps, the loop unrolled; 0: the axis's own count.
template <int kTaps>
KES_WIDE_TARGET void FilterLanesWide(const FilterAxis& axis, const float* lanes, int out,
                                     float most, float* to) {
    const __m256 top = _mm256_set1_ps(most);
    const int taps = kTaps > 0 ? kTaps : axis.taps;
    const float* weights = axis.weights.data();
    const int* first = axis.first.data();
    for (int i = 0; i < out; ++i, weights += taps) {
        const float* from = lanes + static_cast<size_t>(first[i]) * kLanes;
        __m256 sum = _mm256_setzero_ps();
        for (int k = 0; k < taps; ++k) {
            sum = _mm256_add_ps(
                sum, _mm256_mul_ps(_mm256_set1_ps(weights[k]), Load8(from + k * kLanes)));
        }
        _mm256_storeu_ps(to + static_cast<size_t>(i) * kLanes, _mm256_min_ps(sum, top));
    }
}

using WideLanesFilter = void (*)(const FilterAxis&, const float*, int, float, float*);

template <int... kTaps>
constexpr WideLanesFilter WideLanesFor(int taps, std::integer_sequence<int, kTaps...>) {
    WideLanesFilter chosen = FilterLanesWide<0>;
    ((chosen = taps == kTaps + 1 ? FilterLanesWide<kTaps + 1> : chosen), ...);
    return chosen;
}
#endif

void FilterLanes(bool wide, const FilterAxis& axis, const float* lanes, int out, float most,
                 float* to) {
#if KES_WIDE
    if (wide) {
        WideLanesFor(axis.taps, std::make_integer_sequence<int, 32>{})(axis, lanes, out, most, to);
        return;
    }
#else
    (void)wide;
#endif
    FilterLanesPlain(axis, lanes, 0, out, most, to);
}

// Eight rows (`count` of them real, the rest zero) into the transposed layout.
template <typename Sample>
void ToLanesPlain(const Sample* const rows[kLanes], int count, int x, int width, float* lanes) {
    for (; x < width; ++x) {
        for (int row = 0; row < kLanes; ++row) {
            lanes[static_cast<size_t>(x) * kLanes + row] =
                row < count ? static_cast<float>(rows[row][x]) : 0.0f;
        }
    }
}

// And back: the first `count` of the eight rows, each `width` long, `stride` apart.
void FromLanesPlain(const float* lanes, int count, int x, int width, float* rows, size_t stride) {
    for (int row = 0; row < count; ++row) {
        float* to = rows + row * stride;
        for (int at = x; at < width; ++at) {
            to[at] = lanes[static_cast<size_t>(at) * kLanes + row];
        }
    }
}

#if KES_WIDE
// The eight vectors' 8 x 8 block transposed in place.
KES_WIDE_TARGET inline void Transpose8(__m256 v[kLanes]) {
    const __m256 a0 = _mm256_unpacklo_ps(v[0], v[1]), a1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 a2 = _mm256_unpacklo_ps(v[2], v[3]), a3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 a4 = _mm256_unpacklo_ps(v[4], v[5]), a5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 a6 = _mm256_unpacklo_ps(v[6], v[7]), a7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xee);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xee);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xee);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xee);
    v[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    v[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    v[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    v[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    v[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    v[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    v[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    v[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

template <typename Sample>
KES_WIDE_TARGET void ToLanesWide(const Sample* const rows[kLanes], int count, int width,
                                 float* lanes) {
    int x = 0;
    if (count == kLanes) {
        for (; x + kLanes <= width; x += kLanes) {
            __m256 block[kLanes];
            for (int row = 0; row < kLanes; ++row) {
                block[row] = Load8(rows[row] + x);
            }
            Transpose8(block);
            for (int at = 0; at < kLanes; ++at) {
                _mm256_storeu_ps(lanes + static_cast<size_t>(x + at) * kLanes, block[at]);
            }
        }
    }
    ToLanesPlain(rows, count, x, width, lanes);
}

KES_WIDE_TARGET void FromLanesWide(const float* lanes, int count, int width, float* rows,
                                   size_t stride) {
    int x = 0;
    if (count == kLanes) {
        for (; x + kLanes <= width; x += kLanes) {
            __m256 block[kLanes];
            for (int at = 0; at < kLanes; ++at) {
                block[at] = _mm256_loadu_ps(lanes + static_cast<size_t>(x + at) * kLanes);
            }
            Transpose8(block);
            for (int row = 0; row < kLanes; ++row) {
                _mm256_storeu_ps(rows + row * stride + x, block[row]);
            }
        }
    }
    FromLanesPlain(lanes, count, x, width, rows, stride);
}
#endif

template <typename Sample>
void ToLanes(bool wide, const Sample* const rows[kLanes], int count, int width, float* lanes) {
#if KES_WIDE
    if (wide) {
        ToLanesWide(rows, count, width, lanes);
        return;
    }
#else
    (void)wide;
#endif
    ToLanesPlain(rows, count, 0, width, lanes);
}

void FromLanes(bool wide, const float* lanes, int count, int width, float* rows, size_t stride) {
#if KES_WIDE
    if (wide) {
        FromLanesWide(lanes, count, width, rows, stride);
        return;
    }
#else
    (void)wide;
#endif
    FromLanesPlain(lanes, count, 0, width, rows, stride);
}

// 16-bit 4:4:4 in the source's colours (8-bit units) into full-range RGB, rounded.
void ToRgbPlain(const float* y, const float* u, const float* v, int x, int width,
                const float matrix[4], float luma_scale, float luma_offset, uint8_t* rgb) {
    for (; x < width; ++x) {
        const float luma = (std::clamp(y[x], 0.0f, kSixteenBitMost) - luma_offset) * luma_scale;
        const float cb = std::clamp(u[x], 0.0f, kSixteenBitMost) - 128.0f;
        const float cr = std::clamp(v[x], 0.0f, kSixteenBitMost) - 128.0f;
        const float r = luma + matrix[0] * cr;
        const float g = (luma - matrix[2] * cb) - matrix[3] * cr;
        const float b = luma + matrix[1] * cb;
        rgb[3 * x] = static_cast<uint8_t>(std::clamp(r + 0.5f, 0.0f, 255.0f));
        rgb[3 * x + 1] = static_cast<uint8_t>(std::clamp(g + 0.5f, 0.0f, 255.0f));
        rgb[3 * x + 2] = static_cast<uint8_t>(std::clamp(b + 0.5f, 0.0f, 255.0f));
    }
}

#if KES_WIDE
KES_WIDE_TARGET inline __m256 Clamp8(__m256 x, __m256 low, __m256 high) {
    return _mm256_min_ps(_mm256_max_ps(x, low), high);
}

KES_WIDE_TARGET void ToRgbWide(const float* y, const float* u, const float* v, int width,
                               const float matrix[4], float luma_scale, float luma_offset,
                               uint8_t* rgb) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 most = _mm256_set1_ps(kSixteenBitMost);
    const __m256 white = _mm256_set1_ps(255.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 middle = _mm256_set1_ps(128.0f);
    const __m256 offset = _mm256_set1_ps(luma_offset);
    const __m256 scale = _mm256_set1_ps(luma_scale);
    const __m256 red_v = _mm256_set1_ps(matrix[0]);
    const __m256 blue_u = _mm256_set1_ps(matrix[1]);
    const __m256 green_u = _mm256_set1_ps(matrix[2]);
    const __m256 green_v = _mm256_set1_ps(matrix[3]);
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        const __m256 luma =
            _mm256_mul_ps(_mm256_sub_ps(Clamp8(_mm256_loadu_ps(y + x), zero, most), offset), scale);
        const __m256 cb = _mm256_sub_ps(Clamp8(_mm256_loadu_ps(u + x), zero, most), middle);
        const __m256 cr = _mm256_sub_ps(Clamp8(_mm256_loadu_ps(v + x), zero, most), middle);
        const __m256 r = _mm256_add_ps(luma, _mm256_mul_ps(red_v, cr));
        const __m256 g = _mm256_sub_ps(_mm256_sub_ps(luma, _mm256_mul_ps(green_u, cb)),
                                       _mm256_mul_ps(green_v, cr));
        const __m256 b = _mm256_add_ps(luma, _mm256_mul_ps(blue_u, cb));
        alignas(32) int32_t channels[3][kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(channels[0]),
                           _mm256_cvttps_epi32(Clamp8(_mm256_add_ps(r, half), zero, white)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(channels[1]),
                           _mm256_cvttps_epi32(Clamp8(_mm256_add_ps(g, half), zero, white)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(channels[2]),
                           _mm256_cvttps_epi32(Clamp8(_mm256_add_ps(b, half), zero, white)));
        uint8_t* to = rgb + 3 * x;
        for (int lane = 0; lane < kLanes; ++lane) {
            to[3 * lane] = static_cast<uint8_t>(channels[0][lane]);
            to[3 * lane + 1] = static_cast<uint8_t>(channels[1][lane]);
            to[3 * lane + 2] = static_cast<uint8_t>(channels[2][lane]);
        }
    }
    ToRgbPlain(y, u, v, x, width, matrix, luma_scale, luma_offset, rgb);
}
#endif

void ToRgb(bool wide, const float* y, const float* u, const float* v, int width,
           const float matrix[4], float luma_scale, float luma_offset, uint8_t* rgb) {
#if KES_WIDE
    if (wide) {
        ToRgbWide(y, u, v, width, matrix, luma_scale, luma_offset, rgb);
        return;
    }
#else
    (void)wide;
#endif
    ToRgbPlain(y, u, v, 0, width, matrix, luma_scale, luma_offset, rgb);
}

// Each output sample is its input sample: one tap of weight one, in order.
bool IsIdentity(const FilterAxis& axis) {
    if (axis.taps != 1) {
        return false;
    }
    for (size_t i = 0; i < axis.first.size(); ++i) {
        if (axis.first[i] != static_cast<int>(i) || axis.weights[i] != 1.0f) {
            return false;
        }
    }
    return true;
}

constexpr int kRowAlign = 64;
int RoundedUp(int value, int step) {
    return (value + step - 1) / step * step;
}

FilterAxis MeasureFilterAxisOnce(FilterKernel kernel, int in, int out, bool vertical) {
    FilterAxis axis;
    if (in <= 0 || out <= 0) {
        return axis;
    }
    // Impulses of +64 on mid-grey, every `spacing` samples: further apart than the filter's
    // reach, so each output sample sees one of them at most, the nearest to its centre. The
    // responses, against those to flat grey and to flat grey + 64, are the weights as swscale
    // applies them, its windows, edges and rounded positions included. (An impulse of 64 keeps
    // the responses within 0-255 for weights from -2 to 2: an enlarging filter's edge weight
    // is above 1.)
    const int flags = kernel == FilterKernel::Bilinear
                          ? SWS_BILINEAR
                          : SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    const double scale = static_cast<double>(in) / out;
    const double reach = (kernel == FilterKernel::Bilinear ? 1 : kLobes) * std::max(1.0, scale);
    const int spacing = static_cast<int>(std::ceil(2 * reach)) + 4;
    constexpr int kAcross = 4;
    const int in_width = vertical ? kAcross : in;
    const int in_height = vertical ? in : kAcross;
    const int out_width = vertical ? kAcross : out;
    const int out_height = vertical ? out : kAcross;
    SwsContext* context =
        sws_getContext(in_width, in_height, AV_PIX_FMT_GRAY8, out_width, out_height,
                       AV_PIX_FMT_GRAY16, flags, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        return axis;
    }
    // swscale reads and writes whole vectors: rows of a multiple of 64 bytes, and room past the
    // last, or a picture a few samples wide is read and written past its end.
    const int in_stride = RoundedUp(in_width, kRowAlign);
    const int out_stride = RoundedUp(out_width * 2, kRowAlign) / 2;
    std::vector<uint8_t> picture(static_cast<size_t>(in_stride) * in_height + kRowAlign);
    std::vector<uint16_t> response(static_cast<size_t>(out_stride) * out_height + kRowAlign);
    // Output sample i along the axis, once the picture is scaled.
    const auto run = [&](const auto& value_at) {
        for (int y = 0; y < in_height; ++y) {
            for (int x = 0; x < in_width; ++x) {
                picture[static_cast<size_t>(y) * in_stride + x] =
                    static_cast<uint8_t>(value_at(vertical ? y : x));
            }
        }
        const uint8_t* planes[4] = {picture.data()};
        const int strides[4] = {in_stride};
        uint8_t* to[4] = {reinterpret_cast<uint8_t*>(response.data())};
        const int to_strides[4] = {out_stride * 2};
        sws_scale(context, planes, strides, 0, in_height, to, to_strides);
        std::vector<double> along(static_cast<size_t>(out));
        for (int i = 0; i < out; ++i) {
            along[static_cast<size_t>(i)] = vertical
                                                ? response[static_cast<size_t>(i) * out_stride + 1]
                                                : response[out_stride + i];
        }
        return along;
    };
    const std::vector<double> grey = run([](int) { return 128; });
    const std::vector<double> raised = run([](int) { return 192; });
    std::vector<std::vector<std::pair<int, double>>> taps(static_cast<size_t>(out));
    for (int phase = 0; phase < spacing && phase < in; ++phase) {
        const std::vector<double> seen =
            run([&](int at) { return at % spacing == phase ? 192 : 128; });
        for (int i = 0; i < out; ++i) {
            const double change = seen[static_cast<size_t>(i)] - grey[static_cast<size_t>(i)];
            if (change == 0) {
                continue;
            }
            const double centre = (i + 0.5) * scale - 0.5;
            const int nearest =
                phase + spacing * static_cast<int>(std::lround((centre - phase) / spacing));
            const int at =
                std::clamp(nearest, phase, phase + spacing * ((in - 1 - phase) / spacing));
            taps[static_cast<size_t>(i)].emplace_back(
                at, change / (raised[static_cast<size_t>(i)] - grey[static_cast<size_t>(i)]));
        }
    }
    sws_freeContext(context);
    int widest = 1;
    for (auto& list : taps) {
        if (list.empty()) {
            return axis;
        }
        std::sort(list.begin(), list.end());
        widest = std::max(widest, list.back().first - list.front().first + 1);
    }
    if (widest > in) {
        return axis;
    }
    axis.taps = widest;
    axis.first.resize(static_cast<size_t>(out));
    axis.weights.assign(static_cast<size_t>(out) * widest, 0.0f);
    for (int i = 0; i < out; ++i) {
        const auto& list = taps[static_cast<size_t>(i)];
        const int first = std::min(list.front().first, in - widest);
        double sum = 0;
        for (const auto& [at, weight] : list) {
            sum += weight;
        }
        axis.first[static_cast<size_t>(i)] = first;
        for (const auto& [at, weight] : list) {
            axis.weights[static_cast<size_t>(i) * widest + (at - first)] =
                static_cast<float>(weight / sum);
        }
    }
    return axis;
}

} // namespace

FilterAxis MeasureFilterAxis(FilterKernel kernel, int in, int out, bool vertical) {
    // Every scaling thread configures its own scaler for the same sizes: the weights are
    // measured once and kept (a few kinds of size in a run).
    static std::mutex mutex;
    static std::map<std::tuple<FilterKernel, int, int, bool>, FilterAxis> measured;
    std::lock_guard lock(mutex);
    const auto key = std::make_tuple(kernel, in, out, vertical);
    auto found = measured.find(key);
    if (found == measured.end()) {
        found = measured.emplace(key, MeasureFilterAxisOnce(kernel, in, out, vertical)).first;
    }
    return found->second;
}

namespace {

// `second` after `first` as one filter: output i weighs input sample x by the sum over j of
// second's weight j times first's weight of x in its output first[i] + j.
FilterAxis Compose(const FilterAxis& first, const FilterAxis& second, int in) {
    FilterAxis axis;
    const size_t out = second.first.size();
    std::vector<int> starts(out), ends(out);
    int widest = 1;
    for (size_t i = 0; i < out; ++i) {
        const size_t low = static_cast<size_t>(second.first[i]);
        const size_t high = low + static_cast<size_t>(second.taps) - 1;
        starts[i] = first.first[low];
        ends[i] = first.first[high] + first.taps;
        for (size_t j = low; j <= high; ++j) {
            starts[i] = std::min(starts[i], first.first[j]);
            ends[i] = std::max(ends[i], first.first[j] + first.taps);
        }
        widest = std::max(widest, ends[i] - starts[i]);
    }
    widest = std::min(widest, in);
    axis.taps = widest;
    axis.first.resize(out);
    axis.weights.assign(out * static_cast<size_t>(widest), 0.0f);
    std::vector<double> weights(static_cast<size_t>(widest));
    for (size_t i = 0; i < out; ++i) {
        const int start = std::min(starts[i], in - widest);
        std::fill(weights.begin(), weights.end(), 0.0);
        for (int j = 0; j < second.taps; ++j) {
            const size_t middle = static_cast<size_t>(second.first[i] + j);
            const double outer = second.weights[i * second.taps + j];
            for (int k = 0; k < first.taps; ++k) {
                weights[static_cast<size_t>(first.first[middle] + k - start)] +=
                    outer * first.weights[middle * first.taps + k];
            }
        }
        axis.first[i] = start;
        for (int k = 0; k < widest; ++k) {
            axis.weights[i * widest + k] = static_cast<float>(weights[static_cast<size_t>(k)]);
        }
    }
    return axis;
}

} // namespace

bool SincScaler::Faster() {
    return HasWideLanes();
}

bool SincScaler::Configure(const SincScalerShape& shape, bool wide) {
    shape_ = shape;
    wide_ = wide && HasWideLanes();
    int widest = shape.out_width;
    for (int p = 0; p < 3; ++p) {
        Plane& plane = planes_[p];
        const int shift_x = p == 0 ? 0 : shape.chroma_shift_x;
        const int shift_y = p == 0 ? 0 : shape.chroma_shift_y;
        const auto chroma = [](int size, int shift) { return (size + (1 << shift) - 1) >> shift; };
        plane.width = chroma(shape.width, shift_x);
        plane.height = chroma(shape.height, shift_y);
        plane.reduced_width = plane.width;
        plane.reduced_height = plane.height;
        plane.reduce_x = plane.reduce_y = FilterAxis{};
        if (p == 2) {
            plane = planes_[1]; // the two chroma planes share their sizes and weights
        } else if (shape.reduce) {
            plane.reduced_width = chroma(shape.reduced_width, shift_x);
            plane.reduced_height = chroma(shape.reduced_height, shift_y);
            plane.reduce_x =
                MeasureFilterAxis(FilterKernel::Bilinear, plane.width, plane.reduced_width, false);
            plane.reduce_y =
                MeasureFilterAxis(FilterKernel::Bilinear, plane.height, plane.reduced_height, true);
            if (plane.reduce_x.taps == 0 || plane.reduce_y.taps == 0) {
                return false;
            }
        }
        if (p < 2) {
            plane.sinc_x = MeasureFilterAxis(FilterKernel::Lanczos, plane.reduced_width,
                                             shape.out_width, false);
            plane.sinc_y = MeasureFilterAxis(FilterKernel::Lanczos, plane.reduced_height,
                                             shape.out_height, true);
        }
        if (plane.sinc_x.taps == 0 || plane.sinc_y.taps == 0) {
            return false;
        }
        // Along the rows one filter, the reduction's and the sinc's composed (the reduced
        // picture is never rounded, so composing changes only the float rounding).
        plane.along =
            shape.reduce ? Compose(plane.reduce_x, plane.sinc_x, plane.width) : plane.sinc_x;
        widest = std::max({widest, plane.width, plane.reduced_width});
    }
    // Reduced, the source's columns are reduced first, on its full width, then the rows are
    // filtered along their length and the sinc taken down the columns. (Filtering the source's
    // rows first and composing the reduction and the sinc down the columns costs more at every
    // size tried: 480p 0.38 against 0.33 ms, 720p 0.66 against 0.43.)
    for (int p = 0; p < 3; ++p) {
        Plane& plane = planes_[p];
        const int rows = shape.reduce ? plane.reduced_height : plane.height;
        rows_[p].assign(static_cast<size_t>(rows) * shape.out_width, 0.0f);
        out_[p].assign(static_cast<size_t>(shape.out_width), 0.0f);
    }
    lanes_.assign(static_cast<size_t>(widest) * kLanes, 0.0f);
    columns_.assign(static_cast<size_t>(planes_[0].width) * kLanes, 0.0f);
    sinc_lanes_.assign(static_cast<size_t>(shape.out_width) * kLanes, 0.0f);
    // swscale's table is for limited-range chroma; full-range chroma spans 255/224 as much.
    const float chroma_scale = shape.full_range ? 224.0f / 255.0f : 1.0f;
    for (int i = 0; i < 4; ++i) {
        matrix_[i] = static_cast<float>(shape.coefficients[i] / 65536.0) * chroma_scale;
    }
    luma_scale_ = shape.full_range ? 1.0f : 255.0f / 219.0f;
    luma_offset_ = shape.full_range ? 0.0f : 16.0f;
    return true;
}

void SincScaler::Scale(const uint8_t* const planes[3], const int strides[3], uint8_t* rgb,
                       int rgb_stride) {
    const int width = shape_.out_width;
    for (int p = 0; p < 3; ++p) {
        const Plane& plane = planes_[p];
        const ptrdiff_t stride = strides[p];
        // Eight rows at a time along their length: the source's own rows, or rows reduced
        // down its columns first.
        const int rows = shape_.reduce ? plane.reduced_height : plane.height;
        for (int y = 0; y < rows; y += kLanes) {
            const int count = std::min(kLanes, rows - y);
            if (!shape_.reduce) {
                const uint8_t* from[kLanes];
                for (int row = 0; row < count; ++row) {
                    from[row] = planes[p] + (y + row) * stride;
                }
                ToLanes(wide_, from, count, plane.width, lanes_.data());
            } else {
                const FilterAxis& down = plane.reduce_y;
                const float* from[kLanes];
                for (int row = 0; row < count; ++row) {
                    const size_t at = static_cast<size_t>(y + row);
                    float* column = columns_.data() + row * static_cast<size_t>(plane.width);
                    FilterColumns(wide_, planes[p] + down.first[at] * stride, stride,
                                  down.weights.data() + at * down.taps, down.taps, plane.width,
                                  column);
                    from[row] = column;
                }
                ToLanes(wide_, from, count, plane.width, lanes_.data());
            }
            // A plane already at its output width (4:2:0 chroma reduced to twice the luma's
            // place) is passed through: its weights are ones.
            const float* lanes = lanes_.data();
            if (!IsIdentity(plane.along)) {
                FilterLanes(wide_, plane.along, lanes, width, kHorizontalMost, sinc_lanes_.data());
                lanes = sinc_lanes_.data();
            }
            FromLanes(wide_, lanes, count, width, rows_[p].data() + static_cast<size_t>(y) * width,
                      static_cast<size_t>(width));
        }
    }
    for (int y = 0; y < shape_.out_height; ++y) {
        const float* out[3];
        for (int p = 0; p < 3; ++p) {
            const FilterAxis& axis = planes_[p].sinc_y;
            const float* from = rows_[p].data() + static_cast<size_t>(axis.first[y]) * width;
            if (IsIdentity(axis)) {
                out[p] = from;
                continue;
            }
            FilterColumns(wide_, from, static_cast<ptrdiff_t>(width),
                          axis.weights.data() + static_cast<size_t>(y) * axis.taps, axis.taps,
                          width, out_[p].data());
            out[p] = out_[p].data();
        }
        ToRgb(wide_, out[0], out[1], out[2], width, matrix_, luma_scale_, luma_offset_,
              rgb + static_cast<ptrdiff_t>(y) * rgb_stride);
    }
}

} // namespace convert
