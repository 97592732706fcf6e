#include "player/display_setup.h"

#include "movie/movie_format.h"
#include "player/idle_statistics.h"
#include "player/playback_values.h"
#include "support/console.h"
#include "support/exit_chain.h"
#include "support/machine.h"
#include "support/text_io.h"

#include <array>

namespace player {

uint8_t RealCga = 0;

namespace {

constexpr support::FarPtr kColourScreen{0xB800, 0};
constexpr uint16_t kCgaModeControlPort = 0x3D8;
// Video on, 40-column colour text, blinking off so attribute bit 7 selects bright backgrounds.
constexpr uint8_t kCgaTextNoBlink = 0x08;
constexpr uint16_t kMonoCells = 2000;
// Full block in reverse video.
constexpr uint16_t kMonoFillCell = 0x70DB;

constexpr uint8_t kBarCount = 8;
constexpr uint8_t kBarWidth = 5;
constexpr uint8_t kDarkBarRows = 12;
constexpr uint8_t kBarRows = 24;

struct LabelRow {
    uint8_t row;
    const char* text; // shorter texts are padded with character 00h
};

constexpr std::array<LabelRow, 4> kLabels = {{
    {6, " blk  blu green cyn  red magntbrown gry "},
    {17, "dark lightlightlightlightlight"},
    {18, " gry  blu green cyn  red magnt yel white"},
    {24, "Calibrate monitor, then hit Enter:"},
}};

void SetVideo(uint16_t ax, uint8_t bl) {
    support::Registers r;
    r.ax = ax;
    r.bx = bl;
    support::Intr(0x10, r);
}

uint8_t UpperCase(uint8_t key) {
    return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 0x20) : key;
}

void DiscardKeys() {
    while (support::KeyAvailable())
        support::ReadKeyCode();
}

void SetColourMode() {
    if (RealCga) {
        SetVideo(0x0001, 0x00);
        support::PortOut(kCgaModeControlPort, kCgaTextNoBlink);
        return;
    }
    SetVideo(0x1200, 0x30); // 200 scan lines at the next mode set
    SetVideo(0x0001, 0x00);
    SetVideo(0x1102, 0x00); // the ROM's 8x8 font, as on a CGA
    SetVideo(0x1003, 0x00); // attribute bit 7: bright background, not blink
    // An adapter without those BIOS functions is a CGA, where the calls change nothing and
    // bright backgrounds would blink; its mode register does what the last call would. EGA
    // and VGA do not decode the port, so the write is harmless there.
    support::PortOut(kCgaModeControlPort, kCgaTextNoBlink);
}

void ColourPath() {
    support::WriteLine("Are you running this program on a *real* hardware CGA card? (Y/N)");
    support::WriteLine("(If running on an emulator, try answering \"N\") ");
    RealCga = UpperCase(support::ReadKeyCode()) == 'Y';
    SetColourMode();
    CalibrationScreen();
    // The wait always needs a fresh key: keys typed before the screen appeared do not count.
    DiscardKeys();
    support::ReadKeyCode();
    support::HideCursor(0);
}

void MonoPath() {
    support::WriteLine("This demonstration was developed for CGA color 40x25 mode.");
    support::WriteLine("Monochrome emulation looks truly horrible and is slow.");
    support::WriteText("Are you sure you want to try running this for Monochrome? (Y/N) ");
    if (UpperCase(support::ReadKeyCode()) != 'Y') {
        support::WriteLine("Wise choice!");
        RestoreTickVector();
        support::Terminate(kDeclinedMonoCode);
    }
    SetVideo(0x0007, 0x00);
    support::HideCursor(0);
    support::FillWords(Values.ScreenBase, kMonoFillCell, kMonoCells);
}

} // namespace

void ResetDisplaySetup() {
    RealCga = 0;
}

void CalibrationScreen() {
    // Painted over a copy of the screen and written back in one move, so that what the mode
    // set left (row 24's attributes) stays, and the screen changes once.
    std::array<uint8_t, movie::kFrameSize> cells;
    support::CopyFromFar(cells.data(), kColourScreen, movie::kFrameSize);
    auto cell = [&cells](uint8_t row, uint8_t column) {
        return &cells[(row * movie::kFrameColumns + column) * 2];
    };
    for (uint8_t row = 0; row < kBarRows; ++row)
        for (uint8_t column = 0; column < movie::kFrameColumns; ++column) {
            uint8_t bar = column / kBarWidth;
            uint8_t* at = cell(row, column);
            at[0] = ' ';
            at[1] = row < kDarkBarRows ? static_cast<uint8_t>(0x0F + 16 * bar)
                                       : static_cast<uint8_t>(0x07 + 16 * (bar + kBarCount));
        }
    for (const LabelRow& label : kLabels) {
        bool padding = false;
        for (uint8_t column = 0; column < movie::kFrameColumns; ++column) {
            padding = padding || label.text[column] == '\0';
            cell(label.row, column)[0] = padding ? 0x00 : static_cast<uint8_t>(label.text[column]);
        }
    }
    support::CopyToFar(kColourScreen, cells.data(), movie::kFrameSize);
}

void DisplaySetup() {
    if (Values.MonoMode)
        MonoPath();
    else
        ColourPath();
}

} // namespace player
