#include "convert/video_source.h"

#include "convert/media_file.h"
#include "convert/picture_scaler.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace convert {

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();
// Pictures decoded and scaled ahead of the caller.
constexpr size_t kReadAheadPictures = 16;

double Seconds(int64_t timestamp, AVRational time_base) {
    return static_cast<double>(timestamp) * time_base.num / time_base.den;
}

double RateOf(AVRational rate) {
    return rate.num > 0 && rate.den > 0 ? static_cast<double>(rate.num) / rate.den : 0.0;
}

} // namespace

// Everything on the decoding side: it runs on the read-ahead thread once pictures are asked for.
struct VideoSource::Decoder {
    std::string path;
    VideoSourceOptions options;
    VideoInfo info;
    std::shared_ptr<Demuxer> demuxer;
    CodecPointer codec;
    Orientation orientation;
    FramePointer still; // a sound file's one picture; empty for black
    bool still_given = false;
    int stream_index = -1;
    AVRational time_base{1, 1};
    double time_zero = 0;
    double source_period = 0; // seconds a source picture is shown, 0 when unknown
    PacketPointer packet{av_packet_alloc()};
    FramePointer current{av_frame_alloc()}; // the picture on screen at the last movie frame
    FramePointer pending{av_frame_alloc()}; // the next picture decoded, not yet due
    bool have_current = false;
    bool have_pending = false;
    double pending_time = 0;
    double previous_time = -kForever;
    double last_end = 0;        // where the latest decoded picture stops being shown
    bool flushing = false;      // the file is read to its end, the decoder gives what it holds
    bool decoding_done = false; // and has given it all
    bool finished = false;
    int64_t next_frame = 0;
    double current_time = 0;
    double chosen_start = 0; // the stretch's start once the first picture is chosen
    std::string error;

    // A sound file: its one picture, given once; the movie holds it while the sound lasts.
    bool SelectStill(AVFrame& picture, double& sample_aspect) {
        finished = true;
        chosen_start = options.start;
        if (still) {
            sample_aspect =
                RateOf(still->sample_aspect_ratio) > 0 ? RateOf(still->sample_aspect_ratio) : 1.0;
            if (av_frame_ref(&picture, still.get()) < 0) {
                error = path + ": out of memory";
                return false;
            }
            return true;
        }
        // Black: a picture of one black pixel's colour at the raster's own size.
        picture.format = AV_PIX_FMT_RGB24;
        picture.width = kRasterWidth;
        picture.height = kRasterHeight;
        if (av_frame_get_buffer(&picture, 0) < 0) {
            error = path + ": out of memory";
            return false;
        }
        for (int y = 0; y < kRasterHeight; ++y) {
            std::fill_n(picture.data[0] + static_cast<ptrdiff_t>(y) * picture.linesize[0],
                        kRasterWidth * 3, uint8_t{0});
        }
        sample_aspect = 5.0 / 6.0; // the raster's own pixels
        return true;
    }

    // The stream's own sample aspect, read when it was opened (the demuxer may change the
    // stream's fields while pictures are decoded on another thread), else the picture's.
    AVRational stream_aspect{0, 1};
    double SampleAspect(const AVFrame& frame) const {
        if (RateOf(stream_aspect) > 0) {
            return RateOf(stream_aspect);
        }
        return RateOf(frame.sample_aspect_ratio) > 0 ? RateOf(frame.sample_aspect_ratio) : 1.0;
    }

    // The next decoded picture into `pending`; false at the end or on a read error.
    bool DecodeNext() {
        if (DecodeFrame(*demuxer, Demuxer::Video, *codec, *packet, *pending, flushing, &error) !=
            Decoded::Frame) {
            demuxer->Close(Demuxer::Video);
            return false;
        }
        double time = previous_time + (source_period > 0 ? source_period : 0);
        if (pending->best_effort_timestamp != AV_NOPTS_VALUE) {
            time = Seconds(pending->best_effort_timestamp, time_base) - time_zero;
        }
        if (previous_time == -kForever && time == -kForever) {
            time = 0;
        }
        double shown = source_period;
        if (FrameDuration(*pending) > 0) {
            shown = Seconds(FrameDuration(*pending), time_base);
        }
        if (!(shown > 0)) {
            shown = 1.0 / info.frame_rate;
        }
        previous_time = time;
        pending_time = time;
        last_end = std::max(last_end, time + shown);
        return true;
    }

