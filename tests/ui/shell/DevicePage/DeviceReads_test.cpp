// The device page reads the devices again off the main thread: a slow enumeration, held in the
// controller's RefreshDeviceInfo, leaves the window working; the page is rebuilt on the main thread once
// the list is read; a burst of device events is read once, events during a read once more after it; a
// main window leaving for a load, or a page closed, waits for the read its events asked for.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/Wait.h"
#include "ui/controls/TCImageButton.h"
#include "ui/shell/WizardTestSupport.h"

namespace {

using brelvox::foundation::NotificationCenter;
using wizardtest::DevicePage;
using wizardtest::Disk;

// What the controller's RefreshDeviceInfo meets: held until the test opens it, unless it runs on the
// main thread (then it only records that, so that a read on the main thread fails the test, not hangs it).
struct HeldRead {
    explicit HeldRead(std::thread::id mainThread) : main(mainThread) {}

    void enter() {
        std::unique_lock<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        if (std::this_thread::get_id() != main) changed.wait(lock, [this] { return opened; });
        ++returned;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
    bool waitUntilEntered(size_t count) {
        return testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return threads.size() >= count;
        }, std::chrono::seconds(60));
    }
    size_t entered() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads.size();
    }
    int returnedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return returned;
    }
    std::thread::id thread(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        return index < threads.size() ? threads[index] : std::thread::id();
    }

    const std::thread::id main;
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    int returned = 0;
    std::vector<std::thread::id> threads;
};

void PostDeviceEvents(int count) {
    for (int i = 0; i < count; ++i)
        NotificationCenter::Default().Post(i % 2 ? ui_notification::kRefreshDetachDevice
                                                 : ui_notification::kRefreshAttachDevice);
}

// The page as a user meets it: the first row's name, whether Scan and the main window's Scan are usable.
struct Shown {
    QString first;
    bool scan;
    bool continueScan;
};

Shown Look(DevicePage& device) {
    // TCImageButton::isDisabled answers whether the button is enabled.
    return {device.text(0, "Name"), device.page->scanButton->isDisabled(),
            device.bed.root->continueButton->isDisabled()};
}

TEST(DeviceReads, ABurstOfEventsIsReadOnceOffTheMainThreadWhileTheWindowGoesOnAndShownWhenRead) {
    DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto held = std::make_shared<HeldRead>(std::this_thread::get_id());
    device.bed.controller.SetRefreshDeviceHook([held] { held->enter(); });
    const size_t listed = device.bed.calls("GetDeviceInfoToArray");
    device.bed.controller.SetDeviceRows({Disk("Card", 9000000, {{"X", 1000000}, {"Y", 1000000}}),
                                         Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});

    PostDeviceEvents(10);
    // The events only ask: nothing is read on the main thread, nothing can be scanned until the rebuild.
    EXPECT_EQ(held->entered(), 0u);
    EXPECT_TRUE(device.page->devicesPending());
    Shown waiting = Look(device);
    EXPECT_EQ(waiting.first, "Stick");
    EXPECT_FALSE(waiting.scan);
    EXPECT_FALSE(waiting.continueScan);

    device.bed.clock.advance(0.1);
    ASSERT_TRUE(held->waitUntilEntered(1));
    EXPECT_NE(held->thread(0), std::this_thread::get_id()) << "the devices were read on the main thread";

    // Held in the enumeration: the main thread runs its timers and events, the page shows its rows and
    // scans nothing yet (a scan asked for waits for the rebuild), more events change nothing, and no
    // second read starts.
    int ticks = 0;
    auto timer = kit::Scheduler::current().scheduledTimer(0.5, true, [&](kit::Timer&) { ++ticks; });
    for (int step = 0; step < 4; ++step) {
        device.bed.clock.advance(0.5);
        uitest::ProcessEvents();
    }
    timer->invalidate();
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(Look(device).first, "Stick");
    device.page->scanButtonAction();
    device.page->doubleToScan();
    EXPECT_EQ(device.bed.resultWindowsMade, 0);
    EXPECT_EQ(held->entered(), 1u);
    EXPECT_EQ(device.bed.calls("RefreshDeviceInfo"), 1u);

    held->open();
    ASSERT_TRUE(device.settle());
    const Shown rebuilt = Look(device);
    EXPECT_EQ(rebuilt.first, "Card");
    EXPECT_TRUE(rebuilt.scan);
    EXPECT_TRUE(rebuilt.continueScan);
    EXPECT_EQ(device.bed.root->selectVolumeData()->name(), "Stick") << "the row chosen before, still listed, kept";
    // The scan asked for during the read went on once the page was rebuilt, on that row, once.
    EXPECT_EQ(device.bed.resultWindowsMade, 1);
    EXPECT_TRUE(device.bed.logged("setSelectDiskVolumeData(Stick)"));
    EXPECT_EQ(device.page->outlineView->numberOfRows(), 6);
    // Ten events, one read.
    EXPECT_EQ(device.bed.calls("RefreshDeviceInfo"), 1u);
    EXPECT_EQ(device.bed.calls("GetDeviceInfoToArray"), listed + 1);
}

