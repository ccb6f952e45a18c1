// A camera raw's picture through LibRaw (its thread-safe build, one decoder object per call): the
// largest preview the camera embedded, as it is stored, else the raw data demosaiced at half size.
#include <dlfcn.h>
#include <libraw/libraw.h>

#include <cstring>
#include <memory>

#include "platform/thumbnails/Thumbnails.h"

namespace thumbnails {

namespace {

// The most memory LibRaw may take for one raw's data.
constexpr unsigned kMaxRawMemoryMb = 1024;

// LibRaw's orientation (0 none, 3 half a turn, 5 a quarter turn counter-clockwise, 6 clockwise).
int QuarterTurns(int flip) {
    switch (flip) {
        case 3: return 2;
        case 5: return 3;
        case 6: return 1;
        default: return 0;
    }
}

void IgnoreDataError(void*, const char*, const int) {}

// LibRaw's OpenMP loops run on this thread alone: a thumbnail is small work, the caller a worker
// already, and a team of threads per call cost ten times the decoding of a small raw (measured in the
// sanitizer build: 257 half-size decodes of a 256 x 192 raw took 13.7 s with the machine's 8 threads,
// 1.3 s with one). The setting holds for the calling thread; the OpenMP runtime is LibRaw's own.
void OneOpenMpThread() {
    using SetThreads = void (*)(int);
    static const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set) set(1);
}

struct MemoryFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using Processed = std::unique_ptr<libraw_processed_image_t, MemoryFree>;

// An 8-bit grey or RGB bitmap of LibRaw as RGBA; nothing for any other kind or a short buffer.
std::optional<Picture> Pixels(const libraw_processed_image_t& image) {
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8 || (image.colors != 1 && image.colors != 3))
        return std::nullopt;
    const size_t pixels = size_t(image.width) * image.height;
    if (pixels == 0 || image.data_size < pixels * image.colors) return std::nullopt;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(pixels * 4);
    const uint8_t* from = image.data;
    uint8_t* to = picture.rgba.data();
    for (size_t i = 0; i < pixels; ++i, from += image.colors, to += 4) {
        to[0] = from[0];
        to[1] = from[image.colors == 3 ? 1 : 0];
        to[2] = from[image.colors == 3 ? 2 : 0];
        to[3] = 255;
    }
    return picture;
}

std::optional<RawPreview> EmbeddedPreview(LibRaw& raw) {
    if (raw.unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    const Processed thumb(raw.dcraw_make_mem_thumb(&error));
    if (!thumb) return std::nullopt;
    RawPreview preview;
    preview.quarterTurns = QuarterTurns(raw.imgdata.sizes.flip);
    if (thumb->type == LIBRAW_IMAGE_JPEG && thumb->data_size > 0) {
        preview.encoded.assign(thumb->data, thumb->data + thumb->data_size);
        return preview;
    }
    std::optional<Picture> pixels = Pixels(*thumb);
    if (!pixels) return std::nullopt;
    preview.pixels = std::move(*pixels);
    return preview;
}

// The raw data at half size (each 2 x 2 block of the sensor one pixel: no demosaicing to speak of),
// with the camera's white balance, turned upright by LibRaw itself.
std::optional<RawPreview> HalfSizeDecode(LibRaw& raw) {
    raw.imgdata.params.half_size = 1;
    raw.imgdata.params.use_camera_wb = 1;
    raw.imgdata.params.output_bps = 8;
    if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    const Processed image(raw.dcraw_make_mem_image(&error));
    if (!image) return std::nullopt;
    std::optional<Picture> pixels = Pixels(*image);
    if (!pixels) return std::nullopt;
    RawPreview preview;
    preview.pixels = std::move(*pixels);
    return preview;
}

}  // namespace

std::optional<RawPreview> CameraRawPreview(const uint8_t* data, size_t size) {
    if (!data || size == 0 || KindOf(data, size) != Kind::CameraRaw) return std::nullopt;
    try {
        OneOpenMpThread();
        // Large (its tables are inline): on the heap, not on a worker's stack.
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
        raw->set_dataerror_handler(IgnoreDataError, nullptr);
        raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
        // LibRaw only reads the buffer.
        if (raw->open_buffer(const_cast<uint8_t*>(data), size) != LIBRAW_SUCCESS) return std::nullopt;
        if (std::optional<RawPreview> preview = EmbeddedPreview(*raw)) return preview;
        return HalfSizeDecode(*raw);
    } catch (...) {
        // LibRaw reports its own failures as codes; what still throws is memory running out.
        return std::nullopt;
    }
}

}  // namespace thumbnails
