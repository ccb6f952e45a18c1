#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultListPane.h"

#include <QFileInfo>
#include <QPainter>
#include <any>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Device/USBNotifier.h"
#include "bridge/UIController/UINotifications.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/browser/PreviewLoader.h"
#include "ui/browser/RecoveryFlow.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/controls/KXProgressView.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Button.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"

using brelvox::foundation::Notification;
using brelvox::foundation::NotificationCenter;
using kit::MakeRect;
namespace notify = ui_notification;

namespace {

constexpr double kContentHeight = KXDeletailWindowController::kHeight - KXDeletailWindowController::kBarHeight;
// The strip of scan controls along the bottom, and the tab rows above the trees.
constexpr double kControlStrip = 90;
constexpr double kTabRows = 62;
// The strip above the file area with the view switch and the search field.
constexpr double kTopStrip = 34;

// Fades the window in the first time it is shown, then goes.
class FadeInOnShow : public QObject {
public:
    explicit FadeInOnShow(kit::Window* window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            m_window->removeEventFilter(this);
            m_window->fadeIn(KXDeletailWindowController::kFadeInSeconds);
            deleteLater();
        }
        return false;
    }

private:
    kit::Window* m_window;
};

void BuildResultWindow(kit::NibOwner& owner) {
    auto& c = dynamic_cast<KXDeletailWindowController&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(KXDeletailWindowController::kWidth, KXDeletailWindowController::kHeight));
    window->setTitleBarHeight(KXDeletailWindowController::kBarHeight);
    window->setBackgroundColor(QColor(Qt::white));
    window->layoutTrafficLightsAndContent();
    kit::View* content = window->contentView();
    const double w = KXDeletailWindowController::kWidth;
    const double h = kContentHeight;

    // The split view: the tree pane on the left, the file area on the right.
    c.splistView = new kit::SplitView(MakeRect(0, kControlStrip, w, h - kControlStrip - kTopStrip));
    c.splistView->setVertical(true);
    content->addSubview(c.splistView);
    const double paneH = h - kControlStrip - kTopStrip;
    c.splistLeftView = new kit::View(MakeRect(0, 0, KXDeletailWindowController::kTreePaneMin, paneH));
    c.splistLeftView->setBackgroundColor(QColor(Qt::white));
    c.fileArea = new kit::View(MakeRect(0, 0, w - KXDeletailWindowController::kTreePaneMin, paneH));
    c.splistView->addPane(c.splistLeftView);
    c.splistView->addPane(c.fileArea);

    // Tabs: path, type and date; below the date tab its two choices.
    kit::View* left = c.splistLeftView;
    // The tree pane's tabs sit in the strip above it.
    c.pathButton = ResultTreesPane::MakeTab(content, MakeRect(4, h - 30, 70, 26));
    c.typeButton = ResultTreesPane::MakeTab(content, MakeRect(76, h - 30, 70, 26));
    c.timeButton = ResultTreesPane::MakeTab(content, MakeRect(148, h - 30, 72, 26));
    c.creatButton = ResultTreesPane::MakeTab(left, MakeRect(4, paneH - 26, 106, 24));
    c.modifyButton = ResultTreesPane::MakeTab(left, MakeRect(112, paneH - 26, 108, 24));
    for (kit::Button* tab : {c.pathButton, c.typeButton, c.timeButton, c.creatButton, c.modifyButton})
        tab->setAutoresizingMask(8);
    c.pathBlowView = ResultTreesPane::MakeMarker(content, MakeRect(4, h - 32, 70, 2));
    c.typeBlowView = ResultTreesPane::MakeMarker(content, MakeRect(76, h - 32, 70, 2));
    c.changeTimeBlowView = ResultTreesPane::MakeMarker(content, MakeRect(148, h - 32, 72, 2));
    c.createTimeBlowView = ResultTreesPane::MakeMarker(left, MakeRect(4, paneH - 28, 106, 2));
    c.modifyTimeBlowView = ResultTreesPane::MakeMarker(left, MakeRect(112, paneH - 28, 108, 2));
    for (kit::View* marker : {c.pathBlowView, c.typeBlowView, c.changeTimeBlowView, c.createTimeBlowView,
                              c.modifyTimeBlowView})
        marker->setAutoresizingMask(8);

    const kit::Rect treeFrame = MakeRect(0, 0, KXDeletailWindowController::kTreePaneMin, paneH - kTabRows / 2);
    CommOutlineView** trees[] = {&c.pathOutlineView, &c.typeOutlineView, &c.createTimeOutlineView,
                                 &c.modifyTimeOutlineView};
    for (CommOutlineView** tree : trees) {
        *tree = new CommOutlineView(treeFrame);
        (*tree)->setAutoresizingMask(18);
        left->addSubview(*tree);
    }

    // The file area: the list, the grid's container and the cover flow's, one shown at a time.
    const kit::Rect areaFrame = MakeRect(0, 0, w - KXDeletailWindowController::kTreePaneMin, paneH);
    c.tableView = new KXNSTableView(areaFrame);
    c.tableView->setAutoresizingMask(18);
    c.list().addColumns(c.tableView);
    c.fileArea->addSubview(c.tableView);
    c.gridView = new kit::View(areaFrame);
    c.gridView->setAutoresizingMask(18);
    c.gridView->setBackgroundColor(QColor(Qt::white));
    c.fileArea->addSubview(c.gridView);
    c.coverFlower = new kit::View(areaFrame);
    c.coverFlower->setAutoresizingMask(18);
    c.coverFlower->setBackgroundColor(QColor(40, 40, 40));
    c.fileArea->addSubview(c.coverFlower);

    // The bar's controls along the top right: the view switch and the search field.
    c.segment = new kit::SegmentedControl(MakeRect(640, h - 30, 104, 25));
    c.segment->setSegmentCount(3);
    c.segment->setLabel("List", 0);
    c.segment->setLabel("Grid", 1);
    c.segment->setLabel("Flow", 2);
    c.segment->setSelectedSegment(0);
    c.segment->setAutoresizingMask(9);
    window->contentView()->addSubview(c.segment);
    c.search = new kit::SearchField(MakeRect(754, h - 30, 136, 24));
    c.search->setAutoresizingMask(9);
    window->contentView()->addSubview(c.search);

    // The control bar along the bottom: home, export, progress and the scan controls
    // (buildDetailViewWindowTitleBar fills it).
    c.blowView = new kit::View(MakeRect(0, 0, w, kControlStrip));
    c.blowView->setAutoresizingMask(2);
    content->addSubview(c.blowView);

    c.setWindow(window);
}

}  // namespace

