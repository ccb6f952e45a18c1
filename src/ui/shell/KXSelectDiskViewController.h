// The device page ("ListDiskXib"), the second page of the main window: the disks with their volumes
// and the opened disk images in an outline (Name, Size, FileSystem, isSSD, isSelect), row 0 chosen and
// reported to the delegate, rebuilt when a device arrives or leaves until the main window leaves for a
// scan or a load (disableRefreshDevice). Rows are the bridge's DiskVolumeNodeData, shown through the
// kit's adapter. With no row the scan button is disabled and the page says that nothing was found.
//
// A device event does not read the devices on the main thread: a read can take as long as the slowest
// device answers. The page waits a moment for the events that come with it (a disk brings one for each of
// its partitions), then reads the devices again on a thread of its own, one read at a time (an event
// during a read asks for one more after it), and rebuilds itself on the main thread once the list is
// read. From the event until then nothing is scanned: the rows shown may name devices that are gone.
#pragma once

#include <optional>
#include <string>
#include <thread>

#include "bridge/ResultTree/DiskVolumeNodeData.h"
#include "ui/kit/Button.h"
#include "ui/kit/MainThreadQueue.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/TextField.h"
#include "ui/kit/WindowController.h"

class KXCustomOutlineView;
class TCImageButton;

namespace shell {

inline constexpr const char* kListDiskNibName = "ListDiskXib";

class KXSelectDiskViewControllerDelegate {
public:
    virtual ~KXSelectDiskViewControllerDelegate() = default;
    virtual void changeSelectDiskViewContinueButtonEnabled(DiskVolumeNodeData::Ptr row) = 0;
    virtual void doubleClickedListToScan(int desktop) = 0;
    virtual void backHome() = 0;
    // Our page's button for opening a disk image.
    virtual void doSowExportEdiWindow() = 0;
};

class KXSelectDiskViewController : public kit::ViewController,
                                   private kit::OutlineDataSource,
                                   private kit::OutlineDelegate {
public:
    KXSelectDiskViewController();
    ~KXSelectDiskViewController() override;

    static void RegisterNib();

    void setDelegate(KXSelectDiskViewControllerDelegate* delegate) { m_delegate = delegate; }
    void setAllDiskArr(DiskVolumeNodeData::Rows rows) { m_allDiskArr = std::move(rows); }
    const DiskVolumeNodeData::Rows& allDiskArr() const { return m_allDiskArr; }
    void setSelectDiskVolume(DiskVolumeNodeData::Ptr row) { m_selectDiskVolume = std::move(row); }
    const DiskVolumeNodeData::Ptr& selectDiskVolume() const { return m_selectDiskVolume; }
    // Not set by anything in the program (see the Desktop handling in the cpp); tests set one.
    void setDesktopVolume(DiskVolumeNodeData::Ptr row) { m_desktopVolume = std::move(row); }
    long long selectedRow() const { return m_selectedRow; }
    bool bClickHead() const { return m_bClickHead; }

    void InitFinished();
    // The row a scan is started on: a page built later in this run (after Home) chooses that row again
    // when it is listed, instead of row 0. forgetScannedRow drops it.
    static void rememberScannedRow(const DiskVolumeNodeData* row);
    static void forgetScannedRow();
    // Asks for the devices to be read again (see above); returns at once.
    void RefreshDevice();
    // Reads the devices again after the disk image at path was opened: once the page is rebuilt, the
    // image's row is the chosen row (and reported), not row 0.
    void RefreshDeviceChoosingImage(const std::string& path);
    void getDiskValue();
    // Stops following device events. A read of the devices that an event asked for is made and waited
    // for first: once the main window scans or loads, no read may run (it stops a running scan and
    // replaces the device model's list).
    void disableRefreshDevice();
    void removeNotification();
    void backHome();
    void scanButtonAction();
    void doubleToScan();

    // What a cell of the outline shows (the "Name", "Size", "FileSystem", "isSSD" columns).
    QString cellText(const QString& column, const DiskVolumeNodeData* row) const;
    // The icon name of a row's "Name" cell.
    static QString iconName(const DiskVolumeNodeData* row);
    // From a device event (or an image opened) until the page shows the list read for it.
    bool scanQueued() const { return m_scanQueuedOn != nullptr; }
    // A read asked for whose start waits for device events to settle; rows read, waiting to be shown.
    bool deviceReadScheduled() const { return m_readScheduled; }
    bool rebuildWaiting() const { return m_readRows.has_value(); }
    bool devicesPending() const { return m_readWanted || m_readScheduled || m_reading || m_readRows.has_value(); }

    KXCustomOutlineView* outlineView = nullptr;
    kit::Label* middleLabel = nullptr;
    kit::Label* noDeviceLabel = nullptr;
    TCImageButton* backButton = nullptr;
    TCImageButton* scanButton = nullptr;
    kit::Button* openImageButton = nullptr;

    void awakeFromNib() override;

private:
    // Data source and delegate of the outline.
    int numberOfChildrenOfItem(kit::OutlineView* view, kit::Item item) override;
    kit::Item child(kit::OutlineView* view, int index, kit::Item item) override;
    bool isItemExpandable(kit::OutlineView* view, kit::Item item) override;
    QVariant objectValue(kit::OutlineView* view, const kit::TableColumn& column, kit::Item item) override;
    void willDisplayCell(kit::OutlineView* view, kit::Cell& cell, const kit::TableColumn& column,
                         kit::Item item) override;
    bool shouldSelectItem(kit::OutlineView* view, kit::Item item) override;
    void selectionDidChange(kit::OutlineView* view) override;
    void didClickTableColumn(kit::OutlineView* view, const kit::TableColumn& column) override;
    void itemDidExpand(kit::OutlineView* view, kit::Item item) override;
    void itemDidCollapse(kit::OutlineView* view, kit::Item item) override;

    void observeDevices();
    // Chooses the row as a click on it does, and reports it.
    void chooseRow(int row);
    // The row to choose when the page is built: the opened image's, else (on a later build) the row
    // chosen before or (on the first build) the row scanned last, while listed; else row 0.
    DiskVolumeNodeData::Ptr rowToChoose() const;
    DiskVolumeNodeData::Ptr lastScannedRow() const;
    // The listed row of the image just opened; null when it is not listed (yet).
    DiskVolumeNodeData::Ptr imageRowToChoose() const;
    // The listed disk or volume row of that path and name; null when none is.
    DiskVolumeNodeData::Ptr listedRow(const std::string& path, const std::string& name, bool volume) const;
    void reloadCellBackgroundColor();
    // Paints the chosen row where its item stands now (none while a collapsed disk hides it), and the
    // disk rows by their new numbers.
    void repaintRowsAfterExpandOrCollapse();
    void showEmptyState();
    // Disables scanning until the page is rebuilt.
    void holdScanning();
    void scheduleDeviceRead();
    void startDeviceRead();
    void deviceReadFinished(DiskVolumeNodeData::Rows rows);
    // Shows rows after 0.1 s (InitFinished); the outline shows the rows it has until then.
    void showReadRows(DiskVolumeNodeData::Rows rows);
    void waitForDeviceRead();
    DiskVolumeNodeData::Ptr rowFor(kit::Item item) const;
    DiskVolumeNodeData* parentOf(const DiskVolumeNodeData* row) const;

    KXSelectDiskViewControllerDelegate* m_delegate = nullptr;
    DiskVolumeNodeData::Rows m_allDiskArr;
    // Rows read by getDiskValue that the next InitFinished shows: the outline keeps showing (and
    // reading) the rows it has until then.
    std::optional<DiskVolumeNodeData::Rows> m_readRows;
    // The file of a disk image just opened, whose row the next InitFinished that lists it chooses
    // (until then, or until the user chooses a row).
    std::string m_imageToChoose;
    // The row Scan was asked for on while the devices were read again: the scan goes on once the page
    // is rebuilt, when that row is still the chosen one.
    DiskVolumeNodeData::Ptr m_scanQueuedOn;
    DiskVolumeNodeData::Ptr m_selectDiskVolume;
    DiskVolumeNodeData::Ptr m_oldSelectDiskVolume;
    DiskVolumeNodeData::Ptr m_desktopVolume;
    QStringList m_rootArr;
    long long m_selectedRow = -1;
    bool m_bClickHead = false;
    int m_isSelectDesktop = 0;
    bool m_rebuilding = false;
    // Set once the page has been built (InitFinished): later builds follow device changes.
    bool m_built = false;

    // The device reads (main thread only but the reader): a read asked for, its start scheduled, one
    // under way on m_reader. Its rows come back through m_readDone, which drops them once the page is gone.
    bool m_readWanted = false;
    bool m_readScheduled = false;
    bool m_reading = false;
    std::thread m_reader;
    kit::ThreadInbox m_readDone;
    // The scheduler's target of the read's start (apart from InitFinished's, which is this).
    const char m_readStart = 0;
};

}  // namespace shell
