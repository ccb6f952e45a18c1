// The record of the clusters live NTFS files hold, against which the scans test a deleted file's
// clusters: a deleted file is held when one of its clusters lies in a live file's run, and only then
// (a run that ends where a live one begins, sparse runs, resident data and deleted files' runs hold
// nothing).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/Common/IFileProperties.h"
#include "engine/NTFSSearch/NTFSLiveClusters.h"
#include "engine/Utility/DataRunList.h"

namespace {

// A run list marked resident or not.
class LiveClustersRuns : public CDataRunList {
public:
    explicit LiveClustersRuns(u32 resident) { m_resident = resident; }
};

// A file's properties with a run list and a state: all that the record reads.
class LiveClustersFile : public IFileProperties {
public:
    LiveClustersFile(std::vector<DataRun> runs, bool deleted, bool resident = false)
        : m_runs(std::move(runs)), m_state(deleted ? 1 : 0), m_resident(resident) {}
    u16 GetFileNameLength() override { return 0; }
    void SetFileName(const char*) override {}
    const char* GetFileName() override { return ""; }
    i64 GetFileSize() override { return 1; }
    u16 GetAttribute() override { return 0; }
    const char* GetRawFileCreateTime() override { return nullptr; }
    _FILETIME GetCreationTime() override { return 0; }
    _FILETIME GetModificationTime() override { return 0; }
    _FILETIME GetLastAccessTime() override { return 0; }
    u16 GetState() override { return m_state; }
    void SetState(u16 state) override { m_state = state; }
    IDataRunList* GetDataRunList() override {
        auto* list = new LiveClustersRuns(m_resident ? 1 : 0);
        // Runs appended one by one are kept apart (contiguous ones would be merged: none are here).
        for (const DataRun& run : m_runs) list->AddDataRun(&run);
        return list;
    }
    IFileProperties* Clone() override { return new LiveClustersFile(*this); }

private:
    std::vector<DataRun> m_runs;
    u16 m_state;
    bool m_resident;
};

TEST(NtfsLiveClusters, ADeletedFileIsHeldWhenALiveFileHoldsOneOfItsClusters) {
    // Live: clusters 100-109, 110-119 (adjacent, merged), 200-209 and, from a deleted or resident file or
    // a sparse run, nothing.
    std::vector<LiveClustersFile> files = {
        {{{100, 10}}, false},
        {{{110, 10}}, false},
        {{{-1, 50}, {200, 10}}, false},
        {{{300, 10}}, true},
        {{{400, 10}}, false, true},
        {{{INT64_MAX - 1, UINT64_MAX}}, false},
    };
    CNTFSLiveClusters live;
    for (auto& f : files) live.AddLive(f);
    const struct {
        const char* name;
        std::vector<DataRun> runs;
        bool held;
    } cases[] = {
        {"inside a live run", {{105, 2}}, true},
        {"across two merged live runs", {{108, 4}}, true},
        {"its last cluster the first of a live run", {{90, 11}}, true},
        {"its first cluster the last of a live run", {{209, 5}}, true},
        {"ending where a live run begins", {{90, 10}}, false},
        {"beginning where a live run ends", {{120, 80}}, false},
        {"between live runs, its second run held", {{150, 10}, {205, 1}}, true},
        {"in a deleted file's clusters only", {{300, 10}}, false},
        {"in a resident file's numbers only", {{400, 10}}, false},
        {"a sparse run over live clusters", {{-1, 1000}}, false},
        {"a run past the largest cluster number", {{INT64_MAX - 5, UINT64_MAX}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveClustersFile deleted(c.runs, true);
        EXPECT_EQ(live.Holds(deleted), c.held);
        EXPECT_EQ(CNTFSLiveClusters::HasClusters(deleted), c.runs[0].start >= 0 && c.runs[0].start < INT64_MAX - 10);
    }
    LiveClustersFile resident({{105, 1}}, true, true);
    EXPECT_FALSE(live.Holds(resident)) << "resident data lies in no cluster";
    EXPECT_FALSE(CNTFSLiveClusters::HasClusters(resident));
    // Cleared, nothing is held.
    live.Clear();
    LiveClustersFile inside({{105, 2}}, true);
    EXPECT_FALSE(live.Holds(inside));
    // A live file added after a test is taken too.
    LiveClustersFile later({{500, 5}}, false);
    live.AddLive(later);
    LiveClustersFile atLater({{504, 1}}, true);
    EXPECT_TRUE(live.Holds(atLater));
}

}  // namespace