void KXDeletailWindowController::RegisterNib() {
    if (!kit::IsNibRegistered(kNibName)) kit::RegisterNib(kNibName, BuildResultWindow);
}

KXDeletailWindowController::KXDeletailWindowController()
    : kit::WindowController(kNibName),
      m_trees(std::make_unique<ResultTreesPane>()),
      m_list(std::make_unique<ResultListPane>(*this, m_rows)),
      m_preview(std::make_unique<SpacePreviewFlow>(m_state, m_rows, *m_list)),
      m_search(std::make_unique<SearchFlow>(*this, m_state)),
      m_exportFlow(std::make_unique<ExportFlow>(*this, m_state)),
      m_recoveryFlow(std::make_unique<RecoveryFlow>(*this)),
      m_grid(std::make_unique<ResultGridPane>(*this, m_rows)),
      m_coverFlow(std::make_unique<CoverFlowPane>(*this, m_rows)) {
    RegisterNib();
}

KXDeletailWindowController::~KXDeletailWindowController() {
    m_exportFlow->removeSavePrompt();
    // A preview being decoded finishes before the rows it reads may go.
    stopPreviewLoaders(true);
    removeObservers();
    stopRetryTimer();
    if (m_foundCountTimer) m_foundCountTimer->invalidate();
    stopScanTimers();
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    // The operations layer gives the arrays back before they go.
    if (m_handedOver) m_trees->takeBack(controller());
    if (isWindowLoaded()) {
        m_trees->unbind();
        delete window();
    }
}

