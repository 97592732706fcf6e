/*
 * Finds ffmpeg on PATH and runs it with the caller's arguments between fixed options and the
 * output path, reporting a missing command or a nonzero exit as false.
 */
#include "media_samples.h"

#include "process_runner.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace testing_support {

std::optional<std::string> FfmpegCommand() {
    return FindOnPath("ffmpeg");
}

bool MakeMedia(const std::string& path, const std::vector<std::string>& arguments,
               std::string* error) {
    const std::optional<std::string> ffmpeg = FfmpegCommand();
    if (!ffmpeg) {
        *error = "ffmpeg is not installed";
        return false;
    }
    RunOptions run;
    // -y overwrites an existing output without asking, and -nostdin keeps ffmpeg from reading the
    // test's input.
    run.arguments = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    // The output goes last because ffmpeg applies options to the file named after them.
    run.arguments.push_back(path);
    const RunResult result = RunProgram(*ffmpeg, run);
    if (result.exit_code != 0) {
        *error = "ffmpeg failed: " + result.err;
        return false;
    }
    return true;
}

} // namespace testing_support
