// Saved scan results: the writer against a golden file made by an independent writer, the round trip
// through the restore sink, and the table of hostile files (each refused with its code and the field).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SaveRestoreTestSupport.h"
#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/SaveRestore/RestoreFileNode.h"
#include "bridge/SaveRestore/SaveRestoreThreads.h"
#include "bridge/SaveRestore/SavedResultFile.h"
#include "bridge/SaveRestore/SavedResultFormat.h"
#include "bridge/SaveRestore/SavedResultFrames.h"
#include "bridge/SaveRestore/SavedResultReplay.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "engine/Common/ByteReader.h"
#include "engine/Common/CatchExeception.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/FileArchive/RSData.h"
#include "engine/Utility/DataRunList.h"
#include "engine/Utility/LoadedCopyMarks.h"
#include "support/CapturingTreeBuilder.h"
#include "support/FakeClock.h"
#include "support/FakeEnumDevice.h"
#include "support/PutBytes.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"
#include "support/WorkDir.h"

using testsupport::PutInto;

using namespace saved_result;
using SaveRestoreResult::CRestoreScanSink;
using SaveRestoreResult::RestoreFileNode;
using testsupport::CapturingTreeBuilder;
using testsupport::ReadFile;
using testsupport::RecordingProgress;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

constexpr _FILETIME T1 = 130000000000000000, T2 = 130000000010000000, T3 = 130000000020000000;

// A node with every field of the record set directly.
class TestNode : public CFileNode, public ILoadedCopyMarks {
public:
    TestNode(i64 id, i64 parent, std::string name, u32 directory) : name(std::move(name)), directory(directory) {
        SetCurrentNodeID(id);
        SetParentNodeID(parent);
    }
    const char* GetFileName() override { return name.c_str(); }
    i64 GetFileSize() override { return size; }
    u16 GetAttribute() override { return attribute; }
    _FILETIME GetCreationTime() override { return creation; }
    _FILETIME GetModificationTime() override { return modification; }
    _FILETIME GetLastAccessTime() override { return access; }
    u32 IsDirectory() override { return directory; }
    u32 IsDeleted() override { return deleted; }
    i64 GetValidDataSize() override { return valid < 0 ? size : valid; }
    _tagSearcherType GetSearcheType() override { return type; }
    const char* GetVolumeName() override { return volume.c_str(); }
    void MarkDeleted() override { deleted = 1; }
    void FilterFileNameByDot() override {}
    IFileNode* Clone() override { return new TestNode(*this); }
    void SetCompressed(u32 c) { m_compressed = c; }
    // As a loaded node keeps them: the file systems' rows read them.
    u32 LoadedCopyMarks() const override { return marks; }
    void AddRuns(std::vector<DataRun> runs, u32 resident = 0) {
        // Kept as given (contiguous runs too), as an engine's own list may hold them.
        auto* list = new SaveRestoreResult::CRestoredRunList(resident);
        for (const DataRun& r : runs) list->AppendExact(r);
        SetDataRunList(list);
    }

    std::string name;
    u32 directory;
    i64 size = 0;
    i64 valid = -1;  // below 0: the size
    u16 attribute = 0;
    _FILETIME creation = 0, modification = 0, access = 0;
    u32 deleted = 0;
    _tagSearcherType type = SEARCHER_NONE;
    std::string volume;
    u32 marks = 0;
};

struct Tree {
    std::vector<std::unique_ptr<TestNode>> nodes;
    TestNode* Add(TestNode* parent, i64 id, std::string name, u32 directory) {
        nodes.push_back(std::make_unique<TestNode>(id, parent ? parent->GetCurrentNodeID() : 1, std::move(name),
                                                   directory));
        TestNode* n = nodes.back().get();
        if (parent) parent->AddChild(n);
        return n;
    }
};

// The tree of three-nodes.hex (make-golden.py builds the same one).
TestNode* MakeThreeNodeTree(Tree& tree) {
    TestNode* root = tree.Add(nullptr, 2, "", 1);
    root->attribute = 0x10;
    root->creation = root->modification = root->access = T1;
    root->type = SEARCHER_FAT;
    root->volume = "VOL";
    // A new child goes first among its siblings: the last one added is written first.
    TestNode* ete = tree.Add(root, 17, "\xc3\xa9t\xc3\xa9.txt", 0);
    ete->size = 5000, ete->attribute = 0x20, ete->deleted = 1;
    ete->creation = ete->modification = ete->access = T2;
    TestNode* dcim = tree.Add(root, 16, "DCIM", 1);
    dcim->attribute = 0x10;
    dcim->creation = T1, dcim->modification = T2, dcim->access = T3;
    TestNode* jpg = tree.Add(dcim, 18, "a.jpg", 0);
    jpg->size = 40000, jpg->attribute = 0x20;
    jpg->creation = T3, jpg->modification = T2, jpg->access = T1;
    jpg->AddRuns({{10, 4}, {20, 6}});
    jpg->SetCompressed(1);
    i64 meta = 100;
    for (TestNode* n : {root, dcim, ete, jpg}) {
        n->ShowNode(1);
        n->SetBelongedPartition(0);
        n->SetMetaDataSector(n == root ? ~u64{0} : static_cast<u64>(meta++));
    }
    return root;
}

CSearchedPartitionInfo MakePartition() {
    CSearchedPartitionInfo p(512);
    p.m_partitionIndex = 0;
    p.m_fileSystemType = 2;
    p.m_sectorsPerCluster = 8;
    p.m_cluster0Sector = 4096;
    p.m_partitionStartSector = 2048;
    p.m_matchCount1 = 5;
    p.m_matchCount2 = 6;
    p.m_sectorSize = 512;
    p.m_totalSectors = 204800;
    p.m_score = 7;
    p.m_weight = 0.5;
    return p;
}

SavedDevice WholeDisk() {
    SavedDevice d;
    d.capacity = 104857600;
    d.diskIndex = 1;
    d.name = "Test Disk";
    return d;
}

void Save(const std::string& path, const SavedScanKind& kind, const SavedDevice& device,
          const std::vector<SavedRoot>& roots) {
    CRSData rs(RS_MODE_WRITE);
    ASSERT_TRUE(rs.StartRS(path.c_str(), 1));
    FILEHEADER h;
    h.status = 1;
    ASSERT_TRUE(rs.WriteFileHeader(h));
    WriteScanKind(rs, kind);
    WriteDevice(rs, device);
    ASSERT_TRUE(WriteNodeTrees(rs, roots, [] { return true; }, nullptr));
    rs.EndRS();
}

std::string ReadHexFile(const std::string& path) {
    std::ifstream in(path);
    std::string line, bytes;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string word;
        words >> word;  // the offset
        while (words >> word) bytes.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
    }
    return bytes;
}

TEST(SavedResult, WriterMatchesTheIndependentGoldenFile) {
    TempDir dir;
    Tree tree;
    TestNode* root = MakeThreeNodeTree(tree);
    CSearchedPartitionInfo partition = MakePartition();
    const std::string path = (dir.path() / "three.rsf").string();
    Save(path, {1, 1}, WholeDisk(), {{root, {&partition}}});
    const std::string golden = ReadHexFile(BRELVOX_FIXTURE_DIR "/saved-result/three-nodes.hex");
    ASSERT_FALSE(golden.empty());
    const std::string written = ReadFile(path);
    ASSERT_EQ(written.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) ASSERT_EQ(written[i], golden[i]) << "first difference at byte " << i;
}

