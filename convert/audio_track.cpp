#include "convert/audio_track.h"

#include "convert/media_file.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>

namespace convert {

namespace {

struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using ResamplerPointer = std::unique_ptr<SwrContext, ResamplerFreer>;

} // namespace

struct AudioTrack::Decoder {
    std::string path;
    AudioTrackOptions options;
    FormatPointer format;
    CodecPointer codec;
    int stream_index = -1;
    AVRational time_base{1, 1};
    double time_zero = 0;
    PacketPointer packet{av_packet_alloc()};
    FramePointer frame{av_frame_alloc()};
    ResamplerPointer resampler;
    int input_rate = 0;
    bool started = false; // the first samples have been placed at their time
    bool flushing = false;
    bool finished = false;
    int64_t delivered = 0;
    int64_t limit = -1; // samples the stretch holds, negative when it runs to the end
    std::vector<float> ready;
    size_t ready_start = 0;
    std::string error;

    // The resampler for the input's layout and rate: a mono mix scaled so that no sum can
    // exceed full scale (a stereo source becomes the mean of its channels), at the output rate
    // as a ratio of whole numbers.
    bool MakeResampler(const AVFrame& input) {
        input_rate = input.sample_rate;
        AVRational ratio{0, 1};
        av_reduce(&ratio.num, &ratio.den,
                  static_cast<int64_t>(std::llround(options.output_rate * 1000000.0)),
                  static_cast<int64_t>(input_rate) * 1000000, INT_MAX / 4);
        SwrContext* raw = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout layout;
        if (input.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&layout, input.ch_layout.nb_channels);
        } else {
            av_channel_layout_copy(&layout, &input.ch_layout);
        }
        const int allocated =
            swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, ratio.num, &layout,
                                static_cast<AVSampleFormat>(input.format), ratio.den, 0, nullptr);
        av_channel_layout_uninit(&layout);
        resampler.reset(raw);
        if (allocated < 0 || !resampler) {
            error = path + ": cannot mix its sound";
            return false;
        }
        av_opt_set_double(raw, "rematrix_maxval", 1.0, 0);
        // A long windowed sinc with interpolated phases: the aliasing and imaging stay far
        // below what 8 bits can show.
        av_opt_set_int(raw, "filter_size", 64, 0);
        av_opt_set_int(raw, "phase_shift", 12, 0);
        av_opt_set_int(raw, "linear_interp", 1, 0);
        av_opt_set_int(raw, "exact_rational", 1, 0);
        av_opt_set_double(raw, "cutoff", 0.95, 0);
        av_opt_set_int(raw, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
        av_opt_set_int(raw, "kaiser_beta", 12, 0);
        const int initialised = swr_init(raw);
        if (initialised < 0) {
            error = path + ": cannot resample its sound: " + MediaErrorText(initialised);
            return false;
        }
        return true;
    }

    void Append(const float* samples, size_t count) {
        ready.insert(ready.end(), samples, samples + count);
    }

