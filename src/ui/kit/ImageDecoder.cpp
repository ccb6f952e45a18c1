#include "ui/kit/ImageDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QString>
#include <QTransform>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thumbnails/DecodingWorker.h"
#include "platform/thumbnails/Thumbnails.h"
#include "ui/kit/PictureDecoding.h"

namespace kit {

namespace {

// The largest file handed to the movie, raw and Photoshop decoders (the previews' copies are at most
// 100 MiB).
constexpr size_t kFileLimit = size_t(256) << 20;

// Reads the device's picture, scaled down (never up) to fit a square of side.
QImage Read(QImageReader& reader, int side, bool autoTransform = true) {
    reader.setAutoTransform(autoTransform);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > side || size.height() > side))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return image;
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage ReadBytes(const uint8_t* data, size_t size, int side, bool autoTransform = true) {
    // No copy: the buffer reads the caller's bytes in place while this call runs.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return QImage();
    QImageReader reader(&buffer);
    return Read(reader, side, autoTransform);
}

QImage Upright(QImage image, int quarterTurns) {
    if (image.isNull() || quarterTurns % 4 == 0) return image;
    return image.transformed(QTransform().rotate(90.0 * (quarterTurns % 4)));
}

// The pixels as an image of their own, scaled down to fit side.
QImage ImageOfPixels(const thumbnails::Picture& picture, int side) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() < size_t(picture.width) * size_t(picture.height) * 4)
        return QImage();
    const QImage view(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888);
    QImage image = picture.width > side || picture.height > side
                       ? view.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       : view.copy();
    return Upright(std::move(image), picture.quarterTurns);
}

QImage MoviePicture(const uint8_t* data, size_t size, int side) {
    const std::optional<thumbnails::Picture> poster = thumbnails::MoviePoster(data, size, side);
    return poster ? ImageOfPixels(*poster, side) : QImage();
}

QImage RawPicture(const uint8_t* data, size_t size, int side) {
    const std::optional<thumbnails::RawPreview> preview = thumbnails::CameraRawPreview(data, size);
    if (!preview) return QImage();
    if (preview->encoded.empty()) return ImageOfPixels(preview->pixels, side);
    // The camera's preview is stored as the sensor lies; the raw's own orientation turns it.
    return Upright(ReadBytes(preview->encoded.data(), preview->encoded.size(), side, false), preview->quarterTurns);
}

QImage PhotoshopPicture(const uint8_t* data, size_t size, int side) {
    const std::optional<thumbnails::Picture> composite = thumbnails::PhotoshopComposite(data, size, side);
    return composite ? ImageOfPixels(*composite, side) : QImage();
}

// The picture of bytes the windows' reader does not read, by what they are; null for anything else.
QImage MediaPicture(const uint8_t* data, size_t size, int side) {
    switch (thumbnails::KindOf(data, size)) {
        case thumbnails::Kind::Movie: return MoviePicture(data, size, side);
        case thumbnails::Kind::CameraRaw: return RawPicture(data, size, side);
        case thumbnails::Kind::Photoshop: return PhotoshopPicture(data, size, side);
        case thumbnails::Kind::Other: break;
    }
    return QImage();
}

IconImage Wrap(QImage image) {
    if (image.isNull()) return nullptr;
    return std::make_shared<DecodedPicture>(std::move(image));
}

int SideOrDefault(int side) {
    return side > 0 ? side : IImageDecoder::kThumbnailSide;
}

// The first count bytes of the file open at fd (fewer in a shorter file).
std::vector<uint8_t> HeadOf(int fd, size_t count) {
    std::vector<uint8_t> head(count, 0);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, head.data() + done, count - done, off_t(done));
        if (n <= 0) break;
        done += size_t(n);
    }
    head.resize(done);
    return head;
}