TEST(SavedResult, RoundTripGivesTheSameRecordsAndSelectsRootsByVolume) {
    TempDir dir;
    Tree tree;
    TestNode* fat = MakeThreeNodeTree(tree);
    TestNode* empty = tree.Add(fat, 19, "", 0);  // an empty name
    empty->size = 1;
    TestNode* fragmented = tree.Add(fat, 20, "frag.bin", 0);
    std::vector<DataRun> many;
    for (i64 i = 0; i < 70000; ++i) many.push_back({i * 3, 1});  // more than 65,535 runs
    fragmented->AddRuns(many);
    TestNode* resident = tree.Add(fat, 21, "r", 0);
    resident->AddRuns({{0, 700}, {700, 5}}, 1);  // contiguous runs stay two runs
    // A raw root without partition records, its files directly under it.
    TestNode* raw = tree.Add(nullptr, 0, "", 1);
    raw->type = SEARCHER_RAW;
    tree.Add(raw, 1000, "f0001.jpg", 0)->size = 77;
    tree.Add(raw, 1001, "f0002.png", 0)->size = 78;

    CSearchedPartitionInfo partition = MakePartition();
    CSearchedPartitionInfo second = MakePartition();
    second.m_partitionIndex = 1;
    second.m_weight = -3.25;
    SavedDevice device = WholeDisk();
    device.isEdi = 1;
    device.ediInfo = std::vector<u8>(kEdiBlockSize, 0x5A);
    const std::string path = (dir.path() / "round.rsf").string();
    Save(path, {2, 1}, device, {{fat, {&partition, &second}}, {raw, {}}});

    auto all = Load(path);
    ASSERT_EQ(all->code, 0u) << all->field;
    EXPECT_EQ(all->kind.controllerType, 2u);
    EXPECT_EQ(all->kind.deep, 1u);
    EXPECT_EQ(all->device.name, "Test Disk");
    ASSERT_TRUE(all->device.ediInfo.has_value());
    EXPECT_EQ(*all->device.ediInfo, *device.ediInfo);
    EXPECT_FALSE(all->device.dmgInfo.has_value());
    EXPECT_EQ(all->builder.roots.at(SEARCHER_FAT), 2);
    EXPECT_EQ(all->builder.roots.at(SEARCHER_RAW), 0);
    EXPECT_EQ(all->builder.flashes, (std::vector<_tagSearcherType>{SEARCHER_FAT, SEARCHER_RAW}));

    // Handed over as the builder, which links each node in front of those linked before it, gives the
    // saved order back: each folder's children last to first, a child folder followed at once by what
    // lies below it.
    std::vector<IFileNode*> expected;
    std::function<void(IFileNode*)> below = [&](IFileNode* folder) {
        std::vector<IFileNode*> children;
        for (IFileNode* c = folder->GetFirstChild(); c; c = c->GetNextNode()) children.push_back(c);
        for (auto c = children.rbegin(); c != children.rend(); ++c) {
            expected.push_back(*c);
            if ((*c)->IsDirectory()) below(*c);
        }
    };
    below(fat);
    below(raw);
    ASSERT_EQ(all->builder.accepted.size(), expected.size());
    std::map<i64, IFileNode*> byId;
    for (size_t i = 0; i < expected.size(); ++i) {
        IFileNode* restored = all->builder.accepted[i].first;
        byId[restored->GetCurrentNodeID()] = restored;
        EXPECT_TRUE(RecordOf(restored) == RecordOf(expected[i])) << "node " << expected[i]->GetCurrentNodeID();
    }
    auto* restoredFrag = dynamic_cast<CFileNode*>(byId.at(20));
    ASSERT_NE(restoredFrag->GetDataRunList(), nullptr);
    EXPECT_EQ(static_cast<CDataRunList*>(restoredFrag->GetDataRunList())->GetRunCount(), 70000u);
    EXPECT_EQ(static_cast<CDataRunList*>(dynamic_cast<CFileNode*>(byId.at(21))->GetDataRunList())->GetRunCount(), 2u);
    EXPECT_EQ(dynamic_cast<CFileNode*>(byId.at(16))->GetDataRunList(), nullptr);
    EXPECT_STREQ(byId.at(19)->GetFileName(), "");
    EXPECT_STREQ(byId.at(17)->GetFileName(), "\xc3\xa9t\xc3\xa9.txt");

    auto& records = all->sink->GetSearchedPartition(SEARCHER_FAT);
    ASSERT_EQ(records.size(), 2u);
    for (CSearchedPartitionInfo* source : {&partition, &second}) {
        CSearchedPartitionInfo* r = records[source == &partition ? 0 : 1];
        EXPECT_EQ(r->m_partitionIndex, source->m_partitionIndex);
        EXPECT_EQ(r->m_privateData, nullptr);
        EXPECT_EQ(r->m_fileSystemType, source->m_fileSystemType);
        EXPECT_EQ(r->m_sectorsPerCluster, source->m_sectorsPerCluster);
        EXPECT_EQ(r->m_cluster0Sector, source->m_cluster0Sector);
        EXPECT_EQ(r->m_partitionStartSector, source->m_partitionStartSector);
        EXPECT_EQ(r->m_matchCount1, source->m_matchCount1);
        EXPECT_EQ(r->m_matchCount2, source->m_matchCount2);
        EXPECT_EQ(r->m_sectorSize, source->m_sectorSize);
        EXPECT_EQ(r->m_totalSectors, source->m_totalSectors);
        EXPECT_EQ(r->m_score, source->m_score);
        EXPECT_EQ(r->m_weight, source->m_weight);
    }
    EXPECT_TRUE(all->sink->GetSearchedPartition(SEARCHER_RAW).empty());

    // Frames 1 and 2 written again from what was loaded are the same bytes.
    const std::string again = (dir.path() / "again.rsf").string();
    Save(again, all->kind, all->device, {});
    const std::string a = ReadFile(path), b = ReadFile(again);
    const size_t frames12 = kRSFrameHeaderSize * 2 + 12 + 8 + 12 + 4 + 9 + 8 + 4 + kEdiBlockSize + 4;
    EXPECT_EQ(a.substr(0, kRSHeaderSize + frames12), b.substr(0, kRSHeaderSize + frames12));

    // A volume load takes only the root of that volume; the other root's records and nodes are dropped.
    auto vol = Load(path, {false, "VOL"});
    ASSERT_EQ(vol->code, 0u) << vol->field;
    EXPECT_EQ(vol->builder.roots.count(SEARCHER_RAW), 0u);
    EXPECT_EQ(vol->builder.accepted.size(), 6u);
    EXPECT_EQ(vol->sink->GetSearchedPartition(SEARCHER_FAT).size(), 2u);
    EXPECT_TRUE(vol->sink->GetSearchedPartition(SEARCHER_RAW).empty());
    auto none = Load(path, {false, "OTHER"});
    ASSERT_EQ(none->code, 0u);
    EXPECT_TRUE(none->builder.accepted.empty());
    EXPECT_TRUE(none->sink->GetSearchedPartition(SEARCHER_FAT).empty());

    // A selector chooses per replayed device; no answer replays nothing for that device.
    CRSData archive(RS_MODE_READ);
    ASSERT_TRUE(archive.StartRS(path.c_str(), 0));
    CRestoreScanSink sink(&archive);
    auto* volumeA = reinterpret_cast<IStorageDevice*>(0x10);
    sink.SetSelector([&](IStorageDevice* device) -> std::optional<CRestoreScanSink::Selection> {
        if (device == volumeA) return CRestoreScanSink::Selection{false, "VOL"};
        return std::nullopt;
    });
    RecordingProgress progress;
    CapturingTreeBuilder builderA, builderB;
    sink.SetDirecotryTreeBuilder(&builderA, &progress, volumeA);
    sink.SetDirecotryTreeBuilder(&builderB, &progress, reinterpret_cast<IStorageDevice*>(0x20));
    EXPECT_EQ(sink.ErrorCode(), 0u);
    EXPECT_EQ(builderA.accepted.size(), 6u);
    EXPECT_TRUE(builderB.accepted.empty());
}

