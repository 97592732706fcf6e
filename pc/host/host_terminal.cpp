#include "pc/host/host_terminal.h"

#include "pc/board/pacer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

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
    // Set while the terminal shows the owner's palette; the bytes that put the one before back.
    std::atomic<bool> palette_changed{false};
    char palette_restoring[HostTerminal::kLongestPaletteRestoring]{};
    size_t palette_restoring_size = 0;
    std::atomic<HostTerminal::InterruptHook> interrupt_hook{nullptr};
    std::atomic<HostTerminal::EndingHook> ending_hook{nullptr};
    std::atomic<bool> resized{false};
    // Set when the process was stopped and continued: the terminal is to be taken again.
    std::atomic<bool> continued{false};
    // Text printed after the alternate screen is left for good, so it stays in the scrollback.
    // The owner appends; a handler reads the published pointer and length, which always
    // describe whole, written bytes (old buffers are kept until the owner ends).
    std::atomic<const char*> kept_text{nullptr};
    std::atomic<size_t> kept_size{0};
    struct sigaction previous[NSIG] {};
    bool installed[NSIG]{};
};

SavedTerminal saved;
bool owner_exists = false;

struct KeptText {
    std::vector<std::unique_ptr<char[]>> buffers; // the newest last; older ones kept alive
    size_t capacity = 0;
};
KeptText kept;

void KeepText(std::string_view bytes) {
    if (bytes.empty())
        return;
    size_t size = saved.kept_size.load();
    if (size + bytes.size() > kept.capacity) {
        size_t capacity = std::max<size_t>({4096, 2 * kept.capacity, size + bytes.size()});
        auto buffer = std::make_unique<char[]>(capacity);
        if (size > 0)
            std::memcpy(buffer.get(), saved.kept_text.load(), size);
        saved.kept_text.store(buffer.get());
        kept.buffers.push_back(std::move(buffer));
        kept.capacity = capacity;
    }
    std::memcpy(const_cast<char*>(saved.kept_text.load()) + size, bytes.data(), bytes.size());
    saved.kept_size.store(size + bytes.size());
}

void ForgetKeptText() {
    saved.kept_size.store(0);
    saved.kept_text.store(nullptr);
    kept.buffers.clear();
    kept.capacity = 0;
}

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
enum class Ending : uint8_t { ForGood, ForNow };

