// The virtual PC's settings: environment variables read once at start.
#pragma once

#include "pc/board/term_options.h"
#include "pc/bus/machine_time.h"
#include "pc/chips/text_adapter.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pc {

enum class ClockMode : uint8_t { Real, Sim };
enum class DisplayKind : uint8_t { Auto, Term, Window, None };
enum class AudioOutput : uint8_t { Auto, Device, None };

// The cost of disk reads in the sim clock: a transfer rate and a time per read call.
struct DiskCost {
    uint64_t bytes_per_second = 0;
    Duration latency;
};

struct Settings {
    ClockMode clock = ClockMode::Real;
    DisplayKind display = DisplayKind::Auto;
    AudioOutput audio = AudioOutput::Auto;
    std::string card = "sb16 A220 I5 D1 H5";
    VideoAdapter video = VideoAdapter::Cga;
    uint32_t memory_kib = 640;
    std::optional<DiskCost> disk;
    std::string keys;
    std::string record_directory;
    std::string trace_file;
    TermViewSetting term_view = TermViewSetting::Auto;
    TermColors term_colors = TermColors::Auto;
    TermBlocks term_blocks = TermBlocks::Quadrant;
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Reads every setting. On a value that is not understood, returns nothing and sets `error` to
// one line naming the variable and the values it takes.
std::optional<Settings> ReadSettings(const EnvironmentLookup& lookup, std::string* error);

} // namespace pc
