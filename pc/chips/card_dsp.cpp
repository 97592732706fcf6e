/*
 * Answers the card's ports by first bringing the running transfer up to the present, then acting
 * on the access. Command bytes gather in WriteCommandByte until the table row of the first byte
 * has its arguments; the row's function then changes settings, queues replies or hands a Transfer
 * to Begin. CatchUp moves that transfer's cycles through the DMA pins into one sample buffer, and
 * EndBlock extends, replaces or ends it. The block-end event merely calls CatchUp too, so port
 * accesses and events share one path. Code that shifts a transfer's timing must flush the buffer
 * first and reschedule the block end afterwards.
 */
#include "pc/chips/card_dsp.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <numeric>
#include <string_view>

namespace pc {

namespace {

constexpr uint8_t kResetAnswer = 0xAA;
// The low seven bits read as ones, so bit 7 alone carries the state: 7Fh when clear, FFh when set.
constexpr uint8_t kStatusReady = 0x7F;
constexpr uint8_t kStatusBit = 0x80;
constexpr uint16_t kMinimumRate = 5000;
constexpr uint16_t kMaximumRate = 45000;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

// What E3h answers, followed by a zero byte.
constexpr std::string_view kCopyright = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

} // namespace

SbDsp::SbDsp(Scheduler& scheduler, uint16_t version, Pins pins)
    : scheduler_(scheduler), version_(version), pins_(std::move(pins)) {
    // Both handlers capture `this`, so the object must stay at one address while the events are
    // registered.
    block_event_ =
        scheduler_.RegisterEvent("sb-dsp block end", [this](uint64_t, Duration) { CatchUp(); });
    reset_event_ = scheduler_.RegisterEvent("sb-dsp reset done",
                                            [this](uint64_t, Duration) { FinishReset(); });
}

// Catching up first lets a status read see the interrupts of blocks that ended by now, even if
// their event has not run yet.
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
        // Three separate causes: reset held, reset released but AAh not yet queued, and the short
        // time after a command byte.
        bool busy = in_reset_ || resetting_ || scheduler_.now() < busy_until_;
        return busy ? (kStatusReady | kStatusBit) : kStatusReady;
    }
    case Port::ReadStatus:
        // Clears the 8-bit bit alone. A pending 16-bit interrupt stays, and RaiseInterrupt then
        // signals no new edge until that one is acknowledged as well.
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

