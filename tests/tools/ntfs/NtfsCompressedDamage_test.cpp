// brelvox-scan --quick --recover over damaged records of a compressed file (ntfs-compressed's
// damage.tsv, the file deleted in each case): a copy is the file's bytes (those icat read on the
// undamaged image) with exit 0, or is reported as holding unreadable ranges with exit 1; never other
// bytes reported as copied. Runs past the file's allocation, past the volume or at cluster 0 leave
// compression units that do not decompress; a real size past the allocation is cut where the data of
// the last unit ends, and the record counts as damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/CompressedNtfsFixture.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

const std::string kCompressedDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

struct CompressedDamage {
    std::vector<std::pair<u64, std::string>> patches;
    std::string outcome;  // "bytes" or "unreadable"
};

std::map<std::string, CompressedDamage> CompressedDamages() {
    std::map<std::string, CompressedDamage> out;
    std::ifstream in(testsupport::FixturePath("ntfs-compressed/damage.tsv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, offset, hex, outcome;
        std::getline(fields, name, '\t');
        std::getline(fields, offset, '\t');
        std::getline(fields, hex, '\t');
        std::getline(fields, outcome);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out[name].patches.emplace_back(std::stoull(offset), bytes);
        out[name].outcome = outcome;
    }
    return out;
}

TEST(NtfsCompressedDamage, ACopyIsTheFilesBytesOrReportedUnreadable) {
    const std::string driver = kCompressedDriver;
    if (!std::filesystem::exists(driver)) GTEST_SKIP() << driver << " is not built";
    testsupport::TempDir dir;
    const auto fixture = testsupport::LoadCompressedNtfsFixture(dir.path());
    const testsupport::FixtureFile& f = fixture.File("f");
    const auto damages = CompressedDamages();
    ASSERT_EQ(damages.size(), 5u);
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        const auto image = dir / "damaged.img";
        std::filesystem::copy_file(fixture.image, image, std::filesystem::copy_options::overwrite_existing);
        {
            std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
            for (const auto& [offset, bytes] : damage.patches) {
                out.seekp(std::streamoff(offset));
                out.write(bytes.data(), std::streamsize(bytes.size()));
            }
        }
        const auto recovered = dir / ("recovered " + name);
        std::string text;
        const int code = testsupport::RunCommand(driver + " --quick --recover '" + recovered.string() + "' '" +
                                                     image.string() + "' 2>" + (dir / "err.txt").string(),
                                                 &text);
        std::filesystem::path copy;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(recovered))
            if (entry.path().filename() == "f") copy = entry.path();
        if (damage.outcome == "bytes" || damage.outcome == "damaged") {
            // A size past what the runs hold: the copy is cut to the file's bytes, and the run says the
            // record was damaged (nothing tells that the size, not the runs, was the damaged part).
            const bool damaged = damage.outcome == "damaged";
            EXPECT_EQ(code, damaged ? 1 : 0) << text << testsupport::ReadFile(dir / "err.txt");
            EXPECT_NE(text.find(damaged ? "copied 1, failed 0, damaged 1" : "copied 1, failed 0"), std::string::npos)
                << text;
            ASSERT_FALSE(copy.empty());
            EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(copy)), f.sha256);
        } else {
            ASSERT_EQ(damage.outcome, "unreadable");
            EXPECT_EQ(code, 1) << text;
            EXPECT_NE(text.find("unreadable 1"), std::string::npos) << text;
            if (!copy.empty()) EXPECT_NE(testsupport::Sha256Hex(testsupport::ReadFile(copy)), f.sha256);
        }
    }
}

}  // namespace
