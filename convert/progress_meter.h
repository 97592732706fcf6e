// The progress bar of a long conversion, on one terminal line of standard error: frames done of
// the total, per cent, frames a second and the time left. Drawn at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace convert {

class ProgressMeter {
  public:
    // Draws nothing unless `enabled`. `total` negative when it is not known.
    ProgressMeter(bool enabled, int64_t total);
    void Update(int64_t done);
    // Clears the bar's line.
    void Clear();
    // Whether the bar is on screen, for a signal handler that must end its line.
    static bool Showing();

    double Seconds() const; // since the start

    // The bar's text for `done` of `total` after `seconds`, `width` characters of bar (none
    // when `width` is 0).
    static std::string Line(int64_t done, int64_t total, double seconds, int width = 30);
    // The same text narrowed to less than `columns` characters (0: the terminal's width is not
    // known), the bar shortened first: a line that wrapped would leave a copy on every draw.
    static std::string FittedLine(int64_t done, int64_t total, double seconds, int columns);

  private:
    bool enabled_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

} // namespace convert
