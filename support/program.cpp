/*
 * Carries the program's main to RunMain through a file-level pointer, because RunMain is given
 * just the machine.
 */
#include "support/program.h"

#include "pc/firmware/run_program.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/machine.h"
#include "support/machine_binding.h"

namespace support {
namespace {

void (*ProgramMain)() = nullptr;

void BreakHandler() {
    Terminate(255);
}

void RunMain(pc::Machine& machine) {
    MachineBinding bound(machine);
    // Needs the binding above, since RoutineAddress asks the bound machine for the handler's
    // address.
    SetVector(0x23, RoutineAddress(BreakHandler, "runtime Ctrl-Break handler"));
    ProgramMain();
    Terminate(0);
}

} // namespace

int StartProgram(int argc, char** argv, const pc::ProgramInterface& program, void (*main)()) {
    ProgramMain = main;
    return pc::RunProgram(argc, argv, program, RunMain);
}

} // namespace support