    // The source picture of the next movie frame, as a new reference in `picture`; false at
    // the end of the stretch or after a read error.
    bool Select(AVFrame& picture, double& sample_aspect) {
        if (finished) {
            return false;
        }
        if (info.still) {
            return SelectStill(picture, sample_aspect);
        }
        const double offset = next_frame / info.frame_rate;
        const double epsilon = 1e-3 / info.frame_rate;
        if (options.duration >= 0 && offset >= options.duration - epsilon) {
            finished = true;
            return false;
        }
        const double time = options.start + offset;
        // The picture nearest in time: a source picture counts from half its period early (a tie
        // goes to the later one).
        const double due =
            time + 0.5 * (source_period > 0 ? source_period : 1.0 / info.frame_rate) + epsilon;
        for (;;) {
            if (!have_pending && !decoding_done) {
                have_pending = DecodeNext();
                decoding_done = !have_pending;
            }
            if (have_pending && (!have_current || pending_time <= due)) {
                std::swap(current, pending);
                av_frame_unref(pending.get());
                current_time = pending_time;
                have_current = true;
                have_pending = false;
                continue;
            }
            break;
        }
        if (!error.empty() || !have_current ||
            (!have_pending && decoding_done && time >= last_end - epsilon)) {
            finished = true;
            demuxer->Close(Demuxer::Video);
            return false;
        }
        if (next_frame == 0) {
            // The stretch begins at the first picture's own time when it is the picture nearest
            // the start asked for, or the video's first picture that comes less than a period
            // after it, so that the movie's frames fall on the pictures' times and the sound
            // begins with the first of them.
            const double period = source_period > 0 ? source_period : 1.0 / info.frame_rate;
            const double late = current_time - options.start;
            if (late >= -0.5 * period - epsilon && late < period - epsilon) {
                options.start = current_time;
            }
            chosen_start = options.start;
        }
        if (av_frame_ref(&picture, current.get()) < 0) {
            error = path + ": out of memory";
            finished = true;
            return false;
        }
        sample_aspect = SampleAspect(*current);
        ++next_frame;
        return true;
    }
};

// Decoding on a thread of its own, a few pictures ahead; scaling, the dearer half, on several
// threads at once, one picture each, the pictures handed out in their order.
struct VideoSource::ReadAhead {
    struct Job {
        int64_t number;
        FramePointer frame;
        double sample_aspect;
    };
    // Each waiter has its own signal, so that a picture wakes only the thread that waits for
    // it: the decoder waits for room, the scalers for a decoded picture, the caller for the
    // next picture in order.
    std::mutex mutex;
    std::condition_variable room;
    std::condition_variable decoded;
    std::condition_variable scaled_next;
    std::deque<Job> jobs;                     // decoded, waiting for a scaler
    std::map<int64_t, pc::RgbImage> pictures; // scaled, by number
    int64_t selected = 0;                     // pictures the decoder has handed over
    int64_t taken = 0;                        // pictures the caller has had
    bool done = false;                        // the decoder has no more
    bool stop = false;
    std::string error;
    std::thread decoding;
    std::vector<std::thread> scaling;

