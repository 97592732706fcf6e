// Float sound (full scale 1.0) to the movie's unsigned 8-bit samples, silence at 127, with
// triangular (TPDF) dither: the sum of two independent uniform values of one step each, so the
// rounding error is noise of constant power, not distortion that follows the signal.
//
// The noise comes from a fixed-seed generator: the same sound gives the same bytes every time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace convert {

class Pcm8Converter {
  public:
    // `gain` multiplies every sample first (the normalisation).
    explicit Pcm8Converter(float gain = 1.0f) : gain_(gain) {}

    void Convert(const float* samples, size_t count, uint8_t* bytes);

  private:
    float Uniform(); // [-0.5, 0.5)
    float gain_;
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

} // namespace convert
