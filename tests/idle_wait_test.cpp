// In the real clock a program that does nothing but poll is made to wait for the next event,
// and one that works between its polls never is. The sim clock never waits.
#include "machine_fixture.h"

#include "pc/bus/bios_data_area.h"
#include "support/console.h"
#include "support/machine.h"

#include <gtest/gtest.h>

#include <cstdint>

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

TEST_F(IdleWaitTest, OnlyPollingWaitsForTheNextTimerTick) {
    Boot("", RealSettings());
    // Each check after the first waits until the timer's next interrupt (about 55 ms), so a few
    // checks a tick; without the wait, a check costs 20 us of machine time: thousands a tick.
    EXPECT_LE(PollsOverTicks(3, [] {}), 12);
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

TEST_F(IdleWaitTest, TheSimClockNeverWaits) {
    Boot();
    // 55 ms of machine time at 20 us a check.
    EXPECT_GT(PollsOverTicks(1, [] {}), 2000);
}

} // namespace
