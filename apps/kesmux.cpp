// kesmux: builds a movie file from numbered frame dumps and a raw 8-bit PCM file, driven by a
// dialogue on the console. It runs as a DOS program inside the virtual PC.
#include "encoder/mux_chunks.h"
#include "pc/host/terminal_host.h"
#include "support/program.h"

namespace {

constexpr const char* kUsage =
    "Usage:  kesmux\n"
    "  Writes a movie file for kesplay from numbered frame dumps (BASE0.dmp, BASE1.dmp, ...:\n"
    "  40x25 screens of character and attribute bytes) and a raw unsigned 8-bit mono PCM file.\n"
    "  It takes no arguments: it asks on the console for the base name of the dumps, the\n"
    "  sound file, the frame range, the sample rate and the source frame rate, and writes\n"
    "  BASE.ksq. The answers can come from a file, one a line:  kesmux < answers.txt\n";

} // namespace

int main(int argc, char** argv) {
    pc::TerminalHost host;
    const pc::ProgramInterface program{"kesmux", "", kUsage, &host};
    return support::StartProgram(argc, argv, program, encoder::KesmuxMain);
}