IUIController* KXDeletailWindowController::controller() const { return GetUIController(); }

void KXDeletailWindowController::runExport() {
    if (m_export) m_export();
}

ExportFlow& KXDeletailWindowController::exportFlow() { return *m_exportFlow; }
RecoveryFlow& KXDeletailWindowController::recoveryFlow() { return *m_recoveryFlow; }
void KXDeletailWindowController::alertNoCompetence() { m_recoveryFlow->alertNoCompetence(); }
void KXDeletailWindowController::alertSameDevice() { m_recoveryFlow->alertSameDevice(); }
void KXDeletailWindowController::alertNoLeakOfSpace() { m_recoveryFlow->alertNoLeakOfSpace(); }
kit::Rect KXDeletailWindowController::recoverySheetFrame() const { return m_recoveryFlow->recoverySheetFrame(); }
const std::string& KXDeletailWindowController::recoverySavePathStr() const {
    return m_recoveryFlow->recoverySavePathStr();
}
shell::KXShowScanProgressWindowController* KXDeletailWindowController::recoveryProgressWindow() const {
    return m_recoveryFlow->recoveryProgressWindow();
}
shell::KXScanEndSaveWindowController* KXDeletailWindowController::scanEndSaveWC() const {
    return m_recoveryFlow->scanEndSaveWC();
}
shell::KXScanNotEndSaveWindowController* KXDeletailWindowController::scanNotEndSaceWC() const {
    return m_recoveryFlow->scanNotEndSaceWC();
}
void KXDeletailWindowController::exportButtonAction() { m_exportFlow->exportButtonAction(); }

CommOutlineView* KXDeletailWindowController::outlineView(long tree) const { return m_trees->outline(tree); }

long KXDeletailWindowController::selectTypeCount() const { return m_trees->shownTree(); }
int KXDeletailWindowController::typeClickCount() const { return m_trees->tabClickCount(); }
IUIController::TreeArray& KXDeletailWindowController::allDiskArr() { return m_trees->roots(ResultTreesPane::kPathTree); }
IUIController::TreeArray& KXDeletailWindowController::allTypeArr() { return m_trees->roots(ResultTreesPane::kTypeTree); }
IUIController::TreeArray& KXDeletailWindowController::allCreatTimeArr() { return m_trees->roots(ResultTreesPane::kCreateTree); }
IUIController::TreeArray& KXDeletailWindowController::allModifyTimeArr() { return m_trees->roots(ResultTreesPane::kModifyTree); }

const std::vector<IFileNode*>& KXDeletailWindowController::arrList() const { return m_rows.files; }
const OpNodeData::Ptr& KXDeletailWindowController::opDataFile() const { return m_rows.chosen; }
ResultListPane& KXDeletailWindowController::list() { return *m_list; }
ResultTreesPane& KXDeletailWindowController::trees() { return *m_trees; }
int KXDeletailWindowController::isSorted() const { return m_list->isSorted(); }
long KXDeletailWindowController::selectedRow() const { return m_list->selectedRow(); }
KXNSTableView* KXDeletailWindowController::shownList() const { return m_list->shownList(); }
void KXDeletailWindowController::reLoadTableVolumnIndicatorImage() { m_list->reLoadTableVolumnIndicatorImage(); }
void KXDeletailWindowController::nsbuttonCellClick() { m_list->nsbuttonCellClick(); }
int KXDeletailWindowController::GetCellNodeState(const OpNodeData* node) { return m_list->GetCellNodeState(node); }

QString KXDeletailWindowController::tabImage(const kit::Button* button) { return ResultTreesPane::TabImage(button); }

void KXDeletailWindowController::startScan(const ScanRequest& request) {
    setSelectDiskVolumeData(request.volume);
    setScannedDiskPath(request.scannedDiskPath);
    setScanTypeNum(request.scanTypeNum);
    setSelectDesktop(request.selectDesktop);
    showWindow();
    kit::Scheduler::current().performAfterDelay(this, 0.3, [this] { getData(); });
}

