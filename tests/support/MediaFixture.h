// The media fixture (tests/fixtures/media): a FAT image of deleted movies, camera raws, Photoshop
// files and documents, each file's place in it, and the independent decode of each picturable file at
// 192 x 192 (ffmpeg's first frame, ImageMagick's composite, exiftool's preview, dcraw's half size) that
// the previews are checked against.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

struct Rgb {
    int r = 0, g = 0, b = 0;
};
// Each channel within tolerance.
bool NearRgb(Rgb a, Rgb b, int tolerance);
std::string RgbText(Rgb colour);

// What an independent decoder shows of a file, fitting 192 x 192.
struct MediaReference {
    int width = 0;
    int height = 0;
    Rgb mean;
    // At the quarter points (x, y) = (1/4, 1/4), (3/4, 1/4), (1/4, 3/4), (3/4, 3/4) of the picture.
    std::array<Rgb, 4> probes;
};

// The mean colour of 8-bit RGBA rows without padding.
Rgb MeanRgba(const uint8_t* rgba, int width, int height);

class MediaFixture {
public:
    // Unpacked once for every test program of the build.
    static const MediaFixture& Get();

    std::filesystem::path image;
    // A file's bytes by its path in the image ("Movies/clip.mp4"), checked against the generator's sum;
    // throws for a path that is not listed.
    std::string Bytes(const std::string& path) const;
    // By file name ("clip.mp4", and "big-cut.mov" for big.mov cut at 2 MiB); throws when absent.
    const MediaReference& Reference(const std::string& name) const;

private:
    MediaFixture();
    struct Place {
        uint64_t offset = 0;
        uint64_t size = 0;
        std::string sha256;
    };
    std::map<std::string, Place> m_places;
    std::map<std::string, MediaReference> m_references;
};

}  // namespace testsupport
