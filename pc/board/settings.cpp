/*
 * Builds the machine's settings from KESPC_ variables, which it gets through the caller's lookup
 * function. A variable that is not set leaves its default; the first bad one ends the reading with
 * a message in `error` and no settings at all. Settings chosen by word go through ReadChoice and
 * its tables, while numbers go through ScaledDecimal, directly for memory and by way of ParseDisk
 * for the disk. The clock has to be read before the disk, whose check depends on it. `error` must
 * not be null, since failures write through it unchecked.
 */
#include "pc/board/settings.h"

#include <cctype>
#include <string_view>

namespace pc {
namespace {

template <typename T>
struct Choice {
    const char* word;
    T value;
};

// True means there is nothing to complain about, which includes an unset variable: `out` then
// keeps the default it came with. The match is exact, so "SIM" or an empty value is refused when
// the word is "sim".
template <typename T, size_t N>
bool ReadChoice(const EnvironmentLookup& lookup, const char* name, const Choice<T> (&choices)[N],
                T& out, std::string* error) {
    const char* text = lookup(name);
    if (!text)
        return true;
    for (const auto& choice : choices) {
        if (std::string_view(text) == choice.word) {
            out = choice.value;
            return true;
        }
    }
    std::string words;
    for (size_t i = 0; i < N; ++i) {
        // The last word is joined with "or" and those before it with commas: "auto, device or
        // none".
        if (i > 0)
            words += i + 1 == N ? " or " : ", ";
        words += choices[i].word;
    }
    *error = std::string(name) + " must be " + words + ", not \"" + text + "\"";
    return false;
}

// Whole number with an optional fraction, as text: returns the value times `scale`, rounded
// down, or nothing when the text is not such a number.
std::optional<uint64_t> ScaledDecimal(std::string_view text, uint64_t scale) {
    uint64_t whole = 0;
    size_t i = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
        digits = true;
        // Checked at each digit, so the multiplication above cannot overflow however long the text
        // is. With whole at most 2^40 and the largest scale used here, 1000000, the product stays
        // near 1.1e18, which also fits the signed nanoseconds ParseDisk makes of it.
        if (whole > (1ull << 40))
            return std::nullopt;
    }
    uint64_t value = whole * scale;
    if (i < text.size() && text[i] == '.') {
        ++i;
        uint64_t place = scale;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            // Each digit is worth a tenth of the one before. "1.5" at scale 1000 gives 1000 + 5 *
            // 100 = 1500. Once place reaches 0, further digits are accepted but add nothing, which
            // is the rounding down.
            place /= 10;
            value += place * static_cast<uint64_t>(text[i] - '0');
            digits = true;
        }
    }
    // One digit on either side of the point is enough, so "5." and ".5" pass, while an empty text,
    // a lone "." or anything left over does not.
    if (!digits || i != text.size())
        return std::nullopt;
    return value;
}

// For "300k,15ms" the rate is 300 * 1000 = 300000 bytes a second and the latency 15 * 1000000 =
// 15000000 ns.
std::optional<DiskCost> ParseDisk(std::string_view text) {
    DiskCost cost;
    std::string_view rate = text;
    std::string_view latency;
    // Splits at the first comma only; a second one stays in the latency and makes it fail as a
    // number.
    if (size_t comma = text.find(','); comma != std::string_view::npos) {
        rate = text.substr(0, comma);
        latency = text.substr(comma + 1);
    }
    uint64_t multiplier = 1;
    // Either case of k is taken, but only a capital M: a small m stays in the text and
    // ScaledDecimal refuses it.
    if (!rate.empty() && (rate.back() == 'k' || rate.back() == 'K')) {
        multiplier = 1000;
        rate.remove_suffix(1);
    } else if (!rate.empty() && rate.back() == 'M') {
        multiplier = 1000000;
        rate.remove_suffix(1);
    }
    auto bytes = ScaledDecimal(rate, multiplier);
    // Also catches a rate that rounds down to nothing, such as "0.5" without a suffix.
    if (!bytes || *bytes == 0)
        return std::nullopt;
    cost.bytes_per_second = *bytes;
    // With no comma, or nothing after it, the latency keeps DiskCost's default.
    if (!latency.empty()) {
        uint64_t per_unit;
        // The length must exceed 2 so that a number is left once the unit is cut off; a bare "ms"
        // is refused.
        if (latency.size() > 2 && latency.substr(latency.size() - 2) == "us")
            per_unit = 1000;
        else if (latency.size() > 2 && latency.substr(latency.size() - 2) == "ms")
            per_unit = 1000000;
        else
            return std::nullopt;
        auto ns = ScaledDecimal(latency.substr(0, latency.size() - 2), per_unit);
        if (!ns)
            return std::nullopt;
        cost.latency = Duration::Nanoseconds(static_cast<int64_t>(*ns));
    }
    return cost;
}

} // namespace