void KXDeletailWindowController::awakeFromNib() {
    NotificationCenter::Default().AddObserver(this, notify::kRefreshDetachDevice, nullptr,
                                              [this](const Notification& note) { RefreshDevice(note); });
    m_observingDetach = true;
    NotificationCenter::Default().AddObserver(this, notify::kSpacePreviewFile, nullptr,
                                              [this](const Notification&) { spacePrviewFile(); });
    const std::pair<const char*, const char*> titles[] = {{"Name", "DYD_FOUR_TABLEVIEW_NAME"},
                                                          {"Size", "DYD_FOUR_TABLEVIEW_SIZE"},
                                                          {"Path", "DYD_FOUR_TABLEVIEW_PATH"},
                                                          {"Created", "DYD_FOUR_TABLEVIEW_CREATED"}};
    for (const auto& [identifier, key] : titles) {
        const int column = tableView->columnWithIdentifier(identifier);
        if (column >= 0) tableView->model()->setHeaderData(column, Qt::Horizontal, kit::localizedString(key));
    }
    listViewSelectAllButton = m_list->setUpList(tableView);
    ResultTreesPane::Views trees;
    trees.trees = {pathOutlineView, typeOutlineView, createTimeOutlineView, modifyTimeOutlineView};
    trees.pathTab = pathButton;
    trees.typeTab = typeButton;
    trees.timeTab = timeButton;
    trees.createdTab = creatButton;
    trees.modifiedTab = modifyButton;
    trees.markers = {pathBlowView, typeBlowView, createTimeBlowView, modifyTimeBlowView};
    trees.timeMarker = changeTimeBlowView;
    m_trees->bind(trees, this);
    // The window fades in as it first shows.
    if (kit::Window* shown = window(); shown && !shown->isVisible()) {
        shown->setAlphaValue(0);
        new FadeInOnShow(shown);
    }
    splistView->setAutoresizingMask(18);
    if (m_state.selectDesktop == 1) {
        m_trees->setTabsEnabled(false);
        search->setHidden(true);
        placeSegmentForDesktop();
    }
}

void KXDeletailWindowController::windowDidLoad() {
    window()->setDelegate(this);
    buildDetailViewWindowTitleBar();
    window()->setTitle(m_selectDiskVolumeData ? QString::fromStdString(m_selectDiskVolumeData->name()) : QString());
    // The tree pane's divider stays between 224 and 400.
    splistView->setPaneLimits(0, kTreePaneMin, kTreePaneMax);
    // The tree pane keeps its width when the window grows; the file area takes the rest.
    splistView->setStretchFactor(0, 0);
    splistView->setStretchFactor(1, 1);
    splistView->setSizes({int(kTreePaneMin), int(kWidth - kTreePaneMin)});
    segment->setAction([this] { segmentSelect(); });
    setUpGridAndCoverFlow();
    m_recoveryFlow->setUp();
    NotificationCenter::Default().RemoveObserver(this, notify::kDoRecovery);
    NotificationCenter::Default().AddObserver(this, notify::kDoRecovery, nullptr,
                                              [this](const Notification&) { m_recoveryFlow->recoveryAction(); });
    m_exportFlow->installSavePrompt();
    window()->center();
    m_state.isCanClick = 1;
    m_state.isCloseWindow = m_state.isPause = m_state.isImport = m_state.isBackHome = 0;

    // The operations layer gets the tree pane's arrays.
    m_handedOver = m_trees->handOver(controller());

    m_state.isDeepScan = controller() && controller()->IsDeepScan() ? 1 : 0;
    segment->setEnabled(m_state.isDeepScan == 0);
    showFileAreaView();
    m_trees->showPathTree();
    if (m_state.selectDesktop == 1) {
        m_trees->setTabsEnabled(false);
        search->setHidden(true);
        placeSegmentForDesktop();
    }
}

// --- Scan start ---

