/*
 * Turns kesconvert's command line into a ConvertOptions, and works out a frame rate for when none
 * was asked for. The option table pairs flags with handlers that check the text, store the value
 * through a reference into the caller's options, and return an empty string or else the complaint.
 * Once the table has been run over the arguments, the two operands are copied and the options are
 * checked against each other. Numbers go through two strict parsers, so signs, spaces and
 * exponents are refused. The default frame rate is produced as text, in the form --fps takes, so
 * that one parser reads both.
 */
#include "convert/convert_options.h"

#include "pc/host/tool_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace convert {

namespace {

// Checks the form by hand before strtod sees the text, because strtod alone would also take "-1",
// "1e3", "0x10", "inf" or leading spaces. A value that parses is therefore never negative. On a
// malformed text `value` is left as it was.
bool ParseDecimal(const std::string& text, double& value) {
    size_t i = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i, ++digits;
        }
    }
    // Digits are counted on both sides of the point together: ".5" and "5." pass, while "." and
    // the empty text have none and fail. Anything left over, as in "1.2.3" or "30fps", stops the
    // scan short of the end.
    if (digits == 0 || i != text.size()) {
        return false;
    }
    value = std::strtod(text.c_str(), nullptr);
    // A long enough row of digits overflows to infinity in strtod; `value` then holds that
    // infinity although the result is false.
    return std::isfinite(value);
}

// Times on the command line: a billion seconds (some 31 years) and more would leave the range
// the timestamps are reckoned in.
constexpr double kMostSeconds = 1e9;

// Both bounds are included. `value` is also written when the number is out of range, so callers
// copy it onward only after true.
bool ParseWhole(const std::string& text, long lowest, long highest, long& value) {
    // Nine digits reach at most 999999999, which fits even a 32-bit long, so strtol cannot
    // overflow. Leading zeros count towards the nine.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        return false;
    }
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= lowest && value <= highest;
}

} // namespace

// Checks the form only: "0" or "500" passes here, and the --fps handler applies the limits itself.
bool ParseFrameRate(const std::string& text, double& rate) {
    return ParseDecimal(text, rate);
}

