// Intel 8253 programmable interval timer (three counters at ports 40h-43h of a PC).
//
// Behaviour follows the Intel 8253 and 8254 datasheets:
// - Control word: counter select, access (counter latch, LSB only, MSB only, LSB then MSB, with a
//   write and a read byte flip-flop per counter), mode 0..5 (6 and 7 are 2 and 3), BCD. Writing a
//   control word stops the counter and sets OUT to the mode's initial level (low in mode 0, high
//   otherwise) until a count arrives.
// - A count is loaded into the counting element on the first input clock edge at or after its
//   write; count 0 means 65536 (10000 in BCD). Mode 0: OUT low, high at terminal count, N clocks
//   after the load; counting wraps on. Mode 1/5: started by a rising edge of GATE. Mode 2: OUT low
//   for the last of every N clocks, a rising edge every N clocks. Mode 3: OUT high for (N+1)/2 and
//   low for N/2 clocks, the count stepping by two (odd counts load N-1), a rising edge every N
//   clocks. Mode 4: OUT low for one clock at terminal count.
// - A count written while counting: modes 2 and 3 take it at the next reload (end of the period in
//   mode 2, end of the current half-cycle in mode 3); modes 0 and 4 restart with it on the next
//   clock (in mode 0 the first byte of a two-byte count already stops the counter and drops OUT);
//   modes 1 and 5 keep it for the next trigger.
// - GATE low suspends counting in modes 0, 2, 3 and 4 and forces OUT high in modes 2 and 3; its
//   rising edge reloads in modes 2 and 3 and triggers in modes 1 and 5. Counters 0 and 1 have GATE
//   tied high; counter 2's comes from the board, low at power-on.
// - The counter latch command holds the count until it has been read (a second latch before
//   that is ignored).
//
// The input clock is 105/88 MHz, its edges at whole clock counts from power-on, so every time the
// chip predicts comes from an integer clock count with one rounding. The count is computed from
// machine time when read; only counter 0's OUT makes scheduler events, one per rising edge.
// Every register access happens at the scheduler's current time.
//
// Left out: the 8254's read-back command (a control word with select 11b is ignored, as on the
// 8253) and its status byte. Reading port 43h returns FFh. A count of 1 in modes 2 and 3, which
// the datasheet forbids, keeps OUT high with no edges, so it cannot flood the machine. BCD counts
// with digits above 9 are taken at their weighted value.
#pragma once

#include "pc/bus/io_bus.h"
#include "pc/bus/machine_time.h"
#include "pc/bus/scheduler.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace pc {

class I8253 : public PortDevice {
  public:
    explicit I8253(Scheduler& scheduler);
    ~I8253() override;
    I8253(const I8253&) = delete;
    I8253& operator=(const I8253&) = delete;

    // All counters stopped, OUT high, LSB-then-MSB access in mode 0, count register 0. The BIOS
    // then programs counter 0 itself (36h to 43h, then 00h, 00h to 40h).
    void PowerOn();

    // The board passes `port & 3`: 0..2 are the counters' data ports, 3 the control word.
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    void SetGate2(bool high);
    bool Out2();

    // The count register as last written (0 standing for 65536 or, in BCD, 10000).
    uint16_t reload(int channel) const { return channels_[channel].count_register; }
    uint8_t mode(int channel) const { return channels_[channel].mode; }

    // Every rising edge of counter 0's OUT (the board wires it to IRQ 0).
    std::function<void()> on_channel0_edge;

  private:
    enum class Access : uint8_t { Latch = 0, LowByte = 1, HighByte = 2, LowThenHigh = 3 };
    enum class State : uint8_t {
        Stopped,  // control word written, no count yet
        Waiting,  // count written, waiting for GATE (suspended, or a one-shot not triggered)
        Counting, // the counting element runs from `start`
    };

    struct Channel {
        uint8_t mode = 0;
        Access access = Access::LowThenHigh;
        bool bcd = false;
        bool gate = true;
        bool write_high_next = false;
        bool read_high_next = false;
        uint8_t written_low = 0;
        uint16_t count_register = 0;
        bool latched = false;
        uint16_t latch = 0;

        State state = State::Stopped;
        int64_t start = 0;   // clock at which the counting element was loaded
        int32_t initial = 0; // its value then, 1..modulus
        bool armed = false;  // one-shot modes: the terminal count is still to come
        int32_t held = 0;    // the counting element's value while not counting
        bool idle_out = true;
        // Modes 2 and 3: a count written while counting, taken at clock `pending_at`, from where
        // the timeline runs as if it had started at `pending_start`.
        std::optional<int32_t> pending;
        int64_t pending_at = 0;
        int64_t pending_start = 0;
    };

    void WriteControl(uint8_t value);
    void WriteCount(int index, uint8_t value);
    void LoadCount(int index, uint16_t value);
    uint8_t ReadCount(int index);
    void Reprogram(int index, const std::function<void(Channel&, int64_t clock)>& change);

    int64_t Clock() const;
    int64_t LoadClock() const;
    static int32_t Modulus(const Channel& ch) { return ch.bcd ? 10000 : 65536; }
    static void CatchUp(Channel& ch, int64_t clock);
    static int32_t CountAt(const Channel& ch, int64_t clock);
    static bool OutAt(const Channel& ch, int64_t clock);
    static std::optional<int64_t> NextRisingEdge(const Channel& ch, int64_t after);
    static uint16_t Displayed(const Channel& ch, int32_t count);

    void ScheduleChannel0Edge(int64_t after);
    void OnChannel0Edge();

    Scheduler& scheduler_;
    Scheduler::EventType edge_event_;
    std::optional<int64_t> scheduled_edge_;
    std::array<Channel, 3> channels_;
};

} // namespace pc
