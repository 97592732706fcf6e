/*
 * Encodes RGB pictures and PCM sound and muxes them into one file through FFmpeg's libraries. Open
 * sets up the muxer, the encoders and the streams, then creates the file and writes its header;
 * Add encodes one picture and then the sound up to that picture's end; Finish sends the remaining
 * sound, empties the encoders and writes the trailer. These share one State, whose destructor
 * frees whatever exists, so a step that fails can simply return. Timestamps are plain counts, of
 * pictures for the video and of 48 kHz samples for the sound, and Drain converts them to the
 * container's units.
 */
#include "export/video_writer.h"

#include "pc/colour/colour.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kesexport {
namespace {

// Sample frames of the source resampled at a time.
constexpr int kResampleBlock = 8192;

// av_strerror fills the buffer with a generic text even for a code it does not know, so its result
// needs no check.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

const char* MuxerName(VideoKind kind) {
    switch (kind) {
    case VideoKind::Mp4:
        return "mp4";
    case VideoKind::Matroska:
        return "matroska";
    case VideoKind::Webm:
        return "webm";
    case VideoKind::Gif:
        return "gif";
    }
    return "";
}

// Encoders are chosen by name because OpenVideo sets options that belong to these particular ones.
// A build of FFmpeg without the named encoder makes Open fail instead of quietly using another.
const char* VideoEncoderName(VideoKind kind) {
    switch (kind) {
    case VideoKind::Webm:
        return "libvpx-vp9";
    case VideoKind::Gif:
        return "gif";
    default:
        return "libx264";
    }
}

// A GIF would get "aac" here, but Open asks KindHasSound before it opens any sound.
const char* SoundEncoderName(VideoKind kind) {
    return kind == VideoKind::Webm ? "libopus" : "aac";
}

} // namespace

// Only the part from the last dot counts: "a.b.MP4" gives ".mp4". A bare ".mp4" is a hidden file's
// name without an extension to std::filesystem, so it names no kind.
std::optional<VideoKind> VideoKindOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".mp4" || extension == ".m4v")
        return VideoKind::Mp4;
    if (extension == ".mkv")
        return VideoKind::Matroska;
    if (extension == ".webm")
        return VideoKind::Webm;
    if (extension == ".gif")
        return VideoKind::Gif;
    return std::nullopt;
}

bool KindHasSound(VideoKind kind) {
    return kind != VideoKind::Gif;
}

// Owns the FFmpeg objects below, except that the streams belong to `format` and the source sound
// to the caller. A null `audio` means a file without sound, which SendSound and Finish both test.
struct VideoWriter::State {
    VideoKind kind = VideoKind::Mp4;
    FrameRate rate;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* video_stream = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* audio_stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    // One packet serves both streams, since Drain hands its contents to the muxer before receiving
    // the next.
    AVPacket* packet = nullptr;
    const PcmSound* source_sound = nullptr; // the caller's, alive until Finish
    uint64_t source_used = 0;               // its sample frames resampled so far
    // Set once the resampler has been asked for its tail; Resample then stops even if the queue is
    // short.
    bool resampler_flushed = false;
    SwrContext* resampler = nullptr;
    AVAudioFifo* sound = nullptr; // resampled, at 48 kHz in the encoder's sample format
    int64_t sound_total = 0;      // samples the file's sound lasts
    // Samples given to the encoder so far, which is also the next sound frame's timestamp before
    // pts_offset.
    int64_t sound_sent = 0;
    // Added to the sound's timestamps. A WebM file records the encoder's priming samples as
    // the track's codec delay; the priming's negative timestamps would also move the pictures
    // later by as much, so they start at zero instead.
    int64_t pts_offset = 0;
    // Pictures taken so far, and so the next picture's timestamp.
    uint64_t pictures = 0;
    // Used for a GIF only: 0xAARRGGBB entries, copied into the picture by Add.
    uint32_t palette[256] = {};
    // True between avio_open and the close in Finish, so that the destructor closes the file only
    // when it is still open.
    bool file_open = false;

