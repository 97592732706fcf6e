/*
 * Keeps pending events in a binary heap and steps the clock from one due time to the next as it
 * calls them back. Scheduling, cancelling and popping all change the heap's front, so each
 * refreshes the cached due time that the inline AdvanceTo tests before it calls RunDueEvents.
 */
#include "pc/bus/scheduler.h"

#include <algorithm>
#include <cassert>

namespace pc {

// The standard heap functions put the greatest element first, so "greater" means later here: the
// earliest event reaches the front, and the lowest order wins a tie.
bool Scheduler::Later(const Pending& a, const Pending& b) {
    if (a.when != b.when)
        return a.when > b.when;
    return a.order > b.order;
}

Scheduler::EventType Scheduler::RegisterEvent(std::string name, Callback callback) {
    types_.push_back({std::move(name), std::move(callback)});
    return EventType{static_cast<int>(types_.size()) - 1};
}

const std::string& Scheduler::EventName(EventType type) const {
    assert(type.index >= 0 && type.index < static_cast<int>(types_.size()));
    return types_[type.index].name;
}

void Scheduler::ScheduleIn(EventType type, Duration delay, uint64_t userdata) {
    ScheduleAt(type, now_ + delay, userdata);
}

void Scheduler::ScheduleAt(EventType type, MachineTime when, uint64_t userdata) {
    assert(type.index >= 0 && type.index < static_cast<int>(types_.size()));
    heap_.push_back({when, next_order_++, type.index, userdata});
    std::push_heap(heap_.begin(), heap_.end(), Later);
    NoteFront();
}

void Scheduler::Cancel(EventType type) {
    auto removed = std::remove_if(heap_.begin(), heap_.end(),
                                  [&](const Pending& p) { return p.type == type.index; });
    if (removed == heap_.end())
        return;
    heap_.erase(removed, heap_.end());
    // Erasing from the middle breaks the heap order, so it is rebuilt whole.
    std::make_heap(heap_.begin(), heap_.end(), Later);
    NoteFront();
}

bool Scheduler::IsScheduled(EventType type) const {
    return std::any_of(heap_.begin(), heap_.end(),
                       [&](const Pending& p) { return p.type == type.index; });
}

void Scheduler::RunDueEvents(MachineTime target) {
    while (!heap_.empty() && heap_.front().when <= target) {
        std::pop_heap(heap_.begin(), heap_.end(), Later);
        Pending event = heap_.back();
        heap_.pop_back();
        // The event is already copied and removed, because its callback may schedule or cancel and
        // so reshape the heap.
        NoteFront();
        Duration late;
        // With the clock at 150, an event due at 100 leaves the clock alone and runs 50 late.
        if (event.when > now_)
            now_ = event.when;
        else
            late = now_ - event.when;
        types_[event.type].callback(event.userdata, late);
    }
    if (target > now_)
        now_ = target;
}

} // namespace pc
