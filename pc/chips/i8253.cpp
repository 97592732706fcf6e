/*
 * Works out timer counts and outputs from elapsed time instead of ticking them. A running channel
 * holds the clock its count started on and the count loaded, and CountAt and OutAt derive the rest
 * for a given clock. Control words, loaded counts and gate changes go through Reprogram, which
 * settles the channel up to now, applies the change and, for channel 0, reports a rising output
 * and schedules the next one. Channel 0 alone uses a scheduler event; channel 2's output is
 * computed when Out2 asks.
 */
#include "pc/chips/i8253.h"

#include <algorithm>
#include <cassert>

namespace pc {

namespace {

enum class Port : uint16_t { Counter0 = 0, Counter1 = 1, Counter2 = 2, Control = 3 };

// Control word fields: select in bits 7..6, access in 5..4, mode in 3..1, BCD in bit 0.
enum class ControlWord : uint8_t {
    SelectShift = 6,
    AccessShift = 4,
    AccessMask = 0x03,
    ModeShift = 1,
    ModeMask = 0x07,
    Bcd = 0x01,
    SelectReadBack = 3,
};

// Shifts first, then masks, so the masks are given for bit 0 upwards: control word 36h has mode
// (36h >> 1) & 7 = 3.
constexpr uint8_t Field(uint8_t value, ControlWord shift, ControlWord mask) {
    return static_cast<uint8_t>((value >> static_cast<uint8_t>(shift)) &
                                static_cast<uint8_t>(mask));
}

// C++ division rounds towards zero, but a count that has run below zero needs rounding down:
// FloorDiv(-1, 4) is -1, which makes FloorMod(-1, 4) equal 3.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr int64_t FloorMod(int64_t a, int64_t b) {
    return a - FloorDiv(a, b) * b;
}

constexpr int32_t DecodeBcd(uint16_t value) {
    return ((value >> 12) & 0xF) * 1000 + ((value >> 8) & 0xF) * 100 + ((value >> 4) & 0xF) * 10 +
           (value & 0xF);
}

// Takes 0 to 9999 only, since the thousands digit is not reduced; Displayed applies the modulus
// first.
constexpr uint16_t EncodeBcd(int32_t value) {
    return static_cast<uint16_t>((value / 1000) << 12 | (value / 100 % 10) << 8 |
                                 (value / 10 % 10) << 4 | value % 10);
}

// Mode 3's high half-cycle; the low one is the rest of the period.
constexpr int64_t HighHalf(int64_t period) {
    // An odd period spends its extra clock high: 5 gives 3 high and 2 low.
    return (period + 1) / 2;
}

constexpr MachineTime kPowerOn{};

} // namespace

I8253::I8253(Scheduler& scheduler) : scheduler_(scheduler) {
    edge_event_ = scheduler_.RegisterEvent("i8253 out0 rising edge",
                                           [this](uint64_t, Duration) { OnChannel0Edge(); });
    // Set before PowerOn, which carries gate 2 over, so the gate starts low until SetGate2 raises
    // it.
    channels_[2].gate = false;
    PowerOn();
}

I8253::~I8253() {
    // The event's callback holds this object's pointer and must not run after it is gone.
    scheduler_.Cancel(edge_event_);
}

void I8253::PowerOn() {
    // Gate 2 is an input driven from outside, so clearing the channels must not change it.
    const bool gate2 = channels_[2].gate;
    channels_ = {};
    channels_[2].gate = gate2;
    scheduler_.Cancel(edge_event_);
    scheduled_edge_.reset();
}

// The clock edges that have happened by now. PitClocksBetween rounds a time down to clocks, while
// edges fall at PitClocksToTime, itself rounded down; the next edge may thus already be due.
int64_t I8253::Clock() const {
    const MachineTime now = scheduler_.now();
    int64_t clock = PitClocksBetween(kPowerOn, now);
    if (PitClocksToTime(kPowerOn, clock + 1) <= now)
        ++clock;
    return clock;
}

// The edge on which a count written now is loaded: the current one if it falls exactly now.
int64_t I8253::LoadClock() const {
    const int64_t clock = Clock();
    // Between edges 7 and 8 this gives 8, so a start can lie one clock ahead of Clock(). CountAt
    // and OutAt treat that wait as zero elapsed time.
    return PitClocksToTime(kPowerOn, clock) == scheduler_.now() ? clock : clock + 1;
}

uint8_t I8253::ReadByte(uint16_t port) {
    if (static_cast<Port>(port & 3) == Port::Control)
        return 0xFF;
    return ReadCount(port & 3);
}

void I8253::WriteByte(uint16_t port, uint8_t value) {
    if (static_cast<Port>(port & 3) == Port::Control)
        WriteControl(value);
    else
        WriteCount(port & 3, value);
}

