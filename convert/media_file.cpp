#include "convert/media_file.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cmath>

namespace convert {

std::string MediaErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

FormatPointer OpenMediaFile(const std::string& path, std::string* error) {
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (opened < 0) {
        if (opened == AVERROR_INVALIDDATA) {
            *error = path + ": not a video file that can be read";
        } else {
            *error = path + ": " + MediaErrorText(opened);
        }
        return nullptr;
    }
    FormatPointer format(raw);
    const int probed = avformat_find_stream_info(format.get(), nullptr);
    if (probed < 0) {
        *error = path + ": not a video file that can be read (" + MediaErrorText(probed) + ")";
        return nullptr;
    }
    return format;
}

Decoded DecodeFrame(AVFormatContext& format, AVCodecContext& codec, int stream_index,
                    AVPacket& packet, AVFrame& frame, bool& flushing, const std::string& path,
                    std::string* error) {
    for (;;) {
        const int received = avcodec_receive_frame(&codec, &frame);
        if (received == 0) {
            return Decoded::Frame;
        }
        if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && flushing)) {
            return Decoded::End;
        }
        if (received != AVERROR(EAGAIN)) {
            continue; // a damaged frame is passed over
        }
        const int read = av_read_frame(&format, &packet);
        if (read == AVERROR_EOF) {
            flushing = true;
            avcodec_send_packet(&codec, nullptr);
            continue;
        }
        if (read < 0) {
            *error = path + ": read failed: " + MediaErrorText(read);
            return Decoded::Failed;
        }
        if (packet.stream_index == stream_index) {
            // A damaged packet is passed over; the decoder picks up at the next good one.
            avcodec_send_packet(&codec, &packet);
        }
        av_packet_unref(&packet);
    }
}

double FileStartTime(const AVFormatContext& format) {
    if (format.start_time == AV_NOPTS_VALUE) {
        return 0.0;
    }
    return static_cast<double>(format.start_time) / AV_TIME_BASE;
}

CodecPointer OpenDecoder(const AVStream& stream, int threads, const std::string& path,
                         std::string* error) {
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (decoder == nullptr) {
        *error = path + ": no decoder for its " +
                 std::string(avcodec_get_name(stream.codecpar->codec_id)) + " stream";
        return nullptr;
    }
    CodecPointer codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0) {
        *error = path + ": cannot set up its " + std::string(decoder->name) + " decoder";
        return nullptr;
    }
    codec->pkt_timebase = stream.time_base;
    codec->thread_count = threads;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    const int opened = avcodec_open2(codec.get(), decoder, nullptr);
    if (opened < 0) {
        *error = path + ": cannot open its " + std::string(decoder->name) +
                 " decoder: " + MediaErrorText(opened);
        return nullptr;
    }
    return codec;
}

void SeekBefore(AVFormatContext& format, double seconds) {
    if (seconds <= 0) {
        return;
    }
    const auto target = static_cast<int64_t>(std::floor(seconds * AV_TIME_BASE));
    av_seek_frame(&format, -1, target, AVSEEK_FLAG_BACKWARD);
}

} // namespace convert
