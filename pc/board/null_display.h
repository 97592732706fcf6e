// The `none` display: nothing is shown; console text goes to standard output as it is written.
#pragma once

#include "pc/board/display.h"

namespace pc {

class NullDisplay final : public Display {
  public:
    void ConsoleText(std::string_view bytes) override;
    void Finish() override {}
};

// Writes all of `bytes` to a host file descriptor, going on after interruptions.
void WriteAll(int fd, std::string_view bytes);

} // namespace pc
