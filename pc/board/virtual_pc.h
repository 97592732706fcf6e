// The virtual PC: one machine, its clock, its devices, and the calls a program makes into it.
//
// The program runs on one host thread. Every call into the machine (a port access, a memory
// service, a BIOS or DOS call, a halt, the poll of a spin loop) first lets time pass: by a fixed
// cost in the sim clock, to the host's time in the real clock. Device events due by then run,
// and the interrupts they raise are taken, while the interrupt flag is set, before the call
// itself goes on.
#pragma once

#include "pc/board/board.h"
#include "pc/board/code_space.h"
#include "pc/board/display.h"
#include "pc/board/dma_controllers.h"
#include "pc/board/host_edges.h"
#include "pc/board/pacer.h"
#include "pc/board/recorders.h"
#include "pc/board/registers.h"
#include "pc/board/settings.h"
#include "pc/board/sound_card.h"
#include "pc/bus/far_ptr.h"
#include "pc/bus/io_bus.h"
#include "pc/bus/machine_time.h"
#include "pc/bus/memory.h"
#include "pc/bus/scheduler.h"
#include "pc/chips/i8253.h"
#include "pc/chips/i8259.h"
#include "pc/chips/text_adapter.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class Keyboard;

// Fixed costs of the sim clock. A real 8088 at 4.77 MHz is in the same range; what matters is
// that they are fixed, so that a run gives the same timeline every time.
struct SimCosts {
    static constexpr Duration kPortAccess = Duration::Microseconds(1);
    static constexpr Duration kMemoryAccess = Duration::Microseconds(1);
    static constexpr Duration kPoll = Duration::Microseconds(5);
    static constexpr Duration kServiceCall = Duration::Microseconds(20);
    static constexpr Duration kInterruptEntry = Duration::Microseconds(10);
    // Block moves by the processor, per byte moved or filled.
    static constexpr Duration kBlockMovePerByte = Duration::Nanoseconds(500);
};

class Machine final : public Board {
  public:
    // `host` gives the terminal, window and sound device the settings may ask for; without one
    // the machine has none of them.
    explicit Machine(const Settings& settings, HostEdges* host = nullptr);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Chooses the display and the card from the settings; false with `error` set when they
    // cannot be had.
    bool Configure(std::string* error);
    // The name the host shows for the machine (the window's title).
    void set_title(std::string title) { title_ = std::move(title); }
    // Replaces the display (tests capture console text this way).
    void SetDisplay(std::unique_ptr<Display> display) { ReplaceDisplay(std::move(display)); }
    // Feeds `recorders` from now on (the trace, the screen and the sound recordings), once the
    // machine has booted.
    void StartRecordings(Recorders recorders);
    // A recording or the trace could not be written: stops the run, or, while the machine shuts
    // down, keeps the failure for the caller to report.
    void OutputFailed(const std::string& failure);

    // --- Calls a program makes ---
    uint8_t In(uint16_t port);
    void Out(uint16_t port, uint8_t value) override;
    uint16_t InWord(uint16_t port);
    void OutWord(uint16_t port, uint16_t value);
    uint8_t Peek(FarPtr address);
    void Poke(FarPtr address, uint8_t value);
    uint16_t PeekWord(FarPtr address);
    void PokeWord(FarPtr address, uint16_t value);
    void Move(FarPtr destination, FarPtr source, uint32_t bytes);
    void Fill(FarPtr destination, uint16_t pattern, uint32_t units, uint8_t unit);
    void CopyIn(FarPtr destination, const void* source, uint32_t bytes);
    void CopyOut(void* destination, FarPtr source, uint32_t bytes);
    uint16_t Flags() const { return interrupt_flag_ ? Registers::kInterrupt : 0; }
    void Halt() override;
    // The poll of a spin loop.
    void Poll();
    // The program polls and finds nothing (an empty keyboard buffer, a spin loop's poll). In
    // the real clock, when that poll is the only call it made since its last one, the poll
    // takes a fixed span waited on the host (events taken as they fall due, ended early by host
    // input), instead of letting the program spin. The sim clock is left as it is.
    void WaitWhileIdle() override;
    void SoftwareInterrupt(uint8_t vector, Registers& registers) override;
    void CallAsInterrupt(FarPtr handler, Registers& registers);
    FarPtr ProgramRoutine(const void* key, const char* name, std::function<void()> routine);
    FarPtr program_data_segment() const;

