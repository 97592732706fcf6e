#include "convert/audio_track.h"

#include "convert/media_file.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

namespace convert {

namespace {

struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using ResamplerPointer = std::unique_ptr<SwrContext, ResamplerFreer>;

// The windowed sinc: 32 zero crossings each side of the centre (64 taps at equal rates), a
// Kaiser window of beta 12, the pass band to 0.95 of the lower Nyquist frequency. Aliasing and
// imaging stay far below what 8 bits can show.
constexpr int kZeroCrossings = 32;
constexpr double kKaiserBeta = 12.0;
constexpr double kCutoff = 0.95;
// Phases a table holds at equal rates; fewer when the filter is longer (it is smoother in the
// same measure), so the table keeps about the same size at every ratio.
constexpr int kPhases = 1024;
// A gap or an overlap in the sound's timestamps smaller than this is jitter, not a hole: the
// samples stay together.
constexpr double kTimestampSlack = 0.005;

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) {
            break;
        }
    }
    return sum;
}

} // namespace

SincResampler::SincResampler(double input_rate, double output_rate)
    : step_(input_rate / output_rate) {
    const double band = kCutoff * std::min(1.0, output_rate / input_rate);
    half_width_ = static_cast<int>(std::ceil(kZeroCrossings / band));
    phases_ = std::max(16, static_cast<int>(kPhases / std::ceil(std::max(1.0, step_))));
    const int taps = 2 * half_width_;
    table_.resize(static_cast<size_t>(phases_ + 1) * taps);
    const double window_norm = BesselI0(kKaiserBeta);
    for (int phase = 0; phase <= phases_; ++phase) {
        float* row = table_.data() + static_cast<size_t>(phase) * taps;
        double sum = 0;
        for (int k = 0; k < taps; ++k) {
            // The distance from the output's position to input sample k of the window.
            const double distance = static_cast<double>(phase) / phases_ + half_width_ - 1 - k;
            const double ratio = distance / half_width_;
            double value = 0;
            if (std::abs(ratio) < 1) {
                const double x = std::numbers::pi * band * distance;
                const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
                value = band * sinc * BesselI0(kKaiserBeta * std::sqrt(1 - ratio * ratio)) /
                        window_norm;
            }
            row[k] = static_cast<float>(value);
            sum += value;
        }
        // Each phase passes a constant level unchanged.
        for (int k = 0; k < taps; ++k) {
            row[k] = static_cast<float>(row[k] / sum);
        }
    }
}

void SincResampler::Push(const float* samples, size_t count) {
    input_.insert(input_.end(), samples, samples + count);
    input_end_ += static_cast<int64_t>(count);
}

void SincResampler::Finish() {
    finished_ = true;
}

int64_t SincResampler::total() const {
    if (!finished_) {
        return -1;
    }
    return static_cast<int64_t>(std::ceil(static_cast<double>(input_end_) / step_ - 1e-9));
}

size_t SincResampler::Pull(float* out, size_t count) {
    const int taps = 2 * half_width_;
    const int64_t last = total();
    size_t made = 0;
    while (made < count && (last < 0 || next_ < last)) {
        const double position = static_cast<double>(next_) * step_;
        const auto whole = static_cast<int64_t>(std::floor(position));
        const int64_t first = whole - half_width_ + 1;
        if (!finished_ && first + taps > input_end_) {
            break; // needs input not yet pushed
        }
        const double fraction = (position - static_cast<double>(whole)) * phases_;
        const int phase = std::min(phases_ - 1, static_cast<int>(fraction));
        const auto between = static_cast<float>(fraction - phase);
        const float* low = table_.data() + static_cast<size_t>(phase) * taps;
        const float* high = low + taps;
        float a = 0, b = 0;
        if (first >= input_base_ && first + taps <= input_end_) {
            // All of the taps over input held: the same sums without the test.
            const float* x = input_.data() + static_cast<size_t>(first - input_base_);
#pragma GCC unroll 4
            for (int k = 0; k < taps; ++k) {
                a += low[k] * x[k];
                b += high[k] * x[k];
            }
        } else {
            for (int k = 0; k < taps; ++k) {
                const int64_t at = first + k;
                if (at < input_base_ || at >= input_end_) {
                    continue; // before the start or after the end: silence
                }
                const float x = input_[static_cast<size_t>(at - input_base_)];
                a += low[k] * x;
                b += high[k] * x;
            }
        }
        out[made++] = a + (b - a) * between;
        ++next_;
    }
    // Input no output sample will need again goes.
    const int64_t needed =
        static_cast<int64_t>(std::floor(static_cast<double>(next_) * step_)) - half_width_;
    if (needed - input_base_ > 65536) {
        const size_t drop = static_cast<size_t>(needed - input_base_);
        input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(drop));
        input_base_ = needed;
    }
    return made;
}

