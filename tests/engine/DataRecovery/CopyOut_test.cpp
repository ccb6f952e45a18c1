// The one copy-out writer, run with each of its two policies for a partly readable file (the
// driver's: kept with zeros; the window's: removed and failed) over the real data-recovery object:
// bytes, modes from the umask, counters, every way a copy fails leaving nothing behind, planted
// links, stops, paths deeper than the system resolves, and the file in hand taken away.
#include "engine/DataRecovery/CopyOut.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/Common/IProgress.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/Utility/DataRunList.h"
#include "support/FakeSearchers.h"
#include "support/MemoryDevice.h"
#include "support/PatternBytes.h"
#include "support/SimpleFileNode.h"
#include "support/TempDir.h"

// Named, so that its helpers meet no other suite's in a unity batch.
namespace copyout_test {
namespace {

namespace fs = std::filesystem;
using copyout::Failure;
using copyout::PartlyRead;
using copyout::Status;
using testsupport::SimpleFileNode;

constexpr u32 kSector = 512;
constexpr u32 kSpc = 8;
constexpr u32 kCluster = kSector * kSpc;
constexpr i64 kDeviceClusters = 256;  // 1 MiB
constexpr i64 kFoundTime = 1300000000;

_FILETIME FromUnix(i64 seconds) { return (seconds + 11644473600LL) * 10000000LL; }

std::vector<u8> Pattern(size_t n) { return testsupport::PatternBytes(n, 11); }

// The umask of this process while it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

// A file-size limit for this process, with SIGXFSZ ignored so that writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

// A sink that stops every copy at once, or runs an action on each progress record.
class Sink : public IProgress {
public:
    bool stop = false;
    std::function<void()> onRecord;
    int UpdateProgress(_PROGRESS_INFO*) override {
        if (onRecord) onRecord();
        return 1;
    }
    int Continued() override { return stop ? 0 : 1; }
    int shouldBuild() override { return 1; }
};

int OpenFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Every entry below folder, as paths relative to it ("a/b/" for a folder).
std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        entries.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(entries.begin(), entries.end());
    return entries;
}

class CopyOutTest : public ::testing::TestWithParam<PartlyRead> {
protected:
    CopyOutTest() : bytes(Pattern(kDeviceClusters * kCluster)), device(bytes, kSector) {}

    void SetUp() override {
        auto* record = new CSearchedPartitionInfo(kSector);
        record->m_partitionIndex = 0;
        record->m_sectorsPerCluster = kSpc;
        record->m_totalSectors = 1 << 20;
        searcher.AddPartition(record);
        ASSERT_EQ(recovery.Initialize(&searcher, &device), 0u);
        fs::create_directory(root);
        rootFd = OpenFolder(root);
        ASSERT_GE(rootFd, 0);
    }
    void TearDown() override {
        if (rootFd >= 0) ::close(rootFd);
    }

    // A file node of size bytes over runs (none: no data to read), found at kFoundTime.
    SimpleFileNode* File(i64 size, std::initializer_list<DataRun> runs, const std::string& name = "f") {
        nodes.push_back(std::make_unique<SimpleFileNode>(i64(nodes.size()) + 10, 0, name, false, size));
        SimpleFileNode* node = nodes.back().get();
        node->SetBelongedPartition(0);
        node->Times(FromUnix(kFoundTime), FromUnix(kFoundTime));
        if (runs.size()) {
            IDataRunList* list = CreateDataRunList();
            for (const DataRun& run : runs) list->AddDataRun(&run);
            node->SetDataRunList(list);
        }
        return node;
    }
    std::string Bytes(i64 cluster, size_t size) const {
        return std::string(reinterpret_cast<const char*>(bytes.data()) + cluster * kCluster, size);
    }
    copyout::Outcome Copy(std::vector<std::string> parts, IFileNode* node, IProgress* sink = nullptr) {
        return writer.Copy(rootFd, parts, node, recovery, sink);
    }

