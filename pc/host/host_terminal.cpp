#include "pc/host/host_terminal.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace pc {
namespace {

// Reset colours, show the cursor, leave the alternate screen (which restores the saved cursor).
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
// CAN ends any escape sequence a signal cut in half, so the terminal reads ours from its start.
constexpr std::string_view kCancelSequence = "\x18";

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                 SIGBUS, SIGFPE,  SIGILL, SIGABRT};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<HostTerminal::InterruptHook>::is_always_lock_free);
static_assert(std::atomic<HostTerminal::EndingHook>::is_always_lock_free);

// Everything the handlers need, prepared before the terminal is changed. The flags are cleared
// by whoever restores first, so a restore interrupted by a signal is not done twice.
struct SavedTerminal {
    int input_fd = -1;
    int output_fd = -1;
    termios attributes{};
    std::atomic<bool> attributes_changed{false};
    std::atomic<bool> screen_changed{false};
    std::atomic<HostTerminal::InterruptHook> interrupt_hook{nullptr};
    std::atomic<HostTerminal::EndingHook> ending_hook{nullptr};
    std::atomic<bool> resized{false};
    struct sigaction previous[NSIG] {};
    bool installed[NSIG]{};
};

SavedTerminal saved;
bool owner_exists = false;

// Async-signal-safe.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Async-signal-safe. From a signal handler the terminal may not be reading (a stopped pager, a
// full pseudo-terminal): the writes then must not block, or the signal would never end the
// process, so they are made non-blocking for their length.
void RestoreSavedTerminal(bool from_signal) {
    if (saved.screen_changed.exchange(false)) {
        int flags = from_signal ? fcntl(saved.output_fd, F_GETFL) : -1;
        if (flags >= 0)
            fcntl(saved.output_fd, F_SETFL, flags | O_NONBLOCK);
        if (from_signal)
            WriteAll(saved.output_fd, kCancelSequence);
        WriteAll(saved.output_fd, kLeaveScreen);
        if (flags >= 0)
            fcntl(saved.output_fd, F_SETFL, flags);
    }
    if (saved.attributes_changed.exchange(false)) {
        // Keys typed but not read belong to the program, not to the shell that reads next.
        tcflush(saved.input_fd, TCIFLUSH);
        while (tcsetattr(saved.input_fd, TCSANOW, &saved.attributes) < 0 && errno == EINTR) {
        }
    }
}

void OnFatalSignal(int signal_number) {
    int saved_errno = errno;
    if (signal_number == SIGINT) {
        HostTerminal::InterruptHook hook = saved.interrupt_hook.load();
        if (hook != nullptr && hook()) {
            errno = saved_errno;
            return;
        }
    }
    if (signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGQUIT) {
        HostTerminal::EndingHook hook = saved.ending_hook.load();
        if (hook != nullptr && hook(signal_number)) {
            errno = saved_errno;
            return;
        }
    }
    RestoreSavedTerminal(true);
    // Hand the signal on: with the default action the process ends with this signal's status.
    sigaction(signal_number, &saved.previous[signal_number], nullptr);
    saved.installed[signal_number] = false;
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

void OnResize(int) {
    saved.resized.store(true);
}

void RestoreAtExit() {
    RestoreSavedTerminal(false);
}

void Install(int signal_number, void (*handler)(int)) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // A signal ignored when the program started (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // One fatal signal at a time, so two restores never interleave their output.
    for (int fatal : kFatalSignals)
        sigaddset(&action.sa_mask, fatal);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    saved.previous[signal_number] = previous;
    saved.installed[signal_number] = true;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

HostTerminal::HostTerminal(int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd), input_is_terminal_(IsTerminal(input_fd)),
      output_is_terminal_(IsTerminal(output_fd)) {
    assert(!owner_exists);
    owner_exists = true;
    saved.input_fd = input_fd;
    saved.output_fd = output_fd;
}

HostTerminal::~HostTerminal() {
    Restore();
    saved.interrupt_hook.store(nullptr);
    owner_exists = false;
}

bool HostTerminal::IsTerminal(int fd) {
    return isatty(fd) == 1;
}

// The handlers run on a stack of their own, so a crash by stack overflow, which leaves no room
// on the program's stack, still puts the terminal back.
static void InstallAlternateStack() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    constexpr size_t kStackBytes = 64 * 1024;
    static char* stack = new char[kStackBytes];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = kStackBytes;
    sigaltstack(&alternate, nullptr);
}

void HostTerminal::InstallHandlers() {
    if (handlers_installed_)
        return;
    handlers_installed_ = true;
    InstallAlternateStack();
    static bool exit_hooks_registered = false;
    if (!exit_hooks_registered) {
        exit_hooks_registered = true;
        std::atexit(RestoreAtExit);
        std::at_quick_exit(RestoreAtExit);
    }
    for (int signal_number : kFatalSignals)
        Install(signal_number, OnFatalSignal);
    Install(SIGWINCH, OnResize);
}

bool HostTerminal::EnterRawInput() {
    if (!input_is_terminal_ || saved.attributes_changed.load())
        return input_is_terminal_;
    termios original{};
    if (tcgetattr(input_fd_, &original) < 0)
        return false;
    InstallHandlers();
    saved.attributes = original;
    termios raw = original;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    // Output processing stays on, so text printed after the end still gets its CR before LF.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    saved.attributes_changed.store(true);
    if (tcsetattr(input_fd_, TCSANOW, &raw) < 0) {
        saved.attributes_changed.store(false);
        return false;
    }
    return true;
}

bool HostTerminal::EnterAlternateScreen() {
    if (!output_is_terminal_)
        return false;
    if (saved.screen_changed.load())
        return true;
    InstallHandlers();
    // Marked first: a signal during the write below still leaves the screen.
    saved.screen_changed.store(true);
    return Write(kEnterScreen);
}

void HostTerminal::LeaveAlternateScreen() {
    if (saved.screen_changed.exchange(false))
        Write(kLeaveScreen);
}

std::optional<TerminalSize> HostTerminal::Size() const {
    winsize size{};
    if (ioctl(output_fd_, TIOCGWINSZ, &size) < 0 && ioctl(input_fd_, TIOCGWINSZ, &size) < 0)
        return std::nullopt;
    if (size.ws_col == 0 || size.ws_row == 0)
        return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

bool HostTerminal::TakeResize() {
    return saved.resized.exchange(false);
}

size_t HostTerminal::ReadInput(uint8_t* buffer, size_t capacity) {
    if (capacity == 0 || !WaitForInput(std::chrono::milliseconds(0)))
        return 0;
    ssize_t count = read(input_fd_, buffer, capacity);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

bool HostTerminal::WaitForInput(std::chrono::milliseconds timeout) {
    pollfd request{input_fd_, POLLIN, 0};
    int ready = poll(&request, 1, static_cast<int>(timeout.count()));
    return ready > 0 && (request.revents & POLLIN) != 0;
}

bool HostTerminal::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(output_fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd request{output_fd_, POLLOUT, 0};
            poll(&request, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

void HostTerminal::SetInterruptHook(InterruptHook hook) {
    saved.interrupt_hook.store(hook);
}

void HostTerminal::SetEndingHook(EndingHook hook) {
    saved.ending_hook.store(hook);
}

void HostTerminal::Restore() {
    RestoreSavedTerminal(false);
    if (!handlers_installed_)
        return;
    handlers_installed_ = false;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (saved.installed[signal_number]) {
            saved.installed[signal_number] = false;
            sigaction(signal_number, &saved.previous[signal_number], nullptr);
        }
    }
}

} // namespace pc
