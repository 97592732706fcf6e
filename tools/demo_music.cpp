#include "tools/demo_music.h"

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeatSeconds = 0.5; // 120 beats a minute, four to a bar
constexpr int kBars = 10;

struct Chord {
    int bass;       // MIDI note of the root, second octave
    int voicing[3]; // the pad's three notes around middle C
};

// C Am F G | C Am Dm G | F C: a plagal close at the end.
constexpr Chord kChords[kBars] = {
    {36, {60, 64, 67}}, {45, {57, 60, 64}}, {41, {57, 60, 65}}, {43, {55, 59, 62}},
    {36, {60, 64, 67}}, {45, {57, 60, 64}}, {38, {57, 62, 65}}, {43, {55, 59, 62}},
    {41, {57, 60, 65}}, {36, {55, 60, 64}},
};

struct Note {
    int bar;
    double beat; // start within the bar
    double beats;
    int pitch;
};

constexpr Note kMelody[] = {
    {0, 0, 1, 76}, {0, 1, 1, 79},   {0, 2, 1.5, 84},   {0, 3.5, 0.5, 83}, {1, 0, 1, 81},
    {1, 1, 1, 76}, {1, 2, 1, 72},   {1, 3, 1, 76},     {2, 0, 1, 77},     {2, 1, 1, 81},
    {2, 2, 1, 84}, {2, 3, 0.5, 81}, {2, 3.5, 0.5, 79}, {3, 0, 1.5, 79},   {3, 1.5, 0.5, 77},
    {3, 2, 1, 76}, {3, 3, 1, 74},   {4, 0, 1, 76},     {4, 1, 1, 79},     {4, 2, 1, 84},
    {4, 3, 1, 88}, {5, 0, 0.5, 86}, {5, 0.5, 0.5, 84}, {5, 1, 1, 81},     {5, 2, 2, 76},
    {6, 0, 1, 77}, {6, 1, 1, 81},   {6, 2, 1, 86},     {6, 3, 0.5, 84},   {6, 3.5, 0.5, 81},
    {7, 0, 1, 83}, {7, 1, 1, 79},   {7, 2, 1, 74},     {7, 3, 1, 79},     {8, 0, 1, 81},
    {8, 1, 1, 79}, {8, 2, 1, 77},   {8, 3, 1, 74},     {9, 0, 0.5, 76},   {9, 0.5, 0.5, 74},
    {9, 1, 3, 72},
};

// Bass: root, a pick-up on the "and" of two, the root again and the octave before the next bar.
constexpr struct {
    double beat;
    double beats;
    int octave;
} kBassPattern[] = {{0, 1.5, 0}, {1.5, 0.5, 0}, {2, 1.5, 0}, {3.5, 0.5, 12}};

double Frequency(int pitch) {
    return 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
}

double BarStart(int bar) {
    return bar * 4 * kBeatSeconds;
}

// A smooth rise from 0 to 1 over `length` seconds.
double Ramp(double t, double length) {
    if (t <= 0) {
        return 0;
    }
    if (t >= length) {
        return 1;
    }
    const double s = std::sin(0.5 * kPi * t / length);
    return s * s;
}

class Mix {
  public:
    Mix(uint32_t rate, uint32_t samples) : rate_(rate), buffer_(samples, 0.0) {}

    // Adds `voice(t)` for t (seconds from `start`) in [0, length).
    template <typename Voice>
    void Add(double start, double length, Voice voice) {
        const auto first = static_cast<int64_t>(std::ceil(start * rate_));
        const auto last = static_cast<int64_t>(std::ceil((start + length) * rate_));
        for (int64_t i = std::max<int64_t>(first, 0);
             i < std::min<int64_t>(last, static_cast<int64_t>(buffer_.size())); ++i) {
            buffer_[static_cast<size_t>(i)] += voice(static_cast<double>(i) / rate_ - start);
        }
    }

    std::vector<double>& samples() { return buffer_; }

  private:
    double rate_;
    std::vector<double> buffer_;
};

void AddPad(Mix& mix) {
    const double bar_seconds = 4 * kBeatSeconds;
    for (int bar = 0; bar < kBars; ++bar) {
        const bool last = bar == kBars - 1;
        // Each chord swells in and overlaps the next a little, so the changes are soft.
        const double length = bar_seconds + (last ? 0.0 : 0.3);
        for (const int pitch : kChords[bar].voicing) {
            const double f = Frequency(pitch);
            mix.Add(BarStart(bar), length, [=](double t) {
                const double envelope =
                    Ramp(t, 0.35) * (last ? 1.0 - Ramp(t - 0.5, 1.5) : 1.0 - Ramp(t - 1.9, 0.4));
                // Two voices 0.4 Hz apart beat slowly, which makes the pad breathe.
                const double tone = std::sin(2 * kPi * (f - 0.2) * t) +
                                    std::sin(2 * kPi * (f + 0.2) * t) +
                                    0.3 * std::sin(2 * kPi * 2 * f * t);
                return 0.045 * envelope * tone;
            });
        }
    }
}

