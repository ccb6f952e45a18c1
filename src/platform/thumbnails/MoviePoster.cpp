// A movie's poster frame through FFmpeg: the QuickTime/MP4 or AVI demuxer, chosen by the bytes, reads
// them from memory through a custom reader (no file name or address is ever handed to FFmpeg, and any
// further resource a movie names is refused), the first video stream's decoder runs on this thread
// only, and the first frame it gives whole is scaled to the asked size by swscale.
#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/thumbnails/Thumbnails.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace thumbnails {

namespace {

constexpr int kReadBuffer = 64 * 1024;
// Packets of all streams, and their bytes, read before giving up: the first frame sits in the first
// few of a movie (a copy's hole reads as zeros that never decode).
constexpr int kMaxPackets = 4096;
constexpr int64_t kMaxPacketBytes = int64_t(64) << 20;
// A frame larger than this (8192 x 8192) is refused before the decoder allocates it.
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;
constexpr int kMaxStreams = 64;

// The bytes FFmpeg reads (in memory, or a file read where FFmpeg asks), and where it is.
struct Source {
    const uint8_t* data;
    int fd;
    int64_t size;
    int64_t position = 0;
};

int ReadSource(void* opaque, uint8_t* buffer, int wanted) {
    auto* source = static_cast<Source*>(opaque);
    if (wanted <= 0 || source->position >= source->size) return AVERROR_EOF;
    const int64_t n = std::min<int64_t>(wanted, source->size - source->position);
    if (source->data) {
        std::memcpy(buffer, source->data + source->position, size_t(n));
    } else {
        const ssize_t read = ::pread(source->fd, buffer, size_t(n), off_t(source->position));
        if (read <= 0) return AVERROR_EOF;
        source->position += read;
        return int(read);
    }
    source->position += n;
    return int(n);
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return source->size;
    int64_t base = 0;
    if (whence == SEEK_CUR) base = source->position;
    else if (whence == SEEK_END) base = source->size;
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    // Offsets come from the movie's own tables: no overflow, no place before the start.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    source->position = base + offset;
    return source->position;
}

// A movie may name other files or addresses (QuickTime references): none is opened.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

void Quiet() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct IoFree {
    void operator()(AVIOContext* io) const {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatFree {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFree {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFree {
    void operator()(SwsContext* scale) const { sws_freeContext(scale); }
};

// The first video stream that is a movie's pictures (not an attached cover picture) with a decoder.
int VideoStream(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (avcodec_find_decoder(stream->codecpar->codec_id)) return int(i);
    }
    return -1;
}

std::unique_ptr<AVCodecContext, CodecFree> OpenDecoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return nullptr;
    // One thread: the caller is already a worker, and a decoder's own threads would outlive nothing.
    context->thread_count = 1;
    context->max_pixels = kMaxPixels;
    context->pkt_timebase = stream.time_base;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

// The next frame the decoder gives whole (a frame it marks damaged is passed over).
bool ReceiveWholeFrame(AVCodecContext& codec, AVFrame& frame) {
    while (avcodec_receive_frame(&codec, &frame) == 0) {
        if (!(frame.flags & AV_FRAME_FLAG_CORRUPT) && frame.width > 0 && frame.height > 0) return true;
        av_frame_unref(&frame);
    }
    return false;
}

// Feeds the video stream's packets to the decoder until it gives a frame, then drains it at the end
// of the bytes (a decoder that holds frames back gives them only so, and a cut copy ends early).
bool FirstFrame(AVFormatContext& format, int index, AVCodecContext& codec, AVFrame& frame) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return false;
    int64_t bytes = 0;
    for (int n = 0; n < kMaxPackets && bytes < kMaxPacketBytes; ++n) {
        if (av_read_frame(&format, packet.get()) < 0) break;
        bytes += packet->size;
        const bool ours = packet->stream_index == index;
        // A packet the decoder refuses is damaged: the next one may still decode.
        if (ours && avcodec_send_packet(&codec, packet.get()) < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_unref(packet.get());
        if (ours && ReceiveWholeFrame(codec, frame)) return true;
    }
    if (avcodec_send_packet(&codec, nullptr) < 0) return false;
    return ReceiveWholeFrame(codec, frame);
}

// Clockwise quarter turns of the stream's display matrix.
int QuarterTurns(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    const double counterClockwise = av_display_rotation_get(values);
    if (!std::isfinite(counterClockwise)) return 0;
    return int(((std::lround(-counterClockwise / 90.0) % 4) + 4) % 4);
}

// The frame's width as shown: its pixels' aspect ratio applied (an anamorphic movie), within bounds.
int DisplayWidth(const AVFrame& frame, const AVStream& stream) {
    AVRational aspect = frame.sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) aspect = stream.sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) return frame.width;
    const int64_t width = int64_t(frame.width) * aspect.num / aspect.den;
    return int(std::clamp<int64_t>(width, 1, int64_t(frame.width) * 4));
}

std::optional<Picture> Scaled(const AVFrame& frame, int displayWidth, int side) {
    const auto [width, height] = FittingSize(displayWidth, frame.height, side);
    std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(frame.width, frame.height,
                                                                 AVPixelFormat(frame.format), width, height,
                                                                 AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scale) return std::nullopt;
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    uint8_t* planes[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    if (sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != height)
        return std::nullopt;
    return picture;
}

// The poster of the movie whose first bytes are head, read from source.
std::optional<Picture> Poster(Source source, const uint8_t* head, size_t headSize, int side) {
    if (KindOf(head, headSize) != Kind::Movie) return std::nullopt;
    Quiet();
    const bool avi = std::memcmp(head, "RIFF", 4) == 0;
    const AVInputFormat* demuxer = av_find_input_format(avi ? "avi" : "mov");
    if (!demuxer) return std::nullopt;

    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBuffer));
    if (!buffer) return std::nullopt;
    std::unique_ptr<AVIOContext, IoFree> io(
        avio_alloc_context(buffer, kReadBuffer, 0, &source, ReadSource, nullptr, SeekSource));
    if (!io) {
        av_free(buffer);
        return std::nullopt;
    }
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened) return std::nullopt;
    opened->pb = io.get();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    opened->io_open = RefuseOpen;
    opened->max_streams = kMaxStreams;
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&opened, "", demuxer, nullptr) < 0) return std::nullopt;
    std::unique_ptr<AVFormatContext, FormatFree> format(opened);

    const int index = VideoStream(*format);
    if (index < 0) return std::nullopt;
    const AVStream& stream = *format->streams[index];
    std::unique_ptr<AVCodecContext, CodecFree> codec = OpenDecoder(stream);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!codec || !frame || !FirstFrame(*format, index, *codec, *frame)) return std::nullopt;
    std::optional<Picture> picture = Scaled(*frame, DisplayWidth(*frame, stream), side);
    if (picture) picture->quarterTurns = QuarterTurns(stream);
    return picture;
}

}  // namespace

std::optional<Picture> MoviePoster(const uint8_t* data, size_t size, int side) {
    if (!data || size == 0 || size > size_t(INT64_MAX)) return std::nullopt;
    return Poster(Source{data, -1, int64_t(size)}, data, size, side);
}

std::optional<Picture> MoviePosterOfFile(const std::string& path, int side) {
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, size);
    if (fd < 0) return std::nullopt;
    std::optional<Picture> poster = MoviePosterOfDescriptor(fd, size, side);
    ::close(fd);
    return poster;
}

std::optional<Picture> MoviePosterOfDescriptor(int fd, uint64_t size, int side) {
    if (fd < 0) return std::nullopt;
    uint8_t head[16];
    const ssize_t got = size > 0 && size <= uint64_t(INT64_MAX) ? ::pread(fd, head, sizeof head, 0) : -1;
    if (got <= 0) return std::nullopt;
    return Poster(Source{nullptr, fd, int64_t(size)}, head, size_t(got), side);
}

}  // namespace thumbnails
