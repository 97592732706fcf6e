// The converter's sound: mono mix, resampling and the 8-bit result, measured against the sine
// the test file was made from.
#include "convert/audio_track.h"
#include "convert/pcm8.h"
#include "media_samples.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using testing_support::MakeMedia;

// The result of FitSine. The amplitude is in the units of the samples, where 1.0 is full scale,
// and the fitted offset is left out of both figures.
struct SineFit {
    double amplitude = 0;
    double snr_db = 0;
};

// Least squares of a sine and cosine of `frequency` plus an offset over `samples` (at `rate`),
// leaving out `margin` samples at each end; the SNR is the fitted sine's power over what is left.
SineFit FitSine(const std::vector<double>& samples, double rate, double frequency, size_t margin) {
    // The first six sums fill the symmetric matrix of the normal equations, the last three their
    // right-hand side.
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, xs = 0, xc = 0, x1 = 0;
    // Written as i + margin < size because size - margin is unsigned and would wrap for a short
    // input. With no samples left the determinant is 0 and the results are NaN, which fails the
    // callers' checks.
    for (size_t i = margin; i + margin < samples.size(); ++i) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w), x = samples[i];
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n += 1;
        xs += x * s, xc += x * c, x1 += x;
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double v[3] = {xs, xc, x1};
    // Expands the determinant along its first row.
    const auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double coefficient[3];
    for (int k = 0; k < 3; ++k) {
        // Column k of the matrix is replaced by the right-hand side: k = 0 gives the sine's share,
        // 1 the cosine's, 2 the offset.
        double a[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                a[r][c] = c == k ? v[r] : m[r][c];
        coefficient[k] = det(a) / det(m);
    }
    // The second pass needs the finished coefficients. The offset is taken out of the residual
    // too, so a constant shift of the samples counts neither as signal nor as noise.
    double signal = 0, noise = 0;
    for (size_t i = margin; i + margin < samples.size(); ++i) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        const double fitted = coefficient[0] * std::sin(w) + coefficient[1] * std::cos(w);
        signal += fitted * fitted;
        const double residual = samples[i] - fitted - coefficient[2];
        noise += residual * residual;
    }
    // A sine and cosine of one frequency add up to a sine of amplitude hypot(a, b) whatever its
    // phase, so a delay in the converter does not matter: shares of 0.54 and 0.72 give 0.9.
    return {std::hypot(coefficient[0], coefficient[1]), 10 * std::log10(signal / noise)};
}

// Makes a tone with ffmpeg, then reads it back through AudioTrack. Tone uses one file name for
// every call, so a test works with one tone at a time.
class AudioTrackTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!testing_support::FfmpegCommand()) {
            GTEST_SKIP() << "ffmpeg is needed to make the test sounds";
        }
    }
    // A 44.1 kHz 16-bit stereo file of `left` and `right` (expressions of t).
    std::string Tone(const std::string& left, const std::string& right, double seconds = 1.0) {
        const std::string path = directory_.File("tone.wav");
        std::string error;
        // A failure here does not stop the test; the path is returned all the same and the reading
        // that follows reports its own error.
        EXPECT_TRUE(
            MakeMedia(path,
                      {"-f", "lavfi", "-i",
                       "aevalsrc=" + left + "|" + right + ":s=44100:d=" + std::to_string(seconds),
                       "-c:a", "pcm_s16le"},
                      &error))
            << error;
        return path;
    }
    // Collects the whole track in blocks until Read gives 0. If the track does not open, the
    // failure is recorded and an empty vector is returned.
    std::vector<float> ReadAll(const std::string& path, const convert::AudioTrackOptions& options) {
        std::string error;
        auto track = convert::AudioTrack::Open(path, options, &error);
        EXPECT_TRUE(track) << error;
        std::vector<float> samples;
        if (!track)
            return samples;
        float block[4096];
        size_t count;
        while ((count = track->Read(block, 4096)) > 0)
            samples.insert(samples.end(), block, block + count);
        // The loop ends on a count of 0 alone, so the error text is checked to tell a proper end
        // from a broken read.
        EXPECT_EQ(track->error(), "");
        return samples;
    }
    testing_support::TempDirectory directory_;
};

