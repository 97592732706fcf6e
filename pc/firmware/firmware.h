// The machine's firmware: its BIOS and the DOS it boots, over the board they program.
#pragma once

#include "pc/board/board.h"
#include "pc/firmware/bios.h"
#include "pc/firmware/dos_kernel.h"
#include "pc/firmware/host_file_system.h"

#include <string>

namespace pc {

class Firmware {
  public:
    explicit Firmware(Board& board);
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // Boots the BIOS and DOS and prepares the program's process: `command_tail` is the command
    // line after the program's name, `files` the host's files as DOS shows them. The program
    // sees the host's BLASTER when the host has one, else `board_blaster` (the text the board's
    // own boot files would set; empty: none).
    void PowerOn(const std::string& program_name, const std::string& command_tail,
                 const std::string& board_blaster, HostFileSystem files = HostFileSystem());

    Bios& bios() { return bios_; }
    Dos& dos() { return dos_; }

  private:
    Board& board_;
    Bios bios_;
    Dos dos_;
};

} // namespace pc
