// kesconvert's command line: INPUT OUTPUT and --name value options in any order.
#pragma once

#include "convert/cell_weights.h"
#include "convert/picture_fit.h"
#include "pc/host/tool_options.h"

#include <cstdint>
#include <optional>
#include <string>

namespace convert {

// What the player can play. Sample rates: the card's slowest time constant (1000000 / 255
// microseconds a sample) up to the fastest rate the player asks of it. Frames a second: the
// range its frame clock paces. Audio a frame: twice that fits the driver's playback buffer.
inline constexpr uint16_t kLowestSampleRate = 3922;
inline constexpr uint16_t kHighestSampleRate = 45454;
inline constexpr double kLowestFrameRate = 4.0;
inline constexpr double kHighestFrameRate = 60.0;
inline constexpr uint16_t kDefaultSampleRate = 22050;
inline constexpr int32_t kLargestChunk = 8053;
// The rates a Sound Blaster 16 and its successors (kesplay's default card) take from the player:
// their DSP holds the rate it is given to these, so a movie outside them plays too fast or too
// slow there, its pictures with its sound.
inline constexpr uint16_t kSlowestSb16Rate = 5000;
inline constexpr uint16_t kFastestSb16Rate = 45000;
// The slowest rate the player's quiet clock (/q) keeps: it raises any slower movie to this.
inline constexpr double kLowestBothModesRate = 20.0;

struct ConvertOptions {
    std::string input;
    std::string output;
    uint16_t rate = kDefaultSampleRate;
    std::string fps; // as typed, the decimal text kesmux would be given; empty: the source's
    double start = 0.0;
    double duration = -1.0; // negative: to the end
    Fit fit = Fit::Letterbox;
    Dither dither = Dither::Pattern;
    bool refine = false; // every changed cell weighed again beside its neighbours as drawn
    std::string dumps;   // a directory, empty for none
    int threads = 0;     // 0: all cores
    bool normalize = false;
    bool quiet = false;
};

// The picture options, as any program that converts pictures takes them: `--dither MODE`
// (pattern or none) into `dither`.
pc::ToolOption DitherOption(Dither& dither);

// Answers --help and --version, otherwise reads the command line into `options`. The exit
// code when kesconvert ends here (0 after an answer; `bad_line_code`, with one line on standard
// error, for an unknown option, a missing or bad value, or not exactly two file names); none
// when it goes on.
std::optional<int> ReadConvertCommandLine(int argc, char** argv, ConvertOptions& options,
                                          int bad_line_code);

// kesconvert's command line as its table: every option fills `options`. For a tool that takes
// the converter's options with the converter's meaning and words.
pc::ToolCommandLine ConvertToolCommandLine(ConvertOptions& options);

// What is wrong with options that are each good but do not go together (--refine with
// --dither none); empty when nothing is. Such a tool says it as a bad command line.
std::string ClashingConvertOptions(const ConvertOptions& options);

// A frame rate as decimal text (digits, optionally a full stop and more digits); false for
// anything else.
bool ParseFrameRate(const std::string& text, double& rate);

// The frame rate a source's movie gets when none is asked for: its own rate to three decimals;
// above 60 divided by the smallest whole number that brings it to 60 or below, below 20
// multiplied by the smallest whole number that brings it to 20 or more (each picture is then
// shown that many times), so that the movie plays at its true speed with sound and with /q;
// 25 when the source does not say.
std::string DefaultFrameRate(double source_rate);

} // namespace convert