void KXDeletailWindowController::getData() {
    window();  // the nib is loaded with the request in place
    if (!allDiskArr().empty()) m_trees->clear();
    m_state.isDeepScan = 0;
    setNotification();
    startChosenScan();
}

void KXDeletailWindowController::startChosenScan() {
    if (tryStart()) return;
    // The previous scan's worker has not returned yet (a start is refused until it has): the start is
    // tried again on the timer until it goes, and the user sees that the window waits.
    m_startPending = true;
    selectFilesLabel->setStringValue(kit::localizedString("Please wait..."));
    stopRetryTimer();
    m_pollTimer = kit::Scheduler::current().scheduledTimer(kStartRetrySeconds, true, [this](kit::Timer&) {
        if (m_startPending) {
            if (tryStart()) stopRetryTimer();
        } else {
            getScanProgress();
        }
    });
}

bool KXDeletailWindowController::tryStart() {
    IUIController* ui = controller();
    if (!ui || !m_selectDiskVolumeData) return false;
    const DiskVolumeNodeData* row = m_selectDiskVolumeData.get();
    // A scan start frees the results shown: no loader may read them from here on.
    stopPreviewLoaders(false);
    bool started = false;
    if (row->isEdi() || row->isAppleDmg()) {
        // An image is always searched deeply, whatever the wizard chose.
        ui->ResetShouldBuild();
        started = ui->isEdiDoDeepScanWithData(row, notify::kNormalScanValue);
    } else if (m_scanTypeNum == 1) {
        started = ui->DoScanWithData(row, notify::kNormalScanValue);
    } else {
        started = ui->DoDeepScanWithData(row, notify::kNormalScanValue);
    }
    if (!started) return false;
    m_startPending = false;
    selectFilesLabel->setStringValue(QString());
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    if (m_state.isDeepScan) {
        // The list is the only view during a deep scan.
        segment->setEnabled(false);
        placeControlsForDeepScan();
    } else {
        segment->setEnabled(true);
    }
    return true;
}

void KXDeletailWindowController::placeSegmentForDesktop() {
    // Into the place of the hidden search field, x 775 as in the designed layout, on the row of the
    // view switch (the designed y of 3 counts from that row, not from the window's foot, where it would
    // land under the Deep Scan button).
    const kit::Rect frame = segment->frame();
    segment->setFrame(MakeRect(775, frame.origin.y, 104, 25));
}

void KXDeletailWindowController::placeControlsForDeepScan() {
    stopButton->setFrame(MakeRect(527, 32, 18, 18));
    pauseButton->setFrame(MakeRect(497, 32, 18, 18));
    continueButton->setFrame(MakeRect(497, 32, 18, 18));
    recoveryButton->setFrame(MakeRect(562, 22, 138, 41));
    deepScanButton->setHidden(true);
}

void KXDeletailWindowController::stopRetryTimer() {
    if (m_pollTimer) m_pollTimer->invalidate();
    m_pollTimer.reset();
}

void KXDeletailWindowController::getImportData(const std::string& path) {
    window();
    m_state.isImport = 1;
    // The title names the result's file, as it names the scanned volume after a scan.
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    if (!name.isEmpty()) window()->setTitle(name);
    for (kit::Button* hidden : {pauseButton, stopButton, continueButton}) hidden->setHidden(true);
    // A load shows no scan progress.
    for (QWidget* hidden : std::initializer_list<QWidget*>{findFilesLabel, remainTimeLabel, progressView, deepScanLabel})
        if (hidden) hidden->setHidden(true);
    createExportButton(false);
    placeControlsForDeepScan();
    homeButton->setEnabled(true);
    stopPreviewLoaders(false);
    if (IUIController* ui = controller()) ui->RestorPostUIUpdate(notify::kNormalScanValue, 0);
    setNotification();
}

