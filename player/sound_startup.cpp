#include "player/sound_startup.h"

#include "movie/movie_format.h"
#include "player/chunk_presenter.h"
#include "player/idle_statistics.h"
#include "player/playback_values.h"
#include "sb/sb_dma.h"
#include "sb/sb_dsp.h"
#include "sb/sb_init.h"
#include "sb/sb_irq.h"
#include "sb/sb_state.h"
#include "support/console.h"
#include "support/machine.h"
#include "support/switches.h"
#include "support/text_io.h"

#include <cmath>
#include <string>

namespace player {

namespace {

constexpr uint8_t kSoundFailure = 4;
constexpr uint8_t kSilenceByte = 0x7F;
constexpr const char* kChunkTooShort =
    "Audio chunk too short for sound playback (under 2 ms of sound)";

[[noreturn]] void SoundFailure(const char* message) {
    RestoreTickVector();
    support::FatalError(kSoundFailure, message);
}

} // namespace

uint16_t ScaledSampleRate(uint16_t rate, double factor) {
    if (!(factor > 0))
        return rate;
    double scaled = static_cast<double>(rate) * factor;
    // Compared before the cut, so a product beyond any integer range is simply the fastest.
    if (scaled >= kFastestScaledRate)
        return kFastestScaledRate;
    return static_cast<uint16_t>(std::trunc(scaled));
}

void SoundStartup() {
    // Twice such a chunk is more than the driver's buffer holds: the card would play past its
    // end. Refused before the card is touched, with the card's failure code, since /q still
    // plays the movie.
    if (Values.AudioChunkSize > kLargestSoundChunk)
        SoundFailure("Audio chunk too large for sound playback (over 8053 bytes)");
    // A block shorter than its interrupt handler's work would never let the program run again.
    if (movie::ChunkTooShortForSound(Values.AudioChunkSize, Values.SampleRate))
        SoundFailure(kChunkTooShort);
    if (sb::SbInit() != sb::kSbOk)
        SoundFailure("Couldn't initialize Sound Blaster");

    sb::SbSetBufferSize(Values.DmaLength);
    // Only a heap that could give back not even the old block leaves the driver without one.
    if (sb::DmaBuffer.IsNull())
        SoundFailure("Couldn't initialize Sound Blaster");
    support::FillBytes(sb::DmaBuffer, kSilenceByte, Values.DmaLength);

    sb::BlockDoneHook = Values.MonoMode ? PresentChunkMono : PresentChunk;

    if (support::SwitchPresent('s'))
        Values.SampleRate = ScaledSampleRate(Values.SampleRate, support::SwitchReal('s'));
    // A faster rate makes the blocks shorter; the exit routine puts the card back.
    if (movie::ChunkTooShortForSound(Values.AudioChunkSize, Values.SampleRate))
        SoundFailure(kChunkTooShort);

    sb::SbStartPlayback(sb::CurrentChannel, sb::DmaBuffer, Values.DmaLength, Values.SampleRate, 0);

    if (!Values.MonoMode) {
        std::string name;
        sb::SbCardName(name);
        support::WriteLine(name + " initialized.");
    }
}

void SoundStop() {
    sb::SbStopOutput();
}

} // namespace player