void I8253::WriteControl(uint8_t value) {
    const int index = value >> static_cast<uint8_t>(ControlWord::SelectShift);
    // Select 3 names no counter, so the word is dropped before it can index channels_.
    if (index == static_cast<int>(ControlWord::SelectReadBack))
        return;
    const auto access =
        static_cast<Access>(Field(value, ControlWord::AccessShift, ControlWord::AccessMask));
    if (access == Access::Latch) {
        Channel& ch = channels_[index];
        // A latch not yet read out keeps its first value; a second latch command changes nothing.
        if (ch.latched)
            return;
        const int64_t clock = Clock();
        CatchUp(ch, clock);
        ch.latch = Displayed(ch, CountAt(ch, clock));
        ch.latched = true;
        return;
    }
    uint8_t mode = Field(value, ControlWord::ModeShift, ControlWord::ModeMask);
    // The top mode bit does not matter for the periodic modes, so 6 and 7 act as 2 and 3.
    if (mode >= 6)
        mode -= 4;
    Reprogram(index, [&](Channel& ch, int64_t clock) {
        // Taken first, because CountAt depends on the mode and state replaced below. The frozen
        // count is what reads show until a new one is loaded.
        ch.held = CountAt(ch, clock);
        ch.mode = mode;
        ch.access = access;
        ch.bcd = value & static_cast<uint8_t>(ControlWord::Bcd);
        ch.write_high_next = false;
        ch.read_high_next = false;
        ch.latched = false;
        ch.state = State::Stopped;
        ch.armed = false;
        ch.pending.reset();
        // OUT waits low in mode 0 and high in the others, so leaving mode 0 while OUT is low can
        // itself be a rising edge, which Reprogram reports.
        ch.idle_out = mode != 0;
    });
}

void I8253::WriteCount(int index, uint8_t value) {
    Channel& ch = channels_[index];
    switch (ch.access) {
    case Access::LowByte:
        LoadCount(index, value);
        break;
    case Access::HighByte:
        LoadCount(index, static_cast<uint16_t>(value << 8));
        break;
    case Access::LowThenHigh:
        if (!ch.write_high_next) {
            ch.written_low = value;
            ch.write_high_next = true;
            // In mode 0 the first byte already stops the count and drops OUT; in the other modes
            // the old count runs on until the second byte.
            if (ch.mode == 0) {
                Reprogram(index, [](Channel& c, int64_t clock) {
                    c.held = CountAt(c, clock);
                    c.state = State::Stopped;
                    c.idle_out = false;
                });
            }
        } else {
            ch.write_high_next = false;
            LoadCount(index, static_cast<uint16_t>(ch.written_low | value << 8));
        }
        break;
    case Access::Latch:
        assert(false && "a counter's access mode is never the latch command");
        break;
    }
}

void I8253::LoadCount(int index, uint16_t value) {
    Reprogram(index, [&](Channel& ch, int64_t clock) {
        ch.count_register = value;
        int32_t count = ch.bcd ? DecodeBcd(value) : value;
        // A written 0 means the longest count. It also keeps the period nonzero, as the divisions
        // by it need.
        if (count == 0)
            count = Modulus(ch);
        switch (ch.mode) {
        case 0:
        case 4:
            // These modes restart at once, even in mid-count. With the gate low the count waits in
            // held, from which SetGate2 starts it.
            ch.state = ch.gate ? State::Counting : State::Waiting;
            ch.start = LoadClock();
            ch.initial = count;
            ch.held = count;
            ch.armed = true;
            ch.idle_out = ch.mode != 0;
            break;
        case 1:
        case 5:
            // Modes 1 and 5 load on a gate trigger, so a count already running is not disturbed
            // and the new value waits in count_register.
            if (ch.state == State::Stopped) {
                ch.state = State::Waiting;
                ch.idle_out = true;
            }
            break;
        case 2:
        case 3:
            // A periodic count that is already running finishes its current half or period before
            // the new one takes over.
            if (ch.state == State::Counting && clock >= ch.start) {
                const int64_t period = ch.initial;
                const int64_t phase = FloorMod(clock - ch.start, period);
                const int64_t period_start = clock - phase;
                if (ch.mode == 3 && phase < HighHalf(period)) {
                    // Taken where OUT falls: the new timeline is then in its own low half.
                    ch.pending_at = period_start + HighHalf(period);
                    // With start 100, period 10 and a new count of 6 written at clock 112, the
                    // high half ends at 115. The new timeline starts at 112, so it is 3 clocks in
                    // at 115 and next rises at 118.
                    ch.pending_start = ch.pending_at - HighHalf(count);
                } else {
                    ch.pending_at = period_start + period;
                    ch.pending_start = ch.pending_at;
                }
                ch.pending = count;
            } else if (ch.state == State::Counting) {
                ch.initial = count; // written again before the load edge came
            } else if (ch.gate) {
                ch.state = State::Counting;
                ch.start = LoadClock();
                ch.initial = count;
            } else {
                ch.state = State::Waiting;
                // With the gate low, held only serves reads; the gate's rise loads count_register
                // again.
                ch.held = count;
                ch.idle_out = true;
            }
            break;
        }
    });
}