void KXDeletailWindowController::setNotification() {
    NotificationCenter& centre = NotificationCenter::Default();
    // One registration per name, however often a scan is started.
    for (const char* name : {notify::kNormalScanValue, notify::kDoSearchValue, notify::kDoSearchFinished})
        centre.RemoveObserver(this, name);
    centre.AddObserver(this, notify::kNormalScanValue, nullptr, [this](const Notification&) { DataInitFinished(); });
    centre.AddObserver(this, notify::kDoSearchValue, nullptr, [this](const Notification&) { SearchTreeView(true); });
    centre.AddObserver(this, notify::kDoSearchFinished, nullptr, [this](const Notification&) { reloadTreeView(); });
}

void KXDeletailWindowController::clearImportData() { removeObservers(); }

void KXDeletailWindowController::removeObservers() {
    NotificationCenter::Default().RemoveObserver(this);
    m_observingDetach = false;
}

// --- Notifications ---

void KXDeletailWindowController::reloadTrees(bool currentOnly, bool othersOnly) { m_trees->reload(currentOnly, othersOnly); }

void KXDeletailWindowController::DataInitFinished() {
    IUIController* ui = controller();
    const bool running = ui && ui->IsScanRunning();
    if (m_state.selectDesktop == 1 && running) {
        getScanProgress();
        return;
    }
    reloadTrees(false, false);
    getScanProgress();
    if (!running) {
        m_state.resultEnded = true;
        m_trees->setTabsEnabled(true);
        selectRootItem();
        setFoundAllFiles();
        if (!allDiskArr().empty()) pathOutlineView->expandItem(allDiskArr().front().get());
        showNoValueNote();
    }
    m_oldData = kit::Scheduler::current().now();
}

void KXDeletailWindowController::SearchTreeView(bool withNotification) {
    if (auto* bar = dynamic_cast<TCImageWindow*>(window()); bar && bar->closeButton()) bar->closeButton()->setEnabled(false);
    if (withNotification) {
        // While the search runs only the current tree has been rebuilt.
        reloadTrees(true, false);
        return;
    }
    reloadTrees(false, false);
    prepareFileAreaRefill();
    m_rows.files.clear();
    m_list->forgetOrder();
    tableView->reloadData();
    IUIController* ui = controller();
    const QString text = search->stringValue();
    if (ui && !text.isEmpty() && text != " ") {
        ui->GetSearchResultToArr(&m_rows.files);
    } else if (ui && m_rows.chosen) {
        ui->GetFileNodeToArray(&m_rows.files, m_rows.chosen.get());
    }
    tableView->reloadData();
    m_list->reLoadTableVolumnIndicatorImage();
    fileAreaRefilled();
    showListAfterSearch();
    m_list->changeSelectAllButtonState();
    m_state.resultEnded = true;
    showNoValueNote();
    if (auto* bar = dynamic_cast<TCImageWindow*>(window()); bar && bar->closeButton()) bar->closeButton()->setEnabled(true);
}

void KXDeletailWindowController::reloadTreeView() {
    IUIController* ui = controller();
    if (ui) ui->StopSearch();
    homeButton->setEnabled(true);
    // The other three trees were rebuilt with the search's end.
    reloadTrees(false, true);
    if (m_search->searchAgainIfChanged()) {
        // The text changed while the last search ran: the next one is under way.
        homeButton->setEnabled(false);
        return;
    }
    SearchTreeView(false);
}

void KXDeletailWindowController::RefreshDevice(const Notification& note) {
    // Only the removal of the scanned disk matters: its record names the whole disk's node, which is
    // compared with the disk of the scanned row. A record-less notice (a volume unmounted) or another
    // device's removal changes nothing.
    const auto* record = std::any_cast<usb_notifier::DetachRecord>(&note.userInfo);
    if (!record || m_scannedDiskPath.empty() || record->DevicePath != m_scannedDiskPath) return;
    NotificationCenter::Default().RemoveObserver(this, notify::kRefreshDetachDevice);
    m_observingDetach = false;
    IUIController* ui = controller();
    const bool running = ui && ui->IsScanRunning();
    if (running) {
        ui->StopScan(1);
        kit::Alert alert("Message", "OK", {}, {}, kit::localizedString("The usb device is detatched!"));
        alert.setIcon(kit::Image::named("warning").pixmap());
        alert.beginSheetModalForWindow(window(), [this](int code) {
            if (code == kit::kAlertDefaultReturn && m_backHome) m_backHome(0);
        });
        return;
    }
    // The scan had ended: what was found is still shown, and the user may save it first.
    kit::Alert alert("Message", kit::localizedString("DYD_FOUR_DETACHED_SAVE_BUTTON"), "OK", {},
                     kit::localizedString("The usb device is detatched!"));
    alert.setIcon(kit::Image::named("warning").pixmap());
    alert.beginSheetModalForWindow(window(), [this](int code) {
        if (code == kit::kAlertDefaultReturn) runExport();
    });
}

