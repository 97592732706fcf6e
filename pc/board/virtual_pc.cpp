#include "pc/board/virtual_pc.h"

#include "pc/board/null_display.h"
#include "pc/bus/bios_data_area.h"
#include "pc/chips/keyboard.h"
#include "pc/chips/text_adapter.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace pc {

static_assert(std::atomic<Machine*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

namespace {

std::atomic<Machine*> signal_target_machine{nullptr};

// A halt in the sim clock that sees no interrupt for this long can only be a program waiting
// on something that will never happen.
constexpr Duration kLongestSimHalt = Duration::Seconds(600);

// Hardware interrupt handlers that keep the program from running for this long are an interrupt
// storm: a device interrupts again before its handler has ended, every time, so the program never
// gets another instruction in. A healthy handler takes well under a millisecond and the program
// runs between any two interrupts.
constexpr Duration kLongestStarvation = Duration::Seconds(5);

// The machine time a poll takes when the program does nothing but poll (real clock): long
// enough that an idle program costs the host next to nothing, short enough that a program
// counting its idle turns keeps a fine measure.
constexpr Duration kIdlePollSpan = Duration::Milliseconds(2);
// How far idle polls may take the machine ahead of the host before it waits for the host to
// catch up: the host then wakes about every 8 ms instead of every poll, and a key typed
// meanwhile is seen at once, its answer shown at most this late.
constexpr Duration kIdleLead = Duration::Milliseconds(6);

// While the host sound device plays, the card is caught up at least this often.
constexpr Duration kAudioCatchUpSpan = Duration::Milliseconds(5);

} // namespace

// Hands the card's output to the host sound device, opening it with the first transfer.
class Machine::HostAudioGate final : public AudioSink {
  public:
    explicit HostAudioGate(Machine& machine) : machine_(machine) {}
    void TransferStarted(MachineTime when, const AudioFormat& format) override {
        if (!machine_.host_audio_ && !given_up_) {
            std::string error;
            given_up_ = !machine_.OpenHostAudio(SoundDeviceNeed::IfPresent, &error);
        }
        if (machine_.host_audio_)
            machine_.host_audio_->TransferStarted(when, format);
    }
    void SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) override {
        if (machine_.host_audio_)
            machine_.host_audio_->SamplesPlayed(when, bytes);
    }
    void TransferEnded(MachineTime when) override {
        if (machine_.host_audio_)
            machine_.host_audio_->TransferEnded(when);
    }

  private:
    Machine& machine_;
    bool given_up_ = false;
};

bool Machine::OpenHostAudio(SoundDeviceNeed need, std::string* error) {
    if (!host_) {
        *error = "this program has no sound device";
        return false;
    }
    host_audio_ = host_->OpenSoundDevice(scheduler_.now(), need, error);
    if (!host_audio_)
        return false;
    static_cast<RealPacer&>(*pacer_).SetSampleClock(host_audio_.get());
    last_audio_catch_up_ = scheduler_.now();
    return true;
}

Machine::Machine(const Settings& settings, HostEdges* host)
    : settings_(settings), host_(host), memory_(settings.memory_kib), pit_(scheduler_),
      dma_(memory_) {
    sim_clock_ = settings_.clock == ClockMode::Sim;
    if (sim_clock_)
        pacer_ = std::make_unique<SimPacer>();
    else
        pacer_ = std::make_unique<RealPacer>();
    ReplaceDisplay(std::make_unique<NullDisplay>());
    keyboard_ = std::make_unique<Keyboard>(memory_, scheduler_);
    video_ =
        std::make_unique<VideoCard>(settings_.video, memory_, [this] { return scheduler_.now(); });

    bus_.Claim(0x20, 2, pics_.master());
    bus_.Claim(0xA0, 2, pics_.slave());
    bus_.Claim(0x40, 4, &pit_);
    video_->Attach(bus_);
    dma_.ClaimPorts(bus_);
    pit_.on_channel0_edge = [this] { pics_.RaiseIrq(0); };
}

Machine::~Machine() {
    Shutdown();
    Machine* self = this;
    signal_target_machine.compare_exchange_strong(self, nullptr);
}

