// The Sound Blaster family's DSP: reset, the command and data ports, DMA playback and recording
// with its block interrupts, by DSP version 1.xx to 4.xx.
//
// Behaviour from the Sound Blaster Series Hardware Programming Guide and the published DSP
// command tables (which command each version has):
// - Reset: writing 1 to the reset port holds the DSP in reset, writing 0 releases it; about
//   100 us later AAh waits in the read buffer. Reset ends any transfer, high-speed mode (nothing
//   else ends a high-speed auto-initialise transfer), the speaker output and pending interrupts.
//   Before the first reset the data port reads FFh.
// - Write-buffer status (0Ch) has bit 7 set for a few microseconds after each byte written and
//   while the DSP resets; read-buffer status (0Eh) has bit 7 set while a byte waits at 0Ah, and
//   reading it acknowledges the 8-bit interrupt; reading 0Fh (4.xx) acknowledges the 16-bit one.
//   Reading 0Ah with nothing waiting gives the last byte read again, as its latch holds it.
// - Time constant (40h): each channel-sample takes 256 - tc microseconds, so a stereo frame on
//   a 3.xx DSP takes twice that. Rates (41h/42h, 4.xx; both set the one rate, as on the real
//   card) are frames a second, kept within the DSP's 5000-45000 Hz.
// - Block lengths (48h, 14h, Bxh/Cxh, ...) count DMA cycles (bytes, or words for 16-bit
//   samples) less one. Every block end raises the interrupt; an auto-initialise transfer goes
//   straight on into the next block of the same length, a single-cycle one stops. DAh/D9h end
//   auto-initialise after the current block; 45h/47h take that back.
// - High-speed transfers (90h, 91h, 98h, 99h; 2.01 and later) take no command until reset; the
//   single-cycle ones leave high-speed mode at their block end.
// - Below 4.00 the speaker switch (D1h/D3h) mutes the output; on 4.xx it changes nothing heard.
// - On a 3.xx DSP the mixer's stereo switch, read when a transfer starts, makes 8-bit output
//   stereo.
// - Commands a version lacks are ignored; the bytes after them are then taken as commands, as
//   the real DSP does.
//
// Decisions where the documents are silent: a DMA command given while a transfer runs takes
// over at the current block end (the documented way to change from auto-initialise to
// single-cycle); given while the transfer is paused, at once. Direct DAC output (10h) and the
// ADPCM commands consume their bytes but play nothing; recording stores silence. One transfer
// runs at a time (the 4.xx DSP's simultaneous 8-bit and 16-bit transfers are not modelled).
//
// Timing: the k-th DMA cycle of a transfer is due at start + k x period, computed from the start
// with integer arithmetic, so a rate never drifts; the block end (and its interrupt) at the time
// the next cycle would be due. Cycles are not scheduled one by one: CatchUp() moves every cycle
// due by now, and the only scheduled events are block ends and the end of a reset. A DMA
// channel that gives nothing (masked) stalls the DSP: no samples, no block end, until the
// channel answers again, and the transfer's timing then restarts from that moment.
#pragma once

#include "pc/bus/machine_time.h"
#include "pc/bus/scheduler.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace pc {

// The format of one transfer as the card really plays it.
struct AudioFormat {
    uint32_t sample_rate = 0; // frames a second, rounded to the nearest integer
    // The exact time between frames: frame_period_numerator / frame_period_denominator ns.
    int64_t frame_period_numerator = 0;
    int64_t frame_period_denominator = 1;
    uint8_t channels = 1;
    uint8_t bits = 8;
    bool is_signed = false;

    bool operator==(const AudioFormat&) const = default;
};

// Receives what the card puts out, per transfer: its start, then its samples in order, then its
// end. The recorder writes one file per transfer from it; the host sound device is fed from it.
class AudioSink {
  public:
    virtual ~AudioSink() = default;
    virtual void TransferStarted(MachineTime when, const AudioFormat& format) = 0;
    // Consecutive channel-samples of the running transfer, interleaved left then right, each in
    // the transfer's format (16-bit ones little-endian). The first was put out at `when`, each
    // next one a frame period / channels later.
    virtual void SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) = 0;
    virtual void TransferEnded(MachineTime when) = 0;
};