struct AudioTrack::Decoder {
    std::shared_ptr<Demuxer> demuxer;
    std::string path;
    AudioTrackOptions options;
    CodecPointer codec;
    AVRational time_base{1, 1};
    PacketPointer packet{av_packet_alloc()};
    FramePointer frame{av_frame_alloc()};
    ResamplerPointer mixer;
    // What the mixer was made for: a stream may change its rate, its channels or its sample
    // format part way (a broadcast's programmes, files joined end to end).
    int mixer_rate = 0;
    int mixer_format = -1;
    AVChannelLayout mixer_layout{};
    int input_rate = 0; // the mono sound's rate, the first frame's
    int64_t placed = 0; // mono samples placed from `start` on
    bool placed_any = false;
    std::unique_ptr<SincResampler> resampler;
    bool flushing = false;
    bool finished = false;
    int64_t delivered = 0;
    int64_t limit = -1; // samples the stretch holds, negative when it runs to the end
    std::vector<float> mono;
    int64_t silence_owed = 0; // a gap's silence not yet given to the resampler
    std::vector<float> held;  // the samples after that gap
    std::vector<float> silence;
    std::string error;

    ~Decoder() { av_channel_layout_uninit(&mixer_layout); }

    // A mono mix at `input_rate`, scaled so that no sum can exceed full scale (a stereo source
    // becomes the mean of its channels).
    bool MakeMixer(const AVFrame& input) {
        mixer_rate = input.sample_rate;
        mixer_format = input.format;
        av_channel_layout_uninit(&mixer_layout);
        av_channel_layout_copy(&mixer_layout, &input.ch_layout);
        if (input_rate == 0) {
            input_rate = input.sample_rate;
        }
        SwrContext* raw = nullptr;
        AVChannelLayout mono_layout = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout layout;
        if (input.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&layout, input.ch_layout.nb_channels);
        } else {
            av_channel_layout_copy(&layout, &input.ch_layout);
        }
        const int allocated = swr_alloc_set_opts2(
            &raw, &mono_layout, AV_SAMPLE_FMT_FLT, input_rate, &layout,
            static_cast<AVSampleFormat>(input.format), input.sample_rate, 0, nullptr);
        const bool placed = layout.order != AV_CHANNEL_ORDER_UNSPEC;
        av_channel_layout_uninit(&layout);
        mixer.reset(raw);
        if (allocated < 0 || !mixer) {
            error = path + ": cannot mix its sound";
            return false;
        }
        if (!placed) {
            // Channels the libraries have no layout for (9, 17, 32: a multitrack recording, an
            // ambisonic one) have no places to weigh by: the mix is their mean.
            const int channels = input.ch_layout.nb_channels;
            const std::vector<double> mean(static_cast<size_t>(channels), 1.0 / channels);
            if (swr_set_matrix(raw, mean.data(), channels) < 0) {
                error = path + ": cannot mix its " + std::to_string(channels) + " channels";
                return false;
            }
        }
        av_opt_set_double(raw, "rematrix_maxval", 1.0, 0);
        const int initialised = swr_init(raw);
        if (initialised < 0) {
            error = path + ": cannot mix its sound: " + MediaErrorText(initialised);
            return false;
        }
        return true;
    }

    // Places `count` mono samples that belong at `time` (seconds from the start; NaN when the
    // frame does not say) after what is already placed.
    void Place(const float* samples, size_t count, double time) {
        if (!resampler) {
            resampler = std::make_unique<SincResampler>(input_rate, options.output_rate);
        }
        if (!std::isnan(time)) {
            const int64_t due = std::llround(time * input_rate);
            const int64_t slack = placed_any ? std::llround(kTimestampSlack * input_rate) : 0;
            if (due > placed + slack) {
                // A gap, or a late start: silence until the sound's time, given a block at a time
                // as it is read (a damaged timestamp hours ahead would otherwise be hours of
                // silence in memory at once), then these samples.
                silence_owed = due - placed;
                placed = due;
                held.assign(samples, samples + count);
                placed_any = placed_any || count > 0;
                placed += static_cast<int64_t>(count);
                return;
            } else if (due < placed - slack) {
                // Sound before the start, or over what came before: dropped.
                const auto drop = static_cast<size_t>(
                    std::min<int64_t>(placed - due, static_cast<int64_t>(count)));
                samples += drop;
                count -= drop;
            }
        }
        if (count > 0) {
            placed_any = true;
        }
        resampler->Push(samples, count);
        placed += static_cast<int64_t>(count);
    }

    bool Convert(const AVFrame& input) {
        if (!mixer || input.sample_rate != mixer_rate || input.format != mixer_format ||
            av_channel_layout_compare(&input.ch_layout, &mixer_layout) != 0) {
            if (!MakeMixer(input)) {
                return false;
            }
        }
        const int room = swr_get_out_samples(mixer.get(), input.nb_samples);
        mono.resize(static_cast<size_t>(std::max(room, 0)) + 16);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(mono.data())};
        const int made =
            swr_convert(mixer.get(), out, static_cast<int>(mono.size()),
                        const_cast<const uint8_t**>(input.extended_data), input.nb_samples);
        if (made < 0) {
            error = path + ": cannot mix its sound: " + MediaErrorText(made);
            return false;
        }
        double time = std::nan("");
        if (input.best_effort_timestamp != AV_NOPTS_VALUE) {
            time =
                static_cast<double>(input.best_effort_timestamp) * time_base.num / time_base.den -
                demuxer->time_zero() - options.start;
        }
        Place(mono.data(), static_cast<size_t>(made), time);
        return true;
    }

    // Gives the resampler the next block of a gap's silence, or the samples after it; false
    // when nothing is owed.
    bool PayOwed() {
        constexpr int64_t kSilenceBlock = 65536;
        if (silence_owed > 0) {
            const int64_t now = std::min(silence_owed, kSilenceBlock);
            silence.resize(static_cast<size_t>(now), 0.0f);
            resampler->Push(silence.data(), silence.size());
            silence_owed -= now;
            return true;
        }
        if (!held.empty()) {
            resampler->Push(held.data(), held.size());
            held.clear();
            return true;
        }
        return false;
    }

    // Decodes one more frame into the resampler; false when there is no more.
    bool Fill() {
        if (PayOwed()) {
            return true;
        }
        if (finished) {
            return false;
        }
        const Decoded decoded =
            DecodeFrame(*demuxer, Demuxer::Audio, *codec, *packet, *frame, flushing, &error);
        if (decoded == Decoded::Frame) {
            const bool converted = Convert(*frame);
            av_frame_unref(frame.get());
            if (converted) {
                return true;
            }
        }
        finished = true;
        demuxer->Close(Demuxer::Audio);
        if (resampler) {
            resampler->Finish();
        }
        return false;
    }

    size_t Read(float* samples, size_t count) {
        if (limit >= 0) {
            count = static_cast<size_t>(std::min<int64_t>(count, limit - delivered));
        }
        size_t done = 0;
        while (done < count) {
            if (resampler) {
                done += resampler->Pull(samples + done, count - done);
                if (done == count) {
                    break;
                }
            }
            if (!Fill() && (!resampler || resampler->total() >= 0)) {
                if (resampler) {
                    done += resampler->Pull(samples + done, count - done);
                }
                break;
            }
        }
        delivered += static_cast<int64_t>(done);
        if (limit >= 0 && delivered >= limit && !finished) {
            finished = true;
            demuxer->Close(Demuxer::Audio);
        }
        return done;
    }
};

