// kesshot: pictures of a screen recording (DIR/screen.bin) as PNG files.
//
//   kesshot SCREEN.BIN OUTDIR [--at SECONDS]... [--scale N] [--aspect] [--bright-backgrounds]
//
// Without --at, every record becomes OUTDIR/screen-000001.png, screen-000002.png, ... in file
// order. Each --at names a machine time (decimal seconds, up to nine fraction digits) and writes
// the screen shown then, the last record at or before it, as OUTDIR/at-SECONDS.png (SECONDS
// without trailing zeros: --at 1.50 writes at-1.5.png). Pictures have the adapter's own raster
// size; --scale repeats every pixel N times each way, --aspect stretches the height to make the
// picture 4:3 as a monitor shows it. Recordings keep no blink setting, so attribute bit 7 is
// drawn as blinking in its on phase, unless --bright-backgrounds says the program turned
// blinking off. OUTDIR is created when missing.
//
// Exit code 0 on success, 1 on a usage or input error, with one line on standard error.
#include "pc/bus/seconds_text.h"
#include "pc/capture/png_writer.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/screen_recording.h"
#include "pc/capture/text_rasterizer.h"
#include "pc/host/host_options.h"
#include "pc/host/tool_options.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxScale = 16;

struct Options {
    std::string recording;
    std::string output_directory;
    std::vector<int64_t> at_ns;
    int scale = 1;
    bool aspect = false;
    bool bright_backgrounds = false;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "kesshot: %s\n", message.c_str());
    return 1;
}

std::string FormatSeconds(int64_t ns) {
    std::string text = std::to_string(ns / 1'000'000'000);
    std::string fraction = std::to_string(ns % 1'000'000'000 + 1'000'000'000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

// The command line, with the options written into `options`.
pc::ToolCommandLine CommandLine(Options& options) {
    pc::ToolCommandLine line;
    line.program = "kesshot";
    line.operands = {{"SCREEN.BIN", "recording"}, {"OUTDIR", "output directory"}};
    line.summary =
        "Writes the screens of a recording (KESPC_RECORD's screen.bin) as PNG pictures in OUTDIR,\n"
        "drawn with the adapter's ROM font and colours.\n";
    line.options = {
        {"--at", "SECONDS",
         "the screen shown at that machine time, as at-SECONDS.png (repeatable);\nwithout it, "
         "every screen as screen-000001.png, screen-000002.png, ...",
         [&options](std::string_view text) {
             const std::optional<int64_t> ns = pc::SecondsTextToNanoseconds(text);
             if (!ns)
                 return "--at takes a time in seconds, such as 12.5, not \"" + std::string(text) +
                        "\"";
             options.at_ns.push_back(*ns);
             return std::string();
         }},
        {"--scale", "N", "every pixel N times each way, 1 to 16",
         [&options](std::string_view text) {
             return pc::TakeWholeNumber("--scale", text, 1, kMaxScale, options.scale);
         }},
        {"--aspect", "", "stretched to 4:3, as a monitor shows it", pc::TakeSwitch(options.aspect)},
        {"--bright-backgrounds", "", "attribute bit 7 as a bright background instead of blinking",
         pc::TakeSwitch(options.bright_backgrounds)},
    };
    line.exit_codes = "Exit code 0 on success, 1 on a usage or input error (said on standard "
                      "error).\n";
    return line;
}

class Shooter {
  public:
    Shooter(const Options& options, pc::RomFont font) : options_(options), font_(std::move(font)) {}

    bool Write(const pc::ScreenRecord& record, const std::string& name, std::string* error) {
        pc::TextScreen screen = record.screen();
        if (options_.bright_backgrounds)
            screen.blink_enabled = false;
        pc::RasterizeText(font_, screen, pc::BlinkPhase{}, raster_);
        const pc::RgbImage* picture = &raster_;
        pc::RgbImage scaled;
        if (options_.scale != 1 || options_.aspect) {
            const int width = raster_.width * options_.scale;
            const int height = options_.aspect ? width * 3 / 4 : raster_.height * options_.scale;
            scaled = pc::ScaleNearest(raster_, width, height);
            picture = &scaled;
        }
        const std::string path =
            (std::filesystem::path(options_.output_directory) / (name + ".png")).string();
        return pc::WritePng(path, *picture, error);
    }

  private:
    const Options& options_;
    pc::RomFont font_;
    pc::RgbImage raster_;
};

int WriteEveryRecord(pc::ScreenRecordingReader& reader, Shooter& shooter) {
    std::string error;
    pc::ScreenRecord record;
    int number = 0;
    pc::ScreenRecordingReader::Status status;
    while ((status = reader.Next(record, &error)) == pc::ScreenRecordingReader::Status::Record) {
        char name[32];
        std::snprintf(name, sizeof name, "screen-%06d", ++number);
        if (!shooter.Write(record, name, &error))
            return Fail(error);
    }
    if (status == pc::ScreenRecordingReader::Status::Error)
        return Fail(error);
    if (number == 0)
        return Fail("the recording holds no screens");
    return 0;
}

int WriteShownAt(pc::ScreenRecordingReader& reader, Shooter& shooter,
                 const std::vector<int64_t>& times) {
    std::vector<std::optional<pc::ScreenRecord>> shown(times.size());
    std::optional<int64_t> first_ns;
    std::string error;
    pc::ScreenRecord record;
    pc::ScreenRecordingReader::Status status;
    while ((status = reader.Next(record, &error)) == pc::ScreenRecordingReader::Status::Record) {
        const int64_t ns = record.time.nanoseconds();
        if (!first_ns || ns < *first_ns)
            first_ns = ns;
        for (size_t i = 0; i < times.size(); ++i) {
            if (ns <= times[i] && (!shown[i] || ns >= shown[i]->time.nanoseconds()))
                shown[i] = record;
        }
    }
    // A truncated file may have lost the record that was on screen, so nothing is written.
    if (status == pc::ScreenRecordingReader::Status::Error)
        return Fail(error);
    if (!first_ns)
        return Fail("the recording holds no screens");
    for (size_t i = 0; i < times.size(); ++i) {
        if (!shown[i])
            return Fail("nothing was on screen yet at " + FormatSeconds(times[i]) +
                        " s: the first screen was recorded at " + FormatSeconds(*first_ns) + " s");
    }
    for (size_t i = 0; i < times.size(); ++i) {
        if (!shooter.Write(*shown[i], "at-" + FormatSeconds(times[i]), &error))
            return Fail(error);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options parsed;
    std::vector<std::string> operands;
    if (const std::optional<int> ended = CommandLine(parsed).Start(argc, argv, operands, 1))
        return *ended;
    parsed.recording = operands[0];
    parsed.output_directory = operands[1];
    const Options* options = &parsed;
    std::string error;
    std::optional<pc::ScreenRecordingReader> reader =
        pc::ScreenRecordingReader::Open(options->recording, &error);
    if (!reader)
        return Fail(error);
    std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font)
        return Fail(error);
    std::error_code code;
    std::filesystem::create_directories(options->output_directory, code);
    if (code)
        return Fail(options->output_directory + ": " + code.message());
    Shooter shooter(*options, std::move(*font));
    return options->at_ns.empty() ? WriteEveryRecord(*reader, shooter)
                                  : WriteShownAt(*reader, shooter, options->at_ns);
}
