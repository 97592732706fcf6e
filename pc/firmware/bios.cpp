/*
 * Answers a PC program's BIOS interrupts with host code. The constructor places handlers at fixed
 * ROM addresses; PowerOn then points the vectors at them, fills the data area and programs the
 * controllers, timer and video card. Cursor, page, mode and tick count live in guest memory, so
 * each call works from what is there at that moment. Video calls go through helpers that write
 * video memory and card registers, while keyboard calls first pass a check for polls of an empty
 * buffer.
 */
#include "pc/firmware/bios.h"

#include "pc/board/board.h"
#include "pc/bus/bios_data_area.h"
#include "pc/chips/keyboard.h"
#include "pc/chips/text_adapter.h"

#include <ctime>

namespace pc {
namespace {

using namespace bios_data;

// The constructor places code at these addresses and PowerOn writes them into the vectors, so both
// must use the same constants. In segment F000h the linear address is F0000h plus the offset:
// FFF53h for the dummy return.
constexpr FarPtr kIretAddress{Bios::kSegment, 0xFF53};
constexpr FarPtr kTimerAddress{Bios::kSegment, 0xFEA5};
constexpr FarPtr kVideoAddress{Bios::kSegment, 0xF065};
constexpr FarPtr kKeyboardAddress{Bios::kSegment, 0xE82E};
constexpr FarPtr kHardwareDefaultAddress{Bios::kSegment, 0xFF23};

// A vector takes four bytes at its number times 4, offset word first. INT 10h therefore has F065h
// at 40h and F000h at 42h.
void WriteVector(Memory& memory, uint8_t vector, FarPtr address) {
    memory.Write16(vector * 4u, address.offset);
    memory.Write16(vector * 4u + 2, address.segment);
}

} // namespace

// The handlers capture this object's address, so it must stay in place for as long as the code
// space can call them.
Bios::Bios(Board& machine) : machine_(machine), keyboard_(machine.keyboard()) {
    CodeSpace& code = machine_.code();
    code.PlaceAt(kIretAddress, "BIOS dummy interrupt return", [](Registers&) {});
    code.PlaceAt(kTimerAddress, "BIOS INT 08h timer", CodeSpace::Bind<&Bios::TimerInterrupt>(this));
    code.PlaceAt(kVideoAddress, "BIOS INT 10h video", CodeSpace::Bind<&Bios::Video>(this));
    code.PlaceAt(kKeyboardAddress, "BIOS INT 16h keyboard",
                 CodeSpace::Bind<&Bios::KeyboardService>(this));
    // An unexpected hardware interrupt: ends it at the controllers, as the PC BIOS's default
    // handler does.
    code.PlaceAt(kHardwareDefaultAddress, "BIOS unexpected hardware interrupt", [this](Registers&) {
        // Sends an end of interrupt to the second controller, then to the first, through which the
        // second one's requests pass. Ending both means the handler need not know which line was
        // raised.
        machine_.Out(0xA0, 0x20);
        machine_.Out(0x20, 0x20);
    });
}

void Bios::PowerOn() {
    Memory& memory = machine_.memory();
    // All 256 vectors get the dummy return first; the writes below then replace some of them, so
    // this loop must come before them. An interrupt that nobody claims returns with its registers
    // unchanged.
    for (int vector = 0; vector < 256; ++vector)
        WriteVector(memory, static_cast<uint8_t>(vector), kIretAddress);
    // These belong to hardware lines. The dummy return would leave such a line in service at its
    // controller, holding back lines of equal or lower priority.
    for (uint8_t vector :
         {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77})
        WriteVector(memory, vector, kHardwareDefaultAddress);
    WriteVector(memory, 0x08, kTimerAddress);
    WriteVector(memory, 0x10, kVideoAddress);
    WriteVector(memory, 0x16, kKeyboardAddress);

    // Clearing must come before the fields below are written, as they lie in the same 256 bytes.
    for (uint32_t a = kBiosDataBase; a < kBiosDataBase + 0x100; ++a)
        memory.Write8(a, 0);
    bool mono = machine_.video().monochrome();
    // Equipment: one floppy drive, initial video mode 80x25 colour or monochrome.
    memory.Write16(kEquipment, static_cast<uint16_t>(0x0001 | (mono ? 0x0030 : 0x0020)));
    memory.Write16(kMemorySize, static_cast<uint16_t>(machine_.settings().memory_kib));
    // Equal head and tail mean an empty key buffer.
    memory.Write16(kKeyboardHead, kKeyboardBufferStart);
    memory.Write16(kKeyboardTail, kKeyboardBufferStart);
    memory.Write16(kCrtcPort, machine_.video().crtc_base());

    // The time of day: midnight in the sim clock, so a run repeats exactly; the host's local
    // time in the real clock, as a PC's clock would show it.
    uint32_t ticks = 0;
    if (machine_.settings().clock == ClockMode::Real) {
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        uint64_t seconds =
            static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
        // The timer's 1193182 Hz divided by 65536 gives about 18.2 ticks a second. Noon is 43200
        // seconds, or 786521 ticks. The product needs 64 bits: it passes 32 bits from one o'clock
        // in the morning on.
        ticks = static_cast<uint32_t>(seconds * 1193182 / 65536);
    }
    memory.Write16(kTickCount, static_cast<uint16_t>(ticks));
    memory.Write16(kTickCount + 2, static_cast<uint16_t>(ticks >> 16));

    // Interrupt controllers: edge triggered, cascaded, vectors 08h and 70h; timer, keyboard
    // and the cascade line unmasked.
    for (auto [port, value] : {std::pair<uint16_t, uint8_t>{0x20, 0x11},
                               {0x21, 0x08},
                               {0x21, 0x04},
                               {0x21, 0x01},
                               {0xA0, 0x11},
                               {0xA1, 0x70},
                               {0xA1, 0x02},
                               {0xA1, 0x01},
                               {0x21, 0xF8},
                               {0xA1, 0xFF}})
        machine_.bus().Out(port, value);
    // Timer channel 0: square wave, count 65536.
    machine_.bus().Out(0x43, 0x36);
    // The control byte asks for the low byte of the count, then the high byte, so both writes are
    // needed. The timer takes a count of zero as 65536.
    machine_.bus().Out(0x40, 0x00);
    machine_.bus().Out(0x40, 0x00);

    // Comes after the clearing of the data area, since it stores the mode, page size and cursor
    // there. Each card gets a mode that SetMode accepts for it.
    SetMode(mono ? 7 : 3);
}

void Bios::TimerInterrupt(Registers&) {
    Memory& memory = machine_.memory();
    machine_.SetInterruptFlag(true);
    uint32_t ticks =
        memory.Read16(kTickCount) | (static_cast<uint32_t>(memory.Read16(kTickCount + 2)) << 16);
    ++ticks;
    // The flag is set rather than counted, so two midnights look like one until something clears
    // it.
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        memory.Write8(kMidnightFlag, 1);
    }
    memory.Write16(kTickCount, static_cast<uint16_t>(ticks));
    memory.Write16(kTickCount + 2, static_cast<uint16_t>(ticks >> 16));
    // The user hook gets its own register set, so its changes do not reach the interrupted
    // program's. PowerOn leaves INT 1Ch at the dummy return until a program hooks it.
    Registers user;
    machine_.SoftwareInterrupt(0x1C, user);
    // Interrupts go off before the controller is told the tick is done, so that a waiting tick
    // does not nest inside this one.
    machine_.SetInterruptFlag(false);
    machine_.Out(0x20, 0x20);
}