// The bytes of the file open at fd when it holds 1 to limit bytes.
std::optional<std::vector<uint8_t>> BytesOf(int fd, uint64_t size, size_t limit) {
    if (size == 0 || size > limit) return std::nullopt;
    try {
        std::vector<uint8_t> bytes = HeadOf(fd, size_t(size));
        if (bytes.size() == size) return bytes;
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

// Requests of the windows to the decoding workers.
enum Operation : uint32_t { kDecodeBytes = 1, kDecodeFile = 2 };

// A worker's picture as it goes back: 32-bit pixels, rows without padding.
thumbnails::WorkerReply ReplyOf(QImage image) {
    thumbnails::WorkerReply reply;
    if (image.isNull()) return reply;
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() != format) image = image.convertToFormat(format);
    if (image.isNull()) return reply;
    reply.picture = true;
    reply.width = image.width();
    reply.height = image.height();
    reply.format = int32_t(format);
    reply.stride = image.width() * 4;
    reply.pixels.resize(size_t(reply.stride) * size_t(reply.height));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(reply.pixels.data() + size_t(y) * size_t(reply.stride), image.constScanLine(y), size_t(reply.stride));
    return reply;
}

// The image of a worker's reply; null for a reply that is no sound picture.
QImage ImageOfReply(const thumbnails::WorkerReply& reply) {
    if (!reply.picture || reply.width <= 0 || reply.height <= 0 || reply.width > 65535 || reply.height > 65535)
        return QImage();
    if (reply.format != int32_t(QImage::Format_ARGB32) && reply.format != int32_t(QImage::Format_RGB32)) return QImage();
    if (reply.stride != reply.width * 4 || reply.pixels.size() != size_t(reply.stride) * size_t(reply.height))
        return QImage();
    return QImage(reply.pixels.data(), reply.width, reply.height, reply.stride, QImage::Format(reply.format)).copy();
}

// Workers at most: the grid's decoding threads each keep one busy.
size_t PoolSize() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp<size_t>(processors / 2, 2, 4);
}

bool IsProgram(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// A file told apart from others by where it lies and its size and time of change.
uint64_t FileKey(const struct stat& st) {
    const uint64_t fields[] = {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                               uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec)};
    return thumbnails::BytesDigest(reinterpret_cast<const uint8_t*>(fields), sizeof fields);
}

// A found file known by its path in the result and the size of its copy.
uint64_t FoundFileKey(const std::string& name, const struct stat& st) {
    std::string key = name;
    key.push_back('\0');
    key += std::to_string(uint64_t(st.st_size));
    return thumbnails::BytesDigest(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// A found name as the log shows it: its control characters (a name on a damaged disk may hold line
// breaks) as '?', so that it stays one line.
std::string LogName(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return name;
}

}  // namespace

QImage DecodeBytesHere(const uint8_t* data, size_t size, int side) {
    if (!data || size == 0 || size > size_t(INT_MAX)) return QImage();
    side = SideOrDefault(side);
    QImage image = MediaPicture(data, size, side);
    // A TIFF that is no camera raw is a picture for the reader.
    if (image.isNull()) image = ReadBytes(data, size, side);
    return image;
}

QImage DecodeFileHere(int fd, const std::string& name, int side) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return QImage();
    side = SideOrDefault(side);
    const uint64_t size = uint64_t(st.st_size);
    const std::vector<uint8_t> head = HeadOf(fd, 16);
    const thumbnails::Kind kind = thumbnails::KindOf(head.data(), head.size());
    // A movie's copy is read where the demuxer asks: its index may lie far past its head.
    if (kind == thumbnails::Kind::Movie) {
        const std::optional<thumbnails::Picture> poster = thumbnails::MoviePosterOfDescriptor(fd, size, side);
        return poster ? ImageOfPixels(*poster, side) : QImage();
    }
    if (kind != thumbnails::Kind::Other) {
        const std::optional<std::vector<uint8_t>> bytes = BytesOf(fd, size, kFileLimit);
        return bytes ? DecodeBytesHere(bytes->data(), bytes->size(), side) : QImage();
    }
    // The reader also goes by the file's extension (a TGA has no signature).
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return QImage();
    QImageReader reader(&file, QFileInfo(QString::fromStdString(name)).suffix().toLower().toLatin1());
    return Read(reader, side);
}

