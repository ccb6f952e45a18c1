// The pictures the windows' toolkit makes and the operations layer only hands on: an image of the
// toolkit, the provider of icons and the decoder of previews and thumbnails, as interfaces without a
// toolkit type. The windows implement them with their kit, tests with fakes; the operations layer
// keeps the process's provider and decoder (bridge/ResultTree/IIconProvider.h,
// bridge/Preview/IImageDecoder.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// An image of the toolkit; the toolkit's own subclass holds the pixels.
class IIconImage {
public:
    virtual ~IIconImage() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

using IconImage = std::shared_ptr<const IIconImage>;

// Icons for the result tree and the windows.
class IIconProvider {
public:
    // The side of a file-type icon unless another is asked for, in pixels.
    static constexpr int kTypeIconSide = 32;

    virtual ~IIconProvider() = default;
    // The system's icon for files with this extension (no dot), drawn at side x side pixels, or null.
    // May be called on any thread.
    virtual IconImage IconForFileType(const std::string& extension, int side = kTypeIconSide) = 0;
    // A named image of the resources ("0IconImage" ... "11IconImage", "icon_usb"...), or null.
    virtual IconImage ImageNamed(const std::string& name) = 0;
    // A copy of image redrawn at width x height; null for a null or invalid image.
    virtual IconImage Resized(const IconImage& image, int width, int height) = 0;
};

// Pictures for previews and thumbnails: the operations layer hands the decoder the bytes of a found
// file, or a private copy of the file, and gets an image back.
class IImageDecoder {
public:
    // Thumbnails fit in a square of this side, keeping their proportions.
    static constexpr int kThumbnailSide = 192;

    virtual ~IImageDecoder() = default;
    // The picture held by size bytes, scaled down to fit a square of side (the thumbnail square by
    // default); null when the bytes are no picture the decoder reads. May be called on any thread.
    virtual IconImage DecodeBytes(const char* data, size_t size, int side = kThumbnailSide) = 0;
    // The same for the file at path (a raw camera file or a movie: null unless the decoder reads it).
    virtual IconImage DecodeFile(const std::string& path, int side = kThumbnailSide) = 0;
    // The same for the bytes or a private copy of a found file, named by its path in the result:
    // the decoder's log names the file so when the picture cannot be made. A decoder that logs
    // nothing decodes as above.
    virtual IconImage DecodeFoundBytes(const char* data, size_t size, const std::string& name,
                                       int side = kThumbnailSide) {
        (void)name;
        return DecodeBytes(data, size, side);
    }
    virtual IconImage DecodeFoundFile(const std::string& path, const std::string& name, int side = kThumbnailSide) {
        (void)name;
        return DecodeFile(path, side);
    }
};