class SbDsp {
  public:
    // Port offsets from the card's base.
    enum class Port : uint8_t {
        Reset = 0x6,
        ReadData = 0xA,
        WriteData = 0xC, // write: command or data; read: write-buffer status
        ReadStatus = 0xE,
        Acknowledge16 = 0xF,
    };

    enum class Command : uint8_t {
        DirectOutput = 0x10,
        Output8SingleCycle = 0x14,
        Adpcm2SingleCycle = 0x16,
        Adpcm2ReferenceSingleCycle = 0x17,
        Output8AutoInit = 0x1C,
        Adpcm2ReferenceAutoInit = 0x1F,
        DirectInput = 0x20,
        Input8SingleCycle = 0x24,
        Input8AutoInit = 0x2C,
        MidiWrite = 0x38,
        TimeConstant = 0x40,
        OutputRate = 0x41,
        InputRate = 0x42,
        ContinueAutoInit8 = 0x45,
        ContinueAutoInit16 = 0x47,
        BlockSize = 0x48,
        Adpcm4SingleCycle = 0x74,
        Adpcm4ReferenceSingleCycle = 0x75,
        Adpcm3SingleCycle = 0x76,
        Adpcm3ReferenceSingleCycle = 0x77,
        Adpcm4ReferenceAutoInit = 0x7D,
        Adpcm3ReferenceAutoInit = 0x7F,
        Silence = 0x80,
        HighSpeedOutputAutoInit = 0x90,
        HighSpeedOutputSingleCycle = 0x91,
        HighSpeedInputAutoInit = 0x98,
        HighSpeedInputSingleCycle = 0x99,
        MonoInput = 0xA0,
        StereoInput = 0xA8,
        Pause8 = 0xD0,
        SpeakerOn = 0xD1,
        SpeakerOff = 0xD3,
        Continue8 = 0xD4,
        Pause16 = 0xD5,
        Continue16 = 0xD6,
        SpeakerStatus = 0xD8,
        ExitAutoInit16 = 0xD9,
        ExitAutoInit8 = 0xDA,
        Invert = 0xE0,
        Version = 0xE1,
        Identify = 0xE2,
        Copyright = 0xE3,
        WriteTest = 0xE4,
        ReadTest = 0xE8,
        Interrupt8 = 0xF2,
        Interrupt16 = 0xF3,
    };

    // Bits of the 4.xx mode byte that follows a Bxh/Cxh command.
    static constexpr uint8_t kModeSigned = 0x10;
    static constexpr uint8_t kModeStereo = 0x20;

    // Interrupt status bits, as the 4.xx mixer's register 82h shows them.
    static constexpr uint8_t kInterrupt8 = 0x01;
    static constexpr uint8_t kInterrupt16 = 0x02;

    static constexpr Duration kResetDelay = Duration::Microseconds(100);
    static constexpr Duration kWriteBusy = Duration::Microseconds(2);

    // The DSP's connections on the card.
    struct Pins {
        // One DMA cycle on the 8-bit or 16-bit channel; empty when the channel gives nothing.
        std::function<std::optional<uint8_t>()> read_dma8;
        std::function<std::optional<uint16_t>()> read_dma16;
        // Up to `most` consecutive 8-bit cycles at once, as that many read_dma8 calls up to the
        // first that gives nothing; returns the cycles made. Optional: without it, one by one.
        std::function<size_t(uint8_t* out, size_t most)> read_dma8_run;
        // One DMA cycle storing a recorded sample; false when the channel takes nothing.
        std::function<bool(uint8_t)> write_dma8;
        std::function<bool(uint16_t)> write_dma16;
        // The card's interrupt line rose (8-bit or 16-bit interrupt, none pending before).
        std::function<void()> raise_irq;
        // The mixer's stereo switch (3.xx only).
        std::function<bool()> stereo_output;
        AudioSink* sink = nullptr;
    };

    // `version` as E1h answers it: major in the high byte, minor in the low byte.
    SbDsp(Scheduler& scheduler, uint16_t version, Pins pins);
    SbDsp(const SbDsp&) = delete;
    SbDsp& operator=(const SbDsp&) = delete;

    uint8_t ReadPort(Port port);
    void WritePort(Port port, uint8_t value);