    // Also runs on a State that Open left half built, where the pointers not yet set are null. The
    // file has to be closed before its format context is freed, because avformat_free_context does
    // not close it.
    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&picture);
        av_packet_free(&packet);
        if (sound)
            av_audio_fifo_free(sound);
        swr_free(&resampler);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format && file_open)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }

    // Writes every packet the encoder has ready.
    bool Drain(AVCodecContext* codec, AVStream* stream, std::string* error) {
        for (;;) {
            // EAGAIN means the encoder wants more input, and EOF that it has been flushed and is
            // empty; both are a normal end here.
            int status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return true;
            if (status < 0) {
                *error = std::string("encoding failed: ") + AvError(status);
                return false;
            }
            // The muxer may have replaced the stream's time base when the header was written. With
            // Matroska's milliseconds, picture 3 at 60 per second goes from 3 to 50.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer holds packets back to order the two streams by time. It takes over the
            // packet's reference even on failure, so the packet can be reused without an unref.
            status = av_interleaved_write_frame(format, packet);
            if (status < 0) {
                *error = "cannot write the video: " + AvError(status);
                return false;
            }
        }
    }

    // Encodes the sound up to sample `until` (the end of the pictures so far), so the file's
    // streams stay interleaved.
    bool SendSound(int64_t until, std::string* error) {
        if (!audio)
            return true;
        const bool small_last = audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        // A frame_size of 0 means the encoder takes any number of samples, and 1024 is then as
        // good as another.
        const int frame_size = audio->frame_size > 0 ? audio->frame_size : 1024;
        until = std::min(until, sound_total);
        // Whole frames are sent, so the sound may run ahead of `until` by part of a frame. With
        // 1024-sample frames and 800 samples a picture, the first picture sends 1024, the second
        // brings it to 2048, and the fifth (4000) sends nothing because 4096 are already out.
        while (sound_sent < until) {
            // Measured against sound_total and not `until`, so that only the file's last frame can
            // be short: a total of 2500 goes out as 1024, 1024 and 452. Encoders with a fixed
            // frame size refuse a short frame in the middle.
            const int samples =
                static_cast<int>(std::min<int64_t>(frame_size, sound_total - sound_sent));
            if (!Resample(samples, error))
                return false;
            AVFrame* frame = av_frame_alloc();
            // A short last frame is made full length for an encoder that cannot take one, and the
            // silence below pads it.
            frame->nb_samples = samples < frame_size && !small_last ? frame_size : samples;
            frame->format = audio->sample_fmt;
            frame->sample_rate = audio->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
            int status = av_frame_get_buffer(frame, 0);
            if (status >= 0) {
                // Silence goes in first because the queue may give fewer samples than asked once
                // the source has run out; whatever the read does not cover stays silent.
                av_samples_set_silence(frame->data, 0, frame->nb_samples,
                                       audio->ch_layout.nb_channels, audio->sample_fmt);
                av_audio_fifo_read(sound, reinterpret_cast<void**>(frame->data), samples);
                frame->pts = sound_sent + pts_offset;
                status = avcodec_send_frame(audio, frame);
            }
            // The encoder keeps its own reference to what it still needs, so the frame is released
            // on success and failure alike.
            av_frame_free(&frame);
            if (status < 0) {
                *error = "cannot encode the sound: " + AvError(status);
                return false;
            }
            // Counts the real samples without padding, so the last frame lands exactly on
            // sound_total and ends the loop.
            sound_sent += samples;
            if (!Drain(audio, audio_stream, error))
                return false;
        }
        return true;
    }

    // Resamples until the queue holds `samples`, or the source and the resampler are empty.
    bool Resample(int samples, std::string* error) {
        const int channels = audio->ch_layout.nb_channels;
        const size_t frame_bytes = source_sound->frame_bytes();
        while (av_audio_fifo_size(sound) < samples && !resampler_flushed) {
            // Zero once the source is used up, which turns this round into the flush.
            const int in_frames = static_cast<int>(
                std::min<uint64_t>(kResampleBlock, source_sound->frames() - source_used));
            // An upper bound that includes what the resampler still holds from earlier input, so
            // the conversion below fits in the buffer.
            const int room = swr_get_out_samples(resampler, in_frames);
            uint8_t** out = nullptr;
            // At least one sample is asked for, since allocating none is an error.
            int made = av_samples_alloc_array_and_samples(&out, nullptr, channels,
                                                          std::max(room, 1), audio->sample_fmt, 0);
            if (made >= 0) {
                // The source is interleaved, so it has a single plane whatever the number of
                // channels.
                const uint8_t* in[1] = {source_sound->data.data() + source_used * frame_bytes};
                // No input left: the resampler gives its tail.
                made = swr_convert(resampler, out, room, in_frames > 0 ? in : nullptr, in_frames);
                resampler_flushed = in_frames == 0;
                source_used += static_cast<uint64_t>(in_frames);
            }
            // The queue grows by itself when full, so a short write means memory ran out. The
            // error is kept in `made` until the buffers are freed below.
            if (made > 0 && av_audio_fifo_write(sound, reinterpret_cast<void**>(out), made) < made)
                made = AVERROR(ENOMEM);
            // The samples of all channels are one block held by out[0]; the array of pointers is a
            // separate allocation.
            if (out)
                av_freep(&out[0]);
            av_freep(&out);
            if (made < 0) {
                *error = "cannot resample the sound: " + AvError(made);
                return false;
            }
        }
        return true;
    }

    bool OpenVideo(PictureSize size, std::string* error);
    bool OpenSound(const PcmSound& source, uint64_t frames, std::string* error);
};

