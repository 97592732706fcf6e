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

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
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
// Pictures encoded together; the decoder reads twice as far ahead.
constexpr size_t kPicturesABatch = 8;

int Fail(const std::string& message) {
    std::fprintf(stderr, "kesconvert: %s\n", message.c_str());
    return kConversionFailed;
}

// The header both writers settle from a sample rate and a frame rate. Where the settled rate
// falls outside what the player plays, or a frame would need more samples than the player
// takes, the nearest whole chunk that it plays is taken, and `note` says so (empty when
// nothing moved); refused when no chunk size the player takes can.
bool SettleHeader(uint16_t rate, double fps, const std::string& fps_text,
                  movie::MovieHeader& header, std::string* note, std::string* error) {
    const movie::ChunkSizeResult result = movie::ReconcileChunkSize(rate, fps);
    const std::string asked = std::to_string(rate) + " Hz at " + fps_text + " frames a second";
    note->clear();
    auto settle = [&](int64_t chunk, int64_t settled, const std::string& why) {
        header.SampleRate = static_cast<uint16_t>(settled);
        header.ChunkSize = static_cast<uint16_t>(chunk);
        if (!why.empty())
            *note = asked + " " + why + "; " + std::to_string(settled) + " Hz (" +
                    std::to_string(chunk) + " samples a frame) is the nearest it plays";
        return true;
    };
    if (result.fault == movie::ChunkSizeFault::None && result.wide_chunk_size > kLargestChunk) {
        // The longest chunk the player takes, if its rate is one the player plays.
        const int64_t settled = std::llround(static_cast<double>(kLargestChunk) * fps);
        if (settled >= kLowestSampleRate && settled <= kHighestSampleRate)
            return settle(kLargestChunk, settled,
                          "needs " + std::to_string(result.wide_chunk_size) +
                              " samples a frame, more than the player takes");
    }
    if (result.fault != movie::ChunkSizeFault::None || result.wide_chunk_size < 1 ||
        result.wide_chunk_size > kLargestChunk) {
        *error = asked + " gives " + std::to_string(result.wide_chunk_size) +
                 " samples a frame; the player takes 1 to " + std::to_string(kLargestChunk);
        return false;
    }
    const int64_t chunk = result.wide_chunk_size;
    const int64_t settled = result.wide_sample_rate;
    if (settled >= kLowestSampleRate && settled <= kHighestSampleRate)
        return settle(chunk, settled, "");
    // One chunk more or less is the nearest rate the reconciliation could have given.
    const int64_t step = settled < kLowestSampleRate ? 1 : -1;
    for (int64_t candidate = chunk + step; candidate >= 1 && candidate <= kLargestChunk;
         candidate += step) {
        const int64_t candidate_rate = std::llround(static_cast<double>(candidate) * fps);
        if (candidate_rate >= kLowestSampleRate && candidate_rate <= kHighestSampleRate)
            return settle(candidate, candidate_rate, "moves outside what the player plays");
        if ((step > 0 && candidate_rate > kHighestSampleRate) ||
            (step < 0 && candidate_rate < kLowestSampleRate)) {
            break;
        }
    }
    *error = asked + " needs " + std::to_string(result.wide_sample_rate) +
             " Hz; the player plays " + std::to_string(kLowestSampleRate) + " to " +
             std::to_string(kHighestSampleRate) + " Hz";
    return false;
}

// A copy of standard input or a pipe in a temporary file, for the second pass --normalize
// needs; removed when the conversion ends, and by the signal handler.
char SpoolSignalPath[4096] = {};

