// The pictures of the demo movie: five scenes of four seconds (two bars of the music) each, a
// title card, sweeping colour bars, a bouncing double-line box, a plasma of shade blocks, and
// scrolling credits. From the second scene on a banner scrolls along the bottom row, and each
// scene dissolves into the next.
#include "tools/demo_scenes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 25;
// Scene length in frames: DrawFrame divides the frame number by it to get the scene and takes the
// remainder as t, the time within the scene.
constexpr int kSceneFrames = 120;
// The dissolve takes the first 12 frames of the incoming scene, while the outgoing one is drawn
// with t running on from 120 to 131, so the scene functions must cope with t beyond kSceneFrames.
constexpr int kDissolveFrames = 12;

// Code page 437 characters.
constexpr uint8_t kLightShade = 0xB0;
constexpr uint8_t kMediumShade = 0xB1;
constexpr uint8_t kDarkShade = 0xB2;
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kDoubleHorizontal = 0xCD;
constexpr uint8_t kDoubleVertical = 0xBA;
constexpr uint8_t kDoubleTopLeft = 0xC9;
constexpr uint8_t kDoubleTopRight = 0xBB;
constexpr uint8_t kDoubleBottomLeft = 0xC8;
constexpr uint8_t kDoubleBottomRight = 0xBC;
constexpr uint8_t kSingleHorizontal = 0xC4;
constexpr uint8_t kSingleVertical = 0xB3;
constexpr uint8_t kSingleTopLeft = 0xDA;
constexpr uint8_t kSingleTopRight = 0xBF;
constexpr uint8_t kSingleBottomLeft = 0xC0;
constexpr uint8_t kSingleBottomRight = 0xD9;
constexpr uint8_t kMiddleDot = 0xFA;
constexpr uint8_t kBullet = 0xF9;
constexpr uint8_t kSun = 0x0F;
constexpr uint8_t kNote = 0x0D;
constexpr uint8_t kNotes = 0x0E;

// Colours; backgrounds stay in 0-7 so that no attribute depends on the blink setting.
enum Colour : uint8_t {
    kBlack,
    kBlue,
    kGreen,
    kCyan,
    kRed,
    kMagenta,
    kBrown,
    kLightGray,
    kDarkGray,
    kLightBlue,
    kLightGreen,
    kLightCyan,
    kLightRed,
    kLightMagenta,
    kYellow,
    kWhite,
};

// Packs the foreground into the low four bits and the background above it: white on red is 15 | (4
// << 4) = 0x4F. Nothing is masked, so a foreground above 15 would spill into the background bits.
constexpr uint8_t Attribute(uint8_t foreground, uint8_t background) {
    return static_cast<uint8_t>(foreground | (background << 4));
}

// Every entry is a bright colour, 9 to 14. DrawBoxes relies on that when it subtracts 8 to get a
// background between 1 and 6. Indexes are taken modulo 6, so a change in length must be followed
// at each use.
constexpr uint8_t kRainbow[] = {kLightRed,  kYellow,    kLightGreen,
                                kLightCyan, kLightBlue, kLightMagenta};

// The defaults make a newly declared Screen a blank one, light gray on black, with no separate
// clearing step.
struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = Attribute(kLightGray, kBlack);
};

// One picture, stored row by row, so cell (x, y) is at y * kColumns + x. The drawing methods all
// write through Put, and later calls cover earlier ones, so scenes draw from back to front.
struct Screen {
    std::array<Cell, kColumns * kRows> cells;

