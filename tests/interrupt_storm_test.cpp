// An interrupt that comes again before its handler ends would keep the program from ever
// running again; the machine stops such a run with exit code 125 and says why.
#include "machine_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class InterruptStormTest : public testing_support::MachineTest {
  protected:
    // Points the timer's vector at a handler that takes `handler_port_reads` port reads (each
    // costs machine time) and then ends the interrupt, and sets the timer to `pit_count`.
    void StartTimer(int handler_port_reads, uint16_t pit_count) {
        pc::Machine* machine = machine_.get();
        static int key;
        pc::FarPtr handler =
            machine->ProgramRoutine(&key, "StormHandler", [machine, handler_port_reads] {
                for (int i = 0; i < handler_port_reads; ++i)
                    machine->In(0x61);
                machine->Out(0x20, 0x20);
            });
        machine->memory().Write16(8 * 4, handler.offset);
        machine->memory().Write16(8 * 4 + 2, handler.segment);
        machine->Out(0x43, 0x34);
        machine->Out(0x40, static_cast<uint8_t>(pit_count));
        machine->Out(0x40, static_cast<uint8_t>(pit_count >> 8));
    }
};

TEST_F(InterruptStormTest, HandlerLongerThanItsPeriodStopsTheMachine) {
    Boot();
    // About 1 ms of handler for an interrupt every 0.5 ms.
    StartTimer(1000, 596);
    testing::internal::CaptureStderr();
    int code = RunUntilExit([this] {
        for (;;)
            machine_->Poll();
    });
    std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 125);
    EXPECT_NE(stderr_text.find("interrupt handlers kept the program from running"),
              std::string::npos)
        << stderr_text;
}

TEST_F(InterruptStormTest, BusyButProgressingProgramKeepsRunning) {
    Boot();
    // Nine tenths of the time in the handler: slow, but the program still runs.
    StartTimer(900, 1193);
    pc::MachineTime start = machine_->now();
    int polls = 0;
    while (machine_->now() - start < pc::Duration::Seconds(20)) {
        machine_->Poll();
        ++polls;
    }
    EXPECT_GT(polls, 1000);
}

} // namespace
