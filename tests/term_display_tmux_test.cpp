// kesplay in a real terminal emulator (tmux) of several sizes, driven from an interactive shell:
// what the pane shows (every row, centred, in the right colours, nothing stray), resizing, and
// Ctrl-Z / SIGSTOP with fg.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::KesplayBinary;
using testing_support::ReadFile;
using testing_support::TempDirectory;
using testing_support::WriteFile;

constexpr uint32_t kDefault = 0xFF000000;

struct Cell {
    char32_t glyph = U' ';
    uint32_t foreground = kDefault;
    uint32_t background = kDefault;
};

// A pane as `capture-pane -e` prints it: UTF-8 text with SGR colour sequences.
class Pane {
  public:
    Pane(int columns, int rows, const std::string& capture)
        : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns) * rows) {
        int row = 0;
        int column = 0;
        uint32_t foreground = kDefault;
        uint32_t background = kDefault;
        for (size_t i = 0; i < capture.size();) {
            auto byte = static_cast<uint8_t>(capture[i]);
            if (byte == '\n') {
                ++row;
                column = 0;
                ++i;
            } else if (byte == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
                size_t end = capture.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
                if (end == std::string::npos)
                    break;
                if (capture[end] == 'm')
                    Sgr(capture.substr(i + 2, end - i - 2), foreground, background);
                i = end + 1;
            } else {
                int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
                char32_t glyph = length == 1 ? byte : byte & (0x7F >> length);
                for (int k = 1; k < length && i + k < capture.size(); ++k)
                    glyph = glyph << 6 | (static_cast<uint8_t>(capture[i + k]) & 0x3F);
                i += static_cast<size_t>(length);
                int width = glyph >= 0xFF01 && glyph <= 0xFF60 ? 2 : 1;
                for (int k = 0; k < width; ++k) {
                    if (row < rows_ && column < columns_)
                        cells_[row * columns_ + column] =
                            Cell{k == 0 ? glyph : 0, foreground, background};
                    ++column;
                }
            }
        }
    }

    const Cell& At(int row, int column) const { return cells_[row * columns_ + column]; }

    // The row's text from `column`, every `step` columns, full-width forms read as ASCII.
    std::string Text(int row, int column, int count, int step) const {
        std::string text;
        for (int i = 0; i < count; ++i) {
            char32_t glyph = At(row, column + i * step).glyph;
            if (glyph >= 0xFF01 && glyph <= 0xFF5E)
                glyph -= 0xFF01 - 0x21;
            text += glyph < 0x80 ? static_cast<char>(glyph) : '?';
        }
        return text;
    }

    bool Blank(int row, int column) const {
        const Cell& cell = At(row, column);
        return cell.glyph == U' ' && cell.background == kDefault;
    }

    // The columns of the row that show something: first and one past the last; {0, 0} if none.
    std::pair<int, int> Extent(int row) const {
        int first = -1;
        int last = -1;
        for (int column = 0; column < columns_; ++column) {
            if (!Blank(row, column)) {
                if (first < 0)
                    first = column;
                last = column;
            }
        }
        return first < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
    }

  private:
    static void Sgr(const std::string& parameters, uint32_t& foreground, uint32_t& background) {
        std::vector<int> n{0};
        for (char c : parameters) {
            if (c == ';')
                n.push_back(0);
            else if (c >= '0' && c <= '9')
                n.back() = n.back() * 10 + (c - '0');
        }
        for (size_t i = 0; i < n.size(); ++i) {
            if (n[i] == 0) {
                foreground = background = kDefault;
            } else if (n[i] == 39) {
                foreground = kDefault;
            } else if (n[i] == 49) {
                background = kDefault;
            } else if ((n[i] == 38 || n[i] == 48) && i + 4 < n.size() && n[i + 1] == 2) {
                auto rgb = static_cast<uint32_t>(n[i + 2] << 16 | n[i + 3] << 8 | n[i + 4]);
                (n[i] == 38 ? foreground : background) = rgb;
                i += 4;
            }
        }
    }

    int columns_;
    int rows_;
    std::vector<Cell> cells_;
};

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A tmux server of the test's own with one pane running an interactive shell.
class Tmux {
  public:
    Tmux(int columns, int rows) : columns_(columns), rows_(rows) {
        static std::atomic<int> sessions{0};
        socket_ = "kes-term-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
        std::string shell = "env -i PATH=/usr/bin:/bin HOME=/tmp TERM=screen PS1='$ ' "
                            "bash --norc --noprofile -i";
        started_ = Run("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
                       std::to_string(rows) + " " + Quoted(shell) +
                       " \\; set-option -g status off \\; set-option -g window-size manual") !=
                   std::nullopt;
        // The server ends with the test process, also when that dies without its destructors
        // (a sanitizer's abort, a timeout's kill): the kesplay in it would wait for ever.
        Run("run-shell -b " + Quoted("while kill -0 " + std::to_string(getpid()) +
                                     " 2>/dev/null; do sleep 1; done; tmux kill-server"));
    }
    ~Tmux() { Run("kill-server"); }