    // Resamples one decoded frame (or, with none, what the resampler still holds).
    bool Convert(const AVFrame* input) {
        const uint8_t** data = nullptr;
        int count = 0;
        int skip = 0;
        if (input != nullptr) {
            if (!resampler || input->sample_rate != input_rate) {
                if (!MakeResampler(*input)) {
                    return false;
                }
            }
            data = const_cast<const uint8_t**>(input->extended_data);
            count = input->nb_samples;
            if (!started) {
                started = true;
                // The first samples go to their time: those before the start are dropped,
                // and a late start of the sound is silence.
                double time = 0;
                if (input->best_effort_timestamp != AV_NOPTS_VALUE) {
                    time = static_cast<double>(input->best_effort_timestamp) * time_base.num /
                               time_base.den -
                           time_zero;
                }
                const double early = options.start - time;
                if (early > 0) {
                    skip =
                        static_cast<int>(std::min<double>(count, std::llround(early * input_rate)));
                    if (skip == count) {
                        started = false;
                        return true;
                    }
                } else if (early < 0) {
                    ready.insert(ready.end(),
                                 static_cast<size_t>(std::llround(-early * options.output_rate)),
                                 0.0f);
                }
            }
        } else if (!resampler) {
            return true;
        }
        std::vector<const uint8_t*> planes;
        if (input != nullptr && skip > 0) {
            const int planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(input->format));
            const int channels = input->ch_layout.nb_channels;
            const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(input->format));
            for (int p = 0; p < (planar ? channels : 1); ++p) {
                planes.push_back(input->extended_data[p] +
                                 static_cast<ptrdiff_t>(skip) * bytes * (planar ? 1 : channels));
            }
            data = planes.data();
            count -= skip;
        }
        const int room = swr_get_out_samples(resampler.get(), count);
        std::vector<float> output(static_cast<size_t>(std::max(room, 0)) + 16);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(output.data())};
        const int made =
            swr_convert(resampler.get(), out, static_cast<int>(output.size()), data, count);
        if (made < 0) {
            error = path + ": cannot resample its sound: " + MediaErrorText(made);
            return false;
        }
        Append(output.data(), static_cast<size_t>(made));
        return true;
    }

    // Decodes until more samples are ready; false at the end or on an error.
    bool Fill() {
        while (!finished) {
            const Decoded decoded =
                DecodeFrame(*format, *codec, stream_index, *packet, *frame, flushing, path, &error);
            if (decoded == Decoded::Failed) {
                finished = true;
                return false;
            }
            if (decoded == Decoded::End) {
                // What the resampler still holds, until it gives nothing more.
                for (;;) {
                    const size_t before = ready.size();
                    if (!Convert(nullptr) || ready.size() == before) {
                        break;
                    }
                }
                finished = true;
                return ready.size() > ready_start;
            }
            const bool converted = Convert(frame.get());
            av_frame_unref(frame.get());
            if (!converted) {
                finished = true;
                return false;
            }
            if (ready.size() > ready_start) {
                return true;
            }
        }
        return ready.size() > ready_start;
    }

    size_t Read(float* samples, size_t count) {
        if (limit >= 0) {
            count = static_cast<size_t>(std::min<int64_t>(count, limit - delivered));
        }
        size_t done = 0;
        while (done < count) {
            if (ready_start == ready.size()) {
                ready.clear();
                ready_start = 0;
                if (!Fill()) {
                    break;
                }
            }
            const size_t piece = std::min(count - done, ready.size() - ready_start);
            std::copy_n(ready.data() + ready_start, piece, samples + done);
            ready_start += piece;
            done += piece;
        }
        delivered += static_cast<int64_t>(done);
        return done;
    }
};

std::unique_ptr<AudioTrack> AudioTrack::Open(const std::string& path,
                                             const AudioTrackOptions& options, std::string* error) {
    auto decoder = std::make_unique<Decoder>();
    decoder->path = path;
    decoder->options = options;
    decoder->format = OpenMediaFile(path, error);
    if (!decoder->format) {
        return nullptr;
    }
    AVFormatContext& format = *decoder->format;
    const int index = av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        return nullptr;
    }
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        format.streams[i]->discard =
            static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVStream& stream = *format.streams[index];
    decoder->stream_index = index;
    decoder->time_base = stream.time_base;
    decoder->time_zero = FileStartTime(format);
    decoder->codec = OpenDecoder(stream, options.threads, path, error);
    if (!decoder->codec) {
        return nullptr;
    }
    if (options.duration >= 0) {
        decoder->limit = std::llround(options.duration * options.output_rate);
    }
    SeekBefore(format, decoder->time_zero + options.start);
    return std::unique_ptr<AudioTrack>(new AudioTrack(std::move(decoder)));
}

AudioTrack::AudioTrack(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
AudioTrack::~AudioTrack() = default;

size_t AudioTrack::Read(float* samples, size_t count) {
    return decoder_->Read(samples, count);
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
