// kesplay in a terminal of the test's own: what the terminal is shown, and that the terminal is
// given back as it was found, however the run ends.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::KesplayBinary;
using testing_support::TempDirectory;
using testing_support::WriteFile;

// The 40x25 screen fills this terminal exactly in the text view, a cell in two columns.
constexpr int kTermColumns = 80;
constexpr int kTermRows = 25;
constexpr uint32_t kBlue = 0x0000AA;
constexpr uint32_t kBrightWhite = 0xFFFFFF;

// --- the movie ---

// Frame k shows letters that move one cell a frame, bright white on blue.
char FrameLetter(int k, int cell) {
    return static_cast<char>('A' + (k + cell) % 26);
}

std::string Movie(int chunks) {
    constexpr uint16_t kRate = 22050;
    constexpr uint16_t kAudio = 735; // 30 frames a second
    std::string movie = "KSQF";
    movie += static_cast<char>(kRate & 0xFF);
    movie += static_cast<char>(kRate >> 8);
    movie += static_cast<char>(kAudio & 0xFF);
    movie += static_cast<char>(kAudio >> 8);
    movie += std::string("\0\x28\x19\0", 4);
    for (int k = 0; k < chunks; ++k) {
        for (int cell = 0; cell < 1000; ++cell) {
            movie += FrameLetter(k, cell);
            movie += '\x1F';
        }
        movie += std::string(kAudio, '\x80');
    }
    return movie;
}

// --- a terminal, as far as the display uses one ---

// Follows the alternate screen cell by cell (cursor moves, clears, true-colour pens, UTF-8 text)
// and keeps what was printed on the normal screen as plain text, which is what stays in the
// scrollback. The alternate screen keeps its last picture after it is left.
class TerminalModel {
  public:
    struct Cell {
        char32_t glyph = ' ';
        uint32_t foreground = 0xFFFFFFFF; // 0xFFFFFFFF: the terminal's default
        uint32_t background = 0xFFFFFFFF;
    };

    TerminalModel() { Clear(); }

    void Feed(std::string_view bytes) {
        for (char c : bytes)
            Take(static_cast<uint8_t>(c));
    }

    bool alternate() const { return alternate_; }
    const std::string& normal_text() const { return normal_text_; }
    const Cell& At(int row, int column) const { return cells_[row * kTermColumns + column]; }

    // The glyphs of `row` from `column` on, every `step` columns, ASCII only ('?' otherwise).
    std::string Text(int row, int column, int count, int step) const {
        std::string text;
        for (int i = 0; i < count; ++i) {
            char32_t glyph = At(row, column + i * step).glyph;
            if (glyph >= 0xFF01 && glyph <= 0xFF5E) // full-width forms of ASCII
                glyph -= 0xFF01 - 0x21;
            text += glyph < 0x80 ? static_cast<char>(glyph) : '?';
        }
        return text;
    }

  private:
    enum class State { Ground, Escape, Csi };

    void Clear() { cells_.assign(kTermColumns * kTermRows, Cell{}); }

    void Take(uint8_t byte) {
        if (byte == 0x18) { // CAN ends any sequence
            state_ = State::Ground;
            return;
        }
        switch (state_) {
        case State::Escape:
            if (byte == '[') {
                state_ = State::Csi;
                parameters_.clear();
            } else {
                state_ = State::Ground;
            }
            return;
        case State::Csi:
            if (byte >= 0x40 && byte <= 0x7E) {
                state_ = State::Ground;
                Control(static_cast<char>(byte));
            } else {
                parameters_ += static_cast<char>(byte);
            }
            return;
        case State::Ground:
            break;
        }
        if (byte == 0x1B) {
            state_ = State::Escape;
            return;
        }
        if (!alternate_) {
            normal_text_ += static_cast<char>(byte);
            return;
        }
        if (byte < 0x20)
            return;
        // UTF-8: a lead byte starts a glyph, continuation bytes complete it.
        if ((byte & 0xC0) == 0x80) {
            pending_ = (pending_ << 6) | (byte & 0x3F);
            if (--continuation_ == 0)
                Put(pending_);
            return;
        }
        continuation_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        pending_ = byte & (0x7F >> continuation_);
        if (continuation_ == 0)
            Put(pending_);
    }

    // A full-width form takes two columns; the second keeps glyph 0.
    void Put(char32_t glyph) {
        int width = glyph >= 0xFF01 && glyph <= 0xFF60 ? 2 : 1;
        for (int i = 0; i < width; ++i) {
            if (row_ < kTermRows && column_ < kTermColumns)
                cells_[row_ * kTermColumns + column_] =
                    Cell{i == 0 ? glyph : 0, foreground_, background_};
            ++column_;
        }
    }