void AddBass(Mix& mix) {
    for (int bar = 0; bar < kBars; ++bar) {
        const bool last = bar == kBars - 1;
        for (const auto& step : kBassPattern) {
            if (last && step.beat > 0) {
                break;
            }
            const double f = Frequency(kChords[bar].bass + step.octave);
            const double length = (last ? 4.0 : step.beats) * kBeatSeconds;
            mix.Add(BarStart(bar) + step.beat * kBeatSeconds, length, [=](double t) {
                const double envelope = Ramp(t, 0.006) * std::exp(-t / (last ? 0.9 : 0.35)) *
                                        (1.0 - Ramp(t - (length - 0.03), 0.03));
                const double tone = std::sin(2 * kPi * f * t) +
                                    0.25 * std::sin(2 * kPi * 2 * f * t) +
                                    0.08 * std::sin(2 * kPi * 3 * f * t);
                return 0.30 * envelope * tone;
            });
        }
    }
}

void AddMelody(Mix& mix) {
    for (const Note& note : kMelody) {
        const double f = Frequency(note.pitch);
        const double length = note.beats * kBeatSeconds;
        const double release = 0.08;
        mix.Add(BarStart(note.bar) + note.beat * kBeatSeconds, length + release, [=](double t) {
            const double envelope = Ramp(t, 0.015) * (0.75 + 0.25 * std::exp(-t / 0.08)) *
                                    (1.0 - Ramp(t - length, release));
            // Vibrato that sets in after the attack, as a singer would.
            const double vibrato = 0.004 * Ramp(t - 0.15, 0.2) * std::sin(2 * kPi * 5.0 * t);
            const double phase = 2 * kPi * f * t + vibrato * f / 5.0;
            const double tone =
                std::sin(phase) + std::sin(3 * phase) / 9.0 + std::sin(5 * phase) / 25.0;
            return 0.22 * envelope * tone;
        });
    }
}

// A fixed linear congruential generator: the same noise every run and on every host.
class Noise {
  public:
    double Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
    }

  private:
    uint32_t state_ = 20250101u;
};

void AddDrums(Mix& mix, uint32_t rate) {
    Noise noise;
    for (int bar = 1; bar < kBars; ++bar) {
        const bool last = bar == kBars - 1;
        for (int beat = 0; beat < 4; ++beat) {
            const double at = BarStart(bar) + beat * kBeatSeconds;
            if (beat % 2 == 0) {
                // A soft kick: a sine that falls from 110 Hz to 45 Hz.
                mix.Add(at, 0.4, [](double t) {
                    const double phase =
                        2 * kPi * (45.0 * t + 65.0 * 0.05 * (1 - std::exp(-t / 0.05)));
                    return 0.45 * Ramp(t, 0.002) * std::exp(-t / 0.12) * std::sin(phase);
                });
            } else if (!last) {
                // A brushed snare: low noise and a short body tone.
                std::vector<double> burst(static_cast<size_t>(0.25 * rate));
                for (double& value : burst) {
                    value = noise.Next();
                }
                mix.Add(at, 0.25, [burst, rate](double t) {
                    const auto i = std::min(static_cast<size_t>(t * rate), burst.size() - 1);
                    const double smooth = 0.5 * (burst[i] + burst[i > 0 ? i - 1 : 0]);
                    return Ramp(t, 0.002) * std::exp(-t / 0.07) *
                           (0.10 * smooth + 0.08 * std::sin(2 * kPi * 185.0 * t));
                });
            }
            if (last) {
                break;
            }
            // A closed hi-hat on every off-beat: noise with its low end taken away.
            std::vector<double> hat(static_cast<size_t>(0.12 * rate));
            for (double& value : hat) {
                value = noise.Next();
            }
            mix.Add(at + kBeatSeconds / 2, 0.12, [hat, rate](double t) {
                const auto i = std::min(static_cast<size_t>(t * rate), hat.size() - 1);
                const double bright = hat[i] - (i > 0 ? hat[i - 1] : 0.0);
                return 0.035 * std::exp(-t / 0.025) * bright;
            });
        }
    }
}

} // namespace

std::vector<uint8_t> MakeSoundTrack(uint32_t sample_rate, uint32_t samples) {
    Mix mix(sample_rate, samples);
    AddPad(mix);
    AddBass(mix);
    AddMelody(mix);
    AddDrums(mix, sample_rate);

    double peak = 0.0;
    for (const double value : mix.samples()) {
        peak = std::max(peak, std::fabs(value));
    }
    // Headroom of a few steps keeps every sample inside 0..255 after rounding.
    const double gain = peak > 0 ? 110.0 / peak : 0.0;
    std::vector<uint8_t> pcm(samples);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double fade = std::min(1.0, static_cast<double>(i) / (0.02 * sample_rate));
        pcm[i] = static_cast<uint8_t>(128 + std::lround(gain * fade * mix.samples()[i]));
    }
    return pcm;
}

} // namespace demo