TEST_F(AudioTrackTest, ResampledAndDitheredSoundKeepsItsSignalToNoise) {
    // Both channels carry the same tone, so their mean keeps the amplitude of 0.9.
    const std::string path = Tone("0.9*sin(2*PI*1000*t)", "0.9*sin(2*PI*1000*t)");
    convert::AudioTrackOptions options;
    options.output_rate = 22050;
    const std::vector<float> samples = ReadAll(path, options);
    ASSERT_NEAR(static_cast<double>(samples.size()), 22050, 64);

    // The 200 samples left out at each end keep the edges of the sound, where the sine starts and
    // stops, out of the noise.
    const SineFit resampled =
        FitSine(std::vector<double>(samples.begin(), samples.end()), 22050, 1000, 200);
    EXPECT_NEAR(resampled.amplitude, 0.9, 0.01);
    EXPECT_GT(resampled.snr_db, 70) << "the resampler itself must be far below 8-bit noise";

    std::vector<uint8_t> bytes(samples.size());
    convert::Pcm8Converter().Convert(samples.data(), samples.size(), bytes.data());
    std::vector<double> levels;
    for (uint8_t byte : bytes)
        levels.push_back((byte - 127.0) / 127.0);
    // Byte 127 is silence and a step is 1/127. In steps the sine's power is (0.9 x 127)^2 / 2 =
    // 6532, and rounding with TPDF dither leaves a noise power of 1/4, so the ratio is 26129, or
    // 44.2 dB.
    const SineFit eight_bit = FitSine(levels, 22050, 1000, 200);
    EXPECT_NEAR(eight_bit.amplitude, 0.9, 0.01);
    // Ideal 8-bit with TPDF dither at this level: about 44 dB.
    EXPECT_GT(eight_bit.snr_db, 42) << eight_bit.snr_db;
    std::printf("SNR: resampled %.1f dB, 8-bit dithered %.1f dB\n", resampled.snr_db,
                eight_bit.snr_db);
}

TEST_F(AudioTrackTest, StereoIsMixedToTheMeanOfItsChannels) {
    // With the right channel silent the mean is (0.4 + 0) / 2 = 0.2, while a plain sum or the left
    // channel alone would give 0.4.
    const std::string path = Tone("0.4*sin(2*PI*500*t)", "0");
    convert::AudioTrackOptions options;
    options.output_rate = 11025;
    const std::vector<float> samples = ReadAll(path, options);
    const SineFit mono =
        FitSine(std::vector<double>(samples.begin(), samples.end()), 11025, 500, 100);
    EXPECT_NEAR(mono.amplitude, 0.2, 0.004);
}

TEST_F(AudioTrackTest, StretchAndRatesThatAreNotWhole) {
    const std::string path = Tone("0.5*sin(2*PI*440*t)", "0.5*sin(2*PI*440*t)", 2.0);
    convert::AudioTrackOptions options;
    options.output_rate = 22057.92; // 920 samples a frame at 23.976 frames a second
    EXPECT_NEAR(static_cast<double>(ReadAll(path, options).size()), 2 * 22057.92, 64);
    options.start = 0.5;
    options.duration = 1.0;
    // A given duration fixes the count exactly: 1.0 s at 22057.92 is 22058 samples, with no
    // tolerance.
    EXPECT_EQ(ReadAll(path, options).size(), 22058u);
    // A negative duration reads to the end of the file, here the last 0.5 s of 2 s, or about 11029
    // samples.
    options.duration = -1;
    options.start = 1.5;
    EXPECT_NEAR(static_cast<double>(ReadAll(path, options).size()), 0.5 * 22057.92, 64);
}

// The sound is read ahead on a thread of its own: however it is asked for, in pieces of one
// sample, of a frame's chunk or of many thousands, it comes out the same, and a track dropped
// while its reader waits for room goes at once.
TEST_F(AudioTrackTest, ReadAheadGivesTheSameSoundInPiecesOfAnySize) {
    const std::string path = Tone("0.5*sin(2*PI*440*t)", "0.3*sin(2*PI*1000*t)", 3.0);
    convert::AudioTrackOptions options;
    options.output_rate = 22057.92;
    const std::vector<float> whole = ReadAll(path, options);
    ASSERT_NEAR(static_cast<double>(whole.size()), 3 * 22057.92, 64);
    for (const size_t piece : {size_t{1}, size_t{735}, size_t{50000}}) {
        std::string error;
        auto track = convert::AudioTrack::Open(path, options, &error);
        ASSERT_TRUE(track) << error;
        std::vector<float> read(piece);
        std::vector<float> samples;
        size_t count;
        while ((count = track->Read(read.data(), piece)) > 0) {
            samples.insert(samples.end(), read.begin(),
                           read.begin() + static_cast<ptrdiff_t>(count));
            if (count < piece) {
                EXPECT_EQ(track->Read(read.data(), piece), 0u) << "after the end, nothing";
            }
        }
        EXPECT_EQ(samples, whole) << "in pieces of " << piece;
    }
    std::string error;
    auto track = convert::AudioTrack::Open(path, options, &error);
    ASSERT_TRUE(track) << error;
    float first[100];
    ASSERT_EQ(track->Read(first, 100), 100u);
    track.reset(); // its reader is held up with the ring full: must not hang
}