    std::vector<int> Numbers() const {
        std::vector<int> numbers{0};
        for (char c : parameters_) {
            if (c == ';')
                numbers.push_back(0);
            else if (c >= '0' && c <= '9')
                numbers.back() = numbers.back() * 10 + (c - '0');
        }
        return numbers;
    }

    void Control(char final) {
        if (parameters_ == "?1049" && (final == 'h' || final == 'l')) {
            alternate_ = final == 'h';
            if (alternate_)
                Clear();
            return;
        }
        std::vector<int> n = Numbers();
        if (final == 'H') {
            row_ = (n[0] > 0 ? n[0] : 1) - 1;
            column_ = (n.size() > 1 && n[1] > 0 ? n[1] : 1) - 1;
        } else if (final == 'J' && n[0] == 2) {
            Clear();
        } else if (final == 'm') {
            for (size_t i = 0; i < n.size(); ++i) {
                if (n[i] == 0) {
                    foreground_ = background_ = 0xFFFFFFFF;
                } else if ((n[i] == 38 || n[i] == 48) && i + 4 < n.size() && n[i + 1] == 2) {
                    uint32_t rgb = static_cast<uint32_t>(n[i + 2] << 16 | n[i + 3] << 8 | n[i + 4]);
                    (n[i] == 38 ? foreground_ : background_) = rgb;
                    i += 4;
                }
            }
        }
    }

    State state_ = State::Ground;
    std::string parameters_;
    int continuation_ = 0;
    char32_t pending_ = 0;
    bool alternate_ = false;
    std::vector<Cell> cells_;
    int row_ = 0;
    int column_ = 0;
    uint32_t foreground_ = 0xFFFFFFFF;
    uint32_t background_ = 0xFFFFFFFF;
    std::string normal_text_;
};

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// --- kesplay on a pseudo-terminal ---

class TerminalSession {
  public:
    // Starts `kesplay /q movie` in `directory` on a new pseudo-terminal, with the display left to
    // choose itself.
    TerminalSession(const std::string& directory, const std::string& movie, const char* clock) {
        winsize size{};
        size.ws_col = kTermColumns;
        size.ws_row = kTermRows;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        // Read before the child exists, so nothing it does can come first.
        tcgetattr(slave_, &before_);
        std::vector<std::string> environment = Environment(clock);
        child_ = fork();
        if (child_ == 0)
            Exec(directory, movie, environment);
    }

