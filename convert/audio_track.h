// A video file's sound, mixed to mono and resampled, as float samples (full scale 1.0).
//
// The output rate is given in samples per second of source time and need not be whole: a movie
// whose frames each own `chunk size` samples at `frames a second` takes chunk size x frames a
// second, so that sound and pictures keep step with the source to the last frame. Output sample
// n is the sound at `start` + n / rate of file time, computed afresh for every sample, so no
// error adds up however long the file. The same time 0, `start` and `duration` as VideoSource.
//
// Decoded sound is placed by its timestamps: a gap is filled with silence and sound that
// overlaps what came before is dropped, so every sound stays at its own time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace convert {

class Demuxer;

struct AudioTrackOptions {
    double start = 0.0;
    double duration = -1.0; // negative: to the end
    double output_rate = 22050.0;
    int threads = 0;
};

// Resamples a mono stream to any rate, fractional or not, with a windowed sinc whose table of
// filters has a fixed size whatever the ratio (phases interpolated). Output sample n is the
// input at position n x input rate / output rate; input before 0 and after the end is silence.
class SincResampler {
  public:
    SincResampler(double input_rate, double output_rate);
    // More input, in order.
    void Push(const float* samples, size_t count);
    // No more input: the rest of the output is made with silence after it.
    void Finish();
    // Up to `count` output samples into `out`: as many as the input so far allows.
    size_t Pull(float* out, size_t count);
    // Output samples there are in all, once finished; negative before.
    int64_t total() const;

  private:
    double step_; // input samples per output sample
    int half_width_;
    int phases_;
    std::vector<float> table_; // (phases_ + 1) rows of 2 x half_width_ taps
    std::vector<float> input_;
    int64_t input_base_ = 0; // the input position of input_[0]
    int64_t input_end_ = 0;  // input samples pushed in all
    int64_t next_ = 0;       // the next output sample
    bool finished_ = false;
};

class AudioTrack {
  public:
    // The file's sound stream, read through a demuxer of its own. Nothing when it has none
    // (`error` left empty) or when it cannot be read (one line in `error`).
    static std::unique_ptr<AudioTrack> Open(const std::string& path,
                                            const AudioTrackOptions& options, std::string* error);
    // The sound stream of a demuxer shared with the pictures.
    static std::unique_ptr<AudioTrack> Open(std::shared_ptr<Demuxer> demuxer,
                                            const AudioTrackOptions& options, std::string* error);
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // Moves the start (seconds of file time) before the first Read: where the pictures begin.
    // From then on the sound is decoded and resampled ahead, on a thread of its own, so that
    // this work runs beside the pictures'.
    void SetStart(double start);
    // Up to `count` samples into `samples`; fewer only at the end of the sound or the stretch.
    size_t Read(float* samples, size_t count);
    // Empty unless reading failed; known once Read has given fewer samples than asked.
    const std::string& error() const;

    struct Decoder;

  private:
    explicit AudioTrack(std::unique_ptr<Decoder> decoder);
    void StartReadingAhead();

    std::unique_ptr<Decoder> decoder_;
    struct ReadAhead;
    std::unique_ptr<ReadAhead> ahead_;
};

// The largest magnitude of the whole stretch of sound, read through a track of its own; 0 for a
// file without sound.
float MeasurePeak(const std::string& path, const AudioTrackOptions& options, std::string* error);

} // namespace convert
