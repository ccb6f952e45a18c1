// The decoding workers: this test program re-entered as a worker (its decoding function the real
// decoders, plus requests that hang or allocate without end) under the pool's limits and sandbox. A
// file that crashes LibRaw (a fuzz finding), a hang and an allocation bomb each cost their own picture
// only: no picture, the worker started again, the file not tried again; the picture after each is the
// one the decoders give in process. The worker writes no file and makes no socket.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thumbnails/DecodingWorker.h"
#include "platform/thumbnails/Thumbnails.h"
#include "support/Fixtures.h"
#include "support/MediaFixture.h"
#include "support/TempDir.h"

namespace decodingworker_test {

using thumbnails::DecodingWorkers;
using thumbnails::ReceivedRequest;
using thumbnails::WorkerReply;
using thumbnails::WorkerRequest;

constexpr const char* kWorkerArgument = "--thumbnails-test-worker";
constexpr int kSide = 192;

enum Operation : uint32_t {
    kDecode = 1,
    kHang = 2,
    kAllocate = 3,
    kWriteFile = 4,
    kOpenSocket = 5,
    kMovieFile = 6,
    kCrash = 7,
    kWarnThenDecode = 8
};

WorkerReply PictureReply(const thumbnails::Picture& picture) {
    WorkerReply reply;
    reply.picture = true;
    reply.width = picture.width;
    reply.height = picture.height;
    reply.format = picture.quarterTurns;
    reply.stride = picture.width * 4;
    reply.pixels = picture.rgba;
    return reply;
}

// What the errno of a failed call (or 0) comes back as.
WorkerReply NumberReply(int number) {
    WorkerReply reply;
    reply.picture = true;
    reply.width = number;
    return reply;
}

// The real decoders, as the in-process calls below make them.
WorkerReply Decode(const ReceivedRequest& request) {
    const uint8_t* data = request.data.data();
    const size_t size = request.data.size();
    switch (request.operation) {
        case kDecode:
            switch (thumbnails::KindOf(data, size)) {
                case thumbnails::Kind::Movie:
                    if (auto poster = thumbnails::MoviePoster(data, size, request.side)) return PictureReply(*poster);
                    break;
                case thumbnails::Kind::CameraRaw:
                    if (auto preview = thumbnails::CameraRawPreview(data, size)) {
                        if (preview->encoded.empty()) return PictureReply(preview->pixels);
                        WorkerReply reply;
                        reply.picture = true;
                        reply.width = int32_t(preview->encoded.size());
                        reply.pixels = preview->encoded;
                        return reply;
                    }
                    break;
                case thumbnails::Kind::Photoshop:
                    if (auto composite = thumbnails::PhotoshopComposite(data, size, request.side))
                        return PictureReply(*composite);
                    break;
                case thumbnails::Kind::Other: break;
            }
            return WorkerReply{};
        case kHang: {
            volatile uint64_t spins = 0;
            for (;;) spins = spins + 1;
        }
        case kAllocate: {
            // As a decoder that believes a header's size: 64 MiB at a time, each written, none freed.
            std::vector<void*> blocks;
            for (;;) {
                void* block = std::malloc(size_t(64) << 20);
                if (!block) break;
                std::memset(block, 0xA5, size_t(64) << 20);
                blocks.push_back(block);
            }
            for (void* block : blocks) std::free(block);
            return WorkerReply{};
        }
        case kCrash:
            // As a decoder that follows a wild pointer.
            ::raise(SIGSEGV);
            return WorkerReply{};
        case kWriteFile: {
            const int fd = ::open(request.hint.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            return NumberReply(error);
        }
        case kOpenSocket: {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            return NumberReply(error);
        }
        case kMovieFile: {
            const off_t size = ::lseek(request.fd, 0, SEEK_END);
            if (auto poster = thumbnails::MoviePosterOfDescriptor(request.fd, uint64_t(size), request.side))
                return PictureReply(*poster);
            return WorkerReply{};
        }
        case kWarnThenDecode: {
            // As a decoder's library that warns on standard error before it gives its picture.
            std::fputs("Corrupt JPEG data: 2 extraneous bytes before marker 0xd9\n", stderr);
            std::fflush(stderr);
            ReceivedRequest decode = request;
            decode.operation = kDecode;
            return Decode(decode);
        }
        default: return WorkerReply{};
    }
}

// Re-entered as a worker, this program serves requests before any test runs, then ends.
std::vector<std::string> CommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string part;
    while (std::getline(in, part, '\0')) out.push_back(part);
    return out;
}

const bool kServedAsWorker = [] {
    std::vector<std::string> line = CommandLine();
    if (line.size() < 2 || line[1] != kWorkerArgument) return false;
    std::vector<char*> argv;
    for (std::string& s : line) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::_Exit(thumbnails::ServeRequests(int(line.size()), argv.data(), Decode));
}();

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

thumbnails::WorkerLimits TestLimits() {
    thumbnails::WorkerLimits limits;
    limits.memoryBytes = uint64_t(512) << 20;
    // A hang ends by the processor limit; the wall-time limit is for a worker that waits.
    limits.cpuSeconds = 2;
    limits.wallMilliseconds = 120000;
    return limits;
}

std::unique_ptr<DecodingWorkers> Pool(size_t workers = 1, thumbnails::WorkerLimits limits = TestLimits()) {
    return std::make_unique<DecodingWorkers>(std::vector<std::string>{SelfPath(), kWorkerArgument}, workers, limits);
}

WorkerRequest BytesRequest(uint32_t operation, const std::string& bytes) {
    WorkerRequest request;
    request.operation = operation;
    request.side = kSide;
    request.data = reinterpret_cast<const uint8_t*>(bytes.data());
    request.size = bytes.size();
    return request;
}

// The file LibRaw 0.20 crashes on in its TIFF directory parser, kept out of the fuzz harness's
// in-process replay.
std::string CrashInput() {
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(
        testsupport::FixturePath("../fuzz/regressions/thumbnails/out-of-process/cfa-pattern-count-36-libraw-segv"));
    return std::string(bytes.begin(), bytes.end());
}

// The movie's poster in process, to compare the worker's with.
thumbnails::Picture PosterHere(const std::string& bytes) {
    auto poster = thumbnails::MoviePoster(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kSide);
    EXPECT_TRUE(poster.has_value());
    return poster.value_or(thumbnails::Picture{});
}

void ExpectPoster(DecodingWorkers& pool, const std::string& movie, const thumbnails::Picture& want) {
    const auto reply = pool.Decode(BytesRequest(kDecode, movie), "clip.mp4");
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->picture);
    EXPECT_EQ(reply->width, want.width);
    EXPECT_EQ(reply->height, want.height);
    EXPECT_TRUE(reply->pixels == want.rgba);
}