// Catching up before the write makes cycles due earlier move under the old settings, for instance
// with the speaker switch as it stood then.
void SbDsp::WritePort(Port port, uint8_t value) {
    CatchUp();
    switch (port) {
    case Port::Reset:
        if (value & 1) {
            // Repeated writes of 1 change nothing. A 1 written during the release delay cancels
            // the pending AAh and starts the reset over.
            if (!in_reset_) {
                in_reset_ = true;
                resetting_ = false;
                scheduler_.Cancel(reset_event_);
                Reset();
            }
        } else if (in_reset_) {
            // Reached only after a held reset, so writing 0 by itself neither resets nor queues an
            // answer.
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

// Runs when the reset begins, not when it is released. The read latch is left alone, so the data
// port goes on giving the last byte read until AAh arrives.
void SbDsp::Reset() {
    if (transfer_)
        Finish(scheduler_.now());
    // Dropped without being started, because Finish, unlike EndBlock, does not look at the queue.
    queued_.reset();
    high_speed_ = false;
    speaker_on_ = false;
    stereo_input_ = false;
    command_.clear();
    replies_.clear();
    interrupt_status_ = 0;
    // Back to time constant 0, which WithRate turns into 256 microseconds for each cycle until a
    // rate is set.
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

// Every command the DSP takes, by code: the versions that have it, the argument bytes that follow
// it, and what it does once they are in. Commands no version has are left empty.
const std::array<SbDsp::CommandRow, 256>& SbDsp::Commands() {
    // Built once on first use and shared by all instances. The functions capture nothing, so they
    // fit plain pointers and get the DSP they act on as a parameter.
    static const std::array<CommandRow, 256> table = [] {
        std::array<CommandRow, 256> rows{};
        constexpr uint16_t kAny = 0x0000;
        constexpr uint16_t kLast = 0xFFFF;
        auto add = [&rows](Command command, uint16_t first, uint16_t last, uint8_t arguments,
                           void (*run)(SbDsp&, uint8_t)) {
            rows[static_cast<uint8_t>(command)] = {first, last, arguments, run};
        };
        // Direct output, MIDI, identification and ADPCM: taken, nothing to model.
        auto taken = [](SbDsp&, uint8_t) {};

        // A command that does nothing still needs a row: its argument count makes WriteCommandByte
        // swallow the bytes after it. Without one, the sample byte after 10h would be looked up as
        // a command.
        add(Command::DirectOutput, kAny, kLast, 1, taken);
        add(Command::Output8SingleCycle, kAny, kLast, 2, [](SbDsp& dsp, uint8_t) {
            // The length arrives low byte first and less one: FFh 0Fh gives 0FFFh + 1 = 4096
            // cycles.
            dsp.Begin(dsp.WithRate(
                {.channels = dsp.OutputChannels(), .block_cycles = dsp.ArgumentWord(0) + 1}));
        });
        add(Command::Adpcm2SingleCycle, kAny, kLast, 2, taken);
        add(Command::Adpcm2ReferenceSingleCycle, kAny, kLast, 2, taken);
        add(Command::Output8AutoInit, 0x200, kLast, 0, [](SbDsp& dsp, uint8_t) {
            // The sum is made in 32 bits, so a block size of FFFFh gives 65536 cycles and does not
            // wrap to 0.
            dsp.Begin(dsp.WithRate({.channels = dsp.OutputChannels(),
                                    .auto_init = true,
                                    .block_cycles = dsp.block_size_ + 1u}));
        });
        add(Command::Adpcm2ReferenceAutoInit, 0x200, kLast, 0, taken);
        add(Command::DirectInput, kAny, kLast, 0, [](SbDsp& dsp, uint8_t) {
            dsp.Reply(0x80); // an idle input sits at the unsigned midpoint
        });
        add(Command::Input8SingleCycle, kAny, kLast, 2, [](SbDsp& dsp, uint8_t) {
            dsp.Begin(dsp.WithRate({.kind = Kind::Input,
                                    .channels = dsp.InputChannels(),
                                    .block_cycles = dsp.ArgumentWord(0) + 1}));
        });
        add(Command::Input8AutoInit, 0x200, kLast, 0, [](SbDsp& dsp, uint8_t) {
            dsp.Begin(dsp.WithRate({.kind = Kind::Input,
                                    .channels = dsp.InputChannels(),
                                    .auto_init = true,
                                    .block_cycles = dsp.block_size_ + 1u}));
        });
        add(Command::MidiWrite, kAny, kLast, 1, taken);
        add(Command::TimeConstant, kAny, kLast, 1, [](SbDsp& dsp, uint8_t) {
            // Affects only transfers commanded afterwards: WithRate copies the period into each
            // Transfer, so one running or queued keeps its own.
            dsp.rate_ = {true, dsp.Argument(0), 0};
        });
        auto set_rate = [](SbDsp& dsp, uint8_t) {
            // High byte first, the reverse of ArgumentWord: 56h 22h is 5622h = 22050 Hz. The clamp
            // also keeps the rate above zero, which WithRate needs for its divisor.
            auto hertz = static_cast<uint16_t>(dsp.Argument(0) << 8 | dsp.Argument(1));
            dsp.rate_ = {false, 0, std::clamp(hertz, kMinimumRate, kMaximumRate)};
        };
        add(Command::OutputRate, 0x400, kLast, 2, set_rate);
        add(Command::InputRate, 0x400, kLast, 2, set_rate);
        add(Command::ContinueAutoInit8, 0x400, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.ExitAutoInit(8, false); });
        add(Command::ContinueAutoInit16, 0x400, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.ExitAutoInit(16, false); });
        add(Command::BlockSize, 0x200, kLast, 2, [](SbDsp& dsp, uint8_t) {
            dsp.block_size_ = static_cast<uint16_t>(dsp.ArgumentWord(0));
        });
        add(Command::Adpcm4SingleCycle, kAny, kLast, 2, taken);
        add(Command::Adpcm4ReferenceSingleCycle, kAny, kLast, 2, taken);
        add(Command::Adpcm3SingleCycle, kAny, kLast, 2, taken);
        add(Command::Adpcm3ReferenceSingleCycle, kAny, kLast, 2, taken);
        add(Command::Adpcm4ReferenceAutoInit, 0x200, kLast, 0, taken);
        add(Command::Adpcm3ReferenceAutoInit, 0x200, kLast, 0, taken);
        add(Command::Silence, kAny, kLast, 2, [](SbDsp& dsp, uint8_t) {
            dsp.Begin(
                dsp.WithRate({.kind = Kind::Silence, .block_cycles = dsp.ArgumentWord(0) + 1}));
        });
        // 90h/91h output, 98h/99h input; the even codes auto-initialise.
        auto high_speed = [](SbDsp& dsp, uint8_t command) {
            bool input = command & 0x08;
            // Set as soon as the command is taken, even if the transfer has to queue, so
            // WriteCommandByte drops what follows from here on.
            dsp.high_speed_ = true;
            dsp.Begin(dsp.WithRate({.kind = input ? Kind::Input : Kind::Output,
                                    .channels = input ? dsp.InputChannels() : dsp.OutputChannels(),
                                    .auto_init = (command & 1) == 0,
                                    .high_speed = true,
                                    .block_cycles = dsp.block_size_ + 1u}));
        };
        add(Command::HighSpeedOutputAutoInit, 0x201, kLast, 0, high_speed);
        add(Command::HighSpeedOutputSingleCycle, 0x201, kLast, 0, high_speed);
        add(Command::HighSpeedInputAutoInit, 0x201, kLast, 0, high_speed);
        add(Command::HighSpeedInputSingleCycle, 0x201, kLast, 0, high_speed);
        add(Command::MonoInput, 0x300, 0x3FF, 0,
            [](SbDsp& dsp, uint8_t) { dsp.stereo_input_ = false; });
        add(Command::StereoInput, 0x300, 0x3FF, 0,
            [](SbDsp& dsp, uint8_t) { dsp.stereo_input_ = true; });
        // Bxh (16-bit) and Cxh (8-bit) with bit 0 clear: the 4.xx transfers, bit 3 for input,
        // bit 2 for auto-initialise; then a mode byte and the length.
        for (int code = 0xB0; code <= 0xCE; code += 2) {
            // Bit 1 of the code is not looked at, so C4h and C6h start the same transfer. C6h 20h
            // FFh 07h, for example, is 8-bit unsigned stereo output, auto-initialised, in blocks
            // of 07FFh + 1 = 2048 cycles.
            rows[code] = {0x400, kLast, 3, [](SbDsp& dsp, uint8_t command) {
                              uint8_t mode = dsp.Argument(0);
                              dsp.Begin(dsp.WithRate({
                                  .kind = (command & 0x08) ? Kind::Input : Kind::Output,
                                  .bits = static_cast<uint8_t>((command & 0xF0) == 0xB0 ? 16 : 8),
                                  .channels = static_cast<uint8_t>((mode & kModeStereo) ? 2 : 1),
                                  .is_signed = (mode & kModeSigned) != 0,
                                  .auto_init = (command & 0x04) != 0,
                                  .block_cycles = dsp.ArgumentWord(1) + 1,
                              }));
                          }};
        }
        add(Command::Pause8, kAny, kLast, 0, [](SbDsp& dsp, uint8_t) { dsp.Pause(8); });
        add(Command::SpeakerOn, kAny, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.speaker_on_ = true; });
        add(Command::SpeakerOff, kAny, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.speaker_on_ = false; });
        add(Command::Continue8, kAny, kLast, 0, [](SbDsp& dsp, uint8_t) { dsp.Continue(8); });
        add(Command::Pause16, 0x400, kLast, 0, [](SbDsp& dsp, uint8_t) { dsp.Pause(16); });
        add(Command::Continue16, 0x400, kLast, 0, [](SbDsp& dsp, uint8_t) { dsp.Continue(16); });
        add(Command::SpeakerStatus, kAny, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.Reply(dsp.speaker_on_ ? 0xFF : 0x00); });
        add(Command::ExitAutoInit16, 0x400, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.ExitAutoInit(16, true); });
        add(Command::ExitAutoInit8, 0x200, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.ExitAutoInit(8, true); });
        add(Command::Invert, 0x200, kLast, 1,
            [](SbDsp& dsp, uint8_t) { dsp.Reply(static_cast<uint8_t>(~dsp.Argument(0))); });
        add(Command::Version, kAny, kLast, 0, [](SbDsp& dsp, uint8_t) {
            // Major byte first: version 0405h answers 04h, then 05h.
            dsp.Reply(static_cast<uint8_t>(dsp.version_ >> 8));
            dsp.Reply(static_cast<uint8_t>(dsp.version_));
        });
        add(Command::Identify, kAny, kLast, 1, taken);
        add(Command::Copyright, 0x300, kLast, 0, [](SbDsp& dsp, uint8_t) {
            for (char c : kCopyright)
                dsp.Reply(static_cast<uint8_t>(c));
            dsp.Reply(0);
        });
        add(Command::WriteTest, 0x200, kLast, 1,
            [](SbDsp& dsp, uint8_t) { dsp.test_register_ = dsp.Argument(0); });
        add(Command::ReadTest, 0x200, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.Reply(dsp.test_register_); });
        add(Command::Interrupt8, kAny, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.RaiseInterrupt(kInterrupt8); });
        add(Command::Interrupt16, 0x400, kLast, 0,
            [](SbDsp& dsp, uint8_t) { dsp.RaiseInterrupt(kInterrupt16); });
        return rows;
    }();
    return table;
}

