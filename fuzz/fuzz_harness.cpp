/*
 * Runs the two programs in-process and prepares the state that a run reads: files, environment
 * variables and standard input. The scratch directory's name is relative and is made on first use,
 * so its helpers must be called from the directory where the process started, not from inside a
 * run. A program run resets its modules, puts its input in place, then goes through RunInScratch,
 * which changes the working directory only while the program runs. The movie builders return bytes
 * in memory, which a caller can join and store with WriteScratchFile.
 */
#include "fuzz_harness.h"

#include "encoder/dialogue.h"
#include "encoder/encoder_state.h"
#include "encoder/mux_chunks.h"
#include "movie/movie_format.h"
#include "player/kesplay_program.h"
#include "player/main_sequence.h"
#include "sb/sb_startup.h"
#include "support/exit_chain.h"
#include "support/program.h"
#include "support/text_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace fuzzing {
namespace {

// The settings a run could inherit from the fuzzer's environment.
constexpr const char* kMachineVariables[] = {
    "KESPC_CLOCK", "KESPC_DISPLAY", "KESPC_AUDIO",  "KESPC_VIDEO", "KESPC_CARD",     "KESPC_MEMORY",
    "KESPC_DISK",  "KESPC_KEYS",    "KESPC_RECORD", "KESPC_TRACE", "KESPC_FONT_ROM", "BLASTER",
};

std::string g_scratch;

void RemoveScratchDirectory() {
    if (g_scratch.empty())
        return;
    std::error_code error;
    // The error_code form does not report a failed removal by throwing; an exception leaving an
    // exit handler would terminate the process.
    std::filesystem::remove_all(g_scratch, error);
}

// Changes into the scratch directory for one run and back afterwards, also when the run ends
// by an exception.
class InScratchDirectory {
  public:
    InScratchDirectory() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (previous_ < 0 || chdir(ScratchDirectory().c_str()) != 0)
            throw std::runtime_error(std::string("scratch directory: ") + std::strerror(errno));
    }
    ~InScratchDirectory() {
        // A destructor cannot usefully throw here, and going on in the wrong directory would make
        // each later use of the relative scratch name miss, so the process stops.
        if (fchdir(previous_) != 0)
            std::abort();
        close(previous_);
    }
    InScratchDirectory(const InScratchDirectory&) = delete;
    InScratchDirectory& operator=(const InScratchDirectory&) = delete;

  private:
    // Owned descriptor of the directory to return to, opened before the change of directory.
    int previous_;
};

} // namespace

// `arguments` is taken by value because argv points into its strings, which must stay writable and
// in place until the program returns. It needs at least one element, the program's name.
int RunInScratch(std::vector<std::string> arguments, void (*program_main)()) {
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The terminating null follows C's argv convention and is not counted in the argument count
    // passed below.
    argv.push_back(nullptr);
    // The usage text matters to --help alone, which the programs' own tests cover.
    const pc::ProgramInterface program{arguments[0], player::kSwitchLetters, "usage\n"};
    InScratchDirectory inside;
    return support::StartProgram(static_cast<int>(arguments.size()), argv.data(), program,
                                 program_main);
}

std::vector<std::string> SplitAtBlanks(std::string_view line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos)
            end = line.size();
        // Blanks in a row give an empty span and no word: for "a", two blanks and "b", the second
        // pass finds end == at == 2 and only moves on.
        if (end > at)
            words.emplace_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

const std::string& ScratchDirectory() {
    if (g_scratch.empty()) {
        // A writable array, since mkdtemp replaces the X's in place.
        char name[] = "kes-fuzz-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        g_scratch = name;
        // Registered once, as g_scratch is no longer empty afterwards. Registration comes after
        // g_scratch was constructed, so the handler runs before the string is destroyed.
        std::atexit(RemoveScratchDirectory);
    }
    return g_scratch;
}

void WriteScratchFile(const std::string& name, std::string_view bytes) {
    std::string path = ScratchDirectory() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
}

