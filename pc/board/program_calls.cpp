// The calls a program makes into the machine: each lets time pass (and the interrupts due be
// taken) before it does its work.
#include "pc/board/virtual_pc.h"

namespace pc {

uint8_t Machine::In(uint16_t port) {
    Spend(SimCosts::kPortAccess);
    return bus_.In(port);
}

void Machine::Out(uint16_t port, uint8_t value) {
    Spend(SimCosts::kPortAccess);
    bus_.Out(port, value);
}

uint16_t Machine::InWord(uint16_t port) {
    Spend(SimCosts::kPortAccess);
    return bus_.InWord(port);
}

void Machine::OutWord(uint16_t port, uint16_t value) {
    Spend(SimCosts::kPortAccess);
    bus_.OutWord(port, value);
}

uint8_t Machine::Peek(FarPtr address) {
    Spend(SimCosts::kMemoryAccess);
    return memory_.Read8(address);
}

void Machine::Poke(FarPtr address, uint8_t value) {
    Spend(SimCosts::kMemoryAccess);
    // The span about to change is announced after the time is spent but before the bytes are
    // stored, an order every writing call here keeps.
    BeforeMemoryWrite(address, 1);
    memory_.Write8(address, value);
}

uint16_t Machine::PeekWord(FarPtr address) {
    Spend(SimCosts::kMemoryAccess);
    return memory_.Read16(address);
}

void Machine::PokeWord(FarPtr address, uint16_t value) {
    Spend(SimCosts::kMemoryAccess);
    BeforeMemoryWrite(address, 2);
    memory_.Write16(address, value);
}

void Machine::Move(FarPtr destination, FarPtr source, uint32_t bytes) {
    // The fixed access cost is charged once and the rest grows with the length, so a move of no
    // bytes still takes kMemoryAccess.
    Spend(SimCosts::kMemoryAccess + SimCosts::kBlockMovePerByte * bytes);
    BeforeMemoryWrite(destination, bytes);
    memory_.Move(destination, source, bytes);
}

void Machine::Fill(FarPtr destination, uint16_t pattern, uint32_t units, uint8_t unit) {
    // `units` counts pattern units, not bytes: 2000 units of 2 bytes are charged, and announced as
    // a write, as 4000 bytes.
    Spend(SimCosts::kMemoryAccess + SimCosts::kBlockMovePerByte * (units * unit));
    BeforeMemoryWrite(destination, units * unit);
    memory_.Fill(destination, pattern, units, unit);
}

void Machine::CopyIn(FarPtr destination, const void* source, uint32_t bytes) {
    Spend(SimCosts::kMemoryAccess + SimCosts::kBlockMovePerByte * bytes);
    BeforeMemoryWrite(destination, bytes);
    memory_.Load(destination, static_cast<const uint8_t*>(source), bytes);
}

// Machine memory is only read here, so no BeforeMemoryWrite is needed, unlike in CopyIn.
void Machine::CopyOut(void* destination, FarPtr source, uint32_t bytes) {
    Spend(SimCosts::kMemoryAccess + SimCosts::kBlockMovePerByte * bytes);
    memory_.Store(static_cast<uint8_t*>(destination), source, bytes);
}

void Machine::SoftwareInterrupt(uint8_t vector, Registers& registers) {
    Spend(SimCosts::kServiceCall);
    RunVector(vector, registers);
}

// Takes the handler's address where SoftwareInterrupt takes a vector number. Of the flags, only
// the interrupt flag is put back here.
void Machine::CallAsInterrupt(FarPtr handler, Registers& registers) {
    Spend(SimCosts::kServiceCall);
    // PUSHF then a far call: the flags pushed are the caller's, and the IRET at the end of the
    // handler gives them back.
    bool saved_flag = interrupt_flag_;
    RunRoutineAt(handler, registers);
    interrupt_flag_ = saved_flag;
}

// `key` alone identifies a routine: a second call with a known key returns the first address and
// ignores the `name` and `routine` it was given. Two different routines therefore need different
// keys. No machine time is spent here.
FarPtr Machine::ProgramRoutine(const void* key, const char* name, std::function<void()> routine) {
    if (const FarPtr* known = code_.FindKey(key))
        return *known;
    // The wrapper drops the registers, so a routine placed this way can neither read nor change
    // its caller's.
    FarPtr address = code_.Place(program_code_segment_, 0x0100, name,
                                 [routine = std::move(routine)](Registers&) { routine(); });
    // Without this the next call with the same key would place the routine again.
    code_.RememberKey(key, address);
    return address;
}

FarPtr Machine::program_data_segment() const {
    return FarPtr{program_data_segment_, 0};
}

} // namespace pc
