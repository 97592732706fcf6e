#include "pc/host/host_audio.h"

#include "pc/board/pacer.h"

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace pc {
namespace {

constexpr int kWantedRate = 48000;
// About 21 ms at 48 kHz: short enough for a small lead, long enough for the desktop sound
// servers to play without gaps.
constexpr uint16_t kWantedBufferFrames = 1024;
// Enough for ten lead times even at 192 kHz.
constexpr int64_t kRingFrames = int64_t{1} << 18;
// What the run-ahead leaves, beyond one buffer, for the card to hand over its samples (the
// machine catches it up every few milliseconds) and for the host to schedule the program.
constexpr Duration kRunAheadMargin = Duration::Milliseconds(40);
constexpr Duration kDrainMargin = Duration::Milliseconds(250);

} // namespace

HostAudio::HostAudio() : ring_(kRingFrames) {}

std::unique_ptr<HostAudio> HostAudio::Open(MachineTime now, std::string* error) {
    // SDL's audio brings up its event loop, which would otherwise take SIGINT and SIGTERM from
    // the machine's own handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::unique_ptr<HostAudio> audio(new HostAudio());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        *error = std::string("no host sound device: ") + SDL_GetError();
        return nullptr;
    }
    audio->subsystem_started_ = true;

    SDL_AudioSpec wanted{};
    wanted.freq = kWantedRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = kWantedBufferFrames;
    wanted.callback = &HostAudio::Fill;
    wanted.userdata = audio.get();
    SDL_AudioSpec obtained{};
    // The device's own rate and buffer size are taken as they come; SDL converts the sample
    // format and the channels, which stay the ring's.
    SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        *error = std::string("cannot open the host sound device: ") + SDL_GetError();
        return nullptr;
    }
    audio->device_ = device;
    audio->Begin(static_cast<uint32_t>(obtained.freq), obtained.samples, now);
    SDL_PauseAudioDevice(device, 0);
    return audio;
}

void HostAudio::Begin(uint32_t rate, uint32_t buffer_frames, MachineTime now) {
    buffer_frames_ = buffer_frames;
    // The callback takes a buffer while the one before plays, so a frame is heard about one
    // buffer after it was taken.
    output_delay_ = AudioTimeline(MachineTime(), rate).FramesDuration(buffer_frames);
    run_ahead_ = output_delay_ + kRunAheadMargin;
    timeline_.emplace(now - run_ahead_, rate);
    clock_.emplace(rate, HostNanoseconds());
    resampler_.emplace(*timeline_,
                       [this](int64_t frame, StereoFrame value) { ring_.Write(frame, value); });
}

HostAudio::~HostAudio() {
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    if (subsystem_started_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void HostAudio::Fill(void* self, uint8_t* stream, int length) {
    auto* audio = static_cast<HostAudio*>(self);
    int64_t host_ns = HostNanoseconds();
    size_t samples = static_cast<size_t>(length) / sizeof(int16_t) / 2 * 2;
    std::span<int16_t> out(reinterpret_cast<int16_t*>(stream), samples);
    int64_t first = audio->ring_.Take(out);
    audio->clock_->Took(first, static_cast<int64_t>(samples / 2), host_ns);
    std::memset(stream + samples * sizeof(int16_t), 0,
                static_cast<size_t>(length) - samples * sizeof(int16_t));
}

void HostAudio::TransferStarted(MachineTime when, const AudioFormat& format) {
    resampler_->Start(when, format);
}

void HostAudio::SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) {
    resampler_->Samples(when, bytes);
}

void HostAudio::TransferEnded(MachineTime when) {
    resampler_->End(when);
}

MachineTime HostAudio::MachineTimeNow() {
    return timeline_->TimeOf(clock_->Position(HostNanoseconds())) + run_ahead_;
}

MachineTime HostAudio::HeardTime() {
    return timeline_->TimeOf(clock_->Position(HostNanoseconds())) - output_delay_;
}

void HostAudio::Drain(MachineTime until) {
    const int64_t deadline =
        HostNanoseconds() + (lead() + output_delay_ + kDrainMargin).nanoseconds();
    while (HeardTime() < until && HostNanoseconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace pc