    ReadAhead(Decoder& decoder, Fit fit, ScaleLight light, int scalers) {
        const Orientation orientation = decoder.orientation;
        decoding = std::thread([this, &decoder] {
            for (;;) {
                Job job{0, FramePointer(av_frame_alloc()), 1.0};
                const bool more = job.frame && decoder.Select(*job.frame, job.sample_aspect);
                std::unique_lock lock(mutex);
                if (!more) {
                    done = true;
                    if (error.empty()) {
                        error = decoder.error;
                    }
                    lock.unlock();
                    decoded.notify_all();
                    scaled_next.notify_one();
                    return;
                }
                room.wait(lock, [this] {
                    return stop || selected - taken < static_cast<int64_t>(kReadAheadPictures);
                });
                if (stop) {
                    return;
                }
                job.number = selected++;
                jobs.push_back(std::move(job));
                lock.unlock();
                decoded.notify_one();
            }
        });
        for (int i = 0; i < scalers; ++i) {
            scaling.emplace_back([this, fit, light, orientation, path = decoder.path] {
                PictureScaler scaler(fit, kRasterWidth, kRasterHeight, light);
                for (;;) {
                    std::unique_lock lock(mutex);
                    decoded.wait(lock, [this] { return stop || done || !jobs.empty(); });
                    if (stop || jobs.empty()) {
                        return;
                    }
                    Job job = std::move(jobs.front());
                    jobs.pop_front();
                    lock.unlock();
                    pc::RgbImage picture;
                    const bool scaled =
                        scaler.Scale(*job.frame, job.sample_aspect, orientation, picture);
                    const char* format =
                        av_get_pix_fmt_name(static_cast<AVPixelFormat>(job.frame->format));
                    job.frame.reset();
                    lock.lock();
                    if (!scaled && error.empty()) {
                        error = path + ": cannot convert its pictures (" +
                                std::string(format != nullptr ? format : "unknown pixel format") +
                                ")";
                    }
                    pictures.emplace(job.number, std::move(picture));
                    const bool awaited = job.number == taken || !error.empty();
                    lock.unlock();
                    if (awaited) {
                        scaled_next.notify_one();
                    }
                }
            });
        }
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        room.notify_all();
        decoded.notify_all();
        decoding.join();
        for (std::thread& thread : scaling) {
            thread.join();
        }
    }
    bool Next(pc::RgbImage& picture) {
        std::unique_lock lock(mutex);
        scaled_next.wait(lock, [this] {
            return !error.empty() || pictures.count(taken) != 0 || (done && taken == selected);
        });
        if (!error.empty() || pictures.count(taken) == 0) {
            return false;
        }
        auto found = pictures.find(taken);
        picture = std::move(found->second);
        pictures.erase(found);
        ++taken;
        lock.unlock();
        room.notify_one();
        return true;
    }
};

std::unique_ptr<VideoSource>
VideoSource::Open(const std::string& path, const VideoSourceOptions& options, std::string* error) {
    std::shared_ptr<Demuxer> demuxer = Demuxer::Open(path, error);
    if (!demuxer) {
        return nullptr;
    }
    demuxer->Close(Demuxer::Audio);
    demuxer->SeekBefore(demuxer->time_zero() + options.start);
    return Open(std::move(demuxer), options, error);
}

namespace {

// A cover picture, decoded from the packet the file keeps for it; nothing when it cannot be.
FramePointer DecodeCover(AVStream& stream) {
    std::string ignored;
    CodecPointer codec = OpenDecoder(stream, 1, "", &ignored);
    FramePointer frame(av_frame_alloc());
    if (!codec || !frame || avcodec_send_packet(codec.get(), &stream.attached_pic) < 0) {
        return nullptr;
    }
    avcodec_send_packet(codec.get(), nullptr);
    if (avcodec_receive_frame(codec.get(), frame.get()) < 0) {
        return nullptr;
    }
    return frame;
}

double StreamLength(const AVFormatContext& format, const AVStream* stream) {
    if (stream != nullptr && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        return Seconds(stream->duration, stream->time_base);
    }
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    }
    return -1;
}

} // namespace