void Machine::SetSignalTarget(Machine* machine) {
    signal_target_machine.store(machine);
}

Machine* Machine::signal_target() {
    return signal_target_machine.load();
}

bool Machine::Configure(std::string* error) {
    std::optional<CardConfig> card = ParseCardSetting(settings_.card);
    if (!card) {
        *error = "KESPC_CARD must be a model (none, sb1, sb2, sb2.1, sbpro, sbpro2, sb16, awe32, "
                 "live) and resource words A<port> I<irq> D<dma> H<dma16> E<port>, not \"" +
                 settings_.card + "\"";
        return false;
    }
    if (card->model != CardModel::None) {
        // The ISA bus's IRQ 2 pin reaches the second controller's line 9 on an AT.
        int line = card->irq == 2 ? 9 : card->irq;
        sound_card_ = std::make_unique<SoundCard>(
            *card, scheduler_, dma_, [this, line] { pics_.RaiseIrq(line); }, &audio_sinks_);
        sound_card_->ClaimPorts(bus_);
        dma_.set_device_sync([this] { sound_card_->CatchUp(); });
    }
    blaster_text_ = BlasterText(*card);

    if (settings_.audio == AudioOutput::Device) {
        if (settings_.clock == ClockMode::Sim) {
            *error = "KESPC_AUDIO=device needs the real clock: the sim clock runs faster than "
                     "any sound device plays";
            return false;
        }
        std::string reason;
        if (!OpenHostAudio(SoundDeviceNeed::Required, &reason)) {
            *error = "KESPC_AUDIO=device: " + reason;
            return false;
        }
    }
    if (sound_card_ && settings_.clock == ClockMode::Real && settings_.audio != AudioOutput::None) {
        host_audio_gate_ = std::make_unique<HostAudioGate>(*this);
        audio_sinks_.Add(host_audio_gate_.get());
    }

    DisplayKind kind = settings_.display;
    bool terminal = host_ && host_->OutputIsTerminal();
    if (kind == DisplayKind::Auto)
        kind = terminal ? DisplayKind::Term : DisplayKind::None;
    switch (kind) {
    case DisplayKind::Term: {
        if (!terminal) {
            *error = "KESPC_DISPLAY=term needs standard output to be a terminal";
            return false;
        }
        std::unique_ptr<Display> screen = host_->OpenTerminal(
            [] {
                if (Machine* machine = signal_target())
                    machine->RequestBreak();
                return true;
            },
            TermOptions{settings_.term_view, settings_.term_colors, settings_.term_blocks}, error);
        if (!screen) {
            *error = "KESPC_DISPLAY=term: " + *error;
            return false;
        }
        ReplaceDisplay(std::move(screen));
        break;
    }
    case DisplayKind::Window: {
        std::unique_ptr<Display> window;
        if (host_)
            window = host_->OpenWindow(title_, error);
        else
            *error = "this program has no window";
        if (!window) {
            *error = "KESPC_DISPLAY=window: " + *error;
            return false;
        }
        ReplaceDisplay(std::move(window));
        break;
    }
    case DisplayKind::None:
    case DisplayKind::Auto:
        ReplaceDisplay(std::make_unique<NullDisplay>());
        break;
    }
    return true;
}

void Machine::StartRecordings(Recorders recorders) {
    trace_ = std::move(recorders.trace);
    if (trace_) {
        bus_.SetObserver([this](IoBus::Access access, uint16_t port, uint16_t value) {
            static constexpr const char* kNames[] = {"in", "out", "inw", "outw"};
            trace_->Port(scheduler_.now(), kNames[static_cast<int>(access)], port, value);
        });
        pics_.on_request = [this](int irq) { trace_->Event(scheduler_.now(), "irq", irq); };
        pics_.on_end_of_interrupt = [this](int irq) {
            trace_->Event(scheduler_.now(), "eoi", irq);
        };
    }
    audio_recorder_ = std::move(recorders.audio);
    if (audio_recorder_)
        audio_sinks_.Add(audio_recorder_.get());
    screen_recorder_ = std::move(recorders.screen);
    if (screen_recorder_) {
        last_screen_generation_ = ~0ull;
        ScreenMayHaveChanged();
    }
}

