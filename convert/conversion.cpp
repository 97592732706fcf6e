#include "convert/conversion.h"

#include "convert/audio_track.h"
#include "convert/movie_output.h"
#include "convert/pcm8.h"
#include "convert/picture_encoder.h"
#include "convert/progress_meter.h"
#include "convert/video_source.h"
#include "movie/chunk_size.h"
#include "pc/capture/rom_font.h"

#include "convert/media_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace convert {

namespace {

// The player takes whole segments of eight chunks at its default read size.
constexpr int64_t kSegmentChunks = 8;
// --normalize puts the peak here: 1 dB below full scale.
constexpr float kNormalPeak = 0.891251f;
// The demuxer goes back this far before the start, so that sound packets which begin a little
// before the first picture are read too.
constexpr double kSeekMargin = 0.5;
// A chunk after the last picture is written only for more sound than this share of it: the
// length rounds to the nearest frame.
constexpr double kLeastSoundForAFrame = 0.5;

int Fail(const std::string& message) {
    std::fprintf(stderr, "kesconvert: %s\n", message.c_str());
    return kConversionFailed;
}

// The header both writers settle from a sample rate and a frame rate. Where the settled rate
// falls outside what the player plays, the nearest whole chunk that brings it inside is taken
// (and `moved` set); refused when no chunk size the player takes can.
bool SettleHeader(uint16_t rate, double fps, const std::string& fps_text,
                  movie::MovieHeader& header, bool* moved, std::string* error) {
    const movie::ChunkSizeResult result = movie::ReconcileChunkSize(rate, fps);
    const std::string asked = std::to_string(rate) + " Hz at " + fps_text + " frames a second";
    if (result.fault != movie::ChunkSizeFault::None || result.wide_chunk_size < 1 ||
        result.wide_chunk_size > kLargestChunk) {
        *error = asked + " gives " + std::to_string(result.wide_chunk_size) +
                 " samples a frame; the player takes 1 to " + std::to_string(kLargestChunk);
        return false;
    }
    int64_t chunk = result.wide_chunk_size;
    int64_t settled = result.wide_sample_rate;
    *moved = false;
    if (settled < kLowestSampleRate || settled > kHighestSampleRate) {
        // One chunk more or less is the nearest rate the reconciliation could have given.
        const int64_t step = settled < kLowestSampleRate ? 1 : -1;
        for (int64_t candidate = chunk + step; candidate >= 1 && candidate <= kLargestChunk;
             candidate += step) {
            const int64_t candidate_rate = std::llround(static_cast<double>(candidate) * fps);
            if (candidate_rate >= kLowestSampleRate && candidate_rate <= kHighestSampleRate) {
                chunk = candidate;
                settled = candidate_rate;
                *moved = true;
                break;
            }
            if ((step > 0 && candidate_rate > kHighestSampleRate) ||
                (step < 0 && candidate_rate < kLowestSampleRate)) {
                break;
            }
        }
        if (!*moved) {
            *error = asked + " needs " + std::to_string(result.wide_sample_rate) +
                     " Hz; the player plays " + std::to_string(kLowestSampleRate) + " to " +
                     std::to_string(kHighestSampleRate) + " Hz";
            return false;
        }
    }
    header.SampleRate = static_cast<uint16_t>(settled);
    header.ChunkSize = static_cast<uint16_t>(chunk);
    return true;
}

// A copy of standard input or a pipe in a temporary file, for the second pass --normalize
// needs; removed when the conversion ends, and by the signal handler.
char SpoolSignalPath[4096] = {};

class Spool {
  public:
    ~Spool() {
        if (!path_.empty()) {
            SpoolSignalPath[0] = '\0';
            std::remove(path_.c_str());
        }
    }
    bool Fill(const std::string& input, std::string* error) {
        std::error_code code;
        std::filesystem::path directory = std::filesystem::temp_directory_path(code);
        if (code) {
            directory = "/tmp";
        }
        std::string pattern = (directory / "kesconvert.XXXXXX").string();
        const int descriptor = mkstemp(pattern.data());
        if (descriptor < 0) {
            *error = "cannot make a temporary copy of " + input + ": " + std::strerror(errno);
            return false;
        }
        path_ = pattern;
        std::snprintf(SpoolSignalPath, sizeof SpoolSignalPath, "%s", path_.c_str());
        const int from = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY);
        if (from < 0) {
            *error = input + ": " + std::strerror(errno);
            close(descriptor);
            return false;
        }
        std::vector<char> block(1 << 16);
        bool good = true;
        std::string failure;
        for (;;) {
            const ssize_t got = read(from, block.data(), block.size());
            if (got == 0) {
                break;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failure = input + ": read failed: " + std::strerror(errno);
                good = false;
                break;
            }
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = write(descriptor, block.data() + done, got - done);
                if (put < 0 && errno == EINTR) {
                    continue;
                }
                if (put <= 0) {
                    failure = "cannot make a temporary copy of " + input + ": " +
                              std::strerror(put < 0 ? errno : ENOSPC);
                    good = false;
                    break;
                }
                done += put;
            }
            if (!good) {
                break;
            }
        }
        if (from != STDIN_FILENO) {
            close(from);
        }
        if (close(descriptor) != 0 && good) {
            failure = "cannot make a temporary copy of " + input + ": " + std::strerror(errno);
            good = false;
        }
        if (!good) {
            *error = failure;
        }
        return good;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

const char* SpoolPathForSignal() {
    return SpoolSignalPath;
}

int RunConversion(const ConvertOptions& options, bool show_progress) {
    std::string error;
    const std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font) {
        return Fail(error);
    }