    // Moves every DMA cycle due by now and handles the block ends reached.
    void CatchUp();

    uint16_t version() const { return version_; }
    uint8_t interrupt_status() const { return interrupt_status_; }
    bool high_speed() const { return high_speed_; }
    bool speaker_on() const { return speaker_on_; }
    bool transfer_running() const { return transfer_.has_value(); }

  private:
    enum class Kind : uint8_t { Output, Input, Silence };

    struct Transfer {
        Kind kind = Kind::Output;
        uint8_t bits = 8;
        uint8_t channels = 1;
        bool is_signed = false;
        bool auto_init = false;
        bool high_speed = false;
        uint32_t block_cycles = 1;
        // One DMA cycle takes period_numerator / period_denominator ns.
        int64_t period_numerator = 1;
        int64_t period_denominator = 1;
        // Cycle k is due at origin + (k - origin_cycle) x period.
        MachineTime origin = MachineTime();
        uint64_t origin_cycle = 0;
        uint64_t next_cycle = 0;
        uint64_t block_end = 0;
        bool paused = false;
        bool stalled = false;
        bool exit_after_block = false;
    };

    struct Rate {
        bool from_time_constant = true;
        uint8_t time_constant = 0;
        uint16_t hertz = 0;
    };

    void Reset();
    void FinishReset();
    void WriteCommandByte(uint8_t value);
    void Reply(uint8_t value);

    // One command of the DSP's set: the versions that have it (first to last, inclusive), the
    // argument bytes after it, and what it does with them. `run` is empty for a code no version
    // takes.
    struct CommandRow {
        uint16_t first_version = 0;
        uint16_t last_version = 0;
        uint8_t arguments = 0;
        void (*run)(SbDsp& dsp, uint8_t command) = nullptr;
    };
    static const std::array<CommandRow, 256>& Commands();
    bool HasCommand(uint8_t command) const;
    uint8_t Argument(size_t i) const { return command_[1 + i]; }
    uint32_t ArgumentWord(size_t low) const {
        return static_cast<uint32_t>(Argument(low) | Argument(low + 1) << 8);
    }
    // The channels an 8-bit transfer of 1.xx to 3.xx moves: stereo only on 3.xx, by the mixer's
    // switch (output) or the A8h command (input).
    uint8_t OutputChannels() const;
    uint8_t InputChannels() const;

    // The transfer with its cycle period taken from the rate now set.
    Transfer WithRate(Transfer transfer) const;
    void Begin(const Transfer& transfer);
    void Start(Transfer transfer, MachineTime when);
    void Finish(MachineTime when);
    void EndBlock(MachineTime when);
    bool MoveCycle(MachineTime when);
    // Moves the 8-bit output cycles from next_cycle that are due by `now`, within the block, in
    // one run; false when the channel stopped giving bytes on the way.
    bool MoveDueRun(MachineTime now);
    uint64_t LastCycleDueBy(MachineTime now) const;
    void Restart(MachineTime when);
    void ScheduleBlockEnd();
    MachineTime CycleTime(uint64_t cycle) const;
    AudioFormat Format(const Transfer& transfer) const;
    void FlushSamples();
    void Pause(uint8_t bits);
    void Continue(uint8_t bits);
    void ExitAutoInit(uint8_t bits, bool exit);
    void RaiseInterrupt(uint8_t bit);

    Scheduler& scheduler_;
    uint16_t version_;
    Pins pins_;
    Scheduler::EventType block_event_;
    Scheduler::EventType reset_event_;

    bool in_reset_ = false;
    bool resetting_ = false;
    bool high_speed_ = false;
    bool speaker_on_ = false;
    bool stereo_input_ = false;
    MachineTime busy_until_;
    std::vector<uint8_t> command_;
    std::deque<uint8_t> replies_;
    uint8_t read_latch_ = 0xFF;
    uint8_t test_register_ = 0;
    uint8_t interrupt_status_ = 0;
    Rate rate_;
    uint16_t block_size_ = 0;

    std::optional<Transfer> transfer_;
    std::optional<Transfer> queued_;
    bool catching_up_ = false;

    std::vector<uint8_t> samples_;
    std::vector<uint8_t> run_;
    MachineTime samples_time_;
};

} // namespace pc
