// The program-facing units on a machine booted in the test: the switch unit, the exit chain and
// the ways a program ends, the heap over the DOS arena, and DOS files.
#include "machine_fixture.h"

#include "support/console.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/heap.h"
#include "support/machine.h"
#include "support/machine_binding.h"
#include "support/runtime_error.h"
#include "support/switches.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using testing_support::MachineTest;

class SwitchTest : public MachineTest {};

// One row of the table: the command tail to boot with, the letter asked for and the three answers
// expected. A missing or unusable value reads as 0 instead of failing, so only the presence flag
// tells "/x" from no switch at all.
struct SwitchCase {
    const char* command_tail;
    char letter;
    bool present;
    int32_t integer;
    double real;
};

TEST_F(SwitchTest, LettersValuesAndFirstMatch) {
    const SwitchCase cases[] = {
        {" -X3 /x4", 'x', true, 3, 3.0}, // first match wins, X folds to x
        {" /x", 'x', true, 0, 0.0},      // no value text
        {" /x2k", 'x', true, 0, 0.0},    // not a number
        {" /x$A", 'x', true, 10, 0.0},   // hexadecimal; not a real
        {" /x -5", 'x', true, 0, 0.0},   // a blank splits value from letter
        {" /s1.5", 's', true, 0, 1.5},   // "1.5" is a real, not an integer
        {" /s.5", 's', true, 0, 0.5},
        {" /quiet", 'q', true, 0, 0.0}, // only the first two characters matter
        {" movie", 'q', false, 0, 0.0},
        {" / -", 'q', false, 0, 0.0}, // a lone switch character matches no letter
        {" /x2147483647", 'x', true, 2147483647, 2147483647.0},
        {" /x2147483648", 'x', true, 0, 2147483648.0}, // outside 32 bits signed
        {" /x$FFFFFFFF", 'x', true, -1, 0.0},
        {" /x+7", 'x', true, 7, 7.0},
        {" /X-3", 'x', true, -3, -3.0},
        {" /s2.5E1", 's', true, 0, 25.0},
    };
    for (const SwitchCase& c : cases) {
        Boot(c.command_tail);
        SCOPED_TRACE(c.command_tail);
        EXPECT_EQ(support::SwitchPresent(c.letter), c.present);
        // Integer and real are parsed apart from the same text, so one may succeed while the other
        // gives 0: "1.5" yields 0 and 1.5, "$A" yields 10 and 0.0.
        EXPECT_EQ(support::SwitchInt(c.letter), c.integer);
        EXPECT_DOUBLE_EQ(support::SwitchReal(c.letter), c.real);
    }
}

TEST_F(SwitchTest, NonSwitchParametersInCommandLineOrder) {
    Boot(" movie /q other");
    // "/q" counts as a parameter but not as a non-switch one, hence three against two.
    EXPECT_EQ(support::ParamCount(), 3);
    EXPECT_EQ(support::NonSwitchCount(), 2);
    EXPECT_EQ(support::NonSwitchParam(1), "movie");
    EXPECT_EQ(support::NonSwitchParam(2), "other");
    // Indexes start at 1. Both ends out of range, 3 after two names and 0 before the first, give
    // an empty string and no error.
    EXPECT_EQ(support::NonSwitchParam(3), "");
    EXPECT_EQ(support::NonSwitchParam(0), "");
    Boot("");
    EXPECT_EQ(support::NonSwitchCount(), 0);
    EXPECT_EQ(support::NonSwitchParam(1), "");
    EXPECT_FALSE(support::SwitchPresent('h'));
    // A value after a blank does not belong to the switch, so the 5 becomes the first non-switch
    // parameter.
    Boot(" /x 5");
    EXPECT_EQ(support::NonSwitchParam(1), "5");
}

// The exit chain: each routine puts the older chain back first, and they run newest first.
std::string g_order;
// The routines take no arguments, so the older links they restore have to live at file scope, one
// for each routine.
support::ExitRoutine g_saved_first = nullptr;
support::ExitRoutine g_saved_second = nullptr;
void FirstRoutine() {
    support::ExitProc = g_saved_first;
    g_order += "first(" + std::to_string(support::ExitCode) + ")";
}
void SecondRoutine() {
    support::ExitProc = g_saved_second;
    g_order += "second ";
}

