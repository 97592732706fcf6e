#include "pc/firmware/run_program.h"

#include "pc/board/host_edges.h"
#include "pc/board/settings.h"
#include "pc/board/virtual_pc.h"
#include "pc/capture/open_recorders.h"
#include "pc/capture/output_clash.h"
#include "pc/capture/screen_recorder.h"
#include "pc/capture/trace.h"
#include "pc/chips/keyboard.h"
#include "pc/chips/keys.h"
#include "pc/firmware/firmware.h"
#include "pc/firmware/host_command_line.h"
#include "pc/host/host_options.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pc {
namespace {

void OnInterruptSignal(int) {
    if (Machine* machine = Machine::signal_target())
        machine->RequestBreak();
}

// The first SIGTERM, SIGHUP or SIGQUIT asks the machine to end at its next call, so the
// recordings and the trace are finished; a second one, or one before the machine runs, ends the
// process at once.
bool RequestEnd(int signal_number) {
    Machine* machine = Machine::signal_target();
    return machine != nullptr && machine->RequestEnd(signal_number);
}

void OnEndingSignal(int signal_number) {
    if (RequestEnd(signal_number))
        return;
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Ends the process by `signal_number`, as it would have ended had the program not waited to
// finish its files first.
[[noreturn]] void EndBySignal(int signal_number) {
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    std::_Exit(128 + signal_number);
}

// The handlers of the signals the machine takes over, as they were before, put back once (when
// asked for) by Restore or at the latest when it goes.
class HeldSignals {
  public:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    explicit HeldSignals(bool give_back) : give_back_(give_back) {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], nullptr, &previous_[i]);
    }
    ~HeldSignals() { Restore(); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    void Restore() {
        if (!give_back_)
            return;
        give_back_ = false;
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
    }

  private:
    bool give_back_;
    struct sigaction previous_[std::size(kSignals)]{};
};

std::string ProgramName(const char* path) {
    std::string name = path ? path : "program";
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    return name;
}

} // namespace

int RunProgram(int argc, char** argv, const ProgramInterface& program,
               void (*program_main)(Machine& machine)) {
    if (std::optional<int> answered = AnswerHostOptions(argc, argv, program.name, program.usage))
        return *answered;
    std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
    std::string error;
    std::optional<Settings> settings =
        ReadSettings([](const char* variable) { return std::getenv(variable); }, &error);
    std::optional<std::vector<ScriptedKey>> keys;
    if (settings) {
        keys = ParseKeyScript(settings->keys, &error);
        if (!keys)
            error = "KESPC_KEYS: " + error;
    }
    if (!settings || !keys) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 125;
    }

    std::optional<DosCommandLine> command_line =
        BridgeCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                          program.switch_letters, &error);
    if (!command_line) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 125;
    }
    for (const ServedFileEntry& served : program.served_files)
        command_line->files.Serve(served.host_path, served.file);

    if (std::optional<std::string> clash =
            FindOutputClash(settings->trace_file, settings->record_directory,
                            std::vector<std::string>(argv + std::min(argc, 1), argv + argc))) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), clash->c_str());
        return 125;
    }

    HeldSignals held(program.ending_signal != nullptr);
    Machine machine(*settings, program.host);
    // The host's SIGINT is the machine's Ctrl-Break. A terminal display takes the signal over
    // later (to put the terminal back when the program does not end by itself) and hands it on.
    Machine::SetSignalTarget(&machine);
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read waiting on standard input returns, so the break is seen at once.
    sigaction(SIGINT, &action, nullptr);
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        // A signal ignored when the program started (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction ending {};
        ending.sa_handler = OnEndingSignal;
        sigemptyset(&ending.sa_mask);
        sigaction(signal_number, &ending, nullptr);
    }
    // A recording, a trace or a DOS file beyond the file-size limit, or standard output whose
    // reader has gone, is a failed write (said in one line, or a full disk to DOS), as on a full
    // disk, not a reason to die with the recordings cut.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    if (program.host)
        program.host->SetEndingHook(RequestEnd);
    machine.set_title(name);
    if (!machine.Configure(&error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 125;
    }
    Firmware firmware(machine);
    firmware.PowerOn(name, command_line->tail, machine.blaster_text(),
                     std::move(command_line->files));
    machine.keyboard().LoadScript(*keys);
    std::optional<Recorders> recorders = OpenRecorders(
        machine.settings(),
        [&machine](const std::string& failure) { machine.OutputFailed(failure); }, &error);
    if (!recorders) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 125;
    }
    if (program.capture)
        program.capture(*recorders);
    machine.StartRecordings(std::move(*recorders));

    int code = 0;
    int ending_signal = 0;
    try {
        program_main(machine);
    } catch (const ProgramExit& exit) {
        code = exit.code;
    } catch (const ProgramEndedBySignal& ending) {
        ending_signal = ending.signal_number;
    }
    // A host tool's own handlers come back while the machine is still the target, so no signal
    // falls between the two and ends the process.
    held.Restore();
    Machine::SetSignalTarget(nullptr);
    std::fflush(stdout);
    machine.Shutdown();
    for (const std::string& failure : machine.output_failures())
        std::fprintf(stderr, "virtual PC: %s\n", failure.c_str());
    if (ending_signal != 0 && program.ending_signal != nullptr) {
        *program.ending_signal = ending_signal;
        return 128 + ending_signal;
    }
    if (ending_signal != 0)
        EndBySignal(ending_signal);
    // A recording or trace cut short is no success, whatever the program's own result.
    if (!machine.output_failures().empty())
        return 125;
    return code;
}

} // namespace pc
