// kesplay on a web page: the same program on the same virtual PC, with the page as its host.
// Built to WebAssembly by tools/build_web.sh (web/CMakeLists.txt), never by the native build.
#include "pc/board/pacer.h"
#include "pc/host/host_options.h"
#include "pc/host/page/page_host.h"
#include "player/kesplay_program.h"
#include "player/main_sequence.h"
#include "support/program.h"

#include <emscripten.h>

namespace {

// clang-format off
EM_JS(void, kes_program_ended, (int code), {
    Module.page.programEnded(code);
});
// clang-format on

} // namespace

int main(int argc, char** argv) {
    int code;
    {
        pc::PageHost host;
        const pc::ProgramInterface program{"kesplay", player::kSwitchLetters,
                                           pc::HostTextOfDollarText(player::kUsageText), &host};
        code = support::StartProgram(argc, argv, program, player::KesplayProgram);
    }
    kes_program_ended(code);
    return code;
}

// The page was paused: the time it stood still is not the machine's.
extern "C" EMSCRIPTEN_KEEPALIVE void kes_page_resumed() {
    pc::NoteProcessContinued();
}