class ExitChainTest : public MachineTest {
  protected:
    // Builds the chain second, first, null. Running it unlinks every entry, so this must be called
    // again before each further exit; it also empties the order text.
    void Register() {
        g_order.clear();
        // Starting from null makes the first routine's saved link null, which ends the chain after
        // it.
        support::ExitProc = nullptr;
        g_saved_first = support::ExitProc;
        support::ExitProc = FirstRoutine;
        g_saved_second = support::ExitProc;
        support::ExitProc = SecondRoutine;
    }
};

TEST_F(ExitChainTest, RunsNewestFirstOnEveryWayOut) {
    Boot();
    Register();
    EXPECT_EQ(RunUntilExit([] { support::Terminate(7); }), 7);
    // The exit code is already set when the routines run, since the first one could append 7.
    EXPECT_EQ(g_order, "second first(7)");
    EXPECT_EQ(support::ExitProc, nullptr);

    Register();
    // The exact comparison below must see this exit's output alone.
    console_.clear();
    EXPECT_EQ(RunUntilExit([] { support::FatalError(127, std::string(100, 'm')); }), 127);
    EXPECT_EQ(g_order, "second first(127)");
    // The message of 100 characters is cut to 79; the "Fatal #127: " before it is not part of that
    // count.
    EXPECT_EQ(console_, "Fatal #127: " + std::string(79, 'm') + "\r\n");

    Register();
    console_.clear();
    EXPECT_EQ(RunUntilExit([] { support::RunError(203); }), 203);
    EXPECT_EQ(g_order, "second first(203)");
    // Only the segment and the closing full stop are fixed here; the offset between them is left
    // open.
    EXPECT_TRUE(console_.starts_with("Runtime error 203 at 0000:")) << console_;
    EXPECT_TRUE(console_.ends_with(".\r\n")) << console_;
}

TEST(RuntimeErrorText, ThreeDigitsAndTheLocation) {
    // The code is padded in decimal to three digits (2 becomes 002), the segment and offset in
    // upper-case hexadecimal to four (1Ah becomes 001A).
    EXPECT_EQ(support::RuntimeErrorText(2, 0, 0x1A), "Runtime error 002 at 0000:001A.");
    EXPECT_EQ(support::RuntimeErrorText(106, 0x12AB, 0xFFFF), "Runtime error 106 at 12AB:FFFF.");
}

class HeapTest : public MachineTest {};

TEST_F(HeapTest, LargestBlockExhaustionAndFreeing) {
    pc::Settings settings = SimSettings();
    // A small machine bounds the heap, so the request for 200000 bytes at the end cannot fit: 64
    // KiB is 65536 bytes.
    settings.memory_kib = 64;
    Boot("", settings);
    int32_t total = support::MemAvail();
    int32_t largest = support::MaxAvail();
    EXPECT_GT(total, 30000);
    EXPECT_EQ(largest, total) << "one free block after boot";

    support::FarPtr a, b, c;
    ASSERT_TRUE(support::TryGetMem(a, 10000));
    ASSERT_TRUE(support::TryGetMem(b, 10000));
    // Each block costs its paragraphs (10000 bytes are 625) and one header paragraph.
    EXPECT_EQ(support::MemAvail(), total - 2 * (10000 + 16));
    // One byte more than the largest block must fail, and the pointer stays null. The trying form
    // reports this by its result, while GetMem ends the program with 203.
    EXPECT_FALSE(support::TryGetMem(c, static_cast<uint32_t>(support::MaxAvail()) + 1));
    EXPECT_TRUE(c.IsNull());
    support::FreeMem(a, 10000);
    // The freed block keeps its header and sits apart from the rest, so the largest block is
    // not the total.
    EXPECT_EQ(support::MemAvail(), total - 2 * (10000 + 16) + 10000);
    EXPECT_LT(support::MaxAvail(), support::MemAvail());
    // With both blocks free their header paragraphs come back too, so the largest block equals the
    // total at boot.
    support::FreeMem(b, 10000);
    EXPECT_EQ(support::MaxAvail(), total) << "neighbouring free blocks join again";
    EXPECT_EQ(RunUntilExit([] { support::GetMem(200000); }), 203);
}