TEST(DecodingWorker, ACrashHangOrAllocationBombCostsItsPictureOnly) {
    ASSERT_FALSE(kServedAsWorker);
    const std::string movie = testsupport::MediaFixture::Get().Bytes("Movies/clip.mp4");
    const thumbnails::Picture want = PosterHere(movie);
    const std::string crash = CrashInput();
    ASSERT_EQ(thumbnails::KindOf(reinterpret_cast<const uint8_t*>(crash.data()), crash.size()), thumbnails::Kind::CameraRaw);
    struct Case {
        const char* what;
        uint32_t operation;
        std::string bytes;
    };
    const Case cases[] = {
        {"a camera raw LibRaw crashes on", kDecode, crash},
        {"a decoder that follows a wild pointer", kCrash, "crash"},
        {"a decoder that never ends", kHang, "hang"},
        {"a decoder that allocates without end", kAllocate, "bomb"},
    };
    auto pool = Pool();
    ExpectPoster(*pool, movie, want);
    size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t started = pool->Started();
        const auto reply = pool->Decode(BytesRequest(c.operation, c.bytes), c.what);
        // A decoder that gave up on its memory answers "no picture"; the others cost the worker.
        EXPECT_TRUE(!reply || !reply->picture);
        if (!reply) ++failures;
        EXPECT_EQ(pool->Failures(), failures);
        // The next picture: a worker (a new one where the last ended) decodes it right.
        ExpectPoster(*pool, movie, want);
        EXPECT_EQ(pool->Started(), reply ? started : started + 1);
        // The file that stopped a worker is not handed to one again.
        if (!reply) {
            EXPECT_FALSE(pool->Decode(BytesRequest(c.operation, c.bytes), c.what).has_value());
            EXPECT_EQ(pool->Started(), started + 1);
            EXPECT_EQ(pool->Failures(), failures);
        }
    }
    // The crashes and the hang cost their worker.
    EXPECT_GE(failures, 3u);
}