    bool started() const { return started_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    std::optional<std::string> Run(const std::string& arguments) {
        std::string command = "env -u TMUX tmux -L " + socket_ + " " + arguments + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return std::nullopt;
        std::string output;
        char buffer[4096];
        size_t count;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        if (pclose(pipe) != 0)
            return std::nullopt;
        return output;
    }

    void Type(const std::string& keys) { Run("send-keys -l " + Quoted(keys)); }
    void Key(const std::string& name) { Run("send-keys " + name); }
    void Resize(int columns, int rows) {
        columns_ = columns;
        rows_ = rows;
        Run("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    std::string Format(const std::string& format) {
        std::string value = Run("display-message -p " + Quoted(format)).value_or("");
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    Pane Capture() { return Pane(columns_, rows_, Run("capture-pane -p -e -N").value_or("")); }
    std::string PlainText() { return Run("capture-pane -p -J -S -100").value_or(""); }

    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

  private:
    std::string socket_;
    int columns_;
    int rows_;
    bool started_ = false;
};

// `seconds` of one picture: row r in colour r % 3 of red, green, blue, as full blocks.
constexpr uint32_t kBandColors[3] = {0xAA0000, 0x00AA00, 0x0000AA};
constexpr uint8_t kBandAttributes[3] = {0x04, 0x02, 0x01};

std::string BandMovie(int seconds) {
    constexpr uint16_t kRate = 22050;
    constexpr uint16_t kAudio = 735;
    std::string movie = "KSQF";
    movie += static_cast<char>(kRate & 0xFF);
    movie += static_cast<char>(kRate >> 8);
    movie += static_cast<char>(kAudio & 0xFF);
    movie += static_cast<char>(kAudio >> 8);
    movie += std::string("\0\x28\x19\0", 4);
    for (int k = 0; k < 30 * seconds; ++k) {
        for (int cell = 0; cell < 1000; ++cell) {
            movie += '\xDB';
            movie += static_cast<char>(kBandAttributes[cell / 40 % 3]);
        }
        movie += std::string(kAudio, '\x80');
    }
    return movie;
}

int Distance(uint32_t a, uint32_t b) {
    int total = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
        total += d * d;
    }
    return total;
}

int NearestBand(uint32_t rgb) {
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (Distance(rgb, kBandColors[i]) < Distance(rgb, kBandColors[best]))
            best = i;
    return best;
}

// The colours of a quadrant cell's upper and lower halves.
std::pair<uint32_t, uint32_t> Halves(const Cell& cell) {
    // Upper half drawn in the foreground: ▘ ▝ ▀ ▛ ▜ and the full block; lower half: ▖ ▗ ▄ ▙ ▟.
    std::u32string upper =
        U"\u2598\u259D\u2580\u259B\u259C\u2588\u259A\u259E\u258C\u2590\u2599\u259F";
    std::u32string lower =
        U"\u2596\u2597\u2584\u2599\u259F\u2588\u259A\u259E\u258C\u2590\u259B\u259C";
    bool top = upper.find(cell.glyph) != std::u32string::npos;
    bool bottom = lower.find(cell.glyph) != std::u32string::npos;
    return {top ? cell.foreground : cell.background, bottom ? cell.foreground : cell.background};
}

class KesplayInTmux {
  public:
    // `before` runs first in the same command line (ending in "&&" or ";").
    KesplayInTmux(int columns, int rows, const std::string& movie, const std::string& clock,
                  const std::string& colors = "24bit", const std::string& before = "")
        : tmux(columns, rows) {
        WriteFile(dir.File("movie.dat"), movie);
        if (!tmux.started())
            return;
        // The prompt first, so that typed text is not taken by bash's start-up.
        tmux.WaitFor([&] { return tmux.PlainText().find('$') != std::string::npos; }, 10s);
        tmux.Type("cd " + Quoted(dir.path()) + " && " + before + " KESPC_CLOCK=" + clock +
                  " KESPC_CARD=none KESPC_AUDIO=none KESPC_COLORS=" + colors + " " +
                  Quoted(KesplayBinary()) + " /q movie.dat");
        tmux.Key("Enter");
    }

    // Answers the question and waits for the calibration screen on the alternate screen.
    bool ReachCalibration() {
        if (!tmux.WaitFor([&] { return tmux.PlainText().find("(Y/N)") != std::string::npos; }, 30s))
            return false;
        tmux.Type("n");
        // The calibration screen waits for Enter: the alternate screen, drawn and steady.
        std::string last;
        return tmux.WaitFor(
            [&] {
                if (tmux.Format("#{alternate_on}") != "1")
                    return false;
                std::string now = tmux.Run("capture-pane -p -e -N").value_or("");
                bool steady = now == last && now.find("\x1b[") != std::string::npos;
                last = now;
                return steady;
            },
            30s);
    }

    // Back at the shell's prompt after the statistics.
    bool Ended() {
        return tmux.Format("#{alternate_on}") == "0" &&
               tmux.PlainText().find("buffer segments still active") != std::string::npos;
    }

    // The player's exit status, asked of the shell once it has ended.
    std::string ExitStatus() {
        tmux.Type("echo EXIT=$?");
        tmux.Key("Enter");
        std::string found;
        tmux.WaitFor(
            [&] {
                std::string text = tmux.PlainText();
                size_t at = text.rfind("EXIT=");
                // Not the echo command itself: the line it prints.
                if (at == std::string::npos || text.compare(at, 7, "EXIT=$?") == 0)
                    return false;
                found = text.substr(at + 5, text.find('\n', at) - at - 5);
                return true;
            },
            10s);
        return found;
    }

    TempDirectory dir;
    Tmux tmux;
};

// The text view at 80x25: the 40x25 calibration screen fills the pane, letters as letters.
void ExpectCalibrationText(const Pane& pane, int left, int top) {
    EXPECT_EQ(pane.Text(top + 24, left, 34, 2), "Calibrate monitor, then hit Enter:");
    EXPECT_EQ(pane.Text(top + 6, left, 40, 2), " blk  blu green cyn  red magntbrown gry ");
    EXPECT_EQ(pane.At(top + 6, left + 11).background, 0x0000AAu); // behind "blu"
}

// The one child process of `parent` (the pane's shell runs kesplay and nothing else).
pid_t ChildOf(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t end_of_name = text.rfind(')');
        if (end_of_name == std::string::npos)
            continue;
        // After the name: the state, then the parent's id.
        pid_t ppid = 0;
        if (std::sscanf(text.c_str() + end_of_name + 1, " %*c %d", &ppid) == 1 && ppid == parent)
            return static_cast<pid_t>(std::stoi(name));
    }
    ADD_FAILURE() << "no child of " << parent;
    return -1;
}

bool HasTmux() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

struct SizeCase {
    int columns;
    int rows;
    bool picture;
    int picture_columns; // the 4:3 picture's width in columns, for cells twice as high as wide
};

class TermDisplaySize : public testing::TestWithParam<SizeCase> {};

TEST_P(TermDisplaySize, ShowsTheWholeScreenCentred) {
    if (!HasTmux())
        GTEST_SKIP() << "tmux is not installed";
    const SizeCase& c = GetParam();
    {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        KesplayInTmux run(c.columns, c.rows, BandMovie(3), "real");
        ASSERT_TRUE(run.tmux.started());
        ASSERT_TRUE(run.ReachCalibration()) << run.tmux.PlainText();
        if (!c.picture) {
            ExpectCalibrationText(run.tmux.Capture(), 0, 0);
        }
        run.tmux.Key("Enter");
        // The bands fill the screen once playback runs.
        ASSERT_TRUE(run.tmux.WaitFor(
            [&] {
                Pane pane = run.tmux.Capture();
                return Halves(pane.At(0, c.columns / 2)).first == kBandColors[0] &&
                       Halves(pane.At(c.rows - 1, c.columns / 2)).second == kBandColors[0];
            },
            30s))
            << run.tmux.Run("capture-pane -p -e -N").value_or("");
        Pane pane = run.tmux.Capture();

        // Every pane row shows the picture, over the same columns, centred; nothing else shows.
        int left = (c.columns - c.picture_columns) / 2;
        for (int row = 0; row < c.rows; ++row) {
            EXPECT_EQ(pane.Extent(row), (std::pair{left, left + c.picture_columns})) << row;
        }
        // Every one of the 25 rows is there, in order: the bands seen from top to bottom.
        std::vector<int> bands;
        for (int row = 0; row < c.rows; ++row) {
            const Cell& cell = pane.At(row, c.columns / 2);
            auto [upper, lower] =
                c.picture ? Halves(cell) : std::pair{cell.foreground, cell.foreground};
            for (uint32_t color : {upper, lower}) {
                int band = NearestBand(color);
                if (bands.empty() || bands.back() != band)
                    bands.push_back(band);
            }
        }
        ASSERT_EQ(bands.size(), 25u);
        for (int row = 0; row < 25; ++row)
            EXPECT_EQ(bands[row], row % 3) << row;

        // The movie ends by itself.
        ASSERT_TRUE(run.tmux.WaitFor([&] { return run.Ended(); }, 30s)) << run.tmux.PlainText();
        EXPECT_NE(run.tmux.PlainText().find("Playback statistics:"), std::string::npos);
        EXPECT_EQ(run.ExitStatus(), "0");
        EXPECT_EQ(run.tmux.Format("#{alternate_on} #{cursor_flag}"), "0 1");
    }
}

INSTANTIATE_TEST_SUITE_P(TermDisplayInTmux, TermDisplaySize,
                         testing::Values(SizeCase{80, 24, true, 64}, SizeCase{80, 25, false, 80},
                                         SizeCase{160, 50, true, 133}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return std::to_string(info.param.columns) + "x" +
                                    std::to_string(info.param.rows);
                         });

TEST(TermDisplayInTmux, ResizingRedrawsInTheViewThatFits) {
    if (!HasTmux())
        GTEST_SKIP() << "tmux is not installed";
    KesplayInTmux run(80, 25, BandMovie(1), "sim");
    ASSERT_TRUE(run.tmux.started());
    ASSERT_TRUE(run.ReachCalibration()) << run.tmux.PlainText();
    std::string first = run.tmux.Run("capture-pane -p -e -N").value_or("");
    ExpectCalibrationText(run.tmux.Capture(), 0, 0);

    struct Step {
        int columns;
        int rows;
        bool picture;
    };
    for (Step step :
         {Step{160, 50, true}, Step{100, 30, false}, Step{80, 24, true}, Step{80, 25, false}}) {
        SCOPED_TRACE(std::to_string(step.columns) + "x" + std::to_string(step.rows));
        run.tmux.Resize(step.columns, step.rows);
        int left = (step.columns - 80) / 2;
        int top = (step.rows - 25) / 2;
        ASSERT_TRUE(run.tmux.WaitFor(
            [&] {
                Pane pane = run.tmux.Capture();
                bool text = top + 24 < step.rows && pane.Text(top + 24, left, 9, 2) == "Calibrate";
                return step.picture ? !text && !pane.Blank(step.rows - 1, step.columns / 2) : text;
            },
            10s));
        Pane pane = run.tmux.Capture();
        if (!step.picture) {
            ExpectCalibrationText(pane, left, top);
            // Nothing left over from the larger picture around the centred grid.
            for (int row = 0; row < step.rows; ++row) {
                if (row < top || row >= top + 25) {
                    EXPECT_EQ(pane.Extent(row), (std::pair{0, 0})) << row;
                } else {
                    EXPECT_GE(pane.Extent(row).first, left) << row;
                    EXPECT_LE(pane.Extent(row).second, left + 80) << row;
                }
            }
        }
    }
    // Back at the first size, the pane shows exactly what it showed first.
    EXPECT_EQ(run.tmux.Run("capture-pane -p -e -N").value_or(""), first);
    run.tmux.Key("Enter");
    ASSERT_TRUE(run.tmux.WaitFor([&] { return run.Ended(); }, 60s)) << run.tmux.PlainText();
    EXPECT_EQ(run.ExitStatus(), "0");
}

// Ctrl-Z gives the shell a normal terminal; fg takes it again and redraws; SIGSTOP and fg too.
TEST(TermDisplayInTmux, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
    if (!HasTmux())
        GTEST_SKIP() << "tmux is not installed";
    KesplayInTmux run(80, 25, BandMovie(10), "real");
    ASSERT_TRUE(run.tmux.started());
    ASSERT_TRUE(run.ReachCalibration()) << run.tmux.PlainText();
    run.tmux.Key("Enter");
    auto bands_shown = [&] {
        Pane pane = run.tmux.Capture();
        return pane.At(0, 0).foreground == kBandColors[0] &&
               pane.At(24, 79).foreground == kBandColors[0] &&
               pane.At(12, 40).foreground == kBandColors[0];
    };
    ASSERT_TRUE(run.tmux.WaitFor(bands_shown, 30s));

    struct Stop {
        const char* name;
        std::function<void()> stop;
    };
    const Stop stops[] = {
        {"Ctrl-Z", [&] { run.tmux.Key("C-z"); }},
        {"SIGSTOP",
         [&] {
             pid_t player = ChildOf(std::stoi(run.tmux.Format("#{pane_pid}")));
             if (player > 0)
                 kill(player, SIGSTOP);
         }},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        stop.stop();
        ASSERT_TRUE(run.tmux.WaitFor(
            [&] { return run.tmux.PlainText().find("Stopped") != std::string::npos; }, 10s))
            << run.tmux.PlainText();
        if (std::string(stop.name) == "Ctrl-Z") {
            // The shell's prompt on the normal screen, with its cursor.
            EXPECT_EQ(run.tmux.Format("#{alternate_on} #{cursor_flag}"), "0 1");
        }
        run.tmux.Run("clear-history");
        run.tmux.Type("fg");
        run.tmux.Key("Enter");
        ASSERT_TRUE(run.tmux.WaitFor(
            [&] { return run.tmux.Format("#{alternate_on} #{cursor_flag}") == "1 0"; }, 10s));
        // Everything drawn again, over what the shell printed meanwhile.
        ASSERT_TRUE(run.tmux.WaitFor(bands_shown, 10s));
        Pane pane = run.tmux.Capture();
        for (int row = 0; row < 25; ++row)
            EXPECT_EQ(pane.Extent(row), (std::pair{0, 80})) << row;
    }
    // Keys reach the program again, unechoed: typed text does not show over the picture.
    run.tmux.Type("xyz");
    std::this_thread::sleep_for(300ms);
    Pane pane = run.tmux.Capture();
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            char32_t glyph = pane.At(row, column).glyph;
            EXPECT_TRUE(glyph != U'x' && glyph != U'y' && glyph != U'z') << row << "," << column;
        }
    }
    // Ctrl-C ends at once.
    run.tmux.Key("C-c");
    ASSERT_TRUE(run.tmux.WaitFor([&] { return run.tmux.Format("#{alternate_on}") == "0"; }, 10s));
    EXPECT_EQ(run.ExitStatus(), "255");
    EXPECT_EQ(run.tmux.Format("#{alternate_on} #{cursor_flag}"), "0 1");
}

