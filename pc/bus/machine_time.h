// Machine time: one integer clock, in nanoseconds, shared by every device of the virtual PC.
//
// Nanoseconds keep recordings and traces free of conversions; devices whose own clocks do not
// divide a nanosecond (the PIT's 105/88 MHz, a sound card's sample clock) count their own input
// clocks as integers and convert to machine time with one rounding per event, so they never drift.
#pragma once

#include <compare>
#include <cstdint>

namespace pc {

// A span of machine time. No implicit conversion from or to plain integers.
class Duration {
  public:
    constexpr Duration() = default;
    static constexpr Duration Nanoseconds(int64_t ns) { return Duration(ns); }
    static constexpr Duration Microseconds(int64_t us) { return Duration(us * 1000); }
    static constexpr Duration Milliseconds(int64_t ms) { return Duration(ms * 1000000); }
    static constexpr Duration Seconds(int64_t s) { return Duration(s * 1000000000); }

    constexpr int64_t nanoseconds() const { return ns_; }

    constexpr Duration operator+(Duration other) const { return Duration(ns_ + other.ns_); }
    constexpr Duration operator-(Duration other) const { return Duration(ns_ - other.ns_); }
    constexpr Duration operator*(int64_t factor) const { return Duration(ns_ * factor); }
    constexpr Duration& operator+=(Duration other) {
        ns_ += other.ns_;
        return *this;
    }
    constexpr auto operator<=>(const Duration&) const = default;

  private:
    constexpr explicit Duration(int64_t ns) : ns_(ns) {}
    int64_t ns_ = 0;
};

// A point on the machine's timeline, counted from power-on.
class MachineTime {
  public:
    constexpr MachineTime() = default;
    static constexpr MachineTime FromNanoseconds(int64_t ns) { return MachineTime(ns); }

    constexpr int64_t nanoseconds() const { return ns_; }

    constexpr MachineTime operator+(Duration d) const { return MachineTime(ns_ + d.nanoseconds()); }
    constexpr MachineTime operator-(Duration d) const { return MachineTime(ns_ - d.nanoseconds()); }
    constexpr Duration operator-(MachineTime other) const {
        return Duration::Nanoseconds(ns_ - other.ns_);
    }
    constexpr MachineTime& operator+=(Duration d) {
        ns_ += d.nanoseconds();
        return *this;
    }
    constexpr auto operator<=>(const MachineTime&) const = default;

  private:
    constexpr explicit MachineTime(int64_t ns) : ns_(ns) {}
    int64_t ns_ = 0;
};

// value x numerator / denominator, rounded down, for a value of 0 or more. The product is never
// formed whole, so a count that runs for years cannot overflow: the result is exact whenever it
// and (denominator - 1) x numerator fit in 63 bits.
constexpr int64_t ScaleDown(int64_t value, int64_t numerator, int64_t denominator) {
    return value / denominator * numerator + value % denominator * numerator / denominator;
}

// The PIT's input clock, 105/88 MHz (the 14.31818 MHz crystal divided by 12).
inline constexpr int64_t kPitClockNumerator = 105000000;
inline constexpr int64_t kPitClockDenominator = 88;

// Machine time of the end of `clocks` PIT input clocks counted from `origin`, rounded down.
constexpr MachineTime PitClocksToTime(MachineTime origin, int64_t clocks) {
    // clocks * 88 / 105e6 seconds = clocks * 88000 / 105 ns.
    return origin + Duration::Nanoseconds(ScaleDown(clocks, 88000, 105));
}

// Whole PIT input clocks elapsed between `origin` and `now`.
constexpr int64_t PitClocksBetween(MachineTime origin, MachineTime now) {
    return ScaleDown((now - origin).nanoseconds(), 105, 88000);
}

} // namespace pc