    // Cells outside the screen are dropped silently. Scenes depend on this: title letters start
    // above the top edge, and the big box's shadow passes the right edge when the box touches that
    // wall.
    void Put(int x, int y, uint8_t character, uint8_t attribute) {
        if (x >= 0 && x < kColumns && y >= 0 && y < kRows) {
            cells[y * kColumns + x] = Cell{character, attribute};
        }
    }
    void Text(int x, int y, std::string_view text, uint8_t attribute) {
        for (const char c : text) {
            // The cast keeps code page bytes above 0x7F in the range 128 to 255 on platforms where
            // char is signed.
            Put(x++, y, static_cast<uint8_t>(c), attribute);
        }
    }
    // An odd remainder rounds to the left: 17 characters start at column (40 - 17) / 2 = 11. Text
    // wider than the screen gets a negative start and loses both ends to the clipping in Put.
    void Centre(int y, std::string_view text, uint8_t attribute) {
        Text((kColumns - static_cast<int>(text.size())) / 2, y, text, attribute);
    }
    void Fill(int x, int y, int width, int height, uint8_t character, uint8_t attribute) {
        for (int row = y; row < y + height; ++row) {
            for (int column = x; column < x + width; ++column) {
                Put(column, row, character, attribute);
            }
        }
    }
    // `lines` holds, in order, the horizontal, the vertical, then the top left, top right, bottom
    // left and bottom right corners. Only the outline is written, so the caller fills the inside
    // itself if it must hide what lies behind.
    void Frame(int x, int y, int width, int height, const uint8_t (&lines)[6], uint8_t attribute) {
        for (int column = x + 1; column < x + width - 1; ++column) {
            Put(column, y, lines[0], attribute);
            Put(column, y + height - 1, lines[0], attribute);
        }
        for (int row = y + 1; row < y + height - 1; ++row) {
            Put(x, row, lines[1], attribute);
            Put(x + width - 1, row, lines[1], attribute);
        }
        Put(x, y, lines[2], attribute);
        Put(x + width - 1, y, lines[3], attribute);
        Put(x, y + height - 1, lines[4], attribute);
        Put(x + width - 1, y + height - 1, lines[5], attribute);
    }
};

constexpr uint8_t kDoubleLines[6] = {kDoubleHorizontal, kDoubleVertical,   kDoubleTopLeft,
                                     kDoubleTopRight,   kDoubleBottomLeft, kDoubleBottomRight};
constexpr uint8_t kSingleLines[6] = {kSingleHorizontal, kSingleVertical,   kSingleTopLeft,
                                     kSingleTopRight,   kSingleBottomLeft, kSingleBottomRight};

// A fixed hash of a cell, for dissolves and star positions.
double CellHash(int x, int y, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ salt;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (h & 0xFFFF) / 65536.0;
}

// A triangle wave between 0 and `span`: the position of something that bounces off two walls,
// and how many walls it has hit so far.
int Bounce(double position, int span, int& bounces) {
    const double period = 2.0 * span;
    const double p = std::fmod(position, period);
    bounces = static_cast<int>(position / span);
    return static_cast<int>(p <= span ? p : period - p);
}

// --- Title card ---------------------------------------------------------------------------

// KESPLAY in letters four cells wide and five high.
constexpr const char* kTitleFont[7][5] = {
    {"#..#", "#.#.", "##..", "#.#.", "#..#"}, {"####", "#...", "###.", "#...", "####"},
    {".###", "#...", ".##.", "...#", "###."}, {"###.", "#..#", "###.", "#...", "#..."},
    {"#...", "#...", "#...", "#...", "####"}, {".##.", "#..#", "####", "#..#", "#..#"},
    {"#..#", "#..#", ".##.", ".##.", ".##."},
};