// The resampler on its own, at ratios that are no ratio of small whole numbers: a tone in the
// pass band keeps its level and SNR, one above the output's Nyquist frequency is gone, and a
// click lands where its time says, however far into the stream.
TEST(SincResampler, PassesTheBandStopsAliasesAndKeepsTime) {
    struct Case {
        double in, out;
    } cases[] = {{48000, 22057.92}, {192000, 3922}, {8000, 45454}, {44100, 29970.0 * 736 / 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
        // Each run has its own resampler, so no input of an earlier signal lingers. The output is
        // drained after every push, in blocks whose size does not match the input's.
        const auto run = [&](const std::vector<float>& input) {
            convert::SincResampler resampler(c.in, c.out);
            std::vector<float> output;
            float block[1000];
            for (size_t at = 0; at < input.size(); at += 4096) {
                resampler.Push(input.data() + at, std::min<size_t>(4096, input.size() - at));
                while (size_t made = resampler.Pull(block, 1000))
                    output.insert(output.end(), block, block + made);
            }
            // Finish comes after the last push; the pulls after it fetch the tail that was still
            // waiting for later input.
            resampler.Finish();
            while (size_t made = resampler.Pull(block, 1000))
                output.insert(output.end(), block, block + made);
            return output;
        };
        const size_t length = static_cast<size_t>(c.in * 2);
        // Output sample k stands at k / out seconds, and those before 2 s are counted: 2 x
        // 22057.92 = 44115.84 gives 44116.
        EXPECT_EQ(static_cast<double>(run(std::vector<float>(length, 0.0f)).size()),
                  std::ceil(2 * c.out));
        // Both tones scale with the lower rate, whose Nyquist frequency is 0.5 of it. From 48000
        // to 22057.92, low is 4412 Hz and high 13235 Hz, above the limit of 11029 Hz.
        const double low = std::min(c.in, c.out) * 0.2, high = std::min(c.in, c.out) * 0.6;
        std::vector<float> tone(length), alias(length), click(length, 0.0f);
        for (size_t i = 0; i < length; ++i) {
            tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * low * i / c.in));
            alias[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * high * i / c.in));
        }
        const std::vector<float> passed = run(tone);
        const SineFit fit =
            FitSine(std::vector<double>(passed.begin(), passed.end()), c.out, low, 200);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.005);
        EXPECT_GT(fit.snr_db, 70);
        // When the rate goes up, the high tone lies above the input's own Nyquist frequency, so
        // the input could not hold it and there is nothing to test.
        if (c.out < c.in) {
            const std::vector<float> stopped = run(alias);
            double power = 0;
            for (size_t i = 200; i + 200 < stopped.size(); ++i)
                power += stopped[i] * stopped[i];
            // The mean power is compared with 0.5^2 / 2 = 0.125, the power of the tone that went
            // in.
            power /= static_cast<double>(stopped.size() - 400);
            EXPECT_LT(10 * std::log10(power / 0.125), -70) << "an alias came through";
        }
        // A click at 1.5 s: the loudest output sample is the one nearest 1.5 s.
        const size_t at = static_cast<size_t>(1.5 * c.in);
        click[at] = 1.0f;
        const std::vector<float> heard = run(click);
        // Magnitudes are compared because a filtered click can also have negative lobes. 1.5 s
        // falls on a whole input sample in all four cases but may lie between output samples,
        // hence the tolerance of one.
        const size_t loudest = static_cast<size_t>(
            std::max_element(heard.begin(), heard.end(),
                             [](float a, float b) { return std::abs(a) < std::abs(b); }) -
            heard.begin());
        EXPECT_NEAR(static_cast<double>(loudest), 1.5 * c.out, 1.0);
    }
}

TEST(Pcm8Converter, DitherKeepsLevelsFinerThanOneStep) {
    // Without dither a level 0.3 steps above silence would always round to 127.
    std::vector<float> level(200000, 0.3f / 127.0f);
    std::vector<uint8_t> bytes(level.size());
    convert::Pcm8Converter().Convert(level.data(), level.size(), bytes.data());
    double sum = 0;
    // A single byte can only be a whole step, so the 0.3 shows in the mean alone. An error of
    // about 0.5 step a byte averages to about 0.001 over 200000 bytes, well inside the 0.01
    // allowed.
    for (uint8_t byte : bytes) {
        ASSERT_GE(byte, 126);
        ASSERT_LE(byte, 129);
        sum += byte;
    }
    EXPECT_NEAR(sum / static_cast<double>(bytes.size()), 127.3, 0.01);

    // Full scale maps to 0 and 254, which dither may move by a step. The values of 1.5 lie at
    // -63.5 and 317.5, outside a byte, and must be held at the ends rather than wrap.
    const float extremes[] = {-1.5f, -1.0f, 1.0f, 1.5f};
    uint8_t clipped[4];
    convert::Pcm8Converter().Convert(extremes, 4, clipped);
    EXPECT_LE(clipped[0], 1);
    EXPECT_LE(clipped[1], 1);
    EXPECT_GE(clipped[2], 253);
    EXPECT_EQ(clipped[3], 255);
}

} // namespace