// In sixteen colours kesplay sets tmux's palette for the pane and gives it back, on Ctrl-Z and
// at the end, as the pane had it: one entry a program set before (which tmux answers, without its
// number), the others tmux's defaults (which it does not answer).
TEST(TermDisplayInTmux, SixteenColoursGiveThePanesPaletteBackOnStopAndEnd) {
    if (!HasTmux())
        GTEST_SKIP() << "tmux is not installed";
    const std::string probe = Quoted(KES_PALETTE_PROBE_BINARY);
    // The pane's shell starts from an empty environment: kesplay gets the TMUX a pane has.
    KesplayInTmux run(80, 25, BandMovie(10), "real", "16",
                      "printf '\\033]4;3;rgb:12/34/56\\033\\\\' && " + probe +
                          " before && TMUX=/tmp/tmux-0/default,1,0");
    ASSERT_TRUE(run.tmux.started());
    // Everything the pane is sent, from the question on (the palette is set with the first mode).
    const std::string sent = run.dir.File("sent");
    ASSERT_TRUE(run.tmux.Run("pipe-pane " + Quoted("cat > " + Quoted(sent))));
    ASSERT_TRUE(run.ReachCalibration()) << run.tmux.PlainText();
    run.tmux.Key("C-z");
    ASSERT_TRUE(run.tmux.WaitFor(
        [&] { return run.tmux.PlainText().find("Stopped") != std::string::npos; }, 10s))
        << run.tmux.PlainText();
    run.tmux.Type(probe + " stopped && fg");
    run.tmux.Key("Enter");
    ASSERT_TRUE(run.tmux.WaitFor([&] { return run.tmux.Format("#{alternate_on}") == "1"; }, 10s))
        << run.tmux.PlainText();
    run.tmux.Key("C-c");
    ASSERT_TRUE(run.tmux.WaitFor([&] { return run.tmux.Format("#{alternate_on}") == "0"; }, 10s));
    EXPECT_EQ(run.ExitStatus(), "255");
    // The quotes keep the typed line itself from reading as the probe's end.
    run.tmux.Type(probe + " after && echo PRO''BED");
    run.tmux.Key("Enter");
    ASSERT_TRUE(run.tmux.WaitFor(
        [&] { return run.tmux.PlainText().find("PROBED\n") != std::string::npos; }, 10s));

    const std::string before = ReadFile(run.dir.File("before"));
    // One colour answered: the entry set before the run.
    EXPECT_NE(before.find("rgb:1212/3434/5656"), std::string::npos) << before;
    EXPECT_EQ(before.find("\x1b]"), before.rfind("\x1b]")) << before;
    EXPECT_EQ(ReadFile(run.dir.File("stopped")), before);
    EXPECT_EQ(ReadFile(run.dir.File("after")), before);
    // The palette was the adapter's while the screen showed: set at the start and after fg (CGA
    // brown in entry 3), put back on the stop and at the end.
    const std::string output = ReadFile(sent);
    const auto count = [&](const std::string& bytes) {
        int found = 0;
        for (size_t at = output.find(bytes); at != std::string::npos;
             at = output.find(bytes, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("\x1b]4;3;rgb:aa/55/00"), 2);
    EXPECT_EQ(count("\x1b]4;3;rgb:1212/3434/5656"), 2);
}

} // namespace
