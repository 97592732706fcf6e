// Movie files, screen recordings and traces for the black-box tests of kesplay.
#pragma once

#include "pc/capture/screen_recording.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace player_testing {

constexpr int kFrameBytes = 2000;

// The 12-byte header, multi-byte fields little-endian.
inline std::string MovieHeaderBytes(uint16_t sample_rate, uint16_t chunk_size, uint8_t flags = 0) {
    std::string h = "KSQF";
    h += static_cast<char>(sample_rate & 0xFF);
    h += static_cast<char>(sample_rate >> 8);
    h += static_cast<char>(chunk_size & 0xFF);
    h += static_cast<char>(chunk_size >> 8);
    h += '\0';
    h += static_cast<char>(40);
    h += static_cast<char>(25);
    h += static_cast<char>(flags);
    return h;
}

// Frame k: every cell different from frame to frame; cell 0 carries k itself.
inline std::string FrameBytes(int k) {
    std::string frame(kFrameBytes, '\0');
    for (int cell = 0; cell < kFrameBytes / 2; ++cell) {
        frame[2 * cell] = static_cast<char>((k * 7 + cell) & 0xFF);
        frame[2 * cell + 1] = static_cast<char>(0x1F);
    }
    frame[0] = static_cast<char>(k & 0xFF);
    frame[1] = static_cast<char>(0x20 | (k >> 8));
    return frame;
}

// `chunks` chunks of FrameBytes(k) followed by `chunk_size` audio bytes.
inline std::string MovieBytes(int chunks, uint16_t sample_rate = 22050, uint16_t chunk_size = 735) {
    std::string movie = MovieHeaderBytes(sample_rate, chunk_size);
    for (int k = 0; k < chunks; ++k) {
        movie += FrameBytes(k);
        movie += std::string(chunk_size, static_cast<char>(0x80 + (k & 0x3F)));
    }
    return movie;
}

inline std::vector<pc::ScreenRecord> ReadScreenRecords(const std::string& path) {
    std::vector<pc::ScreenRecord> records;
    std::string error;
    std::optional<pc::ScreenRecordingReader> reader = pc::ScreenRecordingReader::Open(path, &error);
    EXPECT_TRUE(reader.has_value()) << error;
    if (!reader)
        return records;
    pc::ScreenRecord record;
    pc::ScreenRecordingReader::Status status;
    while ((status = reader->Next(record, &error)) == pc::ScreenRecordingReader::Status::Record)
        records.push_back(record);
    EXPECT_EQ(status, pc::ScreenRecordingReader::Status::End) << error;
    return records;
}

// The frame a 40x25 colour record shows, when it is exactly one of MovieBytes' frames.
inline std::optional<int> ShownFrame(const pc::ScreenRecord& record) {
    if (record.columns != 40 || record.rows != 25 || record.cells.size() != kFrameBytes)
        return std::nullopt;
    int k = record.cells[0] | ((record.cells[1] & 0x0F) << 8);
    if ((record.cells[1] & 0xF0) != 0x20)
        return std::nullopt;
    std::string expected = FrameBytes(k);
    if (std::string(record.cells.begin(), record.cells.end()) != expected)
        return std::nullopt;
    return k;
}

struct ShownFrameAt {
    int frame;
    int64_t ns;
};

inline std::vector<ShownFrameAt> ShownFrames(const std::vector<pc::ScreenRecord>& records) {
    std::vector<ShownFrameAt> frames;
    for (const pc::ScreenRecord& record : records)
        if (std::optional<int> k = ShownFrame(record))
            frames.push_back({*k, record.time.nanoseconds()});
    return frames;
}

struct TraceLine {
    int64_t ns;
    std::string event; // "out 40 5C", "int 8", ...
};

inline std::vector<TraceLine> ReadTrace(const std::string& path) {
    std::vector<TraceLine> lines;
    std::istringstream in(testing_support::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        lines.push_back({std::stoll(line.substr(0, blank)), line.substr(blank + 1)});
    }
    return lines;
}

// The end of PIT input clock `clocks` (105/88 MHz), in nanoseconds, rounded down.
inline int64_t PitClockNs(int64_t clocks) {
    return clocks * 88000 / 105;
}

// The first PIT clock that ends after `ns`.
inline int64_t NextPitClock(int64_t ns) {
    return ns * 105 / 88000 + 1;
}

// Runs kesplay on `movie` (written as movie.dat) with a recording and a trace into `dir`.
struct PlayerRun {
    testing_support::RunResult result;
    std::vector<pc::ScreenRecord> records;
    std::vector<TraceLine> trace;
};

inline PlayerRun PlayMovie(const testing_support::TempDirectory& dir, const std::string& movie,
                           std::vector<std::string> arguments,
                           std::map<std::string, std::string> environment = {}) {
    testing_support::WriteFile(dir.File("movie.dat"), movie);
    testing_support::RunOptions options;
    options.arguments = std::move(arguments);
    options.arguments.push_back("movie.dat");
    options.directory = dir.path();
    options.environment = std::move(environment);
    options.environment.emplace("KESPC_KEYS", "n Enter");
    options.environment.emplace("KESPC_CARD", "none");
    options.environment["KESPC_RECORD"] = dir.path();
    options.environment["KESPC_TRACE"] = dir.File("trace.txt");
    PlayerRun run;
    run.result = testing_support::RunProgram(testing_support::KesplayBinary(), options);
    run.records = ReadScreenRecords(dir.File("screen.bin"));
    run.trace = ReadTrace(dir.File("trace.txt"));
    return run;
}

// The line of console output that starts with `prefix`, or empty text.
inline std::string LineStartingWith(const std::string& out, const std::string& prefix) {
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1))
        if (at == 0 || out[at - 1] == '\n')
            return out.substr(at, out.find("\r\n", at) - at);
    return "";
}

// The number that ends the line starting with `prefix`, or -1.
inline long NumberAfter(const std::string& out, const std::string& prefix) {
    std::string line = LineStartingWith(out, prefix);
    if (line.empty() || line.size() == prefix.size())
        return -1;
    return std::stol(line.substr(prefix.size()));
}

} // namespace player_testing
