// kesexport: a movie as a standard video file, as kesplay shows and plays it (export/).
#include "export/kesexport_main.h"

int main(int argc, char** argv) {
    return kesexport::KesexportMain(argc, argv);
}
