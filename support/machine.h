// The machine as a program sees it: ports, far memory, the processor's interrupt flag, software
// interrupts, and the code addresses of the program's own routines. Everything the programs do to
// the PC goes through here, as the instructions of a real-mode program would.
#pragma once

#include "pc/board/registers.h"
#include "pc/bus/far_ptr.h"

#include <cstdint>

namespace support {

using pc::FarPtr;
using pc::Registers;

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
uint16_t PortInWord(uint16_t port);
void PortOutWord(uint16_t port, uint16_t value);

uint8_t PeekByte(FarPtr address);
void PokeByte(FarPtr address, uint8_t value);
uint16_t PeekWord(FarPtr address);
void PokeWord(FarPtr address, uint16_t value);

// Block moves in ascending address order (the string instructions with the direction flag clear).
void MoveWords(FarPtr destination, FarPtr source, uint16_t words);
void MoveBytes(FarPtr destination, FarPtr source, uint16_t bytes);
void FillWords(FarPtr destination, uint16_t value, uint16_t words);
void FillBytes(FarPtr destination, uint8_t value, uint16_t bytes);
// Moves between the program's own variables and far memory.
void CopyToFar(FarPtr destination, const void* source, uint16_t bytes);
void CopyFromFar(void* destination, FarPtr source, uint16_t bytes);

// The processor's flags word (only the interrupt flag matters to the programs).
uint16_t SaveFlags();
void RestoreFlags(uint16_t flags);
void DisableInterrupts();
void EnableInterrupts();
// Halts until the next interrupt.
void Halt();
// One pass of a spin loop: the point at which a waiting interrupt is taken.
void Poll();

// A software interrupt (INT n) with the given registers in and out.
void Intr(uint8_t vector, Registers& registers);

// A routine of the program that an interrupt vector may point at. Interrupt handlers take no
// registers: they run as interrupts, with the interrupt flag clear, and return as from one.
using Routine = void (*)();
// The far address of a routine in the program's code segment (the same routine, the same address).
FarPtr RoutineAddress(Routine routine, const char* name);
// Calls the handler at a saved vector the way an interrupt would: flags pushed, then a far call.
void CallAsInterrupt(FarPtr handler);

// A small area in the program's data segment that the services use to hand names to DOS.
FarPtr ServiceBuffer();
inline constexpr uint16_t kServiceBufferSize = 512;

} // namespace support
