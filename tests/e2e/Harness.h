// The end-to-end harness: the real brelvox program on the display the test command's e2e phase gives
// (a virtual one, xvfb-run), with its test switch: a kernel view written here with FakeKernelTree, so a
// fixture image is a USB disk on the device page, and a step script its test driver runs. The harness
// writes the script, runs the program, and reads what its steps wrote (window grabs, the views' text).
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Fixtures.h"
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

// Runs brelvox in the user's language with BRELVOX_TEST's kernel-roots=kernel and script=script,
// settings in a fresh folder under work, local times in UTC. The script's own waits are bounded; the
// run is killed (and fails) only when it outlives them all by far.
inline ProgramRun RunBrelvox(const fs::path& kernel, const fs::path& script, const fs::path& work) {
    const QString program = QStringLiteral(BRELVOX_BINARY_DIR "/src/ui/brelvox");
    const fs::path home = work / "home";
    fs::create_directories(home);
    // The runtime folder is the user's own, as the session's is.
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TZ", "UTC");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", uitest::kNoSessionBus);
    env.remove("BRELVOX_SCREENSHOT");
    env.insert("BRELVOX_TEST", QString::fromStdString("kernel-roots=" + kernel.string() + ";script=" + script.string()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {"en*loaderflag*"});
    ProgramRun run;
    // Far beyond the script's bounds: only a program that hangs outside them meets it.
    if (!process.waitForFinished(2 * 3600 * 1000)) {
        process.kill();
        process.waitForFinished();
        run.output = process.readAll().toStdString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll().toStdString();
    return run;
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

}  // namespace e2e
