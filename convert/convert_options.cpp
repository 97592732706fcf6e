#include "convert/convert_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace convert {

const char kConvertHelp[] =
    "usage: kesconvert INPUT OUTPUT [options]\n"
    "Converts any video or sound file the host's media libraries read into a movie for\n"
    "kesplay: 40x25 colour text screens with unsigned 8-bit mono sound. INPUT may be - for\n"
    "standard input, or a pipe. A sound file gets its cover picture, or black. The movie is\n"
    "padded with its last picture and silence to whole segments of eight frames.\n"
    "  --rate HZ        sample rate, 3922 to 45454 (default 22050); moved a little when the\n"
    "                   frames would not each own a whole number of samples, as kesmux does,\n"
    "                   and to the nearest rate the player plays when that moves it outside\n"
    "  --fps F          frames a second, 4 to 60 (default the source's, to three decimals;\n"
    "                   below 20 the smallest whole multiple of it that is 20 or more, each\n"
    "                   picture repeated, since /q plays any slower movie at 20; an --fps\n"
    "                   below 20 is kept, with a warning)\n"
    "  --start S        begin S seconds into the source (default 0)\n"
    "  --duration S     convert at most S seconds (default to the end)\n"
    "  --fit MODE       a source that is not 4:3: letterbox (default), crop or stretch\n"
    "  --normalize      raise or lower the sound so its peak is at -1 dBFS\n"
    "  --dumps DIR      also write the frames as DIR/NAME0.dmp, NAME1.dmp, ... and the sound\n"
    "                   as DIR/NAME.raw (NAME: OUTPUT's name without extension), for kesmux\n"
    "  --threads N      threads for decoding and the picture search (default 0: all cores)\n"
    "  --quiet          nothing but errors on standard error\n"
    "  --help           this text;  --version  the version\n"
    "Exit code 0 on success, 1 when the conversion fails, 2 for a bad command line, 130 when\n"
    "interrupted; OUTPUT is written only whole.\n";

namespace {

constexpr const char* kUsage = "usage: kesconvert INPUT OUTPUT [options] (--help for the list)";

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
    if (digits == 0 || i != text.size()) {
        return false;
    }
    value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value);
}

bool ParseWhole(const std::string& text, long lowest, long highest, long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        return false;
    }
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= lowest && value <= highest;
}

} // namespace

bool ParseFrameRate(const std::string& text, double& rate) {
    return ParseDecimal(text, rate);
}

std::string DefaultFrameRate(double source_rate) {
    double rate = source_rate > 0 ? source_rate : 25.0;
    if (rate > kHighestFrameRate) {
        rate /= std::ceil(rate / kHighestFrameRate);
    } else if (rate < kLowestBothModesRate) {
        rate *= std::ceil(kLowestBothModesRate / rate - 1e-9);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", rate);
    std::string result = text;
    while (result.back() == '0') {
        result.pop_back();
    }
    if (result.back() == '.') {
        result.pop_back();
    }
    return result;
}

bool ParseConvertOptions(int argc, char** argv, ConvertOptions& options, std::string* error) {
    std::string names[2];
    int name_count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() < 2 || word.compare(0, 2, "--") != 0) {
            if (name_count == 2) {
                *error = "one input and one output only, not also " + word + "; " + kUsage;
                return false;
            }
            names[name_count++] = word;
            continue;
        }
        if (word == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (word == "--normalize") {
            options.normalize = true;
            continue;
        }
        const bool takes_value = word == "--rate" || word == "--fps" || word == "--start" ||
                                 word == "--duration" || word == "--fit" || word == "--dumps" ||
                                 word == "--threads";
        if (!takes_value) {
            *error = "unknown option " + word + "; " + kUsage;
            return false;
        }
        if (i + 1 == argc) {
            *error = word + " needs a value; " + kUsage;
            return false;
        }
        const std::string value = argv[++i];
        long whole = 0;
        double real = 0;
        if (word == "--rate") {
            if (!ParseWhole(value, kLowestSampleRate, kHighestSampleRate, whole)) {
                *error = "--rate " + value + ": the player plays " +
                         std::to_string(kLowestSampleRate) + " to " +
                         std::to_string(kHighestSampleRate) + " Hz";
                return false;
            }
            options.rate = static_cast<uint16_t>(whole);
        } else if (word == "--fps") {
            if (!ParseFrameRate(value, real) || real < kLowestFrameRate ||
                real > kHighestFrameRate) {
                *error = "--fps " + value + ": the player paces 4 to 60 frames a second";
                return false;
            }
            options.fps = value;
        } else if (word == "--start" || word == "--duration") {
            if (!ParseDecimal(value, real) || (word == "--duration" && real <= 0)) {
                *error = word + " " + value + ": give seconds as a decimal number" +
                         (word == "--duration" ? " above 0" : "");
                return false;
            }
            (word == "--start" ? options.start : options.duration) = real;
        } else if (word == "--fit") {
            if (!ParseFit(value, options.fit)) {
                *error = "--fit " + value + ": letterbox, crop or stretch";
                return false;
            }
        } else if (word == "--dumps") {
            options.dumps = value;
        } else {
            if (!ParseWhole(value, 0, 1024, whole)) {
                *error = "--threads " + value + ": 0 (all cores) to 1024";
                return false;
            }
            options.threads = static_cast<int>(whole);
        }
    }
    if (name_count < 2) {
        *error =
            std::string(name_count == 0 ? "no input and no output" : "no output") + "; " + kUsage;
        return false;
    }
    options.input = names[0];
    options.output = names[1];
    return true;
}

} // namespace convert
