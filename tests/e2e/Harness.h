// The end-to-end harness: the real brelvox program (its test build, tests/program) on the display the
// test command's e2e phase gives (a virtual one, xvfb-run), with its test switch: a kernel view written
// here with FakeKernelTree, so a fixture image is a USB disk on the device page, and a step script its
// test driver runs. The harness writes the script, runs the program, and reads what its steps wrote
// (window grabs, the views' text).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cctype>
#include <cerrno>

#include <QProcessEnvironment>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FATLib/FatTestSupport.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/UsbStick.h"
#include "uisupport/UiTest.h"

namespace e2e {

namespace fs = std::filesystem;

// Where a suite keeps its window grabs for review: build/artifacts/e2e/<suite>/.
inline fs::path ArtifactDir() {
    const fs::path dir(BRELVOX_E2E_DIR);
    fs::create_directories(dir);
    return dir;
}

// Skips the calling test where no display is (the test command runs the e2e suites under xvfb-run).
#define E2E_NEEDS_DISPLAY()                                                                                    \
    do {                                                                                                       \
        if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                            \
            GTEST_SKIP() << "no display: the test command runs the e2e suites under xvfb-run";                 \
    } while (0)

struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and error
};

// A brelvox program StartBrelvox started: its process and the file its output goes to.
struct RunningProgram {
    pid_t pid = -1;
    fs::path log;
    int status = 0;
    bool ended = false;
};

