// Thumbnails of found movies in the result window's grid: the real window, operations layer, decoder and
// event loop (offscreen, Qt's timers, no test clock) on a FAT32 image holding N deleted movies (the
// media fixture's MP4, QuickTime, M4V and AVI clips in turn, 2-13 KB each), quick-scanned by the
// window. The grid shows the movies' folder and is scrolled a page at a time, each page once its
// thumbnails are in, until every movie has its poster. Printed per round:
//   - time per thumbnail: the grid's wall time from its first page to its last poster, over N; and the
//     decoder's own time per poster (the grid's loader thread decodes the private copies one by one);
//   - the main thread's longest busy stretch meanwhile (the longest a 1 ms heartbeat timer waited
//     beyond its beat; target below 50 ms), and how many stretches passed 16 ms (a frame); the switch
//     to the grid view itself (its first items made) is timed apart;
// beside the peer: ffmpeg making a 192 x 192 poster of each of the same files, a process per file as a
// desktop thumbnailer runs it (wall time per file), in the same run. The posters are decoded by the
// program's decoding workers (separate processes); --compare runs each round twice, first with the
// decoders called in the grid's own process as before the workers, then through the workers, and
// prints both.
//
//   movie_thumbnails [--smoke] [--compare] [--movies N] [--rounds R] [--no-peer] [--stretches] [--settle S] [WORK]
// --smoke: 12 movies, one round, no peer; fails unless every movie got its poster.
// --stretches: also prints each main-thread stretch over the target, with where it began on the
// monotonic clock, to find it among the samples of `perf record -k CLOCK_MONOTONIC`.
// --settle S: each round waits S seconds after switching to the grid (its first items' fade-in over)
// before it pages and watches the main thread; the time per thumbnail then includes the wait.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "BridgeBench.h"
#include "Machine.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/UINotifications.h"
#include "support/MediaFixture.h"
#include "ui/app/CompositionRoot.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/controls/CNGridView.h"
#include "ui/kit/Application.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/PictureDecoding.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBusyTarget = 0.050;
constexpr double kFrame = 0.016;
// The grid's cells are this many points square.
constexpr double kCellSide = 150;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The windows' decoder, timing and counting the posters it makes.
class TimedDecoder : public IImageDecoder {
public:
    IconImage DecodeBytes(const char* data, size_t size, int side) override {
        if (!m_inProcess) return m_inner.DecodeBytes(data, size, side);
        QImage image = kit::DecodeBytesHere(reinterpret_cast<const uint8_t*>(data), size, side);
        return image.isNull() ? nullptr : std::make_shared<kit::DecodedPicture>(std::move(image));
    }
    IconImage DecodeFile(const std::string& path, int side) override {
        const auto start = Clock::now();
        IconImage image = m_inProcess ? DecodeHere(path, side) : m_inner.DecodeFile(path, side);
        const double took = Seconds(Clock::now() - start);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_seconds += took;
        if (image) ++m_posters;
        return image;
    }
    size_t posters() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_posters;
    }
    double seconds() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seconds;
    }
    void reset() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_posters = 0;
        m_seconds = 0;
    }
    // The decoders called in this process (as before the workers) rather than in the workers.
    void setInProcess(bool inProcess) { m_inProcess = inProcess; }

private:
    static IconImage DecodeHere(const std::string& path, int side) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return nullptr;
        const size_t slash = path.rfind('/');
        QImage image = kit::DecodeFileHere(fd, slash == std::string::npos ? path : path.substr(slash + 1), side);
        ::close(fd);
        return image.isNull() ? nullptr : std::make_shared<kit::DecodedPicture>(std::move(image));
    }

    std::atomic<bool> m_inProcess{false};
    kit::ImageDecoder m_inner;
    std::mutex m_mutex;
    size_t m_posters = 0;
    double m_seconds = 0;
};