// The load hands a root's nodes over in an order found from their IDs, which a damaged or hostile file
// sets at will: whatever they say, every node read is handed over once, and only the order changes.
TEST(SavedResult, HostileIdsChangeOnlyTheOrderInWhichEachNodeIsHandedOverOnce) {
    struct Case {
        const char* name;
        std::function<void(Tree&, TestNode* root)> make;
    };
    auto folder = [](Tree& tree, TestNode* parent, i64 id) {
        TestNode* f = tree.Add(parent, id, "folder " + std::to_string(id), 1);
        tree.Add(f, id + 1000, "file in " + std::to_string(id), 0)->size = 1;
        return f;
    };
    const std::vector<Case> cases = {
        {"parent IDs in a cycle",
         [&](Tree& t, TestNode* root) {
             folder(t, root, 10)->SetParentNodeID(11);
             folder(t, root, 11)->SetParentNodeID(10);
         }},
        {"two folders of one ID",
         [&](Tree& t, TestNode* root) {
             folder(t, root, 10);
             TestNode* twin = folder(t, root, 11);
             twin->SetCurrentNodeID(10);
             twin->GetFirstChild()->SetParentNodeID(10);
         }},
        {"a folder naming itself as parent",
         [&](Tree& t, TestNode* root) { folder(t, root, 10)->SetParentNodeID(10); }},
        {"a file's ID as a parent",
         [&](Tree& t, TestNode* root) {
             TestNode* file = t.Add(root, 30, "file", 0);
             file->size = 1;
             folder(t, root, 10)->GetFirstChild()->SetParentNodeID(30);
         }},
        {"parents found nowhere",
         [&](Tree& t, TestNode* root) {
             folder(t, root, 10)->SetParentNodeID(999);
             folder(t, root, 11)->GetFirstChild()->SetParentNodeID(-1);
         }},
        {"a folder of the root's ID", [&](Tree& t, TestNode* root) { folder(t, root, 2)->SetParentNodeID(2); }},
        {"folders nested 20,000 deep",
         [&](Tree& t, TestNode* root) {
             TestNode* at = root;
             for (i64 id = 10; id < 20010; ++id) at = t.Add(at, id, "d", 1);
             t.Add(at, 30000, "deepest", 0)->size = 1;
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        TestNode* root = MakeThreeNodeTree(tree);
        c.make(tree, root);
        const std::string path = (dir.path() / "hostile-ids.rsf").string();
        Save(path, {1, 0}, WholeDisk(), {{root, {}}});
        auto loaded = Load(path);
        ASSERT_EQ(loaded->code, 0u) << loaded->field;
        // Every node below the root is written once; each is handed over once (the capturing builder
        // refuses only a node that names itself as its parent).
        auto key = [](IFileNode* n) {
            return std::to_string(n->GetCurrentNodeID()) + "/" + std::to_string(n->GetParentNodeID()) + "/" +
                   n->GetFileName();
        };
        std::multiset<std::string> written, handed;
        for (const auto& node : tree.nodes)
            if (node.get() != root && node->GetCurrentNodeID() != node->GetParentNodeID())
                written.insert(key(node.get()));
        for (const auto& [node, type] : loaded->builder.accepted) handed.insert(key(node));
        EXPECT_EQ(handed.size(), written.size());
        EXPECT_TRUE(handed == written);
        EXPECT_EQ(loaded->builder.accepted.size() + size_t(loaded->builder.refused), tree.nodes.size() - 1);
    }
}

// A deep scan of a volume gives it a file-system root and a signature root of the volume's name: a load
// of that volume takes both. Two volumes of one name (roots of one type) still take one root each.
TEST(SavedResult, AVolumeLoadTakesOneRootOfEachTypeNamedAsTheVolume) {
    TempDir dir;
    Tree tree;
    TestNode* fat = MakeThreeNodeTree(tree);
    TestNode* raw = tree.Add(nullptr, 0, "", 1);
    raw->type = SEARCHER_RAW;
    raw->volume = "VOL";
    tree.Add(raw, 1000, "f0001.jpg", 0)->size = 77;
    tree.Add(raw, 1001, "f0002.png", 0)->size = 78;
    TestNode* twin = tree.Add(nullptr, 2, "", 1);
    twin->type = SEARCHER_FAT;
    twin->volume = "VOL";
    tree.Add(twin, 30, "twin.txt", 0)->size = 9;
    CSearchedPartitionInfo partition = MakePartition();
    const std::string path = (dir.path() / "volumes.rsf").string();
    Save(path, {2, 1}, WholeDisk(), {{fat, {&partition}}, {raw, {}}, {twin, {&partition}}});

    CRSData archive(RS_MODE_READ);
    ASSERT_TRUE(archive.StartRS(path.c_str(), 0));
    CRestoreScanSink sink(&archive);
    sink.SetSelector([](IStorageDevice*) { return std::optional(CRestoreScanSink::Selection{false, "VOL"}); });
    RecordingProgress progress;
    CapturingTreeBuilder first, second, third;
    sink.SetDirecotryTreeBuilder(&first, &progress, reinterpret_cast<IStorageDevice*>(0x10));
    sink.SetDirecotryTreeBuilder(&second, &progress, reinterpret_cast<IStorageDevice*>(0x20));
    sink.SetDirecotryTreeBuilder(&third, &progress, reinterpret_cast<IStorageDevice*>(0x30));
    ASSERT_EQ(sink.ErrorCode(), 0u);
    auto names = [](const CapturingTreeBuilder& b) {
        std::set<std::string> out;
        for (const auto& [node, type] : b.accepted) out.insert(node->GetFileName());
        return out;
    };
    EXPECT_EQ(names(first), (std::set<std::string>{"DCIM", "\xc3\xa9t\xc3\xa9.txt", "a.jpg", "f0001.jpg", "f0002.png"}));
    EXPECT_EQ(first.flashes, (std::vector<_tagSearcherType>{SEARCHER_FAT, SEARCHER_RAW}));
    EXPECT_EQ(names(second), (std::set<std::string>{"twin.txt"}));
    EXPECT_TRUE(third.accepted.empty());
}

TEST(SavedResult, WriterStoppedMidwayReportsAnIncompleteFrame) {
    TempDir dir;
    Tree tree;
    TestNode* root = MakeThreeNodeTree(tree);
    CRSData rs(RS_MODE_WRITE);
    const std::string path = (dir.path() / "stop.rsf").string();
    ASSERT_TRUE(rs.StartRS(path.c_str(), 1));
    int calls = 0;
    EXPECT_FALSE(WriteNodeTrees(rs, {{root, {}}}, [&] { return ++calls < 3; }, nullptr));
    rs.EndRS();
}

// The golden file's layout, from the format: where the hostile patches go.
namespace at {
constexpr size_t kFrame1Data = kRSHeaderSize + kRSFrameHeaderSize;  // 168
constexpr size_t kFrame2Header = kFrame1Data + 12;
constexpr size_t kFrame2Data = kFrame2Header + kRSFrameHeaderSize;
constexpr size_t kDeviceNameLength = kFrame2Data + 20;
constexpr size_t kDmgSize = kDeviceNameLength + 4 + 9 + 4;
constexpr size_t kFrame3Header = kFrame2Data + 49;
constexpr size_t kFrame3Size = kFrame3Header + 32;
constexpr size_t kFrame3Data = kFrame3Header + kRSFrameHeaderSize;
constexpr size_t kRootMarker = kFrame3Data + 8;
constexpr size_t kRootRecord = kRootMarker + 4;
constexpr size_t kSearcherType = kRootRecord + 88;
constexpr size_t kVolumeLength = kSearcherType + 4;
constexpr size_t kPartitionCount = kVolumeLength + 4 + 3;
constexpr size_t kPartitionKind = kPartitionCount + 4;
constexpr size_t kFirstNodeMarker = kPartitionKind + 4 + 104;
constexpr size_t kFirstNode = kFirstNodeMarker + 4;
constexpr size_t kFirstRunCount = kFirstNode + 58;
constexpr size_t kFirstNameLength = kFirstNode + 66;
}  // namespace at

struct HostileCase {
    std::string name;
    std::function<void(std::string&)> damage;
    u32 code;
    std::string field;
};

TEST(SavedResult, HostileFilesAreRefusedWithTheirCodeAndField) {
    testsupport::ScopedWorkDir work;
    TempDir dir;
    const std::string golden = ReadHexFile(BRELVOX_FIXTURE_DIR "/saved-result/three-nodes.hex");
    ASSERT_GT(golden.size(), at::kFirstNameLength);
    {
        const std::string path = (dir.path() / "golden.rsf").string();
        WriteFile(path, golden);
        auto good = Load(path);
        ASSERT_EQ(good->code, 0u) << good->field;
        ASSERT_EQ(good->builder.accepted.size(), 3u);
    }
    auto patch32 = [](size_t offset, u32 v) { return [=](std::string& b) { PutInto(b).Le32(offset, v); }; };
    auto patch64 = [](size_t offset, u64 v) { return [=](std::string& b) { PutInto(b).Le64(offset, v); }; };
    auto cut = [](size_t length) { return [=](std::string& b) { b.resize(length); }; };
    std::vector<HostileCase> cases = {
        {"damaged header checksum", [](std::string& b) { b[20] ^= 1; }, 3, "file header"},
        {"status 0", patch32(24, 0), 3, "file header"},
        {"no frames", cut(kRSHeaderSize), 4, "frame 1 (scan kind)"},
        {"frame 1 header only", cut(at::kFrame1Data), 4, "frame 1 (scan kind)"},
        {"frame-1 length 9", patch32(at::kFrame1Data, 9), 4, "frame-1 length"},
        {"controller type 4", patch32(at::kFrame1Data + 4, 4), 4, "controller type"},
        {"no frame 2", cut(at::kFrame2Header), 5, "frame 2 (device)"},
        {"frame 2 cut", cut(at::kFrame2Data + 10), 5, "frame 2 (device)"},
        {"device name 4096", patch32(at::kDeviceNameLength, 4096), 5, "device name length"},
        {"M = 0x7FFFFFFF", patch32(at::kDmgSize, 0x7FFFFFFF), 5, "image record size"},
        {"M = 2087", patch32(at::kDmgSize, 2087), 5, "image record size"},
        {"no frame 3", cut(at::kFrame3Header), 5, "frame 3 (nodes)"},
        {"frame 3 header only", cut(at::kFrame3Data), 5, "frame 3 (nodes)"},
        {"frame 3 cut before its end", cut(golden.size() - 1), 5, "frame 3 (nodes)"},
        {"frame size past the file end", patch32(at::kFrame3Size, 0x7FFFFFFF), 5, "frame 3 (nodes)"},
        {"root count huge", patch32(at::kFrame3Data + 4, 1), 5, "root count"},
        {"marker 2", patch32(at::kRootMarker, 2), 5, "root marker"},
        {"searcher type 7", patch32(at::kSearcherType, 7), 5, "searcher type"},
        {"V = 600", patch32(at::kVolumeLength, 600), 5, "volume name length"},
        {"P = 513", patch32(at::kPartitionCount, 513), 5, "partition count"},
        {"kind 7", patch32(at::kPartitionKind, 7), 5, "partition kind"},
        {"node marker 2", patch32(at::kFirstNodeMarker, 2), 5, "node marker"},
        {"size 2^63", patch64(at::kFirstNode + node_layout::kSize, u64{1} << 63), 5, "file size"},
        {"size 2^64 - 1", patch64(at::kFirstNode + node_layout::kSize, ~u64{0}), 5, "file size"},
        {"K = 70000", patch32(at::kFirstRunCount, 70000), 5, "run count"},
        {"L = 70000", patch32(at::kFirstNameLength, 70000), 5, "name length"},
    };
    // Frame 3 cut short at every length, the file ending with it: every field's end is met once.
    const u32 frame3 = ByteReader(golden.data(), golden.size()).Le32(at::kFrame3Size).value_or(0);
    for (u32 n = 0; n < frame3; ++n) {
        cases.push_back({"frame 3 of " + std::to_string(n) + " bytes",
                         [n](std::string& b) {
                             PutInto(b).Le32(at::kFrame3Size, n);
                             b.resize(at::kFrame3Data + n);
                         },
                         5, ""});
    }
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = golden;
        c.damage(bytes);
        const std::string path = (dir.path() / "hostile.rsf").string();
        WriteFile(path, bytes);
        auto loaded = Load(path);
        EXPECT_EQ(loaded->code, c.code);
        if (!c.field.empty()) {
            EXPECT_EQ(loaded->field, c.field);
        }
        EXPECT_FALSE(loaded->field.empty());
    }
    // Every refusal was logged with its field.
    const std::string log = ReadFile(CatchExeception::Instance()->GetLogFilePath());
    for (const char* field : {"frame-1 length", "partition count", "run count", "volume name length"})
        EXPECT_NE(log.find(field), std::string::npos) << field;
}

TEST(SavedResult, DeviceNameOf4096BytesIsRefused) {
    TempDir dir;
    const std::string path = (dir.path() / "name.rsf").string();
    {
        CRSData rs(RS_MODE_WRITE);
        ASSERT_TRUE(rs.StartRS(path.c_str(), 1));
        FILEHEADER h;
        h.status = 1;
        rs.WriteFileHeader(h);
        WriteScanKind(rs, {0, 0});
        rs.OpenFrame(_frDiskDevice);
        SavedFrameWriter w(rs);
        w.U64(1 << 20);
        w.I32(0), w.I32(-1), w.I32(-1);
        w.U32(4096);
        w.Bytes(std::string(4096, 'n').data(), 4096);
        w.U32(0), w.U32(kAbsentBlock), w.U32(0), w.U32(kAbsentBlock);
        w.Flush();
        rs.CloseFrame();
        rs.EndRS();
    }
    auto loaded = Load(path);
    EXPECT_EQ(loaded->code, 5u);
    EXPECT_EQ(loaded->field, "device name length");
    EXPECT_EQ(loaded->offset, static_cast<i64>(at::kDeviceNameLength));
}

// The file offset of frame 4's data; 0 when the file has no frame 4.
size_t ValidLengthFrameData(const std::string& bytes) {
    const size_t tag = bytes.find(std::string(reinterpret_cast<const char*>(kValidLengthFrame.bytes), 16));
    return tag == std::string::npos ? 0 : tag + 16 + 4;
}

// The valid data length of each loaded node, by node ID.
std::map<i64, i64> LoadedValidLengths(const Loaded& loaded) {
    std::map<i64, i64> out;
    for (const auto& [node, parent] : loaded.builder.accepted)
        out[node->GetCurrentNodeID()] = dynamic_cast<CFileNode*>(node)->GetValidDataSize();
    return out;
}

// Files whose valid data length is below their size: frame 4 names them by root and node place, the
// loaded nodes get their lengths back (also when only a later root is taken), every other node reads
// its whole size, and the first three frames are those of a file without such files.
TEST(SavedResult, ValidLengthsBelowTheSizeAreKeptInAFrameOfTheirOwn) {
    TempDir dir;
    Tree tree;
    TestNode* fat = MakeThreeNodeTree(tree);
    TestNode* ete = tree.nodes[1].get();
    TestNode* dcim = tree.nodes[2].get();
    ASSERT_EQ(dcim->name, "DCIM");
    // Breadth first: DCIM (0), été.txt (1), then below DCIM never written.bin (2) and a.jpg (3).
    ete->valid = 1000;
    tree.nodes[3]->valid = 40000;  // a.jpg: valid up to its size, not named
    TestNode* zero = tree.Add(dcim, 22, "never written.bin", 0);
    zero->size = 300, zero->valid = 0;
    TestNode* raw = tree.Add(nullptr, 0, "", 1);
    raw->type = SEARCHER_RAW;
    TestNode* carved = tree.Add(raw, 1000, "f0001.jpg", 0);
    carved->size = 77, carved->valid = 12;
    CSearchedPartitionInfo partition = MakePartition();
    const std::string path = (dir.path() / "valid.rsf").string();
    Save(path, {1, 1}, WholeDisk(), {{fat, {&partition}}, {raw, {}}});

    {
        CRSData archive(RS_MODE_READ);
        ASSERT_TRUE(archive.StartRS(path.c_str(), 0));
        EXPECT_EQ(ReadValidLengths(archive), (std::vector<SavedValidLength>{{0, 1, 1000}, {0, 2, 0}, {1, 0, 12}}));
    }
    auto all = Load(path);
    ASSERT_EQ(all->code, 0u) << all->field;
    EXPECT_EQ(LoadedValidLengths(*all), (std::map<i64, i64>{{16, 0}, {17, 1000}, {18, 40000}, {22, 0}, {1000, 12}}));
    auto rawOnly = Load(path, {false, ""});
    ASSERT_EQ(rawOnly->code, 0u) << rawOnly->field;
    EXPECT_EQ(LoadedValidLengths(*rawOnly), (std::map<i64, i64>{{1000, 12}}));

    // Without such files no frame 4 is written, and the frames before it are the same bytes.
    for (TestNode* n : {ete, zero, carved}) n->valid = -1;
    const std::string plain = (dir.path() / "plain.rsf").string();
    Save(plain, {1, 1}, WholeDisk(), {{fat, {&partition}}, {raw, {}}});
    const std::string withFrame = ReadFile(path), without = ReadFile(plain);
    EXPECT_EQ(ValidLengthFrameData(without), 0u);
    ASSERT_GT(ValidLengthFrameData(withFrame), without.size());
    EXPECT_EQ(withFrame.substr(0, without.size()), without);
    EXPECT_EQ(withFrame.size(), without.size() + kRSFrameHeaderSize + 8 + 3 * valid_length_layout::kSize);
}

// Frame 4 damaged: a length above the size reads the size; an entry of no node is ignored; a count
// larger than the frame, entries out of order or repeated, a frame past the file end or cut short at
// any length refuse the file (code 5), never reading past the frame.
TEST(SavedResult, HostileValidLengthsAreClampedOrRefused) {
    TempDir dir;
    Tree tree;
    TestNode* root = MakeThreeNodeTree(tree);
    tree.nodes[1]->valid = 1000;  // été.txt, node 1 of root 0 (size 5000)
    tree.nodes[3]->valid = 7;     // a.jpg, node 2 of root 0
    CSearchedPartitionInfo partition = MakePartition();
    const std::string path = (dir.path() / "base.rsf").string();
    Save(path, {1, 1}, WholeDisk(), {{root, {&partition}}});
    const std::string base = ReadFile(path);
    const size_t data = ValidLengthFrameData(base);
    ASSERT_GT(data, 0u);
    const size_t frameSize = data - 4, entries = data + 8;
    using valid_length_layout::kNode;
    using valid_length_layout::kSize;
    using valid_length_layout::kValid;
    auto patch64 = [](size_t offset, u64 v) { return [=](std::string& b) { PutInto(b).Le64(offset, v); }; };
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
        u32 code;
        std::string field;
        std::map<i64, i64> valid;  // when loaded
    };
    std::vector<Case> cases = {
        {"as written", nullptr, 0, "", {{16, 0}, {17, 1000}, {18, 7}}},
        {"a length above the size", patch64(entries + kValid, 1u << 30), 0, "", {{16, 0}, {17, 5000}, {18, 7}}},
        {"a length past every size", patch64(entries + kValid, ~u64{0}), 0, "", {{16, 0}, {17, 5000}, {18, 7}}},
        {"an entry of no node", patch64(entries + kSize + kNode, 99), 0, "", {{16, 0}, {17, 1000}, {18, 40000}}},
        {"count of one entry more", patch64(data, 3), 5, "valid length count", {}},
        {"count huge", patch64(data, ~u64{0}), 5, "valid length count", {}},
        {"entries out of order", patch64(entries + kNode, 5), 5, "valid length order", {}},
        {"an entry repeated", patch64(entries + kSize + kNode, 1), 5, "valid length order", {}},
        {"frame past the file end",
         [=](std::string& b) { PutInto(b).Le32(frameSize, 0x7FFFFFFF); },
         5,
         "frame 4 (valid lengths)",
         {}},
    };
    const u32 frame4 = ByteReader(base.data(), base.size()).Le32(frameSize).value_or(0);
    ASSERT_EQ(frame4, 8 + 2 * kSize);
    for (u32 n = 0; n < frame4; ++n) {
        cases.push_back({"frame 4 of " + std::to_string(n) + " bytes",
                         [=](std::string& b) {
                             PutInto(b).Le32(frameSize, n);
                             b.resize(data + n);
                         },
                         5,
                         "",
                         {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        if (c.damage) c.damage(bytes);
        const std::string hostile = (dir.path() / "hostile.rsf").string();
        WriteFile(hostile, bytes);
        auto loaded = Load(hostile);
        EXPECT_EQ(loaded->code, c.code);
        if (c.code != 0) {
            EXPECT_FALSE(loaded->field.empty());
            if (!c.field.empty()) {
                EXPECT_EQ(loaded->field, c.field);
            }
            EXPECT_TRUE(loaded->builder.accepted.empty()) << "refused before any node is given";
        } else {
            EXPECT_EQ(LoadedValidLengths(*loaded), c.valid);
        }
    }
}

// Only the destination remains in the folder (no temporary file is left behind).
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

TEST(SavedResult, FailedOrStoppedSaveKeepsTheOldFileAndAnswersItsCode) {
    TempDir dir;
    Tree tree;
    TestNode* root = MakeThreeNodeTree(tree);
    TestNode* big = tree.Add(root, 30, "big", 0);
    std::vector<DataRun> runs;
    for (i64 i = 0; i < 20000; ++i) runs.push_back({i * 2, 1});
    big->AddRuns(runs);  // about 320 KB of runs
    const std::string path = (dir.path() / "result.rsf").string();
    WriteFile(path, "the old result");
    const std::vector<SavedRoot> roots{{root, {}}};

    // The file may not grow past 64 KiB: the write fails midway.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const u32 failed = SaveScanResultFile(path, {0, 0}, WholeDisk(), roots, [] { return true; }, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failed, kCodeSaveFailed);
    EXPECT_EQ(ReadFile(path), "the old result");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"result.rsf"});

    // A save stopped before its end is not kept either.
    int calls = 0;
    EXPECT_EQ(SaveScanResultFile(path, {0, 0}, WholeDisk(), roots, [&] { return ++calls < 3; }, nullptr),
              kCodeSaveFailed);
    EXPECT_EQ(ReadFile(path), "the old result");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"result.rsf"});

    // A folder that does not exist.
    EXPECT_EQ(SaveScanResultFile((dir.path() / "none" / "r.rsf").string(), {0, 0}, WholeDisk(), roots,
                                 [] { return true; }, nullptr),
              kCodeSaveFailed);

    // A complete save replaces the old file and loads; each root and node is one step.
    int steps = 0;
    EXPECT_EQ(SaveScanResultFile(path, {0, 0}, WholeDisk(), roots, [] { return true; }, [&] { ++steps; }), 0u);
    EXPECT_EQ(steps, 1 + 4);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"result.rsf"});
    auto loaded = Load(path);
    EXPECT_EQ(loaded->code, 0u) << loaded->field;
    EXPECT_EQ(loaded->builder.accepted.size(), 4u);
}