void Machine::Shutdown() {
    if (shut_down_)
        return;
    shut_down_ = true;
    if (sound_card_)
        sound_card_->CatchUp();
    if (host_audio_) {
        // Let the last of the sound be heard, then give the clock back to the host.
        host_audio_->Drain(scheduler_.now());
        static_cast<RealPacer&>(*pacer_).ClearSampleClock();
        host_audio_.reset();
    }
    // A file that fails while it is finished is reported with the others, not by stopping.
    if (audio_recorder_)
        audio_recorder_->Close();
    if (screen_recorder_)
        screen_recorder_->Close();
    if (trace_)
        trace_->Close();
    if (display_)
        display_->Finish();
    if (int error = StandardOutputError())
        OutputFailed(std::string("cannot write standard output: ") + std::strerror(error));
}

void Machine::OutputFailed(const std::string& failure) {
    output_failures_.push_back(failure);
    // Mid-run, nothing more can be recorded whole: the run ends here rather than going on to
    // end as if all was well.
    if (!shut_down_)
        Stop(failure);
}

// --- time and interrupts ---

void Machine::CatchUpCardBefore(FarPtr destination, uint32_t bytes) {
    // A write that wraps its segment may reach anywhere in it.
    uint32_t linear = destination.linear();
    if (destination.offset + bytes > 0x10000u) {
        linear = static_cast<uint32_t>(destination.segment) << 4;
        bytes = 0x10000;
    }
    // Past 1 MiB the address wraps to its start: any block may be reached.
    if (linear + bytes > Memory::kSize) {
        linear = 0;
        bytes = Memory::kSize;
    }
    const CardConfig& card = sound_card_->config();
    if (dma_.BlockOverlaps(card.dma8, linear, bytes) ||
        dma_.BlockOverlaps(card.dma16, linear, bytes))
        sound_card_->CatchUp();
}

void Machine::AdvanceTakingInterrupts(MachineTime target) {
    // An interrupt is taken when its device raises it, not at the end of the call it falls in:
    // the rest of the call's time passes after the handler, as on the processor, whose
    // instructions take an interrupt between them.
    for (;;) {
        std::optional<MachineTime> next = scheduler_.NextEventTime();
        if (!next || *next > target) {
            scheduler_.AdvanceTo(target);
            return;
        }
        scheduler_.AdvanceTo(*next);
        if (interrupt_flag_ && pics_.InterruptPending()) {
            Duration remaining = target - scheduler_.now();
            TakeInterrupts();
            target = scheduler_.now() + remaining;
        }
    }
}

void Machine::SpendAndAttend(Duration cost) {
    ++attended_calls_;
    TakeEnding();
    if (hardware_depth_ == 0)
        program_ran_at_ = scheduler_.now();
    MachineTime target =
        sim_clock_ ? scheduler_.now() + cost
                   : pacer_->Target(scheduler_.now(), cost, idle_ahead_ ? kIdleLead : Duration());
    if (scheduler_.NothingDueBy(target))
        scheduler_.AdvanceTo(target);
    else
        AdvanceTakingInterrupts(target);
    // The card hands over its samples when it catches up; the host device must have them well
    // within its lead.
    if (host_audio_ && scheduler_.now() - last_audio_catch_up_ >= kAudioCatchUpSpan) {
        last_audio_catch_up_ = scheduler_.now();
        sound_card_->CatchUp();
    }
    if (++host_poll_countdown_ >= kHostPollCalls) {
        host_poll_countdown_ = 0;
        PollHost();
    }
    if (handler_depth_ == 0 && break_requested_.load(std::memory_order_relaxed))
        TakeBreak();
    if (interrupt_flag_ && pics_.InterruptPending())
        TakeInterrupts();
}

bool Machine::RequestEnd(int signal_number) {
    int none = 0;
    return ending_signal_.compare_exchange_strong(none, signal_number);
}

void Machine::TakeEnding() {
    // The request stays pending, so a second signal while the machine finishes ends the process
    // at once.
    if (int signal_number = ending_signal_.load(std::memory_order_relaxed))
        throw ProgramEndedBySignal{signal_number};
}