uint8_t I8253::ReadCount(int index) {
    Channel& ch = channels_[index];
    uint16_t value;
    if (ch.latched) {
        value = ch.latch;
    } else {
        // Without a latch each byte comes from the live count, so the two halves of a word may
        // belong to different counts.
        const int64_t clock = Clock();
        CatchUp(ch, clock);
        value = Displayed(ch, CountAt(ch, clock));
    }
    const auto low = static_cast<uint8_t>(value);
    const auto high = static_cast<uint8_t>(value >> 8);
    switch (ch.access) {
    case Access::LowByte:
        ch.latched = false;
        return low;
    case Access::HighByte:
        ch.latched = false;
        return high;
    case Access::LowThenHigh:
    case Access::Latch:
        break;
    }
    // After the flip, true means this read was the low byte. The latch is released only once the
    // high byte has gone out too.
    ch.read_high_next = !ch.read_high_next;
    if (ch.read_high_next)
        return low;
    ch.latched = false;
    return high;
}

void I8253::SetGate2(bool high) {
    Reprogram(2, [&](Channel& ch, int64_t clock) {
        if (ch.gate == high)
            return;
        ch.gate = high;
        // In modes 1 and 5 the gate only triggers, so its fall does not stop the count.
        const bool suspends = ch.mode != 1 && ch.mode != 5;
        if (!high) {
            if (!suspends || ch.state != State::Counting)
                return;
            // Must come before the state changes, since CountAt returns held for a channel that is
            // not counting.
            ch.held = CountAt(ch, clock);
            if (ch.mode == 2 || ch.mode == 3) {
                ch.idle_out = true;
            } else {
                ch.idle_out = OutAt(ch, clock);
                // Stays armed only if the terminal count is still ahead; otherwise resuming would
                // signal it a second time.
                ch.armed = ch.armed && clock - ch.start < ch.initial;
            }
            ch.pending.reset();
            ch.state = State::Waiting;
            return;
        }
        if (ch.state == State::Stopped)
            return;
        if (ch.mode == 0 || ch.mode == 4) {
            if (ch.state != State::Waiting)
                return;
            // Resumes as a new, shorter count: stopped with 40 left, it runs 40 clocks from the
            // load edge.
            ch.initial = ch.held > 0 ? ch.held : Modulus(ch);
        } else {
            // A trigger: modes 1, 2, 3 and 5 load the count register afresh.
            int32_t count = ch.bcd ? DecodeBcd(ch.count_register) : ch.count_register;
            // A one-shot still counting is restarted from the full count here, which lengthens its
            // pulse.
            ch.initial = count > 0 ? count : Modulus(ch);
            ch.armed = true;
            ch.pending.reset();
        }
        ch.state = State::Counting;
        ch.start = LoadClock();
    });
}

bool I8253::Out2() {
    Channel& ch = channels_[2];
    const int64_t clock = Clock();
    // A reload that has come due must be applied first, because OutAt does not look at pending.
    CatchUp(ch, clock);
    return OutAt(ch, clock);
}

void I8253::Reprogram(int index, const std::function<void(Channel&, int64_t clock)>& change) {
    // An OUT0 edge due now whose event has not run yet comes before the change.
    if (index == 0 && scheduled_edge_ && *scheduled_edge_ <= Clock())
        OnChannel0Edge();
    Channel& ch = channels_[index];
    // Read after the due edge has run, because its callback may have reprogrammed the channel.
    const int64_t clock = Clock();
    CatchUp(ch, clock);
    const bool out_before = OutAt(ch, clock);
    change(ch, clock);
    if (index != 0)
        return;
    // Only a rise caused by the change itself is reported here; rises from counting come through
    // the scheduled event.
    if (!out_before && OutAt(ch, clock) && on_channel0_edge)
        on_channel0_edge();
    ScheduleChannel0Edge(clock);
}

void I8253::CatchUp(Channel& ch, int64_t clock) {
    // One step is enough because a channel holds at most one pending count, a later write
    // replacing it. Call this before CountAt or OutAt.
    if (ch.state == State::Counting && ch.pending && clock >= ch.pending_at) {
        ch.start = ch.pending_start;
        ch.initial = *ch.pending;
        ch.pending.reset();
    }
}

