// What the driver writes for people and scripts at its edges: names that hold control bytes are
// escaped in its lists (one line per found file, whatever a hostile disk names it) and read back by
// the README's reading, bash's printf '%b'; its messages say what is damaged and why a copy or a list
// could not be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brelvox-scan/ListText.h"
#include "support/DriverRun.h"
#include "support/Fixtures.h"
#include "support/HfsPlusWriter.h"
#include "support/TempDir.h"

// Named, so that its helpers meet no other suite's in a unity batch.
namespace driver_text_test {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string& kDriver = testsupport::kDriverPath;
using testsupport::DriverRun;

DriverRun Drive(const TempDir& dir, const std::string& arguments, const std::string& bashPrefix = "") {
    return testsupport::RunDriver(dir, arguments, bashPrefix);
}

// Each field as bash's printf '%b' reads it (the README's reading of a listed name).
std::vector<std::string> ReadByBash(const std::vector<std::string>& fields) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        std::vector<char*> argv{const_cast<char*>("bash"), const_cast<char*>("-c"),
                                const_cast<char*>("printf '%b\\0' \"$@\""), const_cast<char*>("bash")};
        for (const std::string& field : fields) argv.push_back(const_cast<char*>(field.c_str()));
        argv.push_back(nullptr);
        ::execv("/bin/bash", argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<std::string> read;
    for (size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos; at = end + 1)
        read.push_back(output.substr(at, end - at));
    return read;
}

// The lines of a list, each split at its tabs.
std::vector<std::vector<std::string>> Fields(const std::string& list) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

TEST(ListText, ControlBytesAndBackslashesAreEscapedAndBashReadsThemBack) {
    struct Case {
        std::string name;
        std::string listed;
    };
    const std::vector<Case> cases = {
        {"plain name.txt", "plain name.txt"},
        {"a\tb", "a\\tb"},
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"a\\b", "a\\\\b"},
        {"\\t", "\\\\t"},
        {"\x01", "\\x01"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    std::vector<std::string> listed;
    for (const Case& c : cases) {
        EXPECT_EQ(scan::Escaped(c.name), c.listed) << c.listed;
        EXPECT_EQ(scan::NeedsEscape(c.name), c.name != c.listed) << c.listed;
        listed.push_back(scan::Escaped(c.name));
    }
    // Every byte there is, in one name: nothing below 0x20 and no 0x7F is listed, and the reading
    // gives the name back.
    std::string every;
    for (int byte = 1; byte < 256; ++byte) every += char(byte);
    const std::string escaped = scan::Escaped(every);
    EXPECT_TRUE(std::none_of(escaped.begin(), escaped.end(), [](char c) { return u8(c) < 0x20 || u8(c) == 0x7F; }));
    listed.push_back(escaped);
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.name);
    names.push_back(every);
    EXPECT_EQ(ReadByBash(listed), names);
}

// The FAT16 fixture with the long names of deleted files and a deleted folder holding a TAB, a line
// feed, a carriage return and DEL: as a hostile disk would try to add lines to a list.
fs::path HostileNames(const TempDir& dir) {
    const fs::path unpacked = testsupport::UnpackXz(testsupport::FixturePath("fat/fat16.img.xz"), dir.path());
    std::string image = testsupport::ReadFile(unpacked);
    // The places of a long-name entry's 13 UTF-16 characters.
    static constexpr size_t kChars[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    auto patch = [&](const std::u16string& from, const std::u16string& to) {
        int patched = 0;
        for (size_t entry = 0; entry + 32 <= image.size(); entry += 32) {
            if (image[entry + 11] != 0x0F) continue;
            std::u16string chars;
            for (size_t at : kChars) chars += char16_t(u8(image[entry + at]) | u8(image[entry + at + 1]) << 8);
            const size_t found = chars.find(from);
            if (found == std::u16string::npos) continue;
            for (size_t k = 0; k < to.size(); ++k) {
                image[entry + kChars[found + k]] = char(to[k] & 0xFF);
                image[entry + kChars[found + k] + 1] = char(to[k] >> 8);
            }
            ++patched;
        }
        EXPECT_EQ(patched, 1);
    };
    patch(u"gone away", u"gone\taway");
    patch(u"Trash Folder", u"Trash\nFolder");
    patch(u"Deleted Repor", u"Deleted\rRepor");
    patch(u"inside one", u"inside\x7fone");
    const fs::path hostile = dir / "hostile.img";
    testsupport::WriteFile(hostile, image);
    return hostile;
}

// A name found on disk cannot forge lines: the list keeps one line of six fields per found file or
// folder, in the order of what it lists, and each listed path read back is the path under the
// destination of the recovered file, whose name keeps its bytes.
TEST(ListEscape, AHostileFatVolumeCannotAddLinesAndItsListedPathsLeadToTheCopies) {
    TempDir dir;
    const fs::path image = HostileNames(dir);
    ASSERT_FALSE(testing::Test::HasFailure());
    const fs::path out = dir / "out";
    const DriverRun run =
        Drive(dir, "--quick --list '" + (dir / "list.txt").string() + "' --recover '" + out.string() + "' '" +
                       image.string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "copied 6, failed 0\n");

    const auto lines = Fields(testsupport::ReadFile(dir / "list.txt"));
    ASSERT_EQ(lines.size(), 10u) << "the fixture's ten deleted files and folders, no more";
    std::vector<std::string> paths;
    for (const auto& fields : lines) {
        ASSERT_EQ(fields.size(), 6u);
        paths.push_back(fields[1]);
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    const std::string root = "hostile.img(FAT_FAT32)/";
    const std::set<std::string> listed(paths.begin(), paths.end());
    for (const std::string& path : {root + "Docs/Nested/gone\\taway.txt", root + "Trash\\nFolder",
                                    root + "Trash\\nFolder/inside\\x7fone.txt", root + "Deleted\\rReport.txt"})
        EXPECT_EQ(listed.count(path), 1u) << path;

    const std::vector<std::string> read = ReadByBash(paths);
    ASSERT_EQ(read.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool folder = lines[i][4] == "1";
        EXPECT_TRUE(folder ? fs::is_directory(out / read[i]) : fs::is_regular_file(out / read[i])) << paths[i];
        if (!folder) EXPECT_EQ(std::to_string(fs::file_size(out / read[i])), lines[i][2]) << paths[i];
    }
    EXPECT_TRUE(fs::is_regular_file(out / (root + "Trash\nFolder/inside\x7f" "one.txt")));
}

// HFS+ names may hold a backslash and any control byte: listed escaped, read back to the copies.
TEST(ListEscape, HfsPlusNamesWithBackslashesAndControlBytesAreReadBack) {
    TempDir dir;
    namespace hfs = testsupport::hfs;
    hfs::Writer writer(hfs::Options{});
    const std::vector<std::string> names = {"back\\slash.txt", "colour \x1b[31mred.txt", "bell\x07/inside.txt",
                                            "tab\there.txt"};
    for (const std::string& name : names) writer.Add({.path = name, .data = hfs::TextContent(name, 300)});
    const std::vector<u8> bytes = writer.Build();
    testsupport::WriteFile(dir / "names.img", std::string(bytes.begin(), bytes.end()));
    const fs::path out = dir / "out";
    const DriverRun run = Drive(dir, "--deep --list '" + (dir / "list.txt").string() + "' --recover '" + out.string() +
                                         "' '" + (dir / "names.img").string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> paths;
    for (const auto& fields : Fields(testsupport::ReadFile(dir / "list.txt"))) {
        ASSERT_EQ(fields.size(), 6u);
        if (fields[4] == "0") paths.push_back(fields[1]);
    }
    const std::vector<std::string> read = ReadByBash(paths);
    ASSERT_EQ(read.size(), paths.size());
    std::set<std::string> found;
    for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_TRUE(fs::is_regular_file(out / read[i])) << paths[i];
        const std::string below = read[i].substr(read[i].find('/') + 1);
        EXPECT_EQ(testsupport::ReadFile(out / read[i]), hfs::TextContent(below, 300)) << paths[i];
        found.insert(below);
    }
    EXPECT_EQ(found, std::set<std::string>(names.begin(), names.end()));
}

// A FAT volume cut short says what is damaged, as an HFS+ one does, with the code for a report.
TEST(DriverMessages, ADamagedOrShortFatVolumeSaysWhatIsDamaged) {
    TempDir dir;
    const std::string whole =
        testsupport::ReadFile(testsupport::UnpackXz(testsupport::FixturePath("fat/fat16.img.xz"), dir.path()));
    struct Case {
        size_t bytes;
        const char* said;
    };
    const char* tables = "brelvox-scan: the FAT boot sector or the tables it names are damaged or cut off (and on "
                         "FAT32 its backup too) (code 0x010a00ca";
    const Case cases[] = {
        {512, tables},
        {2048, tables},
        {4096, "brelvox-scan: the FAT volume is cut short or its boot sector is damaged: its layout runs past the "
               "end of the volume (code 0x010a00cb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        testsupport::WriteFile(dir / "short.img", whole.substr(0, c.bytes));
        const DriverRun run = Drive(dir, "--quick --list - '" + (dir / "short.img").string() + "'");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(c.said, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// A copy that cannot be written is counted and the first one is named with the system's reason;
// nothing of it is left.
TEST(DriverMessages, ACopyThatCannotBeWrittenIsNamedWithTheReason) {
    TempDir dir;
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("fat/fat16.img.xz"), dir.path());
    const fs::path out = dir / "out";
    // Files of 4 KiB at most (bash counts the limit in KiB): holiday photo.jpg (6000 bytes) is too large.
    const DriverRun run = Drive(dir, "--quick --recover '" + out.string() + "' '" + image.string() + "'",
                                "trap '' XFSZ; ulimit -f 4; ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "copied 5, failed 1\n");
    EXPECT_NE(run.err.find("brelvox-scan: 1 file(s) could not be copied; the first, fat16.img(FAT_FAT32)/holiday "
                           "photo.jpg: cannot write the copy: File too large\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out / "fat16.img(FAT_FAT32)/holiday photo.jpg"));
}

// A tmpfs of 8 KiB for the length of a test (root only).
class SmallMount {
public:
    explicit SmallMount(const fs::path& point) : m_point(point) {
        fs::create_directories(point);
        m_mounted = ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=8k") == 0;
    }
    ~SmallMount() {
        if (m_mounted) ::umount2(m_point.c_str(), MNT_DETACH);
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;
    bool ok() const { return m_mounted; }

private:
    fs::path m_point;
    bool m_mounted = false;
};

// A destination that fills up: the copies that did not fit are counted and the first one named with
// "No space left on device"; every file left is a whole copy, and no folder made for a failed copy
// stays.
TEST(DriverMessages, AFullDestinationSaysSoAndKeepsOnlyWholeCopies) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    TempDir dir;
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("fat/fat16.img.xz"), dir.path());
    const SmallMount full(dir / "full");
    ASSERT_TRUE(full.ok()) << "mount of a tmpfs";
    const fs::path out = dir / "full/out";
    const DriverRun run = Drive(dir, "--quick --list '" + (dir / "list.txt").string() + "' --recover '" +
                                         out.string() + "' '" + image.string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(" file(s) could not be copied; the first, fat16.img(FAT_FAT32)/"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(": No space left on device\n"), std::string::npos) << run.err;
    std::map<std::string, std::string> sizes;
    for (const auto& fields : Fields(testsupport::ReadFile(dir / "list.txt"))) sizes[fields[1]] = fields[2];
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const std::string path = fs::relative(entry.path(), out).string();
        if (entry.is_directory()) {
            EXPECT_FALSE(fs::is_empty(entry.path())) << path << ": a folder made for a failed copy";
            continue;
        }
        ++files;
        EXPECT_EQ(std::to_string(entry.file_size()), sizes[path]) << path;
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(run.out.rfind("copied " + std::to_string(files) + ", failed ", 0), 0u) << run.out;
}

// A list that cannot be written says why; a file that holds part of it is removed (it would pass
// for all of it).
TEST(DriverMessages, AListThatCannotBeWrittenSaysWhyAndLeavesNoPart) {
    TempDir dir;
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("fat/fat16.img.xz"), dir.path());
    const DriverRun full = Drive(dir, "--quick --list /dev/full '" + image.string() + "'");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "brelvox-scan: cannot write /dev/full: No space left on device\n");

    // No file may grow at all (the messages go to a pipe, which no limit holds back).
    const fs::path list = dir / "list.txt";
    std::string said;
    const std::string command = "trap '' XFSZ; ulimit -f 0; exec " + kDriver + " --quick --list '" + list.string() +
                                "' '" + image.string() + "' 2>&1 </dev/null";
    const int status = testsupport::RunCommand("bash -c \"" + command + "\"", &said);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "brelvox-scan: cannot write " + list.string() + ": File too large\n");
    EXPECT_FALSE(fs::exists(list));
}

}  // namespace
}  // namespace driver_text_test
