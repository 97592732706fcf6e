// kesplay: plays a movie of 40x25 colour text screens with synchronised sound.
#include "player/main_sequence.h"
#include "sb/sb_startup.h"
#include "support/program.h"

namespace {

void ProgramMain() {
    sb::SbProgramStart();
    player::KesplayMain();
}

} // namespace

int main(int argc, char** argv) {
    return support::StartProgram(argc, argv, ProgramMain);
}