uint8_t Bios::columns() const {
    return machine_.memory().Read8(kScreenColumns);
}

uint8_t Bios::rows() const {
    return 25;
}

// Uses the page size SetMode stored: page 2 in mode 3 starts at B8000h + 2 * 1000h = BA000h. The
// page is not limited here.
uint32_t Bios::page_base(uint8_t page) const {
    uint32_t window = machine_.video().monochrome() ? 0xB0000 : 0xB8000;
    return window + static_cast<uint32_t>(page) * machine_.memory().Read16(kPageSize);
}

// The index must go out first, as it selects the register that the next port then writes.
void Bios::WriteCrtc(uint8_t index, uint8_t value) {
    uint16_t base = machine_.video().crtc_base();
    machine_.bus().Out(base, index);
    machine_.bus().Out(static_cast<uint16_t>(base + 1), value);
}

// Bit 7 of the mode asks to keep the video memory: 83h sets mode 3 without clearing. The data area
// is filled before the card is programmed because page_base reads the page size from it.
void Bios::SetMode(uint8_t mode) {
    Memory& memory = machine_.memory();
    bool clear = (mode & 0x80) == 0;
    mode &= 0x7F;
    bool mono_card = machine_.video().monochrome();
    // A card shows only its own modes; any other request leaves the mode as it is.
    if (mono_card ? mode != 7 : mode > 3)
        return;
    uint8_t cols = (mode == 0 || mode == 1) ? 40 : 80;
    memory.Write8(kVideoMode, mode);
    memory.Write16(kScreenColumns, cols);
    // A page is the screen's size rounded up: 40 * 25 cells take 2000 of 2048 bytes, 80 * 25 take
    // 4000 of 4096.
    memory.Write16(kPageSize, cols == 40 ? 0x0800 : 0x1000);
    memory.Write16(kPageStart, 0);
    // Sixteen bytes hold a column and a row for each of eight pages.
    for (int i = 0; i < 16; ++i)
        memory.Write8(kCursorPositions + i, 0);
    memory.Write8(kActivePage, 0);
    memory.Write8(kScreenRows, 24);

    // Indexed by mode, which the check above has limited to 0 to 3 for a colour card.
    static constexpr uint8_t kModeControlValues[4] = {0x2C, 0x28, 0x2D, 0x29};
    uint8_t control = mono_card ? 0x29 : kModeControlValues[mode];
    // Blank the screen while the CRT controller is reprogrammed, as the BIOS does.
    uint16_t mode_port = mono_card ? 0x3B8 : 0x3D8;
    machine_.bus().Out(mode_port, static_cast<uint8_t>(control & ~VideoCard::kVideoEnable));
    WriteCrtc(VideoCard::kHorizontalDisplayed, cols);
    WriteCrtc(VideoCard::kVerticalDisplayed, 25);
    // The register holds the last scan line of a character, so 7 means 8 lines and 25 rows make
    // 200; 13 means 14 lines and 350.
    WriteCrtc(VideoCard::kMaxScanLine, mono_card ? 13 : 7);
    WriteCrtc(VideoCard::kStartAddressHigh, 0);
    WriteCrtc(VideoCard::kStartAddressLow, 0);
    WriteCrtc(VideoCard::kCursorAddressHigh, 0);
    WriteCrtc(VideoCard::kCursorAddressLow, 0);
    if (clear) {
        uint32_t base = page_base(0);
        // Covers all the pages of a colour card, four of 80 columns or eight of 40, but the single
        // page of a monochrome one.
        uint32_t bytes = mono_card ? 0x1000 : 0x4000;
        for (uint32_t i = 0; i < bytes; i += 2)
            memory.Write16(base + i, 0x0720);
    }
    machine_.bus().Out(mode_port, control);
    memory.Write8(kModeControl, control);
    machine_.video().SetAttributeBlink(true);
    SetCursorShape(mono_card ? 0x0B0C : 0x0607);
}