bool SbDsp::HasCommand(uint8_t command) const {
    const CommandRow& row = Commands()[command];
    return row.run && version_ >= row.first_version && version_ <= row.last_version;
}

// Asked once, when the command runs; a later change of the mixer switch leaves that transfer's
// channel count as it is.
uint8_t SbDsp::OutputChannels() const {
    return (version_ >> 8) == 3 && pins_.stereo_output && pins_.stereo_output() ? 2 : 1;
}

uint8_t SbDsp::InputChannels() const {
    return (version_ >> 8) == 3 && stereo_input_ ? 2 : 1;
}

void SbDsp::WriteCommandByte(uint8_t value) {
    // While resetting, and in high-speed mode, the DSP's firmware is not reading commands.
    if (in_reset_ || resetting_ || high_speed_)
        return;
    // Comes before the lookup, so a byte that is then ignored as unknown makes the DSP busy as
    // well.
    busy_until_ = scheduler_.now() + kWriteBusy;
    // Only the first byte is checked. Later ones are arguments whatever their value, and a
    // rejected one leaves `command_` empty for the next.
    if (command_.empty() && !HasCommand(value))
        return;
    command_.push_back(value);
    const CommandRow& row = Commands()[command_[0]];
    // The command byte counts too: 14h with two arguments runs on the third byte, 48h likewise,
    // and D1h at once.
    if (command_.size() == 1u + row.arguments) {
        row.run(*this, command_[0]);
        // Has to follow the call, since the row's function reads its arguments out of `command_`.
        command_.clear();
    }
}

