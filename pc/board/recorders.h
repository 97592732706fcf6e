// Where the machine's recordings go. Whoever starts the program opens them (the capture room's
// trace and recorders write files) and hands them to the board, which only feeds them: every
// port access, request and end of interrupt to the trace, every screen that differs to the
// screen recording, every sample the card plays to the sound recording.
#pragma once

#include "pc/bus/machine_time.h"
#include "pc/chips/card_dsp.h"
#include "pc/chips/text_screen.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pc {

class TraceSink {
  public:
    virtual ~TraceSink() = default;
    virtual void Port(MachineTime time, const char* kind, uint16_t port, uint16_t value) = 0;
    virtual void Event(MachineTime time, const char* kind, uint16_t number) = 0;
    // False when some of the trace did not reach its file.
    virtual bool Close() = 0;
};

class ScreenSink {
  public:
    virtual ~ScreenSink() = default;
    // Records the screen when it differs from the last one recorded.
    virtual void Offer(MachineTime time, const TextScreen& screen) = 0;
    virtual bool Close() = 0;
};

class AudioRecordingSink : public AudioSink {
  public:
    virtual bool Close() = 0;
};

// Hands what the card puts out to several sinks.
class AudioFanOut final : public AudioSink {
  public:
    void Add(AudioSink* sink) { sinks_.push_back(sink); }
    bool empty() const { return sinks_.empty(); }
    void TransferStarted(MachineTime when, const AudioFormat& format) override {
        for (AudioSink* sink : sinks_)
            sink->TransferStarted(when, format);
    }
    void SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) override {
        for (AudioSink* sink : sinks_)
            sink->SamplesPlayed(when, bytes);
    }
    void TransferEnded(MachineTime when) override {
        for (AudioSink* sink : sinks_)
            sink->TransferEnded(when);
    }

  private:
    std::vector<AudioSink*> sinks_;
};

// Any of them may be missing: a run records only what its settings ask for.
struct Recorders {
    std::unique_ptr<TraceSink> trace;
    std::unique_ptr<ScreenSink> screen;
    std::unique_ptr<AudioRecordingSink> audio;
};

} // namespace pc