std::unique_ptr<AudioTrack> AudioTrack::Open(const std::string& path,
                                             const AudioTrackOptions& options, std::string* error) {
    std::shared_ptr<Demuxer> demuxer = Demuxer::Open(path, error);
    if (!demuxer) {
        return nullptr;
    }
    demuxer->Close(Demuxer::Video);
    demuxer->SeekBefore(demuxer->time_zero() + options.start);
    return Open(std::move(demuxer), options, error);
}

std::unique_ptr<AudioTrack> AudioTrack::Open(std::shared_ptr<Demuxer> demuxer,
                                             const AudioTrackOptions& options, std::string* error) {
    const int index = demuxer->stream_index(Demuxer::Audio);
    if (index < 0) {
        return nullptr;
    }
    auto decoder = std::make_unique<Decoder>();
    decoder->path = demuxer->path();
    decoder->options = options;
    const AVStream& stream = *demuxer->format().streams[index];
    decoder->time_base = stream.time_base;
    decoder->codec = OpenDecoder(stream, options.threads, decoder->path, error);
    if (!decoder->codec) {
        return nullptr;
    }
    decoder->demuxer = std::move(demuxer);
    if (options.duration >= 0) {
        decoder->limit = std::llround(options.duration * options.output_rate);
    }
    return std::unique_ptr<AudioTrack>(new AudioTrack(std::move(decoder)));
}

