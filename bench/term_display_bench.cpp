// What the terminal display costs: bytes sent per frame against the cells that changed, and the
// host processor time kesplay takes to play a 30 fps movie in real time in a terminal.
//
//   term_display_bench [demo-movie [kesplay...]]
//       (defaults: ../kestova.dat and ../kesplay beside this program's directory; several
//       kesplays, an A/B pair of builds, are measured side by side)
//
// 1. The renderer alone (true colour, a 100x30 terminal, so every cell takes two columns) on
//    screens that change N random cells a frame: only the glyph, or the glyph and its colours.
// 2. The renderer on the demo movie's frames, one after the other: as text on 100x30, and as a
//    picture (quadrants, sextants) on 80x24 and 160x50; bytes and host time a frame.
// 3. kesplay /q in the real clock on a pseudo-terminal of its own (80x24, 160x50, 200x60; the
//    text and the picture view), for the demo movie and for a movie whose every cell changes
//    every frame, beside timg playing the demo movie (exported by kesexport) whole on the same
//    terminal sizes: the processor time (user + system, all threads) each child takes over its
//    whole run and over ten seconds of steady playback, as a share of one core, and the bytes a
//    second it writes to the terminal.
#include "machine_environment.h"

#include "pc/capture/rom_font.h"
#include "pc/chips/text_screen.h"
#include "pc/host/term_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTermColumns = 100;
constexpr int kTermRows = 30;
constexpr int kCells = 1000;
constexpr int kFrameBytes = 2 * kCells;
constexpr int kAudioBytes = 735;
constexpr int kHeaderBytes = 12;

pc::TextScreen Screen(const uint8_t* cells) {
    pc::TextScreen screen;
    screen.video_mode = 1;
    screen.columns = 40;
    screen.rows = 25;
    screen.cells = cells;
    screen.cursor_start = 0x20; // hidden, as the player leaves it
    screen.blink_enabled = false;
    return screen;
}

// --- 1. N changed cells a frame ---

enum class Change { Glyph, GlyphAndColours };

double BytesPerFrame(int changed, Change change) {
    constexpr int kFrames = 300;
    std::mt19937 random(changed * 2 + static_cast<int>(change));
    std::vector<uint8_t> cells(kFrameBytes);
    for (int cell = 0; cell < kCells; ++cell) {
        cells[2 * cell] = static_cast<uint8_t>('a' + cell % 26);
        cells[2 * cell + 1] = 0x1F;
    }
    pc::TermRenderer renderer(pc::ColorMode::TrueColor);
    renderer.Render(Screen(cells.data()), kTermColumns, kTermRows, true);
    std::vector<int> order(kCells);
    std::iota(order.begin(), order.end(), 0);
    size_t bytes = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        // The first `changed` entries after a partial shuffle are distinct random cells.
        for (int i = 0; i < changed; ++i)
            std::swap(order[i], order[i + random() % (kCells - i)]);
        for (int i = 0; i < changed; ++i) {
            uint8_t* cell = &cells[2 * order[i]];
            uint8_t glyph = cell[0];
            while (glyph == cell[0])
                glyph = static_cast<uint8_t>('!' + random() % 94);
            cell[0] = glyph;
            if (change == Change::GlyphAndColours) {
                uint8_t attribute = cell[1];
                // A glyph in its own background colour would look blank: keep them apart.
                while (attribute == cell[1] || (attribute & 0x0F) == (attribute >> 4))
                    attribute = static_cast<uint8_t>(random());
                cell[1] = attribute;
            }
        }
        bytes += renderer.Render(Screen(cells.data()), kTermColumns, kTermRows, true).size();
    }
    return static_cast<double>(bytes) / kFrames;
}

void ReportChangedCells() {
    std::printf("1. Renderer, true colour, 100x30 terminal: bytes a frame for N changed cells\n");
    std::printf("%6s  %14s %10s  %14s %10s\n", "N", "glyph: bytes", "per cell", "+colours: bytes",
                "per cell");
    for (int changed : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}) {
        double glyph = BytesPerFrame(changed, Change::Glyph);
        double coloured = BytesPerFrame(changed, Change::GlyphAndColours);
        std::printf("%6d  %14.0f %10.1f  %14.0f %10.1f\n", changed, glyph, glyph / changed,
                    coloured, coloured / changed);
    }
    std::printf("\n");
}

// --- 2. the demo movie's frames ---

