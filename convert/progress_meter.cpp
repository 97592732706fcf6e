/*
 * Keeps a progress bar on one line of standard error by rewriting that line. Update drops calls
 * that come too soon, then has Line format the counts and the time since construction, with Clock
 * writing the time left. One flag, shared by all meters, is set by a draw and reset by Clear.
 */
#include "convert/progress_meter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace convert {

namespace {

std::atomic<bool> BarShowing{false};

// Rounds before splitting, so 59.6 carries over to "1:00"; 3725 gives "1:02:05".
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

// The last draw is dated a second back so that the first Update passes the 100 ms limit. This
// reads start_, which must therefore stay declared before last_draw_.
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
    // Raising the total above keeps this within the width; otherwise the count of dots would go
    // negative. 50 of 200 at width 30 fills 7.
    const int filled = static_cast<int>(width * done / total);
    const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    // The rate is 0 until a frame is done, and no time left is given then, which avoids dividing
    // by zero.
    const std::string left = rate > 0 ? Clock((total - done) / rate) + " left" : "";
    std::snprintf(text, sizeof text, "[%s] %lld/%lld %3d%%  %.0f fps  %s", bar.c_str(),
                  static_cast<long long>(done), static_cast<long long>(total),
                  static_cast<int>(100 * done / total), rate, left.c_str());
    return text;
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
    // Erasing after the text removes the tail of a longer earlier line.
    std::fprintf(stderr, "\r%s\033[K", Line(done, total_, Seconds()).c_str());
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
