// The windows' picture decoder for previews and thumbnails, in place of the desktop's thumbnail
// service: QImageReader over the bytes or the file the operations layer hands over, decoded straight to
// a size that fits the thumbnail square (a JPEG is then decoded at a fraction of its size); movies
// (their poster frame), camera raws (their embedded preview, else a half-size decode) and Photoshop
// files (their composite) through the platform's thumbnail decoders, told apart by their first bytes.
// Every picture is decoded in a worker process (brelvox-picture-decoder, PictureDecoding.h) under
// limits: a file that crashes a decoder, loops or allocates without end gives no picture and costs
// nothing else. Safe on any thread.
#pragma once

#include <QImage>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/PictureSeams.h"
#include "platform/thumbnails/DecodingWorker.h"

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
    // Workers of the installed (or the build's) decoder program, with the default limits.
    ImageDecoder();
    // Workers started with workerCommand (program first; the decoder program when empty) under limits.
    explicit ImageDecoder(std::vector<std::string> workerCommand, thumbnails::WorkerLimits limits = {});
    ~ImageDecoder() override;
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;

    IconImage DecodeBytes(const char* data, size_t size, int side = kThumbnailSide) override;
    IconImage DecodeFile(const std::string& path, int side = kThumbnailSide) override;
    IconImage DecodeFoundBytes(const char* data, size_t size, const std::string& name,
                               int side = kThumbnailSide) override;
    IconImage DecodeFoundFile(const std::string& path, const std::string& name, int side = kThumbnailSide) override;

    // The QImage of an image this decoder made; null for any other.
    static QImage ImageOf(const IconImage& image);

    // Worker processes started so far (restarts included; none before the first picture).
    size_t WorkersStarted();

private:
    thumbnails::DecodingWorkers& Workers();

    const std::vector<std::string> m_workerCommand;
    const thumbnails::WorkerLimits m_limits;
    std::once_flag m_workersMade;
    std::unique_ptr<thumbnails::DecodingWorkers> m_workers;
};

}  // namespace kit