// The main thread's processor time so far, in seconds.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The main thread's busy stretches, seen as a heartbeat timer of 1 ms sees them: the longest wait
// between two beats beyond the beat is the longest time the event loop could serve nothing else. On a
// loaded machine a stretch also holds the time the thread waited for a processor: the main thread's
// own processor time in each stretch is kept beside it.
class BusyWatch {
public:
    BusyWatch() {
        m_beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double cpu = ThreadSeconds();
            const double stretch = Seconds(now - m_last) - kBeat;
            const double working = cpu - m_lastCpu;
            m_last = now;
            m_lastCpu = cpu;
            m_longest = std::max(m_longest, stretch);
            m_longestWorking = std::max(m_longestWorking, working);
            if (stretch > kFrame) ++m_overFrame;
            if (stretch > kBusyTarget) m_over.push_back({Seconds(now.time_since_epoch()) - stretch, stretch, working});
        });
    }
    void start() {
        m_longest = 0;
        m_longestWorking = 0;
        m_overFrame = 0;
        m_over.clear();
        m_last = Clock::now();
        m_lastCpu = ThreadSeconds();
        m_beat.start(int(kBeat * 1000));
    }
    void stop() { m_beat.stop(); }
    double longest() const { return m_longest; }
    double longestWorking() const { return m_longestWorking; }
    int overFrame() const { return m_overFrame; }
    // The stretches over the target: where each began (seconds of the monotonic clock, as
    // `perf record -k CLOCK_MONOTONIC` stamps its samples), how long it was and the processor time in it.
    struct Stretch {
        double start;
        double seconds;
        double working;
    };
    const std::vector<Stretch>& overTarget() const { return m_over; }

private:
    static constexpr double kBeat = 0.001;
    QTimer m_beat;
    Clock::time_point m_last;
    double m_lastCpu = 0;
    double m_longest = 0;
    double m_longestWorking = 0;
    int m_overFrame = 0;
    std::vector<Stretch> m_over;
};

// Turns the event loop until done holds or limit seconds pass; false on the limit.
bool RunUntil(const std::function<bool()>& done, double limit) {
    QEventLoop loop;
    QTimer poll;
    const auto start = Clock::now();
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        met = done();
        if (met || Seconds(Clock::now() - start) > limit) loop.quit();
    });
    poll.start(5);
    loop.exec();
    return met;
}

