// kesmux: builds a movie file from numbered frame dumps and a raw 8-bit PCM file, driven by a
// dialogue on the console. It runs as a DOS program inside the virtual PC.
#include "encoder/mux_chunks.h"
#include "support/program.h"

int main(int argc, char** argv) {
    return support::StartProgram(argc, argv, encoder::KesmuxMain);
}