void Bios::SetCursorShape(uint16_t shape) {
    machine_.memory().Write16(kCursorShape, shape);
    WriteCrtc(VideoCard::kCursorStart, static_cast<uint8_t>(shape >> 8));
    WriteCrtc(VideoCard::kCursorEnd, static_cast<uint8_t>(shape));
}

// Stores the position for any of the eight pages, but moves the visible cursor only when the page
// is the active one.
void Bios::SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
    page &= 7;
    machine_.memory().Write8(kCursorPositions + page * 2, column);
    machine_.memory().Write8(kCursorPositions + page * 2 + 1, row);
    if (page != machine_.memory().Read8(kActivePage))
        return;
    // The card counts in character cells while the page start is in bytes, hence the halving. Row
    // 24, column 79 on page 0 gives 24 * 80 + 79 = 1999, sent as 07h and CFh.
    uint16_t offset = static_cast<uint16_t>((machine_.memory().Read16(kPageStart) / 2) +
                                            row * columns() + column);
    WriteCrtc(VideoCard::kCursorAddressHigh, static_cast<uint8_t>(offset >> 8));
    WriteCrtc(VideoCard::kCursorAddressLow, static_cast<uint8_t>(offset));
}

// Moves a window of the active page up or down. Edges past the screen are pulled in, and a window
// that is then empty is left alone.
void Bios::Scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                  uint8_t bottom, uint8_t right) {
    Memory& memory = machine_.memory();
    uint8_t cols = columns();
    if (right >= cols)
        right = static_cast<uint8_t>(cols - 1);
    if (bottom >= rows())
        bottom = static_cast<uint8_t>(rows() - 1);
    if (top > bottom || left > right)
        return;
    uint8_t height = static_cast<uint8_t>(bottom - top + 1);
    // Zero lines, or more than the window holds, become the full height. Every source row then
    // falls outside the window, so the whole window is blanked.
    if (lines == 0 || lines > height)
        lines = height;
    uint32_t base = page_base(memory.Read8(kActivePage));
    auto cell = [&](int row, int column) { return base + (row * cols + column) * 2u; };
    // Rows are taken from the edge the text moves towards, so each source row is read before it is
    // overwritten. Scrolling rows 0 to 24 up by one copies row 1 to row 0 first; row 24 would come
    // from row 25 and is blanked.
    for (int i = 0; i < height; ++i) {
        int row = up ? top + i : bottom - i;
        int from = up ? row + lines : row - lines;
        bool source_inside = up ? from <= bottom : from >= top;
        for (int column = left; column <= right; ++column) {
            uint16_t value = source_inside ? memory.Read16(cell(from, column))
                                           : static_cast<uint16_t>(0x20 | (attribute << 8));
            memory.Write16(cell(row, column), value);
        }
    }
}