class Spool {
  public:
    ~Spool() { Unlink(); }
    // Once both reads have it open, the copy needs no name: it goes then, so that no ending,
    // not even one by a signal that ends the program where it stands, leaves it behind.
    void Unlink() {
        if (!path_.empty()) {
            SpoolSignalPath[0] = '\0';
            std::remove(path_.c_str());
            path_.clear();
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

struct Conversion::Parts {
    std::optional<pc::RomFont> font;
    // A copy of a piped input, for the second read --normalize makes; it lives as long as the
    // conversion.
    Spool spool;
    std::shared_ptr<Demuxer> demuxer;
    std::unique_ptr<VideoSource> video;
    std::unique_ptr<AudioTrack> audio;
    float gain = 1.0f;
    int threads = 0;
    Dither dither = Dither::Pattern;
    bool refine = false;
};

Conversion::Conversion() : parts_(std::make_unique<Parts>()) {}
Conversion::~Conversion() = default;

bool Conversion::has_sound() const {
    return parts_->audio != nullptr;
}

int64_t Conversion::expected_frames() const {
    const int64_t expected = parts_->video->info().expected_frames;
    return expected < 0 ? -1 : (expected + kSegmentChunks - 1) / kSegmentChunks * kSegmentChunks;
}

std::unique_ptr<Conversion> Conversion::Open(const ConvertOptions& options, std::string* error) {
    std::unique_ptr<Conversion> conversion(new Conversion());
    Parts& parts = *conversion->parts_;
    conversion->input_ = options.input;
    conversion->whole_file_ = options.start == 0 && options.duration < 0;
    parts.threads = options.threads;
    parts.dither = options.dither;
    parts.refine = options.refine;
    parts.font = pc::LoadRomFont(error);
    if (!parts.font) {
        return nullptr;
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
        *error = options.input + ": is a directory, not a video";
        return nullptr;
    }
    std::string input = options.input;
    if (options.normalize && (from_standard_input || (std::filesystem::exists(status) &&
                                                      !std::filesystem::is_regular_file(status)))) {
        if (!parts.spool.Fill(options.input, error)) {
            return nullptr;
        }
        input = parts.spool.path();
    }

    parts.demuxer = Demuxer::Open(input, error);
    if (!parts.demuxer) {
        // The temporary copy is named as what it copies.
        if (input != options.input && error->compare(0, input.size(), input) == 0) {
            *error = options.input + error->substr(input.size());
        }
        return nullptr;
    }
    VideoSourceOptions video_options;
    video_options.start = options.start;
    video_options.duration = options.duration;
    video_options.fit = options.fit;
    video_options.threads = options.threads;
    parts.video = VideoSource::Open(parts.demuxer, video_options, error);
    if (!parts.video) {
        return nullptr;
    }
    const std::string& fps_text = conversion->fps_text_ =
        options.fps.empty() ? DefaultFrameRate(parts.video->info().source_frame_rate) : options.fps;
    double fps = 0;
    ParseFrameRate(fps_text, fps);
    movie::MovieHeader& header = conversion->header_;
    std::string moved;
    if (!SettleHeader(options.rate, fps, fps_text, header, &moved, error)) {
        return nullptr;
    }
    std::vector<std::string>& notes = conversion->notes_;
    if (!moved.empty() && !options.quiet) {
        notes.push_back(moved);
    }
    if (!options.fps.empty() && fps < kLowestBothModesRate && !options.quiet) {
        notes.push_back("--fps " + options.fps + " is below " +
                        std::to_string(static_cast<int>(kLowestBothModesRate)) +
                        ": with /q the player shows the movie at " +
                        std::to_string(static_cast<int>(kLowestBothModesRate)) +
                        " frames a second, too fast");
    }
    if ((header.SampleRate < kSlowestSb16Rate || header.SampleRate > kFastestSb16Rate) &&
        !options.quiet) {
        const bool slow = header.SampleRate < kSlowestSb16Rate;
        const uint16_t played = slow ? kSlowestSb16Rate : kFastestSb16Rate;
        const long percent =
            std::lround(std::abs(100.0 * played / static_cast<double>(header.SampleRate) - 100.0));
        notes.push_back(std::to_string(header.SampleRate) + " Hz: a Sound Blaster 16 or later " +
                        "(kesplay's default card) plays no " + (slow ? "slower" : "faster") +
                        " than " + std::to_string(played) + " Hz, so there the movie runs " +
                        std::to_string(percent) + "% " + (slow ? "fast" : "slow"));
    }
    parts.video->SetFrameRate(fps);
    // A start at or past the end the file gives is known now, before a chunk is made.
    if (parts.video->info().expected_frames == 0) {
        *error = options.input + ": no pictures in the stretch to convert";
        return nullptr;
    }

    AudioTrackOptions audio_options;
    audio_options.start = options.start;
    audio_options.duration = options.duration;
    audio_options.output_rate = header.ChunkSize * fps;
    audio_options.threads = options.threads;
    if (parts.video->info().has_audio) {
        parts.audio = AudioTrack::Open(parts.demuxer, audio_options, error);
        if (!parts.audio) {
            return nullptr;
        }
        if (options.normalize) {
            error->clear();
            const float peak = MeasurePeak(input, audio_options, error);
            if (!error->empty()) {
                return nullptr;
            }
            if (peak > 0) {
                parts.gain = kNormalPeak / peak;
            }
        }
    } else if (!options.quiet && !parts.demuxer->undecodable_sound().empty()) {
        notes.push_back(options.input + ": its sound cannot be decoded here (" +
                        parts.demuxer->undecodable_sound() + "): the movie is silent");
    } else if (!options.quiet) {
        notes.push_back(options.input + " has no sound: the movie is silent");
    }
    parts.demuxer->SeekBefore(parts.demuxer->time_zero() + options.start - kSeekMargin);
    parts.spool.Unlink();
    return conversion;
}

bool Conversion::Run(std::span<MovieSink* const> sinks, ProgressMeter* progress,
                     std::string* error) {
    Parts& parts = *parts_;
    // The first pictures are decoded while the engine makes its tables.
    parts.video->StartReading();
    auto append = [&](std::span<const uint8_t, movie::kFrameSize> frame,
                      std::span<const uint8_t> audio) {
        for (MovieSink* sink : sinks) {
            if (!sink->Append(frame, audio, error)) {
                return false;
            }
        }
        return true;
    };
    // Pictures are encoded a batch at a time (see PictureEncoder::StartBatch) while the next
    // batch is gathered from the decoder: the cell threads never wait for a picture while there
    // is one to take. The batches outlive the encoder, whose threads may still read one.
    struct Batch {
        std::vector<pc::RgbImage> pictures = std::vector<pc::RgbImage>(kPicturesABatch);
        std::vector<TextCells> screens = std::vector<TextCells>(kPicturesABatch);
        size_t count = 0;
    };
    std::array<Batch, 2> batches;
    PictureEncoderOptions picture_options;
    picture_options.threads = parts.threads;
    picture_options.dither = parts.dither;
    if (parts.refine)
        picture_options.weights.refine_passes = 1;
    PictureEncoder encoder(parts.font->cga, picture_options);
    Pcm8Converter converter(parts.gain);
    std::vector<float> samples(header_.ChunkSize);
    std::vector<uint8_t> sound(header_.ChunkSize);
    TextCells cells{};
    bool pictures_left = true;
    frames_ = 0;
    source_frames_ = 0;
    bool started = false;
    auto gather = [&](Batch& batch) {
        batch.count = 0;
        while (pictures_left && batch.count < batch.pictures.size()) {
            pictures_left = parts.video->Next(batch.pictures[batch.count]);
            if (!pictures_left) {
                break;
            }
            if (!started && parts.audio) {
                // The sound begins where the first picture is.
                parts.audio->SetStart(parts.video->start());
            }
            started = true;
            ++batch.count;
        }
    };
    auto add_frame = [&](const TextCells& screen, size_t heard) {
        converter.Convert(samples.data(), heard, sound.data());
        std::fill(sound.begin() + static_cast<ptrdiff_t>(heard), sound.end(), movie::kSilenceByte);
        if (!append(screen, sound)) {
            return false;
        }
        ++frames_;
        ++source_frames_;
        if (progress != nullptr) {
            progress->Update(frames_);
        }
        return true;
    };
    gather(batches[0]);
    for (size_t current = 0; batches[current].count > 0; current ^= 1) {
        Batch& batch = batches[current];
        encoder.StartBatch(std::span(batch.pictures.data(), batch.count),
                           std::span(batch.screens.data(), batch.count));
        gather(batches[current ^ 1]);
        encoder.FinishBatch();
        for (size_t i = 0; i < batch.count; ++i) {
            const size_t heard =
                parts.audio ? parts.audio->Read(samples.data(), samples.size()) : 0;
            // A sound file's still stands for its sound: with none in the stretch (a start past
            // the end of a pipe, whose length is not known before) there is no movie to make.
            if (frames_ == 0 && heard == 0 && parts.video->info().still) {
                break;
            }
            if (!add_frame(batch.screens[i], heard)) {
                return false;
            }
        }
        cells = batch.screens[batch.count - 1];
    }
    // Sound that outlasts the pictures keeps the last picture on screen until it ends; sound
    // that ends within half a frame after the pictures adds no frame.
    while (frames_ > 0) {
        const size_t heard = parts.audio ? parts.audio->Read(samples.data(), samples.size()) : 0;
        if (static_cast<double>(heard) <=
            kLeastSoundForAFrame * static_cast<double>(samples.size())) {
            break;
        }
        if (!add_frame(cells, heard)) {
            return false;
        }
    }
    if (!parts.video->error().empty()) {
        *error = parts.video->error();
        return false;
    }
    if (parts.audio && !parts.audio->error().empty()) {
        *error = parts.audio->error();
        return false;
    }
    if (frames_ == 0) {
        // Of a whole file, nothing could be decoded at all (a file cut before its first frame).
        *error = input_ + (!whole_file_                ? ": no pictures in the stretch to convert"
                           : parts.video->info().still ? ": no sound in it could be decoded"
                                                       : ": no picture in it could be decoded");
        return false;
    }
    std::fill(sound.begin(), sound.end(), movie::kSilenceByte);
    while (frames_ % kSegmentChunks != 0) {
        if (!append(cells, sound)) {
            return false;
        }
        ++frames_;
    }
    for (MovieSink* sink : sinks) {
        if (!sink->Finish(error)) {
            return false;
        }
    }
    return true;
}

int RunConversion(const ConvertOptions& options, bool show_progress) {
    std::string error;
    // The movie replaces OUTPUT at the end: it must not be the video it is made from.
    std::error_code code;
    if (options.input != "-" && std::filesystem::equivalent(options.input, options.output, code)) {
        return Fail(options.output + ": that is the input; give another name for the movie");
    }
    // OUTPUT - is standard output, as INPUT - is standard input; a terminal takes no movie.
    std::string output_path = options.output;
    if (output_path == "-") {
        if (isatty(STDOUT_FILENO)) {
            return Fail("-: standard output is a terminal; give a file name or a pipe for the "
                        "movie");
        }
        output_path = "/dev/stdout";
    }
    std::unique_ptr<Conversion> conversion = Conversion::Open(options, &error);
    if (!conversion) {
        return Fail(error);
    }
    const movie::MovieHeader& header = conversion->header();

    // The dumps' sound file is written as the conversion goes; a movie of that name would
    // replace it at the end.
    if (!options.dumps.empty()) {
        const std::filesystem::path stem = std::filesystem::path(options.output).stem();
        const std::filesystem::path sound =
            std::filesystem::path(options.dumps) / (stem.string() + ".raw");
        std::error_code sound_code, output_code;
        const std::filesystem::path sound_at = std::filesystem::weakly_canonical(sound, sound_code);
        const std::filesystem::path output_at =
            std::filesystem::weakly_canonical(options.output, output_code);
        if (!sound_code && !output_code && sound_at == output_at) {
            return Fail(options.output +
                        ": that is the dumps' sound file; give the movie another name");
        }
    }
    MovieOutput output;
    if (!output.Create(output_path, header, &error)) {
        return Fail(error);
    }
    DumpOutput dumps;
    if (!options.dumps.empty() &&
        !dumps.Create(options.dumps, std::filesystem::path(options.output).stem().string(),
                      &error)) {
        return Fail(error);
    }
    std::vector<MovieSink*> sinks{&output};
    if (!options.dumps.empty()) {
        // The dumps are finished before the movie takes its name, as they always were.
        sinks.insert(sinks.begin(), &dumps);
    }

    ProgressMeter progress(show_progress, conversion->expected_frames());
    const bool made = conversion->Run(sinks, &progress, &error);
    progress.Clear();
    if (!made) {
        return Fail(error);
    }
    // What the movie is, said once it is written (a failure is one line, nothing before it).
    for (const std::string& note : conversion->notes()) {
        std::fprintf(stderr, "kesconvert: %s\n", note.c_str());
    }
    if (show_progress) {
        const int64_t frames = conversion->frames();
        const double seconds = progress.Seconds();
        const double length = static_cast<double>(frames) * header.ChunkSize / header.SampleRate;
        std::fprintf(stderr,
                     "kesconvert: %s: %lld frames (%lld of padding) at %s fps, %u Hz, %s s in "
                     "%s s (%sx real time)\n",
                     options.output.c_str(), static_cast<long long>(frames),
                     static_cast<long long>(frames - conversion->source_frames()),
                     conversion->frame_rate_text().c_str(), header.SampleRate,
                     Fixed(length, 1).c_str(), Fixed(seconds, 1).c_str(),
                     Fixed(seconds > 0 ? length / seconds : 0, 1).c_str());
    }
    return 0;
}

} // namespace convert