std::vector<std::vector<uint8_t>> MovieFrames(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    if (bytes.size() < kHeaderBytes || bytes.compare(0, 4, "KSQF") != 0)
        return frames;
    size_t audio = static_cast<uint8_t>(bytes[6]) | static_cast<uint8_t>(bytes[7]) << 8;
    size_t stride = kFrameBytes + audio;
    for (size_t at = kHeaderBytes; at + stride <= bytes.size(); at += stride)
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
    return frames;
}

void ReportMovie(const std::vector<std::vector<uint8_t>>& frames) {
    std::printf("2. Renderer on the demo movie's %zu frames (first frame, a full draw, left out)\n",
                frames.size());
    std::printf("%-24s %12s %14s %14s %12s %12s\n", "view", "colours", "changed cells",
                "bytes a frame", "kB/s at 30", "us a frame");
    const struct {
        const char* name;
        pc::ColorMode mode;
    } modes[] = {{"true colour", pc::ColorMode::TrueColor},
                 {"256", pc::ColorMode::Palette256},
                 {"16", pc::ColorMode::Basic16}};
    const struct {
        const char* name;
        pc::TermView view;
        pc::BlockSet blocks;
        int columns;
        int rows;
    } views[] = {
        {"text 100x30", pc::TermView::Text, pc::BlockSet::Quadrant, 100, 30},
        {"picture quadrant 80x24", pc::TermView::Picture, pc::BlockSet::Quadrant, 80, 24},
        {"picture quadrant 160x50", pc::TermView::Picture, pc::BlockSet::Quadrant, 160, 50},
        {"picture sextant 160x50", pc::TermView::Picture, pc::BlockSet::Sextant, 160, 50}};
    std::string error;
    std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font)
        std::printf("   (no ROM font: %s; pictures use the glyphs drawn from shapes)\n",
                    error.c_str());
    for (const auto& view : views) {
        for (const auto& mode : modes) {
            if (view.view == pc::TermView::Picture && mode.mode != pc::ColorMode::TrueColor)
                continue;
            pc::TermRenderer renderer(mode.mode, view.view, font ? &*font : nullptr, view.blocks);
            renderer.Render(Screen(frames[0].data()), view.columns, view.rows, true);
            size_t bytes = 0;
            size_t changed = 0;
            auto start = Clock::now();
            for (size_t k = 1; k < frames.size(); ++k) {
                for (int cell = 0; cell < kCells; ++cell)
                    changed += std::memcmp(&frames[k][2 * cell], &frames[k - 1][2 * cell], 2) != 0;
                bytes +=
                    renderer.Render(Screen(frames[k].data()), view.columns, view.rows, true).size();
            }
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            double count = static_cast<double>(frames.size() - 1);
            std::printf("%-24s %12s %14.1f %14.0f %12.1f %12.1f\n", view.name, mode.name,
                        changed / count, bytes / count, bytes / count * 30 / 1000,
                        seconds / count * 1e6);
        }
    }
    std::printf("\n");
}

// --- 3. kesplay in a terminal, in real time ---

// User plus system time of a running process, from /proc.
double ProcessorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos)
        return -1;
    // Fields after the name start at field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = end_of_name + 2;
    while (at < text.size()) {
        size_t blank = text.find(' ', at);
        fields.push_back(text.substr(at, blank - at));
        if (blank == std::string::npos)
            break;
        at = blank + 1;
    }
    if (fields.size() < 13)
        return -1;
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Playback {
    bool played = false;
    double window_seconds = 0;
    double window_processor_seconds = 0;
    size_t window_bytes = 0;
    double lifetime_seconds = 0;
    double lifetime_processor_seconds = 0;
};

// What runs in the pseudo-terminal: kesplay in one of its views, driven through its question
// and calibration screen, or another player that plays a video file whole by itself.
struct Player {
    enum class Kind { Kesplay, Other } kind = Kind::Kesplay;
    std::filesystem::path program;
    const char* view = "auto"; // KESPC_TERM for kesplay
    std::vector<std::string> arguments;
};

