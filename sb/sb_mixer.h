// The card's mixer behind nine volume types with levels 0 to 63, whatever its layout, and the
// save at SbInit and restore at exit that keep the user's mixer settings.
#pragma once

#include <cstdint>

namespace sb {

enum VolumeType : uint8_t {
    kMasterVolume = 1,
    kVoiceVolume = 2,
    kMidiVolume = 3,
    kCdVolume = 4,
    kLineVolume = 5,
    kMicrophoneVolume = 6,
    kSpeakerVolume = 7,
    kTrebleVolume = 8,
    kBassVolume = 9,
};
inline constexpr uint8_t kVolumeTypes = 9;

// Mixer registers the driver itself changes while it plays (below DSP 4.00) or reads in its
// interrupt handler (4.xx).
inline constexpr uint8_t kMixerInputControl = 0x0C;  // bit 3: the high low-pass filter
inline constexpr uint8_t kMixerOutputControl = 0x0E; // bit 1: stereo; bit 5: output filter off
inline constexpr uint8_t kMixerInterruptStatus = 0x82;
inline constexpr uint8_t kHighLowPassBit = 0x08;
inline constexpr uint8_t kStereoBit = 0x02;
inline constexpr uint8_t kFilterOffBit = 0x20;

struct SavedMixerRecord {
    // Index = volume type - 1.
    uint8_t Left[kVolumeTypes];
    uint8_t Right[kVolumeTypes];
    // DSP 4.xx: registers 3Ch to 43h (switches, gains, automatic gain control), raw.
    uint8_t Switches[8];
    // 0300h to 03FFh: registers 0Ch and 0Eh (filters, input source, stereo), raw.
    uint8_t Filters[2];
};

extern SavedMixerRecord SavedMixer;

// False for a type the card's mixer does not have; nothing is written or read then, and `left`
// and `right` are left as they were.
bool SbSetVolume(uint8_t type, uint8_t left, uint8_t right);
bool SbGetVolume(uint8_t type, uint8_t& left, uint8_t& right);

void SbSaveMixer();
void SbRestoreMixer();

void ResetMixerState();

} // namespace sb