TEST(SavedResult, TheLoadThreadEndsWithEachCodeOfItsTable) {
    testsupport::ScopedWorkDir work;
    testsupport::FakeClock clock;
    testsupport::ScopedBridgeClock useClock(&clock);
    TempDir dir;
    KXUIDeviceData::Config config;
    config.enumerator = testsupport::FakeEnumeratorFactory({}, 0);
    KXUIDeviceData model(config);
    const std::string golden = ReadHexFile(BRELVOX_FIXTURE_DIR "/saved-result/three-nodes.hex");
    auto file = [&](const std::string& name, std::function<void(std::string&)> damage) {
        std::string bytes = golden;
        if (damage) damage(bytes);
        const std::string path = (dir.path() / name).string();
        WriteFile(path, bytes);
        return path;
    };
    // An EDI result whose image cannot be opened.
    const std::string ediPath = (dir.path() / "edi.rsf").string();
    {
        Tree tree;
        SavedDevice device = WholeDisk();
        device.isEdi = 1;
        device.ediInfo = std::vector<u8>(kEdiBlockSize, 0);
        Save(ediPath, {1, 1}, device, {{MakeThreeNodeTree(tree), {}}});
    }
    struct Case {
        std::string path;
        i64 code;
    } cases[] = {
        {(dir.path() / "missing.rsf").string(), 10},
        {file("header.rsf", [](std::string& b) { b[20] ^= 1; }), 3},
        {file("frame1.rsf", [](std::string& b) { PutInto(b).Le32(at::kFrame1Data, 9); }), 4},
        {file("frame2.rsf", [](std::string& b) { PutInto(b).Le32(at::kDmgSize, 0x7FFFFFFF); }), 5},
        {ediPath, 6},
        {file("good.rsf", nullptr), 7},  // "Test Disk" is not attached
        // Damaged behind the device record: the whole file is read before the disk is looked for, so
        // these are called damaged although their disk is not attached either.
        {file("half.rsf", [](std::string& b) { b.resize(b.size() / 2); }), 5},
        {file("cut-end.rsf", [](std::string& b) { b.resize(b.size() - 1); }), 5},
        {file("flipped-node-marker.rsf", [](std::string& b) { b[at::kFirstNodeMarker] ^= 0x04; }), 5},
        {file("flipped-end-marker.rsf", [](std::string& b) { b[b.size() - 1] ^= 0x10; }), 5},
        {file("flipped-root-count.rsf", [](std::string& b) { b[at::kFrame3Data + 6] ^= 0x01; }), 5},
    };
    {
        // The load never waits on the bridge clock: it ends with the clock standing still.
        RecordingProgress sink;
        std::atomic<bool> done{false};
        std::thread load([&] {
            SaveRestoreResult::Static_RestoreScanResult(cases[5].path, &sink, "", ScanSession::Current().Scan(), model);
            done = true;
        });
        for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(done) << "the load waited";
        EXPECT_EQ(clock.Sleepers(), 0);
        clock.Release();
        load.join();
        EXPECT_EQ(sink.Last().errorCode, 7);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingProgress sink;
        SaveRestoreResult::Static_RestoreScanResult(c.path, &sink, "", ScanSession::Current().Scan(), model);
        EXPECT_EQ(sink.Last().status, PROGRESS_FINISHED);
        EXPECT_EQ(sink.Last().errorCode, c.code);
        EXPECT_EQ(sink.Last().current, 100u);
        for (const _PROGRESS_INFO& r : sink.Records()) {
            if (r.status == PROGRESS_RUNNING) {
                EXPECT_LE(r.current, 98u);
            }
        }
    }
}

}  // namespace