SbDsp::Transfer SbDsp::WithRate(Transfer transfer) const {
    // Time constant A5h (165) gives 1000 x (256 - 165) = 91000 ns a cycle. Even FFh leaves 1000
    // ns, so the period is never zero and can be divided by.
    if (rate_.from_time_constant) {
        // The time constant times each channel-sample, whatever the channel count.
        transfer.period_numerator = 1000 * (256 - rate_.time_constant);
        transfer.period_denominator = 1;
    } else {
        // The rate counts frames while a cycle moves one channel-sample: 22050 Hz stereo becomes
        // 1000000000 / 44100 ns.
        transfer.period_numerator = kNanosecondsPerSecond;
        transfer.period_denominator = static_cast<int64_t>(rate_.hertz) * transfer.channels;
    }
    return transfer;
}

// There is one queue slot, so a second command during the same block replaces the first. A stalled
// transfer counts as running and is queued behind; a paused one has no block end to wait for, so
// it is ended here.
void SbDsp::Begin(const Transfer& transfer) {
    if (transfer_ && !transfer_->paused) {
        queued_ = transfer;
        return;
    }
    if (transfer_)
        Finish(scheduler_.now());
    Start(transfer, scheduler_.now());
}

// `when` may lie before the present: EndBlock passes the old block's end, so a queued transfer
// follows without a gap. Cycle numbers start again from 0.
void SbDsp::Start(Transfer transfer, MachineTime when) {
    transfer.origin = when;
    transfer.origin_cycle = 0;
    transfer.next_cycle = 0;
    transfer.block_end = transfer.block_cycles;
    transfer_ = transfer;
    // Only output reaches the sink; recordings and silence blocks run without any call to it.
    if (transfer.kind == Kind::Output && pins_.sink)
        pins_.sink->TransferStarted(when, Format(transfer));
    ScheduleBlockEnd();
}