void Machine::TakeBreak() {
    if (!break_requested_.exchange(false))
        return;
    Registers r;
    RunVector(0x23, r);
}

void Machine::Pass(Duration span) {
    MachineTime end = scheduler_.now() + span;
    while (scheduler_.now() < end) {
        std::optional<MachineTime> next = scheduler_.NextEventTime();
        MachineTime step = next && *next < end ? *next : end;
        if (!pacer_->is_sim())
            step = pacer_->WaitUntil(scheduler_.now(), step, nullptr);
        scheduler_.AdvanceTo(step);
        // Waiting for the transfer is the program's own time.
        if (hardware_depth_ == 0)
            program_ran_at_ = scheduler_.now();
        // A long wait (a file still being written) must not starve the host's sound device.
        if (host_audio_ && scheduler_.now() - last_audio_catch_up_ >= kAudioCatchUpSpan) {
            last_audio_catch_up_ = scheduler_.now();
            sound_card_->CatchUp();
        }
        TakeInterrupts();
    }
}

void Machine::TakeInterrupts() {
    while (interrupt_flag_ && pics_.InterruptPending()) {
        if (hardware_depth_ == 0 && scheduler_.now() - program_ran_at_ > kLongestStarvation)
            Stop("interrupt handlers kept the program from running for 5 seconds of machine time: "
                 "an interrupt comes again before its handler ends");
        uint8_t vector = pics_.Acknowledge();
        if (trace_)
            trace_->Event(scheduler_.now(), "int", vector);
        scheduler_.AdvanceTo(pacer_->Target(scheduler_.now(), SimCosts::kInterruptEntry));
        Registers r;
        ++hardware_depth_;
        RunVector(vector, r);
        --hardware_depth_;
    }
}

void Machine::StopAtMissingCode(FarPtr address) {
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", address.segment, address.offset);
    Stop(std::string("the program jumped to ") + where + ", where there is no code");
}

void Machine::Reroute(VectorRoute& route, uint32_t bytes) {
    const FarPtr handler{static_cast<uint16_t>(bytes >> 16), static_cast<uint16_t>(bytes)};
    route.bytes = bytes;
    route.entry = code_.Find(handler);
    if (!route.entry)
        StopAtMissingCode(handler);
}

void Machine::StopAtDeepNesting() {
    Stop("interrupt handlers nested more than 64 deep: a handler that enables interrupts is "
         "interrupted again before it ends");
}

void Machine::Halt() {
    Spend(Duration());
    if (!interrupt_flag_)
        Stop("the program halted with interrupts disabled, so nothing can wake it");
    MachineTime started = scheduler_.now();
    while (!pics_.InterruptPending()) {
        std::optional<MachineTime> next = scheduler_.NextEventTime();
        if (!next)
            Stop("the program halted and no interrupt can ever come");
        if (pacer_->is_sim()) {
            if (*next - started > kLongestSimHalt)
                Stop("the program halted and no interrupt came in 600 seconds of machine time");
            scheduler_.AdvanceTo(*next);
        } else {
            // A key typed meanwhile wakes the halt, as its interrupt would on the PC.
            const uint64_t keys_before = keyboard_->keys_stored();
            WaitOnHost(*next);
            if (keyboard_->keys_stored() != keys_before)
                return;
        }
    }
    if (hardware_depth_ == 0)
        program_ran_at_ = scheduler_.now();
    TakeInterrupts();
}

void Machine::WaitOnHost(MachineTime until) {
    if (host_audio_ && until - scheduler_.now() > kAudioCatchUpSpan)
        until = scheduler_.now() + kAudioCatchUpSpan;
    // Only a key that comes during the wait ends it: one the program left in the buffer is not
    // news, and ending every wait at once for it would make an idle program spin.
    const uint64_t keys_before = keyboard_->keys_stored();
    bool keys_waiting = false;
    MachineTime reached = pacer_->WaitUntil(
        scheduler_.now(), until,
        [this, keys_before, &keys_waiting] {
            PollHost(keys_waiting || screen_since_present_ ? HostLook::Now : HostLook::WhenDue);
            keys_waiting = false;
            return keyboard_->keys_stored() != keys_before || display_->Closed() ||
                   break_requested_.load(std::memory_order_relaxed) ||
                   ending_signal_.load(std::memory_order_relaxed) != 0;
        },
        // The display's own wait sleeps the whole span, woken by a key.
        [this, &keys_waiting](int64_t nanoseconds) {
            const Display::InputWait waited = display_->WaitForInput(nanoseconds);
            keys_waiting = waited == Display::InputWait::KeysWaiting;
            return waited != Display::InputWait::Unable;
        });
    scheduler_.AdvanceTo(reached);
    TakeEnding();
    if (host_audio_) {
        last_audio_catch_up_ = scheduler_.now();
        sound_card_->CatchUp();
    }
}

