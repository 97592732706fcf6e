// The board as its firmware sees it: the memory, ports and devices the BIOS and DOS program, and
// the few machine operations a service needs (the interrupt flag, a software interrupt, time
// passing while it waits, a stop). The BIOS and DOS hold this, never the whole machine, so the
// board can be built and tested without them.
#pragma once

#include "pc/board/code_space.h"
#include "pc/board/display.h"
#include "pc/board/registers.h"
#include "pc/board/settings.h"
#include "pc/bus/io_bus.h"
#include "pc/bus/machine_time.h"
#include "pc/bus/memory.h"
#include "pc/chips/keyboard.h"
#include "pc/chips/text_adapter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace pc {

// Thrown when the program ends (DOS function 4Ch); caught where the program was started.
struct ProgramExit {
    uint8_t code;
};

// Thrown when the host asked the process to end by a signal (SIGTERM, SIGHUP, SIGQUIT); caught
// where the program was started, which finishes the machine's files and puts the host back,
// then ends the process by that signal.
struct ProgramEndedBySignal {
    int signal_number;
};

class Board {
  public:
    virtual ~Board() = default;

    virtual const Settings& settings() const = 0;
    virtual Memory& memory() = 0;
    virtual IoBus& bus() = 0;
    virtual CodeSpace& code() = 0;
    virtual Keyboard& keyboard() = 0;
    virtual VideoCard& video() = 0;
    // The display and the interrupt flag are reached on every keyboard poll: plain members.
    Display& display() { return *display_; }
    // Tells the display that the program reads the keyboard, until it has done what it needs.
    void KeyboardWanted() {
        if (!keyboard_settled_)
            keyboard_settled_ = display_->KeyboardWanted();
    }

    // A port write by the processor: time passes first, as for the program's own.
    virtual void Out(uint16_t port, uint8_t value) = 0;
    void SetInterruptFlag(bool enabled) { interrupt_flag_ = enabled; }
    virtual void SoftwareInterrupt(uint8_t vector, Registers& registers) = 0;
    // Waits for the next interrupt.
    virtual void Halt() = 0;
    // The program polled and found nothing: a machine that runs in host time may wait on the
    // host a while, taking the events that fall due.
    virtual void WaitWhileIdle() = 0;
    // Lets time pass for `span` with the interrupts taken as they come.
    virtual void Pass(Duration span) = 0;
    // Takes a pending break now, through INT 23h.
    virtual void TakeBreak() = 0;
    // Ends the program now (a ProgramEndedBySignal) when the host has asked the process to end.
    virtual void TakeEnding() = 0;
    // Brings the devices that read memory by DMA up to now before `bytes` at `destination` are
    // written.
    virtual void BeforeMemoryWrite(FarPtr destination, uint32_t bytes) = 0;
    // Where the program's code and data sit, once DOS has loaded it.
    virtual void SetProgramSegments(uint16_t code, uint16_t data) = 0;
    // Stops the program: one line on standard error, then it ends with exit code 125.
    [[noreturn]] virtual void Stop(const std::string& reason) = 0;

  protected:
    void ReplaceDisplay(std::unique_ptr<Display> display) {
        display_ = std::move(display);
        keyboard_settled_ = false;
    }

    // Replaced through ReplaceDisplay only.
    std::unique_ptr<Display> display_;
    bool interrupt_flag_ = true;

  private:
    bool keyboard_settled_ = false;
};

} // namespace pc
