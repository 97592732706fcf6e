// Picks what a host display shows and when.
//
// The machine hands over every screen at the machine time it was made and, whenever it yields
// to the host, the machine time whose picture the host should be showing (behind the machine's
// own time while a sound device plays, so the picture matches the sound being heard). The
// presenter keeps the screens not yet due, oldest first, and draws the newest one that is due,
// at most about sixty times a second of host time: more pictures would only cost the machine
// time.
#pragma once

#include "pc/board/display.h"
#include "pc/bus/machine_time.h"
#include "pc/chips/text_screen.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace pc {

class Presenter final : public Display {
  public:
    // A clock of host time in nanoseconds (tests give their own).
    using HostClock = int64_t (*)();
    explicit Presenter(std::unique_ptr<Display> display, HostClock clock = nullptr);

    void ConsoleText(std::string_view bytes) override { display_->ConsoleText(bytes); }
    void VideoModeSet() override { display_->VideoModeSet(); }
    void ScreenChanged(MachineTime when, const TextScreen& screen) override;
    void Present(MachineTime shown_at) override;
    bool KeyboardWanted() override { return display_->KeyboardWanted(); }
    void CollectKeys(std::vector<KeyStroke>& keys) override { display_->CollectKeys(keys); }
    InputWait WaitForInput(int64_t nanoseconds) override {
        return display_->WaitForInput(nanoseconds);
    }
    bool HasKeySource() const override { return display_->HasKeySource(); }
    bool Closed() const override { return display_->Closed(); }
    void Finish() override { display_->Finish(); }

    // Screens held that the host has not reached yet (the one shown now included).
    size_t held_screens() const { return screens_.size(); }
    // A host that shows nothing for a long while must not make the machine hoard screens.
    static constexpr size_t kMostHeldScreens = 512;
    // The least host time between two pictures drawn.
    static constexpr int64_t kPictureSpacingNs = 16000000;

  private:
    struct Snapshot {
        MachineTime time;
        TextScreen screen;
        std::vector<uint8_t> cells;
    };
    std::unique_ptr<Display> display_;
    HostClock clock_;
    std::deque<Snapshot> screens_;
    int64_t last_drawn_ns_ = INT64_MIN / 2;
    // The front screen has been drawn once: offering it again is no new picture.
    bool front_drawn_ = false;
};

} // namespace pc
