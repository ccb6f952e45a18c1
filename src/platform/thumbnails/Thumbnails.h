// Pictures of files that the windows' picture reader does not read, in place of the desktop's thumbnail
// service: a movie's poster frame (FFmpeg), a camera raw's embedded preview or a half-size decode of its
// raw data (LibRaw), a Photoshop file's composite image (ImageMagick). Every decoder reads the bytes of a
// private copy (in memory, or a movie's file where its demuxer asks), takes nothing else from the file
// system and keeps within bounds of size and work, so a hostile file gives no picture rather than a
// crash or a stall. Safe on any thread; no toolkit types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace thumbnails {

// What a file's first bytes say it is, as far as these decoders go.
enum class Kind { Other, Movie, CameraRaw, Photoshop };
Kind KindOf(const uint8_t* data, size_t size);

// Decoded pixels: rows of 8-bit RGBA, without padding.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // Clockwise quarter turns (0-3) that show the picture upright.
    int quarterTurns = 0;
};

// The largest width x height that fits in a square of side keeping the proportions of a picture of
// width x height, never larger than the picture itself; at least 1 x 1.
std::pair<int, int> FittingSize(int width, int height, int side);

// The first video frame of a QuickTime/MP4 or AVI movie that decodes, fitting side x side with the
// movie's display proportions (its pixel aspect) and its rotation in quarterTurns; nothing when no frame
// decodes within the bytes (a copy cut after its first frame still gives that frame).
std::optional<Picture> MoviePoster(const uint8_t* data, size_t size, int side);
// The same for the regular file at path, read where the demuxer asks (a copy may hold its index far
// past its head, with a hole between), never whole.
std::optional<Picture> MoviePosterOfFile(const std::string& path, int side);
// The same for the regular file open at fd, of size bytes (read with pread; fd stays open).
std::optional<Picture> MoviePosterOfDescriptor(int fd, uint64_t size, int side);

// A camera raw's preview: the embedded picture as the camera encoded it (a JPEG for the windows' reader)
// with the quarter turns of the raw's orientation, or pixels.
struct RawPreview {
    std::vector<uint8_t> encoded;
    Picture pixels;
    int quarterTurns = 0;
};
// The largest embedded preview of a camera raw, else the raw data decoded at half size; nothing when
// the bytes are no raw the decoder knows or both fail.
std::optional<RawPreview> CameraRawPreview(const uint8_t* data, size_t size);

// The composite (flattened) image of a Photoshop file, fitting side x side; nothing when it does not decode.
std::optional<Picture> PhotoshopComposite(const uint8_t* data, size_t size, int side);

// The bytes of the regular file at path (a link at its name is not followed) when it holds 1 to limit
// bytes; nothing otherwise or when it cannot be read whole.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, size_t limit);
// The first count bytes (fewer in a shorter file) of the regular file at path, read as ReadFileBytes reads.
std::vector<uint8_t> ReadFileHead(const std::string& path, size_t count);
// The regular file at path opened for reading (a link at its name is not followed, a named pipe not
// waited for), its size in size; -1 when it is none.
int OpenRegularFile(const std::string& path, uint64_t& size);

}  // namespace thumbnails