// Needs `format`, `kind` and `rate` set, and has to run before the header is written, because it
// adds the stream.
bool VideoWriter::State::OpenVideo(PictureSize size, std::string* error) {
    const char* name = VideoEncoderName(kind);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        *error = std::string("FFmpeg's libraries here have no ") + name + " encoder";
        return false;
    }
    video = avcodec_alloc_context3(codec);
    video->width = size.width;
    video->height = size.height;
    // One tick is one picture, the inverse of the rate, so a picture's number serves as its
    // timestamp: at 60/1, number 90 is shown at 1.5 seconds.
    video->time_base =
        AVRational{static_cast<int>(rate.denominator), static_cast<int>(rate.numerator)};
    video->framerate =
        AVRational{static_cast<int>(rate.numerator), static_cast<int>(rate.denominator)};
    AVDictionary* options = nullptr;
    if (kind == VideoKind::Gif) {
        video->pix_fmt = AV_PIX_FMT_PAL8;
    } else {
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        // Players take BT.709 for the larger sizes unless told.
        video->colorspace = AVCOL_SPC_SMPTE170M;
        video->color_range = AVCOL_RANGE_MPEG;
        if (kind == VideoKind::Webm) {
            // Constant quality, in the real-time mode at speed 6 on several threads: several
            // times faster than the "good" mode, for a somewhat larger file.
            video->bit_rate = 0;
            video->thread_count = 8;
            // libvpx takes crf as constant quality only while bit_rate is 0; with a rate set it
            // would be a quality limit under that rate.
            av_dict_set(&options, "crf", "24", 0);
            av_dict_set(&options, "deadline", "realtime", 0);
            av_dict_set(&options, "cpu-used", "6", 0);
            av_dict_set(&options, "row-mt", "1", 0);
            // A base-2 logarithm: 1 asks for two columns.
            av_dict_set(&options, "tile-columns", "1", 0);
        } else {
            av_dict_set(&options, "preset", "medium", 0);
            av_dict_set(&options, "crf", "18", 0);
        }
    }
    // Some containers keep the codec's headers in the file header and not in the packets. The
    // encoder has to know this before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int status = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (status < 0) {
        *error = std::string("cannot open the ") + name + " encoder: " + AvError(status);
        return false;
    }
    video_stream = avformat_new_stream(format, nullptr);
    // Copied after avcodec_open2, which fills in the codec headers the container needs.
    avcodec_parameters_from_context(video_stream->codecpar, video);
    // Only a wish: avformat_write_header may choose another, which is why Drain rescales.
    video_stream->time_base = video->time_base;
    video_stream->avg_frame_rate = video->framerate;

    picture = av_frame_alloc();
    picture->format = video->pix_fmt;
    picture->width = size.width;
    picture->height = size.height;
    if (av_frame_get_buffer(picture, 0) < 0) {
        *error = "out of memory for a picture";
        return false;
    }
    if (kind == VideoKind::Gif) {
        // The 16 colours, opaque; the entries past them are never used.
        for (int i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | (i < 16 ? pc::kCgaPalette[i] : 0);
    } else {
        // The size stays the same, so the filter only matters for halving the chroma. swscale's
        // defaults here are BT.601 and limited range, which match the tags set on the encoder
        // above; changing one without the other would shift the colours.
        scaler = sws_getContext(
            size.width, size.height, AV_PIX_FMT_RGB24, size.width, size.height, AV_PIX_FMT_YUV420P,
            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
        if (!scaler) {
            *error = "cannot convert the pictures to YUV";
            return false;
        }
    }
    return true;
}

// Like OpenVideo, has to run before the header is written. Keeps a pointer to `source`, not a
// copy.
bool VideoWriter::State::OpenSound(const PcmSound& source, uint64_t frames, std::string* error) {
    const char* name = SoundEncoderName(kind);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        *error = std::string("FFmpeg's libraries here have no ") + name + " encoder";
        return false;
    }
    audio = avcodec_alloc_context3(codec);
    audio->sample_rate = kVideoSoundRate;
    av_channel_layout_default(&audio->ch_layout, source.channels);
    // The encoder's first listed format is used, and the resampler delivers it directly, so no
    // second conversion is needed.
    audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    audio->bit_rate = 128000;
    audio->time_base = AVRational{1, static_cast<int>(kVideoSoundRate)};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(audio, codec, nullptr);
    if (status < 0) {
        *error = std::string("cannot open the ") + name + " encoder: " + AvError(status);
        return false;
    }
    audio_stream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(audio_stream->codecpar, audio);
    audio_stream->time_base = audio->time_base;
    // The encoder knows its priming length only once it is open.
    if (kind == VideoKind::Webm)
        pts_offset = audio->initial_padding;

    // The sound is resampled as the encoder takes it, a block at a time.
    AVChannelLayout in_layout;
    av_channel_layout_default(&in_layout, source.channels);
    status =
        swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, kVideoSoundRate,
                            &in_layout, source.bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_U8,
                            static_cast<int>(source.sample_rate), 0, nullptr);
    if (status >= 0)
        status = swr_init(resampler);
    if (status >= 0) {
        // Only a starting capacity, as the queue grows on demand.
        sound = av_audio_fifo_alloc(audio->sample_fmt, source.channels, kResampleBlock * 2);
        if (!sound)
            status = AVERROR(ENOMEM);
    }
    if (status < 0) {
        *error = "cannot resample the sound: " + AvError(status);
        return false;
    }
    source_sound = &source;
    // Derived from the number of pictures, by the function Add also uses, so sound and pictures
    // end together.
    sound_total = static_cast<int64_t>(SoundFramesIn(rate, frames, kVideoSoundRate));
    return true;
}

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, as the unique_ptr needs to delete it.
VideoWriter::~VideoWriter() = default;