void CleanScratchDirectory(const std::vector<std::string>& keep) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        // Names are compared without a directory part, and only at the top level; a directory not
        // kept goes with its contents.
        if (std::find(keep.begin(), keep.end(), name) == keep.end())
            std::filesystem::remove_all(entry.path(), error);
    }
}

void SetMachineEnvironment(const std::map<std::string, std::string>& variables) {
    for (const char* name : kMachineVariables)
        unsetenv(name);
    setenv("KESPC_CLOCK", "sim", 1);
    setenv("KESPC_DISPLAY", "none", 1);
    setenv("KESPC_AUDIO", "none", 1);
    // Applied last, so a caller's value replaces even the three defaults above.
    for (const auto& [name, value] : variables)
        setenv(name.c_str(), value.c_str(), 1);
}

int RunKesplay(const std::vector<std::string>& arguments) {
    player::ResetKesplay();
    std::vector<std::string> argv = {"kesplay"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunInScratch(argv, player::KesplayProgram);
}

int RunKesmux(std::string_view answers) {
    encoder::ResetKesmux();
    WriteScratchFile(kAnswersFile, answers);
    // The dialogue reads standard input byte by byte, unbuffered: the answers file takes its
    // place for the run.
    int saved_input = dup(0);
    // Opened before RunInScratch changes directory, because the path is relative to the starting
    // one. A fresh open also starts each run at the first answer.
    int answers_fd = open((ScratchDirectory() + "/" + kAnswersFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (saved_input < 0 || answers_fd < 0 || dup2(answers_fd, 0) < 0)
        throw std::runtime_error(std::string("answers as standard input: ") + std::strerror(errno));
    close(answers_fd);
    struct RestoreInput {
        int saved;
        // Runs after RunInScratch has returned or thrown, so the next run finds the original
        // standard input again.
        ~RestoreInput() {
            dup2(saved, 0);
            close(saved);
        }
    } restore{saved_input};
    return RunInScratch({"kesmux"}, encoder::KesmuxMain);
}

void SilenceStandardOutput() {
    if (std::getenv("KES_FUZZ_SHOW_OUTPUT"))
        return;
    // Text already buffered still goes to the old output; without the flush it would follow
    // descriptor 1 to /dev/null.
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

std::string MovieHeader(uint16_t sample_rate, uint16_t chunk_size, uint8_t flags) {
    movie::MovieHeader header;
    header.SampleRate = sample_rate;
    header.ChunkSize = chunk_size;
    header.Flags = flags;
    movie::HeaderBytes bytes = movie::EncodeHeader(header);
    return std::string(bytes.begin(), bytes.end());
}

// `chunk_size` and `flags` must match those given to MovieHeader, since they set the offset of the
// first chunk and the stride. The zeros at the front fill the gap between header and first chunk.
std::string MovieChunks(int chunks, uint16_t chunk_size, uint8_t flags) {
    std::string body(movie::FirstChunkOffset(flags) - movie::kHeaderSize, '\0');
    const uint32_t padding =
        movie::ChunkStrideFor(chunk_size, flags) - movie::kFrameSize - chunk_size;
    for (int k = 0; k < chunks; ++k) {
        for (int cell = 0; cell < movie::kFrameSize / 2; ++cell) {
            // Each cell is two bytes, and both depend on the chunk, so successive frames differ:
            // chunk 1 starts with 7 and 0x20, chunk 0 with 0 and 0x1F.
            body += static_cast<char>((k * 7 + cell) & 0xFF);
            body += static_cast<char>(0x1F + k);
        }
        // The sound is one constant level per chunk, repeating after four: 0x80, 0x90, 0xA0, 0xB0,
        // then 0x80 again.
        body.append(chunk_size, static_cast<char>(0x80 + 16 * (k & 3)));
        body.append(padding, '\0');
    }
    return body;
}

} // namespace fuzzing
