// DOS's close reports what the host's close reports: a write the host could not complete shows
// up there at the latest, and a program that checks its close must hear of it.
#include "machine_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class DosCloseTest : public testing_support::MachineTest {
  protected:
    pc::Registers Call(uint8_t function, pc::Registers r = {}) {
        r.set_ah(function);
        machine_->SoftwareInterrupt(0x21, r);
        return r;
    }
};

// The host descriptor open on `path`, or -1.
int HostDescriptorOf(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == std::filesystem::absolute(path))
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST_F(DosCloseTest, HostCloseFailureIsAWriteFault) {
    Boot();
    const std::string name = "dos-close-" + std::to_string(getpid()) + ".tmp";
    pc::Registers block = Call(0x48, [] {
        pc::Registers r;
        r.bx = 4;
        return r;
    }());
    ASSERT_FALSE(block.carry());
    const pc::FarPtr at{block.ax, 0};
    machine_->CopyIn(at, name.c_str(), static_cast<uint32_t>(name.size() + 1));
    pc::Registers create;
    create.ds = at.segment;
    create.dx = at.offset;
    create = Call(0x3C, create);
    ASSERT_FALSE(create.carry());
    const uint16_t handle = create.ax;

    // The descriptor goes away under DOS's feet, so the host's close fails.
    const int fd = HostDescriptorOf(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    pc::Registers close_call;
    close_call.bx = handle;
    close_call = Call(0x3E, close_call);
    EXPECT_TRUE(close_call.carry());
    EXPECT_EQ(close_call.ax, 29);
    // The handle is free again all the same.
    close_call.bx = handle;
    close_call = Call(0x3E, close_call);
    EXPECT_TRUE(close_call.carry());
    EXPECT_EQ(close_call.ax, 6);
    std::filesystem::remove(name);
}

} // namespace
