// Host processor time of the window display: kesplay /q plays a 10 s, 30 fps movie in the real
// clock under an Xvfb server of its own, once with KESPC_DISPLAY=window and once with none; the
// counters give each run's processor time (user + system, from the child's rusage) as a share
// of one core over the run's wall time, and the X server's beside it. The difference between the
// two runs is what showing the window costs.
//
// Every frame changes every cell, the most the window can be asked to redraw. SDL draws with its
// software renderer, as Xvfb has no GPU; a desktop with one would spend less in the renderer.
// kesplay is found beside the benchmark's directory (build/kesplay for build/bench/...), or at
// KES_PLAY_BINARY.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kFrames = 300; // 10 s at 30 fps
constexpr int kChunkSize = 735;

pid_t Spawn(std::vector<std::string> words, std::vector<std::string> environment,
            const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv, envp;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

std::vector<std::string> OwnEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("KESPC_") && !text.starts_with("BLASTER=") &&
            !text.starts_with("DISPLAY=") && !text.starts_with("SDL_"))
            environment.push_back(text);
    }
    return environment;
}

// The X server and the movie, shared by the runs.
struct Stage {
    Stage() {
        char pattern[] = "/tmp/kes-window-bench-XXXXXX";
        if (mkdtemp(pattern))
            directory = pattern;
        WriteMovie(directory + "/movie.dat");
        StartXvfb();
    }
    ~Stage() {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    static void WriteMovie(const std::string& path) {
        std::string bytes = {'K',
                             'S',
                             'Q',
                             'F',
                             0x22,
                             0x56,
                             static_cast<char>(kChunkSize & 0xFF),
                             static_cast<char>(kChunkSize >> 8),
                             0,
                             40,
                             25,
                             0};
        for (int frame = 0; frame < kFrames; ++frame) {
            for (int cell = 0; cell < 1000; ++cell) {
                bytes += static_cast<char>(0xB0 + (frame + cell) % 3);
                bytes += static_cast<char>((frame + cell / 40) % 128 + 1);
            }
            bytes += std::string(kChunkSize, static_cast<char>(0x80));
        }
        std::ofstream(path, std::ios::binary) << bytes;
    }

    void StartXvfb() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                      "-nolisten", "tcp"},
                     OwnEnvironment(), &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c;
        while (xvfb > 0 && poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display = ":" + number;
    }

    std::string directory;
    std::string display;
    pid_t xvfb = 0;
};

// Processor time a process has used so far, from /proc (the X server is not our child to wait
// for).
double ProcessSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14)
            ticks += std::stod(field); // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string KesplayPath() {
    if (const char* path = std::getenv("KES_PLAY_BINARY"))
        return path;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path().parent_path() / "kesplay").string();
}

void PlayInRealTime(benchmark::State& state, const char* display_setting) {
    static Stage stage;
    const std::string kesplay = KesplayPath();
    if (access(kesplay.c_str(), X_OK) != 0) {
        state.SkipWithError(("no kesplay at " + kesplay).c_str());
        return;
    }
    if (stage.display.empty()) {
        state.SkipWithError("no Xvfb to show the window on");
        return;
    }
    std::vector<std::string> environment = OwnEnvironment();
    environment.insert(environment.end(),
                       {"DISPLAY=" + stage.display, "SDL_VIDEODRIVER=x11",
                        "SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0",
                        std::string("KESPC_DISPLAY=") + display_setting, "KESPC_CLOCK=real",
                        "KESPC_CARD=none", "KESPC_AUDIO=none", "KESPC_KEYS=n Enter"});
    double cpu_seconds = 0, wall_seconds = 0, server_seconds = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, stage.directory.c_str());
        const auto start = std::chrono::steady_clock::now();
        const double server_start = ProcessSeconds(stage.xvfb);
        // A DOS command line: the movie by a name relative to the working directory.
        const pid_t pid = Spawn({kesplay, "/q", "movie.dat"}, environment, &actions);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("kesplay did not play the movie through");
            return;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto seconds = [](const timeval& time) {
            return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
        };
        cpu_seconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        wall_seconds += wall;
        server_seconds += ProcessSeconds(stage.xvfb) - server_start;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
    state.counters["wall_s"] = wall_seconds / static_cast<double>(state.iterations());
    state.counters["core_share_pct"] = 100.0 * cpu_seconds / wall_seconds;
    state.counters["x_server_pct"] = 100.0 * server_seconds / wall_seconds;
}

BENCHMARK_CAPTURE(PlayInRealTime, window, "window")
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayInRealTime, none, "none")
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
