#include "convert/media_file.h"

#include "movie/movie_format.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/version.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace convert {

std::string MediaErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string MediaUrl(const std::string& path) {
    if (path == "-") {
        return "pipe:0";
    }
    // A name the libraries would take for a protocol ("x:y") is opened as the file it names.
    if (path.find(':') != std::string::npos) {
        return "file:" + path;
    }
    return path;
}

namespace {

// Failures of the file itself, said as the system says them; any other failure to open is the
// format's, whatever code its reader chose (a cut MP3 header gives EINVAL, a cut WebM one EIO).
bool IsFileFailure(int code) {
    for (const int number : {ENOENT, EACCES, EPERM, ENOTDIR, EISDIR, ELOOP, ENAMETOOLONG, ENXIO,
                             EMFILE, ENFILE, ENOMEM}) {
        if (code == AVERROR(number)) {
            return true;
        }
    }
    return false;
}

// Whether the file by name holds `text` at `offset` (never standard input, which is read once).
bool FileHolds(const std::string& path, size_t offset, std::string_view text) {
    if (path == "-") {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::string start(offset + text.size(), '\0');
    return file.read(start.data(), static_cast<std::streamsize>(start.size())) &&
           std::string_view(start).substr(offset) == text;
}

// An MP4 or MOV file starts with its file-type box. Most keep their index (the movie box) at
// the end, so one cut short, or still being written, cannot be opened at all.
bool StartsAsMp4(const std::string& path) {
    return FileHolds(path, 4, "ftyp");
}

// AMR sound without its "#!AMR" header is a guess the libraries make of bytes that merely parse
// as AMR frames: kesmux's frame dumps and raw 8-bit sound did, and were converted as noise.
bool GuessedAsAmr(const AVFormatContext& format, const std::string& path) {
    const std::string_view name = format.iformat != nullptr ? format.iformat->name : "";
    return (name == "amrnb" || name == "amrwb") && path != "-" && !FileHolds(path, 0, "#!AMR");
}

} // namespace

bool IsMovieFile(const std::string& path) {
    std::error_code code;
    if (path == "-" || !std::filesystem::is_regular_file(path, code)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::array<char, 4> signature{};
    file.read(signature.data(), signature.size());
    return file.gcount() == 4 &&
           std::equal(signature.begin(), signature.end(), movie::kSignature.begin());
}

FormatPointer OpenMediaFile(const std::string& path, std::string* error) {
    // The media libraries take a movie for sound of some kind (AMR, say) and read noise.
    if (IsMovieFile(path)) {
        *error =
            path + ": a kesplay movie already (kesplay plays it, kesexport makes a video of it)";
        return nullptr;
    }
    AVFormatContext* raw = nullptr;
    const std::string url = MediaUrl(path);
    // A name with a % in it is a numbered series of pictures to the image reader (img%03d.png);
    // a file that has that very name is the file itself ("a%d.png" was "No such file").
    AVDictionary* reader_options = nullptr;
    std::error_code code;
    if (path != "-" && path.find('%') != std::string::npos &&
        std::filesystem::is_regular_file(path, code)) {
        av_dict_set(&reader_options, "pattern_type", "none", 0);
    }
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &reader_options);
    av_dict_free(&reader_options);
    if (opened < 0) {
        if ((opened == AVERROR_INVALIDDATA || opened == AVERROR_EOF) && StartsAsMp4(path)) {
            *error = path + ": an MP4 or MOV file whose index is missing or cut (most keep it "
                            "at their end): cut short, or still being written";
        } else if (opened == AVERROR_INVALIDDATA || opened == AVERROR_EOF) {
            *error = path + ": not a video file that can be read";
        } else if (IsFileFailure(opened)) {
            *error = path + ": " + MediaErrorText(opened);
        } else {
            *error = path + ": not a video file that can be read (" + MediaErrorText(opened) + ")";
        }
        return nullptr;
    }
    FormatPointer format(raw);
    if (GuessedAsAmr(*format, path)) {
        *error = path + ": not a video file that can be read";
        return nullptr;
    }
    const int probed = avformat_find_stream_info(format.get(), nullptr);
    if (probed < 0) {
        *error = path + ": not a video file that can be read (" + MediaErrorText(probed) + ")";
        return nullptr;
    }
    return format;
}

// The library counts in microseconds here, so a start_time of 1400000 gives 1.4. An unknown start
// counts as 0.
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
    // The time base and thread settings have to be in place before avcodec_open2, which sets up
    // the decoder's threads from them. A thread_count of 0 lets the library choose.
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

// Counted in the time base of the frame's timestamps, not in seconds; 0 means the duration is
// unknown.
int64_t FrameDuration(const AVFrame& frame) {
    // The frame's own duration replaced the packet's in libavutil 57.30.
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame.duration > 0 ? frame.duration : 0;
#else
    return frame.pkt_duration > 0 ? frame.pkt_duration : 0;
#endif
}

// The matrix is nine 32-bit numbers, so side data under 36 bytes is treated as absent. The pointer
// is borrowed from the stream and must not be freed or kept beyond it.
const int32_t* StreamDisplayMatrix(const AVStream& stream) {
    // Stream side data moved to the codec parameters in libavcodec 60.29 (the old call is gone
    // in 61).
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData* data =
        av_packet_side_data_get(stream.codecpar->coded_side_data,
                                stream.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (data == nullptr || data->size < 9 * static_cast<int>(sizeof(int32_t))) {
        return nullptr;
    }
    return reinterpret_cast<const int32_t*>(data->data);
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(int32_t)) {
        return nullptr;
    }
    return reinterpret_cast<const int32_t*>(data);
#endif
}

namespace {

bool IsPicture(const AVStream& stream) {
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool Decodable(const AVStream& stream) {
    return avcodec_find_decoder(stream.codecpar->codec_id) != nullptr;
}

// The codec of a stream no decoder here reads, as a message names it.
std::string UndecodableCodec(const AVStream& stream) {
    if (stream.codecpar->codec_id == AV_CODEC_ID_NONE) {
        return "an unknown codec";
    }
    return std::string(avcodec_get_name(stream.codecpar->codec_id));
}

} // namespace

std::shared_ptr<Demuxer> Demuxer::Open(const std::string& path, std::string* error) {
    std::shared_ptr<Demuxer> demuxer(new Demuxer());
    demuxer->path_ = path;
    demuxer->format_ = OpenMediaFile(path, error);
    if (!demuxer->format_) {
        return nullptr;
    }
    AVFormatContext& format = *demuxer->format_;
    // Only streams a decoder here reads are taken: the best-looking sound may be in a codec the
    // libraries lack while another sound stream is not.
    const AVCodec* decoder = nullptr;
    int video = av_find_best_stream(&format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video >= 0 && (format.streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        demuxer->cover_ = video;
        video = -1;
        for (unsigned i = 0; i < format.nb_streams; ++i) {
            if (IsPicture(*format.streams[i]) && Decodable(*format.streams[i])) {
                video = static_cast<int>(i);
                break;
            }
        }
    }
    // A video whose pictures cannot be decoded is refused, not taken for a sound file.
    if (video < 0) {
        for (unsigned i = 0; i < format.nb_streams; ++i) {
            if (IsPicture(*format.streams[i])) {
                *error = path + ": its video cannot be decoded here (" +
                         UndecodableCodec(*format.streams[i]) + ")";
                return nullptr;
            }
        }
    }
    demuxer->index_[Video] = video < 0 ? -1 : video;
    const int audio = av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    demuxer->index_[Audio] = audio < 0 ? -1 : audio;
    if (audio < 0) {
        for (unsigned i = 0; i < format.nb_streams && demuxer->undecodable_sound_.empty(); ++i) {
            if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                demuxer->undecodable_sound_ = UndecodableCodec(*format.streams[i]);
            }
        }
    }
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const int index = static_cast<int>(i);
        format.streams[i]->discard =
            index == demuxer->index_[Video] || index == demuxer->index_[Audio] ? AVDISCARD_DEFAULT
                                                                               : AVDISCARD_ALL;
    }
    demuxer->time_zero_ = FileStartTime(format);
    return demuxer;
}

Demuxer::~Demuxer() {
    for (std::deque<AVPacket*>& queue : queue_) {
        for (AVPacket* packet : queue) {
            av_packet_free(&packet);
        }
    }
}

// Stream -1 makes the target count in microseconds, and the backward flag asks for a point at or
// before it, so decoding can start ahead of the wanted moment. time_zero_ is not added here, and
// packets already queued stay queued, so seek before the first Read.
void Demuxer::SeekBefore(double seconds) {
    if (seconds <= 0) {
        return;
    }
    const auto target = static_cast<int64_t>(std::floor(seconds * AV_TIME_BASE));
    std::lock_guard lock(mutex_);
    av_seek_frame(format_.get(), -1, target, AVSEEK_FLAG_BACKWARD);
}

void Demuxer::Continue(Kind kind, AVPacket& packet) {
    // A jump back of more than this, or ahead by more than this, is a restart, not a frame out
    // of order nor a gap in the recording (gaps of a few seconds are kept as they are).
    constexpr int64_t kBack = AV_TIME_BASE / 2, kAhead = 10 * AV_TIME_BASE;
    if (format_->iformat == nullptr || (format_->iformat->flags & AVFMT_TS_DISCONT) == 0)
        return;
    const int64_t stamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (stamp == AV_NOPTS_VALUE)
        return;
    const AVRational time_base = format_->streams[packet.stream_index]->time_base;
    const int64_t at = av_rescale_q(stamp, time_base, AV_TIME_BASE_Q);
    Timeline& line = timeline_[kind];
    if (line.next != AV_NOPTS_VALUE && (at < line.next - kBack || at > line.next + kAhead)) {
        // The first stream past a restart says where it goes on; the other takes the same move.
        if (++line.restarts == moves_.size())
            moves_.push_back(moves_.back() + (line.next - at));
    }
    line.next = at + std::max<int64_t>(0, av_rescale_q(packet.duration, time_base, AV_TIME_BASE_Q));
    const int64_t move = moves_[line.restarts];
    if (move == 0)
        return;
    const int64_t shift = av_rescale_q(move, AV_TIME_BASE_Q, time_base);
    if (packet.pts != AV_NOPTS_VALUE)
        packet.pts += shift;
    if (packet.dts != AV_NOPTS_VALUE)
        packet.dts += shift;
}

// Tells Read to stop queueing this kind. Without it, packets nobody will take would pile up while
// the other kind is read to the end.
void Demuxer::Close(Kind kind) {
    std::lock_guard lock(mutex_);
    open_[kind] = false;
    for (AVPacket* packet : queue_[kind]) {
        av_packet_free(&packet);
    }
    queue_[kind].clear();
}

// An MP4 or MOV file keeps its index where it was written, often after the pictures: read from
// a pipe, the pictures have gone by when the index says where they are.
std::string Demuxer::PipeHint() const {
    const AVFormatContext& format = *format_;
    const bool piped = format.pb != nullptr && (format.pb->seekable & AVIO_SEEKABLE_NORMAL) == 0;
    if (!piped || format.iformat == nullptr || std::strstr(format.iformat->name, "mp4") == nullptr)
        return "";
    return " (an MP4 or MOV file in a pipe needs its index at the front, as a \"fast start\" "
           "file has it; give the file by name)";
}

Demuxer::Result Demuxer::Read(Kind kind, AVPacket& packet, std::string* error) {
    std::lock_guard lock(mutex_);
    for (;;) {
        if (!queue_[kind].empty()) {
            AVPacket* queued = queue_[kind].front();
            queue_[kind].pop_front();
            av_packet_move_ref(&packet, queued);
            av_packet_free(&queued);
            return Result::Packet;
        }
        if (!failure_.empty()) {
            *error = failure_;
            return Result::Failed;
        }
        if (ended_ || index_[kind] < 0) {
            return Result::End;
        }
        const int read = av_read_frame(format_.get(), &packet);
        if (read == AVERROR_EOF || (read < 0 && format_->pb != nullptr && avio_feof(format_->pb))) {
            ended_ = true;
            continue;
        }
        if (read < 0) {
            failure_ = path_ + ": read failed: " + MediaErrorText(read) + PipeHint();
            continue;
        }
        if (packet.stream_index == index_[kind]) {
            Continue(kind, packet);
            return Result::Packet;
        }
        const Kind other = kind == Video ? Audio : Video;
        if (packet.stream_index == index_[other] && open_[other]) {
            Continue(other, packet);
            AVPacket* kept = av_packet_alloc();
            if (kept == nullptr) {
                av_packet_unref(&packet);
                failure_ = path_ + ": out of memory";
                continue;
            }
            av_packet_move_ref(kept, &packet);
            queue_[other].push_back(kept);
        }
        av_packet_unref(&packet);
    }
}

// Receives before it sends, since one packet can yield several frames and a decoder may need
// several packets for one. flushing belongs to the caller and has to persist between calls,
// starting false for a fresh decoder.
Decoded DecodeFrame(Demuxer& demuxer, Demuxer::Kind kind, AVCodecContext& codec, AVPacket& packet,
                    AVFrame& frame, bool& flushing, std::string* error) {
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
        switch (demuxer.Read(kind, packet, error)) {
        case Demuxer::Result::End:
            flushing = true;
            // A null packet tells the decoder that input is over, so it gives up the frames it
            // still holds back; the loop goes on to collect them.
            avcodec_send_packet(&codec, nullptr);
            continue;
        case Demuxer::Result::Failed:
            return Decoded::Failed;
        case Demuxer::Result::Packet:
            // A damaged packet is passed over; the decoder picks up at the next good one.
            avcodec_send_packet(&codec, &packet);
            av_packet_unref(&packet);
            continue;
        }
    }
}

} // namespace convert
