// The windows' picture decoder for previews and thumbnails, in place of the desktop's thumbnail
// service: QImageReader over the bytes or the file the operations layer hands over, decoded straight to
// a size that fits the thumbnail square (a JPEG is then decoded at a fraction of its size); movies
// (their poster frame), camera raws (their embedded preview, else a half-size decode) and Photoshop
// files (their composite) through the platform's thumbnail decoders, told apart by their first bytes.
// Safe on any thread.
#pragma once

#include <QImage>

#include "platform/foundation/PictureSeams.h"

namespace kit {

// A decoded picture handed back to the operations layer.
class DecodedPicture : public IIconImage {
public:
    explicit DecodedPicture(QImage image) : m_image(std::move(image)) {}
    int Width() const override { return m_image.width(); }
    int Height() const override { return m_image.height(); }
    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

class ImageDecoder : public IImageDecoder {
public:
    IconImage DecodeBytes(const char* data, size_t size, int side = kThumbnailSide) override;
    IconImage DecodeFile(const std::string& path, int side = kThumbnailSide) override;

    // The QImage of an image this decoder made; null for any other.
    static QImage ImageOf(const IconImage& image);
};

}  // namespace kit