// Starts brelvox in the user's language with BRELVOX_TEST's kernel-roots=kernel, script=script and
// the further settings (";name=value..."), settings in a fresh folder under work, local times in UTC,
// its standard output and error in work/"brelvox.log". Started with posix_spawn, not QProcess: the
// ThreadSanitizer runtime of the sanitizer build's test program cannot follow Qt's clone() call.
// platform: Qt's platform, the display's ("xcb") unless a road needs none ("offscreen").
inline RunningProgram StartBrelvox(const fs::path& kernel, const fs::path& script, const fs::path& work,
                                   const std::string& settings = {}, const char* platform = "xcb") {
    const std::string program = BRELVOX_TEST_PROGRAM;
    const fs::path home = work / "home";
    fs::create_directories(home);
    // The runtime folder is the user's own, as the session's is.
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("TZ", "UTC");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", uitest::kNoSessionBus);
    env.remove("BRELVOX_SCREENSHOT");
    env.insert("BRELVOX_TEST", QString::fromStdString("kernel-roots=" + kernel.string() + ";script=" + script.string() + settings));
    std::vector<std::string> variables;
    for (const QString& variable : env.toStringList()) variables.push_back(variable.toStdString());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string language = "en*loaderflag*";
    std::string name = program;
    char* argv[] = {name.data(), language.data(), nullptr};

    RunningProgram run;
    run.log = work / "brelvox.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Whether the program still runs (false once it ended, or when it never started).
inline bool StillRunning(RunningProgram& run) {
    if (run.ended || run.pid < 0) return false;
    if (::waitpid(run.pid, &run.status, WNOHANG) == run.pid) run.ended = true;
    return !run.ended;
}

// Waits for the program to end (the script's own waits are bounded; the test command's timeout
// covers a program that hangs outside them) and reads what it wrote.
inline ProgramRun FinishBrelvox(RunningProgram& run) {
    ProgramRun result;
    if (run.pid < 0) {
        result.output = "brelvox could not be started";
        return result;
    }
    while (!run.ended) {
        if (::waitpid(run.pid, &run.status, 0) == run.pid) run.ended = true;
        else if (errno != EINTR) break;
    }
    result.exitCode = run.ended && WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    result.output = testsupport::ReadFile(run.log);
    return result;
}

inline ProgramRun RunBrelvox(const fs::path& kernel, const fs::path& script, const fs::path& work,
                             const char* platform = "xcb") {
    RunningProgram run = StartBrelvox(kernel, script, work, {}, platform);
    return FinishBrelvox(run);
}

// The steps that end every road: Recover with the panel answered with folder, the end window grabbed
// and written to out + "-end.png" / "-end.txt", closed with OK, and the program closed.
inline std::string RecoverAndEndSteps(const fs::path& folder, const std::string& out) {
    return "answer-panel \"" + folder.string() + "\"\n"
           "click result.recover\n"
           "wait-for shown recovery-end 1800\n"
           "grab recovery-end " + out + "-end.png\n"
           "dump recovery-end " + out + "-end.txt\n"
           "click recovery-end.ok\n"
           "wait-for gone recovery-end 60\n"
           "quit\n";
}

inline std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

// A list's rows as the driver's "dump-files" step writes them: each with the folder row it was shown
// under and its columns by title.
struct FileRow {
    std::string folder;
    std::map<std::string, std::string> columns;
};
inline std::vector<FileRow> ReadFileDump(const fs::path& file) {
    std::vector<FileRow> rows;
    std::ifstream in(file);
    std::vector<std::string> titles;
    std::string folder;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = Fields(line);
        if (fields.empty()) continue;
        if (fields[0] == "columns") titles.assign(fields.begin() + 1, fields.end());
        if (fields[0] == "folder") folder = fields.size() > 1 ? fields[1] : std::string();
        if (fields[0] != "file") continue;
        FileRow row{folder, {}};
        for (size_t i = 1; i < fields.size() && i - 1 < titles.size(); ++i) row.columns[titles[i - 1]] = fields[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

// The "label" lines of a window's dump.
inline std::vector<std::string> ReadLabels(const fs::path& file) {
    std::vector<std::string> labels;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("label\t", 0) == 0) labels.push_back(line.substr(6));
    return labels;
}

// "2021-03-04 05:06:08 (UTC)" -> Unix seconds.
inline long long FlsSeconds(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    return static_cast<long long>(timegm(&tm));
}

// A file the quick scan of a fixture publishes, with what the Sleuth Kit says of it.
struct ExpectedFile {
    std::string path;      // below the volume's root, as fls prints it
    std::string sha256;    // of icat's bytes
    long long created = 0;  // Unix seconds (fls prints UTC)
};

// What a quick scan publishes of a fixture, after the listing rules: the deleted regular files of
// `fls -r -p -l` (flsL, under tests/fixtures) holding data, none with a name part starting with "." or
// "$" (the system files and the orphan folder) and no named stream; with the sums of its icat golden
// (icat: "inode<TAB>sha256[<TAB>size]<TAB>path" lines) and the creation time of the file's record (a
// file listed twice, by a standing index entry and by its record, takes the record's).
inline std::vector<ExpectedFile> QuickScanFiles(const std::string& flsL, const std::string& icat) {
    struct Record {
        long long size = 0;
        long long created = 0;
    };
    std::map<std::string, Record> byInode;
    struct Line {
        std::string inode, path;
        bool deleted = false, file = false;
    };
    std::vector<Line> lines;
    std::ifstream in(testsupport::FixturePath(flsL));
    for (std::string text; std::getline(in, text);) {
        const std::vector<std::string> f = Fields(text);
        if (f.size() < 7) continue;
        const std::string& head = f[0];
        Line line;
        line.inode = head.substr(head.rfind(' ') + 1);
        line.inode = line.inode.substr(0, line.inode.find_first_of("-:"));
        line.path = f[1];
        // "r/r", "-/r" (a deleted record's kind read from its entry) and "r/-" (a standing entry of a
        // free record) are files; "d/d" and "-/d" folders.
        line.file = head.size() > 2 && (head[0] == 'r' || head[2] == 'r') && head[0] != 'd' && head[2] != 'd';
        line.deleted = head.find('*') != std::string::npos || head.find("/-") != std::string::npos;
        Record& record = byInode[line.inode];
        record.size = std::max(record.size, std::stoll(f[6]));
        if (f[5].rfind("0000-", 0) != 0 && record.created == 0) record.created = FlsSeconds(f[5]);
        lines.push_back(line);
    }
    std::map<std::string, std::string> sums;
    std::ifstream icatIn(testsupport::FixturePath(icat));
    for (std::string text; std::getline(icatIn, text);) {
        const std::vector<std::string> f = Fields(text);
        if (f.size() >= 3) sums[f.back()] = f[1];
    }
    std::vector<ExpectedFile> out;
    std::set<std::string> seen;
    for (const Line& line : lines) {
        if (!line.file || !line.deleted || line.path.find(':') != std::string::npos) continue;
        bool hidden = false;
        for (const auto& part : fs::path(line.path))
            hidden = hidden || part.string().rfind('.', 0) == 0 || part.string().rfind('$', 0) == 0;
        const Record& record = byInode[line.inode];
        if (hidden || record.size <= 0 || !seen.insert(line.path).second) continue;
        out.push_back({line.path, sums.count(line.path) ? sums.at(line.path) : std::string(), record.created});
    }
    return out;
}

// A disk of sectors * 512 bytes (a sparse file) with an MBR of one partition of type made by sfdisk,
// holding image from sector start on.
inline bool MakeMbrDisk(const fs::path& disk, const fs::path& image, unsigned long long start, const char* type) {
    const unsigned long long sectors = (fs::file_size(image) + 511) / 512;
    {
        std::ofstream make(disk, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(disk, (start + sectors) * 512);
    const std::string table = "label: dos\nstart=" + std::to_string(start) + ", size=" + std::to_string(sectors) +
                              ", type=" + type + "\n";
    std::string output;
    if (testsupport::RunCommand("printf '" + table + "' | sfdisk --no-reread --no-tell-kernel '" + disk.string() + "'",
                                &output) != 0) {
        ADD_FAILURE() << "sfdisk failed: " << output;
        return false;
    }
    std::ifstream from(image, std::ios::binary);
    std::fstream to(disk, std::ios::binary | std::ios::in | std::ios::out);
    to.seekp(static_cast<std::streamoff>(start * 512));
    to << from.rdbuf();
    return bool(to);
}

// Every regular file under folder, by its path below it.
inline std::map<std::string, fs::path> FilesUnder(const fs::path& folder) {
    std::map<std::string, fs::path> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = entry.path();
    return out;
}

// A fixture volume as the USB disk of a kernel view: the image is the whole disk with its partition
// already, or a volume copied at sector start of an MBR disk sfdisk makes (partition type 7).
struct UsbDisk {
    const char* image;   // tests/fixtures/<folder>/<image>.img.xz
    const char* folder;
    bool wholeDisk;
    unsigned long long start;    // the partition's first sector
    unsigned long long sectors;  // its length (0: the image's)
};

// The roads' disks: the FAT16 fixture is a whole disk already; the NTFS volume is copied onto one.
inline constexpr UsbDisk kFat16Disk{"mbr-fat16", "fat", true, 2048, 36864};
inline constexpr UsbDisk kNtfsDisk{"ntfs512", "ntfs", false, 2048, 0};

// The disk of d as the stick of a kernel view under work/"kernel" (null after a failure, reported).
// The volume's device number is one of the numbers kept for local use (240), so that no folder of this
// machine (the recovery's destination) counts as lying on the scanned device.
inline std::unique_ptr<testsupport::UsbStick> PlugIn(const UsbDisk& d, const fs::path& work) {
    const fs::path image = fattest::Image(d.image, d.folder);
    fs::path disk = image;
    unsigned long long sectors = d.sectors;
    if (!d.wholeDisk) {
        disk = work / "disk.img";
        if (!MakeMbrDisk(disk, image, d.start, "7")) return nullptr;
        sectors = (fs::file_size(image) + 511) / 512;
    }
    return std::make_unique<testsupport::UsbStick>(
        work / "kernel", disk, testsupport::UsbStick::Partition{.start = d.start, .sectors = sectors, .major = 240, .minor = 17});
}

// The steps from the program's start to a quick scan's end on the stick's volume: the wizard with
// every file type (the page opens with all chosen: the box takes them all off and puts them all
// back) and the quick mode, the device page with the disk and its volume (dumped to out +
// "-devices.txt"), Scan, and the wait until the stop button goes.
inline std::string QuickScanSteps(const std::string& out) {
    return "# the wizard: every file type, the quick mode\n"
           "wait-for shown main 60\n"
           "click type.all-types\n"
           "click type.all-types\n"
           "wait-for enabled type.next 30\n"
           "grab main " + out + "-type-page.png\n"
           "click type.deleted\n"
           "click type.next\n"
           "# the device page: the disk and its volume\n"
           "wait-for shown disk.outline 60\n"
           "dump disk.outline " + out + "-devices.txt\n"
           "click disk.row:1\n"
           "grab main " + out + "-device-page.png\n"
           "click disk.scan\n"
           "# the scan starts 0.3 s after the result window shows and reports as it goes (a short one\n"
           "# only at its end); the stop button goes when it ends\n"
           "wait NormalScranValue 60\n"
           "wait-for hidden result.stop 900\n";
}

// Names as both sides can show them (FAT's deleted 8.3 names lose their first letter and case).
using Comparer = std::function<std::string(const std::string&)>;

// The files a "dump-files" of the path tree lists, by their paths below the volume's folder (the
// list's Path column names them with it: "/INSIDE/Docs/a.txt").
inline std::multiset<std::string> ShownFiles(const fs::path& dump, const Comparer& comparable) {
    std::multiset<std::string> shown;
    for (const FileRow& row : ReadFileDump(dump)) {
        const std::string& path = row.columns.at("Path");
        const size_t below = path.find('/', 1);
        shown.insert(comparable(below == std::string::npos ? path : path.substr(below)));
    }
    return shown;
}

// The folder rows of a path tree's dump below its roots, as paths ("Docs/Nested").
inline std::set<std::string> TreeFolders(const fs::path& dump, const Comparer& comparable) {
    std::set<std::string> folders;
    std::ifstream tree(dump);
    std::vector<std::string> parents;
    for (std::string line; std::getline(tree, line);) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() < 4 || f[0] != "row") continue;
        const size_t depth = std::stoul(f[1]);
        parents.resize(depth);
        parents.push_back(f[3]);
        if (depth == 0) continue;
        std::string path;
        for (size_t i = 1; i < parents.size(); ++i) path += (i > 1 ? "/" : "") + parents[i];
        folders.insert(comparable(path));
    }
    return folders;
}

// Every folder above the files.
inline std::set<std::string> FoldersAbove(const std::vector<ExpectedFile>& files, const Comparer& comparable) {
    std::set<std::string> folders;
    for (const ExpectedFile& f : files)
        for (fs::path up = fs::path(f.path).parent_path(); !up.empty(); up = up.parent_path())
            folders.insert(comparable(up.string()));
    return folders;
}

// Checks that the recovery into folder wrote exactly the files, once each (below the recovery's own
// folder and the volume's), each with icat's bytes and its found creation time as its modification
// time, to the second.
inline void ExpectRecovered(const fs::path& folder, const std::vector<ExpectedFile>& files, const Comparer& comparable) {
    std::map<std::string, const ExpectedFile*> byPath;
    for (const ExpectedFile& f : files) byPath[comparable(f.path)] = &f;
    std::set<std::string> got;
    for (const auto& [relative, file] : FilesUnder(folder)) {
        fs::path below;
        size_t i = 0;
        for (const auto& part : fs::path(relative))
            if (i++ >= 2) below /= part;
        const std::string key = comparable(below.string());
        got.insert(key);
        SCOPED_TRACE(below.string());
        const auto found = byPath.find(key);
        if (found == byPath.end()) continue;
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(file)), found->second->sha256);
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(static_cast<long long>(st.st_mtime), found->second->created) << "the found creation time, to the second";
    }
    std::set<std::string> want;
    for (const auto& [key, f] : byPath) want.insert(key);
    EXPECT_EQ(got, want);
}

// Checks that the end window's dump (out + "-end.txt") says count recovered, none failed, skipped skipped.
inline void ExpectEndCounts(const std::string& out, size_t count, size_t skipped = 0) {
    const std::vector<std::string> labels = ReadLabels(out + "-end.txt");
    const std::string counts = std::to_string(count) + " recovered, 0 failed, " + std::to_string(skipped) + " skipped.";
    EXPECT_NE(std::find(labels.begin(), labels.end(), counts), labels.end())
        << "end window labels:\n" << testsupport::ReadFile(out + "-end.txt");
}

}  // namespace e2e