// Draws from back to front: background and border, the running light, the letters, then the parts
// that appear at set times. This scene has no banner, so it fills the bottom row too.
void DrawTitle(Screen& screen, int t) {
    const uint8_t inside = Attribute(kLightGray, kBlue);
    screen.Fill(0, 0, kColumns, kRows, ' ', inside);
    screen.Frame(0, 0, kColumns, kRows, kDoubleLines, Attribute(kLightCyan, kBlue));
    // A light runs round the border.
    const int perimeter = 2 * (kColumns + kRows) - 4;
    // Six cells, the head in white and five yellow ones behind it. In the first frames t - trail
    // is negative and % keeps the sign, so the perimeter is added before the second %: -5 becomes
    // 121, a cell on the left side.
    for (int trail = 0; trail < 6; ++trail) {
        int p = ((t - trail) % perimeter + perimeter) % perimeter;
        int x = 0;
        int y = 0;
        // Walks clockwise: 40 cells along the top, 24 down the right, 39 back along the bottom and
        // 23 up the left, 126 in total, so no corner is counted twice. Each failed test has
        // already subtracted its side from p, so the order of the branches matters. For p = 70, 70
        // - 40 = 30 is beyond the right side, and 30 - 24 = 6 gives x = 32 on the bottom row.
        if (p < kColumns) {
            x = p;
        } else if ((p -= kColumns) < kRows - 1) {
            x = kColumns - 1, y = p + 1;
        } else if ((p -= kRows - 1) < kColumns - 1) {
            x = kColumns - 2 - p, y = kRows - 1;
        } else {
            p -= kColumns - 1;
            y = kRows - 2 - p;
        }
        // Reads the cell back so that the border character stays and only its colour changes.
        const Cell cell = screen.cells[y * kColumns + x];
        screen.Put(x, y, cell.character, Attribute(trail == 0 ? kWhite : kYellow, kBlue));
    }

    // The letters drop in one after the other, each in a colour that keeps changing.
    for (int letter = 0; letter < 7; ++letter) {
        // Each letter starts six frames after the one before it. It falls one row a frame, from
        // row -3 to row 5, where it lands after eight frames; the last letter starts at t = 36 and
        // lands at 44.
        const int since = t - 6 * letter;
        if (since < 0) {
            continue;
        }
        const int drop = since < 8 ? 8 - since : 0;
        const uint8_t colour = kRainbow[(letter + t / 8) % 6];
        const int left = 3 + 5 * letter;
        const int top = 5 - drop;
        // The shadow, one cell right and down, gets a pass of its own before the face. In a single
        // pass, the shadow of one cell would overwrite face cells of the same letter that were
        // already drawn.
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 4; ++column) {
                if (kTitleFont[letter][row][column] == '#') {
                    screen.Put(left + column + 1, top + row + 1, kMediumShade,
                               Attribute(kBlack, kBlue));
                }
            }
        }
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 4; ++column) {
                if (kTitleFont[letter][row][column] == '#') {
                    screen.Put(left + column, top + row, kFullBlock, Attribute(colour, kBlue));
                }
            }
        }
    }

    const std::string_view subtitle = "d e m o";
    // Typing starts at t = 45, just after the last letter lands, and adds a character every three
    // frames until all seven stand at t = 63. Later values exceed the length, which substr cuts to
    // what is there.
    const int typed = t < 45 ? 0 : (t - 45) / 3 + 1;
    // The column comes from the full length of seven, not from the typed part, so the text does
    // not shift while it grows.
    screen.Text((kColumns - 7) / 2, 13, subtitle.substr(0, typed), Attribute(kYellow, kBlue));

    // All sixteen colours on a black panel, and a sparkle that runs along them.
    if (t >= 30) {
        screen.Fill(3, 15, 34, 4, ' ', Attribute(kLightGray, kBlack));
        screen.Frame(2, 14, 36, 6, kSingleLines, Attribute(kLightGray, kBlue));
        for (int colour = 0; colour < 16; ++colour) {
            const int x = 4 + 2 * colour;
            // The sparkle stays two frames on each colour. It counts to 24 but there are only 16
            // swatches, so it pauses for 16 frames between runs.
            const uint8_t shade = (t / 2) % 24 == colour ? kDarkShade : kFullBlock;
            screen.Put(x, 16, shade, Attribute(colour, kBlack));
            screen.Put(x + 1, 16, shade, Attribute(colour, kBlack));
            screen.Put(x, 17, "0123456789ABCDEF"[colour], Attribute(kLightGray, kBlack));
        }
    }
    if (t >= 70) {
        // The space after each \xFA also ends the escape: a hex escape takes in every hex digit
        // that follows it.
        screen.Centre(21, "40x25 text \xFA 16 colours \xFA 8-bit sound",
                      Attribute(kLightCyan, kBlue));
    }
}

// --- Colour bars --------------------------------------------------------------------------

