// The BIOS timer interrupt on a booted machine: the tick count, the midnight wrap, INT 1Ch, and
// the end of interrupt.
#include "machine_fixture.h"

#include "pc/bus/bios_data_area.h"
#include "support/dos.h"
#include "support/machine.h"

namespace {

using testing_support::MachineTest;

int g_user_ticks = 0;
void CountUserTick() {
    ++g_user_ticks;
}

class BiosTimerTest : public MachineTest {
  protected:
    uint32_t Ticks() {
        return machine_->memory().Read16(pc::bios_data::kTickCount) |
               (static_cast<uint32_t>(machine_->memory().Read16(pc::bios_data::kTickCount + 2))
                << 16);
    }
    void SetTicks(uint32_t ticks) {
        machine_->memory().Write16(pc::bios_data::kTickCount, static_cast<uint16_t>(ticks));
        machine_->memory().Write16(pc::bios_data::kTickCount + 2,
                                   static_cast<uint16_t>(ticks >> 16));
    }
};

TEST_F(BiosTimerTest, TicksAtThePitRateAndCallsInt1CEveryTick) {
    Boot();
    g_user_ticks = 0;
    support::SetVector(0x1C, support::RoutineAddress(CountUserTick, "user tick"));
    pc::MachineTime start = machine_->now();
    uint32_t before = Ticks();
    while (machine_->now() - start < pc::Duration::Seconds(10))
        support::Halt();
    // 65536 input clocks of 105/88 MHz a tick: 182 ticks in the first ten seconds.
    uint32_t elapsed = Ticks() - before;
    EXPECT_EQ(elapsed, 183u) << "the first tick ends at 54.9 ms, the 183rd at 10.05 s";
    EXPECT_EQ(g_user_ticks, static_cast<int>(elapsed));
    // Nothing is left in service: every tick's end of interrupt arrived.
    EXPECT_EQ(machine_->pics().isr(pc::InterruptControllers::Chip::Master), 0);
}

TEST_F(BiosTimerTest, WrapsAtMidnightAndSetsTheFlag) {
    Boot();
    SetTicks(pc::bios_data::kTicksPerDay - 1);
    uint32_t before = Ticks();
    while (Ticks() == before)
        support::Halt();
    EXPECT_EQ(Ticks(), 0u);
    EXPECT_EQ(machine_->memory().Read8(pc::bios_data::kMidnightFlag), 1);
}

TEST_F(BiosTimerTest, AHaltWithInterruptsDisabledStopsTheMachine) {
    Boot();
    ::testing::internal::CaptureStderr();
    int code = RunUntilExit([] {
        support::DisableInterrupts();
        support::Halt();
    });
    std::string stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 125);
    EXPECT_NE(stderr_text.find("halted with interrupts disabled"), std::string::npos)
        << stderr_text;
}

} // namespace
