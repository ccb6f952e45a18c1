#include "ui/shell/KXSelectDiskViewController.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <exception>
#include <optional>
#include <system_error>

#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "engine/Common/CatchExeception.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/controls/CustomHeaderCell.h"
#include "ui/controls/TCImageButton.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Scheduler.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "ui/shell/KXSelectTypeViewController.h"
#include "ui/windows/Settings.h"

using brelvox::foundation::NotificationCenter;
using kit::MakeRect;

namespace shell {

namespace {

// How long a device event waits for those that come with it before the devices are read: a disk plugged
// in brings one event for the disk and one for each partition, and all of them are read once.
constexpr double kDeviceEventSettleSeconds = 0.1;
// How long read rows wait before the page is rebuilt from them.
constexpr double kRebuildDelaySeconds = 0.1;

// The devices read again and listed as rows: the slow part of a rebuild, on the reader's thread.
DiskVolumeNodeData::Rows ReadDeviceRows(IUIController* controller) {
    DiskVolumeNodeData::Rows rows;
    if (!controller) return rows;
    try {
        controller->RefreshDeviceInfo();
        controller->GetDeviceInfoToArray(&rows);
    } catch (const std::exception& error) {
        CatchExeception::Instance()->WriteLog("the devices could not be read again: %s\n", error.what());
    }
    return rows;
}

// The header of the device outline: a press in it marks the next double click as the header's.
class DeviceHeaderView : public TableHeaderView {
public:
    explicit DeviceHeaderView(std::function<void()> pressed) : m_pressed(std::move(pressed)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        m_pressed();
        TableHeaderView::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        m_pressed();
        TableHeaderView::mouseDoubleClickEvent(event);
    }

private:
    std::function<void()> m_pressed;
};

void BuildDiskPage(kit::NibOwner& owner) {
    auto& page = dynamic_cast<KXSelectDiskViewController&>(owner);
    kit::View* view = MakePage(MakeRect(20, 492, 876, 26), kit::localizedString("DYD_THREE_MIDDLE_TITLE"),
                               &page.middleLabel);

    page.outlineView = new KXCustomOutlineView(MakeRect(20, 90, 876, 390));
    kit::NameControl(page.outlineView, QStringLiteral("outlineView"), kit::localizedString("DYD_THREE_MIDDLE_TITLE"));
    // The kind of drive and the chosen-row mark have no title of their own.
    const struct {
        const char* id;
        double width;
        QString title;
    } columns[] = {{"Name", 400, kit::localizedString("DYD_THREE_TABLEVIEW_DRIVES")},
                   {"Size", 150, kit::localizedString("DYD_THREE_TABLEVIEW_SIZE")},
                   {"FileSystem", 150, kit::localizedString("DYD_THREE_TABLEVIEW_FILESYSTEM")},
                   {"isSSD", 100, QString()},
                   {"isSelect", 60, QString()}};
    for (const auto& column : columns) {
        kit::TableColumn made;
        made.identifier = column.id;
        made.title = column.title;
        made.width = column.width;
        page.outlineView->addTableColumn(made);
    }
    page.outlineView->setRowHeight(30);
    view->addSubview(page.outlineView);

    // Shown instead of the rows when there is nothing to scan.
    page.noDeviceLabel = new kit::Label(MakeRect(60, 250, 796, 60), kit::localizedString("DYD_THREE_NO_DEVICE"));
    page.noDeviceLabel->setTextAlignment(Qt::AlignHCenter);
    page.noDeviceLabel->setWraps(true);
    page.noDeviceLabel->setTextColor(QColor(126, 143, 164));
    page.noDeviceLabel->setHidden(true);
    view->addSubview(page.noDeviceLabel);

    page.openImageButton = new kit::Button(MakeRect(300, 30, 200, 30));
    page.openImageButton->setTitle(kit::localizedString("DYD_THREE_OPEN_IMAGE"));
    kit::NameControl(page.openImageButton, QStringLiteral("openImageButton"), page.openImageButton->titleText());
    view->addSubview(page.openImageButton);

    page.setView(view);
}

DiskVolumeNodeData* Row(kit::Item item) { return static_cast<DiskVolumeNodeData*>(item); }

// The row a scan last read, by what names it across device reads (rows are made anew by each read): a
// page built after Home chooses it again rather than row 0.
struct ScannedRow {
    std::string path;
    std::string name;
    bool volume = false;
};
std::optional<ScannedRow>& LastScannedRow() {
    static std::optional<ScannedRow> row;
    return row;
}

// A disk image: one the system attached (isDmg), or one the user opened here (a flat or Apple image
// as isAppleDmg, the product's own format as isEdi). Images read "Disk Image" with the mirror icon.
bool IsImage(const DiskVolumeNodeData* row) {
    return row->isDmg() || row->isAppleDmg() || row->isEdi();
}

}  // namespace

KXSelectDiskViewController::KXSelectDiskViewController() : kit::ViewController(kListDiskNibName) {}

KXSelectDiskViewController::~KXSelectDiskViewController() {
    NotificationCenter::Default().RemoveObserver(this);
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    kit::Scheduler::current().cancelPreviousPerformRequests(&m_readStart);
    // The read under way ends first (its rows are then dropped with m_readDone).
    waitForDeviceRead();
    if (outlineView) {
        outlineView->setDataSource(nullptr);
        outlineView->setDelegate(nullptr);
    }
}

void KXSelectDiskViewController::RegisterNib() {
    if (!kit::IsNibRegistered(kListDiskNibName)) kit::RegisterNib(kListDiskNibName, BuildDiskPage);
}

void KXSelectDiskViewController::observeDevices() {
    auto& centre = NotificationCenter::Default();
    centre.AddObserver(this, ui_notification::kRefreshAttachDevice, nullptr, [this](const auto&) { RefreshDevice(); });
    centre.AddObserver(this, ui_notification::kRefreshDetachDevice, nullptr, [this](const auto&) { RefreshDevice(); });
}

void KXSelectDiskViewController::awakeFromNib() {
    observeDevices();
    auto* header = new DeviceHeaderView([this] { m_bClickHead = true; });
    outlineView->setHeaderView(header);
    header->setUpCustomHeaderCells();
    header->setSectionsMovable(false);
    outlineView->setDoubleAction([this] { doubleToScan(); });

    kit::View* page = view();
    if (!backButton) {
        backButton = new TCImageButton(MakeRect(20, 15, 60, 60));
        kit::NameControl(backButton, QStringLiteral("backButton"), kit::localizedString("COMM_BACK_BUTTON"));
        backButton->setImageFromFileNormalName("icon_back_normal", "icon_back_press", "icon_back_hover",
                                               "icon_back_disable");
        backButton->setButtonEnabled(true);
        backButton->setAction([this] { backHome(); });
        page->addSubview(backButton);
    }
    if (!scanButton) {
        scanButton = new TCImageButton(MakeRect(742, 25, 138, 41));
        kit::NameControl(scanButton, QStringLiteral("scanButton"), kit::localizedString("DYD_THREE_SCAN_BUTTON"));
        scanButton->setImageFromFileNormalName("btn_scan_normal", "btn_scan_press", "btn_scan_hover",
                                               "btn_scan_disable");
        scanButton->setButtonEnabled(true);
        scanButton->setAction([this] { scanButtonAction(); });
        SetCaption(scanButton, kit::localizedString("DYD_THREE_SCAN_BUTTON"));
        page->addSubview(scanButton);
    }
    openImageButton->setAction([this] {
        if (m_delegate) m_delegate->doSowExportEdiWindow();
    });
    outlineView->setDataSource(this);
    outlineView->setDelegate(this);
}

// --- Data source ---

int KXSelectDiskViewController::numberOfChildrenOfItem(kit::OutlineView*, kit::Item item) {
    if (!item) return static_cast<int>(m_allDiskArr.size());
    const auto* children = Row(item)->children();
    return children ? static_cast<int>(children->size()) : 0;
}

kit::Item KXSelectDiskViewController::child(kit::OutlineView*, int index, kit::Item item) {
    const DiskVolumeNodeData::Rows* rows = item ? Row(item)->children() : &m_allDiskArr;
    if (!rows || index < 0 || index >= static_cast<int>(rows->size())) return nullptr;
    return (*rows)[index].get();
}

bool KXSelectDiskViewController::isItemExpandable(kit::OutlineView*, kit::Item item) {
    const auto* children = item ? Row(item)->children() : nullptr;
    return children && !children->empty();
}

QString KXSelectDiskViewController::cellText(const QString& column, const DiskVolumeNodeData* row) const {
    if (!row) return {};
    const bool named = !row->name().empty();
    if (column == "Name") return named ? QString::fromStdString(row->name()) : QStringLiteral("Desktop");
    if (column == "Size")
        return named ? QString::fromStdString(KXPublicUtilities::longlongDiskSize(static_cast<i64>(row->capacity())))
                     : QStringLiteral(" ");
    if (column == "FileSystem")
        return named ? QString::fromStdString(KXPublicUtilities::fileSystemTypeForInt(row->fileSystem(), IsImage(row) ? 1 : 0, 0))
                     : QStringLiteral(" ");
    if (column == "isSSD") {
        if (!row->children() || row->children()->empty()) return QStringLiteral(" ");
        return QString::fromStdString(row->name()).contains("SSD") ? QStringLiteral("SSD") : QStringLiteral("HDD");
    }
    return {};
}

QString KXSelectDiskViewController::iconName(const DiskVolumeNodeData* row) {
    if (row->isSystemVolume()) return QStringLiteral("icon_disk_osx");
    if (IsImage(row)) return QStringLiteral("icon_mirror");
    if (row->isUSB()) return QStringLiteral("icon_usb");
    if (!row->name().empty()) return QStringLiteral("icon_disk");
    return QStringLiteral("icon_desktop");
}

QVariant KXSelectDiskViewController::objectValue(kit::OutlineView*, const kit::TableColumn& column, kit::Item item) {
    const QString text = cellText(column.identifier, Row(item));
    return text.isNull() ? QVariant() : QVariant(text);
}

void KXSelectDiskViewController::willDisplayCell(kit::OutlineView*, kit::Cell& cell, const kit::TableColumn& column,
                                                 kit::Item item) {
    const DiskVolumeNodeData* row = Row(item);
    if (!row) return;
    const bool chosen = outlineView->rowForItem(item) == m_selectedRow && m_selectedRow >= 0;
    if (column.identifier == "isSelect") {
        cell.image = chosen ? kit::Image::named("select_disk").pixmap() : QPixmap();
        cell.alignment = Qt::AlignCenter;
        return;
    }
    if (column.identifier == "Name") {
        // Names are looked up as literals so that every one of them is checked to exist.
        const QString name = iconName(row);
        kit::Image icon;
        if (name == "icon_disk_osx") icon = kit::Image::named("icon_disk_osx");
        else if (name == "icon_mirror") icon = kit::Image::named("icon_mirror");
        else if (name == "icon_usb") icon = kit::Image::named("icon_usb");
        else if (name == "icon_disk") icon = kit::Image::named("icon_disk");
        else icon = kit::Image::named("icon_desktop");
        cell.image = icon.pixmap();
    }
    cell.textColor = chosen ? QColor(Qt::white) : QColor(Qt::black);
}

DiskVolumeNodeData* KXSelectDiskViewController::parentOf(const DiskVolumeNodeData* row) const {
    for (const auto& disk : m_allDiskArr) {
        if (disk.get() == row) return nullptr;
        if (const auto* children = disk->children())
            for (const auto& volume : *children)
                if (volume.get() == row) return disk.get();
    }
    return nullptr;
}

DiskVolumeNodeData::Ptr KXSelectDiskViewController::rowFor(kit::Item item) const {
    for (const auto& disk : m_allDiskArr) {
        if (disk.get() == item) return disk;
        if (const auto* children = disk->children())
            for (const auto& volume : *children)
                if (volume.get() == item) return volume;
    }
    return nullptr;
}

bool KXSelectDiskViewController::shouldSelectItem(kit::OutlineView*, kit::Item item) {
    const int row = outlineView->rowForItem(item);
    m_isSelectDesktop = (row == 0 && m_desktopVolume) ? 1 : 0;
    m_bClickHead = false;
    outlineView->setSelectCellBackgroundColorWithRow(row);
    m_selectedRow = row;
    m_selectDiskVolume = rowFor(item);
    // The user's own choice wins over an image still waiting to be listed.
    if (!m_rebuilding) m_imageToChoose.clear();
    if (m_selectDiskVolume) {
        const DiskVolumeNodeData* parent = parentOf(m_selectDiskVolume.get());
        m_selectDiskVolume->setParentName(parent ? parent->name() : m_selectDiskVolume->name());
    }
    return true;
}

void KXSelectDiskViewController::selectionDidChange(kit::OutlineView*) {
    if (m_rebuilding) return;
    if (m_selectDiskVolume == m_oldSelectDiskVolume && outlineView->selectedRow() < 0) {
        m_selectedRow = -1;
        m_selectDiskVolume = nullptr;
        outlineView->setSelectCellBackgroundColorWithRow(-1);
        outlineView->viewport()->update();
    }
    if (m_delegate) {
        m_delegate->changeSelectDiskViewContinueButtonEnabled(m_selectDiskVolume);
        m_oldSelectDiskVolume = m_selectDiskVolume;
        scanButton->setButtonEnabled(m_selectDiskVolume != nullptr);
    }
}

void KXSelectDiskViewController::didClickTableColumn(kit::OutlineView*, const kit::TableColumn&) {
    m_bClickHead = true;
}

void KXSelectDiskViewController::itemDidExpand(kit::OutlineView*, kit::Item) {
    repaintRowsAfterExpandOrCollapse();
}

void KXSelectDiskViewController::itemDidCollapse(kit::OutlineView*, kit::Item item) {
    // The chosen volume is hidden under the disk just collapsed: the disk becomes the chosen row, as
    // shown and as scanned, rather than a volume nobody can see.
    if (!m_rebuilding && m_selectDiskVolume && parentOf(m_selectDiskVolume.get()) == Row(item)) {
        chooseRow(outlineView->rowForItem(item));
        return;
    }
    repaintRowsAfterExpandOrCollapse();
}

void KXSelectDiskViewController::chooseRow(int row) {
    const kit::Item item = outlineView->itemAtRow(row);
    if (!item) return;
    shouldSelectItem(outlineView, item);
    m_rebuilding = true;
    outlineView->selectRow(row);
    m_rebuilding = false;
    reloadCellBackgroundColor();
    if (m_delegate) {
        m_delegate->changeSelectDiskViewContinueButtonEnabled(m_selectDiskVolume);
        m_oldSelectDiskVolume = m_selectDiskVolume;
    }
    scanButton->setButtonEnabled(m_selectDiskVolume != nullptr);
}

void KXSelectDiskViewController::repaintRowsAfterExpandOrCollapse() {
    if (m_rebuilding) return;
    // The rows are painted by number, and the rows below the disk have moved: the choice is painted
    // by its item, which stays chosen (hidden or not) until the user chooses another.
    m_selectedRow = m_selectDiskVolume ? outlineView->rowForItem(m_selectDiskVolume.get()) : -1;
    outlineView->setSelectCellBackgroundColorWithRow(int(m_selectedRow));
    reloadCellBackgroundColor();
}

void KXSelectDiskViewController::reloadCellBackgroundColor() {
    QStringList rows;
    for (int row = 0; row < outlineView->numberOfRows(); ++row) {
        const DiskVolumeNodeData* item = Row(outlineView->itemAtRow(row));
        if (!item) continue;
        const bool disk = (item->children() && !item->children()->empty()) || IsImage(item);
        if (disk && !rows.contains(QString::number(row))) rows.append(QString::number(row));
    }
    m_rootArr = rows;
    outlineView->setIsRootArr(rows);
    outlineView->viewport()->update();
}

void KXSelectDiskViewController::showEmptyState() {
    const bool empty = m_allDiskArr.empty();
    noDeviceLabel->setHidden(!empty);
    outlineView->setHidden(empty);
}

void KXSelectDiskViewController::rememberScannedRow(const DiskVolumeNodeData* row) {
    if (!row || row->diskPath().empty()) {
        LastScannedRow().reset();
        return;
    }
    LastScannedRow() = ScannedRow{row->diskPath(), row->name(), row->volumeIndex() >= 0};
}

void KXSelectDiskViewController::forgetScannedRow() { LastScannedRow().reset(); }

DiskVolumeNodeData::Ptr KXSelectDiskViewController::listedRow(const std::string& path, const std::string& name,
                                                              bool volume) const {
    auto matches = [&](const DiskVolumeNodeData::Ptr& row) {
        return row && row->diskPath() == path && row->name() == name && (row->volumeIndex() >= 0) == volume;
    };
    for (const auto& disk : m_allDiskArr) {
        if (matches(disk)) return disk;
        if (const auto* children = disk->children())
            for (const auto& volume : *children)
                if (matches(volume)) return volume;
    }
    return nullptr;
}

DiskVolumeNodeData::Ptr KXSelectDiskViewController::lastScannedRow() const {
    const std::optional<ScannedRow>& wanted = LastScannedRow();
    return wanted ? listedRow(wanted->path, wanted->name, wanted->volume) : nullptr;
}

DiskVolumeNodeData::Ptr KXSelectDiskViewController::imageRowToChoose() const {
    if (m_imageToChoose.empty()) return nullptr;
    const QString wanted = QFileInfo(QString::fromStdString(m_imageToChoose)).canonicalFilePath();
    for (const auto& row : m_allDiskArr) {
        if (!IsImage(row.get())) continue;
        const QString path = QString::fromStdString(row->diskPath());
        if (row->diskPath() == m_imageToChoose || (!wanted.isEmpty() && QFileInfo(path).canonicalFilePath() == wanted))
            return row;
    }
    return nullptr;
}

DiskVolumeNodeData::Ptr KXSelectDiskViewController::rowToChoose() const {
    if (m_allDiskArr.empty()) return nullptr;
    if (DiskVolumeNodeData::Ptr image = imageRowToChoose()) return image;
    // A list read again (a device came or went): the row chosen before, made anew by the read, while it
    // is still listed.
    if (m_built && m_selectDiskVolume && m_selectDiskVolume != m_desktopVolume)
        if (DiskVolumeNodeData::Ptr kept = listedRow(m_selectDiskVolume->diskPath(), m_selectDiskVolume->name(),
                                                     m_selectDiskVolume->volumeIndex() >= 0))
            return kept;
    // The page's first build after Home: the row scanned last, while it is still listed.
    if (!m_built)
        if (DiskVolumeNodeData::Ptr scanned = lastScannedRow()) return scanned;
    return m_allDiskArr.front();
}

void KXSelectDiskViewController::InitFinished() {
    if (m_readRows) {
        m_allDiskArr = std::move(*m_readRows);
        m_readRows.reset();
    }
    // Disks without volumes are not listed; opened images stay, though they have no volume rows.
    std::erase_if(m_allDiskArr, [](const DiskVolumeNodeData::Ptr& row) {
        if (!row) return true;
        if (IsImage(row.get())) return false;
        return !row->children() || row->children()->empty();
    });
    m_rebuilding = true;
    outlineView->reloadData();
    for (const auto& disk : m_allDiskArr) outlineView->expandItem(disk.get());
    m_rebuilding = false;
    reloadCellBackgroundColor();

    // The disk image the user has just opened, else the row chosen before, else row 0: what the page
    // shows chosen is what a scan reads. An image not listed yet (a list read before it was opened) is
    // chosen by a later build.
    DiskVolumeNodeData::Ptr chosen = rowToChoose();
    if (chosen && chosen == imageRowToChoose()) m_imageToChoose.clear();
    m_built = true;
    const int row = chosen ? outlineView->rowForItem(chosen.get()) : -1;
    m_rebuilding = true;
    outlineView->selectRow(row);
    m_rebuilding = false;
    outlineView->setSelectCellBackgroundColorWithRow(row);
    m_selectedRow = row;
    m_selectDiskVolume = chosen;
    m_isSelectDesktop = (row == 0 && m_desktopVolume) ? 1 : 0;
    if (chosen) {
        const DiskVolumeNodeData* parent = parentOf(chosen.get());
        chosen->setParentName(parent ? parent->name() : chosen->name());
    }
    showEmptyState();
    if (m_delegate) {
        m_delegate->changeSelectDiskViewContinueButtonEnabled(m_selectDiskVolume);
        m_oldSelectDiskVolume = m_selectDiskVolume;
    }
    // Nothing to scan: the button stays off and the page says so.
    scanButton->setButtonEnabled(chosen != nullptr);
    outlineView->setFocus();
    // A scan asked for while the list was read again goes on when the row it was asked on is still
    // the chosen one; otherwise the page shows the new choice and waits for another click.
    if (const DiskVolumeNodeData::Ptr asked = std::move(m_scanQueuedOn)) {
        const bool same = chosen && chosen->diskPath() == asked->diskPath() && chosen->name() == asked->name() &&
                          (chosen->volumeIndex() >= 0) == (asked->volumeIndex() >= 0);
        if (same && !devicesPending()) scanButtonAction();
    }
}

void KXSelectDiskViewController::holdScanning() {
    scanButton->setButtonEnabled(false);
    if (m_delegate) m_delegate->changeSelectDiskViewContinueButtonEnabled(nullptr);
}

void KXSelectDiskViewController::RefreshDevice() {
    holdScanning();
    m_readWanted = true;
    // A read under way is followed by another: devices that changed after it began may be missing from it.
    if (!m_reading) scheduleDeviceRead();
}

void KXSelectDiskViewController::scheduleDeviceRead() {
    if (m_readScheduled) return;
    m_readScheduled = true;
    kit::Scheduler::current().performAfterDelay(&m_readStart, kDeviceEventSettleSeconds, [this] { startDeviceRead(); });
}

void KXSelectDiskViewController::startDeviceRead() {
    kit::Scheduler::current().cancelPreviousPerformRequests(&m_readStart);
    m_readScheduled = false;
    if (!m_readWanted || m_reading) return;
    m_readWanted = false;
    m_reading = true;
    // The previous reader has handed its rows over: it is returning.
    if (m_reader.joinable()) m_reader.join();
    IUIController* controller = GetUIController();
    try {
        // The rows come back to the main thread only while the page (its m_readDone) lives.
        m_reader = std::thread([this, controller, done = m_readDone.sender()] {
            done.post([this, rows = ReadDeviceRows(controller)] { deviceReadFinished(rows); });
        });
    } catch (const std::system_error& error) {
        CatchExeception::Instance()->WriteLog("no thread to read the devices on (%s): read here\n", error.what());
        deviceReadFinished(ReadDeviceRows(controller));
    }
}

void KXSelectDiskViewController::deviceReadFinished(DiskVolumeNodeData::Rows rows) {
    m_reading = false;
    if (m_reader.joinable()) m_reader.join();
    if (m_readWanted) {
        scheduleDeviceRead();
        return;
    }
    showReadRows(std::move(rows));
}

void KXSelectDiskViewController::waitForDeviceRead() {
    if (m_reader.joinable()) m_reader.join();
}

void KXSelectDiskViewController::RefreshDeviceChoosingImage(const std::string& path) {
    m_imageToChoose = path;
    RefreshDevice();
}

void KXSelectDiskViewController::getDiskValue() {
    DiskVolumeNodeData::Rows rows;
    if (IUIController* controller = GetUIController()) controller->GetDeviceInfoToArray(&rows);
    showReadRows(std::move(rows));
}

void KXSelectDiskViewController::showReadRows(DiskVolumeNodeData::Rows rows) {
    m_readRows = std::move(rows);
    // Until the page is rebuilt its chosen row may be one that has gone: nothing is scanned meanwhile.
    holdScanning();
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    kit::Scheduler::current().performAfterDelay(this, kRebuildDelaySeconds, [this] { InitFinished(); });
}

void KXSelectDiskViewController::disableRefreshDevice() {
    auto& centre = NotificationCenter::Default();
    centre.RemoveObserver(this, ui_notification::kRefreshAttachDevice);
    centre.RemoveObserver(this, ui_notification::kRefreshDetachDevice);
    // After this the main window may start a scan or a load, which no read may disturb: a read under way
    // is waited for, one asked for and not begun is made now and waited for (the page shows what they
    // read afterwards), and none follows. Only a load can leave while a read is asked for: the page's
    // scan waits for its rebuild.
    if (m_readWanted && !m_reading) startDeviceRead();
    m_readWanted = false;
    waitForDeviceRead();
}

void KXSelectDiskViewController::removeNotification() {
    NotificationCenter::Default().RemoveObserver(this);
}

void KXSelectDiskViewController::backHome() {
    if (m_delegate) m_delegate->backHome();
}

void KXSelectDiskViewController::doubleToScan() {
    if (outlineView->isSelectRow() != -1 && !m_bClickHead) scanButtonAction();
}

void KXSelectDiskViewController::scanButtonAction() {
    if (!m_delegate) return;
    // A rebuild is under way (the devices are read again): its choice is not made yet; the scan waits
    // for it (InitFinished).
    if (devicesPending()) {
        m_scanQueuedOn = m_selectDiskVolume;
        return;
    }
    // The Desktop row is handled as a row of its own, though nothing in the program lists one.
    if (m_isSelectDesktop == 1) {
        m_delegate->changeSelectDiskViewContinueButtonEnabled(m_desktopVolume);
        m_oldSelectDiskVolume = m_desktopVolume;
    }
    auto& defaults = windows::Settings::Defaults();
    defaults.SetBool("isSelectDesktopDisk", m_isSelectDesktop == 1);
    m_delegate->doubleClickedListToScan(m_isSelectDesktop);
}

}  // namespace shell