std::unique_ptr<VideoSource> VideoSource::Open(std::shared_ptr<Demuxer> shared,
                                               const VideoSourceOptions& options,
                                               std::string* error) {
    auto decoder = std::make_unique<Decoder>();
    decoder->demuxer = std::move(shared);
    Demuxer& demuxer = *decoder->demuxer;
    decoder->path = demuxer.path();
    decoder->options = options;
    decoder->chosen_start = options.start;
    AVFormatContext& format = demuxer.format();
    VideoInfo& info = decoder->info;
    const int audio = demuxer.stream_index(Demuxer::Audio);
    info.has_audio = audio >= 0;
    const int index = demuxer.stream_index(Demuxer::Video);
    double length = -1;
    if (index < 0) {
        if (audio < 0 && !demuxer.undecodable_sound().empty()) {
            *error = decoder->path + ": its sound cannot be decoded here (" +
                     demuxer.undecodable_sound() + ")";
            return nullptr;
        }
        if (audio < 0) {
            *error = decoder->path + ": no video or sound stream";
            return nullptr;
        }
        // A sound file: its cover, or black, while the sound lasts.
        info.still = true;
        if (demuxer.cover_index() >= 0) {
            decoder->still = DecodeCover(*format.streams[demuxer.cover_index()]);
        }
        info.width = decoder->still ? decoder->still->width : kRasterWidth;
        info.height = decoder->still ? decoder->still->height : kRasterHeight;
        info.codec =
            decoder->still
                ? avcodec_get_name(format.streams[demuxer.cover_index()]->codecpar->codec_id)
                : "none";
        length = StreamLength(format, format.streams[audio]);
    } else {
        AVStream& stream = *format.streams[index];
        decoder->stream_index = index;
        decoder->time_base = stream.time_base;
        decoder->stream_aspect = stream.sample_aspect_ratio;
        decoder->time_zero = demuxer.time_zero();
        decoder->codec = OpenDecoder(stream, options.threads, decoder->path, error);
        if (!decoder->codec) {
            return nullptr;
        }
        info.width = stream.codecpar->width;
        info.height = stream.codecpar->height;
        info.codec = avcodec_get_name(stream.codecpar->codec_id);
        const double aspect = RateOf(av_guess_sample_aspect_ratio(&format, &stream, nullptr));
        info.sample_aspect = aspect > 0 ? aspect : 1.0;
        info.source_frame_rate = RateOf(av_guess_frame_rate(&format, &stream, nullptr));
        // A rate far above what any camera makes is a container's clock, not the pictures'.
        if (info.source_frame_rate > 1000) {
            info.source_frame_rate = 0;
        }
        decoder->source_period = info.source_frame_rate > 0 ? 1.0 / info.source_frame_rate : 0.0;
        if (const int32_t* matrix = StreamDisplayMatrix(stream)) {
            decoder->orientation = OrientationOf(matrix, &info.rotation, &info.mirrored);
        }
        length = StreamLength(format, &stream);
    }
    if (length >= 0) {
        length = std::max(0.0, length - options.start);
    }
    if (options.duration >= 0) {
        length = length < 0 ? options.duration : std::min(length, options.duration);
    }
    info.duration = length;

    std::unique_ptr<VideoSource> source(new VideoSource(std::move(decoder)));
    source->SetFrameRate(options.frame_rate);
    return source;
}

VideoSource::VideoSource(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

VideoSource::~VideoSource() {
    read_ahead_.reset();
}

const VideoInfo& VideoSource::info() const {
    return decoder_->info;
}

void VideoSource::SetFrameRate(double frame_rate) {
    VideoInfo& info = decoder_->info;
    info.frame_rate = frame_rate > 0               ? frame_rate
                      : info.source_frame_rate > 0 ? info.source_frame_rate
                                                   : kFallbackFrameRate;
    info.expected_frames =
        info.duration < 0 ? -1
                          : static_cast<int64_t>(std::ceil(info.duration * info.frame_rate - 1e-6));
}

void VideoSource::StartReading() {
    if (!read_ahead_) {
        // Scaling a picture costs more than decoding it: as many scaling threads as threads
        // asked for (one to eight) keep it ahead of the decoder.
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        const int threads = decoder_->options.threads > 0 ? decoder_->options.threads : cores;
        read_ahead_ = std::make_unique<ReadAhead>(
            *decoder_, decoder_->options.fit, decoder_->options.light, std::clamp(threads, 1, 8));
    }
}

bool VideoSource::Next(pc::RgbImage& picture) {
    StartReading();
    return read_ahead_->Next(picture);
}

double VideoSource::start() const {
    if (!read_ahead_) {
        return decoder_->chosen_start;
    }
    std::lock_guard lock(read_ahead_->mutex);
    return decoder_->chosen_start;
}

std::string VideoSource::error() const {
    if (!read_ahead_) {
        return decoder_->error;
    }
    std::lock_guard lock(read_ahead_->mutex);
    return read_ahead_->error;
}

} // namespace convert