    // --- For the BIOS, DOS and devices ---
    // Lets `cost` of machine time pass (sim) and takes the interrupts that are due.
    void Spend(Duration cost) {
        // The common case in the sim clock: nothing falls due within the call and nothing waits
        // to be taken, so time only moves.
        MachineTime target = scheduler_.now() + cost;
        if (sim_clock_ && scheduler_.NothingDueBy(target) &&
            host_poll_countdown_ + 1 < kHostPollCalls &&
            !break_requested_.load(std::memory_order_relaxed) &&
            !(interrupt_flag_ && pics_.InterruptPending())) {
            ++host_poll_countdown_;
            scheduler_.AdvanceTo(target);
            return;
        }
        SpendAndAttend(cost);
    }
    // Lets time pass for `span` with the interrupts taken as they come (a wait inside a service
    // that runs with interrupts enabled, such as a disk transfer).
    void Pass(Duration span) override;
    // Stops the program: one line on standard error, then the program ends with exit code 125
    // (thrown as a ProgramExit, so the process that started it goes on and puts the host back).
    [[noreturn]] void Stop(const std::string& reason) override;
    // Reads vector `vector` and runs the routine it points at, as an interrupt would.
    void RunVector(uint8_t vector, Registers& registers) {
        // The same vectors are taken again and again and rarely change: each remembers the
        // routine its address last led to, by the vector's four bytes.
        const uint32_t bytes = memory_.ReadVectorBytes(vector);
        VectorRoute& route = vector_routes_[vector];
        if (route.bytes != bytes || !route.entry) [[unlikely]]
            Reroute(route, bytes);
        bool saved_flag = interrupt_flag_;
        interrupt_flag_ = false;
        RunEntry(*route.entry, registers);
        interrupt_flag_ = saved_flag;
    }
    void RunRoutineAt(FarPtr address, Registers& registers) {
        const CodeSpace::Entry* entry = code_.Find(address);
        if (!entry)
            StopAtMissingCode(address);
        RunEntry(*entry, registers);
    }
    void RunEntry(const CodeSpace::Entry& entry, Registers& registers) {
        if (handler_depth_ >= kDeepestHandlerNesting)
            StopAtDeepNesting();
        ++handler_depth_;
        entry.Run(registers);
        --handler_depth_;
        ScreenMayHaveChanged();
    }
    bool interrupt_flag() const { return interrupt_flag_; }
    // The card reads memory by DMA lazily: before a write to memory it may still read, it is
    // brought up to now, so it sees memory as it was at each transfer's own time. Only while a
    // transfer runs, and only for writes into the DMA blocks its channels address (not the
    // screen, say).
    void BeforeMemoryWrite(FarPtr destination, uint32_t bytes) override {
        if (sound_card_ && sound_card_->transfer_running())
            CatchUpCardBefore(destination, bytes);
    }
    void SetProgramSegments(uint16_t code, uint16_t data) override {
        program_code_segment_ = code;
        program_data_segment_ = data;
    }
    // The card's output goes to these sinks (the recorder, the host sound device).
    AudioFanOut& audio_sinks() { return audio_sinks_; }
    SoundCard* sound_card() { return sound_card_.get(); }

    // Checks the visible screen and hands it to the recorder and the display.
    void ScreenMayHaveChanged() {
        if (memory_.video_generation() + video_->state_version() != last_screen_generation_)
            TakeChangedScreen();
    }
    TextScreen VisibleScreen() const;

    MachineTime now() const { return scheduler_.now(); }
    const Settings& settings() const override { return settings_; }
    Memory& memory() override { return memory_; }
    IoBus& bus() override { return bus_; }
    Scheduler& scheduler() { return scheduler_; }
    InterruptControllers& pics() { return pics_; }
    I8253& pit() { return pit_; }
    CodeSpace& code() override { return code_; }
    Keyboard& keyboard() override { return *keyboard_; }
    VideoCard& video() override { return *video_; }
    TraceSink* trace() { return trace_.get(); }
    Pacer& pacer() { return *pacer_; }
    // The BLASTER text the virtual PC's own boot files would set (empty: none).
    const std::string& blaster_text() const { return blaster_text_; }

    // Ends the machine: recordings closed, host display and devices put back. Idempotent.
    void Shutdown();
    // Every host file that could not be written completely, one line each ("KESPC_RECORD:
    // cannot write DIR/screen.bin: No space left on device").
    const std::vector<std::string>& output_failures() const { return output_failures_; }

