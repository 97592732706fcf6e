// A video file's sound, mixed to mono and resampled, as float samples (full scale 1.0).
//
// The output rate is given in samples per second of source time and need not be whole: a movie
// whose frames each own `chunk size` samples at `frames a second` takes chunk size x frames a
// second, so that sound and pictures keep step with the source to the last frame. The same time
// 0, `start` and `duration` as VideoSource.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace convert {

struct AudioTrackOptions {
    double start = 0.0;
    double duration = -1.0; // negative: to the end
    double output_rate = 22050.0;
    int threads = 0;
};

class AudioTrack {
  public:
    // The file's sound stream. Nothing when it has none (`error` left empty) or when it cannot
    // be read (one line in `error`).
    static std::unique_ptr<AudioTrack> Open(const std::string& path,
                                            const AudioTrackOptions& options, std::string* error);
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // Up to `count` samples into `samples`; fewer only at the end of the sound or the stretch.
    size_t Read(float* samples, size_t count);
    // Empty unless reading failed.
    const std::string& error() const;

    struct Decoder;

  private:
    explicit AudioTrack(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> decoder_;
};

// The largest magnitude of the whole stretch of sound, read through a track of its own; 0 for a
// file without sound.
float MeasurePeak(const std::string& path, const AudioTrackOptions& options, std::string* error);

} // namespace convert
