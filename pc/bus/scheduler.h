// The machine's event scheduler.
//
// Event types are registered once with a name; events are scheduled relative to now or at an
// absolute time; ties run in the order they were scheduled. While time advances, each due event
// runs with the clock standing at its own due time, so a device sees exact timestamps. A callback
// is told how late it runs (only an event scheduled into the past runs late), so a periodic event
// that reschedules by `period - late` never drifts. A heap in a plain vector holds the queue.
#pragma once

#include "pc/bus/machine_time.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pc {

class Scheduler {
  public:
    using Callback = std::function<void(uint64_t userdata, Duration late)>;

    struct EventType {
        int index = -1;
        bool operator==(const EventType&) const = default;
    };

    EventType RegisterEvent(std::string name, Callback callback);
    const std::string& EventName(EventType type) const;

    void ScheduleIn(EventType type, Duration delay, uint64_t userdata = 0);
    void ScheduleAt(EventType type, MachineTime when, uint64_t userdata = 0);
    // Removes every pending event of this type.
    void Cancel(EventType type);
    bool IsScheduled(EventType type) const;

    MachineTime now() const { return now_; }
    std::optional<MachineTime> NextEventTime() const {
        if (heap_.empty())
            return std::nullopt;
        return heap_.front().when;
    }
    // True when no event is due at or before `target`: advancing there only moves the clock.
    bool NothingDueBy(MachineTime target) const { return target < next_due_; }

    // Runs every event due at or before `target`, including events those callbacks schedule
    // within the span, then leaves the clock at `target`. Time never moves backwards: a target
    // before now only runs what is already due.
    void AdvanceTo(MachineTime target) {
        if (NothingDueBy(target)) {
            if (target > now_)
                now_ = target;
            return;
        }
        RunDueEvents(target);
    }

  private:
    struct Pending {
        MachineTime when;
        uint64_t order;
        int type;
        uint64_t userdata;
    };
    static bool Later(const Pending& a, const Pending& b);
    void RunDueEvents(MachineTime target);

    struct Registered {
        std::string name;
        Callback callback;
    };

    MachineTime now_;
    uint64_t next_order_ = 0;
    std::vector<Pending> heap_;
    // The time of the earliest pending event, or the end of time with none: kept beside the
    // heap so the common question (is anything due?) is one comparison.
    MachineTime next_due_ = MachineTime::FromNanoseconds(INT64_MAX);
    void NoteFront() {
        next_due_ = heap_.empty() ? MachineTime::FromNanoseconds(INT64_MAX) : heap_.front().when;
    }
    std::vector<Registered> types_;
};

} // namespace pc