// The file offset of frame 5's data; 0 when the file has no frame 5.
size_t HeldClustersFrameData(const std::string& bytes) {
    const size_t tag = bytes.find(std::string(reinterpret_cast<const char*>(kHeldClustersFrame.bytes), 16));
    return tag == std::string::npos ? 0 : tag + 16 + 4;
}

// The IDs of the loaded nodes whose clusters, as the NTFS row reads them, other files hold.
std::set<i64> LoadedHeldClusters(const Loaded& loaded) {
    const FileSystemTraits* ntfs = FindFileSystemTraits(SEARCHER_NTFS);
    std::set<i64> out;
    for (const auto& [node, parent] : loaded.builder.accepted)
        if (ntfs->clustersHeldByOthers(node)) out.insert(node->GetCurrentNodeID());
    return out;
}

// An NTFS tree: the deleted files 31 and 33 whose clusters other files hold (as a loaded result has
// them: a run list without runs), the deleted file 32 whose runs are its own, and the live file 34.
TestNode* MakeHeldClustersTree(Tree& tree) {
    TestNode* root = tree.Add(nullptr, 5, "", 1);
    root->type = SEARCHER_NTFS;
    root->volume = "NTFSVOL";
    TestNode* folder = tree.Add(root, 30, "Photos", 1);
    for (i64 id : {31, 32, 33, 34}) {
        TestNode* file = tree.Add(folder, id, "f" + std::to_string(id), 0);
        file->size = 41000;
        file->deleted = id != 34;
        if (id == 31 || id == 33)
            file->AddRuns({});
        else
            file->AddRuns({{100 + id, 11}});
    }
    return root;
}