// Gives the rate as text because the conversion both shows it and parses it back, so the rate used
// is the rounded one that is shown. A source rate of zero or less counts as unknown and becomes
// 25.
std::string DefaultFrameRate(double source_rate) {
    double rate = source_rate > 0 ? source_rate : 25.0;
    if (rate > kHighestFrameRate) {
        // Divides by the smallest whole number that brings the rate within the limit, so pictures
        // are dropped evenly: with a limit of 60, 144 is divided by 3 and gives 48.
        rate /= std::ceil(rate / kHighestFrameRate);
    } else if (rate < kLowestBothModesRate) {
        // Multiplies by the smallest whole number that reaches the lower bound: with 20, a rate of
        // 15 doubles to 30. The small subtraction keeps a quotient that rounding left just above a
        // whole number, such as 3 for a rate of 20/3, from being raised to the next one.
        rate *= std::ceil(kLowestBothModesRate / rate - 1e-9);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", rate);
    std::string result = text;
    // The point ends this loop, so zeros of the whole part survive: "29.970" becomes "29.97", and
    // "30.000" becomes "30." and then "30", not "3".
    while (result.back() == '0') {
        result.pop_back();
    }
    if (result.back() == '.') {
        result.pop_back();
    }
    return result;
}

// The handler keeps a reference to `dither`, which must outlive the returned option.
pc::ToolOption DitherOption(Dither& dither) {
    return {"--dither", "MODE",
            "colours between the 16: pattern (default) mixes two colours in a\nfine glyph "
            "pattern (shades) where the picture is even, judged as the\neye sees the screen; "
            "none keeps every cell in its nearest colours, a\nsharper picture in flat bands of "
            "colour",
            [&dither](std::string_view text) {
                if (text == "none")
                    dither = Dither::None;
                else if (text == "pattern")
                    dither = Dither::Pattern;
                else
                    return "--dither " + std::string(text) + ": pattern or none";
                return std::string();
            }};
}

// The handlers write straight into `options`, so it must outlive the returned table, and options
// accepted before a bad one are already stored.
pc::ToolCommandLine ConvertToolCommandLine(ConvertOptions& options) {
    pc::ToolCommandLine line;
    line.program = "kesconvert";
    line.operands = {{"INPUT", "input"}, {"OUTPUT", "output"}};
    line.summary =
        "Converts any video or sound file the host's media libraries read into a movie for\n"
        "kesplay: 40x25 colour text screens with unsigned 8-bit mono sound. INPUT may be - for\n"
        "standard input, or a pipe; OUTPUT - is standard output. A sound file gets its cover\n"
        "picture, or black. The movie is padded with its last picture and silence to whole\n"
        "segments of eight frames.\n";
    line.options = {
        {"--rate", "HZ",
         "sample rate, 3922 to 45454 (default 22050); moved a little when the\nframes would not "
         "each own a whole number of samples, as kesmux does,\nand to the nearest rate the player "
         "plays when that moves it outside",
         [&options](std::string_view text) {
             long whole = 0;
             if (!ParseWhole(std::string(text), kLowestSampleRate, kHighestSampleRate, whole))
                 return "--rate " + std::string(text) + ": give a whole number from " +
                        std::to_string(kLowestSampleRate) + " to " +
                        std::to_string(kHighestSampleRate) + " Hz, the rates the player plays";
             // The range check above keeps the number within 16 bits, so the cast loses nothing.
             options.rate = static_cast<uint16_t>(whole);
             return std::string();
         }},
        {"--fps", "F",
         "frames a second, 4 to 60 (default the source's, to three decimals;\nbelow 20 the "
         "smallest whole multiple of it that is 20 or more, each\npicture repeated, since /q "
         "plays any slower movie at 20; an --fps\nbelow 20 is kept, with a warning)",
         [&options](std::string_view text) {
             double real = 0;
             if (!ParseFrameRate(std::string(text), real) || real < kLowestFrameRate ||
                 real > kHighestFrameRate)
                 return "--fps " + std::string(text) +
                        ": give frames a second as a decimal number from 4 to 60 (29.97 for "
                        "30000/1001), the rates the player paces";
             // The text is kept, not the number: an empty one later means that the source's own
             // rate is to be used, and messages repeat it as typed.
             options.fps = text;
             return std::string();
         }},
        {"--start", "S", "begin S seconds into the source (default 0)",
         [&options](std::string_view text) {
             // No lower check is needed, since ParseDecimal takes no minus sign; 0 is the source's
             // beginning.
             if (!ParseDecimal(std::string(text), options.start) || options.start > kMostSeconds)
                 return "--start " + std::string(text) +
                        ": give seconds as a decimal number, at most 1000000000";
             return std::string();
         }},
        {"--duration", "S", "convert at most S seconds (default to the end)",
         [&options](std::string_view text) {
             double real = 0;
             // Zero is refused here, and a negative length cannot be typed; Conversion::Open reads
             // a negative duration as no limit.
             if (!ParseDecimal(std::string(text), real) || real <= 0 || real > kMostSeconds)
                 return "--duration " + std::string(text) +
                        ": give seconds as a decimal number above 0, at most 1000000000";
             options.duration = real;
             return std::string();
         }},
        {"--fit", "MODE", "a source that is not 4:3: letterbox (default), crop or stretch",
         [&options](std::string_view text) {
             if (!ParseFit(std::string(text), options.fit))
                 return "--fit " + std::string(text) + ": letterbox, crop or stretch";
             return std::string();
         }},
        DitherOption(options.dither),
        {"--refine", "",
         "with --dither pattern, weigh every cell that changed again beside its\nneighbours as "
         "drawn: the picture as seen a little truer, the\nconversion about four times slower",
         pc::TakeSwitch(options.refine)},
        {"--normalize", "", "raise or lower the sound so its peak is at -1 dBFS",
         pc::TakeSwitch(options.normalize)},
        {"--dumps", "DIR",
         "also write the frames as DIR/NAME0.dmp, NAME1.dmp, ... and the sound\nas DIR/NAME.raw "
         "(NAME: OUTPUT's name without extension), for kesmux",
         [&options](std::string_view text) {
             options.dumps = text;
             return std::string();
         }},
        {"--threads", "N", "threads for decoding and the picture search (default 0: all cores)",
         [&options](std::string_view text) {
             long whole = 0;
             if (!ParseWhole(std::string(text), 0, 1024, whole))
                 return "--threads " + std::string(text) + ": 0 (all cores) to 1024";
             options.threads = static_cast<int>(whole);
             return std::string();
         }},
        {"--quiet", "", "nothing but errors on standard error", pc::TakeSwitch(options.quiet)},
    };
    line.exit_codes =
        "Exit code 0 on success, 1 when the conversion fails, 2 for a bad command line, 130 when\n"
        "interrupted; OUTPUT is written only whole.\n";
    return line;
}

// An empty result means the options are ready and the run may go on; a number is the exit code to
// end with at once.
std::optional<int> ReadConvertCommandLine(int argc, char** argv, ConvertOptions& options,
                                          int bad_line_code) {
    std::vector<std::string> operands;
    if (std::optional<int> ended =
            ConvertToolCommandLine(options).Start(argc, argv, operands, bad_line_code))
        return ended;
    // Reached only when Start gave no exit code; both operands are then taken to be present, in
    // the order the table declares them.
    options.input = operands[0];
    options.output = operands[1];
    // Checked after the whole line is read, so --refine and --dither may come in either order.
    if (const std::string clash = ClashingConvertOptions(options); !clash.empty()) {
        std::fprintf(stderr, "kesconvert: %s\n", clash.c_str());
        return bad_line_code;
    }
    return std::nullopt;
}

// Returns the complaint, or an empty string when the options go together. It looks only at the
// final values, so --dither none by itself passes.
std::string ClashingConvertOptions(const ConvertOptions& options) {
    // The second look weighs mixing patterns; the sharp picture has none to weigh.
    if (options.refine && options.dither == Dither::None)
        return "--refine weighs patterns: it goes with --dither pattern, not none";
    return "";
}

} // namespace convert
