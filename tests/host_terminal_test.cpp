/*
 * Checks HostTerminal against pseudo-terminals, with the test holding the master side and so
 * playing the terminal: it types bytes in and reads back what was written. The largest test forks
 * a child for each way a program can end, waits for its READY, ends it, and then compares the
 * terminal's attributes with those saved before the fork. Output gathers in one string, so the
 * positions of escape sequences in it prove their order. The other tests use HostTerminal within
 * the test process, on the slave side or on a pipe.
 */
#include "pc/host/host_terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace pc {
namespace {

using namespace std::chrono_literals;

// Owns both ends. The size given here is the one SizeAndResize expects to read back.
struct Pty {
    Pty() {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 37;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
    }
    ~Pty() {
        close(master);
        close(slave);
    }
    // Bytes written to the master pass through the kernel's line discipline as typed keys do, so
    // "\x03" becomes SIGINT for the foreground group as long as ISIG is on.
    void Type(const std::string& bytes) const {
        EXPECT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Appends what the other side wrote within `timeout`; stops early once `until` shows up.
    void Read(std::string& output, std::chrono::milliseconds timeout,
              const char* until = nullptr) const {
        // Set once, so output that trickles in cannot stretch the wait. `until` is looked for in
        // all of `output`, including what earlier calls appended.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (until == nullptr || output.find(until) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd request{master, POLLIN, 0};
            // The time left is tested first because poll takes a negative timeout as a wait
            // without end.
            if (left.count() <= 0 || poll(&request, 1, static_cast<int>(left.count())) <= 0)
                return;
            char buffer[4096];
            ssize_t count = read(master, buffer, sizeof buffer);
            if (count <= 0)
                return;
            output.append(buffer, static_cast<size_t>(count));
        }
    }

