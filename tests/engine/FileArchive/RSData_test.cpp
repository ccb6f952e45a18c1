/*
 * Tests the archive reader and writer CRSData and the file wrapper CStdFile under them: header
 * round trips guarded by a CRC, frame layout and tag search, the error code each misuse throws,
 * corrupted images, and failed, short or oversized writes. A writer goes through StartRS, an
 * optional header write, OpenFrame/WriteCurFrame/CloseFrame for each frame, then EndRS; a reader
 * uses StartRS, then ReadFileHeader or OpenFrame. Failing writes come from a process-wide write
 * function that WriteHook installs and removes. Damaged files are made by patching the bytes of a
 * good image at fixed offsets and writing them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/FileArchive/CRC.h"
#include "engine/FileArchive/RSData.h"
#include "support/TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Two frame tags that differ only in their first byte.
const tagGUIDSIGN kTagA{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
const tagGUIDSIGN kTagB{{0xB0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Runs fn and answers the archive error code it threw, 0 when it threw nothing.
u32 CodeOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CRSException& e) {
        return e.GetErrorcode();
    }
    return 0;
}

void WriteHeader(CRSData& rs, FileStatus status, const char* description = "") {
    FILEHEADER h;
    h.status = status;
    // Longer text is clamped to 100 bytes before the memcpy, so a 150-character description
    // arrives as 100 characters.
    h.descriptionLength = static_cast<u32>(std::min<size_t>(std::strlen(description), 100));
    std::memcpy(h.description, description, h.descriptionLength);
    // An ASSERT failure here only returns from this void helper, so the calling test goes on after
    // it.
    ASSERT_TRUE(rs.WriteFileHeader(h));
}

// A file with a header (status 1) and the given frames.
void MakeArchive(const std::string& path, const std::vector<std::pair<tagGUIDSIGN, std::string>>& frames) {
    CRSData rs(RS_MODE_WRITE);
    // In write mode a second argument of 1 starts a new file; 0 appends to an existing one, as the
    // append test shows.
    ASSERT_TRUE(rs.StartRS(path.c_str(), 1));
    WriteHeader(rs, 1);
    for (const auto& [tag, data] : frames) {
        ASSERT_TRUE(rs.OpenFrame(tag));
        // An empty frame gets no WriteCurFrame call and is stored as a frame header with no data.
        if (!data.empty()) {
            ASSERT_TRUE(rs.WriteCurFrame(data.data(), static_cast<u32>(data.size())));
        }
        ASSERT_TRUE(rs.CloseFrame());
    }
    ASSERT_TRUE(rs.EndRS());
}

void PutU32At(std::string& bytes, size_t offset, u32 v) {
    // Stores v little-endian, low byte first, over four bytes already present in the string.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
}

// Recomputes the header CRC of a file image after a field was changed on purpose.
void FixCrc(std::string& bytes) {
    // The CRC field is zeroed first so the CRC over all 132 header bytes is computed as the writer
    // computed it, with its own field at zero.
    PutU32At(bytes, 20, 0);
    PutU32At(bytes, 20, CCRC::RunCRC16(bytes.data(), 132, 0x8005));
}

// Write replacements for the failure cases.
ssize_t FailingWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}
ssize_t HalfWrite(int fd, const void* data, size_t length) {
    // Half of a one-byte write would be zero anyway; answering 0 keeps every call a short write.
    if (length <= 1) return 0;
    return ::write(fd, data, length / 2);
}
ssize_t SwallowingWrite(int, const void*, size_t length) {
    // Claims every byte was written without touching the file, so gigabyte-sized frames can be
    // counted without disk space.
    return static_cast<ssize_t>(length);
}

// Installs the write replacement for its scope and puts back the default on exit, even when an
// assertion leaves the test early.
struct WriteHook {
    explicit WriteHook(CStdFile::WriteFunction fn) { CStdFile::SetWriteFunctionForTesting(fn); }
    ~WriteHook() { CStdFile::SetWriteFunctionForTesting(nullptr); }
};

TEST(CCRC, CheckValuesAndEmptyInput) {
    EXPECT_EQ(CCRC::RunCRC16("123456789", 9, 0x8005), 0xFEE8);
    // A zero-length input leaves the CRC at its initial value 0.
    EXPECT_EQ(CCRC::RunCRC16("123456789", 0, 0x8005), 0);
    // The 32-bit variant of the same scheme (initial 0, no final XOR).
    EXPECT_EQ(CCRC::RunCRC32("123456789", 9, 0x04C11DB7), 0x89A1897Fu);
}

TEST(RSData, HeaderRoundTripAndEveryTamperedByteFails) {
    TempDir dir;
    const std::string path = (dir / "a.rsf").string();
    {
        CRSData rs(RS_MODE_WRITE);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 1));
        WriteHeader(rs, 2, "abc");
        rs.EndRS();
    }
    const std::string good = ReadFile(path);
    // A file holding only a header is exactly 132 bytes.
    ASSERT_EQ(good.size(), 132u);
    // The CRC is 16 bits stored in a 32-bit field, so its upper two bytes are zero.
    EXPECT_EQ(static_cast<u8>(good[22]), 0);  // high half of the CRC field
    EXPECT_EQ(static_cast<u8>(good[23]), 0);
    {
        CRSData rs(RS_MODE_READ);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
        FILEHEADER h;
        ASSERT_TRUE(rs.ReadFileHeader(h));
        EXPECT_EQ(h.version, 5800u);
        EXPECT_EQ(h.status, 2u);
        EXPECT_EQ(std::string(h.description, h.descriptionLength), "abc");
        EXPECT_EQ(rs.GetStatus(), 2u);
        char text[16];
        ASSERT_TRUE(rs.GetFileDescription(text, sizeof text));
        EXPECT_STREQ(text, "abc");
    }
    // Flipping one bit at each of the 132 offsets must make ReadFileHeader fail, so every header
    // byte is covered by the CRC or a field check.
    for (size_t offset = 0; offset < 132; ++offset) {
        std::string bad = good;
        bad[offset] = static_cast<char>(bad[offset] ^ 0x01);
        WriteFile(path, bad);
        CRSData rs(RS_MODE_READ);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
        FILEHEADER h;
        EXPECT_FALSE(rs.ReadFileHeader(h)) << "byte " << offset;
    }
}

TEST(RSData, CheckFileAcceptsStatusOneToFourWhateverTheCrc) {
    TempDir dir;
    const std::string path = (dir / "s.rsf").string();
    MakeArchive(path, {});
    const std::string good = ReadFile(path);
    // CheckFile judges the status field alone: with the CRC left stale, statuses 1 to 4 pass and
    // 0, 5 and 0xFFFFFFFF fail.
    for (u32 status : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) {
        std::string bytes = good;
        // The status field sits at offset 24.
        PutU32At(bytes, 24, status);  // CRC left stale on purpose
        WriteFile(path, bytes);
        CRSData rs(RS_MODE_READ);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
        EXPECT_EQ(rs.CheckFile(), status >= 1 && status <= 4) << status;
    }
}

TEST(RSData, DescriptionIsCutTo100AndReadIntoSmallBuffers) {
    TempDir dir;
    const std::string path = (dir / "d.rsf").string();
    const std::string longText(150, 'x');
    {
        CRSData rs(RS_MODE_WRITE);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 1));
        // A description cannot be set before a header exists; SetStatus supplies one, after which
        // it succeeds.
        EXPECT_FALSE(rs.SetFileDescription("no header yet"));
        ASSERT_TRUE(rs.SetStatus(1));
        ASSERT_TRUE(rs.SetFileDescription(longText.c_str()));
        rs.EndRS();
    }
    CRSData rs(RS_MODE_READ);
    ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
    char big[200];
    ASSERT_TRUE(rs.GetFileDescription(big, sizeof big));
    EXPECT_EQ(std::string(big), std::string(100, 'x'));
    char small[10];
    ASSERT_TRUE(rs.GetFileDescription(small, sizeof small));
    // A 10-byte buffer receives 9 characters and the terminator.
    EXPECT_EQ(std::string(small), std::string(9, 'x'));
    // A null buffer or a zero size answers false instead of throwing.
    EXPECT_FALSE(rs.GetFileDescription(nullptr, 10));
    EXPECT_FALSE(rs.GetFileDescription(small, 0));
}

TEST(RSData, FrameSizesAndSearch) {
    TempDir dir;
    const std::string path = (dir / "f.rsf").string();
    MakeArchive(path, {{kTagA, "0123456789"}, {kTagB, ""}});
    // Each frame costs 36 bytes plus its data: 46 for the ten-byte frame, 36 for the empty one.
    EXPECT_EQ(ReadFile(path).size(), 132u + 46u + 36u);

    CRSData rs(RS_MODE_READ);
    ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
    // Tags are found whatever their order in the file: B is opened before A.
    ASSERT_TRUE(rs.OpenFrame(kTagB));
    EXPECT_EQ(rs.GetFrameSize(), 0u);
    ASSERT_TRUE(rs.OpenFrame(kTagA));
    EXPECT_EQ(rs.GetFrameSize(), 10u);
    char buf[16] = {};
    std::memset(buf, '#', sizeof buf);
    // The read asks for 16 bytes but copies only the 10 the frame holds, leaving the rest of the
    // buffer as it was.
    EXPECT_TRUE(rs.ReadCurFrame(buf, 16));
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(buf[10], '#') << "bytes beyond the frame stay untouched";
    EXPECT_TRUE(rs.ReadCurFrame(buf, 16));  // lenient: nothing left, still true
    EXPECT_EQ(buf[0], '0');
    // A tag absent from the file throws code 7.
    EXPECT_EQ(CodeOf([&] { rs.OpenFrame(_frDiskDevice); }), 7u);
}

TEST(RSData, ExactReadRefusesMoreThanTheFrameHolds) {
    TempDir dir;
    const std::string path = (dir / "e.rsf").string();
    MakeArchive(path, {{kTagA, "0123456789"}});
    CRSData rs(RS_MODE_READ);
    ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
    ASSERT_TRUE(rs.OpenFrame(kTagA));
    char buf[16] = {};
    EXPECT_TRUE(rs.ReadCurFrameExact(buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    // Seven bytes asked with six left throws code 5 instead of a partial copy.
    EXPECT_EQ(CodeOf([&] { rs.ReadCurFrameExact(buf, 7); }), 5u);
    // The refused read consumed nothing: the remaining six bytes are still there.
    EXPECT_TRUE(rs.ReadCurFrameExact(buf, 6));
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(CodeOf([&] { rs.ReadCurFrameExact(buf, 1); }), 5u);
}

TEST(RSData, MisuseCodes) {
    TempDir dir;
    const std::string path = (dir / "m.rsf").string();
    MakeArchive(path, {{kTagA, "abc"}});
    CRSData reader(RS_MODE_READ);
    ASSERT_TRUE(reader.StartRS(path.c_str(), 0));
    char buf[4];
    struct Case {
        const char* what;
        std::function<void()> call;
        u32 code;
    };
    CRSData writer(RS_MODE_WRITE);
    ASSERT_TRUE(writer.StartRS((dir / "w.rsf").string().c_str(), 1));
    // Where a case opens or closes a frame first with the comma operator, the frame state is
    // settled, so the code checked comes from the mode (3) or from the missing frame (8) alone.
    const std::vector<Case> cases = {
        {"write in read mode", [&] { reader.OpenFrame(kTagA), reader.WriteCurFrame("x", 1); }, 3},
        {"status set in read mode", [&] { reader.SetStatus(1); }, 3},
        {"description set in read mode", [&] { reader.SetFileDescription("x"); }, 3},
        {"frame size without frame", [&] { reader.CloseFrame(), reader.GetFrameSize(); }, 8},
        {"read without frame", [&] { reader.ReadCurFrame(buf, 1); }, 8},
        {"absent tag", [&] { reader.OpenFrame(kTagB); }, 7},
        {"read in write mode", [&] { writer.OpenFrame(kTagA), writer.ReadCurFrame(buf, 1); }, 3},
        {"status asked in write mode", [&] { writer.GetStatus(); }, 3},
        {"description asked in write mode", [&] { writer.GetFileDescription(buf, 4); }, 3},
        {"write without frame", [&] { writer.CloseFrame(), writer.WriteCurFrame("x", 1); }, 8},
    };
    // Every case runs on the same two objects, one after another.
    for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
    // After a throw the object is usable again.
    ASSERT_TRUE(reader.OpenFrame(kTagA));
    EXPECT_EQ(reader.GetFrameSize(), 3u);
}

TEST(RSData, StartRSRefusesMissingFolderAndEmptyPath) {
    TempDir dir;
    CRSData rs(RS_MODE_WRITE);
    // A folder that does not exist, an empty path and a null path all answer false; so does
    // reading a file that is not there.
    EXPECT_FALSE(rs.StartRS((dir / "no/such/folder/x.rsf").string().c_str(), 1));
    EXPECT_FALSE(rs.StartRS("", 1));
    EXPECT_FALSE(rs.StartRS(nullptr, 1));
    CRSData reader(RS_MODE_READ);
    EXPECT_FALSE(reader.StartRS((dir / "absent.rsf").string().c_str(), 0));
}

TEST(RSData, AppendModeKeepsEarlierFrames) {
    TempDir dir;
    const std::string path = (dir / "p.rsf").string();
    MakeArchive(path, {{kTagA, "first"}});
    {
        CRSData rs(RS_MODE_WRITE);
        // Appending writes no header; the new frame follows the existing one.
        ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
        ASSERT_TRUE(rs.OpenFrame(kTagB));
        ASSERT_TRUE(rs.WriteCurFrame("second", 6));
        ASSERT_TRUE(rs.CloseFrame());
        rs.EndRS();
    }
    CRSData rs(RS_MODE_READ);
    ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
    char buf[8] = {};
    ASSERT_TRUE(rs.OpenFrame(kTagA));
    rs.ReadCurFrameExact(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "first");
    ASSERT_TRUE(rs.OpenFrame(kTagB));
    rs.ReadCurFrameExact(buf, 6);
    EXPECT_EQ(std::string(buf, 6), "second");
}

// Every corruption ends with a clear answer, without a large allocation (the sanitizer build refuses one)
// and without a hang (the test's timeout catches one).
TEST(RSData, CorruptFilesTable) {
    TempDir dir;
    const std::string path = (dir / "c.rsf").string();
    MakeArchive(path, {{kTagA, "0123456789"}, {kTagB, "xyz"}});
    const std::string good = ReadFile(path);
    // Frame A starts right after the 132-byte header; frame B after A's 36-byte frame header and
    // 10 data bytes.
    const size_t frameA = 132, frameB = 132 + 46;

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        // Whether the header check passes after the damage.
        bool headerOk;  // ReadFileHeader answers true
        u32 openBCode;  // code thrown by OpenFrame(kTagB); 0 when it opens
    };
    // The frame size sits 32 bytes into a frame: a huge size in A makes B unreachable (7), while a
    // huge size or missing data in B itself throws 5 when B is opened.
    const std::vector<Case> cases = {
        {"bad signature",
         [](std::string& b) {
             // The CRC is recomputed after the damage, so only the signature check can refuse the
             // header.
             b[3] ^= 0x40;
             FixCrc(b);
         },
         false, 0},
        {"bad version",
         [](std::string& b) {
             // The version field sits at offset 16; 5800 is the value the writer stores, so 5801
             // is refused.
             PutU32At(b, 16, 5801);
             FixCrc(b);
         },
         false, 0},
        {"bad crc", [](std::string& b) { b[21] ^= 0x01; }, false, 0},
        {"header cut", [](std::string& b) { b.resize(100); }, false, 7},
        {"absurd size of an earlier frame", [&](std::string& b) { PutU32At(b, frameA + 32, 0xFFFFFFFF); }, true, 7},
        {"frame header cut", [&](std::string& b) { b.resize(frameB + 20); }, true, 7},
        {"frame data cut", [&](std::string& b) { b.resize(frameB + 36 + 1); }, true, 5},
        {"absurd size of the frame", [&](std::string& b) { PutU32At(b, frameB + 32, 0xFFFFFFF0); }, true, 5},
        {"frame magic damaged", [&](std::string& b) { b[frameB] ^= 0x01; }, true, 7},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        WriteFile(path, bytes);
        CRSData rs(RS_MODE_READ);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
        FILEHEADER h;
        EXPECT_EQ(rs.ReadFileHeader(h), c.headerOk) << c.what;
        EXPECT_EQ(CodeOf([&] { rs.OpenFrame(kTagB); }), c.openBCode) << c.what;
    }
}

TEST(RSData, HeaderFieldsOutOfRangeAreCodeTwo) {
    TempDir dir;
    const std::string path = (dir / "r.rsf").string();
    MakeArchive(path, {});
    std::string bytes = ReadFile(path);
    // Status 5 and a description length of 200 are both out of range, and with a valid CRC each
    // getter throws code 2 instead of answering.
    PutU32At(bytes, 24, 5);
    PutU32At(bytes, 28, 200);
    FixCrc(bytes);
    WriteFile(path, bytes);
    CRSData rs(RS_MODE_READ);
    ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
    EXPECT_EQ(CodeOf([&] { rs.GetStatus(); }), 2u);
    char buf[8];
    EXPECT_EQ(CodeOf([&] { rs.GetFileDescription(buf, sizeof buf); }), 2u);
}

TEST(RSData, FailedOrShortWritesThrowSix) {
    TempDir dir;
    // Both an outright failure and a short write count as a failed write.
    for (CStdFile::WriteFunction fn : {&FailingWrite, &HalfWrite}) {
        CRSData rs(RS_MODE_WRITE);
        ASSERT_TRUE(rs.StartRS((dir / "x.rsf").string().c_str(), 1));
        WriteHeader(rs, 1);
        ASSERT_TRUE(rs.OpenFrame(kTagA));
        // Installed only after the header and frame open, so those steps used the real write.
        WriteHook hook(fn);
        EXPECT_EQ(CodeOf([&] { rs.WriteCurFrame("0123456789", 10); }), 6u);
        EXPECT_EQ(CodeOf([&] { rs.CloseFrame(); }), 6u);
        EXPECT_EQ(CodeOf([&] { rs.OpenFrame(kTagB); }), 6u);
        FILEHEADER h;
        // A header write through the failing function answers false instead of throwing.
        EXPECT_FALSE(rs.WriteFileHeader(h));
    }
}

TEST(RSData, FileSizeLimitMakesTheWriteFail) {
    TempDir dir;
    CRSData rs(RS_MODE_WRITE);
    ASSERT_TRUE(rs.StartRS((dir / "l.rsf").string().c_str(), 1));
    WriteHeader(rs, 1);
    ASSERT_TRUE(rs.OpenFrame(kTagA));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, going past the limit makes the write fail with an error instead of
    // ending the process.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string data(4000, 'd');
    const u32 code = CodeOf([&] { rs.WriteCurFrame(data.data(), static_cast<u32>(data.size())); });
    // The old limit and handler are restored before any EXPECT, so the later tests write without
    // the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(code, 6u);
}

TEST(RSData, FramesNeverPassWhatThirtyTwoBitsHold) {
    TempDir dir;
    {
        // A frame may not grow to 4 GiB: the size is refused before anything is written.
        CRSData rs(RS_MODE_WRITE);
        ASSERT_TRUE(rs.StartRS((dir / "g.rsf").string().c_str(), 1));
        WriteHeader(rs, 1);
        ASSERT_TRUE(rs.OpenFrame(kTagA));
        char byte = 0;
        WriteHook hook(&SwallowingWrite);  // pretends to write; the data is never read
        ASSERT_TRUE(rs.WriteCurFrame(&byte, 0x80000000u));
        // A second 2 GiB write would bring the frame to 4 GiB, so it throws 9 and the size stays
        // at the first write's 0x80000000.
        EXPECT_EQ(CodeOf([&] { rs.WriteCurFrame(&byte, 0x80000000u); }), 9u);
        EXPECT_EQ(rs.GetFrameSize(), 0x80000000u);
    }
    {
        // A frame may not start past 4 GiB (a sparse file stands in for a large save).
        const std::string path = (dir / "big.rsf").string();
        MakeArchive(path, {});
        // Truncating past 4 GiB makes a sparse file, so the next frame would start beyond a 32-bit
        // offset.
        ASSERT_EQ(truncate(path.c_str(), 0x100000010LL), 0);
        CRSData rs(RS_MODE_WRITE);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 0));
        EXPECT_EQ(CodeOf([&] { rs.OpenFrame(kTagA); }), 9u);
    }
}

TEST(CStdFile, NewFilesFollowTheUmask) {
    TempDir dir;
    // A mask of 027 turns a 0666 create mode into the 0640 checked below.
    const mode_t old = umask(027);
    {
        CRSData rs(RS_MODE_WRITE);
        ASSERT_TRUE(rs.StartRS((dir / "u.rsf").string().c_str(), 1));
    }
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((dir / "u.rsf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(CStdFile, LinesAndPositions) {
    TempDir dir;
    const std::string path = (dir / "t.txt").string();
    CStdFile file;
    // Mode 5 is not one the wrapper accepts, so Open refuses it.
    EXPECT_FALSE(file.Open(path.c_str(), 5));
    ASSERT_TRUE(file.Open(path.c_str(), CStdFile::ModeCreateTruncate));
    EXPECT_TRUE(file.WriteLine("one", 3));
    // Text that already ends in a line end answers false.
    EXPECT_FALSE(file.WriteLine("two\r\n", 5));  // already terminated: nothing appended
    EXPECT_TRUE(file.WriteLine("", 0));
    EXPECT_FALSE(file.Seek(0));
    EXPECT_TRUE(file.SeekToBegin());
    char line[8];
    // ReadLine answers the byte count including the line end: "one\r\n" is 5.
    EXPECT_EQ(file.ReadLine(line, 7), 5);
    EXPECT_STREQ(line, "one\r\n");
    EXPECT_EQ(file.ReadLine(line, 3), 3);  // cut at the size asked
    EXPECT_STREQ(line, "two");
    i64 length = 0;
    ASSERT_TRUE(file.GetFileLength(&length));
    EXPECT_EQ(length, 10);
    EXPECT_EQ(file.SeekToEnd(), 10);
    // At the end of the file ReadLine answers 0.
    EXPECT_EQ(file.ReadLine(line, 7), 0);
}

}  // namespace