class DosFileTest : public MachineTest {
  protected:
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the name, so each removes the directory when it ends.
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("kes-dos-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
};

TEST_F(DosFileTest, OpenErrorsAndTheReadOnlyAttribute) {
    Boot();
    std::string file = (dir_ / "movie.ksq").string();
    // The unnamed stream closes at the end of this statement, so the four bytes are written before
    // the mode changes.
    std::ofstream(file) << "KSQF";
    ::chmod(file.c_str(), 0444);
    EXPECT_TRUE(support::FileExists(file));
    support::DosResult rw = support::DosOpen(file, support::OpenAccess::ReadWrite);
    EXPECT_EQ(rw.error, 5) << "read-only holds for every user, root included";
    // Creating over an existing read-only file is refused with the same error as opening it for
    // writing.
    EXPECT_EQ(support::DosCreate(file).error, 5);
    support::DosResult ro = support::DosOpen(file, support::OpenAccess::Read);
    ASSERT_TRUE(ro.ok());
    EXPECT_TRUE(support::DosClose(ro.value).ok());
    // A missing last name gives 2; a missing directory on the way to it gives 3.
    EXPECT_EQ(support::DosOpen((dir_ / "missing").string(), support::OpenAccess::Read).error, 2);
    EXPECT_EQ(support::DosOpen((dir_ / "no/such").string(), support::OpenAccess::Read).error, 3);
    EXPECT_FALSE(support::FileExists((dir_ / "missing").string()));
    EXPECT_EQ(support::DosClose(99).error, 6);
}

TEST_F(DosFileTest, CreateWriteSeekRead) {
    Boot();
    std::string file = (dir_ / "out.bin").string();
    support::DosResult created = support::DosCreate(file);
    ASSERT_TRUE(created.ok());
    // DosWrite takes its bytes from the machine's memory, so they are copied there first.
    // DosReadToHost below fills an ordinary array instead.
    support::FarPtr buffer = support::GetMem(16);
    support::CopyToFar(buffer, "abcdefgh", 8);
    EXPECT_EQ(support::DosWrite(created.value, buffer, 8).value, 8);
    uint32_t position = 0;
    ASSERT_TRUE(support::DosSeek(created.value, 2, support::SeekOrigin::Start, &position).ok());
    EXPECT_EQ(position, 2u);
    char back[8] = {};
    // From position 2 of 8 bytes only 6 remain. A short read is no error: the value is the count
    // delivered.
    EXPECT_EQ(support::DosReadToHost(created.value, back, 8).value, 6) << "fewer at the end";
    EXPECT_EQ(std::string(back, 6), "cdefgh");
    ASSERT_TRUE(support::DosSeek(created.value, 0, support::SeekOrigin::End, &position).ok());
    EXPECT_EQ(position, 8u);
    EXPECT_TRUE(support::DosClose(created.value).ok());
}

} // namespace

namespace {

// The services act on the machine bound to them, and a binding's end gives back the one bound
// before it.
TEST_F(MachineTest, ServicesActOnTheBoundMachineAndTheBindingBeforeComesBack) {
    Boot();
    // Segment 1000h and offset 10h make linear address 10010h, the form the direct memory reads
    // below need.
    const support::FarPtr cell{0x1000, 0x0010};
    support::PokeByte(cell, 0x11);
    pc::Machine other(SimSettings());
    std::string error;
    ASSERT_TRUE(other.Configure(&error)) << error;
    {
        support::MachineBinding bound(other);
        support::PokeByte(cell, 0x22);
        EXPECT_EQ(support::PeekByte(cell), 0x22);
        // Reading the first machine's memory directly, past the binding, shows that the second
        // poke did not reach it.
        EXPECT_EQ(machine_->memory().Read8(cell.linear()), 0x11);
    }
    EXPECT_EQ(support::PeekByte(cell), 0x11);
    EXPECT_EQ(other.memory().Read8(cell.linear()), 0x22);
}

} // namespace