    // Pictures and sound come from one read of the input, so a pipe or standard input (-)
    // serves as well as a file; only --normalize reads the sound twice, and so works on a
    // temporary copy of an input that cannot be read again.
    std::error_code code;
    const bool from_standard_input = options.input == "-";
    const std::filesystem::file_status status = from_standard_input
                                                    ? std::filesystem::file_status{}
                                                    : std::filesystem::status(options.input, code);
    if (!from_standard_input && !code && std::filesystem::is_directory(status)) {
        return Fail(options.input + ": is a directory, not a video");
    }
    // The movie replaces OUTPUT at the end: it must not be the video it is made from.
    if (!from_standard_input && std::filesystem::equivalent(options.input, options.output, code)) {
        return Fail(options.output + ": that is the input; give another name for the movie");
    }
    std::string input = options.input;
    Spool spool;
    if (options.normalize && (from_standard_input || (std::filesystem::exists(status) &&
                                                      !std::filesystem::is_regular_file(status)))) {
        if (!spool.Fill(options.input, &error)) {
            return Fail(error);
        }
        input = spool.path();
    }

    std::shared_ptr<Demuxer> demuxer = Demuxer::Open(input, &error);
    if (!demuxer) {
        // The temporary copy is named as what it copies.
        if (input != options.input && error.compare(0, input.size(), input) == 0) {
            error = options.input + error.substr(input.size());
        }
        return Fail(error);
    }
    VideoSourceOptions video_options;
    video_options.start = options.start;
    video_options.duration = options.duration;
    video_options.fit = options.fit;
    video_options.threads = options.threads;
    std::unique_ptr<VideoSource> video = VideoSource::Open(demuxer, video_options, &error);
    if (!video) {
        return Fail(error);
    }
    const std::string fps_text =
        options.fps.empty() ? DefaultFrameRate(video->info().source_frame_rate) : options.fps;
    double fps = 0;
    ParseFrameRate(fps_text, fps);
    // What the movie is, said once it is written (a failure is one line, nothing before it).
    std::vector<std::string> notes;
    movie::MovieHeader header;
    bool moved = false;
    if (!SettleHeader(options.rate, fps, fps_text, header, &moved, &error)) {
        return Fail(error);
    }
    if (moved && !options.quiet) {
        notes.push_back(std::to_string(options.rate) + " Hz at " + fps_text +
                        " frames a second moves outside what the player plays; " +
                        std::to_string(header.SampleRate) + " Hz (" +
                        std::to_string(header.ChunkSize) +
                        " samples a frame) is the nearest it plays");
    }
    if (!options.fps.empty() && fps < kLowestBothModesRate && !options.quiet) {
        notes.push_back("--fps " + options.fps + " is below " +
                        std::to_string(static_cast<int>(kLowestBothModesRate)) +
                        ": with /q the player shows the movie at " +
                        std::to_string(static_cast<int>(kLowestBothModesRate)) +
                        " frames a second, too fast");
    }
    video->SetFrameRate(fps);