void DrawBars(Screen& screen, int t) {
    screen.Fill(0, 0, kColumns, kRows, ' ', Attribute(kLightGray, kBlack));
    screen.Centre(0, " sixteen colours ", Attribute(kWhite, kRed));
    // Vertical bars two and a half cells wide, sweeping to the left.
    for (int x = 0; x < kColumns; ++x) {
        // Works in half cells: a bar is five of them wide and the pattern moves by one a frame.
        // The screen is 80 half cells wide, exactly 16 bars, so every colour is in view at any
        // time. For x = 10 and t = 3, 23 / 5 gives 4, red.
        const uint8_t colour = static_cast<uint8_t>(((2 * x + t) / 5) % 16);
        for (int y = 2; y < 12; ++y) {
            // Black shows as a dim shade so that its bar can be seen.
            screen.Put(x, y, colour == kBlack ? kLightShade : kFullBlock,
                       colour == kBlack ? Attribute(kDarkGray, kBlack) : Attribute(colour, kBlack));
        }
    }
    screen.Fill(0, 12, kColumns, 1, kDoubleHorizontal, Attribute(kLightBlue, kBlack));
    screen.Fill(0, 23, kColumns, 1, kDoubleHorizontal, Attribute(kLightBlue, kBlack));

    // Three raster bars rise and fall through each other, shaded with the block characters.
    constexpr uint8_t kBarColours[3][2] = {
        {kRed, kLightRed}, {kGreen, kLightGreen}, {kBlue, kLightBlue}};
    constexpr uint8_t kShades[4] = {kLightShade, kMediumShade, kDarkShade, kFullBlock};
    for (int y = 13; y < 23; ++y) {
        // Starting from zero means that only a bar with positive strength, one whose centre is
        // less than 2.2 rows away, can own the row. Rows without an owner keep the black
        // background.
        double best = 0.0;
        int owner = -1;
        for (int bar = 0; bar < 3; ++bar) {
            // The phases are about a third of a turn apart. The centre stays between 13.3 and
            // 21.7, inside the rows 13 to 22 between the two lines.
            const double centre = 17.5 + 4.2 * std::sin(t * 0.09 + bar * 2.1);
            // The strongest bar at this row wins it, so the bars seem to pass in front of each
            // other; on a tie the earlier one keeps the row.
            const double strength = 1.0 - std::fabs(y - centre) / 2.2;
            if (strength > best) {
                best = strength;
                owner = bar;
            }
        }
        if (owner < 0) {
            continue;
        }
        for (int x = 0; x < kColumns; ++x) {
            // A gentle ripple along each bar.
            const double level = best * (0.85 + 0.15 * std::sin(x * 0.4 - t * 0.3));
            // A level of 0.68 gives 2.72, so index 2, the dark shade, in the bright colour because
            // it is above 0.6. The limit of 3 catches a level of exactly 1, which would index past
            // the table.
            const int shade = std::min(3, static_cast<int>(level * 4.0));
            const uint8_t colour = kBarColours[owner][level > 0.6 ? 1 : 0];
            screen.Put(x, y, kShades[shade], Attribute(colour, kBlack));
        }
    }
}

// --- Bouncing boxes -----------------------------------------------------------------------

