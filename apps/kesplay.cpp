// kesplay: plays a movie of 40x25 colour text screens with synchronised sound.
#include "pc/host/desktop_host.h"
#include "pc/host/host_options.h"
#include "player/kesplay_program.h"
#include "player/main_sequence.h"
#include "support/program.h"

int main(int argc, char** argv) {
    pc::DesktopHost host;
    const pc::ProgramInterface program{"kesplay", player::kSwitchLetters,
                                       pc::HostTextOfDollarText(player::kUsageText), &host};
    return support::StartProgram(argc, argv, program, player::KesplayProgram);
}
