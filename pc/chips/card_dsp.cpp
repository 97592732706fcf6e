#include "pc/chips/card_dsp.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <string_view>

namespace pc {

namespace {

constexpr uint8_t kResetAnswer = 0xAA;
constexpr uint8_t kStatusReady = 0x7F;
constexpr uint8_t kStatusBit = 0x80;
constexpr uint16_t kMinimumRate = 5000;
constexpr uint16_t kMaximumRate = 45000;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

// What E3h answers, followed by a zero byte.
constexpr std::string_view kCopyright = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

constexpr bool IsGenericCommand(uint8_t command) {
    uint8_t group = command & 0xF0;
    return (group == 0xB0 || group == 0xC0) && (command & 1) == 0;
}

} // namespace

SbDsp::SbDsp(Scheduler& scheduler, uint16_t version, Pins pins)
    : scheduler_(scheduler), version_(version), pins_(std::move(pins)) {
    block_event_ =
        scheduler_.RegisterEvent("sb-dsp block end", [this](uint64_t, Duration) { CatchUp(); });
    reset_event_ = scheduler_.RegisterEvent("sb-dsp reset done",
                                            [this](uint64_t, Duration) { FinishReset(); });
}

uint8_t SbDsp::ReadPort(Port port) {
    CatchUp();
    switch (port) {
    case Port::ReadData:
        if (!replies_.empty()) {
            read_latch_ = replies_.front();
            replies_.pop_front();
        }
        return read_latch_;
    case Port::WriteData: {
        bool busy = in_reset_ || resetting_ || scheduler_.now() < busy_until_;
        return busy ? (kStatusReady | kStatusBit) : kStatusReady;
    }
    case Port::ReadStatus:
        interrupt_status_ &= static_cast<uint8_t>(~kInterrupt8);
        return replies_.empty() ? kStatusReady : (kStatusReady | kStatusBit);
    case Port::Acknowledge16:
        if (version_ < 0x400)
            return 0xFF;
        interrupt_status_ &= static_cast<uint8_t>(~kInterrupt16);
        return replies_.empty() ? kStatusReady : (kStatusReady | kStatusBit);
    case Port::Reset:
        break;
    }
    return 0xFF;
}

void SbDsp::WritePort(Port port, uint8_t value) {
    CatchUp();
    switch (port) {
    case Port::Reset:
        if (value & 1) {
            if (!in_reset_) {
                in_reset_ = true;
                resetting_ = false;
                scheduler_.Cancel(reset_event_);
                Reset();
            }
        } else if (in_reset_) {
            in_reset_ = false;
            resetting_ = true;
            scheduler_.ScheduleIn(reset_event_, kResetDelay);
        }
        break;
    case Port::WriteData:
        WriteCommandByte(value);
        break;
    default:
        break;
    }
}

void SbDsp::Reset() {
    if (transfer_)
        Finish(scheduler_.now());
    queued_.reset();
    high_speed_ = false;
    speaker_on_ = false;
    stereo_input_ = false;
    command_.clear();
    replies_.clear();
    interrupt_status_ = 0;
    rate_ = {};
    block_size_ = 0;
    test_register_ = 0;
}

void SbDsp::FinishReset() {
    resetting_ = false;
    Reply(kResetAnswer);
}

void SbDsp::Reply(uint8_t value) {
    replies_.push_back(value);
}

bool SbDsp::HasCommand(uint8_t command) const {
    if (IsGenericCommand(command))
        return version_ >= 0x400;
    switch (static_cast<Command>(command)) {
    case Command::DirectOutput:
    case Command::Output8SingleCycle:
    case Command::Adpcm2SingleCycle:
    case Command::Adpcm2ReferenceSingleCycle:
    case Command::DirectInput:
    case Command::Input8SingleCycle:
    case Command::MidiWrite:
    case Command::TimeConstant:
    case Command::Adpcm4SingleCycle:
    case Command::Adpcm4ReferenceSingleCycle:
    case Command::Adpcm3SingleCycle:
    case Command::Adpcm3ReferenceSingleCycle:
    case Command::Silence:
    case Command::Pause8:
    case Command::SpeakerOn:
    case Command::SpeakerOff:
    case Command::Continue8:
    case Command::SpeakerStatus:
    case Command::Version:
    case Command::Identify:
    case Command::Interrupt8:
        return true;
    case Command::Output8AutoInit:
    case Command::Adpcm2ReferenceAutoInit:
    case Command::Input8AutoInit:
    case Command::BlockSize:
    case Command::Adpcm4ReferenceAutoInit:
    case Command::Adpcm3ReferenceAutoInit:
    case Command::ExitAutoInit8:
    case Command::Invert:
    case Command::WriteTest:
    case Command::ReadTest:
        return version_ >= 0x200;
    case Command::HighSpeedOutputAutoInit:
    case Command::HighSpeedOutputSingleCycle:
    case Command::HighSpeedInputAutoInit:
    case Command::HighSpeedInputSingleCycle:
        return version_ >= 0x201;
    case Command::MonoInput:
    case Command::StereoInput:
        return (version_ >> 8) == 3;
    case Command::Copyright:
        return version_ >= 0x300;
    case Command::OutputRate:
    case Command::InputRate:
    case Command::ContinueAutoInit8:
    case Command::ContinueAutoInit16:
    case Command::Pause16:
    case Command::Continue16:
    case Command::ExitAutoInit16:
    case Command::Interrupt16:
        return version_ >= 0x400;
    }
    return false;
}

int SbDsp::ArgumentCount(uint8_t command) {
    if (IsGenericCommand(command))
        return 3; // mode, length low, length high
    switch (static_cast<Command>(command)) {
    case Command::DirectOutput:
    case Command::MidiWrite:
    case Command::TimeConstant:
    case Command::Invert:
    case Command::Identify:
    case Command::WriteTest:
        return 1;
    case Command::Output8SingleCycle:
    case Command::Adpcm2SingleCycle:
    case Command::Adpcm2ReferenceSingleCycle:
    case Command::Input8SingleCycle:
    case Command::OutputRate:
    case Command::InputRate:
    case Command::BlockSize:
    case Command::Adpcm4SingleCycle:
    case Command::Adpcm4ReferenceSingleCycle:
    case Command::Adpcm3SingleCycle:
    case Command::Adpcm3ReferenceSingleCycle:
    case Command::Silence:
        return 2;
    default:
        return 0;
    }
}

void SbDsp::WriteCommandByte(uint8_t value) {
    // While resetting, and in high-speed mode, the DSP's firmware is not reading commands.
    if (in_reset_ || resetting_ || high_speed_)
        return;
    busy_until_ = scheduler_.now() + kWriteBusy;
    if (command_.empty() && !HasCommand(value))
        return;
    command_.push_back(value);
    if (static_cast<int>(command_.size()) == 1 + ArgumentCount(command_[0])) {
        Execute();
        command_.clear();
    }
}

void SbDsp::Execute() {
    const uint8_t command = command_[0];
    auto argument = [&](size_t i) { return command_[1 + i]; };
    auto word = [&](size_t low) {
        return static_cast<uint32_t>(argument(low) | argument(low + 1) << 8);
    };
    const uint8_t output_channels =
        (version_ >> 8) == 3 && pins_.stereo_output && pins_.stereo_output() ? 2 : 1;
    const uint8_t input_channels = (version_ >> 8) == 3 && stereo_input_ ? 2 : 1;

    if (IsGenericCommand(command)) {
        uint8_t mode = argument(0);
        Begin(WithRate({
            .kind = (command & 0x08) ? Kind::Input : Kind::Output,
            .bits = static_cast<uint8_t>((command & 0xF0) == 0xB0 ? 16 : 8),
            .channels = static_cast<uint8_t>((mode & kModeStereo) ? 2 : 1),
            .is_signed = (mode & kModeSigned) != 0,
            .auto_init = (command & 0x04) != 0,
            .block_cycles = word(1) + 1,
        }));
        return;
    }

    switch (static_cast<Command>(command)) {
    case Command::Output8SingleCycle:
        Begin(WithRate({.channels = output_channels, .block_cycles = word(0) + 1}));
        break;
    case Command::Output8AutoInit:
        Begin(WithRate(
            {.channels = output_channels, .auto_init = true, .block_cycles = block_size_ + 1u}));
        break;
    case Command::Input8SingleCycle:
        Begin(WithRate(
            {.kind = Kind::Input, .channels = input_channels, .block_cycles = word(0) + 1}));
        break;
    case Command::Input8AutoInit:
        Begin(WithRate({.kind = Kind::Input,
                        .channels = input_channels,
                        .auto_init = true,
                        .block_cycles = block_size_ + 1u}));
        break;
    case Command::HighSpeedOutputAutoInit:
    case Command::HighSpeedOutputSingleCycle:
    case Command::HighSpeedInputAutoInit:
    case Command::HighSpeedInputSingleCycle: {
        bool input = command & 0x08;
        high_speed_ = true;
        Begin(WithRate({.kind = input ? Kind::Input : Kind::Output,
                        .channels = input ? input_channels : output_channels,
                        .auto_init = (command & 1) == 0,
                        .high_speed = true,
                        .block_cycles = block_size_ + 1u}));
        break;
    }
    case Command::Silence:
        Begin(WithRate({.kind = Kind::Silence, .block_cycles = word(0) + 1}));
        break;
    case Command::TimeConstant:
        rate_ = {true, argument(0), 0};
        break;
    case Command::OutputRate:
    case Command::InputRate: {
        auto hertz = static_cast<uint16_t>(argument(0) << 8 | argument(1));
        rate_ = {false, 0, std::clamp(hertz, kMinimumRate, kMaximumRate)};
        break;
    }
    case Command::BlockSize:
        block_size_ = static_cast<uint16_t>(word(0));
        break;
    case Command::DirectInput:
        Reply(0x80); // an idle input sits at the unsigned midpoint
        break;
    case Command::MonoInput:
        stereo_input_ = false;
        break;
    case Command::StereoInput:
        stereo_input_ = true;
        break;
    case Command::Pause8:
        Pause(8);
        break;
    case Command::Continue8:
        Continue(8);
        break;
    case Command::Pause16:
        Pause(16);
        break;
    case Command::Continue16:
        Continue(16);
        break;
    case Command::ExitAutoInit8:
        ExitAutoInit(8, true);
        break;
    case Command::ExitAutoInit16:
        ExitAutoInit(16, true);
        break;
    case Command::ContinueAutoInit8:
        ExitAutoInit(8, false);
        break;
    case Command::ContinueAutoInit16:
        ExitAutoInit(16, false);
        break;
    case Command::SpeakerOn:
        speaker_on_ = true;
        break;
    case Command::SpeakerOff:
        speaker_on_ = false;
        break;
    case Command::SpeakerStatus:
        Reply(speaker_on_ ? 0xFF : 0x00);
        break;
    case Command::Invert:
        Reply(static_cast<uint8_t>(~argument(0)));
        break;
    case Command::Version:
        Reply(static_cast<uint8_t>(version_ >> 8));
        Reply(static_cast<uint8_t>(version_));
        break;
    case Command::Copyright:
        for (char c : kCopyright)
            Reply(static_cast<uint8_t>(c));
        Reply(0);
        break;
    case Command::WriteTest:
        test_register_ = argument(0);
        break;
    case Command::ReadTest:
        Reply(test_register_);
        break;
    case Command::Interrupt8:
        RaiseInterrupt(kInterrupt8);
        break;
    case Command::Interrupt16:
        RaiseInterrupt(kInterrupt16);
        break;
    default:
        // Direct output, MIDI, identification and ADPCM: taken, nothing to model.
        break;
    }
}

SbDsp::Transfer SbDsp::WithRate(Transfer transfer) const {
    if (rate_.from_time_constant) {
        // The time constant times each channel-sample, whatever the channel count.
        transfer.period_numerator = 1000 * (256 - rate_.time_constant);
        transfer.period_denominator = 1;
    } else {
        transfer.period_numerator = kNanosecondsPerSecond;
        transfer.period_denominator = static_cast<int64_t>(rate_.hertz) * transfer.channels;
    }
    return transfer;
}

void SbDsp::Begin(const Transfer& transfer) {
    if (transfer_ && !transfer_->paused) {
        queued_ = transfer;
        return;
    }
    if (transfer_)
        Finish(scheduler_.now());
    Start(transfer, scheduler_.now());
}

void SbDsp::Start(Transfer transfer, MachineTime when) {
    transfer.origin = when;
    transfer.origin_cycle = 0;
    transfer.next_cycle = 0;
    transfer.block_end = transfer.block_cycles;
    transfer_ = transfer;
    if (transfer.kind == Kind::Output && pins_.sink)
        pins_.sink->TransferStarted(when, Format(transfer));
    ScheduleBlockEnd();
}

void SbDsp::Finish(MachineTime when) {
    assert(transfer_);
    FlushSamples();
    if (transfer_->kind == Kind::Output && pins_.sink)
        pins_.sink->TransferEnded(when);
    transfer_.reset();
    scheduler_.Cancel(block_event_);
}

void SbDsp::EndBlock(MachineTime when) {
    Transfer& transfer = *transfer_;
    uint8_t interrupt = transfer.bits == 16 ? kInterrupt16 : kInterrupt8;
    if (transfer.auto_init && !transfer.exit_after_block && !queued_) {
        transfer.block_end += transfer.block_cycles;
        ScheduleBlockEnd();
    } else {
        if (transfer.high_speed && !transfer.auto_init)
            high_speed_ = false;
        Finish(when);
        if (queued_) {
            Transfer next = *queued_;
            queued_.reset();
            Start(next, when);
        }
    }
    RaiseInterrupt(interrupt);
}

bool SbDsp::MoveCycle(MachineTime when) {
    Transfer& transfer = *transfer_;
    const bool sixteen = transfer.bits == 16;
    // Silence in the transfer's own format.
    const uint16_t silence =
        sixteen ? (transfer.is_signed ? 0x0000 : 0x8000) : (transfer.is_signed ? 0x00 : 0x80);
    switch (transfer.kind) {
    case Kind::Silence:
        return true;
    case Kind::Input:
        if (sixteen)
            return pins_.write_dma16 && pins_.write_dma16(silence);
        return pins_.write_dma8 && pins_.write_dma8(static_cast<uint8_t>(silence));
    case Kind::Output:
        break;
    }

    uint16_t sample;
    if (sixteen) {
        auto word = pins_.read_dma16 ? pins_.read_dma16() : std::nullopt;
        if (!word)
            return false;
        sample = *word;
    } else {
        auto byte = pins_.read_dma8 ? pins_.read_dma8() : std::nullopt;
        if (!byte)
            return false;
        sample = *byte;
    }
    // Before 4.00 the speaker switch disconnects the output amplifier; the DAC still runs.
    if (version_ < 0x400 && !speaker_on_)
        sample = silence;
    if (samples_.empty())
        samples_time_ = when;
    samples_.push_back(static_cast<uint8_t>(sample));
    if (sixteen)
        samples_.push_back(static_cast<uint8_t>(sample >> 8));
    return true;
}

uint64_t SbDsp::LastCycleDueBy(MachineTime now) const {
    // The cycle the period's inverse points at, then exact by the cycles' own due times.
    const Transfer& transfer = *transfer_;
    const __int128 elapsed = (now - transfer.origin).nanoseconds();
    uint64_t cycle =
        transfer.origin_cycle + static_cast<uint64_t>((elapsed + 1) * transfer.period_denominator /
                                                      transfer.period_numerator);
    while (cycle > transfer.next_cycle && CycleTime(cycle) > now)
        --cycle;
    while (CycleTime(cycle + 1) <= now)
        ++cycle;
    return cycle;
}

bool SbDsp::MoveDueRun(MachineTime now) {
    Transfer& transfer = *transfer_;
    const uint64_t end = std::min(LastCycleDueBy(now) + 1, transfer.block_end);
    const size_t wanted = static_cast<size_t>(end - transfer.next_cycle);
    run_.resize(wanted);
    const size_t moved = pins_.read_dma8_run(run_.data(), wanted);
    if (moved > 0) {
        // Before 4.00 the speaker switch disconnects the output amplifier; the DAC still runs.
        if (version_ < 0x400 && !speaker_on_)
            std::fill_n(run_.begin(), moved, transfer.is_signed ? 0x00 : 0x80);
        if (samples_.empty())
            samples_time_ = CycleTime(transfer.next_cycle);
        samples_.insert(samples_.end(), run_.begin(), run_.begin() + moved);
        transfer.next_cycle += moved;
    }
    return moved == wanted;
}

MachineTime SbDsp::CycleTime(uint64_t cycle) const {
    const Transfer& transfer = *transfer_;
    auto elapsed = static_cast<int64_t>(cycle - transfer.origin_cycle);
    return transfer.origin + Duration::Nanoseconds(ScaleDown(elapsed, transfer.period_numerator,
                                                             transfer.period_denominator));
}

void SbDsp::Restart(MachineTime when) {
    FlushSamples();
    transfer_->origin = when;
    transfer_->origin_cycle = transfer_->next_cycle;
}

void SbDsp::ScheduleBlockEnd() {
    scheduler_.Cancel(block_event_);
    if (transfer_ && !transfer_->paused && !transfer_->stalled)
        scheduler_.ScheduleAt(block_event_, CycleTime(transfer_->block_end));
}

void SbDsp::CatchUp() {
    // A block end raises the interrupt line; should the board answer that by accessing the card,
    // the state is already complete and there is nothing more to catch up.
    if (catching_up_)
        return;
    catching_up_ = true;
    const MachineTime now = scheduler_.now();
    while (transfer_ && !transfer_->paused) {
        Transfer& transfer = *transfer_;
        if (transfer.next_cycle < transfer.block_end) {
            if (transfer.stalled) {
                // The transfer's clock restarts with the first cycle the channel answers.
                Restart(now);
                if (!MoveCycle(now))
                    break;
                transfer.stalled = false;
                ++transfer.next_cycle;
                ScheduleBlockEnd();
                continue;
            }
            MachineTime due = CycleTime(transfer.next_cycle);
            if (due > now)
                break;
            if (transfer.kind == Kind::Output && transfer.bits == 8 && pins_.read_dma8_run) {
                if (!MoveDueRun(now)) {
                    transfer.stalled = true;
                    FlushSamples();
                    scheduler_.Cancel(block_event_);
                    break;
                }
                continue;
            }
            if (!MoveCycle(due)) {
                transfer.stalled = true;
                FlushSamples();
                scheduler_.Cancel(block_event_);
                break;
            }
            ++transfer.next_cycle;
            continue;
        }
        MachineTime end = CycleTime(transfer.block_end);
        if (end > now)
            break;
        EndBlock(end);
    }
    FlushSamples();
    catching_up_ = false;
}

void SbDsp::FlushSamples() {
    if (samples_.empty())
        return;
    if (pins_.sink)
        pins_.sink->SamplesPlayed(samples_time_, samples_);
    samples_.clear();
}

void SbDsp::Pause(uint8_t bits) {
    if (!transfer_ || transfer_->bits != bits || transfer_->paused)
        return;
    FlushSamples();
    transfer_->paused = true;
    scheduler_.Cancel(block_event_);
}

void SbDsp::Continue(uint8_t bits) {
    if (!transfer_ || transfer_->bits != bits || !transfer_->paused)
        return;
    transfer_->paused = false;
    if (!transfer_->stalled)
        Restart(scheduler_.now());
    ScheduleBlockEnd();
}

void SbDsp::ExitAutoInit(uint8_t bits, bool exit) {
    if (transfer_ && transfer_->bits == bits && transfer_->auto_init)
        transfer_->exit_after_block = exit;
}

void SbDsp::RaiseInterrupt(uint8_t bit) {
    bool line_was_high = interrupt_status_ != 0;
    interrupt_status_ |= bit;
    if (!line_was_high && pins_.raise_irq)
        pins_.raise_irq();
}

AudioFormat SbDsp::Format(const Transfer& transfer) const {
    AudioFormat format;
    format.channels = transfer.channels;
    format.bits = transfer.bits;
    format.is_signed = transfer.is_signed;
    int64_t numerator = transfer.period_numerator * transfer.channels;
    int64_t denominator = transfer.period_denominator;
    int64_t divisor = std::gcd(numerator, denominator);
    format.frame_period_numerator = numerator / divisor;
    format.frame_period_denominator = denominator / divisor;
    // Frames a second = 1e9 x denominator / numerator, rounded half up.
    format.sample_rate =
        static_cast<uint32_t>((2 * kNanosecondsPerSecond * format.frame_period_denominator +
                               format.frame_period_numerator) /
                              (2 * format.frame_period_numerator));
    return format;
}

} // namespace pc