void DrawBoxes(Screen& screen, int t) {
    // A slow diagonal checkerboard and a few twinkling stars.
    for (int y = 0; y < kRows - 1; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            // x + y is constant along a diagonal, so this gives bands three cells wide that move
            // one cell every six frames.
            const bool dark = ((x + y + t / 6) / 3) % 2 == 0;
            screen.Put(x, y, dark ? kLightShade : ' ', Attribute(kBlue, kBlack));
        }
    }
    for (int star = 0; star < 24; ++star) {
        // Positions are hashed from the star's number, with a different second argument and salt
        // for each axis. They come out the same in every frame without being stored.
        const int x = static_cast<int>(CellHash(star, 1, 0xA5A5) * kColumns);
        const int y = static_cast<int>(CellHash(star, 2, 0x5A5A) * (kRows - 1));
        // A star twinkles for six frames out of 40 and is a dim dot otherwise; the offset of 7 per
        // star keeps them from flashing together.
        const int phase = (t + star * 7) % 40;
        constexpr uint8_t kTwinkle[] = {kMiddleDot, kBullet, '*', kSun, '*', kBullet};
        if (phase < 6) {
            screen.Put(x, y, kTwinkle[phase], Attribute(phase == 3 ? kYellow : kWhite, kBlack));
        } else {
            screen.Put(x, y, kMiddleDot, Attribute(kDarkGray, kBlack));
        }
    }

    // A small single-line box with notes in it drifts the other way.
    int small_x_bounces = 0;
    int small_y_bounces = 0;
    // Subtracting from the span of 32, the screen width less the box's 8, mirrors the motion: the
    // box starts at column 22 and heads left while the big one heads right.
    const int sx = 32 - Bounce(t * 0.4 + 10, 32, small_x_bounces);
    const int sy = Bounce(t * 0.25 + 5, kRows - 1 - 4, small_y_bounces);
    screen.Fill(sx + 1, sy + 1, 6, 2, ' ', Attribute(kLightCyan, kBlack));
    screen.Frame(sx, sy, 8, 4, kSingleLines, Attribute(kCyan, kBlack));
    const uint8_t notes_attribute = Attribute(kLightCyan, kBlack);
    // The two notes swap between the box's two inner rows every eight frames, one going up as the
    // other goes down.
    screen.Put(sx + 2, sy + 1 + (t / 8) % 2, kNote, notes_attribute);
    screen.Put(sx + 5, sy + 2 - (t / 8) % 2, kNotes, notes_attribute);

    // The big double-line box changes colour whenever it hits a wall.
    constexpr int kWidth = 16;
    constexpr int kHeight = 7;
    int x_bounces = 0;
    int y_bounces = 0;
    const int bx = Bounce(t * 0.55, kColumns - kWidth, x_bounces);
    const int by = Bounce(t * 0.33, kRows - 1 - kHeight, y_bounces);
    // Hits on either pair of walls count, so reaching a corner moves two colours on. At t = 60 the
    // box has hit one wall in each direction, and index 2 gives light green.
    const uint8_t colour = kRainbow[(x_bounces + y_bounces) % 6];
    // The dark partner of a bright colour is 8 lower, which also keeps it in the range allowed for
    // backgrounds.
    const uint8_t dim = static_cast<uint8_t>(colour - 8);
    // The shadow goes down before the box and sticks out one cell to the right and below. At the
    // lowest position it reaches the bottom row, which the banner then covers.
    for (int i = 1; i <= kWidth; ++i) {
        screen.Put(bx + i, by + kHeight, kMediumShade, Attribute(kDarkGray, kBlack));
    }
    for (int i = 1; i < kHeight; ++i) {
        screen.Put(bx + kWidth, by + i, kMediumShade, Attribute(kDarkGray, kBlack));
    }
    screen.Fill(bx + 1, by + 1, kWidth - 2, kHeight - 2, ' ', Attribute(kWhite, dim));
    screen.Frame(bx, by, kWidth, kHeight, kDoubleLines, Attribute(colour, kBlack));
    screen.Text(bx + 4, by + 2, "kesplay", Attribute(kWhite, dim));
    screen.Text(bx + 6, by + 4, "demo", Attribute(kYellow, dim));
}

// --- Plasma -------------------------------------------------------------------------------

struct Shade {
    uint8_t character;
    uint8_t attribute;
};

// Black up to a dark colour, up to its bright partner and back down, for each of six hues: a
// cyclic palette of 96 steps made of shade blocks over dark backgrounds.
std::vector<Shade> PlasmaPalette() {
    constexpr uint8_t kHues[] = {kBlue, kMagenta, kRed, kBrown, kGreen, kCyan};
    constexpr uint8_t kShades[3] = {kLightShade, kMediumShade, kDarkShade};
    std::vector<Shade> palette;
    for (const uint8_t hue : kHues) {
        const uint8_t bright = static_cast<uint8_t>(hue + 8);
        // Nine steps from black to the full bright block. The second set of shades has the dark
        // hue as its background, so it carries on from the solid dark block without a jump.
        std::vector<Shade> rise = {{' ', Attribute(kBlack, kBlack)}};
        for (const uint8_t shade : kShades) {
            rise.push_back({shade, Attribute(hue, kBlack)});
        }
        rise.push_back({kFullBlock, Attribute(hue, kBlack)});
        for (const uint8_t shade : kShades) {
            rise.push_back({shade, Attribute(bright, hue)});
        }
        rise.push_back({kFullBlock, Attribute(bright, hue)});
        palette.insert(palette.end(), rise.begin(), rise.end());
        // Back down without repeating the peak or the black end, which the next hue supplies: 9 +
        // 7 = 16 entries a hue, 96 for six. The last hue meets the first one's black in the same
        // way, so the palette can be cycled.
        palette.insert(palette.end(), rise.rbegin() + 1, rise.rend() - 1);
    }
    return palette;
}