    // The test keeps the slave open as well: it reads the attributes there after the child is
    // gone, and on Linux reading a master whose slave is closed everywhere fails.
    int master = -1;
    int slave = -1;
};

// Goes field by field, since a memcmp of the whole struct would also compare any padding.
bool SameAttributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Exit, Abort, Segfault, StackOverflow and CtrlCHooked have their own branch in RunChild. The
// others need none: the parent sends a signal, or a key lets the child run to its end.
enum class Ending {
    Destructor,
    Exit,
    Terminate,
    CtrlC,
    CtrlCHooked,
    Abort,
    Segfault,
    StackOverflow,
    Suspend, // Ctrl-Z, then a key once the terminal is taken back
};

// Stand-ins for a palette's setting and restoring: what matters is where they come.
constexpr std::string_view kSetPalette = "\x1b]4;3;rgb:aa/55/00\x1b\\";
constexpr std::string_view kRestorePalette = "\x1b]104;3\x1b\\";

// Recurses until the stack is gone; the frames are kept alive so none can be optimised away.
volatile bool stop_recursing = false;
// The addition after the call rules out a tail call, which would reuse one frame, and the volatile
// flag leaves the recursion a way to end that the compiler cannot discount. At over 4096 bytes a
// frame, a stack of 8 MiB is gone within 2048 calls.
[[gnu::noinline]] int Recurse(volatile char* previous) {
    if (stop_recursing)
        return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(previous ? previous[0] + 1 : 0);
    return Recurse(frame) + frame[1];
}

// Only a child ever sets this, in its own copy of memory, so each fork starts with it false.
std::atomic<bool> interrupted{false};
bool TakeInterrupt() {
    interrupted.store(true);
    return true;
}

// The program under test: takes the terminal, says so, waits for the parent, then ends.
[[noreturn]] void RunChild(const Pty& pty, Ending ending) {
    close(pty.master);
    // Only a session leader without a controlling terminal can acquire one, so setsid comes before
    // TIOCSCTTY. Without that terminal a typed Ctrl-C or Ctrl-Z would send the child no signal.
    setsid();
    ioctl(pty.slave, TIOCSCTTY, 0);
    dup2(pty.slave, 0);
    dup2(pty.slave, 1);
    // The dispositions the test expects, whatever the test runner set; no core files.
    for (int signal_number : {SIGINT, SIGTERM, SIGABRT, SIGSEGV})
        std::signal(signal_number, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    {
        // The inner block makes the destructor run before _exit, which would skip it. std::exit
        // skips it too, as it does not unwind the stack, so in that case the terminal has to be
        // restored by other means.
        HostTerminal terminal(0, 1);
        if (ending == Ending::CtrlCHooked)
            terminal.SetInterruptHook(TakeInterrupt);
        terminal.SetScreenPalette(kSetPalette, kRestorePalette);
        bool entered = terminal.EnterRawInput() && terminal.EnterAlternateScreen();
        // The parent types nothing until it reads READY, so no key arrives while the terminal is
        // still in canonical mode.
        terminal.Write(entered ? "READY" : "FAILED");
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits in slices of 100 ms so that the hook's flag and a continuation are noticed without
        // a key. The deadline ends a child whose parent never answers.
        while (!terminal.WaitForInput(100ms) && !interrupted.load() &&
               std::chrono::steady_clock::now() < deadline) {
            if (terminal.TakeContinued())
                terminal.Write(terminal.TakeBack() ? "BACK" : "NOT BACK");
        }
        uint8_t byte = 0;
        terminal.ReadInput(&byte, 1);
        switch (ending) {
        case Ending::Exit:
            std::exit(0);
        case Ending::Abort:
            std::abort();
        case Ending::Segfault:
            raise(SIGSEGV);
            break;
        case Ending::StackOverflow:
            Recurse(nullptr);
            break;
        case Ending::CtrlCHooked:
            terminal.Write(interrupted.load() ? "HOOKED" : "MISSED");
            break;
        default:
            break;
        }
    }
    // _exit keeps the forked copy of the test runner from running its exit handlers or flushing
    // its buffered output a second time.
    _exit(0);
}

TEST(HostTerminal, RestoresTheTerminalHoweverTheProgramEnds) {
    struct Case {
        const char* name;
        Ending ending;
        int signal; // 0: a normal exit with status 0
    };
    const Case cases[] = {
        {"destructor", Ending::Destructor, 0},
        {"exit", Ending::Exit, 0},
        {"SIGTERM", Ending::Terminate, SIGTERM},
        {"Ctrl-C", Ending::CtrlC, SIGINT},
        {"Ctrl-C taken by the hook", Ending::CtrlCHooked, 0},
        {"abort", Ending::Abort, SIGABRT},
        {"SIGSEGV", Ending::Segfault, SIGSEGV},
        {"stack overflow", Ending::StackOverflow, SIGSEGV},
        {"Ctrl-Z and back", Ending::Suspend, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new terminal for each case, so neither attributes nor unread bytes carry over from the
        // one before.
        Pty pty;
        termios before{};
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON) << "a fresh pty starts in canonical mode";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            RunChild(pty, c.ending);

        std::string output;
        pty.Read(output, 10s, "READY");
        ASSERT_NE(output.find("READY"), std::string::npos) << output;
        termios during{};
        tcgetattr(pty.slave, &during);
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
        // ISIG has to stay on in raw input: the Ctrl-C and Ctrl-Z cases rely on the kernel turning
        // those keys into signals.
        EXPECT_TRUE(during.c_lflag & ISIG);

        if (c.ending == Ending::Suspend) {
            // The child's group has no parent in its session, so the stop itself is ignored by
            // the kernel (an orphaned group): the terminal is given back and taken again.
            pty.Type("\x1a");
            pty.Read(output, 10s, "BACK");
            ASSERT_NE(output.find("BACK"), std::string::npos) << output;
            size_t given_back = output.find(kRestorePalette);
            // The first entry has already put this sequence in the output, so the search starts
            // where the terminal was given back.
            size_t taken_again = output.find(kSetPalette, given_back);
            EXPECT_NE(given_back, std::string::npos) << output;
            EXPECT_NE(output.find("\x1b[?1049l", given_back), std::string::npos) << output;
            EXPECT_NE(taken_again, std::string::npos) << output;
            EXPECT_NE(output.find("\x1b[?1049h", given_back), std::string::npos) << output;
        }
        if (c.ending == Ending::Terminate)
            kill(child, SIGTERM);
        else if (c.ending == Ending::CtrlC || c.ending == Ending::CtrlCHooked)
            pty.Type("\x03");
        else
            pty.Type("x");

        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        pid_t waited = 0;
        // Reads while it waits, so that a child with much to write cannot block on a full terminal
        // buffer; the read also paces the loop.
        while ((waited = waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            pty.Read(output, 50ms);
        if (waited == 0) {
            // FAIL returns from the test, so the child is killed and reaped first.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child did not end; it wrote: " << output;
        }
        pty.Read(output, 100ms);

        if (c.signal != 0) {
            // The child must die of the signal itself; catching it, restoring the terminal and
            // exiting with some status would not pass.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (c.ending == Ending::CtrlCHooked) {
            EXPECT_NE(output.find("HOOKED"), std::string::npos) << output;
        }
        termios after{};
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_TRUE(SameAttributes(before, after));
        // The first entry and the last exit are taken because the Ctrl-Z case enters and leaves
        // the alternate screen twice.
        size_t entered = output.find("\x1b[?1049h");
        size_t left = output.rfind("\x1b[?1049l");
        EXPECT_NE(entered, std::string::npos);
        EXPECT_NE(left, std::string::npos);
        EXPECT_GT(left, entered);
        EXPECT_NE(output.find("\x1b[?25h", entered), std::string::npos);
        // The palette is set once the screen is taken and put back before it is left.
        size_t set = output.rfind(kSetPalette);
        size_t restored = output.rfind(kRestorePalette);
        EXPECT_NE(set, std::string::npos);
        EXPECT_GT(set, entered);
        EXPECT_NE(restored, std::string::npos);
        EXPECT_GT(restored, set);
        EXPECT_LT(restored, left);
    }
}

TEST(HostTerminal, OnlyTerminalsAreTakenOver) {
    Pty pty;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_TRUE(HostTerminal::IsTerminal(pty.slave));
    EXPECT_FALSE(HostTerminal::IsTerminal(pipe_fds[0]));
    {
        // The pipe stands for redirected input and output. The block ends the terminal's life
        // before its descriptors are closed.
        HostTerminal terminal(pipe_fds[0], pipe_fds[1]);
        EXPECT_FALSE(terminal.input_is_terminal());
        EXPECT_FALSE(terminal.EnterRawInput());
        EXPECT_FALSE(terminal.EnterAlternateScreen());
        EXPECT_EQ(terminal.Size(), std::nullopt);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(HostTerminal, RawInputArrivesByteForByte) {
    Pty pty;
    HostTerminal terminal(pty.slave, pty.slave);
    ASSERT_TRUE(terminal.EnterRawInput());
    uint8_t buffer[16];
    // With nothing typed, neither a wait of zero nor a read may block or report input.
    EXPECT_FALSE(terminal.WaitForInput(0ms));
    EXPECT_EQ(terminal.ReadInput(buffer, sizeof buffer), 0u);

    // Canonical mode would hold these back until a line end and turn the CR into LF.
    pty.Type("ab\r\x1b[A");
    ASSERT_TRUE(terminal.WaitForInput(2s));
    size_t count = terminal.ReadInput(buffer, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "ab\r\x1b[A");
    std::string echoed;
    // An echo would come back out of the master.
    pty.Read(echoed, 50ms);
    EXPECT_EQ(echoed, "");
}

TEST(HostTerminal, AskTakesTheAnswersAndKeepsTheKeys) {
    Pty pty;
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    HostTerminal terminal(pty.slave, pty.slave);
    const std::string first = "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\\x1b[?64;1c";
    const std::string second = "\x1b]4;2;rgb:0000/cdcd/0000\a\x1b[?64;1c";
    // The terminal: a key typed before it answers, another between the answers.
    const std::string questions = "\x1b]4;1;?\x1b\\\x1b[c\x1b]4;2;?\x1b\\\x1b[c";
    std::string asked;
    // Ask blocks until it is answered, so the other side needs a thread of its own. `asked` is
    // read only after the join.
    std::thread answering([&] {
        pty.Read(asked, 5s, questions.c_str());
        pty.Type("k" + first + "\x1b[B" + second);
    });
    std::string answers = terminal.Ask(questions, 2, 5s);
    answering.join();
    EXPECT_EQ(asked, questions);
    EXPECT_EQ(answers, first + second);
    // Nothing echoed, and the input is as it was: canonical again.
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(SameAttributes(before, after));
    std::string echoed;
    pty.Read(echoed, 50ms);
    EXPECT_EQ(echoed, "");

    // The keys wait for the program's keyboard.
    ASSERT_TRUE(terminal.EnterRawInput());
    uint8_t buffer[16];
    ASSERT_TRUE(terminal.WaitForInput(0ms));
    std::string keys;
    // Reads of two bytes split the four held ones, showing that keys left over from one read are
    // kept for the next.
    while (size_t count = terminal.ReadInput(buffer, 2))
        keys.append(reinterpret_cast<char*>(buffer), count);
    EXPECT_EQ(keys, "k\x1b[B");

    // An answer after the time is up is taken out of the keys when it comes.
    EXPECT_EQ(terminal.Ask("\x1b]4;3;?\x1b\\\x1b[c", 1, 30ms), "");
    pty.Type("\x1b]4;3;rgb:cd");
    // A sleep, not WaitForInput, because no key is due: half an answer must be neither handed out
    // as keys nor lost.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(terminal.ReadInput(buffer, sizeof buffer), 0u);
    pty.Type("cd/cdcd/0000\x1b\\\x1b[?64;1cz");
    std::this_thread::sleep_for(20ms);
    keys.clear();
    while (size_t count = terminal.ReadInput(buffer, sizeof buffer))
        keys.append(reinterpret_cast<char*>(buffer), count);
    EXPECT_EQ(keys, "z");
}

TEST(HostTerminal, SizeAndResize) {
    Pty pty;
    HostTerminal terminal(pty.slave, pty.slave);
    std::optional<TerminalSize> size = terminal.Size();
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->columns, 100);
    EXPECT_EQ(size->rows, 37);

    winsize larger{};
    larger.ws_col = 132;
    larger.ws_row = 43;
    // The terminal does not control the test process, so the kernel sends it no SIGWINCH here;
    // Size has to ask afresh, and the signal is raised by hand below.
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &larger), 0);
    EXPECT_EQ(terminal.Size()->columns, 132);
    EXPECT_EQ(terminal.Size()->rows, 43);

    ASSERT_TRUE(terminal.EnterAlternateScreen());
    EXPECT_FALSE(terminal.TakeResize());
    raise(SIGWINCH);
    EXPECT_TRUE(terminal.TakeResize());
    // Taking the resize clears it, so one signal is reported once.
    EXPECT_FALSE(terminal.TakeResize());

    // Restored, the handlers are gone: the signal takes its default action (ignored).
    terminal.Restore();
    raise(SIGWINCH);
    EXPECT_FALSE(terminal.TakeResize());
    std::string output;
    pty.Read(output, 100ms);
    // rfind from position 0 matches only at the start: nothing may be written before the alternate
    // screen is entered.
    EXPECT_EQ(output.rfind("\x1b[?1049h", 0), 0u) << output;
    EXPECT_NE(output.find("\x1b[?1049l"), std::string::npos) << output;
}

} // namespace
} // namespace pc
