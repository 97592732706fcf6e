#include "pc/host/presenter.h"

#include "pc/board/pacer.h"

namespace pc {

Presenter::Presenter(std::unique_ptr<Display> display, HostClock clock)
    : display_(std::move(display)), clock_(clock ? clock : HostNanoseconds) {}

void Presenter::ScreenChanged(MachineTime when, const TextScreen& screen) {
    Snapshot snapshot{when, screen, {}};
    snapshot.cells.assign(screen.cells,
                          screen.cells + static_cast<size_t>(screen.columns) * screen.rows * 2);
    screens_.push_back(std::move(snapshot));
    if (screens_.size() > kMostHeldScreens) {
        screens_.pop_front();
        front_drawn_ = false;
    }
    if (screens_.size() == 1)
        front_drawn_ = false;
}

void Presenter::Present(MachineTime shown_at) {
    const int64_t host = clock_();
    if (host - last_drawn_ns_ < kPictureSpacingNs)
        return;
    // The front is the screen on show until the next one is due; it is kept, so it can be
    // drawn again (a terminal that was resized redraws it, a blink turns).
    while (screens_.size() > 1 && screens_[1].time <= shown_at) {
        screens_.pop_front();
        front_drawn_ = false;
    }
    if (screens_.empty() || screens_.front().time > shown_at)
        return;
    Snapshot& current = screens_.front();
    current.screen.cells = current.cells.data();
    display_->Offer(current.screen, shown_at);
    // Only a new picture starts the spacing: offering the one on show again must not hold back
    // the next, which would then come late by up to the spacing.
    if (!front_drawn_) {
        front_drawn_ = true;
        last_drawn_ns_ = host;
    }
}

} // namespace pc
