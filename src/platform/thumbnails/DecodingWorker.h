// Pictures of found files are decoded in helper processes: the decoders (LibRaw, FFmpeg, MagickCore,
// the image plugins) parse untrusted bytes and some of them crash, loop or allocate without end on a
// hostile file. A pool of worker processes, started when the first picture is asked for and reused,
// each with limits on memory and processor time and a wall-time limit per picture, and without the
// right to write files: a worker that crashes, runs past a limit or hangs costs that picture only (no
// picture, the worker is started again for the next one, the log names the file once) and a file that
// stopped a worker is not handed to one again while this pool lives.
//
// The worker is a program of its own (or the calling program re-entered) that calls ServeRequests with
// its decoding function; requests and replies go over a socket at the worker's descriptor 0, the bytes
// written through it, a file's descriptor passed along with it. No toolkit types.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace thumbnails {

struct WorkerLimits {
    // Address space of a worker (setrlimit; under the sanitizers, which reserve far more, the resident
    // size their runtime watches instead).
    uint64_t memoryBytes = uint64_t(2) << 30;
    // Processor time one picture may take (all the worker's threads), and the time the caller waits
    // for its answer.
    int cpuSeconds = 20;
    int wallMilliseconds = 30000;
};

// One picture to decode. What the operation and the hint mean is the worker's business; data is the
// file's bytes, or fd (>= 0) the open file (read only, by the worker, where its decoder asks).
struct WorkerRequest {
    uint32_t operation = 0;
    int32_t side = 0;
    std::string hint;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int fd = -1;
};

// The worker's answer: a picture (format and stride the worker's own), or none.
struct WorkerReply {
    bool picture = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;
};

// What a worker receives (the bytes copied in, the descriptor its own).
struct ReceivedRequest {
    uint32_t operation = 0;
    int32_t side = 0;
    std::string hint;
    std::vector<uint8_t> data;
    int fd = -1;
};

class DecodingWorkers {
public:
    // program and its arguments (program first) start a worker; at most workers run at once.
    DecodingWorkers(std::vector<std::string> command, size_t workers, WorkerLimits limits = {});
    ~DecodingWorkers();
    DecodingWorkers(const DecodingWorkers&) = delete;
    DecodingWorkers& operator=(const DecodingWorkers&) = delete;

    // The reply of a worker to request; nothing when the worker failed on it (crashed, ran past a
    // limit, hung, could not start) or the file stopped a worker before. name is the file as the log
    // names it; key tells the file apart from others (its bytes' digest by default).
    std::optional<WorkerReply> Decode(const WorkerRequest& request, const std::string& name,
                                      std::optional<uint64_t> key = std::nullopt);

    // Workers started so far (restarts included), and pictures that cost a worker.
    size_t Started() const;
    size_t Failures() const;

private:
    struct Worker;
    std::unique_ptr<Worker> Take();
    void Give(std::unique_ptr<Worker> worker);
    bool Start(Worker& worker);

    const std::vector<std::string> m_command;
    const size_t m_capacity;
    const WorkerLimits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_free;
    std::vector<std::unique_ptr<Worker>> m_idle;
    size_t m_running = 0;
    size_t m_started = 0;
    size_t m_failures = 0;
    std::set<uint64_t> m_killers;
};

// A digest of bytes that tells files apart (not a cryptographic one).
uint64_t BytesDigest(const uint8_t* data, size_t size);

// The worker's side: applies the limits its command line carries (the pool adds them to the command)
// and the sandbox (no new privileges, no writes to files, no sockets, no programs run), then answers
// the requests arriving at descriptor 0 with decode until the other end closes; returns the exit
// status. decode runs one request at a time; a request it throws on gets no picture.
int ServeRequests(int argc, char** argv, const std::function<WorkerReply(const ReceivedRequest&)>& decode);

}  // namespace thumbnails