void KXDeletailWindowController::setFoundAllFiles() {
    u64 size = 0, count = 0;
    if (IUIController* ui = controller()) ui->GetScanFileSize(&size, &count);
    selectFilesLabel->setStringValue(kit::localizedFormat("DYD_FOUR_ALL_FILES_SIZE", result_list::SizeText(size),
                                                          static_cast<unsigned long long>(count)));
}

// --- Closing ---

bool KXDeletailWindowController::windowShouldClose(kit::Window*) {
    closeWindow();
    return false;
}

void KXDeletailWindowController::closeWindow() {
    if (m_state.isCloseWindow) return;
    IUIController* ui = controller();
    if (ui && ui->IsScanRunning()) {
        // The scan waits for the answer; "No" gives the user back the state they had.
        const bool pausedHere = !ui->IsPause();
        if (pausedHere) ui->PauseOrResumeScan();
        kit::Alert alert(kit::localizedString("DYD_FOUR_SCAN_STOP_TITLE"),
                         kit::localizedString("DYD_FOUR_SCAN_STOP_YES_BUTTON"),
                         kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON"), {},
                         kit::localizedString("DYD_FOUR_SCAN_STOP_NODE"));
        alert.setIcon(kit::Image::named("warning").pixmap());
        alert.beginSheetModalForWindow(window(), [this, pausedHere](int code) {
            IUIController* ui = controller();
            if (code != kit::kAlertAlternateReturn) {
                if (ui) ui->StopScan(1);
                m_state.isCanClick = 0;
                m_state.isCloseWindow = 1;
                m_state.isPause = 0;
                for (kit::Button* button : {homeButton, pauseButton, stopButton, continueButton})
                    button->setEnabled(false);
                getScanProgress();
                if (!m_pollTimer) {
                    m_pollTimer = kit::Scheduler::current().scheduledTimer(
                        kStartRetrySeconds, true, [this](kit::Timer&) { getScanProgress(); });
                }
            } else {
                if (ui && pausedHere && !m_state.isPause && ui->IsPause()) ui->PauseOrResumeScan();
                m_state.isCanClick = 1;
            }
        });
        return;
    }
    if (m_saveScanResult && !m_saveScanResult()) return;
    // The program ends: nothing reads a node once it has.
    stopPreviewLoaders(true);
    window()->orderOut();
    NotificationCenter::Default().Post(notify::kAppWillTerminate);
}

// --- Tabs ---

void KXDeletailWindowController::pathButtonClick() { m_trees->selectTab(ResultTreesPane::kPathTree); }
void KXDeletailWindowController::typeButtonClick() { m_trees->selectTab(ResultTreesPane::kTypeTree); }
void KXDeletailWindowController::timeButtonClick() { m_trees->selectTab(ResultTreesPane::kCreateTree); }
void KXDeletailWindowController::modifyTimeButtonClick() { m_trees->selectTab(ResultTreesPane::kModifyTree); }

void KXDeletailWindowController::selectRootItem() { m_trees->selectRootItem(); }

void KXDeletailWindowController::enableViewSwitchUnlessScanning() {
    if (!(controller() && controller()->IsScanRunning())) segment->setEnabled(true);
}