// Files whose clusters other files hold are listed in a frame of their own and come back so: the NTFS
// row still says so of the loaded nodes (not of the others), and a file without that frame (as every
// saved file before it) loads its deleted files as they were.
TEST(SavedResult, FilesWhoseClustersOthersHoldAreKeptInAFrameOfTheirOwn) {
    TempDir dir;
    Tree tree;
    TestNode* root = MakeHeldClustersTree(tree);
    const FileSystemTraits* ntfs = FindFileSystemTraits(SEARCHER_NTFS);
    ASSERT_TRUE(ntfs && ntfs->clustersHeldByOthers);
    const std::string path = (dir.path() / "held.rsf").string();
    Save(path, {0, 0}, WholeDisk(), {{root, {}}});
    {
        CRSData archive(RS_MODE_READ);
        ASSERT_TRUE(archive.StartRS(path.c_str(), 0));
        // Breadth first: Photos (0), then its files, the last added first: 34 (1), 33 (2), 32 (3), 31 (4).
        EXPECT_EQ(ReadHeldClusters(archive), (std::vector<SavedNodePlace>{{0, 2}, {0, 4}}));
    }
    auto loaded = Load(path);
    ASSERT_EQ(loaded->code, 0u) << loaded->field;
    EXPECT_EQ(LoadedHeldClusters(*loaded), (std::set<i64>{31, 33}));

    // The same tree without the frame: nothing is held.
    const std::string bytes = ReadFile(path);
    const size_t data = HeldClustersFrameData(bytes);
    ASSERT_GT(data, 0u);
    const std::string plain = (dir.path() / "plain.rsf").string();
    ASSERT_EQ(data, bytes.size() - (8 + 2 * held_clusters_layout::kSize)) << "frame 5 comes last";
    WriteFile(plain, bytes.substr(0, data - kRSFrameHeaderSize));
    auto before = Load(plain);
    ASSERT_EQ(before->code, 0u) << before->field;
    EXPECT_EQ(before->builder.accepted.size(), 5u);
    EXPECT_TRUE(LoadedHeldClusters(*before).empty());
}

