// Starts a DOS program on a new virtual PC and returns its exit code.
#pragma once

namespace pc {

// Reads the settings (exit code 125 with one line on standard error when one is not
// understood), boots the machine, runs `program_main` as the DOS program with the command line
// of `argv`, and puts the host back as it was. A program that returns from `program_main`
// ends with exit code 0.
int RunProgram(int argc, char** argv, void (*program_main)());

} // namespace pc