TEST(DecodingWorker, WorkersAreReusedAndShareThePicturesOfManyCallers) {
    const std::string movie = testsupport::MediaFixture::Get().Bytes("Movies/clip.mp4");
    const thumbnails::Picture want = PosterHere(movie);
    auto pool = Pool(2);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) ExpectPoster(*pool, movie, want);
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_LE(pool->Started(), 2u);
    EXPECT_GE(pool->Started(), 1u);
    EXPECT_EQ(pool->Failures(), 0u);
}

TEST(DecodingWorker, AWorkerWritesNoFileAndOpensNoSocket) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "written").string();
    auto pool = Pool();
    WorkerRequest write = BytesRequest(kWriteFile, "");
    write.hint = path;
    const auto written = pool->Decode(write, "a write", 1);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->width, EPERM);
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto socket = pool->Decode(BytesRequest(kOpenSocket, ""), "a socket", 2);
    ASSERT_TRUE(socket.has_value());
    EXPECT_EQ(socket->width, EPERM);
    EXPECT_EQ(pool->Failures(), 0u);
}

TEST(DecodingWorker, AFileIsHandedOverOpenAndReadWhereTheDecoderAsks) {
    const std::string movie = testsupport::MediaFixture::Get().Bytes("Movies/clip.mp4");
    const thumbnails::Picture want = PosterHere(movie);
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "clip.mp4").string();
    std::ofstream(path, std::ios::binary) << movie;
    uint64_t size = 0;
    const int fd = thumbnails::OpenRegularFile(path, size);
    ASSERT_GE(fd, 0);
    auto pool = Pool();
    WorkerRequest request;
    request.operation = kMovieFile;
    request.side = kSide;
    request.fd = fd;
    const auto reply = pool->Decode(request, path, 7);
    ::close(fd);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->picture);
    EXPECT_EQ(reply->width, want.width);
    EXPECT_EQ(reply->height, want.height);
    EXPECT_TRUE(reply->pixels == want.rgba);
}

// The program's standard error may be a log file, which the worker inherits: a decoder's warning
// written there (the worker may grow no file) costs neither the picture nor the worker.
TEST(DecodingWorker, AWarningOnStandardErrorThatIsAFileCostsNothing) {
    const std::string movie = testsupport::MediaFixture::Get().Bytes("Movies/clip.mp4");
    const thumbnails::Picture want = PosterHere(movie);
    testsupport::TempDir dir;
    const std::string log = (dir.path() / "program.log").string();
    std::ofstream(log) << "the program's log so far\n";
    std::fflush(stderr);
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    const int file = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, 2), 2);
    ::close(file);
    std::optional<WorkerReply> reply;
    size_t failures = 0;
    {
        auto pool = Pool();
        reply = pool->Decode(BytesRequest(kWarnThenDecode, movie), "warns.mp4");
        failures = pool->Failures();
    }
    ::dup2(saved, 2);
    ::close(saved);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->picture);
    EXPECT_EQ(reply->width, want.width);
    EXPECT_TRUE(reply->pixels == want.rgba);
    EXPECT_EQ(failures, 0u);
}

TEST(DecodingWorker, AMissingProgramGivesNoPicture) {
    DecodingWorkers pool({"/nonexistent/brelvox-picture-decoder"}, 1, TestLimits());
    EXPECT_FALSE(pool.Decode(BytesRequest(kDecode, "bytes"), "bytes").has_value());
    EXPECT_EQ(pool.Started(), 0u);
}

}  // namespace decodingworker_test
