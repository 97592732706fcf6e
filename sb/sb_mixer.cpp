/*
 * Translates a volume type and level into register accesses and back, choosing one of three
 * layouts from DspVersion at each call, so the version must be settled first; below 2.00 both
 * volume calls return false. Saving and restoring go through those same two calls for the levels
 * and copy the switch or filter registers raw. SbInit fills SavedMixer once its interrupt test has
 * passed, and SbExitProc writes the record back.
 */
#include "sb/sb_mixer.h"

#include "sb/sb_dsp.h"

#include <algorithm>

namespace sb {

SavedMixerRecord SavedMixer{};

void ResetMixerState() {
    SavedMixer = SavedMixerRecord{};
}

namespace {

constexpr uint8_t kMaxLevel = 63;
// Zero can stand for "no such volume" because no table uses it as a real register index.
constexpr uint8_t kNoRegister = 0;

// Where a volume type lives in one mixer layout: its (left) register, and whether the next
// register holds the right side.
struct VolumeRegister {
    uint8_t index;
    bool has_right;
};

constexpr VolumeRegister kMixer4xx[kVolumeTypes] = {
    {0x30, true},  {0x32, true},  {0x34, true}, {0x36, true}, {0x38, true},
    {0x3A, false}, {0x3B, false}, {0x44, true}, {0x46, true},
};
// Both sides in one register: left in the high nibble, right in the low one.
constexpr uint8_t kMixer3xx[kVolumeTypes] = {0x22, 0x04, 0x26, 0x28, 0x2E, 0, 0, 0, 0};
// One side only.
constexpr uint8_t kMixer2xx[kVolumeTypes] = {0x02, 0x0A, 0x06, 0x08, 0, 0, 0, 0, 0};

constexpr uint8_t kFirstSwitch4xx = 0x3C;
constexpr uint8_t kVoice2xx = 0x0A;

// The 2.xx mixer keeps a volume in bits 3-1 (voice: bits 2-1), so a level's top three (two)
// bits go there and come back as the same level rounded down: reading and writing are inverse
// on the register, as the save and restore need.
uint8_t FieldBits2xx(uint8_t index) {
    return index == kVoice2xx ? 2 : 3;
}

// Level 45 on register 02h: 45 >> 3 = 5, stored as 0Ah. On the voice register only two bits
// remain: 45 >> 4 = 2, stored as 04h.
uint8_t LevelToRegister2xx(uint8_t index, uint8_t level) {
    uint8_t field = static_cast<uint8_t>(level >> (6 - FieldBits2xx(index)));
    return static_cast<uint8_t>(field << 1);
}

// The mask drops bits outside the field before scaling: 0Ah on register 02h gives 5, then 5 << 3 =
// 40, and 04h on the voice register gives 2 << 4 = 32.
uint8_t RegisterToLevel2xx(uint8_t index, uint8_t value) {
    uint8_t bits = FieldBits2xx(index);
    uint8_t field = static_cast<uint8_t>((value >> 1) & ((1u << bits) - 1));
    return static_cast<uint8_t>(field << (6 - bits));
}

// A type outside 1 to 9 ends up like one the layout lacks, so callers need a single check before
// touching the mixer.
uint8_t RegisterFor(const uint8_t (&table)[kVolumeTypes], uint8_t type) {
    return (type >= 1 && type <= kVolumeTypes) ? table[type - 1] : kNoRegister;
}

} // namespace

bool SbSetVolume(uint8_t type, uint8_t left, uint8_t right) {
    // The 3.xx packing relies on this limit: an unclamped right level of 255 would become 63 after
    // the shift and spill into the left side's nibble.
    left = std::min(left, kMaxLevel);
    right = std::min(right, kMaxLevel);
    if (Dsp4xx()) {
        if (type < 1 || type > kVolumeTypes)
            return false;
        VolumeRegister reg = kMixer4xx[type - 1];
        // Five bits of the level go to bits 7-3: 63 becomes 31, then F8h.
        MixerWrite(reg.index, static_cast<uint8_t>((left >> 1) << 3));
        if (reg.has_right)
            MixerWrite(static_cast<uint8_t>(reg.index + 1),
                       static_cast<uint8_t>((right >> 1) << 3));
        return true;
    }
    if (Dsp3xx()) {
        uint8_t index = RegisterFor(kMixer3xx, type);
        if (index == kNoRegister)
            return false;
        // Left 40 and right 20 become 10 and 5, packed as A5h.
        MixerWrite(index, static_cast<uint8_t>((left >> 2) << 4 | (right >> 2)));
        return true;
    }
    if (Dsp2xx()) {
        uint8_t index = RegisterFor(kMixer2xx, type);
        if (index == kNoRegister)
            return false;
        // There is one side only, so `right` is ignored here.
        MixerWrite(index, LevelToRegister2xx(index, left));
        return true;
    }
    return false;
}

bool SbGetVolume(uint8_t type, uint8_t& left, uint8_t& right) {
    if (Dsp4xx()) {
        if (type < 1 || type > kVolumeTypes)
            return false;
        VolumeRegister reg = kMixer4xx[type - 1];
        // A level may come back one lower, since its lowest bit was not stored: 63 was written as
        // F8h and reads as 62. Writing 62 gives F8h again, so a saved level restores the same five
        // bits.
        left = static_cast<uint8_t>(MixerRead(reg.index) >> 2);
        right = reg.has_right
                    ? static_cast<uint8_t>(MixerRead(static_cast<uint8_t>(reg.index + 1)) >> 2)
                    : left;
        return true;
    }
    if (Dsp3xx()) {
        uint8_t index = RegisterFor(kMixer3xx, type);
        if (index == kNoRegister)
            return false;
        uint8_t value = MixerRead(index);
        // The nibbles scale back by 4, so A5h reads as 40 and 20, and the highest level reported
        // is 60.
        left = static_cast<uint8_t>((value >> 4) * 4);
        right = static_cast<uint8_t>((value & 0x0F) * 4);
        return true;
    }
    if (Dsp2xx()) {
        uint8_t index = RegisterFor(kMixer2xx, type);
        if (index == kNoRegister)
            return false;
        left = RegisterToLevel2xx(index, MixerRead(index));
        right = left;
        return true;
    }
    return false;
}

// Types missing from the card's layout leave their entries untouched; SbRestoreMixer skips the
// same types, because SbSetVolume refuses them too.
void SbSaveMixer() {
    for (uint8_t type = 1; type <= kVolumeTypes; ++type)
        SbGetVolume(type, SavedMixer.Left[type - 1], SavedMixer.Right[type - 1]);
    if (Dsp4xx()) {
        for (uint8_t i = 0; i < 8; ++i)
            SavedMixer.Switches[i] = MixerRead(static_cast<uint8_t>(kFirstSwitch4xx + i));
    } else if (Dsp3xx()) {
        SavedMixer.Filters[0] = MixerRead(kMixerInputControl);
        SavedMixer.Filters[1] = MixerRead(kMixerOutputControl);
    }
}

// Needs an earlier SbSaveMixer under the same DspVersion: a record still at its zero start values
// would turn the volumes down to 0.
void SbRestoreMixer() {
    for (uint8_t type = 1; type <= kVolumeTypes; ++type)
        SbSetVolume(type, SavedMixer.Left[type - 1], SavedMixer.Right[type - 1]);
    if (Dsp4xx()) {
        for (uint8_t i = 0; i < 8; ++i)
            MixerWrite(static_cast<uint8_t>(kFirstSwitch4xx + i), SavedMixer.Switches[i]);
    } else if (Dsp3xx()) {
        MixerWrite(kMixerInputControl, SavedMixer.Filters[0]);
        MixerWrite(kMixerOutputControl, SavedMixer.Filters[1]);
    }
}

} // namespace sb