void SbDsp::Finish(MachineTime when) {
    assert(transfer_);
    // The buffered samples belong to this transfer and must reach the sink before its end is
    // announced.
    FlushSamples();
    if (transfer_->kind == Kind::Output && pins_.sink)
        pins_.sink->TransferEnded(when);
    transfer_.reset();
    scheduler_.Cancel(block_event_);
}

void SbDsp::EndBlock(MachineTime when) {
    Transfer& transfer = *transfer_;
    // Read now because Finish destroys the transfer that the reference points to.
    uint8_t interrupt = transfer.bits == 16 ? kInterrupt16 : kInterrupt8;
    if (transfer.auto_init && !transfer.exit_after_block && !queued_) {
        // The end moves on while origin and cycle count stay, so successive blocks share one time
        // base: with 2048 cycles a block, the ends are 2048, 4096, 6144.
        transfer.block_end += transfer.block_cycles;
        ScheduleBlockEnd();
    } else {
        if (transfer.high_speed && !transfer.auto_init)
            high_speed_ = false;
        Finish(when);
        if (queued_) {
            // Copied out and the slot emptied before starting, or the next block end would find it
            // queued again.
            Transfer next = *queued_;
            queued_.reset();
            Start(next, when);
        }
    }
    RaiseInterrupt(interrupt);
}