// Starts from the active page's stored cursor and stores the new position at the end. Control
// characters only move the cursor.
void Bios::Teletype(uint8_t character) {
    Memory& memory = machine_.memory();
    uint8_t page = memory.Read8(kActivePage);
    uint8_t column = memory.Read8(kCursorPositions + page * 2);
    uint8_t row = memory.Read8(kCursorPositions + page * 2 + 1);
    uint8_t cols = columns();
    switch (character) {
    case 0x07: // bell: nothing to hear on this machine's speaker
        return;
    case 0x08:
        if (column > 0)
            --column;
        break;
    case 0x0D:
        column = 0;
        break;
    case 0x0A:
        ++row;
        break;
    default: {
        uint32_t address = page_base(page) + (row * cols + column) * 2u;
        // Only the character byte is written, so the cell keeps its colours.
        memory.Write8(address, character);
        // Wraps as soon as the last column is filled: after column 79 the cursor is already at
        // column 0 of the next row.
        if (++column >= cols) {
            column = 0;
            ++row;
        }
    }
    }
    if (row >= rows()) {
        // The new line takes the attribute of the cell under the cursor, as the BIOS does.
        uint32_t address = page_base(page) + ((rows() - 1) * cols + column) * 2u;
        // Must be read before the scroll, which overwrites the bottom row with blanks.
        uint8_t attribute = memory.Read8(address + 1);
        Scroll(true, 1, attribute, 0, 0, static_cast<uint8_t>(rows() - 1),
               static_cast<uint8_t>(cols - 1));
        row = static_cast<uint8_t>(rows() - 1);
    }
    SetCursorPosition(page, row, column);
}