std::optional<Settings> ReadSettings(const EnvironmentLookup& lookup, std::string* error) {
    Settings settings;
    static constexpr Choice<ClockMode> kClocks[] = {{"real", ClockMode::Real},
                                                    {"sim", ClockMode::Sim}};
    static constexpr Choice<DisplayKind> kDisplays[] = {{"auto", DisplayKind::Auto},
                                                        {"term", DisplayKind::Term},
                                                        {"window", DisplayKind::Window},
                                                        {"none", DisplayKind::None}};
    static constexpr Choice<AudioOutput> kAudio[] = {
        {"auto", AudioOutput::Auto}, {"device", AudioOutput::Device}, {"none", AudioOutput::None}};
    static constexpr Choice<VideoAdapter> kVideo[] = {{"cga", VideoAdapter::Cga},
                                                      {"ega", VideoAdapter::Ega},
                                                      {"vga", VideoAdapter::Vga},
                                                      {"mda", VideoAdapter::Mda}};
    static constexpr Choice<TermViewSetting> kTermViews[] = {{"auto", TermViewSetting::Auto},
                                                             {"text", TermViewSetting::Text},
                                                             {"picture", TermViewSetting::Picture}};
    static constexpr Choice<TermColors> kTermColors[] = {{"auto", TermColors::Auto},
                                                         {"16", TermColors::Basic16},
                                                         {"256", TermColors::Palette256},
                                                         {"24bit", TermColors::TrueColor}};
    static constexpr Choice<TermBlocks> kTermBlocks[] = {{"half", TermBlocks::Half},
                                                         {"quadrant", TermBlocks::Quadrant},
                                                         {"sextant", TermBlocks::Sextant}};
    // The chain stops at the first bad variable, so `error` describes that one and later ones go
    // unread.
    if (!ReadChoice(lookup, "KESPC_CLOCK", kClocks, settings.clock, error) ||
        !ReadChoice(lookup, "KESPC_DISPLAY", kDisplays, settings.display, error) ||
        !ReadChoice(lookup, "KESPC_AUDIO", kAudio, settings.audio, error) ||
        !ReadChoice(lookup, "KESPC_VIDEO", kVideo, settings.video, error) ||
        !ReadChoice(lookup, "KESPC_TERM", kTermViews, settings.term_view, error) ||
        !ReadChoice(lookup, "KESPC_COLORS", kTermColors, settings.term_colors, error) ||
        !ReadChoice(lookup, "KESPC_BLOCKS", kTermBlocks, settings.term_blocks, error))
        return std::nullopt;

    // Any text is accepted here, without a check of its form.
    if (const char* card = lookup("KESPC_CARD"))
        settings.card = card;

    if (const char* memory = lookup("KESPC_MEMORY")) {
        auto kib = ScaledDecimal(memory, 1);
        // ScaledDecimal would round "640.5" down to 640, so the point is looked for separately.
        // Both limits, 64 and 640, are allowed.
        if (!kib || std::string_view(memory).find('.') != std::string_view::npos || *kib < 64 ||
            *kib > 640) {
            *error =
                std::string("KESPC_MEMORY must be a whole number of KiB from 64 to 640, not \"") +
                memory + "\"";
            return std::nullopt;
        }
        settings.memory_kib = static_cast<uint32_t>(*kib);
    }

    if (const char* disk = lookup("KESPC_DISK")) {
        settings.disk = ParseDisk(disk);
        if (!settings.disk) {
            *error = std::string("KESPC_DISK must be RATE[,LATENCY]: bytes a second with an "
                                 "optional k or M, and a time per read with us or ms (such as "
                                 "300k,15ms), not \"") +
                     disk + "\"";
            return std::nullopt;
        }
        // Tests the clock in effect, whether set or default. The value is parsed first, so a
        // malformed KESPC_DISK is reported as such even under the real clock.
        if (settings.clock != ClockMode::Sim) {
            *error = "KESPC_DISK applies to the sim clock only: set KESPC_CLOCK=sim or unset "
                     "KESPC_DISK";
            return std::nullopt;
        }
    }

    if (const char* keys = lookup("KESPC_KEYS"))
        settings.keys = keys;
    if (const char* record = lookup("KESPC_RECORD")) {
        settings.record_directory = record;
        // A variable set to nothing is an error, not the same as unset. Whether the directory
        // exists is not checked here.
        if (settings.record_directory.empty()) {
            *error = "KESPC_RECORD must name a directory to write recordings into";
            return std::nullopt;
        }
    }
    if (const char* trace = lookup("KESPC_TRACE")) {
        settings.trace_file = trace;
        if (settings.trace_file.empty()) {
            *error = "KESPC_TRACE must name a file to write the trace into";
            return std::nullopt;
        }
    }
    return settings;
}

} // namespace pc