void KXDeletailWindowController::clickButtonAction(const OpNodeData::Ptr& node) {
    IUIController* ui = controller();
    if ((ui && ui->IsScanRunning() && !ui->IsPause()) || !node) return;
    showRecoveryButton();
    node->setNodeState(node->state() == 2 ? 0 : 2);
    refashDetailPageDataWithRefashSizeAndCount(true);
}

// --- File area ---

void KXDeletailWindowController::selectOutlineListWithOpNodeData(const OpNodeData::Ptr& node, bool refreshSizeAndCount) {
    m_rows.chosen = node;
    refashDetailPageDataWithRefashSizeAndCount(refreshSizeAndCount);
}

void KXDeletailWindowController::segmentSelect() {
    const long chosen = segment->selectedSegment();
    stopImageLoading();
    stopGridImageLoading();
    if (chosen == m_state.selectSegmentCount) return;
    m_state.selectSegmentCount = chosen;
    showNoValueNote();
    enableViewSwitchUnlessScanning();
    if (chosen == 0) tableView->reloadData();
    showGalleryForSegment(true);
    m_list->changeSelectAllButtonState();
    showSelectFilesCountAndSize();
}

void KXDeletailWindowController::refashDetailPageDataWithRefashSizeAndCount(bool refreshSizeAndCount) {
    prepareFileAreaRefill();
    m_rows.files.clear();
    m_list->forgetOrder();
    tableView->reloadData();
    if (IUIController* ui = controller(); ui && m_rows.chosen) ui->GetFileNodeToArray(&m_rows.files, m_rows.chosen.get());
    if (!(controller() && controller()->IsScanRunning()) && !m_state.isDeepScan) segment->setEnabled(true);
    if (m_state.selectSegmentCount == 0) tableView->reloadData();
    m_list->reLoadTableVolumnIndicatorImage();
    fileAreaRefilled();
    // The header's box shows the ticks of the rows now listed.
    m_list->changeSelectAllButtonState();
    // A tick in a tree changes what is ticked: the count and size and the recovery button follow it.
    if (refreshSizeAndCount) showSelectFilesCountAndSize();
    showNoValueNote();
}

void KXDeletailWindowController::showNoValueNote() {
    // No note while the first results are awaited; an empty folder says so, and so does a result in
    // which nothing was found once the scan, load or search has ended.
    const bool emptyFolder = m_rows.files.empty() && !allDiskArr().empty();
    const bool emptyResult = m_rows.files.empty() && allDiskArr().empty() && m_state.resultEnded;
    const char* key = emptyFolder ? KXNoValueNoteView::kEmptyFolderKey : KXNoValueNoteView::kEmptyResultKey;
    const int flag = emptyFolder || emptyResult ? 0 : 1;
    for (KXNSTableView* list : {tableView, coverFlowerTableView})
        if (list) list->changeNoValue(flag, key);
    changeNoValue(flag, key);
    showFileAreaView();
}

KXNoValueNoteView* KXDeletailWindowController::listNote() const { return tableView ? tableView->noValueView() : nullptr; }

void KXDeletailWindowController::showFileAreaView() {
    tableView->setHidden(m_state.selectSegmentCount != 0);
    coverFlower->setHidden(m_state.selectSegmentCount != 2);
    gridView->setHidden(m_state.selectSegmentCount == 0 || m_state.selectSegmentCount == 2);
}

void KXDeletailWindowController::changeNoValue(int flag, const char* textKey) {
    KXNoValueNoteView::Place(m_noValueView, gridView, flag, textKey, 13);
}

void KXDeletailWindowController::changeNoValueNodeViewFrame() {
    if (m_noValueView) m_noValueView->changeFrame();
    for (KXNSTableView* list : {tableView, coverFlowerTableView})
        if (list) list->changeFrame();
}

double KXDeletailWindowController::getLableHight() const { return KXNoValueNoteView::preferredLabelHeight(); }

double KXDeletailWindowController::splitViewConstrainMinCoordinate(double, int index) {
    return index == 0 ? kTreePaneMin : 1500;
}

double KXDeletailWindowController::splitViewConstrainMaxCoordinate(double, int index) {
    return index == 0 ? kTreePaneMax : 5000;
}
