/*
 * Wraps BIOS video and keyboard interrupts and a few DOS calls, passing a register set in and
 * reading the answer from the returned copy.
 */
#include "support/console.h"

#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/machine.h"
#include "support/text_io.h"

namespace support {

uint16_t SavedCursorShape = 0;

namespace {

Registers Video(Registers r) {
    Intr(0x10, r);
    return r;
}

Registers Keyboard(uint8_t function) {
    Registers r;
    r.ax = static_cast<uint16_t>(function << 8);
    Intr(0x16, r);
    return r;
}

} // namespace

bool FileExists(std::string_view name) {
    // Any DOS error counts as absent, including access denied or no free handle.
    DosResult opened = DosOpen(name, OpenAccess::Read);
    if (!opened.ok())
        return false;
    DosClose(opened.value);
    return true;
}

bool KeyAvailable() {
    // BIOS function 01h sets the zero flag when no key waits.
    return !Keyboard(0x01).zero();
}

uint8_t ReadKeyCode() {
    Registers r = Keyboard(0x00);
    // F1 has character 0 and scan code 3Bh, so it returns 3Bh, the same value as ";".
    return r.al() != 0 ? r.al() : r.ah();
}

void FatalError(uint8_t code, std::string_view message) {
    std::string text(message.substr(0, 79));
    Registers clear;
    clear.ax = 0x0600;
    clear.bx = 0x0700;
    clear.cx = 0x0000;
    // Row 24, column 79: the bottom right corner of an 80 by 25 screen.
    clear.dx = 0x184F;
    Video(clear);
    Registers home;
    home.ax = 0x0200;
    home.bx = 0x0000;
    home.dx = 0x0000;
    Video(home);
    WriteLine("Fatal #" + IntToText(code) + ": " + text);
    Terminate(code);
}

// A second call without RestoreCursor between them would save the hidden shape over the real one.
void HideCursor(uint8_t page) {
    Registers read;
    read.ax = 0x0300;
    read.bx = static_cast<uint16_t>(page << 8);
    SavedCursorShape = Video(read).cx;
    Registers off;
    off.ax = 0x0100;
    off.cx = 0x2000;
    Video(off);
}

void RestoreCursor() {
    Registers shape;
    shape.ax = 0x0100;
    shape.cx = SavedCursorShape;
    Video(shape);
}

std::string IntToText(int32_t value) {
    return std::to_string(value);
}

} // namespace support
