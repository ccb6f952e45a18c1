// The result window on a large result: the program's test build (offscreen, its test switch) on the
// FAT32 image of bench/fat/make-image.sh as a USB disk of a fake kernel tree, driven by a step script.
// Each round runs, in alternating order:
//   - the window's quick scan: from the moment the operations layer runs the scan until the window
//     shows its end (the script's "time" laps), beside brelvox-scan --quick --list - of the same image
//     as a whole process (wall and processor time);
//   - the window's deep scan of the same disk, which lists every file (the quick scan lists only the
//     few deleted files whose folders' first clusters survive), then on that tree: switching to the
//     type tab and back, choosing the largest folder, sorting it by name (the list shows this folder's
//     files last name first: the first click's descending order keeps that order, the second click
//     reverses it) and by size, ticking it, and ticking the whole volume. Each action's figure is the
//     main thread's time from the click's event until the event loop is idle again (the program's
//     test driver measures it inside the program).
// Headline: the median of the rounds' window / brelvox-scan ratios (target <= 1.2) and each action's
// median (target < 1 s), with processor time beside wall time and the machine's load.
//
//   ui_browse [--smoke] [--files N] [--rounds N] [WORK]
// --smoke: 2,000 files, one round, only checks that every step ran and printed its figures.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DeepBench.h"
#include "Machine.h"
#include "support/UsbStick.h"

namespace {

namespace fs = std::filesystem;
using deepbench::Child;

// The list's columns by number: 0 the tick box, 1 the name, 2 the size.
constexpr int kNameColumn = 1;
constexpr int kSizeColumn = 2;
// The generator's files per folder.
constexpr int kPerFolder = 200;
// The tree builder rests this long after it first shows a volume's root, so that the window can show
// it (the engine driver turns that rest off): the window's scan holds it, brelvox-scan's does not.
constexpr double kFirstShowRest = 1.0;
// The scan operation waits this long before it starts the engine (the driver does not).
constexpr double kScanStartPause = 0.08;

struct Lap {
    double lap = -1, lapCpu = -1, busy = -1, cpu = -1;
};

// The "brelvox: time LABEL lap S lap-cpu S busy S cpu S" lines of a run.
std::map<std::string, Lap> Laps(const std::string& out) {
    std::map<std::string, Lap> laps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("brelvox: time ", 0) != 0) continue;
        std::istringstream words(line.substr(14));
        std::string label, key;
        Lap lap;
        words >> label;
        for (double value = 0; words >> key >> value;) {
            if (key == "lap") lap.lap = value;
            if (key == "lap-cpu") lap.lapCpu = value;
            if (key == "busy") lap.busy = value;
            if (key == "cpu") lap.cpu = value;
        }
        laps[label] = lap;
    }
    return laps;
}

// The wizard with every type and the given mode, the device page's volume, Scan, the end.
std::string ScanSteps(const char* mode, bool timeTheScan) {
    std::string steps = "wait-for shown main 120\n"
                        "wait-for enabled type.next 120\n"
                        "click " + std::string(mode) + "\n"
                        "click type.next\n"
                        "wait-for shown disk.outline 120\n"
                        "click disk.row:1\n"
                        "click disk.scan\n";
    // A scan of the smoke's tiny image may end before the driver looks: only the full run times it.
    if (timeTheScan) steps += "wait-for scanning result 120\ntime scan-start\n";
    steps += "wait-for hidden result.stop 3600\n"
             "time scan\n";
    return steps;
}

std::string QuickScript(bool full) { return ScanSteps("type.deleted", full) + "quit\n"; }

// The actions on the deep scan's tree. The dump opens every folder, so that the largest is a row shown.
std::string DeepScript(const fs::path& work, const std::string& folder) {
    const std::string row = "\"result.path-row@" + folder + "\"";
    const std::string tick = "\"result.path-tick@" + folder + "\"";
    return ScanSteps("type.complete", false) + "dump result.path-tree " + (work / "deep-tree.txt").string() +
           "\n"
           "click result.type-tab\n"
           "time type-tab\n"
           "click result.path-tab\n"
           "time path-tab\n"
           "click " + row + "\n"
           "time choose-folder\n"
           "dump result.list " + (work / "deep-list.txt").string() + "\n"
           "click result.list-header:" + std::to_string(kNameColumn) + "\n"
           "time sort-name\n"
           "click result.list-header:" + std::to_string(kNameColumn) + "\n"
           "time sort-name-again\n"
           "click result.list-header:" + std::to_string(kSizeColumn) + "\n"
           "time sort-size\n"
           "click " + tick + "\n"
           "time tick-folder\n"
           "click result.path-root-tick:0\n"
           "time tick-volume\n"
           "quit\n";
}