int32_t I8253::CountAt(const Channel& ch, int64_t clock) {
    if (ch.state != State::Counting)
        return ch.held;
    const int64_t elapsed = std::max<int64_t>(0, clock - ch.start);
    const int64_t n = ch.initial;
    switch (ch.mode) {
    case 2:
        // Runs from n down to 1 and never shows 0: a count of 4 gives 4, 3, 2, 1.
        return static_cast<int32_t>(n - FloorMod(elapsed, n));
    case 3: {
        const int64_t phase = FloorMod(elapsed, n);
        const int64_t in_half = phase < HighHalf(n) ? phase : phase - HighHalf(n);
        // Falls by two in each half, starting from the even part of n: a count of 5 shows 4, 2, 0
        // while high and 4, 2 while low.
        return static_cast<int32_t>((n & ~int64_t{1}) - 2 * in_half);
    }
    default:
        // The count goes on past zero and wraps: 3 loaded and 4 clocks elapsed shows Modulus - 1.
        return static_cast<int32_t>(FloorMod(n - elapsed, Modulus(ch)));
    }
}

bool I8253::OutAt(const Channel& ch, int64_t clock) {
    if (ch.state != State::Counting)
        return ch.idle_out;
    const int64_t elapsed = std::max<int64_t>(0, clock - ch.start);
    const int64_t n = ch.initial;
    switch (ch.mode) {
    case 0:
    case 1:
        return !ch.armed || elapsed >= n;
    case 2:
        // Low for the last clock of each period. A period of 1 has no room for a high clock, so
        // OUT is kept high.
        return n < 2 || FloorMod(elapsed, n) != n - 1;
    case 3:
        return FloorMod(elapsed, n) < HighHalf(n);
    default:
        // Low for the single clock on which the count reaches zero, and only while armed.
        return !(ch.armed && elapsed == n);
    }
}

// Finds the first rise strictly later than `after`, or nothing if the channel will not rise again
// without being reprogrammed.
std::optional<int64_t> I8253::NextRisingEdge(const Channel& ch, int64_t after) {
    auto edge_of = [after](const Channel& c) -> std::optional<int64_t> {
        if (c.state != State::Counting)
            return std::nullopt;
        const int64_t n = c.initial;
        int64_t edge;
        switch (c.mode) {
        case 2:
        case 3: {
            if (n < 2)
                return std::nullopt;
            // The load itself is not an edge, so at least one whole period must pass. With start
            // 100, period 10 and `after` 110, the result is 120, because the rise at 110 is
            // excluded.
            const int64_t periods = std::max<int64_t>(1, FloorDiv(after - c.start, n) + 1);
            return c.start + periods * n;
        }
        case 0:
        case 1:
            edge = c.start + n;
            break;
        default:
            // The output falls when the count runs out and rises one clock later.
            edge = c.start + n + 1;
            break;
        }
        if (!c.armed || edge <= after)
            return std::nullopt;
        return edge;
    };
    std::optional<int64_t> edge = edge_of(ch);
    // An edge at or before the reload still belongs to the old timeline. A later one would not
    // happen, so the search is repeated on a copy that already has the new count.
    if (ch.pending && (!edge || *edge > ch.pending_at)) {
        Channel reloaded = ch;
        reloaded.start = ch.pending_start;
        reloaded.initial = *ch.pending;
        reloaded.pending.reset();
        edge = edge_of(reloaded);
    }
    return edge;
}

uint16_t I8253::Displayed(const Channel& ch, int32_t count) {
    // A full count equal to the modulus shows as 0, the value that was written for it.
    const auto value = static_cast<int32_t>(FloorMod(count, Modulus(ch)));
    return ch.bcd ? EncodeBcd(value) : static_cast<uint16_t>(value);
}

void I8253::ScheduleChannel0Edge(int64_t after) {
    // At most one edge is outstanding, so the old event goes before the new one is set.
    scheduler_.Cancel(edge_event_);
    scheduled_edge_ = NextRisingEdge(channels_[0], after);
    if (scheduled_edge_)
        scheduler_.ScheduleAt(edge_event_, PitClocksToTime(kPowerOn, *scheduled_edge_));
}

void I8253::OnChannel0Edge() {
    assert(scheduled_edge_);
    const int64_t edge = *scheduled_edge_;
    // Cleared before the callback, so that a callback that reprograms channel 0 does not deliver
    // this edge again.
    scheduled_edge_.reset();
    // Uses the edge's own clock, not the present one, so a late call still settles the channel as
    // of the edge.
    CatchUp(channels_[0], edge);
    if (on_channel0_edge)
        on_channel0_edge();
    // A callback that reprogrammed the channel may already have scheduled the next edge, and that
    // one must stand.
    if (!scheduled_edge_)
        ScheduleChannel0Edge(edge);
}

} // namespace pc