// Both encoders are opened before the file, so a missing encoder leaves an existing file at `path`
// untouched. The header comes last because it describes all the streams.
std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, VideoKind kind,
                                               PictureSize size, FrameRate rate, uint64_t frames,
                                               const PcmSound* sound, std::string* error) {
    // The libraries' own messages would break the one-line reports; failures are said here.
    av_log_set_level(AV_LOG_QUIET);
    auto state = std::make_unique<State>();
    state->kind = kind;
    state->rate = rate;
    // Always a plain file, whatever the name looks like: a name is never a network address, nor
    // a protocol (".kesexport-1-a:b.mp4" names one). The MP4 muxer opens the file again by this
    // name to move its index to the front.
    const std::string url = "file:" + path;
    int status =
        avformat_alloc_output_context2(&state->format, nullptr, MuxerName(kind), url.c_str());
    if (status < 0 || !state->format) {
        *error = std::string("cannot make a ") + MuxerName(kind) + " file: " + AvError(status);
        return nullptr;
    }
    if (!state->OpenVideo(size, error))
        return nullptr;
    if (sound && KindHasSound(kind) && !state->OpenSound(*sound, frames, error))
        return nullptr;
    state->packet = av_packet_alloc();
    status = avio_open(&state->format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
        *error = path + ": " + AvError(status);
        return nullptr;
    }
    state->file_open = true;
    AVDictionary* options = nullptr;
    if (kind == VideoKind::Mp4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    status = avformat_write_header(state->format, &options);
    av_dict_free(&options);
    if (status < 0) {
        *error = path + ": cannot write the header: " + AvError(status);
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(state)));
}

