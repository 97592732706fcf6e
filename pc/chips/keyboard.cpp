/*
 * Puts scripted keystrokes straight into the BIOS keyboard ring buffer in emulated memory.
 * LoadScript splits the script: keys with a time are typed by a scheduler event, the others one
 * per call of TypeNextUntimed. Head and tail are kept in that memory as offsets from the BIOS data
 * area's base, so they are read afresh for each access.
 */
#include "pc/chips/keyboard.h"

#include "pc/bus/bios_data_area.h"
#include "pc/bus/memory.h"

#include <algorithm>

namespace pc {

Keyboard::Keyboard(Memory& memory, Scheduler& scheduler) : memory_(memory), scheduler_(scheduler) {
    timed_event_ = scheduler_.RegisterEvent("scripted key", [this](uint64_t, Duration) {
        // Keys scheduled for the same moment arrive in script order.
        MachineTime now = scheduler_.now();
        while (next_timed_ < timed_.size() && *timed_[next_timed_].at_ns <= now.nanoseconds())
            Type(timed_[next_timed_++].key);
        if (next_timed_ < timed_.size())
            scheduler_.ScheduleAt(timed_event_,
                                  MachineTime::FromNanoseconds(*timed_[next_timed_].at_ns));
    });
}

void Keyboard::LoadScript(const std::vector<ScriptedKey>& script) {
    // A time applies to the keys after it: those keys are typed at that time, in order.
    for (const ScriptedKey& key : script) {
        if (key.at_ns)
            timed_.push_back(key);
        else
            untimed_.push_back(key.key);
    }
    // The event handler walks the list by index and stops at the first later key, so it must be in
    // time order; a stable sort keeps script order among equal times.
    std::stable_sort(timed_.begin(), timed_.end(), [](const ScriptedKey& a, const ScriptedKey& b) {
        return *a.at_ns < *b.at_ns;
    });
    if (!timed_.empty())
        scheduler_.ScheduleAt(timed_event_, MachineTime::FromNanoseconds(*timed_.front().at_ns));
}

bool Keyboard::Type(KeyStroke key) {
    uint16_t head = memory_.Read16(bios_data::kKeyboardHead);
    uint16_t tail = memory_.Read16(bios_data::kKeyboardTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= bios_data::kKeyboardBufferEnd)
        next = bios_data::kKeyboardBufferStart;
    // One slot stays unused, because head equal to tail has to mean empty.
    if (next == head)
        return false;
    // Enter, ASCII 0Dh with scan code 1Ch, is stored as 1C0Dh.
    memory_.Write16(bios_data::kBiosDataBase + tail,
                    static_cast<uint16_t>(key.ascii | (key.scan << 8)));
    memory_.Write16(bios_data::kKeyboardTail, next);
    ++keys_stored_;
    return true;
}

// The buffer must not be empty: head is not compared with tail here, nor in TakeFromBuffer, so the
// caller has to check first.
KeyStroke Keyboard::PeekBuffer() const {
    uint16_t head = memory_.Read16(bios_data::kKeyboardHead);
    uint16_t word = memory_.Read16(bios_data::kBiosDataBase + head);
    return KeyStroke{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
}

KeyStroke Keyboard::TakeFromBuffer() {
    KeyStroke key = PeekBuffer();
    uint16_t head = static_cast<uint16_t>(memory_.Read16(bios_data::kKeyboardHead) + 2);
    if (head >= bios_data::kKeyboardBufferEnd)
        head = bios_data::kKeyboardBufferStart;
    memory_.Write16(bios_data::kKeyboardHead, head);
    return key;
}

bool Keyboard::TypeNextUntimed() {
    if (untimed_.empty())
        return false;
    Type(untimed_.front());
    untimed_.pop_front();
    return true;
}

bool Keyboard::ScriptPending() const {
    return !untimed_.empty() || next_timed_ < timed_.size();
}

} // namespace pc
