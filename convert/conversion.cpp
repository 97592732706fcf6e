#include "convert/conversion.h"

#include "convert/audio_track.h"
#include "convert/movie_output.h"
#include "convert/pcm8.h"
#include "convert/picture_encoder.h"
#include "convert/progress_meter.h"
#include "convert/video_source.h"
#include "movie/chunk_size.h"
#include "pc/capture/rom_font.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace convert {

namespace {

// The player takes whole segments of eight chunks at its default read size.
constexpr int64_t kSegmentChunks = 8;
// --normalize puts the peak here: 1 dB below full scale.
constexpr float kNormalPeak = 0.891251f;

int Fail(const std::string& message) {
    std::fprintf(stderr, "kesconvert: %s\n", message.c_str());
    return kConversionFailed;
}

// The header both writers settle from a sample rate and a frame rate, refused when the player
// could not play it.
bool SettleHeader(uint16_t rate, double fps, const std::string& fps_text,
                  movie::MovieHeader& header, std::string* error) {
    const movie::ChunkSizeResult result = movie::ReconcileChunkSize(rate, fps);
    const std::string asked = std::to_string(rate) + " Hz at " + fps_text + " frames a second";
    if (result.fault != movie::ChunkSizeFault::None || result.wide_chunk_size < 1 ||
        result.wide_chunk_size > kLargestChunk) {
        *error = asked + " gives " + std::to_string(result.wide_chunk_size) +
                 " samples a frame; the player takes 1 to " + std::to_string(kLargestChunk);
        return false;
    }
    if (result.wide_sample_rate < kLowestSampleRate ||
        result.wide_sample_rate > kHighestSampleRate) {
        *error = asked + " needs " + std::to_string(result.wide_sample_rate) +
                 " Hz; the player plays " + std::to_string(kLowestSampleRate) + " to " +
                 std::to_string(kHighestSampleRate) + " Hz";
        return false;
    }
    header.SampleRate = result.sample_rate;
    header.ChunkSize = result.chunk_size;
    return true;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

struct Conversion::Parts {
    std::optional<pc::RomFont> font;
    std::unique_ptr<VideoSource> video;
    std::unique_ptr<AudioTrack> audio;
    float gain = 1.0f;
    int threads = 0;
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
    parts.threads = options.threads;
    parts.font = pc::LoadRomFont(error);
    if (!parts.font) {
        return nullptr;
    }

    // Pictures and sound are read by two readers of the file, so it must be one that can be
    // opened twice: a pipe would give each only part of the stream.
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(options.input, code);
    if (!code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *error = options.input + ": not a regular file (pictures and sound are read apart)";
        return nullptr;
    }

    VideoSourceOptions video_options;
    video_options.start = options.start;
    video_options.duration = options.duration;
    video_options.fit = options.fit;
    video_options.threads = options.threads;
    parts.video = VideoSource::Open(options.input, video_options, error);
    if (!parts.video) {
        return nullptr;
    }
    conversion->fps_text_ =
        options.fps.empty() ? DefaultFrameRate(parts.video->info().source_frame_rate) : options.fps;
    double fps = 0;
    ParseFrameRate(conversion->fps_text_, fps);
    if (!SettleHeader(options.rate, fps, conversion->fps_text_, conversion->header_, error)) {
        return nullptr;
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
    audio_options.output_rate = conversion->header_.ChunkSize * fps;
    audio_options.threads = options.threads;
    if (parts.video->info().has_audio) {
        parts.audio = AudioTrack::Open(options.input, audio_options, error);
        if (!parts.audio) {
            return nullptr;
        }
        if (options.normalize) {
            error->clear();
            const float peak = MeasurePeak(options.input, audio_options, error);
            if (!error->empty()) {
                return nullptr;
            }
            if (peak > 0) {
                parts.gain = kNormalPeak / peak;
            }
        }
    }
    return conversion;
}

bool Conversion::Run(std::span<MovieSink* const> sinks, ProgressMeter* progress,
                     std::string* error) {
    Parts& parts = *parts_;
    auto append = [&](std::span<const uint8_t, movie::kFrameSize> frame,
                      std::span<const uint8_t> audio) {
        for (MovieSink* sink : sinks) {
            if (!sink->Append(frame, audio, error)) {
                return false;
            }
        }
        return true;
    };
    PictureEncoder encoder(parts.font->cga, PictureEncoderOptions{parts.threads});
    Pcm8Converter converter(parts.gain);
    std::vector<float> samples(header_.ChunkSize);
    std::vector<uint8_t> sound(header_.ChunkSize);
    pc::RgbImage picture;
    TextCells cells{};
    bool pictures_left = true;
    frames_ = 0;
    source_frames_ = 0;
    // Sound that outlasts the pictures keeps the last picture on screen until it ends.
    for (;;) {
        if (pictures_left) {
            pictures_left = parts.video->Next(picture);
        }
        const size_t heard = parts.audio ? parts.audio->Read(samples.data(), samples.size()) : 0;
        if (pictures_left) {
            cells = encoder.EncodeNext(picture);
        } else if (frames_ == 0 || heard == 0) {
            break;
        }
        converter.Convert(samples.data(), heard, sound.data());
        std::fill(sound.begin() + static_cast<ptrdiff_t>(heard), sound.end(), movie::kSilenceByte);
        if (!append(cells, sound)) {
            return false;
        }
        ++frames_;
        ++source_frames_;
        if (progress != nullptr) {
            progress->Update(frames_);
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
        *error = input_ + ": no pictures in the stretch to convert";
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
    if (std::filesystem::equivalent(options.input, options.output, code)) {
        return Fail(options.output + ": that is the input; give another name for the movie");
    }
    std::unique_ptr<Conversion> conversion = Conversion::Open(options, &error);
    if (!conversion) {
        return Fail(error);
    }
    if (!conversion->has_sound() && !options.quiet) {
        std::fprintf(stderr, "kesconvert: %s has no sound: the movie is silent\n",
                     options.input.c_str());
    }
    const movie::MovieHeader& header = conversion->header();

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