Playback PlayInTerminal(const Player& player, const std::filesystem::path& movie, int columns,
                        int rows) {
    Playback result;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return result;
    const bool kesplay = player.kind == Player::Kind::Kesplay;
    const Clock::time_point started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        close(master);
        login_tty(slave);
        ClearMachineSettings();
        setenv("KESPC_CLOCK", "real", 1);
        setenv("KESPC_CARD", "none", 1);
        setenv("KESPC_AUDIO", "none", 1);
        setenv("KESPC_TERM", player.view, 1);
        setenv("COLORTERM", "truecolor", 1);
        setenv("TERM", "xterm-256color", 1);
        // A name that starts with a slash would read as a switch: play from the movie's folder.
        if (chdir(movie.parent_path().c_str()) != 0)
            _exit(126);
        std::vector<std::string> arguments = {player.program.string()};
        if (kesplay)
            arguments.push_back("/q");
        arguments.insert(arguments.end(), player.arguments.begin(), player.arguments.end());
        arguments.push_back(movie.filename().string());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    enum class Step { Question, Calibration, Playing, Stopping };
    Step step = kesplay ? Step::Question : Step::Playing;
    std::string output;
    Clock::time_point entered = kesplay ? Clock::time_point{} : started;
    Clock::time_point screen_at{};
    Clock::time_point window_start{};
    double processor_at_start = 0;
    size_t bytes_at_start = 0;
    size_t written = 0;
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        pollfd request{master, POLLIN, 0};
        if (poll(&request, 1, 10) > 0) {
            char buffer[65536];
            ssize_t count = read(master, buffer, sizeof buffer);
            if (count > 0) {
                // Only the start is searched; the rest is counted.
                if (step != Step::Playing)
                    output.append(buffer, static_cast<size_t>(count));
                written += static_cast<size_t>(count);
            }
        }
        const Clock::time_point now = Clock::now();
        if (now - started > 120s) {
            kill(child, SIGKILL);
        } else if (step == Step::Question && output.find("(Y/N)") != std::string::npos) {
            (void)!write(master, "n", 1);
            step = Step::Calibration;
        } else if (step == Step::Calibration && output.find("\x1b[?1049h") != std::string::npos &&
                   screen_at == Clock::time_point{}) {
            screen_at = now;
        } else if (step == Step::Calibration && screen_at != Clock::time_point{} &&
                   now - screen_at > 1s) {
            // A picture keeps drawing the blinking cursor, so the screen is never quiet: the
            // calibration screen has had a second to be drawn.
            (void)!write(master, "\r", 1);
            entered = now;
            step = Step::Playing;
        } else if (step == Step::Playing && window_start == Clock::time_point{} &&
                   now - entered > 1s) {
            window_start = now;
            processor_at_start = ProcessorSeconds(child);
            bytes_at_start = written;
        } else if (step == Step::Playing && window_start != Clock::time_point{} &&
                   now - window_start >= 10s) {
            result.window_seconds = std::chrono::duration<double>(now - window_start).count();
            result.window_processor_seconds = ProcessorSeconds(child) - processor_at_start;
            result.window_bytes = written - bytes_at_start;
            result.played = true;
            // Any key ends kesplay's playback early; another player plays the movie whole.
            if (kesplay)
                (void)!write(master, "x", 1);
            step = Step::Stopping;
        }
    }
    result.lifetime_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    result.lifetime_processor_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!result.played) {
        std::string tail = output.substr(output.size() - std::min<size_t>(output.size(), 300));
        std::replace(tail.begin(), tail.end(), '\x1b', '~');
        std::printf("   the movie did not play for 11 s; its output ended with: %s\n",
                    tail.c_str());
    }
    close(master);
    close(slave);
    return result;
}

// 15 seconds in which every cell changes every frame: the display's worst case.
void WriteBusyMovie(const std::filesystem::path& path) {
    constexpr uint16_t kRate = 22050;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::string movie = "KSQF";
    movie += static_cast<char>(kRate & 0xFF);
    movie += static_cast<char>(kRate >> 8);
    movie += static_cast<char>(kAudioBytes & 0xFF);
    movie += static_cast<char>(kAudioBytes >> 8);
    movie += std::string("\0\x28\x19\0", 4);
    for (int k = 0; k < 450; ++k) {
        for (int cell = 0; cell < kCells; ++cell) {
            movie += static_cast<char>('A' + (k + cell) % 26);
            movie += static_cast<char>(1 + (k + cell / 40) % 15);
        }
        movie += std::string(kAudioBytes, '\x80');
    }
    file.write(movie.data(), static_cast<std::streamsize>(movie.size()));
}