// The sound decoded and resampled ahead of the reader into a bounded ring, in blocks; a block
// that comes back short is the end.
struct AudioTrack::ReadAhead {
    static constexpr size_t kBlock = 2048;
    static constexpr size_t kCapacity = 8 * kBlock;

    explicit ReadAhead(Decoder& decoder) : thread([this, &decoder] { Run(decoder); }) {}
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        room.notify_one();
        thread.join();
    }

    void Run(Decoder& decoder) {
        std::vector<float> block(kBlock);
        for (;;) {
            const size_t made = decoder.Read(block.data(), kBlock);
            std::unique_lock lock(mutex);
            room.wait(lock, [&] { return stop || kCapacity - held >= made; });
            if (stop) {
                return;
            }
            for (size_t i = 0; i < made; ++i) {
                ring[(first + held + i) % kCapacity] = block[i];
            }
            held += made;
            ended = made < kBlock;
            lock.unlock();
            ready.notify_one();
            if (ended) {
                return;
            }
        }
    }

    size_t Take(float* samples, size_t count) {
        size_t done = 0;
        std::unique_lock lock(mutex);
        while (done < count) {
            ready.wait(lock, [&] { return held > 0 || ended; });
            if (held == 0) {
                break;
            }
            const size_t taken = std::min(held, count - done);
            for (size_t i = 0; i < taken; ++i) {
                samples[done + i] = ring[(first + i) % kCapacity];
            }
            first = (first + taken) % kCapacity;
            held -= taken;
            done += taken;
            room.notify_one();
        }
        return done;
    }

    std::mutex mutex;
    std::condition_variable room, ready;
    std::vector<float> ring = std::vector<float>(kCapacity);
    size_t first = 0, held = 0;
    bool ended = false, stop = false;
    std::thread thread; // last: starts once the rest is made
};

AudioTrack::AudioTrack(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
AudioTrack::~AudioTrack() {
    ahead_.reset(); // the thread goes before the decoder it reads
}

void AudioTrack::SetStart(double start) {
    if (!ahead_) {
        decoder_->options.start = start;
        StartReadingAhead();
    }
}

void AudioTrack::StartReadingAhead() {
    ahead_ = std::make_unique<ReadAhead>(*decoder_);
}

size_t AudioTrack::Read(float* samples, size_t count) {
    if (!ahead_) {
        StartReadingAhead();
    }
    return ahead_->Take(samples, count);
}

const std::string& AudioTrack::error() const {
    return decoder_->error;
}

float MeasurePeak(const std::string& path, const AudioTrackOptions& options, std::string* error) {
    std::unique_ptr<AudioTrack> track = AudioTrack::Open(path, options, error);
    if (!track) {
        return 0.0f;
    }
    float peak = 0.0f;
    std::vector<float> block(65536);
    for (;;) {
        const size_t count = track->Read(block.data(), block.size());
        for (size_t i = 0; i < count; ++i) {
            peak = std::max(peak, std::abs(block[i]));
        }
        if (count < block.size()) {
            break;
        }
    }
    if (!track->error().empty()) {
        *error = track->error();
    }
    return peak;
}

} // namespace convert