    AudioTrackOptions audio_options;
    audio_options.start = options.start;
    audio_options.duration = options.duration;
    audio_options.output_rate = header.ChunkSize * fps;
    audio_options.threads = options.threads;
    std::unique_ptr<AudioTrack> audio;
    float gain = 1.0f;
    if (video->info().has_audio) {
        audio = AudioTrack::Open(demuxer, audio_options, &error);
        if (!audio) {
            return Fail(error);
        }
        if (options.normalize) {
            const float peak = MeasurePeak(input, audio_options, &error);
            if (!error.empty()) {
                return Fail(error);
            }
            if (peak > 0) {
                gain = kNormalPeak / peak;
            }
        }
    } else if (!options.quiet) {
        notes.push_back(options.input + " has no sound: the movie is silent");
    }
    demuxer->SeekBefore(demuxer->time_zero() + options.start - kSeekMargin);
    MovieOutput output;
    if (!output.Create(options.output, header, &error)) {
        return Fail(error);
    }
    DumpOutput dumps;
    if (!options.dumps.empty() &&
        !dumps.Create(options.dumps, std::filesystem::path(options.output).stem().string(),
                      &error)) {
        return Fail(error);
    }

    PictureEncoderOptions picture_options;
    picture_options.threads = options.threads;
    picture_options.dither = options.dither;
    PictureEncoder encoder(font->cga, picture_options);
    Pcm8Converter converter(gain);
    const int64_t expected = video->info().expected_frames;
    ProgressMeter progress(show_progress, expected < 0 ? -1
                                                       : (expected + kSegmentChunks - 1) /
                                                             kSegmentChunks * kSegmentChunks);
    std::vector<float> samples(header.ChunkSize);
    std::vector<uint8_t> sound(header.ChunkSize);
    pc::RgbImage picture;
    TextCells cells{};
    bool pictures_left = true;
    int64_t frames = 0;
    int64_t source_frames = 0;
    // Sound that outlasts the pictures keeps the last picture on screen until it ends.
    for (;;) {
        if (pictures_left) {
            pictures_left = video->Next(picture);
            if (frames == 0 && audio) {
                // The sound begins where the first picture is.
                audio->SetStart(video->start());
            }
        }
        const size_t heard = audio ? audio->Read(samples.data(), samples.size()) : 0;
        if (pictures_left) {
            cells = encoder.EncodeNext(picture);
        } else if (frames == 0 || static_cast<double>(heard) <=
                                      kLeastSoundForAFrame * static_cast<double>(samples.size())) {
            // Sound that ends within half a frame after the pictures adds no frame.
            break;
        }
        converter.Convert(samples.data(), heard, sound.data());
        std::fill(sound.begin() + static_cast<ptrdiff_t>(heard), sound.end(), movie::kSilenceByte);
        if (!output.Append(cells, sound, &error) ||
            (!options.dumps.empty() && !dumps.Append(cells, sound, &error))) {
            progress.Clear();
            return Fail(error);
        }
        ++frames;
        ++source_frames;
        progress.Update(frames);
    }
    if (!video->error().empty()) {
        progress.Clear();
        return Fail(video->error());
    }
    if (audio && !audio->error().empty()) {
        progress.Clear();
        return Fail(audio->error());
    }
    if (frames == 0) {
        progress.Clear();
        return Fail(options.input + ": no pictures in the stretch to convert");
    }
    std::fill(sound.begin(), sound.end(), movie::kSilenceByte);
    while (frames % kSegmentChunks != 0) {
        if (!output.Append(cells, sound, &error) ||
            (!options.dumps.empty() && !dumps.Append(cells, sound, &error))) {
            progress.Clear();
            return Fail(error);
        }
        ++frames;
    }
    if ((!options.dumps.empty() && !dumps.Finish(&error)) || !output.Finish(&error)) {
        progress.Clear();
        return Fail(error);
    }
    progress.Clear();
    for (const std::string& note : notes) {
        std::fprintf(stderr, "kesconvert: %s\n", note.c_str());
    }
    if (show_progress) {
        const double seconds = progress.Seconds();
        const double length = static_cast<double>(frames) * header.ChunkSize / header.SampleRate;
        std::fprintf(stderr,
                     "kesconvert: %s: %lld frames (%lld of padding) at %s fps, %u Hz, %s s in "
                     "%s s (%sx real time)\n",
                     options.output.c_str(), static_cast<long long>(frames),
                     static_cast<long long>(frames - source_frames), fps_text.c_str(),
                     header.SampleRate, Fixed(length, 1).c_str(), Fixed(seconds, 1).c_str(),
                     Fixed(seconds > 0 ? length / seconds : 0, 1).c_str());
    }
    return 0;
}

} // namespace convert