// The demo movie as a video file another player can play: kesexport's picture of it, without
// sound (the players here play none).
std::optional<std::filesystem::path> ExportVideo(const std::filesystem::path& kesexport,
                                                 const std::filesystem::path& demo,
                                                 const std::filesystem::path& directory) {
    const std::filesystem::path video = directory / "demo.mp4";
    pid_t child = fork();
    if (child == 0) {
        int null_device = open("/dev/null", O_WRONLY);
        dup2(null_device, 1);
        dup2(null_device, 2);
        ClearMachineSettings();
        execl(kesexport.c_str(), kesexport.c_str(), demo.c_str(), video.c_str(), "--quiet",
              "--scale", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || !std::filesystem::exists(video))
        return std::nullopt;
    return video;
}

void ReportLine(const char* size, const char* name, const Playback& playback) {
    if (!playback.played) {
        std::printf("   %-7s %-26s no measurement\n", size, name);
        return;
    }
    std::printf("   %-7s %-26s %5.1f%% of one core over the whole run, %5.1f%% while playing, "
                "%7.1f kB/s to the terminal\n",
                size, name, 100 * playback.lifetime_processor_seconds / playback.lifetime_seconds,
                100 * playback.window_processor_seconds / playback.window_seconds,
                playback.window_bytes / playback.window_seconds / 1000);
}

void ReportPlayback(const std::vector<std::filesystem::path>& kesplays,
                    const std::filesystem::path& demo, const std::filesystem::path& kesexport) {
    std::printf("3. Real clock, in a pseudo-terminal: kesplay /q (its text and picture views, the "
                "demo movie and one whose every cell changes every frame) and timg playing the "
                "demo movie whole, side by side\n");
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("term_display_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    const std::filesystem::path busy = scratch / "busy.ksq";
    WriteBusyMovie(busy);
    std::optional<std::filesystem::path> video;
    const std::string timg = "/usr/bin/timg";
    if (!std::filesystem::exists(timg))
        std::printf("   (no %s: tools/setup.sh installs it)\n", timg.c_str());
    else if (!(video = ExportVideo(kesexport, demo, scratch)))
        std::printf("   (kesexport could not make the demo movie a video: no timg runs)\n");
    if (kesplays.size() > 1)
        for (size_t k = 0; k < kesplays.size(); ++k)
            std::printf("   kesplay %c: %s\n", static_cast<char>('A' + k), kesplays[k].c_str());
    const std::pair<int, int> sizes[] = {{80, 24}, {160, 50}, {200, 60}};
    for (auto [columns, rows] : sizes) {
        const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
        for (size_t k = 0; k < kesplays.size(); ++k) {
            const std::string name = kesplays.size() > 1
                                         ? std::string("kesplay ") + static_cast<char>('A' + k)
                                         : std::string("kesplay");
            Player text{Player::Kind::Kesplay, kesplays[k], "text", {}};
            Player picture{Player::Kind::Kesplay, kesplays[k], "picture", {}};
            ReportLine(size.c_str(), (name + " text, demo").c_str(),
                       PlayInTerminal(text, demo, columns, rows));
            ReportLine(size.c_str(), (name + " picture, demo").c_str(),
                       PlayInTerminal(picture, demo, columns, rows));
            ReportLine(size.c_str(), (name + " picture, every cell").c_str(),
                       PlayInTerminal(picture, busy, columns, rows));
        }
        if (video) {
            // Quarter blocks in true colour, as kesplay's picture draws by default.
            Player other{Player::Kind::Other, timg, "auto", {"-pq", "--loops=1"}};
            ReportLine(size.c_str(), "timg, demo", PlayInTerminal(other, *video, columns, rows));
        }
    }
    std::filesystem::remove_all(scratch);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path build =
        std::filesystem::absolute(argv[0]).parent_path().parent_path();
    const std::filesystem::path demo =
        argc > 1 ? std::filesystem::absolute(argv[1]) : build / "kestova.dat";
    // Several kesplays (an A/B pair of builds) are measured side by side in one run.
    std::vector<std::filesystem::path> kesplays;
    for (int k = 2; k < argc; ++k)
        kesplays.push_back(std::filesystem::absolute(argv[k]));
    if (kesplays.empty())
        kesplays.push_back(build / "kesplay");

    ReportChangedCells();
    std::vector<std::vector<uint8_t>> frames = MovieFrames(demo);
    if (frames.size() < 2) {
        std::fprintf(stderr, "term_display_bench: no movie frames in %s\n", demo.c_str());
        return 1;
    }
    ReportMovie(frames);
    for (const std::filesystem::path& kesplay : kesplays) {
        if (!std::filesystem::exists(kesplay)) {
            std::fprintf(stderr, "term_display_bench: no kesplay at %s\n", kesplay.c_str());
            return 1;
        }
    }
    ReportPlayback(kesplays, demo, build / "kesexport");
    return 0;
}
