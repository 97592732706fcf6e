/*
 * Splits one command line between two programs and works out the keys to type for the user.
 * ReadViewCommandLine first sets aside the words IsPlayerSwitch accepts, then gives the rest to a
 * pc::ToolCommandLine built from the converter's own option table plus --save and --ask. The
 * option handlers write straight into the caller's ViewOptions while that parser runs, so the
 * fields derived from them are filled in only afterwards. AnswerKeys reads the finished
 * ViewOptions, so it belongs after a successful read.
 */
#include "view/view_options.h"

#include "player/main_sequence.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace view {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

// kesplay's switches are told from a video as kesplay's command line tells them from its movie.
bool IsPlayerSwitch(const std::string& word) {
    // A second slash marks a path: "/films/a.avi" stays an operand, while "/x2" is judged by its
    // letter x in either case. A second '-' leaves long options such as --save to the option
    // parser.
    return word.size() >= 2 && (word[0] == '/' || word[0] == '-') && word[1] != '-' &&
           word.find('/', 1) == std::string::npos &&
           std::string_view(player::kSwitchLetters).find(Lower(word[1])) != std::string_view::npos;
}

} // namespace

std::optional<int> ReadViewCommandLine(int argc, char** argv, ViewOptions& options) {
    // The program name stays in front so that `rest` has the shape of an ordinary argv; its
    // entries point into the caller's argv and copy nothing.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A value of an option is never a switch ("--start -1" is a bad start, not /1).
        const bool after_option =
            rest.size() > 1 && std::string_view(rest.back()).starts_with("--");
        if (!after_option && IsPlayerSwitch(word)) {
            options.player_switches.push_back(word);
        } else {
            rest.push_back(argv[i]);
        }
    }
    const pc::ToolCommandLine converter = convert::ConvertToolCommandLine(options.convert);
    pc::ToolCommandLine line;
    line.program = "kesview";
    line.operands = {{"VIDEO [kesplay switches]", "video"}};
    line.summary =
        "Plays any video the host's media libraries read as kesplay plays a movie, on the virtual\n"
        "PC, with its sound: the movie is made while it plays. A movie file (KSQF) plays as it "
        "is.\n"
        "The player's question for the emulated adapter is answered and its calibration screen\n"
        "passed, so the video starts at once. Any key stops; the statistics follow.\n";
    for (const pc::ToolOption& option : converter.options) {
        // --quiet is not offered because it is forced on below.
        if (option.name == "--dumps" || option.name == "--quiet") {
            continue;
        }
        pc::ToolOption taken = option;
        // The original handler is copied into the wrapper, which replaces it in `taken`. The flag
        // is set before the handler judges the value, so it records that an option was given, not
        // that it was accepted.
        taken.take = [&options, take = option.take](std::string_view text) {
            options.converter_options_given = true;
            return take(text);
        };
        line.options.push_back(taken);
    }
    line.options.push_back({"--save", "FILE",
                            "also keep the movie as FILE, written whole once it is complete",
                            [&options](std::string_view text) {
                                // An empty name is refused because an empty `save` already means
                                // that no file is kept.
                                if (text.empty())
                                    return std::string("--save needs a file name");
                                options.save = text;
                                return std::string();
                            }});
    line.options.push_back({"--ask", "",
                            "ask the question and show the calibration screen, as kesplay does",
                            pc::TakeSwitch(options.ask)});
    line.exit_codes =
        "kesplay's switches: /q quiet (no sound card), /xN I/O factor 1 to 4, /m monochrome,\n"
        "/sF play at F times the movie's sample rate. The virtual PC's settings (KESPC_CLOCK,\n"
        "KESPC_DISPLAY, KESPC_AUDIO, KESPC_KEYS, ...) are kesplay's; see man kesview.\n"
        "Exit code: kesplay's (0 at the end of the movie or a key), 1 when the video cannot be\n"
        "converted, 2 for a bad command line, 125 for a setting that is not understood.\n";
    std::vector<std::string> operands;
    if (std::optional<int> ended =
            line.Start(static_cast<int>(rest.size()), rest.data(), operands, kBadViewCommandLine)) {
        return ended;
    }
    options.video = operands[0];
    // These assignments come after parsing, when `save` has its final value, and before the clash
    // check, which examines the completed converter options.
    options.convert.input = options.video;
    options.convert.output = options.save;
    options.convert.quiet = true;
    if (const std::string clash = convert::ClashingConvertOptions(options.convert);
        !clash.empty()) {
        std::fprintf(stderr, "kesview: %s\n", clash.c_str());
        return kBadViewCommandLine;
    }
    return std::nullopt;
}

std::string AnswerKeys(const ViewOptions& options, const char* video_setting) {
    if (options.ask) {
        return "";
    }
    std::string video = video_setting ? video_setting : "";
    // Spaces and case are ignored, so " MDA " compares equal to "mda"; an unset variable becomes
    // an empty string and counts as colour unless /m was given.
    video.erase(std::remove(video.begin(), video.end(), ' '), video.end());
    std::transform(video.begin(), video.end(), video.begin(), Lower);
    bool mono = video == "mda";
    for (const std::string& word : options.player_switches) {
        // word[1] exists because IsPlayerSwitch admits only words of two or more characters; code
        // that fills player_switches another way must keep to that.
        mono = mono || Lower(word[1]) == 'm';
    }
    // On a monochrome screen the player asks whether to go on (the user asked for it: yes) and
    // shows no calibration screen; on a colour one it asks whether the CGA is real hardware (it
    // is emulated: no), then waits for a key on the calibration screen.
    return mono ? "y" : "n Enter";
}

} // namespace view