int ServePictureRequests(int argc, char** argv) {
    return thumbnails::ServeRequests(argc, argv, [](const thumbnails::ReceivedRequest& request) {
        switch (request.operation) {
            case kDecodeBytes: return ReplyOf(DecodeBytesHere(request.data.data(), request.data.size(), request.side));
            case kDecodeFile: return ReplyOf(DecodeFileHere(request.fd, request.hint, request.side));
            default: return thumbnails::WorkerReply{};
        }
    });
}

std::string PictureDecoderProgram() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, size_t(n));
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path = path.substr(0, slash + 1) + kPictureDecoderName;
            if (IsProgram(path)) return path;
        }
    }
#ifdef BRELVOX_BUILD_PICTURE_DECODER
    // A program of the build tree (a test, a benchmark) uses the build's decoder.
    if (IsProgram(BRELVOX_BUILD_PICTURE_DECODER)) return BRELVOX_BUILD_PICTURE_DECODER;
#endif
    return std::string();
}

ImageDecoder::ImageDecoder() : ImageDecoder(std::vector<std::string>{}) {}

ImageDecoder::ImageDecoder(std::vector<std::string> workerCommand, thumbnails::WorkerLimits limits)
    : m_workerCommand(std::move(workerCommand)), m_limits(limits) {}

ImageDecoder::~ImageDecoder() = default;

thumbnails::DecodingWorkers& ImageDecoder::Workers() {
    // Started with the first picture asked for, never on the way to the window's first paint.
    std::call_once(m_workersMade, [this] {
        std::vector<std::string> command = m_workerCommand;
        if (command.empty()) command = {PictureDecoderProgram()};
        if (command.front().empty()) command.clear();
        m_workers = std::make_unique<thumbnails::DecodingWorkers>(std::move(command), PoolSize(), m_limits);
    });
    return *m_workers;
}

IconImage ImageDecoder::DecodeBytes(const char* data, size_t size, int side) {
    return DecodeFoundBytes(data, size, std::string(), side);
}

IconImage ImageDecoder::DecodeFoundBytes(const char* data, size_t size, const std::string& name, int side) {
    if (!data || size == 0 || size > size_t(INT_MAX)) return nullptr;
    thumbnails::WorkerRequest request;
    request.operation = kDecodeBytes;
    request.side = SideOrDefault(side);
    request.data = reinterpret_cast<const uint8_t*>(data);
    request.size = size;
    const std::optional<thumbnails::WorkerReply> reply =
        Workers().Decode(request, name.empty() ? "a found file's " + std::to_string(size) + " bytes" : LogName(name));
    return reply ? Wrap(ImageOfReply(*reply)) : nullptr;
}

IconImage ImageDecoder::DecodeFile(const std::string& path, int side) {
    return DecodeFoundFile(path, std::string(), side);
}

IconImage ImageDecoder::DecodeFoundFile(const std::string& path, const std::string& name, int side) {
    if (path.empty()) return nullptr;
    uint64_t size = 0;
    const int fd = thumbnails::OpenRegularFile(path, size);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    thumbnails::WorkerRequest request;
    request.operation = kDecodeFile;
    request.side = SideOrDefault(side);
    const size_t slash = path.rfind('/');
    request.hint = slash == std::string::npos ? path : path.substr(slash + 1);
    if (request.hint.size() > 1024) request.hint = request.hint.substr(request.hint.size() - 1024);
    request.fd = fd;
    // A found file's copy is a new file each time: the file is told apart by its path in the result
    // and its size, so that one that stopped a worker is not tried again (nor logged again).
    const uint64_t key = name.empty() ? FileKey(st) : FoundFileKey(name, st);
    const std::optional<thumbnails::WorkerReply> reply = Workers().Decode(request, LogName(name.empty() ? path : name), key);
    ::close(fd);
    return reply ? Wrap(ImageOfReply(*reply)) : nullptr;
}

size_t ImageDecoder::WorkersStarted() {
    return Workers().Started();
}

QImage ImageDecoder::ImageOf(const IconImage& image) {
    const auto* picture = dynamic_cast<const DecodedPicture*>(image.get());
    return picture ? picture->image() : QImage();
}

}  // namespace kit
