// The `none` display: nothing is shown; console text goes to standard output as it is written.
#pragma once

#include "pc/board/display.h"

namespace pc {

class NullDisplay final : public Display {
  public:
    void ConsoleText(std::string_view bytes) override;
    void Finish() override {}
};

// Writes all of `bytes` to a host file descriptor, going on after interruptions. A write to
// standard output that fails is remembered (see StandardOutputError).
void WriteAll(int fd, std::string_view bytes);

// The reason (an errno value) the first failed write of console text to standard output gave,
// or 0: the text that did not arrive is lost, which the run must not end in silence about.
int StandardOutputError();

} // namespace pc