void DrawPlasma(Screen& screen, int t) {
    // Built once, on the first call, and shared by later frames.
    static const std::vector<Shade> palette = PlasmaPalette();
    const int size = static_cast<int>(palette.size());
    const double cx = 20.0 + 10.0 * std::sin(t * 0.031);
    const double cy = 12.0 + 6.0 * std::cos(t * 0.027);
    for (int y = 0; y < kRows - 1; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            // Cells are twice as high as wide: y counts double for the round ripple.
            const double distance = std::sqrt((x - cx) * (x - cx) + 4.0 * (y - cy) * (y - cy));
            const double value = std::sin(x * 0.32 + t * 0.10) + std::sin(y * 0.55 - t * 0.07) +
                                 std::sin(x * 0.21 + y * 0.38 + t * 0.05) +
                                 std::sin(distance * 0.35 - t * 0.15);
            // Four sines sum to between -4 and 4, so one frame spans at most 48 steps, half the
            // palette, while the t term moves it through the hues. A value of 0 at t = 50 gives 24
            // + 20 = 44, the solid red block.
            const int index = static_cast<int>((value + 4.0) * 6.0 + t * 0.4);
            const Shade shade = palette[((index % size) + size) % size];
            screen.Put(x, y, shade.character, shade.attribute);
        }
    }
    if (t >= 20 && t < 100) {
        // The blank rows are 24 characters wide, like the caption between them, so the three lines
        // form one even black panel.
        screen.Centre(11, "                        ", Attribute(kWhite, kBlack));
        screen.Centre(12, " \xB0\xB1\xB2\xDB shade blocks \xDB\xB2\xB1\xB0 ",
                      Attribute(kWhite, kBlack));
        screen.Centre(13, "                        ", Attribute(kWhite, kBlack));
    }
}

// --- Credits ------------------------------------------------------------------------------

void DrawCredits(Screen& screen, int t) {
    screen.Fill(0, 0, kColumns, kRows, ' ', Attribute(kLightGray, kBlack));
    screen.Frame(1, 0, kColumns - 2, kRows - 1, kSingleLines, Attribute(kLightGray, kBlack));
    static const char* const kLines[] = {
        "kesplay demo",
        "",
        "a movie of 40x25 text screens",
        "at 30 frames a second",
        "",
        "sound: 8-bit PCM at 22050 Hz",
        "",
        "pictures and music made",
        "by a program, muxed by kesmux",
        "",
        "\xB0\xB1\xB2\xDB \xDF\xDC\xDD\xDE \xC9\xCD\xBB \xDA\xC4\xBF",
        "",
        "thanks for watching",
        "",
        "",
        "",
        "",
        "kesplay demo",
    };
    constexpr int kLineCount = static_cast<int>(std::size(kLines));
    // The text scrolls up until its last line stands in the middle of the frame.
    const int top = std::max(12 - (kLineCount - 1), 23 - t / 4);
    for (int line = 0; line < kLineCount; ++line) {
        const int y = top + line;
        // Rows 0 and 23 belong to the frame, so text is shown only between them.
        if (y < 1 || y > 22) {
            continue;
        }
        const bool title = line == 0 || line == kLineCount - 1;
        screen.Centre(y, kLines[line],
                      Attribute(title ? uint8_t{kYellow} : kRainbow[line % 6], kBlack));
    }
}

// --- Whole frames -------------------------------------------------------------------------