// Frame 5 damaged: an entry of no node or of a folder marks nothing; a count larger than the frame,
// entries out of order or repeated, a frame past the file end or cut short at any length refuse the
// file (code 5), never reading past the frame.
TEST(SavedResult, HostileHeldClustersAreIgnoredOrRefused) {
    TempDir dir;
    Tree tree;
    TestNode* root = MakeHeldClustersTree(tree);
    const std::string path = (dir.path() / "base.rsf").string();
    Save(path, {0, 0}, WholeDisk(), {{root, {}}});
    const std::string base = ReadFile(path);
    const size_t data = HeldClustersFrameData(base);
    ASSERT_GT(data, 0u);
    const size_t frameSize = data - 4, entries = data + 8;
    using held_clusters_layout::kNode;
    using held_clusters_layout::kSize;
    auto patch64 = [](size_t offset, u64 v) { return [=](std::string& b) { PutInto(b).Le64(offset, v); }; };
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
        u32 code;
        std::string field;
        std::set<i64> held;  // when loaded
    };
    std::vector<Case> cases = {
        {"as written", nullptr, 0, "", {31, 33}},
        {"an entry of no node", patch64(entries + kSize + kNode, 99), 0, "", {33}},
        {"an entry of a folder", patch64(entries + kNode, 0), 0, "", {31}},
        {"an entry of a live file", patch64(entries + kNode, 1), 0, "", {31}},
        {"count of one entry more", patch64(data, 3), 5, "held clusters count", {}},
        {"count huge", patch64(data, ~u64{0}), 5, "held clusters count", {}},
        {"entries out of order", patch64(entries + kNode, 5), 5, "held clusters order", {}},
        {"an entry repeated", patch64(entries + kSize + kNode, 2), 5, "held clusters order", {}},
        {"frame past the file end",
         [=](std::string& b) { PutInto(b).Le32(frameSize, 0x7FFFFFFF); },
         5,
         "frame 5 (clusters held by other files)",
         {}},
    };
    const u32 frame5 = ByteReader(base.data(), base.size()).Le32(frameSize).value_or(0);
    ASSERT_EQ(frame5, 8 + 2 * kSize);
    for (u32 n = 0; n < frame5; ++n) {
        cases.push_back({"frame 5 of " + std::to_string(n) + " bytes",
                         [=](std::string& b) {
                             PutInto(b).Le32(frameSize, n);
                             b.resize(data + n);
                         },
                         5,
                         "",
                         {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        if (c.damage) c.damage(bytes);
        const std::string hostile = (dir.path() / "hostile.rsf").string();
        WriteFile(hostile, bytes);
        auto loaded = Load(hostile);
        EXPECT_EQ(loaded->code, c.code);
        if (c.code != 0) {
            EXPECT_FALSE(loaded->field.empty());
            if (!c.field.empty()) {
                EXPECT_EQ(loaded->field, c.field);
            }
            EXPECT_TRUE(loaded->builder.accepted.empty()) << "refused before any node is given";
        } else {
            EXPECT_EQ(LoadedHeldClusters(*loaded), c.held);
        }
    }
}

// The file offset of frame 6's data; 0 when the file has no frame 6.
size_t CopyMarksFrameData(const std::string& bytes) {
    const size_t tag = bytes.find(std::string(reinterpret_cast<const char*>(kCopyMarksFrame.bytes), 16));
    return tag == std::string::npos ? 0 : tag + 16 + 4;
}

// The IDs of the loaded nodes whose copies the exFAT row calls guesses (true) or the NTFS row calls
// copies of damaged records (false).
std::set<i64> LoadedCopyMarked(const Loaded& loaded, bool guessed) {
    const FileSystemTraits* exfat = FindFileSystemTraits(SEARCHER_EXFAT);
    const FileSystemTraits* ntfs = FindFileSystemTraits(SEARCHER_NTFS);
    std::set<i64> out;
    for (const auto& [node, parent] : loaded.builder.accepted)
        if (guessed ? exfat->placementGuessed(node) : ntfs->recordDamaged(node)) out.insert(node->GetCurrentNodeID());
    return out;
}

// Two roots: an exFAT one whose files 41 and 43 the scan placed by a guess (42 not), and an NTFS one whose
// file 51 came from a damaged record (52 not). A folder marked, and a mark the root's row does not know
// (damaged in the exFAT root), are not saved.
std::vector<SavedRoot> MakeCopyMarksTrees(Tree& tree) {
    TestNode* exfatRoot = tree.Add(nullptr, 5, "", 1);
    exfatRoot->type = SEARCHER_EXFAT;
    exfatRoot->volume = "EXFATVOL";
    TestNode* photos = tree.Add(exfatRoot, 40, "Photos", 1);
    photos->marks = kCopyMarkGuessed;
    for (i64 id : {41, 42, 43}) {
        TestNode* file = tree.Add(photos, id, "f" + std::to_string(id), 0);
        file->size = 30000;
        file->AddRuns({{100 + id, 8}});
        file->marks = id == 41 ? kCopyMarkGuessed : id == 43 ? (kCopyMarkGuessed | kCopyMarkDamaged) : 0;
    }
    TestNode* ntfsRoot = tree.Add(nullptr, 6, "", 1);
    ntfsRoot->type = SEARCHER_NTFS;
    ntfsRoot->volume = "NTFSVOL";
    TestNode* docs = tree.Add(ntfsRoot, 50, "Docs", 1);
    for (i64 id : {51, 52}) {
        TestNode* file = tree.Add(docs, id, "g" + std::to_string(id), 0);
        file->size = 9000;
        file->deleted = id == 51;
        file->AddRuns({{200 + id, 3}});
        file->marks = id == 51 ? kCopyMarkDamaged : 0;
    }
    return {{exfatRoot, {}}, {ntfsRoot, {}}};
}

// Files whose copies the scan doubted are listed with their marks in a frame of their own and come back
// so: the exFAT row calls the loaded guesses guesses, the NTFS row the loaded files of damaged records
// damaged (no other file); a file without that frame (as every saved file before it) loads them as
// whole files.
TEST(SavedResult, CopyMarksAreKeptInAFrameOfTheirOwn) {
    TempDir dir;
    Tree tree;
    const std::vector<SavedRoot> roots = MakeCopyMarksTrees(tree);
    const std::string path = (dir.path() / "marks.rsf").string();
    Save(path, {1, 1}, WholeDisk(), roots);
    {
        CRSData archive(RS_MODE_READ);
        ASSERT_TRUE(archive.StartRS(path.c_str(), 0));
        // Breadth first, the last added first: root 0: Photos (0), 43 (1), 42 (2), 41 (3); root 1: Docs (0),
        // 52 (1), 51 (2).
        EXPECT_EQ(ReadCopyMarks(archive),
                  (std::vector<SavedCopyMarks>{
                      {{0, 1}, kCopyMarkGuessed}, {{0, 3}, kCopyMarkGuessed}, {{1, 2}, kCopyMarkDamaged}}));
    }
    auto loaded = Load(path);
    ASSERT_EQ(loaded->code, 0u) << loaded->field;
    EXPECT_EQ(LoadedCopyMarked(*loaded, true), (std::set<i64>{41, 43}));
    EXPECT_EQ(LoadedCopyMarked(*loaded, false), (std::set<i64>{51}));

    // The same trees without the frame: nothing is marked.
    const std::string bytes = ReadFile(path);
    const size_t data = CopyMarksFrameData(bytes);
    ASSERT_GT(data, 0u);
    ASSERT_EQ(data, bytes.size() - (8 + 3 * copy_marks_layout::kSize)) << "frame 6 comes last";
    const std::string plain = (dir.path() / "plain.rsf").string();
    WriteFile(plain, bytes.substr(0, data - kRSFrameHeaderSize));
    auto before = Load(plain);
    ASSERT_EQ(before->code, 0u) << before->field;
    EXPECT_EQ(before->builder.accepted.size(), 7u);
    EXPECT_TRUE(LoadedCopyMarked(*before, true).empty());
    EXPECT_TRUE(LoadedCopyMarked(*before, false).empty());
}

// Frame 6 damaged: an entry of no node or of a folder marks nothing, marks a reader does not know are
// ignored; a count larger than the frame, entries out of order or repeated, a frame past the file end or
// cut short at any length refuse the file (code 5), never reading past the frame.
TEST(SavedResult, HostileCopyMarksAreIgnoredOrRefused) {
    TempDir dir;
    Tree tree;
    const std::vector<SavedRoot> roots = MakeCopyMarksTrees(tree);
    const std::string path = (dir.path() / "base.rsf").string();
    Save(path, {1, 1}, WholeDisk(), roots);
    const std::string base = ReadFile(path);
    const size_t data = CopyMarksFrameData(base);
    ASSERT_GT(data, 0u);
    const size_t frameSize = data - 4, entries = data + 8;
    using copy_marks_layout::kMarks;
    using copy_marks_layout::kNode;
    using copy_marks_layout::kRoot;
    using copy_marks_layout::kSize;
    auto patch64 = [](size_t offset, u64 v) { return [=](std::string& b) { PutInto(b).Le64(offset, v); }; };
    auto patch32 = [](size_t offset, u32 v) { return [=](std::string& b) { PutInto(b).Le32(offset, v); }; };
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
        u32 code;
        std::string field;
        std::set<i64> guessed;  // when loaded
        std::set<i64> damaged;
    };
    std::vector<Case> cases = {
        {"as written", nullptr, 0, "", {41, 43}, {51}},
        {"an entry of no node", patch64(entries + kSize + kNode, 99), 0, "", {43}, {51}},
        {"an entry of no root", patch64(entries + 2 * kSize + kRoot, 7), 0, "", {41, 43}, {}},
        {"an entry of a folder", patch64(entries + kNode, 0), 0, "", {41}, {51}},
        {"unknown marks only", patch32(entries + kMarks, 0xFFFFFFFCu), 0, "", {41}, {51}},
        {"unknown marks beside a known one", patch32(entries + kMarks, 0x80000001u), 0, "", {41, 43}, {51}},
        {"both marks", patch32(entries + 2 * kSize + kMarks, 3), 0, "", {41, 43, 51}, {51}},
        {"count of one entry more", patch64(data, 4), 5, "copy marks count", {}, {}},
        {"count huge", patch64(data, ~u64{0}), 5, "copy marks count", {}, {}},
        {"entries out of order", patch64(entries + kNode, 5), 5, "copy marks order", {}, {}},
        {"an entry repeated", patch64(entries + kSize + kNode, 1), 5, "copy marks order", {}, {}},
        {"frame past the file end",
         [=](std::string& b) { PutInto(b).Le32(frameSize, 0x7FFFFFFF); },
         5,
         "frame 6 (copy marks)",
         {},
         {}},
    };
    const u32 frame6 = ByteReader(base.data(), base.size()).Le32(frameSize).value_or(0);
    ASSERT_EQ(frame6, 8 + 3 * kSize);
    for (u32 n = 0; n < frame6; ++n) {
        cases.push_back({"frame 6 of " + std::to_string(n) + " bytes",
                         [=](std::string& b) {
                             PutInto(b).Le32(frameSize, n);
                             b.resize(data + n);
                         },
                         5,
                         "",
                         {},
                         {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        if (c.damage) c.damage(bytes);
        const std::string hostile = (dir.path() / "hostile.rsf").string();
        WriteFile(hostile, bytes);
        auto loaded = Load(hostile);
        EXPECT_EQ(loaded->code, c.code);
        if (c.code != 0) {
            EXPECT_FALSE(loaded->field.empty());
            if (!c.field.empty()) {
                EXPECT_EQ(loaded->field, c.field);
            }
            EXPECT_TRUE(loaded->builder.accepted.empty()) << "refused before any node is given";
        } else {
            EXPECT_EQ(LoadedCopyMarked(*loaded, true), c.guessed);
            EXPECT_EQ(LoadedCopyMarked(*loaded, false), c.damaged);
        }
    }
}