    // A request to break into the program (Ctrl-Break, the host's SIGINT).
    void RequestBreak() { break_requested_.store(true); }
    // The machine the host's signals reach (Ctrl-C as Ctrl-Break, the ending signals), read in
    // signal handlers and the terminal's: whoever runs the program sets it, and clears it (a
    // machine clears it when it goes).
    static void SetSignalTarget(Machine* machine);
    static Machine* signal_target();
    // Takes a pending break now, through INT 23h (DOS does so while it waits for input).
    void TakeBreak() override;
    // A request to end the process by `signal_number` (SIGTERM, SIGHUP, SIGQUIT), safe from a
    // signal handler; false when one is already pending. The program ends at the machine's next
    // call (TakeEnding); program start then finishes the recordings and the trace, puts the
    // host back and ends the process by the signal.
    bool RequestEnd(int signal_number);
    // Throws a ProgramEndedBySignal when such a request is pending.
    void TakeEnding() override;

  private:
    // Every this many calls the pacer is asked whether the machine is to yield to the host.
    static constexpr uint32_t kHostPollCalls = 64;
    // Spend's slower way: events due, interrupts or a break to take, the host to attend to.
    void SpendAndAttend(Duration cost);
    [[noreturn]] void StopAtMissingCode(FarPtr address);
    // A handler that enables interrupts and is interrupted again before it ends, over and over.
    static constexpr int kDeepestHandlerNesting = 64;
    [[noreturn]] void StopAtDeepNesting();
    void TakeChangedScreen();
    void TakeInterrupts();
    void AdvanceTakingInterrupts(MachineTime target);
    // Takes the host's keys and lets the display present: when the pacer says a yield is due,
    // or at once (keys the host says are waiting, a screen handed over since the last present).
    enum class HostLook : uint8_t { WhenDue, Now };
    void PollHost(HostLook look = HostLook::WhenDue);
    // Waits on the host (real clock) until machine time `until`, or until the host has input,
    // then takes an ending that was asked for and catches the card up for the sound device.
    void WaitOnHost(MachineTime until);
    void CatchUpCardBefore(FarPtr destination, uint32_t bytes);

    Settings settings_;
    HostEdges* host_;
    Scheduler scheduler_;
    Memory memory_;
    IoBus bus_;
    InterruptControllers pics_;
    I8253 pit_;
    CodeSpace code_;
    std::unique_ptr<Pacer> pacer_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<VideoCard> video_;
    DmaControllers dma_;
    std::unique_ptr<SoundCard> sound_card_;
    AudioFanOut audio_sinks_;
    std::unique_ptr<AudioRecordingSink> audio_recorder_;
    // The host sound device: opened at the start for KESPC_AUDIO=device, or with the card's
    // first transfer for auto with the real clock, so a program that plays nothing never opens it.
    class HostAudioGate;
    std::unique_ptr<HostAudioGate> host_audio_gate_;
    std::unique_ptr<SoundDevice> host_audio_;
    MachineTime last_audio_catch_up_;
    bool OpenHostAudio(SoundDeviceNeed need, std::string* error);
    std::unique_ptr<TraceSink> trace_;
    std::unique_ptr<ScreenSink> screen_recorder_;
    struct VectorRoute {
        uint32_t bytes = 0; // the vector's four bytes when `entry` was found
        const CodeSpace::Entry* entry = nullptr;
    };
    // Finds the routine a changed vector leads to; stops the machine when no code is there.
    void Reroute(VectorRoute& route, uint32_t bytes);
    std::array<VectorRoute, 256> vector_routes_{};
    std::string blaster_text_;
    uint16_t program_code_segment_ = 0;
    uint16_t program_data_segment_ = 0;
    std::vector<std::string> output_failures_;
    std::string title_ = "virtual PC";
    bool sim_clock_ = false;
    bool shut_down_ = false;
    // Set from the SIGINT handler.
    std::atomic<bool> break_requested_{false};
    std::atomic<int> ending_signal_{0};
    int handler_depth_ = 0;
    // Hardware interrupt handlers running, and when the program itself last ran outside them.
    int hardware_depth_ = 0;
    MachineTime program_ran_at_;
    uint32_t host_poll_countdown_ = 0;
    // Calls that took the slower way through Spend (every call, in the real clock), and their
    // count at the last idle poll.
    uint64_t attended_calls_ = 0;
    uint64_t attended_calls_at_idle_poll_ = 0;
    uint64_t last_screen_generation_ = ~0ull;
    // The last idle poll took its span ahead of the host, so the program's next calls may stand
    // as far ahead before they wait.
    bool idle_ahead_ = false;
    // A screen was handed to the display since it was last told to present.
    bool screen_since_present_ = false;
    bool window_close_taken_ = false;
};

} // namespace pc
