/*
 * Forwards the free service functions to whichever machine is bound at the moment of the call. One
 * file-level pointer holds that machine; MachineBinding sets it and puts the earlier one back on
 * destruction, so bindings nest and must end in the reverse of the order they began. A binding has
 * to be alive before a service is called.
 */
#include "support/machine.h"

#include "pc/board/virtual_pc.h"
#include "support/machine_binding.h"

#include <cassert>

namespace support {
namespace {

// The programs run on one thread: the machine's own threads never call the services.
pc::Machine* bound_machine = nullptr;

pc::Machine& TheMachine() {
    assert(bound_machine && "no machine is bound to the services");
    return *bound_machine;
}

} // namespace

MachineBinding::MachineBinding(pc::Machine& machine) : previous_(bound_machine) {
    bound_machine = &machine;
}

MachineBinding::~MachineBinding() {
    bound_machine = previous_;
}

uint8_t PortIn(uint16_t port) {
    return TheMachine().In(port);
}
void PortOut(uint16_t port, uint8_t value) {
    TheMachine().Out(port, value);
}
uint16_t PortInWord(uint16_t port) {
    return TheMachine().InWord(port);
}
void PortOutWord(uint16_t port, uint16_t value) {
    TheMachine().OutWord(port, value);
}

uint8_t PeekByte(FarPtr address) {
    return TheMachine().Peek(address);
}
void PokeByte(FarPtr address, uint8_t value) {
    TheMachine().Poke(address, value);
}
uint16_t PeekWord(FarPtr address) {
    return TheMachine().PeekWord(address);
}
void PokeWord(FarPtr address, uint16_t value) {
    TheMachine().PokeWord(address, value);
}

void MoveWords(FarPtr destination, FarPtr source, uint16_t words) {
    // The count is passed in bytes; multiplying by 2u works in 32 bits, so 0x8000 words make 65536
    // instead of wrapping to 0.
    TheMachine().Move(destination, source, words * 2u);
}
void MoveBytes(FarPtr destination, FarPtr source, uint16_t bytes) {
    TheMachine().Move(destination, source, bytes);
}
void FillWords(FarPtr destination, uint16_t value, uint16_t words) {
    // The count stays in words, and the final 2 gives the unit's width in bytes, where FillBytes
    // passes 1.
    TheMachine().Fill(destination, value, words, 2);
}
void FillBytes(FarPtr destination, uint8_t value, uint16_t bytes) {
    TheMachine().Fill(destination, value, bytes, 1);
}
void CopyToFar(FarPtr destination, const void* source, uint16_t bytes) {
    TheMachine().CopyIn(destination, source, bytes);
}
void CopyFromFar(void* destination, FarPtr source, uint16_t bytes) {
    TheMachine().CopyOut(destination, source, bytes);
}

uint16_t SaveFlags() {
    return TheMachine().Flags();
}
void RestoreFlags(uint16_t flags) {
    // Just the interrupt bit is put back, so a nested section that saved a clear flag leaves
    // interrupts off for its caller.
    TheMachine().SetInterruptFlag((flags & Registers::kInterrupt) != 0);
}
void DisableInterrupts() {
    TheMachine().SetInterruptFlag(false);
}
void EnableInterrupts() {
    TheMachine().SetInterruptFlag(true);
}
void Halt() {
    TheMachine().Halt();
}
void Poll() {
    TheMachine().Poll();
}

void Intr(uint8_t vector, Registers& registers) {
    TheMachine().SoftwareInterrupt(vector, registers);
}

FarPtr RoutineAddress(Routine routine, const char* name) {
    // The pointer identifies the routine, while the lambda is what runs; it captures the pointer
    // by value, so it stays valid after this call returns.
    return TheMachine().ProgramRoutine(reinterpret_cast<const void*>(routine), name,
                                       [routine] { routine(); });
}

void CallAsInterrupt(FarPtr handler) {
    Registers registers;
    TheMachine().CallAsInterrupt(handler, registers);
}

FarPtr ServiceBuffer() {
    return TheMachine().program_data_segment();
}

} // namespace support
