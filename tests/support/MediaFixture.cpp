/*
 * Loads the media fixture once: the constructor unpacks the image and reads two tables, one giving
 * each file's offset, size and SHA-256 in the image, the other each reference decode's size, mean
 * colour and four probe colours. Bytes() then reads a file straight from the image file and checks
 * it against its sum, and Reference() looks a decode up by name. The free helpers compare colours,
 * print them and average an RGBA picture, so a test can match its own decode against a reference.
 */
#include "support/MediaFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/Fixtures.h"
#include "support/Sha256.h"

namespace testsupport {

namespace {

// Six hex digits, high byte red: "ff8000" gives (255, 128, 0); std::stoul throws on text that is
// not hex.
Rgb ParseRgb(const std::string& hex) {
    const unsigned long value = std::stoul(hex, nullptr, 16);
    return {int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff)};
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool NearRgb(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string RgbText(Rgb colour) {
    char text[8];
    // Masking each channel to its low byte keeps the text at six digits, so 300 prints as 2c and
    // the eight-byte buffer holds it with its terminator.
    std::snprintf(text, sizeof text, "%02x%02x%02x", colour.r & 0xff, colour.g & 0xff, colour.b & 0xff);
    return text;
}

Rgb MeanRgba(const uint8_t* rgba, int width, int height) {
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // No buffer or no pixels gives black, with no division by zero.
    if (!rgba || pixels == 0) return {};
    uint64_t sums[3] = {0, 0, 0};
    for (uint64_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) sums[c] += rgba[i * 4 + c];
    // Rounds to nearest by adding half the count before dividing: red values 1 and 2 sum to 3, and
    // (3 + 1) / 2 = 2. The fourth byte of each pixel, alpha, is never read.
    return {int((sums[0] + pixels / 2) / pixels), int((sums[1] + pixels / 2) / pixels),
            int((sums[2] + pixels / 2) / pixels)};
}

MediaFixture::MediaFixture() : image(UnpackXzShared(FixturePath("media/media.img.xz"))) {
    std::istringstream files(ReadText(FixturePath("media/media.files.tsv")));
    for (std::string line; std::getline(files, line);) {
        const std::vector<std::string> fields = SplitFields(line);
        // A line with any other number of fields is skipped; a repeated path keeps its last line.
        if (fields.size() != 4) continue;
        m_places[fields[0]] = {std::stoull(fields[1]), std::stoull(fields[2]), fields[3]};
    }
    std::istringstream expected(ReadText(FixturePath("media/media.expected.tsv")));
    for (std::string line; std::getline(expected, line);) {
        const std::vector<std::string> fields = SplitFields(line);
        if (fields.size() != 8) continue;
        MediaReference& reference = m_references[fields[0]];
        reference.width = std::stoi(fields[1]);
        reference.height = std::stoi(fields[2]);
        reference.mean = ParseRgb(fields[3]);
        for (size_t i = 0; i < 4; ++i) reference.probes[i] = ParseRgb(fields[4 + i]);
    }
}

const MediaFixture& MediaFixture::Get() {
    // Built on the first call under the language's guarded static initialisation; if the
    // constructor throws, the next call tries again.
    static const MediaFixture fixture;
    return fixture;
}

std::string MediaFixture::Bytes(const std::string& path) const {
    const auto found = m_places.find(path);
    if (found == m_places.end()) throw std::runtime_error("not in the media fixture: " + path);
    std::ifstream in(image, std::ios::binary);
    // A fresh stream for each call; a range past the image's end makes the read fail and throws.
    in.seekg(std::streamoff(found->second.offset));
    std::string bytes(size_t(found->second.size), '\0');
    if (!in.read(bytes.data(), std::streamsize(bytes.size())))
        throw std::runtime_error("cannot read " + path + " from the media fixture");
    if (Sha256Hex(bytes) != found->second.sha256) throw std::runtime_error("the bytes of " + path + " differ");
    return bytes;
}

const MediaReference& MediaFixture::Reference(const std::string& name) const {
    const auto found = m_references.find(name);
    if (found == m_references.end()) throw std::runtime_error("no reference decode of " + name);
    return found->second;
}

}  // namespace testsupport