bool VideoWriter::Add(const pc::RgbImage& image, std::string* error) {
    State& s = *state_;
    // The encoder may still hold earlier pictures, for reordering or lookahead, that share this
    // buffer. This call moves to a fresh one in that case; without it, drawing would change
    // pictures not yet encoded.
    int status = av_frame_make_writable(s.picture);
    if (status < 0) {
        *error = "out of memory for a picture";
        return false;
    }
    if (s.kind == VideoKind::Gif) {
        // In PAL8 the second plane is the palette. It is filled for every picture because the
        // buffer may be a new one.
        std::copy(std::begin(s.palette), std::end(s.palette),
                  reinterpret_cast<uint32_t*>(s.picture->data[1]));
        // Each run of one colour is looked up once.
        uint32_t last_rgb = pc::kCgaPalette[0];
        // Matches the starting colour above, so a picture that begins with colour 0 needs no
        // lookup.
        uint8_t last_index = 0;
        for (int y = 0; y < image.height; ++y) {
            // linesize can exceed the width because of alignment, so rows are stepped by it.
            uint8_t* row = s.picture->data[0] + static_cast<size_t>(y) * s.picture->linesize[0];
            for (int x = 0; x < image.width; ++x) {
                const uint32_t rgb = image.Pixel(x, y);
                if (rgb != last_rgb) {
                    last_rgb = rgb;
                    last_index = pc::NearestCgaColour(rgb);
                }
                row[x] = last_index;
            }
        }
    } else {
        // Packed RGB without padding between rows: 640 pixels make a stride of 1920 bytes.
        const uint8_t* source[1] = {image.pixels.data()};
        const int stride[1] = {image.width * 3};
        sws_scale(s.scaler, source, stride, 0, image.height, s.picture->data, s.picture->linesize);
    }
    // The picture gets the count before it, and the sound below goes up to the count after it, the
    // moment this picture ends.
    s.picture->pts = static_cast<int64_t>(s.pictures++);
    status = avcodec_send_frame(s.video, s.picture);
    if (status < 0) {
        *error = "cannot encode a picture: " + AvError(status);
        return false;
    }
    if (!s.Drain(s.video, s.video_stream, error))
        return false;
    return s.SendSound(static_cast<int64_t>(SoundFramesIn(s.rate, s.pictures, kVideoSoundRate)),
                       error);
}

// To be called once, after the last Add. The remaining sound goes in before the encoders are
// flushed, as they accept no frames afterwards.
bool VideoWriter::Finish(std::string* error) {
    State& s = *state_;
    if (!s.SendSound(s.sound_total, error))
        return false;
    for (auto [codec, stream] : {std::pair{s.video, s.video_stream}, {s.audio, s.audio_stream}}) {
        if (!codec)
            continue;
        // A null frame marks the end of the stream, and Drain then collects the packets the
        // encoder had delayed.
        const int status = avcodec_send_frame(codec, nullptr);
        if (status < 0) {
            *error = "cannot finish encoding: " + AvError(status);
            return false;
        }
        if (!s.Drain(codec, stream, error))
            return false;
    }
    int status = av_write_trailer(s.format);
    // Writes are buffered, so a failure such as a full disk may show only in the context's sticky
    // error and not in the trailer's result.
    if (status >= 0 && s.format->pb->error < 0)
        status = s.format->pb->error;
    // Closing writes out the last buffered bytes and can itself fail, so its result counts too,
    // unless an earlier error is already there to report. It is done even after a failed trailer,
    // and file_open is cleared so the destructor does not close again.
    const int closed = avio_closep(&s.format->pb);
    s.file_open = false;
    if (status >= 0)
        status = closed;
    if (status < 0) {
        *error = "cannot write the video: " + AvError(status);
        return false;
    }
    return true;
}

} // namespace kesexport