    std::vector<u8> bytes;
    testsupport::MemoryDevice device;
    testsupport::CallLog log;
    testsupport::FakeDeepSearcher searcher{"fake", &log};
    CDataRecovery recovery;
    std::vector<std::unique_ptr<SimpleFileNode>> nodes;
    testsupport::TempDir dir;
    const fs::path root = dir / "root";
    int rootFd = -1;
    copyout::Writer writer{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothPolicies, CopyOutTest, ::testing::Values(PartlyRead::kKeep, PartlyRead::kRemove),
                         [](const auto& info) { return info.param == PartlyRead::kKeep ? "Keep" : "Remove"; });

// Byte for byte, at its path, with the found time; folders and files take their modes from the
// umask; a name that exists gets a counter before its extension, and the first copy stays as it was.
TEST_P(CopyOutTest, CopiesWholeFilesWithModesFromTheUmaskAndCounters) {
    const ScopedUmask mask(027);
    SimpleFileNode* node = File(3 * kCluster - 100, {DataRun{4, 3}}, "c.bin");
    const auto first = Copy({"a", "b", "c.bin"}, node);
    EXPECT_EQ(first.status, Status::kCopied) << copyout::Describe(first);
    EXPECT_EQ(first.name, "c.bin");
    EXPECT_EQ(testsupport::ReadFile(root / "a/b/c.bin"), Bytes(4, 3 * kCluster - 100));
    struct stat st {};
    ASSERT_EQ(::stat((root / "a/b/c.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, kFoundTime);
    ASSERT_EQ(::stat((root / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    const auto second = Copy({"a", "b", "c.bin"}, node);
    EXPECT_EQ(second.status, Status::kCopied);
    EXPECT_EQ(second.name, "c_0001.bin");
    EXPECT_EQ(testsupport::ReadFile(root / "a/b/c_0001.bin"), Bytes(4, 3 * kCluster - 100));

    // An empty file is written empty, with its time.
    const auto empty = Copy({"a", "empty"}, File(0, {}, "empty"));
    EXPECT_EQ(empty.status, Status::kCopied) << copyout::Describe(empty);
    ASSERT_EQ(::stat((root / "a/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kFoundTime);
}

// A file whose data lies partly past the device: kept at its size with zeros under the driver's
// policy, removed with the folders made for it under the window's.
TEST_P(CopyOutTest, APartlyReadableFileFollowsThePolicy) {
    fs::create_directories(root / "old");
    SimpleFileNode* node = File(3 * kCluster, {DataRun{8, 1}, DataRun{kDeviceClusters + 10, 2}}, "part.bin");
    const auto outcome = Copy({"old", "new", "part.bin"}, node);
    if (GetParam() == PartlyRead::kKeep) {
        EXPECT_EQ(outcome.status, Status::kCopiedUnreadable) << copyout::Describe(outcome);
        const std::string copy = testsupport::ReadFile(root / "old/new/part.bin");
        EXPECT_EQ(copy.size(), size_t(3 * kCluster)) << "kept at its full size";
        EXPECT_TRUE(copy.substr(kCluster) == std::string(2 * kCluster, '\0')) << "the unreadable range as zeros";
    } else {
        EXPECT_EQ(outcome.status, Status::kFailed);
        EXPECT_EQ(outcome.failure, Failure::kUnreadable);
        EXPECT_EQ(Tree(root), std::vector<std::string>{"old/"}) << "the file and the folder made for it are gone";
    }
}

// Every way a copy fails: the outcome says why, and nothing of it is left (folders that were there
// before it stay).
TEST_P(CopyOutTest, AFailedCopyLeavesNothingBehindAndSaysWhy) {
    fs::create_directories(root / "kept");
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        std::function<IFileNode*()> node;
        Failure failure;
        int error;
        std::function<void()> around;  // runs the copy in a set-up of its own when given
    };
    auto plain = [this] { return File(2 * kCluster, {DataRun{8, 2}}, "x"); };
    copyout::Outcome outcome;
    std::function<void(const std::vector<std::string>&, IFileNode*)> copy =
        [&](const std::vector<std::string>& parts, IFileNode* node) { outcome = Copy(parts, node); };
    const std::vector<Case> cases = {
        {"no data to read", {"kept", "n1", "x"}, [this] { return File(100, {}, "x"); }, Failure::kNoReader, 0, nullptr},
        {"a folder node", {"kept", "n2"}, [this] {
             nodes.push_back(std::make_unique<SimpleFileNode>(99, 0, "n2", true));
             return nodes.back().get();
         }, Failure::kBadName, EINVAL, nullptr},
        {"a dot-dot name", {"kept", "..", "x"}, plain, Failure::kBadName, EINVAL, nullptr},
        {"a slash in a name", {"kept", "a/b"}, plain, Failure::kBadName, EINVAL, nullptr},
        {"an empty name", {"kept", ""}, plain, Failure::kBadName, EINVAL, nullptr},
        {"no name at all", {}, plain, Failure::kBadName, EINVAL, nullptr},
        {"a name of 256 bytes", {"kept", std::string(256, 'n')}, plain, Failure::kBadName, EINVAL, nullptr},
        {"a file where a folder goes", {"kept", "plain", "n3", "x"}, plain, Failure::kFolder, ENOTDIR,
         [&] { testsupport::WriteFile(root / "kept/plain", "mine"); }},
        {"a write past the file-size limit", {"kept", "n4", "n5", "x"}, plain, Failure::kWrite, EFBIG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.around) c.around();
        if (c.error == EFBIG) {
            const FileSizeLimit limit(kCluster);
            copy(c.parts, c.node());
        } else {
            copy(c.parts, c.node());
        }
        EXPECT_EQ(outcome.status, Status::kFailed);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(outcome.error, c.error) << std::strerror(outcome.error);
        std::vector<std::string> expected = {"kept/"};
        if (fs::exists(root / "kept/plain")) expected.push_back("kept/plain");
        EXPECT_EQ(Tree(root), expected);
    }
    // The reasons in words, with the system's.
    EXPECT_EQ(copyout::Describe(outcome), "cannot write the copy: File too large");
}

// A stop from the sink inside a file removes what was written of it, under either policy.
TEST_P(CopyOutTest, AStoppedCopyIsRemoved) {
    Sink stopping;
    stopping.stop = true;
    const auto outcome = Copy({"s", "x"}, File(2 * kCluster, {DataRun{8, 2}}, "x"), &stopping);
    EXPECT_EQ(outcome.status, Status::kStopped);
    EXPECT_EQ(copyout::Describe(outcome), "stopped");
    EXPECT_TRUE(Tree(root).empty());
}

// Links planted in the destination are never followed: one where a folder goes fails the copy, one
// at the file's name makes it take a counter; what they point at stays untouched.
TEST_P(CopyOutTest, PlantedLinksAreNeverFollowed) {
    const fs::path outside = dir / "outside";
    fs::create_directory(outside);
    testsupport::WriteFile(outside / "x", "theirs");
    fs::create_directory_symlink(outside, root / "linked");
    fs::create_directory(root / "f");
    fs::create_symlink(outside / "x", root / "f/x");

    const auto folder = Copy({"linked", "x"}, File(kCluster, {DataRun{8, 1}}, "x"));
    EXPECT_EQ(folder.status, Status::kFailed);
    EXPECT_EQ(folder.failure, Failure::kFolder);
    EXPECT_EQ(folder.error, ENOTDIR) << std::strerror(folder.error);

    const auto file = Copy({"f", "x"}, File(kCluster, {DataRun{8, 1}}, "x"));
    EXPECT_EQ(file.status, Status::kCopied);
    EXPECT_EQ(file.name, "x_0001");
    EXPECT_EQ(testsupport::ReadFile(outside / "x"), "theirs");
    EXPECT_EQ(Tree(outside), std::vector<std::string>{"x"});
}

// Paths deeper than the system resolves are reached folder by folder; the folder of the last copy is
// kept open, but one removed meanwhile is made anew, and a second root with the same names gets its
// own copy.
TEST_P(CopyOutTest, DeepPathsRemovedFoldersAndTwoRoots) {
    std::vector<std::string> deep(2100, "d");
    deep.push_back("deep.txt");
    const auto outcome = Copy(deep, File(100, {DataRun{3, 1}}, "deep.txt"));
    ASSERT_EQ(outcome.status, Status::kCopied) << copyout::Describe(outcome);
    int fd = OpenFolder(root);
    for (int level = 0; level < 2100 && fd >= 0; ++level) {
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    struct stat st {};
    EXPECT_EQ(::fstatat(fd, "deep.txt", &st, 0), 0);
    EXPECT_EQ(st.st_size, 100);
    ::close(fd);

    ASSERT_EQ(Copy({"a", "b", "1"}, File(10, {DataRun{3, 1}}, "1")).status, Status::kCopied);
    fs::remove_all(root / "a");
    ASSERT_EQ(Copy({"a", "b", "2"}, File(10, {DataRun{3, 1}}, "2")).status, Status::kCopied);
    EXPECT_TRUE(fs::is_regular_file(root / "a/b/2")) << "the removed folder was made again";

    const fs::path other = dir / "other";
    fs::create_directory(other);
    const int otherFd = OpenFolder(other);
    ASSERT_GE(otherFd, 0);
    std::vector<std::string> parts = {"a", "b", "3"};
    EXPECT_EQ(writer.Copy(otherFd, parts, File(10, {DataRun{3, 1}}, "3"), recovery, nullptr).status, Status::kCopied);
    ::close(otherFd);
    EXPECT_TRUE(fs::is_regular_file(other / "a/b/3"));
    EXPECT_FALSE(fs::exists(root / "a/b/3"));
}

// A copy is written under a temporary name and takes its own only when whole: a run killed before
// leaves its temporary file, which no later copy takes for a name in use or writes over; a file that
// takes the copy's name meanwhile is never replaced (the copy takes the next counter).
TEST_P(CopyOutTest, ACopyTakesItsNameOnlyWholeAndReplacesNothing) {
    fs::create_directories(root / "t");
    const std::string leftover = std::string(copyout::kTemporaryPrefix) + std::to_string(::getpid()) + "-0";
    testsupport::WriteFile(root / "t" / leftover, "left by a killed run");
    testsupport::WriteFile(root / "t/.brelvox-partial-1-0", "another's");
    std::vector<std::string> seen;
    Sink sink;
    sink.onRecord = [&] {
        for (const auto& entry : fs::directory_iterator(root / "t")) seen.push_back(entry.path().filename().string());
        // Another writer takes the name while the copy is made.
        if (!fs::exists(root / "t/d.bin")) testsupport::WriteFile(root / "t/d.bin", "someone else's");
    };
    const auto copied = Copy({"t", "d.bin"}, File(2 * kCluster, {DataRun{8, 2}}, "d.bin"), &sink);
    ASSERT_EQ(copied.status, Status::kCopied) << copyout::Describe(copied);
    EXPECT_EQ(copied.name, "d_0001.bin");
    EXPECT_EQ(testsupport::ReadFile(root / "t/d.bin"), "someone else's");
    EXPECT_EQ(testsupport::ReadFile(root / "t/d_0001.bin"), Bytes(8, 2 * kCluster));
    EXPECT_EQ(testsupport::ReadFile(root / "t" / leftover), "left by a killed run");
    EXPECT_EQ(testsupport::ReadFile(root / "t/.brelvox-partial-1-0"), "another's");
    // While it was written no file under a found name held the copy.
    for (const std::string& name : seen) EXPECT_NE(name, "d_0001.bin");
    // Nothing else is left: the two leftovers, the other writer's file and the copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "t"), fs::directory_iterator()), 4);
}

// The file in hand is published while it is written: taking it away then (as a second stop signal
// does before the process ends) leaves nothing of it; after the copy nothing is published.
TEST_P(CopyOutTest, TheFileInHandCanBeTakenAwayWhileItIsWritten) {
    const int signals[] = {SIGUSR1};
    copyout::FileInHand inHand(signals);
    writer.TrackFileInHand(&inHand);
    // The file in hand is the copy's temporary file (it takes its name once whole).
    const auto temporaryFiles = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(root / "h"))
            count += entry.path().filename().string().rfind(copyout::kTemporaryPrefix, 0) == 0;
        return count;
    };
    bool present = false;
    Sink sink;
    sink.onRecord = [&] {
        present = present || (temporaryFiles() == 1 && !fs::exists(root / "h/x"));
        inHand.Remove();
    };
    Copy({"h", "x"}, File(2 * kCluster, {DataRun{8, 2}}, "x"), &sink);
    EXPECT_TRUE(present);
    EXPECT_FALSE(fs::exists(root / "h/x"));
    EXPECT_FALSE(fs::exists(root / "h")) << "nothing is left, not even the folder made for it";

    const auto kept = Copy({"h", "y"}, File(2 * kCluster, {DataRun{8, 2}}, "y"));
    ASSERT_EQ(kept.status, Status::kCopied);
    inHand.Remove();
    EXPECT_TRUE(fs::is_regular_file(root / "h/y")) << "a finished copy is no longer in hand";
}

TEST(CopyOutDestination, TheRootIsMadeWithTheFoldersAboveIt) {
    testsupport::TempDir dir;
    const ScopedUmask mask(022);
    const int fd = copyout::OpenDestinationRoot((dir / "x/y/z/").string());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "x/y/z").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    testsupport::WriteFile(dir / "file", "");
    EXPECT_LT(copyout::OpenDestinationRoot((dir / "file/sub").string()), 0);
    EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace copyout_test
