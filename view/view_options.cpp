#include "view/view_options.h"

#include "player/main_sequence.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace view {

const char kViewHelp[] =
    "usage: kesview VIDEO [kesplay switches] [options]\n"
    "Plays any video the host's media libraries read as kesplay plays a movie, on the virtual\n"
    "PC, with its sound: the movie is made while it plays. A movie file (KSQF) plays as it is.\n"
    "The player's question for the emulated adapter is answered and its calibration screen\n"
    "passed, so the video starts at once. Any key stops; the statistics follow.\n"
    "  --start S        begin S seconds into the video (default 0)\n"
    "  --duration S     play at most S seconds (default to the end)\n"
    "  --fit MODE       a video that is not 4:3: letterbox (default), crop or stretch\n"
    "  --rate HZ        sample rate, 3922 to 45454 (default 22050), moved as kesmux moves it\n"
    "  --fps F          frames a second, 4 to 60 (default the video's, to three decimals)\n"
    "  --normalize      sound peak at -1 dBFS\n"
    "  --threads N      converter threads (default 0: all cores)\n"
    "  --save FILE      also keep the movie as FILE, written whole once it is complete\n"
    "  --ask            ask the question and show the calibration screen, as kesplay does\n"
    "  --help           this text;  --version  the version\n"
    "kesplay's switches: /q quiet (no sound card), /xN I/O factor 1 to 4, /m monochrome,\n"
    "/sF play at F times the movie's sample rate. The virtual PC's settings (KESPC_CLOCK,\n"
    "KESPC_DISPLAY, KESPC_AUDIO, KESPC_KEYS, ...) are kesplay's; see man kesview.\n"
    "Exit code: kesplay's (0 at the end of the movie or a key), 1 when the video cannot be\n"
    "converted, 2 for a bad command line, 125 for a setting that is not understood.\n";

namespace {

constexpr const char* kUsage = "usage: kesview VIDEO [kesplay switches] [options] (--help for "
                               "the list)";

// The converter's options kesview takes, with whether each takes a value.
struct ConverterOption {
    std::string_view name;
    bool takes_value;
};
constexpr std::array kConverterOptions = {
    ConverterOption{"--start", true},      ConverterOption{"--duration", true},
    ConverterOption{"--fit", true},        ConverterOption{"--rate", true},
    ConverterOption{"--fps", true},        ConverterOption{"--threads", true},
    ConverterOption{"--normalize", false},
};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

} // namespace

bool ParseViewOptions(int argc, char** argv, ViewOptions& options, std::string* error) {
    // The converter checks its own options' values: kesview hands them on beside a video and a
    // movie name that only fill the places its parser wants.
    std::vector<std::string> convert_words = {"kesview", "VIDEO", "MOVIE"};
    bool have_video = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            if (word == "--ask") {
                options.ask = true;
                continue;
            }
            const auto known =
                std::find_if(kConverterOptions.begin(), kConverterOptions.end(),
                             [&](const ConverterOption& option) { return option.name == word; });
            const bool takes_value =
                word == "--save" || (known != kConverterOptions.end() && known->takes_value);
            if (word != "--save" && known == kConverterOptions.end()) {
                *error = "unknown option " + word + "; " + kUsage;
                return false;
            }
            if (takes_value && i + 1 == argc) {
                *error = word + " needs a value; " + kUsage;
                return false;
            }
            if (word == "--save") {
                options.save = argv[++i];
                if (options.save.empty()) {
                    *error = "--save needs a file name; " + std::string(kUsage);
                    return false;
                }
                continue;
            }
            options.converter_options_given = true;
            convert_words.push_back(word);
            if (takes_value) {
                convert_words.push_back(argv[++i]);
            }
            continue;
        }
        // kesplay's switches are told from a video as kesplay's command line tells them from
        // its movie.
        const bool player_switch =
            word.size() >= 2 && (word[0] == '/' || word[0] == '-') &&
            word.find('/', 1) == std::string::npos &&
            std::string_view(player::kSwitchLetters).find(Lower(word[1])) != std::string_view::npos;
        if (player_switch) {
            options.player_switches.push_back(word);
            continue;
        }
        if (have_video) {
            *error = "one video only, not also " + word + "; " + kUsage;
            return false;
        }
        options.video = word;
        have_video = true;
    }
    if (!have_video) {
        *error = std::string("no video; ") + kUsage;
        return false;
    }
    std::vector<char*> words;
    for (std::string& word : convert_words) {
        words.push_back(word.data());
    }
    if (!convert::ParseConvertOptions(static_cast<int>(words.size()), words.data(), options.convert,
                                      error)) {
        return false;
    }
    options.convert.input = options.video;
    options.convert.output = options.save;
    options.convert.quiet = true;
    return true;
}

std::string AnswerKeys(const ViewOptions& options, const char* video_setting) {
    if (options.ask) {
        return "";
    }
    std::string video = video_setting ? video_setting : "";
    video.erase(std::remove(video.begin(), video.end(), ' '), video.end());
    std::transform(video.begin(), video.end(), video.begin(), Lower);
    bool mono = video == "mda";
    for (const std::string& word : options.player_switches) {
        mono = mono || Lower(word[1]) == 'm';
    }
    // On a monochrome screen the player asks whether to go on (the user asked for it: yes) and
    // shows no calibration screen; on a colour one it asks whether the CGA is real hardware (it
    // is emulated: no), then waits for a key on the calibration screen.
    return mono ? "y" : "n Enter";
}

} // namespace view
