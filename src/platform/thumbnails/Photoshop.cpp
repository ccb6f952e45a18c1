// A Photoshop file's composite image through ImageMagick's MagickCore (the maintained PSD and PSB reader
// of Debian): its first image only, which is the flattened picture the file stores beside its layers,
// read from memory by the PSD reader alone, within limits of size and memory, on one thread.
#include <magick/MagickCore.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "platform/thumbnails/Thumbnails.h"

namespace thumbnails {

namespace {

// Only the PSD reader may run, and nothing may be read from a file or run as a delegate program.
constexpr const char* kPolicy =
    "<policymap>"
    "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
    "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"coder\" rights=\"read\" pattern=\"{PSD,PSB}\"/>"
    "</policymap>";

void Silent(const ExceptionType, const char*, const char*) {}

void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
        MagickCoreGenesis(nullptr, MagickFalse);
        SetErrorHandler(Silent);
        SetWarningHandler(Silent);
        ExceptionInfo* exception = AcquireExceptionInfo();
        SetMagickSecurityPolicy(kPolicy, exception);
        DestroyExceptionInfo(exception);
        // The caller is a worker already; a picture larger than these is no thumbnail's business, and
        // none spills into a disk cache.
        SetMagickResourceLimit(ThreadResource, 1);
        SetMagickResourceLimit(WidthResource, 65536);
        SetMagickResourceLimit(HeightResource, 65536);
        SetMagickResourceLimit(AreaResource, MagickSizeType(256) << 20);
        SetMagickResourceLimit(MemoryResource, MagickSizeType(1) << 30);
        SetMagickResourceLimit(MapResource, MagickSizeType(1) << 30);
        SetMagickResourceLimit(DiskResource, 0);
        SetMagickResourceLimit(ListLengthResource, 4096);
    });
}

struct InfoFree {
    void operator()(ImageInfo* info) const { DestroyImageInfo(info); }
};
struct ExceptionFree {
    void operator()(ExceptionInfo* exception) const { DestroyExceptionInfo(exception); }
};
struct ImageFree {
    void operator()(Image* image) const { DestroyImageList(image); }
};
using Images = std::unique_ptr<Image, ImageFree>;

}  // namespace

std::optional<Picture> PhotoshopComposite(const uint8_t* data, size_t size, int side) {
    if (!data || size == 0 || KindOf(data, size) != Kind::Photoshop) return std::nullopt;
    Start();
    std::unique_ptr<ImageInfo, InfoFree> info(AcquireImageInfo());
    std::unique_ptr<ExceptionInfo, ExceptionFree> exception(AcquireExceptionInfo());
    if (!info || !exception) return std::nullopt;
    CopyMagickString(info->magick, data[5] == 2 ? "PSB" : "PSD", MaxTextExtent);
    // The first image of the file, the composite: the reader then leaves the layers unread.
    info->scene = 0;
    info->number_scenes = 1;
    Images read(BlobToImage(info.get(), data, size, exception.get()));
    if (!read || read->columns == 0 || read->rows == 0) return std::nullopt;
    Image& composite = *read;
    if (composite.colorspace != sRGBColorspace && composite.colorspace != RGBColorspace &&
        TransformImageColorspace(&composite, sRGBColorspace) == MagickFalse)
        return std::nullopt;
    const auto [width, height] = FittingSize(int(std::min<size_t>(composite.columns, INT_MAX)),
                                             int(std::min<size_t>(composite.rows, INT_MAX)), side);
    Images scaled(ThumbnailImage(&composite, size_t(width), size_t(height), exception.get()));
    if (!scaled) return std::nullopt;
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(size_t(width) * size_t(height) * 4);
    if (ExportImagePixels(scaled.get(), 0, 0, size_t(width), size_t(height), "RGBA", CharPixel, picture.rgba.data(),
                          exception.get()) == MagickFalse)
        return std::nullopt;
    return picture;
}

}  // namespace thumbnails