// N deleted movies in /Movies of a FAT32 image: the fixture's four clips in turn.
std::string MakeImage(const fs::path& folder, int movies) {
    const fs::path image = folder / ("movies-" + std::to_string(movies) + ".img");
    if (fs::exists(image)) return image.string();
    const fs::path staged = folder / "staged";
    fs::remove_all(staged);
    fs::create_directories(staged);
    const char* clips[] = {"Movies/clip.mp4", "Movies/clip.mov", "Movies/clip.m4v", "Movies/clip.avi"};
    for (int n = 0; n < movies; ++n) {
        const std::string clip = clips[n % 4];
        const std::string bytes = testsupport::MediaFixture::Get().Bytes(clip);
        char name[32];
        std::snprintf(name, sizeof name, "movie-%04d%s", n, clip.substr(clip.rfind('.')).c_str());
        std::ofstream(staged / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::string make = "MTOOLS_SKIP_CHECK=1 mkfs.fat -F 32 -n MOVIES -C " + Quoted(image) + " 65536 >/dev/null" +
                             " && MTOOLS_SKIP_CHECK=1 mmd -i " + Quoted(image) + " ::/Movies" +
                             " && MTOOLS_SKIP_CHECK=1 mcopy -i " + Quoted(image) + " " + Quoted(staged) + "/* ::/Movies/" +
                             " && MTOOLS_SKIP_CHECK=1 mdel -i " + Quoted(image) + " '::/Movies/*'";
    if (std::system(make.c_str()) != 0) {
        fs::remove(image);
        return {};
    }
    return image.string();
}

struct Round {
    double show = -1;          // switching to the grid (its first items made), on the main thread
    double perThumbnail = -1;  // the grid's wall time per poster
    double decode = -1;        // the decoder's own time per poster
    double busiest = -1;       // the main thread's longest stretch
    double working = -1;       // the most processor time the main thread used in one stretch
    int overFrame = 0;
    size_t posters = 0;
    std::vector<BusyWatch::Stretch> over;  // the stretches over the target
};

// The path tree's folder of that name below the volume's root.
OpNodeData::Ptr Folder(KXDeletailWindowController& window, const std::string& name) {
    for (const auto& root : window.trees().roots(ResultTreesPane::kPathTree))
        for (const auto& child : root->children())
            if (const auto* node = std::get_if<OpNodeData::Ptr>(&child); node && *node && (*node)->name() == name)
                return *node;
    return nullptr;
}

// How many files the path tree's Movies folder shows: a scan's last files reach the window with the
// refresh that follows its end.
size_t MoviesShown(KXDeletailWindowController& window, IUIController& controller) {
    const OpNodeData::Ptr folder = Folder(window, "Movies");
    std::vector<IFileNode*> files;
    if (folder) controller.GetFileNodeToArray(&files, folder.get());
    return files.size();
}

// Shows the folder's movies in the grid and scrolls it a page at a time until every movie has its poster.
// (The window's own "loading finished" state is not waited for: its last hand-over can reach the main
// thread before the loader counts its last job done, and the state then stays "loading".)
Round GridRound(KXDeletailWindowController& window, TimedDecoder& decoder, BusyWatch& busy, size_t movies,
                double settle) {
    Round round;
    CNGridView* grid = window.layout().gridMainView;
    CNGridScrollView* scroll = grid->enclosingScrollView();
    int64_t made = 0;
    double y = 0;
    Clock::time_point start;
    // The folder in the list, then the grid over it, from its top.
    const auto choose = [&] {
        window.layout().segment->setSelectedSegment(0);
        window.segmentSelect();
        window.selectOutlineListWithOpNodeData(Folder(window, "Movies"), true);
        decoder.reset();
        start = Clock::now();
        window.layout().segment->setSelectedSegment(1);
        window.segmentSelect();
        round.show = Seconds(Clock::now() - start);
        scroll->scrollToY(0);
        made = 0;
        y = 0;
    };
    choose();
    // The grid's first items fade in as it opens; with a settle time they have faded in (and the
    // first page's posters may be in) before the paging and the watch begin.
    if (settle > 0) RunUntil([] { return false; }, settle);
    busy.start();
    // Items are made for the visible rows (and one more); each one's poster is decoded once. Pages
    // overlap by a row, so no item is scrolled past unmade. A refresh that closes the scan late (on a
    // loaded machine, after the tree showed every movie) chooses the volume's root again: the folder is
    // then chosen anew and the round starts over.
    int chosenAgain = 0;
    const bool done = RunUntil(
        [&] {
            if (grid->numberOfItems() < movies && chosenAgain < 5) {
                ++chosenAgain;
                choose();
                return false;
            }
            for (int64_t i = made; i < int64_t(movies) && i < made + 256; ++i)
                if (grid->visibleItemAtIndex(i)) made = i + 1;
            if (decoder.posters() >= movies) return true;
            // The next page once this one's posters are in.
            if (made == 0 || decoder.posters() < size_t(made)) return false;
            y += std::max(1.0, double(scroll->height()) - kCellSide);
            scroll->scrollToY(y);
            return false;
        },
        600);
    // The last posters applied (each a moment after it is handed over).
    RunUntil([] { return false; }, 0.05);
    busy.stop();
    round.perThumbnail = Seconds(Clock::now() - start) / double(std::max<size_t>(1, movies));
    round.posters = decoder.posters();
    round.decode = round.posters ? decoder.seconds() / double(round.posters) : -1;
    round.busiest = busy.longest();
    round.working = busy.longestWorking();
    round.overFrame = busy.overFrame();
    round.over = busy.overTarget();
    if (!done) std::fprintf(stderr, "the grid did not show every poster in time (%zu of %zu)\n", round.posters, movies);
    return round;
}

// ffmpeg's 192 x 192 poster of each staged movie, a process per file: seconds per file.
double PeerPerFile(const fs::path& folder) {
    const fs::path out = folder / "peer";
    fs::remove_all(out);
    fs::create_directories(out);
    size_t files = 0;
    const auto start = Clock::now();
    for (const auto& entry : fs::directory_iterator(folder / "staged")) {
        const std::string command = "ffmpeg -nostdin -loglevel error -y -i " + Quoted(entry.path()) +
                                    " -frames:v 1 -vf scale=192:192:force_original_aspect_ratio=decrease " +
                                    Quoted(out / (entry.path().filename().string() + ".png"));
        if (std::system(command.c_str()) == 0) ++files;
    }
    const double seconds = Seconds(Clock::now() - start);
    fs::remove_all(out);
    return files ? seconds / double(files) : -1;
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    bool compare = false;
    bool peer = true;
    bool stretches = false;
    double settle = 0;
    int movies = 1000;
    int rounds = 3;
    fs::path folder = fs::temp_directory_path() / "brelvox-bench-movies";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        else if (std::strcmp(argv[i], "--compare") == 0) compare = true;
        else if (std::strcmp(argv[i], "--movies") == 0 && i + 1 < argc) movies = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-peer") == 0) peer = false;
        else if (std::strcmp(argv[i], "--stretches") == 0) stretches = true;
        else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) settle = std::max(0.0, std::atof(argv[++i]));
        else folder = argv[i];
    }
    if (smoke) {
        movies = 12;
        rounds = 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::Application::shared().installMainThreadQueue();
    app::CompositionRoot root;
    TimedDecoder decoder;
    SetImageDecoder(&decoder);

    fs::create_directories(folder);
    const std::string image = MakeImage(folder, movies);
    if (image.empty()) return 1;
    KXUIDeviceData::Config config;
    config.enumerator = [image]() -> std::unique_ptr<IEnumDeviceEx> {
        return std::make_unique<bridgebench::ImageEnumerator>(image);
    };
    KXUIDeviceData::instance().Configure(config);
    IUIController& controller = root.controller();
    KXUIController::initFileType();
    controller.initFileType();
    controller.SetRecoveryType(127);
    controller.NotifiyDeviceInfoAfterInit(ui_notification::kInitFinished);
    DiskVolumeNodeData::Rows rows;
    if (!RunUntil([&] {
            rows.clear();
            controller.GetDeviceInfoToArray(&rows);
            return !rows.empty() && rows[0]->children() && !rows[0]->children()->empty();
        }, 60))
        return 1;

    auto window = std::make_unique<KXDeletailWindowController>();
    window->window()->show();
    window->startScan({rows[0]->children()->front(), rows[0]->diskPath(), 1, 0});
    // The window has closed the result (chosen the volume's root) and its tree shows every movie.
    if (!RunUntil(
            [&] {
                return !controller.IsScanRunning() && window->state().resultEnded &&
                       MoviesShown(*window, controller) >= size_t(movies);
            },
            600)) {
        std::fprintf(stderr, "the scan did not end\n");
        window.reset();
        KXUIController::JoinWorkers();
        return 1;
    }
    BusyWatch busy;
    std::vector<Round> results, inProcess;
    for (int r = 0; r < rounds; ++r) {
        if (compare) {
            decoder.setInProcess(true);
            inProcess.push_back(GridRound(*window, decoder, busy, size_t(movies), settle));
            decoder.setInProcess(false);
        }
        results.push_back(GridRound(*window, decoder, busy, size_t(movies), settle));
    }
    const double peerSeconds = smoke || !peer ? -1 : PeerPerFile(folder);

    std::printf("movie_thumbnails: %d deleted movies, %d rounds, load %.1f\n", movies, rounds, machine::LoadAverage());
    double gridPerThumbnail = 0;
    for (const auto* set : {&inProcess, &results}) {
        if (set->empty()) continue;
        const char* how = set == &results ? "decoding workers" : "decoders in process";
        std::vector<double> perThumbnail, decode, busiest, working;
        for (const Round& round : *set) {
            perThumbnail.push_back(round.perThumbnail);
            decode.push_back(round.decode);
            busiest.push_back(round.busiest);
            working.push_back(round.working);
            std::printf("round (%s): %zu posters, %.2f ms per thumbnail in the grid, %.2f ms decoding each, longest "
                        "main-thread stretch %.1f ms (at most %.1f ms of processor time in one), %d stretches over 16 ms "
                        "(switching to the grid %.1f ms before)\n",
                        how, round.posters, round.perThumbnail * 1e3, round.decode * 1e3, round.busiest * 1e3,
                        round.working * 1e3, round.overFrame, round.show * 1e3);
            if (stretches)
                for (const BusyWatch::Stretch& stretch : round.over)
                    std::printf("  stretch from %.6f: %.1f ms, %.1f ms of processor time\n", stretch.start,
                                stretch.seconds * 1e3, stretch.working * 1e3);
        }
        const double longest = *std::max_element(busiest.begin(), busiest.end());
        const double mostWork = *std::max_element(working.begin(), working.end());
        std::printf("grid (%s): %.2f ms per thumbnail (median), %.0f thumbnails per second, decoder %.2f ms per poster; "
                    "main thread's longest busy stretch %.1f ms (target < %.0f ms: %s), at most %.1f ms of its own "
                    "processor time in one stretch\n",
                    how, Median(perThumbnail) * 1e3, 1.0 / Median(perThumbnail), Median(decode) * 1e3, longest * 1e3,
                    kBusyTarget * 1e3, longest < kBusyTarget ? "holds" : "not met", mostWork * 1e3);
        gridPerThumbnail = Median(perThumbnail);
    }
    if (peerSeconds > 0)
        std::printf("ffmpeg, a process per movie: %.2f ms per thumbnail; ffmpeg / grid %.2f\n", peerSeconds * 1e3,
                    peerSeconds / gridPerThumbnail);
    window.reset();
    // The scan's and the devices' workers end before the process does.
    KXUIController::JoinWorkers();
    SetImageDecoder(nullptr);
    bool ok = true;
    for (const auto* set : {&inProcess, &results})
        for (const Round& round : *set) ok = ok && round.posters == size_t(movies);
    if (!ok) std::fprintf(stderr, "not every movie got its poster\n");
    return ok ? 0 : 1;
}
