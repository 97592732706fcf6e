// Measures the host sound device's clock with the real pacer following it: plays a synthetic
// transfer (a 1 kHz tone, 8-bit mono, a frame every 46 us) through the device for a while, the
// way a program and its card would, and reports how far machine time runs ahead of the sound
// heard (the lead), whether that distance drifts, how the device's clock compares with the
// host's, and how many frames came too late.
//
// Usage: host_audio_drift [SECONDS]  (default 60). The driver is SDL_AUDIODRIVER's, `dummy` when
// unset. With SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE=FILE it also reads back what the device
// played and compares every frame with the tone at that frame's machine time.
#include "pc/board/pacer.h"
#include "pc/host/host_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pc::Duration;
using pc::MachineTime;

constexpr int64_t kPeriodNs = 46000;
constexpr double kToneHz = 1000;
constexpr double kAmplitude = 100; // of 127, in 8-bit steps
// How often the program hands the card's samples over, as the machine's catch-up would.
constexpr Duration kHandOver = Duration::Milliseconds(5);

double Tone(int64_t ns) {
    return kAmplitude * std::sin(2 * M_PI * kToneHz * static_cast<double>(ns) * 1e-9);
}

uint8_t CardSample(int64_t frame) {
    return static_cast<uint8_t>(std::lround(128 + Tone(frame * kPeriodNs)));
}

int64_t HostNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Window {
    double sum = 0;
    int64_t count = 0;
    void Add(double value) {
        sum += value;
        ++count;
    }
    double mean() const { return count ? sum / static_cast<double>(count) : 0; }
};

// Compares what the disk driver wrote, frame by frame, with the tone at each frame's machine
// time (linear interpolation of 21.7 kHz samples of a 1 kHz tone is within about 1.5% of it).
void CheckDiskFile(const char* path, const pc::AudioTimeline& timeline, MachineTime end) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::printf("disk file %s: cannot read\n", path);
        return;
    }
    std::vector<int16_t> frame(2);
    int64_t index = 0, checked = 0, silent = 0;
    double worst = 0;
    while (std::fread(frame.data(), sizeof(int16_t), 2, file) == 2) {
        MachineTime t = timeline.TimeOf(index++);
        // The first and last card frame hold; leave a frame period either side out.
        if (t < MachineTime::FromNanoseconds(kPeriodNs) ||
            t + Duration::Nanoseconds(kPeriodNs) >= end)
            continue;
        double expected = Tone(t.nanoseconds()) * 256;
        if (frame[0] == 0 && frame[1] == 0 && std::abs(expected) > 512)
            ++silent;
        worst = std::max(worst, std::abs(frame[0] - expected));
        ++checked;
    }
    std::fclose(file);
    std::printf("disk file: %lld frames in the transfer checked, %lld silent, worst difference "
                "from the tone %.0f of %.0f\n",
                static_cast<long long>(checked), static_cast<long long>(silent), worst,
                kAmplitude * 256);
}

} // namespace

int main(int argc, char** argv) {
    const int64_t seconds = argc > 1 ? std::atoll(argv[1]) : 60;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    pc::RealPacer pacer;
    std::string error;
    std::unique_ptr<pc::HostAudio> audio = pc::HostAudio::Open(MachineTime(), &error);
    if (!audio) {
        std::fprintf(stderr, "host_audio_drift: %s\n", error.c_str());
        return 1;
    }
    pacer.SetSampleClock(audio.get());
    std::printf("driver %s: %u Hz, %u-frame buffers, lead %.3f ms\n",
                std::getenv("SDL_AUDIODRIVER"), audio->device_rate(), audio->buffer_frames(),
                audio->lead().nanoseconds() * 1e-6);

    pc::AudioFormat format;
    format.sample_rate = 21739;
    format.frame_period_numerator = kPeriodNs;
    const MachineTime start;
    audio->TransferStarted(start, format);

    const int64_t host_start = HostNanoseconds();
    const MachineTime end = start + Duration::Seconds(seconds);
    MachineTime now;
    int64_t next_frame = 0;
    std::vector<uint8_t> chunk;
    int64_t lead_min = INT64_MAX, lead_max = INT64_MIN;
    int64_t ahead_min = INT64_MAX, ahead_max = INT64_MIN;
    Window first, last;
    while (now < end) {
        now = pacer.Target(now, Duration());
        chunk.clear();
        const int64_t chunk_frame = next_frame;
        for (; start + Duration::Nanoseconds(next_frame * kPeriodNs) <= now; ++next_frame)
            chunk.push_back(CardSample(next_frame));
        if (!chunk.empty())
            audio->SamplesPlayed(start + Duration::Nanoseconds(chunk_frame * kPeriodNs), chunk);

        MachineTime heard = audio->HeardTime();
        MachineTime run_to = audio->MachineTimeNow();
        int64_t lead = (run_to - heard).nanoseconds();
        int64_t ahead = (now - heard).nanoseconds();
        lead_min = std::min(lead_min, lead);
        lead_max = std::max(lead_max, lead);
        if (now > start + Duration::Seconds(1)) {
            ahead_min = std::min(ahead_min, ahead);
            ahead_max = std::max(ahead_max, ahead);
        }
        if (now >= start + Duration::Seconds(1) && now < start + Duration::Seconds(6))
            first.Add(static_cast<double>(ahead));
        if (now >= end - Duration::Seconds(5))
            last.Add(static_cast<double>(ahead));
        now = pacer.WaitUntil(now, now + kHandOver, nullptr);
    }
    audio->TransferEnded(start + Duration::Nanoseconds(next_frame * kPeriodNs));
    const int64_t host_elapsed = HostNanoseconds() - host_start;

    std::printf("machine time %.3f s in %.3f s of host time: the device's clock runs %+.0f ppm "
                "against the host's\n",
                now.nanoseconds() * 1e-9, host_elapsed * 1e-9,
                (static_cast<double>(now.nanoseconds()) / static_cast<double>(host_elapsed) - 1) *
                    1e6);
    std::printf("run-to time less heard time: %.6f to %.6f ms\n", lead_min * 1e-6, lead_max * 1e-6);
    std::printf("machine time less heard time: %.3f to %.3f ms; mean %.3f ms over seconds 1-6, "
                "%.3f ms over the last 5: drift %+.3f ms\n",
                ahead_min * 1e-6, ahead_max * 1e-6, first.mean() * 1e-6, last.mean() * 1e-6,
                (last.mean() - first.mean()) * 1e-6);
    std::printf("late frames: %llu\n", static_cast<unsigned long long>(audio->late_frames()));

    const pc::AudioTimeline timeline = audio->timeline();
    pacer.ClearSampleClock();
    audio.reset();
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const char* disk_file = std::getenv("SDL_DISKAUDIOFILE");
    if (driver && std::string(driver) == "disk")
        CheckDiskFile(disk_file ? disk_file : "sdlaudio.raw", timeline,
                      start + Duration::Nanoseconds(next_frame * kPeriodNs));
    return 0;
}