// Moves one cycle and returns false if the channel gave or took nothing. The caller advances
// `next_cycle`, so a failed cycle is tried again later under the same number. A DMA pin that is
// not connected counts as a channel that does not answer.
bool SbDsp::MoveCycle(MachineTime when) {
    Transfer& transfer = *transfer_;
    const bool sixteen = transfer.bits == 16;
    // Silence in the transfer's own format.
    const uint16_t silence =
        sixteen ? (transfer.is_signed ? 0x0000 : 0x8000) : (transfer.is_signed ? 0x00 : 0x80);
    switch (transfer.kind) {
    // Uses no DMA channel, so this kind cannot stall; its cycles only count time up to the block
    // end.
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
    // The buffer carries a single time, that of its first sample; the sink works out the others
    // from the period.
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
    // 128 bits because the product outgrows 64: at 45000 Hz stereo the denominator is 90000, and
    // about 28 hours of nanoseconds would overflow.
    const __int128 elapsed = (now - transfer.origin).nanoseconds();
    uint64_t cycle =
        transfer.origin_cycle + static_cast<uint64_t>((elapsed + 1) * transfer.period_denominator /
                                                      transfer.period_numerator);
    // The quotient can be one too high. With a 91000 ns period and 90999 ns elapsed it gives 91000
    // / 91000 = 1, yet cycle 1 is due at 91000, so this steps back to 0. It stops at `next_cycle`,
    // which the caller has found due.
    while (cycle > transfer.next_cycle && CycleTime(cycle) > now)
        --cycle;
    while (CycleTime(cycle + 1) <= now)
        ++cycle;
    return cycle;
}

// Needs `read_dma8_run` connected and `next_cycle` due and inside the block, as CatchUp checks; at
// least one cycle is then wanted.
bool SbDsp::MoveDueRun(MachineTime now) {
    Transfer& transfer = *transfer_;
    // With next cycle 100, last due cycle 163 and block end 128, the run is 28 cycles; the rest
    // waits until EndBlock has dealt with the block.
    const uint64_t end = std::min(LastCycleDueBy(now) + 1, transfer.block_end);
    const size_t wanted = static_cast<size_t>(end - transfer.next_cycle);
    run_.resize(wanted);
    const size_t moved = pins_.read_dma8_run(run_.data(), wanted);
    if (moved > 0) {
        // Before 4.00 the speaker switch disconnects the output amplifier; the DAC still runs.
        if (version_ < 0x400 && !speaker_on_)
            std::fill_n(run_.begin(), moved, transfer.is_signed ? 0x00 : 0x80);
        // Must be worked out before `next_cycle` advances, as it is the time of the run's first
        // byte.
        if (samples_.empty())
            samples_time_ = CycleTime(transfer.next_cycle);
        samples_.insert(samples_.end(), run_.begin(), run_.begin() + moved);
        transfer.next_cycle += moved;
    }
    return moved == wanted;
}

// Scaling the whole distance keeps fractions from adding up: 441 cycles at 22050 Hz come to
// exactly 20000000 ns, where 441 steps of 45351 ns would be 209 ns short.
MachineTime SbDsp::CycleTime(uint64_t cycle) const {
    const Transfer& transfer = *transfer_;
    auto elapsed = static_cast<int64_t>(cycle - transfer.origin_cycle);
    return transfer.origin + Duration::Nanoseconds(ScaleDown(elapsed, transfer.period_numerator,
                                                             transfer.period_denominator));
}

// Makes the next cycle due at `when` and keeps its number, so a block interrupted at cycle 100 of
// 128 still has 28 to go. Flushing comes first because samples on either side of the gap are not
// evenly spaced.
void SbDsp::Restart(MachineTime when) {
    FlushSamples();
    transfer_->origin = when;
    transfer_->origin_cycle = transfer_->next_cycle;
}

// Cancels first, so calling it again moves the event rather than adding one. Paused and stalled
// transfers get none, as their end time is unknown.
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
    // Each pass moves cycles, ends a block or leaves the loop. The transfer is fetched anew each
    // time because EndBlock may have replaced or removed it.
    while (transfer_ && !transfer_->paused) {
        Transfer& transfer = *transfer_;
        if (transfer.next_cycle < transfer.block_end) {
            if (transfer.stalled) {
                // The transfer's clock restarts with the first cycle the channel answers.
                Restart(now);
                // Each failed try has moved the origin to the present, so time spent stalled is
                // never made up by a burst of late cycles. With the block event cancelled, the
                // tries come from port accesses or outside calls to CatchUp.
                if (!MoveCycle(now))
                    break;
                // Cleared before ScheduleBlockEnd, which skips stalled transfers.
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
            // Given the due time, not the present, so samples carry the moment they were put out
            // however late the catch-up comes.
            if (!MoveCycle(due)) {
                transfer.stalled = true;
                FlushSamples();
                scheduler_.Cancel(block_event_);
                break;
            }
            ++transfer.next_cycle;
            continue;
        }
        // One period after the last cycle: four cycles of 91 microseconds move at 0, 91, 182 and
        // 273, and the block ends at 364.
        MachineTime end = CycleTime(transfer.block_end);
        if (end > now)
            break;
        EndBlock(end);
    }
    // Everything moved in this call goes out together, even across the blocks of an
    // auto-initialise transfer.
    FlushSamples();
    catching_up_ = false;
}

void SbDsp::FlushSamples() {
    if (samples_.empty())
        return;
    if (pins_.sink)
        pins_.sink->SamplesPlayed(samples_time_, samples_);
    // Emptied even without a sink, or the buffer would grow for as long as the DSP plays. A sink
    // must copy what it wants to keep, since its span points into this buffer.
    samples_.clear();
}

void SbDsp::Pause(uint8_t bits) {
    // D0h leaves a 16-bit transfer alone and D5h an 8-bit one. Cycles due before the pause have
    // already moved, because WritePort caught up first.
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
    // The next cycle becomes due at once, whatever part of its period had passed before the pause.
    // A stalled transfer is left for CatchUp to restart when its channel answers.
    if (!transfer_->stalled)
        Restart(scheduler_.now());
    ScheduleBlockEnd();
}

void SbDsp::ExitAutoInit(uint8_t bits, bool exit) {
    // Only leaves a mark for EndBlock to read, so the current block plays to its end. A queued
    // transfer is not touched.
    if (transfer_ && transfer_->bits == bits && transfer_->auto_init)
        transfer_->exit_after_block = exit;
}

// The line is shared by both bits and reported only as it rises: a second block end before the
// acknowledgement sets its bit again without another call. The bit is stored first, so the
// callback can already read it.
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
    // From cycle to frame: 22050 Hz stereo has 1000000000 / 44100 ns a cycle, doubled and reduced
    // to 20000000 / 441 ns a frame. Reducing also lets equal periods compare equal in AudioFormat.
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
