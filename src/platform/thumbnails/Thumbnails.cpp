#include "platform/thumbnails/Thumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace thumbnails {

namespace {

bool Starts(const uint8_t* data, size_t size, size_t at, const char* text, size_t length) {
    return size >= at + length && std::memcmp(data + at, text, length) == 0;
}

template <size_t N>
bool Starts(const uint8_t* data, size_t size, size_t at, const char (&text)[N]) {
    return Starts(data, size, at, text, N - 1);
}

// QuickTime and MP4 files begin with one of these boxes.
bool IsMovieBox(const uint8_t* data, size_t size) {
    for (const char* type : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"})
        if (Starts(data, size, 4, type, 4)) return true;
    return false;
}

// Brands of an "ftyp" box that name pictures in the same box format rather than movies.
bool IsPictureBrand(const uint8_t* data, size_t size) {
    for (const char* brand : {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis"})
        if (Starts(data, size, 8, brand, 4)) return true;
    return false;
}

}  // namespace

Kind KindOf(const uint8_t* data, size_t size) {
    if (!data || size < 12) return Kind::Other;
    if (Starts(data, size, 0, "8BPS") && data[4] == 0 && (data[5] == 1 || data[5] == 2)) return Kind::Photoshop;
    if (Starts(data, size, 0, "RIFF") && (Starts(data, size, 8, "AVI ") || Starts(data, size, 8, "AVIX")))
        return Kind::Movie;
    if (Starts(data, size, 4, "ftyp") && Starts(data, size, 8, "crx ")) return Kind::CameraRaw;
    if (IsMovieBox(data, size)) return IsPictureBrand(data, size) ? Kind::Other : Kind::Movie;
    // TIFF (most raws, and plain TIFF pictures, which the raw decoder then refuses), Olympus, Panasonic,
    // Fujifilm, Minolta and Sigma raws.
    for (const auto& [magic, length] : std::initializer_list<std::pair<const char*, size_t>>{
             {"II*\0", 4}, {"MM\0*", 4}, {"IIRO", 4}, {"IIRS", 4}, {"MMOR", 4}, {"IIU\0", 4}, {"FUJIFILM", 8},
             {"\0MRM", 4}, {"FOVb", 4}})
        if (Starts(data, size, 0, magic, length)) return Kind::CameraRaw;
    return Kind::Other;
}

std::pair<int, int> FittingSize(int width, int height, int side) {
    if (width <= 0 || height <= 0 || side <= 0) return {1, 1};
    if (width <= side && height <= side) return {width, height};
    // As QSize::scaled(side, side, Qt::KeepAspectRatio) rounds, so that every kind of picture comes out
    // the size the windows' reader gives a picture of the same proportions.
    const int64_t byHeight = int64_t(side) * width / height;
    if (byHeight <= side) return {std::max<int>(1, int(byHeight)), side};
    return {side, std::max<int>(1, int(int64_t(side) * height / width))};
}

int OpenRegularFile(const std::string& path, uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = uint64_t(st.st_size);
    return fd;
}

namespace {

// Reads up to bytes.size() bytes from the start; the count read.
size_t ReadInto(int fd, std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, size_t limit) {
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, size);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes;
    if (size > 0 && size <= limit) {
        try {
            std::vector<uint8_t> data(size_t(size), 0);
            if (ReadInto(fd, data) == data.size()) bytes = std::move(data);
        } catch (const std::bad_alloc&) {
        }
    }
    ::close(fd);
    return bytes;
}

std::vector<uint8_t> ReadFileHead(const std::string& path, size_t count) {
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, size);
    if (fd < 0) return {};
    std::vector<uint8_t> head(size_t(std::min<uint64_t>(size, count)), 0);
    head.resize(ReadInto(fd, head));
    ::close(fd);
    return head;
}

}  // namespace thumbnails