    ~TerminalSession() {
        if (child_ > 0 && !ended_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }

    const termios& before() const { return before_; }
    termios Modes() const {
        termios modes{};
        EXPECT_EQ(tcgetattr(slave_, &modes), 0);
        return modes;
    }

    void Type(const std::string& keys) {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void Signal(int signal_number) { kill(child_, signal_number); }

    // Reads until `done` holds after a read; false when the time ran out or the child ended.
    bool ReadUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || Ended())
                return false;
            ReadSome(50ms);
        }
        return true;
    }

    // Reads everything until the child has ended; its wait status, or -1 when it had to be
    // killed.
    int WaitForEnd(std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!Ended()) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child_, SIGKILL);
                waitpid(child_, nullptr, 0);
                ended_ = true;
                return -1;
            }
            ReadSome(20ms);
        }
        // The test holds the slave open, so the output stays readable after the child ended.
        while (ReadSome(50ms)) {
        }
        return status_;
    }

    // The last part of the output, for failure messages.
    std::string Tail() const {
        return output.substr(output.size() - std::min<size_t>(output.size(), 600));
    }

    TerminalModel screen;
    std::string output;

  private:
    static std::vector<std::string> Environment(const char* clock) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            std::string name = text.substr(0, text.find('='));
            if (name.rfind("KESPC_", 0) == 0 || name == "BLASTER" || name == "COLORTERM" ||
                name == "TERM")
                continue;
            environment.push_back(text);
        }
        for (const char* setting :
             {"KESPC_CARD=none", "KESPC_AUDIO=none", "COLORTERM=truecolor", "TERM=xterm-256color"})
            environment.push_back(setting);
        environment.push_back(std::string("KESPC_CLOCK=") + clock);
        return environment;
    }

    [[noreturn]] void Exec(const std::string& directory, const std::string& movie,
                           std::vector<std::string>& environment) {
        close(master_);
        if (login_tty(slave_) != 0 || chdir(directory.c_str()) != 0)
            _exit(126);
        for (int signal_number : {SIGINT, SIGTERM, SIGPIPE})
            std::signal(signal_number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string binary = KesplayBinary();
        std::string quiet = "/q";
        std::string name = movie;
        char* argv[] = {binary.data(), quiet.data(), name.data(), nullptr};
        execve(binary.c_str(), argv, envp.data());
        _exit(127);
    }

    bool Ended() {
        if (!ended_ && waitpid(child_, &status_, WNOHANG) == child_)
            ended_ = true;
        return ended_;
    }

    // False when nothing came within `timeout`.
    bool ReadSome(std::chrono::milliseconds timeout) {
        pollfd request{master_, POLLIN, 0};
        if (poll(&request, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
        char buffer[65536];
        ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0)
            return false;
        output.append(buffer, static_cast<size_t>(count));
        screen.Feed(std::string_view(buffer, static_cast<size_t>(count)));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t child_ = -1;
    bool ended_ = false;
    int status_ = 0;
    termios before_{};
};

// A 40-column screen takes two terminal columns a cell on a terminal this wide.
constexpr int kCellWidth = 2;

bool CalibrationShown(const TerminalModel& screen) {
    return screen.alternate() && screen.Text(24, 0, 17, kCellWidth) == "Calibrate monitor";
}

// True when the whole 40x25 picture is one of the movie's frames.
bool WholeFrameShown(const TerminalModel& screen) {
    if (!screen.alternate())
        return false;
    char32_t first = screen.At(0, 0).glyph;
    if (first < 0xFF21 || first > 0xFF3A)
        return false;
    int k = static_cast<int>(first - 0xFF21);
    for (int cell = 0; cell < 1000; ++cell) {
        const TerminalModel::Cell& shown = screen.At(cell / 40, (cell % 40) * kCellWidth);
        const TerminalModel::Cell& continued = screen.At(cell / 40, (cell % 40) * kCellWidth + 1);
        // Letters in their full-width forms over both columns of the cell.
        char32_t letter = static_cast<char32_t>(0xFF21 + FrameLetter(k, cell) - 'A');
        if (shown.glyph != letter || shown.foreground != kBrightWhite ||
            shown.background != kBlue || continued.glyph != 0 || continued.background != kBlue)
            return false;
    }
    return true;
}

// Answers the question, waits for the calibration screen and starts the movie with Enter.
void StartMovie(TerminalSession& session) {
    ASSERT_TRUE(
        session.ReadUntil([&] { return session.output.find("(Y/N)") != std::string::npos; }, 30s))
        << session.Tail();
    session.Type("n");
    ASSERT_TRUE(session.ReadUntil([&] { return CalibrationShown(session.screen); }, 30s))
        << session.Tail();
    session.Type("\r");
}

TEST(KesplayTerminal, ShowsTheCalibrationScreenAndLeavesTheStatisticsInTheScrollback) {
    TempDirectory dir;
    WriteFile(dir.File("movie.dat"), Movie(20));
    TerminalSession session(dir.path(), "movie.dat", "sim");

    ASSERT_TRUE(
        session.ReadUntil([&] { return session.output.find("(Y/N)") != std::string::npos; }, 30s))
        << session.Tail();
    // Before the first mode set the console text goes to the terminal as it is written.
    EXPECT_FALSE(session.screen.alternate());
    EXPECT_NE(session.screen.normal_text().find(
                  "Are you running this program on a *real* hardware CGA card? (Y/N)"),
              std::string::npos)
        << session.screen.normal_text();
    session.Type("n");
    ASSERT_TRUE(session.ReadUntil([&] { return CalibrationShown(session.screen); }, 30s))
        << session.Tail();
    termios during = session.Modes();
    EXPECT_FALSE(SameModes(during, session.before())) << "the player reads raw keys";

    const TerminalModel& screen = session.screen;
    EXPECT_LT(session.output.find("(Y/N)"), session.output.find("\x1b[?1049h"));
    // The cursor is hidden once, by the switch to the alternate screen.
    size_t hidden = session.output.find("\x1b[?25l");
    EXPECT_EQ(session.output.find("\x1b[?25l", hidden + 1), std::string::npos);
    EXPECT_EQ(screen.Text(24, 0, 34, kCellWidth), "Calibrate monitor, then hit Enter:");
    EXPECT_EQ(screen.At(24, 1).glyph, 0u) << "C in both columns of its cell";
    EXPECT_EQ(screen.Text(6, 0, 40, kCellWidth), " blk  blu green cyn  red magntbrown gry ");
    EXPECT_EQ(screen.Text(18, 0, 40, kCellWidth), " gry  blu green cyn  red magnt yel white");
    // The bars show the sixteen CGA colours, each exactly.
    std::set<uint32_t> backgrounds;
    for (int row = 0; row < 24; ++row)
        for (int column = 0; column < 80; ++column)
            backgrounds.insert(screen.At(row, column).background);
    EXPECT_EQ(backgrounds,
              (std::set<uint32_t>{0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                  0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                  0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF}));

    session.Type("\r");
    int status = session.WaitForEnd(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << session.Tail();
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_FALSE(screen.alternate());
    size_t left = session.output.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    // The statistics may also be drawn on the picture before the end (the console writes into
    // the text screen too); what counts is that they follow the switch back to the normal screen.
    EXPECT_NE(session.output.find("Playback statistics:", left), std::string::npos)
        << session.Tail();
    EXPECT_NE(screen.normal_text().find("Playback statistics:"), std::string::npos);
    // One CR a line: the terminal adds it to each LF.
    EXPECT_NE(session.output.find("Done.\r\n"), std::string::npos);
    EXPECT_EQ(session.output.find("\r\r\n"), std::string::npos);
    EXPECT_TRUE(SameModes(session.Modes(), session.before()));
}

TEST(KesplayTerminal, GivesTheTerminalBackWhenStoppedBySignalDuringPlayback) {
    struct Case {
        const char* name;
        std::function<void(TerminalSession&)> stop;
        bool by_signal; // true: ends by the signal `code`; false: exits with `code`
        int code;
    };
    const Case cases[] = {
        {"SIGTERM", [](TerminalSession& s) { s.Signal(SIGTERM); }, true, SIGTERM},
        {"SIGHUP", [](TerminalSession& s) { s.Signal(SIGHUP); }, true, SIGHUP},
        // Ctrl-C typed at the terminal: the machine's Ctrl-Break, which ends the program.
        {"Ctrl-C", [](TerminalSession& s) { s.Type("\x03"); }, false, 255},
        {"SIGINT", [](TerminalSession& s) { s.Signal(SIGINT); }, false, 255},
    };
    TempDirectory dir;
    WriteFile(dir.File("movie.dat"), Movie(300)); // 10 seconds
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSession session(dir.path(), "movie.dat", "real");
        StartMovie(session);
        ASSERT_TRUE(session.ReadUntil([&] { return WholeFrameShown(session.screen); }, 30s))
            << "no frame of the movie was shown";
        ASSERT_FALSE(SameModes(session.Modes(), session.before()));
        size_t stopped_at = session.output.size();

        c.stop(session);
        int status = session.WaitForEnd(30s);

        if (c.by_signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << status;
            // The console text written while the picture was shown reaches the scrollback,
            // after the alternate screen is left.
            size_t left = session.output.find("\x1b[?1049l", stopped_at);
            EXPECT_NE(session.output.find("Performing initial buffering...\r\n", left),
                      std::string::npos)
                << session.screen.normal_text();
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.code);
        }
        EXPECT_NE(session.output.find("\x1b[?1049l", stopped_at), std::string::npos);
        EXPECT_FALSE(session.screen.alternate());
        EXPECT_TRUE(SameModes(session.Modes(), session.before()));
    }
}

// A key stops the reading and the player plays out what it has buffered with the key still in
// the keyboard buffer. Its idle loop must keep waiting on the host meanwhile: a key that came
// earlier is no news. When each wait ended at once for it, the loop spun, and the statistics
// said the processor was some 20000% idle.
TEST(KesplayTerminal, StoppedByAKeyItPlaysOutTheBufferIdleAsBefore) {
    TempDirectory dir;
    WriteFile(dir.File("movie.dat"), Movie(90)); // 3 seconds, all of it buffered at once
    TerminalSession session(dir.path(), "movie.dat", "real");
    StartMovie(session);
    ASSERT_TRUE(session.ReadUntil([&] { return WholeFrameShown(session.screen); }, 30s))
        << "no frame of the movie was shown";
    session.Type("x");
    int status = session.WaitForEnd(30s);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << session.Tail();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const size_t at = session.output.find("CPU was ");
    ASSERT_NE(at, std::string::npos) << session.Tail();
    const int idle = std::atoi(session.output.c_str() + at + 8);
    // Turns of the idle loop as long as the calibration's: about 100%, less on a busy host.
    EXPECT_GT(idle, 0);
    EXPECT_LE(idle, 150) << session.output.substr(at, 30);
}

} // namespace