void DrawBanner(Screen& screen, int frame) {
    static const std::string text =
        "   *** kesplay demo ***   sixteen colours, shade blocks \xB0\xB1\xB2\xDB and line "
        "characters \xC9\xCD\xBB \xDA\xC4\xBF, with 8-bit sound at 22050 Hz   ";
    const int length = static_cast<int>(text.size());
    const int start = frame / 2;
    for (int x = 0; x < kColumns; ++x) {
        const char c = text[(start + x) % length];
        screen.Put(x, kRows - 1, static_cast<uint8_t>(c),
                   Attribute(kRainbow[((x + frame / 3) / 4) % 6], kBlack));
    }
}

void DrawScene(Screen& screen, int scene, int t) {
    switch (scene) {
    case 0:
        DrawTitle(screen, t);
        break;
    case 1:
        DrawBars(screen, t);
        break;
    case 2:
        DrawBoxes(screen, t);
        break;
    case 3:
        DrawPlasma(screen, t);
        break;
    default:
        DrawCredits(screen, t);
        break;
    }
    // Drawn last, over whatever the scene left in the bottom row. In a dissolve, the old scene's
    // number with t + 120 gives the same frame as the new scene with t, so both pictures carry an
    // identical banner; only the first dissolve, out of the title, blends it in.
    if (scene > 0) {
        DrawBanner(screen, scene * kSceneFrames + t);
    }
}

// Dims a colour one step: bright to dark, dark to black.
uint8_t Dimmer(uint8_t colour, int steps) {
    for (; steps > 0; --steps) {
        if (colour == kWhite) {
            colour = kLightGray;
        } else if (colour == kLightGray) {
            colour = kDarkGray;
        } else if (colour >= 8) {
            colour = static_cast<uint8_t>(colour - 8);
        } else {
            colour = kBlack;
        }
    }
    return colour;
}

// Changes only the attributes; the characters remain, and vanish once both colours are black.
// Backgrounds should stay at 6 or below, as in these scenes: light gray would step to dark gray,
// 8, outside the 0-7 range.
void Fade(Screen& screen, int steps) {
    for (Cell& cell : screen.cells) {
        cell.attribute = Attribute(Dimmer(cell.attribute & 0x0F, steps),
                                   Dimmer((cell.attribute >> 4) & 0x07, steps));
    }
}

// The picture depends on the frame number alone, so frames can be drawn in any order. Fades come
// after the dissolve, so they act on the combined picture.
Screen DrawFrame(int frame) {
    const int scene = frame / kSceneFrames;
    const int t = frame % kSceneFrames;
    Screen screen;
    DrawScene(screen, scene, t);
    if (scene > 0 && t < kDissolveFrames) {
        Screen before;
        DrawScene(before, scene - 1, kSceneFrames + t);
        // Runs from 1/13 to 12/13, so the first dissolve frame already shows a little of the new
        // scene and the last still a little of the old.
        const double progress = (t + 1.0) / (kDissolveFrames + 1.0);
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kColumns; ++x) {
                // A cell's hash is fixed for the whole dissolve while progress grows, so each cell
                // switches to the new scene once and does not flicker back. The scene number as
                // salt gives each dissolve its own pattern.
                if (CellHash(x, y, static_cast<uint32_t>(scene)) >= progress) {
                    screen.cells[y * kColumns + x] = before.cells[y * kColumns + x];
                }
            }
        }
    }
    if (frame < 8) {
        // Four steps at frame 0 down to none at frame 7. Three steps already turn every colour
        // black, so the picture begins to show at frame 3.
        Fade(screen, (8 - frame) / 2);
    }
    if (frame >= kFrames - 16) {
        // One more step every four frames, from one to four. The third step reaches black, so the
        // last eight frames are dark.
        Fade(screen, (frame - (kFrames - 16)) / 4 + 1);
    }
    return screen;
}

} // namespace

// Flattens the screen into pairs of bytes, character first and then attribute, row by row, as in
// PC text-mode memory. Cell (1, 1) has index 41 and so fills bytes 82 and 83.
FrameDump DrawFrameDump(int frame) {
    const Screen screen = DrawFrame(frame);
    FrameDump dump;
    for (size_t i = 0; i < screen.cells.size(); ++i) {
        dump[2 * i] = screen.cells[i].character;
        dump[2 * i + 1] = screen.cells[i].attribute;
    }
    return dump;
}

} // namespace demo
