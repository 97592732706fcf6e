#include "convert/hdr_picture.h"

#include "pc/colour/colour.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>

namespace convert {

namespace {

// The reference white of both HDR transfers (BT.2408), the standard range's white here.
constexpr double kReferenceWhiteNits = 203.0;
// HLG's nominal display, whose system gamma follows from its peak.
constexpr double kHlgDisplayNits = 1000.0;
constexpr double kHlgSystemGamma = 1.2;
// Light above this share of white is rolled off, so highlights up to the display's peak keep
// some detail instead of all clipping to white.
constexpr float kShoulder = 0.9f;

// SMPTE ST 2084: a code value (0-1) to display light in nits.
double PqNits(double code) {
    constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    const double p = std::pow(code, 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// ARIB STD-B67 (BT.2100 HLG): a code value (0-1) to scene light (0-1).
double HlgScene(double code) {
    constexpr double a = 0.17883277, b = 1.0 - 4.0 * a;
    const double c = 0.5 - a * std::log(4.0 * a);
    if (code <= 0.5)
        return code * code / 3.0;
    return (std::exp((code - c) / a) + b) / 12.0;
}

// Linear BT.2020 to linear BT.709 (both D65).
constexpr float kBt2020To709[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                      {-0.124550f, 1.132900f, -0.008349f},
                                      {-0.018151f, -0.100579f, 1.118730f}};

// The roll-off above kShoulder: continuous with the identity there, in slope too, and
// approaching white.
float RolledOff(float light) {
    if (light <= kShoulder)
        return light;
    const float room = 1.0f - kShoulder;
    return kShoulder + room * (1.0f - std::exp(-(light - kShoulder) / room));
}

} // namespace

HdrTransfer HdrTransferOf(int color_trc) {
    switch (color_trc) {
    case AVCOL_TRC_SMPTE2084:
        return HdrTransfer::Pq;
    case AVCOL_TRC_ARIB_STD_B67:
        return HdrTransfer::Hlg;
    default:
        return HdrTransfer::None;
    }
}

HdrPicture::HdrPicture(HdrTransfer transfer, bool bt2020) : transfer_(transfer), bt2020_(bt2020) {
    for (int code = 0; code < 256; ++code) {
        const double value = code / 255.0;
        light_[code] = static_cast<float>(
            transfer == HdrTransfer::Pq ? PqNits(value) / kReferenceWhiteNits : HlgScene(value));
    }
    for (int step = 0; step <= kEncodeSteps; ++step)
        srgb_[step] = static_cast<uint8_t>(
            std::lround(255.0 * pc::LinearToSrgb(static_cast<double>(step) / kEncodeSteps)));
}

void HdrPicture::ToStandardRange(uint8_t* rgb, size_t pixels) const {
    // HLG's display light is the scene light times alpha * Ys^(gamma - 1), Ys the scene's
    // luminance in BT.2020's weights (or BT.709's for a source of those primaries).
    const float hlg_scale = static_cast<float>(kHlgDisplayNits / kReferenceWhiteNits);
    const float luma[3] = {bt2020_ ? 0.2627f : 0.2126f, bt2020_ ? 0.6780f : 0.7152f,
                           bt2020_ ? 0.0593f : 0.0722f};
    for (size_t i = 0; i < pixels; ++i, rgb += 3) {
        float light[3] = {light_[rgb[0]], light_[rgb[1]], light_[rgb[2]]};
        if (transfer_ == HdrTransfer::Hlg) {
            const float scene = luma[0] * light[0] + luma[1] * light[1] + luma[2] * light[2];
            const float gain =
                scene > 0 ? hlg_scale * std::pow(scene, static_cast<float>(kHlgSystemGamma - 1))
                          : 0.0f;
            for (float& channel : light)
                channel *= gain;
        }
        if (bt2020_) {
            const float r = light[0], g = light[1], b = light[2];
            for (int c = 0; c < 3; ++c)
                light[c] = std::max(0.0f, kBt2020To709[c][0] * r + kBt2020To709[c][1] * g +
                                              kBt2020To709[c][2] * b);
        }
        const float brightest = std::max({light[0], light[1], light[2]});
        const float scale = brightest > kShoulder ? RolledOff(brightest) / brightest : 1.0f;
        for (int c = 0; c < 3; ++c) {
            const float shown = std::clamp(light[c] * scale, 0.0f, 1.0f);
            rgb[c] = srgb_[static_cast<size_t>(std::lround(shown * kEncodeSteps))];
        }
    }
}

} // namespace convert
