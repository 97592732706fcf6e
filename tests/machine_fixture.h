// A virtual PC booted in the test's own process, for unit tests of the machine services and of
// program units that need a machine under them.
#pragma once

#include "pc/board/display.h"
#include "pc/board/settings.h"
#include "pc/board/virtual_pc.h"
#include "pc/firmware/firmware.h"
#include "support/machine_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testing_support {

// Collects the console text instead of writing it to standard output.
class CapturingDisplay final : public pc::Display {
  public:
    explicit CapturingDisplay(std::string* sink) : sink_(sink) {}
    void ConsoleText(std::string_view bytes) override { sink_->append(bytes); }
    void Finish() override {}

  private:
    std::string* sink_;
};

class MachineTest : public ::testing::Test {
  protected:
    static pc::Settings SimSettings() {
        pc::Settings settings;
        settings.clock = pc::ClockMode::Sim;
        settings.display = pc::DisplayKind::None;
        settings.audio = pc::AudioOutput::None;
        return settings;
    }

    void Boot(const std::string& command_tail = "", pc::Settings settings = SimSettings(),
              pc::HostFileSystem files = pc::HostFileSystem()) {
        firmware_.reset();
        binding_.reset();
        machine_ = std::make_unique<pc::Machine>(settings);
        // The services the program units call act on this machine.
        binding_ = std::make_unique<support::MachineBinding>(*machine_);
        std::string error;
        ASSERT_TRUE(machine_->Configure(&error)) << error;
        machine_->SetDisplay(std::make_unique<CapturingDisplay>(&console_));
        firmware_ = std::make_unique<pc::Firmware>(*machine_);
        firmware_->PowerOn("test", command_tail, machine_->blaster_text(), std::move(files));
    }

    // Runs `body` as the program would, returning the exit code it ended with, or -1 when it
    // returned without ending the program.
    template <typename Body>
    int RunUntilExit(Body body) {
        try {
            body();
        } catch (const pc::ProgramExit& exit) {
            return exit.code;
        }
        return -1;
    }

    std::unique_ptr<pc::Machine> machine_;
    std::unique_ptr<pc::Firmware> firmware_;
    std::unique_ptr<support::MachineBinding> binding_;
    std::string console_;
};

} // namespace testing_support