TEST(DeviceReads, EventsDuringAReadAreReadOnceMoreAfterItAndTheLaterListIsShown) {
    DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto held = std::make_shared<HeldRead>(std::this_thread::get_id());
    device.bed.controller.SetDeviceRows({Disk("First", 3000000, {{"P", 1000000}, {"Q", 1000000}})});
    device.bed.controller.SetRefreshDeviceHook([held] { held->enter(); });

    PostDeviceEvents(1);
    device.bed.clock.advance(0.1);
    ASSERT_TRUE(held->waitUntilEntered(1));
    // A card comes while the first read is held: its events wait for that read to end.
    device.bed.controller.SetDeviceRows({Disk("Second", 4000000, {{"R", 1000000}, {"S", 1000000}})});
    PostDeviceEvents(3);
    device.bed.clock.advance(1);
    uitest::ProcessEvents();
    EXPECT_EQ(held->entered(), 1u) << "one read at a time";

    held->open();
    ASSERT_TRUE(device.settle());
    EXPECT_EQ(device.bed.calls("RefreshDeviceInfo"), 2u);
    EXPECT_NE(held->thread(1), std::this_thread::get_id());
    EXPECT_EQ(Look(device).first, "Second");
    EXPECT_EQ(device.bed.root->selectVolumeData()->name(), "Second");
}

// The main window leaves for a load (disableRefreshDevice) while a read is under way or only asked for:
// the read is made and waited for before it returns, so that no read runs beside the load; what it read
// is still shown, and later events read nothing.
TEST(DeviceReads, LeavingWaitsForTheReadTheEventsAskedForAndLaterEventsReadNothing) {
    const struct {
        const char* what;
        bool started;
    } cases[] = {{"a read under way", true}, {"a read asked for, not begun", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
        auto held = std::make_shared<HeldRead>(std::this_thread::get_id());
        device.bed.controller.SetDeviceRows({Disk("Card", 9000000, {{"X", 1000000}, {"Y", 1000000}})});
        device.bed.controller.SetRefreshDeviceHook([held] { held->enter(); });
        PostDeviceEvents(2);
        if (c.started) {
            device.bed.clock.advance(0.1);
            ASSERT_TRUE(held->waitUntilEntered(1));
        }
        // Opened from another thread once the read has begun: the main thread is then inside
        // disableRefreshDevice, or about to be.
        std::thread opener([held] {
            held->waitUntilEntered(1);
            held->open();
        });
        device.page->disableRefreshDevice();
        EXPECT_EQ(held->returnedCount(), 1) << "disableRefreshDevice returned before the read";
        opener.join();

        PostDeviceEvents(2);
        ASSERT_TRUE(device.settle());
        EXPECT_EQ(device.bed.calls("RefreshDeviceInfo"), 1u);
        EXPECT_EQ(Look(device).first, "Card");
    }
}

// A page closed while its read is held ends once the read returns; the rows read are dropped with it.
TEST(DeviceReads, APageClosedDuringAReadEndsOnceTheReadReturns) {
    DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto held = std::make_shared<HeldRead>(std::this_thread::get_id());
    device.bed.controller.SetRefreshDeviceHook([held] { held->enter(); });
    PostDeviceEvents(1);
    device.bed.clock.advance(0.1);
    ASSERT_TRUE(held->waitUntilEntered(1));
    std::thread opener([held] { held->open(); });
    device.page = nullptr;
    device.bed.root.reset();
    opener.join();
    EXPECT_EQ(held->returnedCount(), 1);
    uitest::ProcessEvents();
    device.bed.clock.advance(1);
    EXPECT_EQ(device.bed.calls("GetDeviceInfoToArray"), 2u);
}

}  // namespace