// Dispatches on AH and returns results in the caller's registers; a function without a case leaves
// them unchanged.
void Bios::Video(Registers& r) {
    machine_.SetInterruptFlag(true);
    Memory& memory = machine_.memory();
    switch (r.ah()) {
    case 0x00:
        SetMode(r.al());
        // The display is told of the request even when SetMode has left the mode as it was.
        machine_.display().VideoModeSet();
        break;
    case 0x01:
        SetCursorShape(r.cx);
        break;
    case 0x02:
        SetCursorPosition(r.bh(), r.dh(), r.dl());
        break;
    case 0x03: {
        uint8_t page = r.bh() & 7;
        r.set_dl(memory.Read8(kCursorPositions + page * 2));
        r.set_dh(memory.Read8(kCursorPositions + page * 2 + 1));
        r.cx = memory.Read16(kCursorShape);
        break;
    }
    case 0x06:
    case 0x07:
        // BH is the attribute for the blank lines here, not a page: Scroll works on the active
        // page.
        Scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
        break;
    case 0x08: {
        uint8_t page = r.bh() & 7;
        uint8_t column = memory.Read8(kCursorPositions + page * 2);
        uint8_t row = memory.Read8(kCursorPositions + page * 2 + 1);
        // The word holds the character in its low byte and the attribute in its high byte, which
        // puts them in AL and AH.
        r.ax = memory.Read16(page_base(page) + (row * columns() + column) * 2u);
        break;
    }
    case 0x09:
    case 0x0A: {
        uint8_t page = r.bh() & 7;
        uint8_t column = memory.Read8(kCursorPositions + page * 2);
        uint8_t row = memory.Read8(kCursorPositions + page * 2 + 1);
        uint32_t address = page_base(page) + (row * columns() + column) * 2u;
        uint32_t end = page_base(page) + columns() * rows() * 2u;
        // Repeats run on across row ends but stop at the end of the page: from row 24, column 70
        // of an 80-column screen, CX = 20 writes 10 cells. The cursor stays put, and 0Ah keeps the
        // attributes.
        for (uint16_t i = 0; i < r.cx && address < end; ++i, address += 2) {
            memory.Write8(address, r.al());
            if (r.ah() == 0x09)
                memory.Write8(address + 1, r.bl());
        }
        break;
    }
    case 0x0E:
        Teletype(r.al());
        break;
    case 0x0F:
        r.set_al(memory.Read8(kVideoMode));
        r.set_ah(columns());
        r.set_bh(memory.Read8(kActivePage));
        break;
    case 0x10:
        // Palette functions; only the blink/intensity toggle matters to a text screen.
        if (machine_.video().has_ega_functions() && r.al() == 0x03)
            machine_.video().SetAttributeBlink(r.bl() != 0);
        break;
    case 0x11:
        // Character generator: loading the ROM 8x8 font in 200-line text modes keeps 25 rows.
        break;
    case 0x12:
        if (machine_.video().has_ega_functions() && r.bl() == 0x30 &&
            machine_.video().adapter() == VideoAdapter::Vga)
            r.set_al(0x12);
        break;
    case 0x1A:
        if (machine_.video().adapter() == VideoAdapter::Vga && r.al() == 0x00) {
            // AL = 1Ah tells the caller that the function exists; with other adapters AL stays as
            // it was.
            r.set_al(0x1A);
            r.bx = 0x0008;
        }
        break;
    default:
        break;
    }
}

// Halts the machine until a key is in the buffer, then removes it and returns it in AX.
void Bios::WaitForKey(Registers& r) {
    Keyboard& keyboard = machine_.keyboard();
    while (keyboard.BufferEmpty()) {
        if (keyboard.TypeNextUntimed())
            break;
        // A Ctrl-Break (or a closed window) while waiting ends the wait through INT 23h.
        machine_.TakeBreak();
        // Checked before halting, since with no script left and no key source the wait could never
        // end.
        if (!keyboard.ScriptPending() && !machine_.display().HasKeySource())
            machine_.Stop("the program waits for a key, and no key can come (set KESPC_KEYS "
                          "or run it in a terminal)");
        machine_.Halt();
    }
    KeyStroke key = keyboard.TakeFromBuffer();
    // The scan code goes in AH and the character in AL: the A key, scan 1Eh, gives 1E61h for a
    // small a.
    r.ax = static_cast<uint16_t>(key.ascii | (key.scan << 8));
}

void Bios::KeyboardService(Registers& r) {
    machine_.SetInterruptFlag(true);
    machine_.KeyboardWanted();
    // A program's idle loop asks whether a key is there, over and over: answered at once.
    const uint8_t function = r.ah();
    if ((function == 0x01 || function == 0x11) && keyboard_.BufferEmpty()) {
        machine_.WaitWhileIdle();
        // A key may have arrived during the idle wait, so the buffer is checked again. The zero
        // flag reports that there is none, and AX is left alone.
        if (keyboard_.BufferEmpty()) {
            r.set_zero(true);
            return;
        }
    }
    KeyboardRequest(r);
}

void Bios::KeyboardRequest(Registers& r) {
    Keyboard& keyboard = keyboard_;
    switch (r.ah()) {
    case 0x00:
    case 0x10:
        WaitForKey(r);
        break;
    case 0x01:
    case 0x11:
        if (keyboard.BufferEmpty()) {
            r.set_zero(true);
        } else {
            // Peeking leaves the key in the buffer, so a later call of function 00h or 10h still
            // gets it.
            KeyStroke key = keyboard.PeekBuffer();
            r.ax = static_cast<uint16_t>(key.ascii | (key.scan << 8));
            r.set_zero(false);
        }
        break;
    case 0x02:
    case 0x12:
        // The shift state is reported as no shift keys held.
        r.set_al(0);
        break;
    default:
        break;
    }
}

} // namespace pc
