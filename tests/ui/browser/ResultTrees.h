// The result window on the scriptable controller: a fake file tree and the four result trees the
// operations layer would build from it (path, type, created, modified), put into the window's own arrays
// on the main thread as the layer does just before it posts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/ResultTree/DiskVolumeNodeData.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeFileTree.h"
#include "support/FakeUIController.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/MainThreadQueue.h"

namespace browsertest {

// A row of the device list: a volume ("sdb1" on "sdb") or an image (isEdi / isAppleDmg).
inline DiskVolumeNodeData::Ptr VolumeRow(const std::string& bsd, int volumeIndex, bool edi = false,
                                         bool appleDmg = false) {
    _DiskVolumeData record;
    record.name = "STICK";
    record.bsdName = bsd;
    record.volumeIndex = volumeIndex;
    record.isEdi = edi ? 1 : 0;
    record.isAppleDmg = appleDmg ? 1 : 0;
    return std::make_shared<DiskVolumeNodeData>(&record);
}

// Posts for the main thread go through Qt's queue (as in the application) while it lives.
class ScopedMainThreadQueue {
public:
    ScopedMainThreadQueue() : m_previous(brelvox::foundation::NotificationCenter::Default().MainThreadQueue()) {
        brelvox::foundation::NotificationCenter::Default().SetMainThreadQueue(&m_queue);
    }
    ~ScopedMainThreadQueue() { brelvox::foundation::NotificationCenter::Default().SetMainThreadQueue(m_previous); }
    ScopedMainThreadQueue(const ScopedMainThreadQueue&) = delete;
    ScopedMainThreadQueue& operator=(const ScopedMainThreadQueue&) = delete;

private:
    kit::QtMainThreadQueue m_queue;
    brelvox::foundation::IMainThreadQueue* m_previous;
};

// The files: a folder with two pictures, an empty folder, a deleted document, one at the root.
struct ResultTrees {
    testsupport::FakeFileTree files{
        "STICK",
        SEARCHER_NONE,
        {{"DCIM", 0, 0, 0, testsupport::kFakeFolder},
         {"DCIM/IMG_1.JPG", 1200, testsupport::FakeFileTime(1331000000), testsupport::FakeFileTime(1331000000), 2},
         {"DCIM/IMG_2.JPG", 3400, testsupport::FakeFileTime(1352000000), testsupport::FakeFileTime(1352000000), 2},
         {"DCIM/Sub", 0, 0, 0, testsupport::kFakeFolder},
         {"DCIM/Sub/c.txt", 10, testsupport::FakeFileTime(1352000000), testsupport::FakeFileTime(1352000000), 2},
         {"Empty", 0, 0, 0, testsupport::kFakeFolder},
         {"Budget.doc", 800, testsupport::FakeFileTime(1262000000), testsupport::FakeFileTime(1262000000), 2}}};

    OpNodeData::Ptr root, dcim, sub, empty;
    OpNodeData::Ptr pictures, jpg, created, createdYear, createdMonth, modified, modifiedYear, modifiedMonth;

    // Builds the four trees (new nodes every time, as a rebuild makes them).
    void Build() {
        files.root()->SetFileName("STICK");
        root = std::make_shared<OpNodeData>(files.root());
        dcim = std::make_shared<OpNodeData>(files.Node("DCIM"));
        sub = std::make_shared<OpNodeData>(files.Node("DCIM/Sub"));
        empty = std::make_shared<OpNodeData>(files.Node("Empty"));
        dcim->setSubNode({sub});
        root->setSubNode({dcim, empty});

        pictures = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "Pictures", 1);
        jpg = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "jpg", 0);
        jpg->setSubNode({files.Node("DCIM/IMG_1.JPG"), files.Node("DCIM/IMG_2.JPG")});
        pictures->setSubNode({jpg});

        const auto dates = [&](int kind, const char* rootName, OpNodeData::Ptr& top, OpNodeData::Ptr& year,
                               OpNodeData::Ptr& month) {
            top = OpNodeData::NewGroup(kind, rootName, 1);
            year = OpNodeData::NewGroup(kind, "2012", 1);
            month = OpNodeData::NewGroup(kind, "11", 0);
            month->setSubNode({files.Node("DCIM/IMG_2.JPG"), files.Node("DCIM/Sub/c.txt")});
            year->setSubNode({month});
            top->setSubNode({year});
        };
        dates(OPNODE_CREATE_DATE, "Created", created, createdYear, createdMonth);
        dates(OPNODE_MODIFY_DATE, "Modified", modified, modifiedYear, modifiedMonth);
    }

    // Puts the trees into the window's arrays, as the operations layer does before it posts.
    void FillWindow(KXDeletailWindowController& window) {
        window.trees().roots(ResultTreesPane::kPathTree) = {root};
        window.trees().roots(ResultTreesPane::kTypeTree) = {pictures};
        window.trees().roots(ResultTreesPane::kCreateTree) = {created};
        window.trees().roots(ResultTreesPane::kModifyTree) = {modified};
    }

    // The files a folder or group lists in the file area.
    void ListFiles(testsupport::FakeUIController& fake) {
        fake.SetNodeFiles(root.get(), {files.Node("Budget.doc")});
        fake.SetNodeFiles(dcim.get(), {files.Node("DCIM/IMG_1.JPG"), files.Node("DCIM/IMG_2.JPG")});
        fake.SetNodeFiles(sub.get(), {files.Node("DCIM/Sub/c.txt")});
        fake.SetNodeFiles(jpg.get(), {files.Node("DCIM/IMG_1.JPG"), files.Node("DCIM/IMG_2.JPG")});
        fake.SetNodeFiles(createdMonth.get(), {files.Node("DCIM/IMG_2.JPG"), files.Node("DCIM/Sub/c.txt")});
        fake.SetNodeFiles(modifiedMonth.get(), {files.Node("DCIM/IMG_2.JPG"), files.Node("DCIM/Sub/c.txt")});
    }
};

}  // namespace browsertest
