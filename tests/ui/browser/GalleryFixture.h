// The result window's grid and cover flow on the scriptable controller: folders of numbered pictures
// whose previews come from a fake decoder. The decoder answers a picture whose colour names the file
// (so a test can tell which file an image shows), records every file it was asked for, answers none
// for the files a test chooses, and can hold a decode until the test lets it go (a slow decoder).
#pragma once

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ResultTrees.h"
#include "support/FakeFileTree.h"
#include "support/FakeUIController.h"
#include "support/Wait.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/SegmentedControl.h"
#include "uisupport/UiTest.h"

namespace gallerytest {

// The colour of the picture of file number n of folder (0 or 1): folder 0 is reddish, folder 1 bluish.
inline QColor ColourOf(int folder, int n) {
    return folder == 0 ? QColor(200, n % 200, 40) : QColor(40, n % 200, 200);
}

// "A/f0007.jpg" style names.
inline std::string FileName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.jpg", n);
    return name;
}

class FakeDecoder {
public:
    // The picture of node: by its folder and number; none for the names in m_without.
    IconImage Preview(const OpNodeData* node) {
        if (!node) return nullptr;
        std::unique_lock<std::mutex> hold(m_mutex);
        const auto known = m_files.find(node->fileNode());
        if (known == m_files.end()) return nullptr;
        const auto [folder, n] = known->second;
        const std::string name = std::string(folder == 0 ? "A/" : "B/") + FileName(n);
        m_asked.push_back(name);
        ++m_inside;
        m_changed.notify_all();
        // A held decode lets go by itself after a while, and says so: a window that waited for its
        // loader on the main thread then fails the test instead of hanging it.
        if (!m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_held.count(name) == 0; })) m_timedOut = true;
        --m_inside;
        if (m_without.count(name)) return nullptr;
        // A picture of 120 x 90 in the file's colour inside a light frame (the middle is the colour).
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(QColor(245, 245, 240));
        for (int y = 6; y < 84; ++y)
            for (int x = 6; x < 114; ++x) image.setPixelColor(x, y, ColourOf(folder, n));
        return std::make_shared<kit::DecodedPicture>(std::move(image));
    }
    // file is number n of folder (0 A, 1 B).
    void Know(const IFileNode* file, int folder, int n) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_files[file] = {folder, n};
    }
    // Names are "A/f0000.jpg".
    void Hold(const std::string& name) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_held.insert(name);
    }
    void Release() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_held.clear();
        m_changed.notify_all();
    }
    // Waits (bounded) until a decode is held inside the decoder.
    bool WaitInside() {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_inside > 0; });
    }
    // A decode is inside the decoder now.
    bool Inside() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_inside > 0;
    }
    void Without(const std::string& name) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_without.insert(name);
    }
    // A held decode ran out of time before the test let it go.
    bool TimedOut() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_timedOut;
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_asked;
    }
    void ClearAsked() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_asked.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;
    std::set<std::string> m_held, m_without;
    std::map<const IFileNode*, std::pair<int, int>> m_files;
    int m_inside = 0;
    bool m_timedOut = false;
};

// Rows files in folder A and rowsB in folder B.
inline std::vector<testsupport::FakeFileRow> GalleryRows(int rowsA, int rowsB) {
    std::vector<testsupport::FakeFileRow> rows{{"A", 0, 0, 0, testsupport::kFakeFolder},
                                               {"B", 0, 0, 0, testsupport::kFakeFolder}};
    for (int n = 0; n < rowsA; ++n) rows.push_back({"A/" + FileName(n), 1000 + n, 0, 0, testsupport::kFakeDeleted});
    for (int n = 0; n < rowsB; ++n) rows.push_back({"B/" + FileName(n), 2000 + n, 0, 0, testsupport::kFakeDeleted});
    return rows;
}

class Gallery {
public:
    Gallery(int rowsA, int rowsB) : files("STICK", SEARCHER_NONE, GalleryRows(rowsA, rowsB)) {
        files.root()->SetFileName("STICK");
        folderA = std::make_shared<OpNodeData>(files.Node("A"));
        folderB = std::make_shared<OpNodeData>(files.Node("B"));
        std::vector<IFileNode*> a, b;
        for (int n = 0; n < rowsA; ++n) {
            a.push_back(files.Node("A/" + FileName(n)));
            decoder.Know(a.back(), 0, n);
        }
        for (int n = 0; n < rowsB; ++n) {
            b.push_back(files.Node("B/" + FileName(n)));
            decoder.Know(b.back(), 1, n);
        }
        fake.SetNodeFiles(folderA.get(), a);
        fake.SetNodeFiles(folderB.get(), b);
        fake.SetPreviewFunction([this](const OpNodeData* node) { return decoder.Preview(node); });
        window = std::make_unique<KXDeletailWindowController>();
        window->showWindow();
        uitest::ProcessEvents();
    }
    ~Gallery() {
        // A held decode is let go so that the window's loaders can end.
        decoder.Release();
        window.reset();
        fake.SetPreviewFunction(nullptr);
    }

    // Shows folder (0 A, 1 B) in the file area, as a click in a tree does.
    void ShowFolder(int folder) { window->selectOutlineListWithOpNodeData(folder == 0 ? folderA : folderB, true); }
    // Chooses the view: 0 list, 1 grid, 2 cover flow.
    void ShowView(int view) {
        window->layout().segment->setSelectedSegment(view);
        window->segmentSelect();
    }
    // Shows folder in view with the decode of held ("A/f0001.jpg") held; answers whether a loader is
    // inside that decode (or another) when it returns.
    bool ShowHolding(int folder, int view, const std::string& held) {
        ShowFolder(folder);
        decoder.Hold(held);
        ShowView(view);
        uitest::ProcessEvents();  // the grid asks for its items one turn of the loop later
        return decoder.WaitInside();
    }
    // Shows folder in view and lets the loaders finish and their pictures land.
    bool ShowSettled(int folder, int view) {
        ShowFolder(folder);
        ShowView(view);
        uitest::ProcessEvents();
        const bool settled = Settle();
        clock.advance(0.05);  // a grid item applies its thumbnail a moment after it arrives
        uitest::ProcessEvents();
        return settled;
    }
    // Runs the main thread's queue and timers until condition holds (bounded: a minute of real time,
    // as a loaded machine may take to decode a loader's window of items; no caller waits for it to fail).
    bool RunUntil(const std::function<bool()>& condition) {
        return testsupport::WaitUntil(
            [&] {
                uitest::ProcessEvents();
                clock.advance(0.02);
                return condition();
            },
            std::chrono::seconds(60));
    }
    // Both loaders have finished what they were given, and what they handed over has landed. Once the
    // window has seen its loaders idle, everything they posted is already queued: two more turns run
    // the grid items' hand-offs and then the moment after which they apply their thumbnails.
    bool Settle() {
        const bool idle = RunUntil([&] {
            const int flow = window->nImageState(), grid = window->gridImageState();
            return flow != 0 && grid != 0;
        });
        for (int turn = 0; turn < 2; ++turn) {
            uitest::ProcessEvents();
            clock.advance(0.02);
        }
        uitest::ProcessEvents();
        return idle;
    }

    kit::ScopedManualClock clock;
    browsertest::ScopedMainThreadQueue queue;
    testsupport::FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    FakeDecoder decoder;
    testsupport::FakeFileTree files;
    OpNodeData::Ptr folderA, folderB;
    std::unique_ptr<KXDeletailWindowController> window;
};

// The colour at the middle of image (invalid for a null image).
inline QColor Middle(const QImage& image) {
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace gallerytest
