#include "ui/kit/ImageDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QString>
#include <QTransform>
#include <climits>

#include "platform/thumbnails/Thumbnails.h"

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

// The kind of the file at path by its first bytes.
thumbnails::Kind KindOfFile(const std::string& path) {
    const std::vector<uint8_t> head = thumbnails::ReadFileHead(path, 16);
    return thumbnails::KindOf(head.data(), head.size());
}

}  // namespace

IconImage ImageDecoder::DecodeBytes(const char* data, size_t size, int side) {
    if (!data || size == 0 || size > size_t(INT_MAX)) return nullptr;
    side = SideOrDefault(side);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    QImage image = MediaPicture(bytes, size, side);
    // A TIFF that is no camera raw is a picture for the reader.
    if (image.isNull()) image = ReadBytes(bytes, size, side);
    return Wrap(std::move(image));
}

IconImage ImageDecoder::DecodeFile(const std::string& path, int side) {
    if (path.empty()) return nullptr;
    side = SideOrDefault(side);
    const thumbnails::Kind kind = KindOfFile(path);
    // A movie's copy is read where the demuxer asks: its index may lie far past its head.
    if (kind == thumbnails::Kind::Movie) {
        const std::optional<thumbnails::Picture> poster = thumbnails::MoviePosterOfFile(path, side);
        return Wrap(poster ? ImageOfPixels(*poster, side) : QImage());
    }
    if (kind != thumbnails::Kind::Other) {
        const std::optional<std::vector<uint8_t>> bytes = thumbnails::ReadFileBytes(path, kFileLimit);
        if (!bytes) return nullptr;
        return DecodeBytes(reinterpret_cast<const char*>(bytes->data()), bytes->size(), side);
    }
    // The reader also goes by the file's extension (a TGA has no signature).
    QImageReader reader(QString::fromStdString(path));
    return Wrap(Read(reader, side));
}

QImage ImageDecoder::ImageOf(const IconImage& image) {
    const auto* picture = dynamic_cast<const DecodedPicture*>(image.get());
    return picture ? picture->image() : QImage();
}

}  // namespace kit
