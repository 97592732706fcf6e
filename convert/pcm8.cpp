#include "convert/pcm8.h"

#include "movie/movie_format.h"

#include <cmath>

namespace convert {

namespace {

// 127 steps either side of silence: -1.0 is 0 and 1.0 is 254.
constexpr float kScale = 127.0f;

} // namespace

float Pcm8Converter::Uniform() {
    // xorshift64*: fast, and more than random enough for dither.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const uint64_t value = state_ * 0x2545F4914F6CDD1Dull;
    return static_cast<float>(value >> 40) * (1.0f / 16777216.0f) - 0.5f;
}

void Pcm8Converter::Convert(const float* samples, size_t count, uint8_t* bytes) {
    for (size_t i = 0; i < count; ++i) {
        const float dither = Uniform() + Uniform();
        const float level = samples[i] * gain_ * kScale + movie::kSilenceByte + dither;
        const float rounded = std::nearbyint(level);
        bytes[i] = static_cast<uint8_t>(rounded < 0.0f     ? 0.0f
                                        : rounded > 255.0f ? 255.0f
                                                           : rounded);
    }
}

} // namespace convert
