// The movie file as the converter writes it: a temporary file beside the final name, renamed
// to it only once every byte is on disk, so an error, a full disk or Ctrl-C never leaves half a
// movie under that name. The chunks are those kesmux writes: the 2000-byte screen, then the
// frame's audio.
#pragma once

#include "convert/movie_sink.h"
#include "movie/movie_format.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace convert {

class MovieOutput : public MovieSink {
  public:
    MovieOutput() = default;
    ~MovieOutput() override; // removes the temporary file unless Finish succeeded
    MovieOutput(const MovieOutput&) = delete;
    MovieOutput& operator=(const MovieOutput&) = delete;

    // Before Create: the file being written has no name at all until Finish (where the file
    // system allows it), so a process killed outright leaves nothing behind either.
    void PreferUnnamed() { prefer_unnamed_ = true; }
    // Creates the temporary file and writes the header. False, with one line in `error`, when
    // the file cannot be made.
    bool Create(const std::string& path, const movie::MovieHeader& header, std::string* error);
    // One chunk: `audio` holds exactly the header's ChunkSize bytes.
    bool Append(std::span<const uint8_t, movie::kFrameSize> frame, std::span<const uint8_t> audio,
                std::string* error) override;
    // Writes out, closes and renames the file to its final name. (OUTPUT that is a device or a
    // pipe is written directly: there is no file to rename.)
    bool Finish(std::string* error) override;
    // Closes and removes the temporary file.
    void Abandon();

    // The temporary file's name, to be removed from a signal handler (a static buffer).
    static const char* TemporaryPathForSignal();

  private:
    bool Fail(std::string* error, const std::string& what);
    // Opens the file the movie is written to (a temporary one, or OUTPUT itself where it is a
    // device or a pipe); false, with one line in `error`, when it cannot be made.
    bool Open(const std::string& given, std::string* error);
    // Gives the unnamed file a hidden temporary name beside the final one.
    bool NameUnnamed(std::string* error);
    std::string path_;   // as given, for messages
    std::string target_; // where the movie goes: the path, or the file a link to it names
    std::string directory_;
    bool prefer_unnamed_ = false;
    bool unnamed_ = false;
    bool direct_ = false; // written under its own name: a device or a pipe
    std::string temporary_;
    std::FILE* file_ = nullptr;
    uint16_t chunk_size_ = 0;
};

// The numbered frame dumps and the raw sound that kesmux reads: `directory`/`base`N.dmp from
// N = 0, and `directory`/`base`.raw.
class DumpOutput : public MovieSink {
  public:
    ~DumpOutput() override;
    // Makes the directory when it is missing.
    bool Create(const std::string& directory, const std::string& base, std::string* error);
    bool Append(std::span<const uint8_t, movie::kFrameSize> frame, std::span<const uint8_t> audio,
                std::string* error) override;
    bool Finish(std::string* error) override;
    std::string FramePath(uint32_t frame) const;
    std::string SoundPath() const;

  private:
    std::string prefix_;
    std::FILE* sound_ = nullptr;
    uint32_t frames_ = 0;
};

} // namespace convert
