// In the real clock a poll of a program that does nothing but poll waits on the host for a fixed
// span, the events taken as they fall due; a program that works between its polls never waits.
// The sim clock never waits.
#include "machine_fixture.h"

#include "pc/bus/bios_data_area.h"
#include "support/console.h"
#include "support/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>

namespace {

class IdleWaitTest : public testing_support::MachineTest {
  protected:
    static pc::Settings RealSettings() {
        pc::Settings settings = SimSettings();
        settings.clock = pc::ClockMode::Real;
        return settings;
    }
    uint32_t Ticks() {
        const pc::Memory& memory = machine_->memory();
        return memory.Read16(pc::bios_data::kTickCount) |
               static_cast<uint32_t>(memory.Read16(pc::bios_data::kTickCount + 2)) << 16;
    }
    // Keyboard checks the program makes while the BIOS timer ticks `ticks` times; `work` runs
    // between two checks.
    template <typename Work>
    int PollsOverTicks(uint32_t ticks, Work work) {
        const uint32_t first = Ticks();
        while (Ticks() == first)
            support::KeyAvailable();
        const uint32_t start = Ticks();
        int polls = 0;
        while (Ticks() - start < ticks) {
            work();
            support::KeyAvailable();
            ++polls;
        }
        return polls;
    }
};

TEST_F(IdleWaitTest, OnlyPollingTakesTwoMillisecondsACheck) {
    Boot("", RealSettings());
    // Three ticks of the BIOS timer are about 165 ms: some 80 checks of 2 ms (fewer when the
    // host oversleeps), where without the wait a check costs 20 us of machine time: thousands.
    // The loop still turns regularly, so a program that counts its idle turns keeps a measure.
    const int polls = PollsOverTicks(3, [] {});
    EXPECT_LE(polls, 90);
    EXPECT_GE(polls, 30);
}

TEST_F(IdleWaitTest, AProgramThatWorksBetweenItsPollsIsNeverMadeToWait) {
    Boot("", RealSettings());
    int peeks = 0;
    EXPECT_GT(PollsOverTicks(2,
                             [&] {
                                 (void)support::PeekByte(support::FarPtr{0, 0x400});
                                 ++peeks;
                             }),
              500);
}

// A key the program leaves in the buffer (the player keeps the key that stopped it until its
// end) is no reason to stop waiting: only a key that comes during a wait ends it. Otherwise the
// program spins between its polls, or wakes from every halt at once.
TEST_F(IdleWaitTest, AKeyLeftInTheBufferDoesNotEndTheWaits) {
    const struct {
        const char* name;
        void (*wait)();
        int most; // over three ticks of the BIOS timer, about 165 ms
    } cases[] = {
        {"spin-loop polls of 2 ms", support::Poll, 90},
        {"halts until the next timer tick", support::Halt, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Boot("", RealSettings());
        ASSERT_TRUE(machine_->keyboard().Type(pc::KeyStroke{'x', 0x2D}));
        const uint32_t first = Ticks();
        while (Ticks() == first)
            c.wait();
        const uint32_t start = Ticks();
        int waits = 0;
        while (Ticks() - start < 3) {
            c.wait();
            ++waits;
        }
        EXPECT_LE(waits, c.most);
        EXPECT_FALSE(machine_->keyboard().BufferEmpty());
    }
}

// A display whose wait sleeps the span it is given, as a terminal's does when no key comes;
// from the `key_at`th wait on, a key is waiting, and the wait returns at once.
class WaitingDisplay final : public pc::Display {
  public:
    explicit WaitingDisplay(int key_at) : key_at_(key_at) {}
    void ConsoleText(std::string_view) override {}
    void Finish() override {}
    bool HasKeySource() const override { return true; }
    InputWait WaitForInput(int64_t nanoseconds) override {
        ++waits;
        if (key_at_ > 0 && waits >= key_at_) {
            ++waits_with_key_waiting;
            return InputWait::KeysWaiting;
        }
        const timespec span{0, static_cast<long>(nanoseconds)};
        nanosleep(&span, nullptr);
        return InputWait::Waited;
    }
    void CollectKeys(std::vector<pc::KeyStroke>& keys) override {
        if (key_at_ > 0 && waits >= key_at_ && !delivered_) {
            delivered_ = true;
            keys.push_back(pc::KeyStroke{'x', 0x2D});
        }
    }
    int waits = 0;
    int waits_with_key_waiting = 0;

  private:
    int key_at_;
    bool delivered_ = false;
};

// The host is woken about every 8 ms while the program only polls, not at each of its 2 ms
// polls: the machine runs a little ahead and then waits for the host, in the display's own wait
// that a key ends. The turns keep their length in machine time.
TEST_F(IdleWaitTest, OnlyPollingWakesTheHostEveryFewPolls) {
    Boot("", RealSettings());
    auto display = std::make_unique<WaitingDisplay>(0);
    WaitingDisplay& waiting = *display;
    machine_->SetDisplay(std::move(display));
    // A machine behind the host (the boot took host time) first catches up without waiting.
    PollsOverTicks(2, [] {});
    waiting.waits = 0;
    const int polls = PollsOverTicks(3, [] {});
    EXPECT_LE(polls, 90);
    EXPECT_GE(polls, 30);
    // 165 ms: some 21 waits of 8 ms and the timer's ticks; one a poll would be 80.
    EXPECT_GE(waiting.waits, 5);
    EXPECT_LE(waiting.waits, polls / 2);
}

// A key the display says is waiting is taken at once, not at the next look the pacer allows.
TEST_F(IdleWaitTest, AKeyWaitingOnTheHostEndsTheWaitAtOnce) {
    Boot("", RealSettings());
    auto display = std::make_unique<WaitingDisplay>(6);
    WaitingDisplay& waiting = *display;
    machine_->SetDisplay(std::move(display));
    while (!support::KeyAvailable()) {
    }
    EXPECT_EQ(waiting.waits_with_key_waiting, 1);
}

TEST_F(IdleWaitTest, TheSimClockNeverWaits) {
    Boot();
    // 55 ms of machine time at 20 us a check.
    EXPECT_GT(PollsOverTicks(1, [] {}), 2000);
}

} // namespace
