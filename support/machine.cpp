#include "support/machine.h"

#include "pc/board/virtual_pc.h"

namespace support {

uint8_t PortIn(uint16_t port) {
    return pc::CurrentMachine().In(port);
}
void PortOut(uint16_t port, uint8_t value) {
    pc::CurrentMachine().Out(port, value);
}
uint16_t PortInWord(uint16_t port) {
    return pc::CurrentMachine().InWord(port);
}
void PortOutWord(uint16_t port, uint16_t value) {
    pc::CurrentMachine().OutWord(port, value);
}

uint8_t PeekByte(FarPtr address) {
    return pc::CurrentMachine().Peek(address);
}
void PokeByte(FarPtr address, uint8_t value) {
    pc::CurrentMachine().Poke(address, value);
}
uint16_t PeekWord(FarPtr address) {
    return pc::CurrentMachine().PeekWord(address);
}
void PokeWord(FarPtr address, uint16_t value) {
    pc::CurrentMachine().PokeWord(address, value);
}

void MoveWords(FarPtr destination, FarPtr source, uint16_t words) {
    pc::CurrentMachine().Move(destination, source, words * 2u);
}
void MoveBytes(FarPtr destination, FarPtr source, uint16_t bytes) {
    pc::CurrentMachine().Move(destination, source, bytes);
}
void FillWords(FarPtr destination, uint16_t value, uint16_t words) {
    pc::CurrentMachine().Fill(destination, value, words, 2);
}
void FillBytes(FarPtr destination, uint8_t value, uint16_t bytes) {
    pc::CurrentMachine().Fill(destination, value, bytes, 1);
}
void CopyToFar(FarPtr destination, const void* source, uint16_t bytes) {
    pc::CurrentMachine().CopyIn(destination, source, bytes);
}
void CopyFromFar(void* destination, FarPtr source, uint16_t bytes) {
    pc::CurrentMachine().CopyOut(destination, source, bytes);
}

uint16_t SaveFlags() {
    return pc::CurrentMachine().Flags();
}
void RestoreFlags(uint16_t flags) {
    pc::CurrentMachine().SetInterruptFlag((flags & Registers::kInterrupt) != 0);
}
void DisableInterrupts() {
    pc::CurrentMachine().SetInterruptFlag(false);
}
void EnableInterrupts() {
    pc::CurrentMachine().SetInterruptFlag(true);
}
void Halt() {
    pc::CurrentMachine().Halt();
}
void Poll() {
    pc::CurrentMachine().Poll();
}

void Intr(uint8_t vector, Registers& registers) {
    pc::CurrentMachine().SoftwareInterrupt(vector, registers);
}

FarPtr RoutineAddress(Routine routine, const char* name) {
    return pc::CurrentMachine().ProgramRoutine(reinterpret_cast<const void*>(routine), name,
                                               [routine] { routine(); });
}

void CallAsInterrupt(FarPtr handler) {
    Registers registers;
    pc::CurrentMachine().CallAsInterrupt(handler, registers);
}

FarPtr ServiceBuffer() {
    return pc::CurrentMachine().program_data_segment();
}

} // namespace support
