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

void Note(const std::string& message) {
    std::fprintf(stderr, "kesconvert: %s\n", message.c_str());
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

int RunConversion(const ConvertOptions& options, bool show_progress) {
    std::string error;
    const std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font) {
        return Fail(error);
    }

    // Pictures and sound are read by two readers of the file, so it must be one that can be
    // opened twice: a pipe would give each only part of the stream.
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(options.input, code);
    if (!code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return Fail(options.input + ": not a regular file (pictures and sound are read apart)");
    }

    // The movie replaces OUTPUT at the end: it must not be the video it is made from.
    if (std::filesystem::equivalent(options.input, options.output, code)) {
        return Fail(options.output + ": that is the input; give another name for the movie");
    }

    VideoSourceOptions video_options;
    video_options.start = options.start;
    video_options.duration = options.duration;
    video_options.fit = options.fit;
    video_options.threads = options.threads;
    std::unique_ptr<VideoSource> video = VideoSource::Open(options.input, video_options, &error);
    if (!video) {
        return Fail(error);
    }
    const std::string fps_text =
        options.fps.empty() ? DefaultFrameRate(video->info().source_frame_rate) : options.fps;
    double fps = 0;
    ParseFrameRate(fps_text, fps);
    movie::MovieHeader header;
    if (!SettleHeader(options.rate, fps, fps_text, header, &error)) {
        return Fail(error);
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
        audio = AudioTrack::Open(options.input, audio_options, &error);
        if (!audio) {
            return Fail(error);
        }
        if (options.normalize) {
            const float peak = MeasurePeak(options.input, audio_options, &error);
            if (!error.empty()) {
                return Fail(error);
            }
            if (peak > 0) {
                gain = kNormalPeak / peak;
            }
        }
    } else if (!options.quiet) {
        Note(options.input + " has no sound: the movie is silent");
    }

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
        }
        const size_t heard = audio ? audio->Read(samples.data(), samples.size()) : 0;
        if (pictures_left) {
            cells = encoder.EncodeNext(picture);
        } else if (frames == 0 || heard == 0) {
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