void RestoreSavedTerminal(bool from_signal, Ending ending = Ending::ForGood) {
    bool left_screen = saved.screen_changed.exchange(false);
    bool restore_palette = saved.palette_changed.exchange(false);
    // The kept text is printed once, when the screen is left for good.
    size_t kept_size = ending == Ending::ForGood ? saved.kept_size.exchange(0) : 0;
    if (left_screen || restore_palette || kept_size > 0) {
        int flags = from_signal ? fcntl(saved.output_fd, F_GETFL) : -1;
        if (flags >= 0)
            fcntl(saved.output_fd, F_SETFL, flags | O_NONBLOCK);
        if (from_signal && (left_screen || restore_palette))
            WriteAll(saved.output_fd, kCancelSequence);
        if (restore_palette)
            WriteAll(saved.output_fd,
                     std::string_view(saved.palette_restoring, saved.palette_restoring_size));
        if (left_screen)
            WriteAll(saved.output_fd, kLeaveScreen);
        if (kept_size > 0)
            WriteAll(saved.output_fd, std::string_view(saved.kept_text.load(), kept_size));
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

void OnStopRequest(int signal_number);

void SetHandler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // One fatal signal at a time, so two restores never interleave their output.
    for (int fatal : kFatalSignals)
        sigaddset(&action.sa_mask, fatal);
    if (handler == OnStopRequest)
        sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(signal_number, &action, nullptr);
}

// Ctrl-Z (SIGTSTP): the terminal is given back as it was found, with the
// alternate screen left and the cursor shown, then the process stops as it would have. When it
// is continued, the owner is told to take the terminal again.
void OnStopRequest(int signal_number) {
    int saved_errno = errno;
    RestoreSavedTerminal(true, Ending::ForNow);
    signal(signal_number, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    // Here again after SIGCONT.
    SetHandler(signal_number, OnStopRequest);
    saved.continued.store(true);
    NoteProcessContinued();
    errno = saved_errno;
}

// SIGCONT after a stop that could not be caught (SIGSTOP): the shell may have changed the
// terminal's modes and drawn on the alternate screen meanwhile.
void OnContinue(int) {
    saved.continued.store(true);
    NoteProcessContinued();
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
    saved.previous[signal_number] = previous;
    saved.installed[signal_number] = true;
    SetHandler(signal_number, handler);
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
    saved.continued.store(false);
    ForgetKeptText();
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
    Install(SIGTSTP, OnStopRequest);
    Install(SIGCONT, OnContinue);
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
    raw_attributes_ = raw;
    saved.attributes_changed.store(true);
    if (tcsetattr(input_fd_, TCSANOW, &raw) < 0) {
        saved.attributes_changed.store(false);
        return false;
    }
    raw_entered_ = true;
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
    screen_entered_ = true;
    return Write(kEnterScreen) && SetPalette();
}

bool HostTerminal::SetPalette() {
    if (palette_setting_.empty())
        return true;
    saved.palette_changed.store(true);
    return Write(palette_setting_);
}

void HostTerminal::SetScreenPalette(std::string_view setting, std::string_view restoring) {
    assert(!saved.palette_changed.load());
    assert(restoring.size() <= kLongestPaletteRestoring);
    if (restoring.size() > kLongestPaletteRestoring)
        return;
    palette_setting_ = setting;
    std::memcpy(saved.palette_restoring, restoring.data(), restoring.size());
    saved.palette_restoring_size = restoring.size();
}

bool HostTerminal::TakeContinued() {
    return saved.continued.exchange(false);
}

bool HostTerminal::IsForeground() const {
    pid_t group = tcgetpgrp(output_is_terminal_ ? output_fd_ : input_fd_);
    return group < 0 || group == getpgrp();
}

bool HostTerminal::TakeBack() {
    if (!IsForeground())
        return false;
    if (raw_entered_) {
        saved.attributes_changed.store(true);
        while (tcsetattr(input_fd_, TCSANOW, &raw_attributes_) < 0 && errno == EINTR) {
        }
    }
    if (screen_entered_) {
        saved.screen_changed.store(true);
        Write(kEnterScreen);
        SetPalette();
    }
    return true;
}

void HostTerminal::KeepForScrollback(std::string_view bytes) {
    KeepText(bytes);
}

void HostTerminal::LeaveAlternateScreen() {
    screen_entered_ = false;
    if (saved.palette_changed.exchange(false))
        Write(std::string_view(saved.palette_restoring, saved.palette_restoring_size));
    if (saved.screen_changed.exchange(false))
        Write(kLeaveScreen);
}

std::optional<TerminalSize> HostTerminal::Size() const {
    winsize size{};
    if (ioctl(output_fd_, TIOCGWINSZ, &size) < 0 && ioctl(input_fd_, TIOCGWINSZ, &size) < 0)
        return std::nullopt;
    if (size.ws_col == 0 || size.ws_row == 0)
        return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel};
}

bool HostTerminal::TakeResize() {
    return saved.resized.exchange(false);
}

size_t HostTerminal::ReadInput(uint8_t* buffer, size_t capacity) {
    if (capacity == 0)
        return 0;
    bool filtering = late_answers_ > 0 || replies_.holds_escape();
    // Reads on while what came was all answers, so 0 still means no keys are waiting.
    while (pending_keys_.empty() && filtering) {
        char bytes[256];
        ssize_t count =
            InputWaiting(std::chrono::milliseconds(0)) ? read(input_fd_, bytes, sizeof bytes) : 0;
        if (count <= 0) {
            // Nothing came after a held ESC: it was the Esc key.
            replies_.ReleaseEscape(pending_keys_);
            break;
        }
        std::string answers;
        int answered = replies_.Feed(std::string_view(bytes, static_cast<size_t>(count)), answers,
                                     pending_keys_);
        late_answers_ = std::max(0, late_answers_ - answered);
        filtering = late_answers_ > 0 || replies_.holds_escape();
    }
    if (pending_keys_.empty()) {
        if (late_answers_ > 0 || replies_.holds_escape() ||
            !InputWaiting(std::chrono::milliseconds(0)))
            return 0;
        ssize_t count = read(input_fd_, buffer, capacity);
        return count > 0 ? static_cast<size_t>(count) : 0;
    }
    size_t taken = std::min(capacity, pending_keys_.size());
    std::memcpy(buffer, pending_keys_.data(), taken);
    pending_keys_.erase(0, taken);
    return taken;
}

bool HostTerminal::InputWaiting(std::chrono::milliseconds timeout) const {
    pollfd request{input_fd_, POLLIN, 0};
    int ready = poll(&request, 1, static_cast<int>(timeout.count()));
    return ready > 0 && (request.revents & POLLIN) != 0;
}

bool HostTerminal::WaitForInput(std::chrono::nanoseconds timeout) {
    if (!pending_keys_.empty())
        return true;
    const int64_t nanoseconds = std::max<int64_t>(0, timeout.count());
    const timespec span{static_cast<time_t>(nanoseconds / 1000000000),
                        static_cast<long>(nanoseconds % 1000000000)};
    pollfd request{input_fd_, POLLIN, 0};
    int ready = ppoll(&request, 1, &span, nullptr);
    if (ready > 0 && (request.revents & POLLIN) == 0) {
        // A hung-up or failed input is never ready to read: the time is waited all the same,
        // so a caller that waits again does not spin.
        nanosleep(&span, nullptr);
        return false;
    }
    return ready > 0;
}

std::string HostTerminal::Ask(std::string_view questions, int attribute_answers,
                              std::chrono::milliseconds timeout) {
    if (!input_is_terminal_ || !output_is_terminal_)
        return {};
    // Without raw input the answers would echo and wait for a newline: the input goes quiet for
    // the wait, with the restore on every exit prepared as for raw input.
    termios before{};
    bool quieted = false;
    if (!saved.attributes_changed.load()) {
        if (tcgetattr(input_fd_, &before) < 0)
            return {};
        InstallHandlers();
        saved.attributes = before;
        termios quiet = before;
        quiet.c_lflag &= ~(ICANON | ECHO | ECHONL);
        quiet.c_cc[VMIN] = 0;
        quiet.c_cc[VTIME] = 0;
        saved.attributes_changed.store(true);
        if (tcsetattr(input_fd_, TCSANOW, &quiet) < 0) {
            saved.attributes_changed.store(false);
            return {};
        }
        quieted = true;
    }
    std::string answers;
    if (Write(questions)) {
        int answered = 0;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (answered < attribute_answers) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !InputWaiting(left))
                break;
            char bytes[512];
            ssize_t count = read(input_fd_, bytes, sizeof bytes);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            answered += replies_.Feed(std::string_view(bytes, static_cast<size_t>(count)), answers,
                                      pending_keys_);
        }
        late_answers_ += std::max(0, attribute_answers - answered);
    }
    if (quieted) {
        // TCSANOW, not a flush: keys typed meanwhile are the program's.
        while (tcsetattr(input_fd_, TCSANOW, &before) < 0 && errno == EINTR) {
        }
        saved.attributes_changed.store(false);
    }
    return answers;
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
    raw_entered_ = false;
    screen_entered_ = false;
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
