/*
 * Brings the firmware up in order: the BIOS first, then DOS with its memory layout, and last the
 * board, which is told the program's segments and has interrupts enabled.
 */
#include "pc/firmware/firmware.h"

#include "pc/firmware/dos_layout.h"

#include <cstdlib>

namespace pc {

Firmware::Firmware(Board& board) : board_(board), bios_(board), dos_(board, bios_) {}

void Firmware::PowerOn(const std::string& program_name, const std::string& command_tail,
                       const std::string& board_blaster, HostFileSystem files) {
    bios_.PowerOn();
    const char* host_blaster = std::getenv("BLASTER");
    // A BLASTER variable on the host wins over the board's value, even when it is set but empty.
    std::string blaster = host_blaster ? std::string(host_blaster) : board_blaster;
    bool has_blaster = host_blaster != nullptr || !board_blaster.empty();
    dos_.PowerOn(program_name, command_tail, has_blaster ? &blaster : nullptr, std::move(files));
    board_.SetProgramSegments(dos_layout::kCodeSegment, dos_layout::kDataSegment);
    board_.SetInterruptFlag(true);
}

} // namespace pc