void Prepare(const fs::path& work) {
    const fs::path home = work / "home";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brelvox-bench-bus", 1);
    unsetenv("BRELVOX_SCREENSHOT");
}

Child RunWindow(const std::string& brelvox, const fs::path& kernel, const fs::path& script, const std::string& text) {
    std::ofstream(script, std::ios::trunc) << text;
    setenv("BRELVOX_TEST", ("kernel-roots=" + kernel.string() + ";script=" + script.string()).c_str(), 1);
    // Fresh settings each run: nothing of one run's choices carries into the next.
    fs::remove_all(script.parent_path() / "home" / "Brelvox");
    return deepbench::Run({brelvox, "en*loaderflag*"});
}

bool Failed(const Child& run, const char* what) {
    if (run.status == 0) return false;
    std::fprintf(stderr, "ui_browse: %s ended with %d:\n%s\n", what, run.status, run.out.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    long files = 100000;
    int rounds = 5;
    fs::path work = fs::temp_directory_path() / "brelvox-ui-browse";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke")) smoke = true;
        else if (!std::strcmp(argv[i], "--files") && i + 1 < argc) files = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else work = argv[i];
    }
    if (smoke) {
        files = 2000;
        rounds = 1;
    }
    fs::create_directories(work);
    work = fs::canonical(work);
    const fs::path bin = fs::path(deepbench::Self()).parent_path() / "../..";
    const std::string brelvox = BRELVOX_TEST_PROGRAM;
    const std::string scanner = fs::weakly_canonical(bin / "tools/brelvox-scan").string();
    for (const std::string& program : {brelvox, scanner})
        if (!fs::exists(program)) {
            std::fprintf(stderr, "ui_browse: %s is not built\n", program.c_str());
            return 1;
        }
    Prepare(work);

    // The image, a bare FAT32 volume.
    const fs::path image = work / ("fat-" + std::to_string(files) + ".img");
    if (!fs::exists(image)) {
        const std::string make = std::string("bash '") + BRELVOX_BENCH_FAT_DIR + "/make-image.sh' '" + image.string() +
                                 "' " + std::to_string(files);
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "ui_browse: could not make the image\n");
            return 1;
        }
    }
    // The volume at sector 2048 of an MBR disk (a sparse file), as a stick's one partition.
    constexpr unsigned long long kStart = 2048;
    const unsigned long long sectors = (fs::file_size(image) + 511) / 512;
    const fs::path disk = work / "disk.img";
    const std::string makeDisk = "rm -f '" + disk.string() + "' && truncate -s " + std::to_string((kStart + sectors) * 512) +
                                 " '" + disk.string() + "' && printf 'label: dos\\nstart=" + std::to_string(kStart) +
                                 ", size=" + std::to_string(sectors) + ", type=c\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
                                 disk.string() + "' && dd if='" + image.string() + "' of='" + disk.string() +
                                 "' bs=1M seek=1 conv=notrunc,sparse status=none";
    if (std::system(makeDisk.c_str()) != 0) {
        std::fprintf(stderr, "ui_browse: could not make the disk (sfdisk, dd)\n");
        return 1;
    }
    const fs::path kernel = work / "kernel";
    fs::remove_all(kernel);
    const testsupport::UsbStick stick(kernel, disk,
                                      testsupport::UsbStick::Partition{.start = kStart, .sectors = sectors, .major = 240, .minor = 17});
    // The largest folder of the tree: the generator fills them in order, 200 files each.
    const std::string largest = "folder 0001";
    const fs::path script = work / "run.steps";

    const double loadBefore = machine::LoadAverage();
    std::vector<double> ratios, window, windowCpu, mainCpu, driver, driverCpu;
    std::map<std::string, std::vector<double>> busy, cpu;
    for (int round = 0; round < rounds; ++round) {
        Child quick, cli, deep;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                quick = RunWindow(brelvox, kernel, script, QuickScript(!smoke));
                if (Failed(quick, "the window's quick scan")) return 1;
            } else {
                cli = deepbench::Run({scanner, "--quick", "--list", "-", image.string()}, "", true);
                if (Failed(cli, "brelvox-scan --quick")) return 1;
            }
        }
        const std::map<std::string, Lap> q = Laps(quick.out);
        if (!q.count("scan")) {
            std::fprintf(stderr, "ui_browse: the quick run printed no scan time:\n%s\n", quick.out.c_str());
            return 1;
        }
        const double scan = q.at("scan").lap;
        ratios.push_back(scan / cli.wall);
        window.push_back(scan);
        windowCpu.push_back(quick.cpu);
        driver.push_back(cli.wall);
        driverCpu.push_back(cli.cpu);
        mainCpu.push_back(q.at("scan").lapCpu);
        std::printf("round %d: window quick scan %.3f s (its main thread's processor %.3f s; the process's %.3f s), "
                    "brelvox-scan %.3f s (processor %.3f s): ratio %.3f\n",
                    round + 1, scan, q.at("scan").lapCpu, quick.cpu, cli.wall, cli.cpu, scan / cli.wall);

        deep = RunWindow(brelvox, kernel, script, DeepScript(work, largest));
        if (Failed(deep, "the window's deep scan and actions")) return 1;
        const std::map<std::string, Lap> d = Laps(deep.out);
        std::printf("round %d: deep scan in the window %.3f s;", round + 1, d.count("scan") ? d.at("scan").lap : -1.0);
        for (const char* action : {"type-tab", "path-tab", "choose-folder", "sort-name", "sort-name-again", "sort-size", "tick-folder",
                                   "tick-volume"}) {
            const auto found = d.find(action);
            if (found == d.end() || found->second.busy < 0) {
                std::fprintf(stderr, "ui_browse: no figure for %s:\n%s\n", action, deep.out.c_str());
                return 1;
            }
            busy[action].push_back(found->second.busy);
            cpu[action].push_back(found->second.cpu);
            std::printf(" %s %.4f s (processor %.4f s)", action, found->second.busy, found->second.cpu);
        }
        std::printf("\n");
        std::fflush(stdout);
        // The actions acted on the folder: the list showed its files.
        std::ifstream list(work / "deep-list.txt");
        int rows = 0;
        for (std::string line; std::getline(list, line);) rows += line.rfind("row\t", 0) == 0;
        if (rows != kPerFolder && !(smoke && rows > 0)) {
            std::fprintf(stderr, "ui_browse: the chosen folder listed %d files, not %d\n", rows, kPerFolder);
            return 1;
        }
    }
    const double loadAfter = machine::LoadAverage();

    // The largest folder's rows as the deep scan's tree shows them (for the record).
    std::printf("\nimage: %ld files, %s; largest folder \"%s\"\n", files, image.c_str(), largest.c_str());
    std::printf("window quick scan / brelvox-scan --quick --list -: %.3f (median of %d rounds' ratios; target <= 1.2); "
                "window %.3f s, brelvox-scan %.3f s (medians); processor: the window's main thread during its scan %.3f s, "
                "its whole process %.3f s, brelvox-scan %.3f s\n",
                deepbench::Median(ratios), rounds, deepbench::Median(window), deepbench::Median(driver),
                deepbench::Median(mainCpu), deepbench::Median(windowCpu), deepbench::Median(driverCpu));
    std::vector<double> lessRest, lessPauses;
    for (size_t i = 0; i < window.size(); ++i) {
        lessRest.push_back((window[i] - kFirstShowRest) / driver[i]);
        lessPauses.push_back((window[i] - kFirstShowRest - kScanStartPause) / driver[i]);
    }
    std::printf("the same less the tree builder's %.1f s rest after it first shows the volume: %.3f\n", kFirstShowRest,
                deepbench::Median(lessRest));
    std::printf("the same less that rest and the scan operation's %.0f ms pause before it starts the engine: %.3f\n",
                kScanStartPause * 1000, deepbench::Median(lessPauses));
    bool met = deepbench::Median(ratios) <= 1.2;
    for (const auto& [action, seconds] : busy) {
        const double median = deepbench::Median(seconds);
        std::printf("main thread, %-14s %.4f s wall, %.4f s processor (median; target < 1 s)\n", action.c_str(), median,
                    deepbench::Median(cpu[action]));
        met = met && median < 1;
    }
    std::printf("load average (8 cores): %.1f before, %.1f after\n", loadBefore, loadAfter);
    std::printf("targets %s\n", met ? "met" : "NOT met");
    return 0;
}