void Machine::Poll() {
    Spend(SimCosts::kPoll);
    WaitWhileIdle();
}

void Machine::WaitWhileIdle() {
    if (sim_clock_ || !pacer_->IdlePollsMayWait())
        return;
    // The poll's own call is the only one since the last poll: the program does nothing but
    // poll, and nothing it can see changes but by an event (an interrupt, a key). The poll then
    // takes a fixed span of machine time, waited on the host with the events taken as they fall
    // due, so each turn of an idle loop costs the same time whatever else runs, and a program
    // that counts its idle turns (the player's statistics) still measures its idle time.
    const bool only_polling = attended_calls_ == attended_calls_at_idle_poll_ + 1;
    if (only_polling && interrupt_flag_ && handler_depth_ <= 1 &&
        !break_requested_.load(std::memory_order_relaxed)) {
        const MachineTime end = scheduler_.now() + kIdlePollSpan;
        const uint64_t keys_before = keyboard_->keys_stored();
        while (scheduler_.now() < end) {
            std::optional<MachineTime> next = scheduler_.NextEventTime();
            const MachineTime step = next && *next < end ? *next : end;
            // With no event in the rest of the span, the poll takes it at once while the machine
            // stays within the lead of the host; then it waits for the host to catch up.
            idle_ahead_ = step == end &&
                          pacer_->MayRunAhead(scheduler_.now(), end - scheduler_.now(), kIdleLead);
            if (idle_ahead_)
                scheduler_.AdvanceTo(end);
            else
                WaitOnHost(step);
            if (hardware_depth_ == 0)
                program_ran_at_ = scheduler_.now();
            TakeInterrupts();
            // Host input ends the wait early, so the program sees it at once; a key that was
            // already in the buffer (the program polls without taking it) does not.
            if (scheduler_.now() < step || keyboard_->keys_stored() != keys_before ||
                break_requested_.load(std::memory_order_relaxed))
                break;
        }
    } else
        idle_ahead_ = false;
    attended_calls_at_idle_poll_ = attended_calls_;
}

void Machine::PollHost(HostLook look) {
    if (look == HostLook::WhenDue && !pacer_->YieldDue())
        return;
    screen_since_present_ = false;
    std::vector<KeyStroke> keys;
    display_->CollectKeys(keys);
    for (KeyStroke key : keys)
        keyboard_->Type(key);
    if (display_->Closed() && !window_close_taken_) {
        window_close_taken_ = true;
        RequestBreak();
    }
    display_->Present(pacer_->ShownTime(scheduler_.now()));
}

void Machine::Stop(const std::string& reason) {
    std::fflush(stdout);
    Shutdown();
    std::fprintf(stderr, "virtual PC: %s\n", reason.c_str());
    for (const std::string& failure : output_failures_)
        if (failure != reason)
            std::fprintf(stderr, "virtual PC: %s\n", failure.c_str());
    std::fflush(stderr);
    // Reported once, here: the exit code carries them from now on.
    output_failures_.clear();
    throw ProgramExit{125};
}

// --- the screen ---

TextScreen Machine::VisibleScreen() const {
    return video_->Visible(memory_.Read8(bios_data::kVideoMode));
}

void Machine::TakeChangedScreen() {
    last_screen_generation_ = memory_.video_generation() + video_->state_version();
    TextScreen screen = VisibleScreen();
    if (screen_recorder_)
        screen_recorder_->Offer(scheduler_.now(), screen);
    display_->ScreenChanged(scheduler_.now(), screen);
    screen_since_present_ = true;
}

} // namespace pc
