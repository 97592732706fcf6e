/*
 * Keeps the table from far addresses to host routines, with a small cache of recent lookups in
 * front of it. Both kinds of routine end up as a plain function and context, so running an entry
 * is the same for either. Placing a routine empties the cache, since a miss is remembered too.
 */
#include "pc/board/code_space.h"

#include <cassert>

namespace pc {

FarPtr CodeSpace::Place(uint16_t segment, uint16_t first_offset, std::string name,
                        Routine routine) {
    // `first_offset` counts only on the first call for a segment; later calls go on from the
    // stored offset, so 0100h is followed by 0110h.
    auto [slot, inserted] = next_offset_.try_emplace(segment, first_offset);
    FarPtr address{segment, slot->second};
    slot->second = static_cast<uint16_t>(slot->second + 16);
    PlaceAt(address, std::move(name), std::move(routine));
    return address;
}

void CodeSpace::PlaceAt(FarPtr address, std::string name, Routine routine) {
    auto [slot, inserted] =
        entries_.try_emplace(Key(address), Entry{std::move(name), Direct{}, std::move(routine)});
    assert(inserted && "two routines at one address");
    (void)inserted;
    // Unordered-map nodes do not move, so the entry's own routine can be its context.
    Entry& entry = slot->second;
    entry.direct = {[](void* context, Registers& r) { (*static_cast<Routine*>(context))(r); },
                    &entry.routine};
    // A cached miss for this address must be forgotten.
    recent_.fill({});
}

void CodeSpace::PlaceAt(FarPtr address, std::string name, Direct routine) {
    bool inserted =
        entries_.try_emplace(Key(address), Entry{std::move(name), routine, Routine()}).second;
    assert(inserted && "two routines at one address");
    (void)inserted;
    recent_.fill({});
}

// The slot index must be computed as in Find, or the remembered entry would not be found there. A
// miss is stored as null.
const CodeSpace::Entry* CodeSpace::FindAndRemember(uint32_t key) const {
    Recent& slot = recent_[(key ^ (key >> 16)) & 15];
    auto found = entries_.find(key);
    const Entry* entry = found == entries_.end() ? nullptr : &found->second;
    slot = {key, entry};
    return entry;
}

const FarPtr* CodeSpace::FindKey(const void* key) const {
    auto found = keys_.find(key);
    return found == keys_.end() ? nullptr : &found->second;
}

void CodeSpace::RememberKey(const void* key, FarPtr address) {
    keys_[key] = address;
}

} // namespace pc
