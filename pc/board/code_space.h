// Code addresses of the routines that run on the virtual PC.
//
// The programs, the BIOS and DOS are host code, but interrupt vectors hold far addresses as on
// the PC. Every routine that a vector may point at is given an address in its owner's code
// segment; taking an interrupt reads the vector and runs the routine found at that address.
#pragma once

#include "pc/board/registers.h"
#include "pc/bus/far_ptr.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace pc {

class CodeSpace {
  public:
    using Routine = std::function<void(Registers&)>;
    // A member function bound to its object: taking the interrupt is one direct call, with no
    // wrapper in between (the BIOS and DOS services, taken again and again).
    struct Direct {
        void (*function)(void* context, Registers& registers) = nullptr;
        void* context = nullptr;
    };
    template <auto Member, typename Owner>
    static Direct Bind(Owner* owner) {
        return {[](void* context, Registers& r) { (static_cast<Owner*>(context)->*Member)(r); },
                owner};
    }

    // Places a routine at the next free address of `segment` (one every 16 bytes from `first`).
    FarPtr Place(uint16_t segment, uint16_t first_offset, std::string name, Routine routine);
    // Places a routine at a fixed address (the BIOS entry points).
    void PlaceAt(FarPtr address, std::string name, Routine routine);
    void PlaceAt(FarPtr address, std::string name, Direct routine);

    struct Entry {
        std::string name;
        Direct direct;   // what runs
        Routine routine; // a general routine, which `direct` then calls
        void Run(Registers& registers) const { direct.function(direct.context, registers); }
    };
    // The routine at an address, or null when no code is there.
    const Entry* Find(FarPtr address) const {
        uint32_t key = Key(address);
        const Recent& slot = recent_[(key ^ (key >> 16)) & 15];
        if (slot.key == key)
            return slot.entry;
        return FindAndRemember(key);
    }
    // Finds an address already given to a routine, by its identity key (the program's function
    // pointer), so the same routine always has the same address.
    const FarPtr* FindKey(const void* key) const;
    void RememberKey(const void* key, FarPtr address);

  private:
    static uint32_t Key(FarPtr address) {
        return (static_cast<uint32_t>(address.segment) << 16) | address.offset;
    }
    const Entry* FindAndRemember(uint32_t key) const;

    // The last few addresses looked up: the same vectors are taken again and again.
    struct Recent {
        uint32_t key = 0xFFFFFFFF;
        const Entry* entry = nullptr;
    };
    mutable std::array<Recent, 16> recent_{};

    std::unordered_map<uint32_t, Entry> entries_;
    std::unordered_map<const void*, FarPtr> keys_;
    std::unordered_map<uint16_t, uint16_t> next_offset_;
};

} // namespace pc
