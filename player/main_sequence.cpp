#include "player/main_sequence.h"

#include "movie/movie_format.h"
#include "player/chunk_presenter.h"
#include "player/disk_reader.h"
#include "player/display_setup.h"
#include "player/frame_clock.h"
#include "player/idle_statistics.h"
#include "player/playback_values.h"
#include "player/segment_ring.h"
#include "player/stages.h"
#include "support/bios_data.h"
#include "support/console.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/number_text.h"
#include "support/switches.h"
#include "support/text_io.h"

#include <cmath>
#include <string>

namespace player {

PlaybackValues Values;
MovieStream Movie;
volatile PlaybackCounters Counters;

void ResetPlaybackState() {
    Values = PlaybackValues{};
    Movie = MovieStream{};
    Counters.TickCount = 0;
    Counters.IdleCount = 0;
    Counters.IdlePerTick = 0;
    Counters.DiskTicks = 0;
    Counters.PauseCount = 0;
}

const char* const kUsageText = "Usage:  kesplay <switches> [filename] <switches>\r\n"
                               "  <filename> is the video to play\r\n"
                               "  /? or /h   This help\r\n"
                               "  /q         Quiet -- do not attempt to use a sound card\r\n"
                               "  /xN        I/O Multiplication factor (default 4, range 1-4)\r\n"
                               "  /m         Force ugly output on monochrome screen\r\n$";

namespace {

constexpr uint16_t kLargestSegment = 0xFFFF;

// Rounds to the nearest integer, a fraction of exactly one half going to the even neighbour.
int64_t RoundHalfEven(double value) {
    return static_cast<int64_t>(std::nearbyint(value));
}

} // namespace

uint8_t SegmentIoFactor(uint32_t stride, uint8_t asked) {
    // A segment is one block of at most 64 KiB: take fewer chunks a segment when the factor
    // asked for would not fit.
    uint8_t factor = asked;
    while (factor > 1 && (stride << (factor - 1)) > kLargestSegment)
        --factor;
    return factor;
}

void ResetPlayerModules() {
    ResetPlaybackState();
    ResetDiskReader();
    ResetChunkPresenter();
    ResetFrameClock();
    ResetIdleStatistics();
    ResetDisplaySetup();
    Ring = nullptr;
}

void KesplayMain() {
    // 1. Help.
    if (support::ParamCount() == 0 || support::SwitchPresent('h') || support::SwitchPresent('?')) {
        support::WriteDollarText(kUsageText);
        support::Terminate(255);
    }

    // 2. Quiet.
    if (support::SwitchPresent('q')) {
        Values.QuietMode = 1;
        support::WriteLine("User requested silence; no sound card initialization will take place.");
    }

    // 3. I/O factor.
    if (support::SwitchPresent('x'))
        Values.IoFactor = static_cast<uint8_t>(support::SwitchInt('x'));
    if (Values.IoFactor == 0)
        Values.IoFactor = 1;
    if (Values.IoFactor > 4)
        Values.IoFactor = 4;

    // 4. File name.
    std::string name = "kestova.dat";
    if (support::NonSwitchCount() >= 1)
        name = support::NonSwitchParam(1);

    // 5. Existence. DOS takes names of up to 79 characters; a longer one is refused as it
    // stands rather than cut, which could name another file.
    if (name.size() > kLongestMovieName)
        support::FatalError(1, "Filename is longer than 79 characters");
    if (!support::FileExists(name))
        support::FatalError(1, "Filename \"" + name + "\" not found");

    // 6. Open.
    Movie.Open(name);
    if (Movie.Status != 0)
        support::FatalError(2, "There was a problem opening the media file.");

    // 7. Header. A file shorter than the header reads as zeros.
    movie::HeaderBytes bytes{};
    Movie.ReadToHost(bytes.data(), movie::kHeaderSize);
    movie::MovieHeader header = movie::DecodeHeader(bytes);
    if (!movie::SignatureAccepted(header))
        support::FatalError(127, "Header signature doesn't indicate KSQF file.");

    // 8. Sample rate and chunk size.
    Values.SampleRate = header.SampleRate;
    Values.AudioChunkSize = header.ChunkSize;
    Values.DmaLength = static_cast<uint16_t>(2 * Values.AudioChunkSize);
    // A chunk with no audio gives no frame rate, and a chunk of 64 KiB or more cannot be held
    // in one segment: neither file can be played.
    if (Values.AudioChunkSize == 0)
        support::FatalError(127, "Header gives no audio per frame; not a playable KSQF file.");
    uint32_t stride = movie::ChunkStrideFor(Values.AudioChunkSize, header.Flags);
    if (stride > kLargestSegment)
        support::FatalError(127, "Header's audio chunk is too large for a 64 KiB segment.");

    // 9. Display kind.
    uint8_t video_mode = support::PeekByte(support::kBiosVideoMode);
    if (video_mode == 7 || support::SwitchPresent('m')) {
        Values.MonoMode = 1;
        Values.ScreenBase = support::FarPtr{0xB000, 0};
    } else {
        Values.MonoMode = 0;
        Values.ScreenBase = support::FarPtr{0xB800, 0};
    }

    // 10. Stride and alignment.
    Values.ChunkStride = static_cast<uint16_t>(Values.AudioChunkSize + movie::kFrameSize);
    if (header.Flags & movie::kFlagAligned) {
        Values.ChunkStride = static_cast<uint16_t>((Values.ChunkStride + 511) & 0xFE00);
        Movie.Seek(movie::kAlignment);
        support::WriteLine("This file's AV chunk data is aligned to 512-byte boundaries.");
    }
    Values.IoFactor = SegmentIoFactor(Values.ChunkStride, Values.IoFactor);
    Values.ChunkShift = static_cast<uint8_t>(Values.IoFactor - 1);
    Values.ChunkMask = static_cast<uint8_t>((1u << Values.ChunkShift) - 1);

    // 11. Frame-rate report.
    double frames_per_second =
        static_cast<double>(Values.SampleRate) / static_cast<double>(Values.AudioChunkSize);
    support::WriteLine("Video appears to be " + support::FixedTwoDecimals(frames_per_second) +
                       "fps with an audio sample rate of " + std::to_string(Values.SampleRate) +
                       ".");

    // 12. Frame rate in whole frames, within 4 to 60.
    Values.FrameRate = static_cast<uint8_t>(RoundHalfEven(frames_per_second) & 0xFF);
    if (Values.FrameRate < 4)
        Values.FrameRate = 4;
    if (Values.FrameRate > 60)
        Values.FrameRate = 60;

    RunPlaybackStages();
}

} // namespace player
