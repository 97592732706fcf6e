// The keyboard: where keystrokes come from and how they reach the BIOS keyboard buffer.
//
// Keys come from the keystroke script (timed keys are typed at their machine time; untimed ones
// one at a time, each when the program waits for a key with an empty buffer), from the host
// terminal and from the window. Each is stored in the BIOS keyboard buffer in the data area, as
// the BIOS keyboard interrupt would store it.
#pragma once

#include "pc/bus/bios_data_area.h"
#include "pc/bus/memory.h"
#include "pc/bus/scheduler.h"
#include "pc/chips/keys.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pc {

class Memory;

class Keyboard {
  public:
    Keyboard(Memory& memory, Scheduler& scheduler);

    // Takes the script: timed keys become events, untimed ones wait for a wait.
    void LoadScript(const std::vector<ScriptedKey>& script);

    // Stores a keystroke in the BIOS buffer; false when the buffer is full (the key is lost,
    // as on the PC).
    bool Type(KeyStroke key);

    bool BufferEmpty() const {
        return memory_.Read16(bios_data::kKeyboardHead) == memory_.Read16(bios_data::kKeyboardTail);
    }
    // How many keystrokes have been stored since the start: a wait on the host ends when a key
    // comes, not because one that came earlier still lies in the buffer.
    uint64_t keys_stored() const { return keys_stored_; }
    KeyStroke PeekBuffer() const;
    KeyStroke TakeFromBuffer();

    // Types the next untimed scripted key, when one is left.
    bool TypeNextUntimed();
    // True while a scripted key is still to come.
    bool ScriptPending() const;

  private:
    Memory& memory_;
    Scheduler& scheduler_;
    Scheduler::EventType timed_event_;
    std::vector<ScriptedKey> timed_;
    size_t next_timed_ = 0;
    std::deque<KeyStroke> untimed_;
    uint64_t keys_stored_ = 0;
};

} // namespace pc
