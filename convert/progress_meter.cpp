/*
 * Turns a running count of converted frames into a status line that is rewritten in place on
 * standard error. Update drops calls that come too soon, asks the terminal for its width and
 * prints what FittedLine returns, which in turn builds its text with Line. One flag, shared by all
 * meters, records that a line is drawn; Clear erases the line and resets it.
 */
#include "convert/progress_meter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace convert {

namespace {

std::atomic<bool> BarShowing{false};

// Rounds to the nearest second before choosing the form, so 3599.6 gives "1:00:00" and 75.4 gives
// "1:15".
std::string Clock(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

} // namespace

// The last draw is set one second back so that the first Update draws at once.
ProgressMeter::ProgressMeter(bool enabled, int64_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()),
      last_draw_(start_ - std::chrono::seconds(1)) {}

bool ProgressMeter::Showing() {
    return BarShowing.load();
}

double ProgressMeter::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string ProgressMeter::Line(int64_t done, int64_t total, double seconds, int width) {
    const double rate = seconds > 0 ? done / seconds : 0;
    char text[160];
    if (total <= 0) {
        std::snprintf(text, sizeof text, "%lld frames  %.0f fps", static_cast<long long>(done),
                      rate);
        return text;
    }
    // A source may hold a little more than its length said.
    total = std::max(total, done);
    // The product is taken in 64 bits and the quotient rounds down: 50 of 200 at width 30 fills 7,
    // and the bar is full only when done equals total.
    const int filled = static_cast<int>(width * done / total);
    std::string bar;
    if (width > 0) {
        bar.append(1, '[').append(filled, '#').append(width - filled, '.').append("] ");
    }
    const std::string left = rate > 0 ? Clock((total - done) / rate) + " left" : "";
    std::snprintf(text, sizeof text, "%s%lld/%lld %3d%%  %.0f fps  %s", bar.c_str(),
                  static_cast<long long>(done), static_cast<long long>(total),
                  static_cast<int>(100 * done / total), rate, left.c_str());
    return text;
}

std::string ProgressMeter::FittedLine(int64_t done, int64_t total, double seconds, int columns) {
    constexpr int kWidestBar = 30;
    std::string line = Line(done, total, seconds, kWidestBar);
    if (columns <= 0 || static_cast<int>(line.size()) < columns) {
        return line;
    }
    // The last column is left free: some terminals wrap as soon as it is written.
    const int excess = static_cast<int>(line.size()) - (columns - 1);
    // A bar of a few characters says nothing: then none, and the text cut if need be.
    const int width = kWidestBar - excess >= 5 ? kWidestBar - excess : 0;
    line = Line(done, total, seconds, width);
    if (static_cast<int>(line.size()) >= columns) {
        line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
    }
    return line;
}

void ProgressMeter::Update(int64_t done) {
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_draw_ = now;
    // Asked at every draw: the terminal may be resized while it converts.
    winsize size{};
    // If the query fails, 0 columns means the line is not narrowed.
    const int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    // The erase after the text removes what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", FittedLine(done, total_, Seconds(), columns).c_str());
    std::fflush(stderr);
    BarShowing = true;
}

void ProgressMeter::Clear() {
    // Taking and resetting the flag in one step makes a repeated Clear write nothing.
    if (BarShowing.exchange(false)) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

} // namespace convert
