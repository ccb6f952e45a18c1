// The check that only the file systems' folders test for a searcher type: quiet on this repository and
// on a small tree that keeps the rule, failing, naming the file, on each test planted elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScriptCheck.h"

namespace {

// Runs the "check-searcher-types" script over root; the tests read its status as 0 when the rule
// holds and 1 when it is broken, and its output as the report.
scriptcheck::Outcome CheckSearcherTypes(const std::filesystem::path& root) {
    return scriptcheck::Run("check-searcher-types", root);
}

// The values, the table, the file systems' own tests and the generic code asking the table.
void TreeKeepingTheRule(const std::filesystem::path& root) {
    // The file that defines the searcher values is where the names must appear, so the kept tree
    // puts them here.
    scriptcheck::Write(root / "src/engine/Common/SearcherTypes.h",
                       "enum _tagSearcherType { SEARCHER_HFSPLUS = 31, SEARCHER_APFS = 37 };\n");
    scriptcheck::Write(root / "src/engine/Common/FileSystemTraits.h", "// SEARCHER_FAT ... SEARCHER_RAW_TAG\n");
    // The traits code in Common may compare a searcher type by name; a kept tree that fails here
    // would mean the script wrongly flags the table itself.
    scriptcheck::Write(root / "src/engine/Common/FileSystemTraits.cpp", "if (type == SEARCHER_HFSPLUS) {}\n");
    scriptcheck::Write(root / "src/engine/NTFSSearch/NTFSTraits.cpp",
                       "    .type = SEARCHER_NTFS,\n    .volumeName = [](u32) { return \"NTFS\"; },\n");
    scriptcheck::Write(root / "src/engine/FATSearch/FATTraits.cpp", "case FILE_SYSTEM_FAT12: return \"FAT12\";\n");
    scriptcheck::Write(root / "src/engine/NTFSLib/NTFSFileNode.h", "return SEARCHER_NTFS;\n");
    scriptcheck::Write(root / "src/engine/RAWSearch/Tree/LABELRAWTreeBuilder.cpp",
                       "builder->AddNode(node, SEARCHER_RAW_TAG);\n");
    // The file systems' own folders may test a type even by its number: this "== 31" passes, while
    // the same kind of test in the bridge below fails.
    scriptcheck::Write(root / "src/engine/HFSPlusLib/HFSPlusFileNode.h", "if (GetSearcheType() == 31) {}\n");
    scriptcheck::Write(root / "src/engine/VolumeAnalyze/FileSystemType.h", "FILE_SYSTEM_NTFS = 3,\n");
    scriptcheck::Write(root / "src/engine/NTFSSearch/NTFSPartitionInfoBuilder.cpp",
                       "c->m_fileSystemType = FILE_SYSTEM_NTFS;\n");
    // A traits field and a comparison with FILE_SYSTEM_UNKNOWN must pass here, though the planted
    // FILE_SYSTEM_NTFS test in this same file must fail.
    scriptcheck::Write(root / "src/engine/DataRecovery/DataRecovery.cpp",
                       "if (volume && volume->readyCompressedReader) {}\n"
                       "if (info->fileSystemType == FILE_SYSTEM_UNKNOWN) {}\n");
    // SEARCHER_NONE is allowed in generic code; the planted SEARCHER_APFS test in this file is
    // not.
    scriptcheck::Write(root / "src/engine/DirectoryTreeBuilder/Builder.cpp",
                       "if (record.traits->showsWholeTree) {}\nif (type == SEARCHER_NONE) return 0;\n");
    // Generic code outside the engine reaches file systems only through the rows of
    // AllFileSystemTraits, which the check must leave alone.
    scriptcheck::Write(root / "src/bridge/Recovery/Table.cpp",
                       "for (const FileSystemTraits* row : AllFileSystemTraits()) {}\n");
    scriptcheck::Write(root / "tools/brelvox-scan/PartitionList.cpp", "if (!row->keepsPartitions) continue;\n");
    // Names that merely hold a file system's name, and the kernel's own type names.
    scriptcheck::Write(root / "src/engine/HFSPlusSearch/HFSPlusPrivateData.cpp", "\"HFS+ Private Data\"\n");
    // The kernel's own lowercase type name stays allowed, beside the planted test of "APFS" in the
    // bridge that must fail.
    scriptcheck::Write(root / "src/platform/disks/KernelDisks.cpp", "if (device->FsType() != \"apfs\") {}\n");
    scriptcheck::Write(root / "tools/brelvox-scan/ListDevices.cpp", "const char* name = VolumeFileSystemName(type);\n");
}

// Runs over the real source tree given by BRELVOX_SOURCE_DIR, so any test added outside the file
// systems' folders fails this test.
TEST(CheckSearcherTypes, ThisRepositoryKeepsTheRule) {
    const scriptcheck::Outcome run = CheckSearcherTypes(BRELVOX_SOURCE_DIR);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(CheckSearcherTypes, PassesAKeptTreeAndFailsOnEachPlantedTest) {
    {
        // The kept tree gets its own temporary folder, so the first expectation shows that the
        // tree passes before any line is planted.
        testsupport::TempDir dir;
        TreeKeepingTheRule(dir.path());
        const scriptcheck::Outcome run = CheckSearcherTypes(dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
    }
    const struct {
        const char* file;
        const char* line;
    } planted[] = {
        {"src/engine/DirectoryTreeBuilder/Builder.cpp", "if (type != SEARCHER_APFS) {}"},
        {"src/engine/Utility/FileNode.cpp", "if (GetSearcheType() == SEARCHER_FAT) {}"},
        {"src/engine/RecoveryController/Complete.cpp", "case SEARCHER_RAW: break;"},
        {"src/engine/Common/Other.h", "constexpr u32 kTypes[] = {SEARCHER_EXFAT};"},
        {"src/bridge/Preview/Previews.cpp", "if (type == SEARCHER_RAW_TAG) type = SEARCHER_RAW;"},
        {"src/bridge/Utilities/KXUIPublic.cpp", "  case SEARCHER_HFSPLUS:"},
        {"src/ui/browser/List.cpp", "bool raw = kind == SEARCHER_RAW;"},
        {"tools/brelvox-scan/PartitionList.cpp", "static constexpr _tagSearcherType kFs[] = {SEARCHER_NTFS};"},
        // The same tests by number.
        {"src/bridge/Recovery/Table.cpp", "if (node->GetSearcheType() == 35) {}"},
        {"src/bridge/SaveRestore/Read.cpp", "return searcherType >= 31;"},
        {"tools/brelvox-scan/Session.cpp", "if (root->GetSearcheType()!=34) {}"},
        // A volume's file-system type, by name and by number.
        {"src/engine/DataRecovery/DataRecovery.cpp", "if (record->m_fileSystemType == FILE_SYSTEM_NTFS) {"},
        {"src/bridge/Scan/KXUIScan.cpp", "case FILE_SYSTEM_FAT32:"},
        {"tools/brelvox-scan/ListDevices.cpp", "if (info.fileSystemType != 7) continue;"},
        {"src/engine/RecoveryController/Deleted.cpp", "return analyzer->GetFileSystemType()==FILE_SYSTEM_HFSPLUS;"},
        // A file system by its name: a test of a name, or names listed again beside the rows'.
        {"src/bridge/Utilities/KXPublicUtilities.cpp", "if (name == \"HFS+\") return 8;"},
        {"tools/brelvox-scan/ListDevices.cpp", "case 7: return \"exFAT\";"},
        {"src/ui/shell/Disks.cpp", "const bool fat = std::strcmp(fs, \"FAT32\") == 0;"},
        {"src/engine/DataRecovery/CopyOut.cpp", "static const char* kNames[] = {\"FAT12\", \"NTFS\"};"},
        {"src/bridge/Preview/Previews.cpp", "if (root->GetName() == std::string(\"APFS\")) {}"},
    };
    // Each case gets a fresh tree with one planted line, so one case cannot hide another or make
    // it pass; the cost is one script run per case.
    for (const auto& p : planted) {
        // The trace names the file and the planted line, so a failure shows which case broke.
        SCOPED_TRACE(std::string(p.file) + ": " + p.line);
        testsupport::TempDir dir;
        TreeKeepingTheRule(dir.path());
        scriptcheck::Append(dir.path() / p.file, p.line);
        const scriptcheck::Outcome run = CheckSearcherTypes(dir.path());
        // Status 1 means the script found a fault; any other value, 0 included, fails this case.
        EXPECT_EQ(run.status, 1) << run.output;
        // The script must name the file that holds the planted line; a failing status alone is not
        // enough.
        EXPECT_NE(run.output.find(p.file), std::string::npos) << run.output;
    }
}

}  // namespace
