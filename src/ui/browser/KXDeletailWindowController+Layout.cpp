// The result window's layout: the nib's views (the split view with the tree pane and the file area, the
// tabs, the view switch and the search field), the grid's and the cover flow's views, the title bar's
// title and About button, the control bar with home, export, progress and the scan controls (built once,
// however often it is asked for), and the rules that run on every resize.
#include <QFont>
#include <QHeaderView>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "ui/browser/BVView.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/DeepScanHint.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/KXProgressView.h"
#include "ui/controls/MainMenuButton.h"
#include "ui/controls/TCImageButton.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"
#include "ui/windows/KXAboutWindowController.h"

using kit::MakeRect;

namespace {

constexpr double kContentHeight = KXDeletailWindowController::kHeight - KXDeletailWindowController::kBarHeight;
// The strip of scan controls along the bottom, and the tab rows above the trees.
constexpr double kControlStrip = 90;
constexpr double kTabRows = 62;
// The strip above the file area with the view switch and the search field.
constexpr double kTopStrip = 34;

void BuildResultWindow(kit::NibOwner& owner) {
    auto& c = dynamic_cast<KXDeletailWindowController&>(owner);
    auto* window =
        new TCImageWindow(kit::MakeSize(KXDeletailWindowController::kWidth, KXDeletailWindowController::kHeight));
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
    c.pathButton = ResultTreesPane::MakeTab(content, MakeRect(4, h - 30, 70, 26), "pathButton",
                                            kit::localizedString("DYD_FOUR_SELECT_TYPE_BUTTON_PATH"));
    c.typeButton = ResultTreesPane::MakeTab(content, MakeRect(76, h - 30, 70, 26), "typeButton",
                                            kit::localizedString("DYD_FOUR_SELECT_TYPE_BUTTON_TYPE"));
    c.timeButton = ResultTreesPane::MakeTab(content, MakeRect(148, h - 30, 72, 26), "timeButton",
                                            kit::localizedString("DYD_FOUR_SELECT_TYPE_BUTTON_TIME"));
    c.creatButton = ResultTreesPane::MakeTab(left, MakeRect(4, paneH - 26, 106, 24), "creatButton",
                                             kit::localizedString("CREATE_TIME_ROOT_NAME"));
    c.modifyButton = ResultTreesPane::MakeTab(left, MakeRect(112, paneH - 26, 108, 24), "modifyButton",
                                              kit::localizedString("MODIFY_TIME_ROOT_NAME"));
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
    const std::tuple<CommOutlineView**, const char*, QString> trees[] = {
        {&c.pathOutlineView, "pathOutlineView", kit::localizedString("RESULT_PATH_TREE")},
        {&c.typeOutlineView, "typeOutlineView", kit::localizedString("RESULT_TYPE_TREE")},
        {&c.createTimeOutlineView, "createTimeOutlineView", kit::localizedString("RESULT_CREATED_TREE")},
        {&c.modifyTimeOutlineView, "modifyTimeOutlineView", kit::localizedString("RESULT_MODIFIED_TREE")}};
    for (const auto& [tree, outlet, title] : trees) {
        *tree = new CommOutlineView(treeFrame);
        kit::NameControl(*tree, QString::fromLatin1(outlet), title);
        (*tree)->setAutoresizingMask(18);
        left->addSubview(*tree);
    }

    // The file area: the list, the grid's container and the cover flow's, one shown at a time.
    const kit::Rect areaFrame = MakeRect(0, 0, w - KXDeletailWindowController::kTreePaneMin, paneH);
    c.tableView = new KXNSTableView(areaFrame);
    kit::NameControl(c.tableView, QStringLiteral("tableView"), kit::localizedString("RESULT_FILE_LIST"));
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
    kit::NameControl(c.segment, QStringLiteral("segment"), kit::localizedString("RESULT_VIEW_SWITCH"));
    c.segment->setSegmentCount(3);
    c.segment->setLabel("List", 0);
    c.segment->setLabel("Grid", 1);
    c.segment->setLabel("Flow", 2);
    c.segment->setSelectedSegment(0);
    c.segment->setAutoresizingMask(9);
    window->contentView()->addSubview(c.segment);
    c.search = new kit::SearchField(MakeRect(754, h - 30, 136, 24));
    kit::NameControl(c.search, QStringLiteral("search"), kit::localizedString("SEARCH_MENU"));
    c.search->setAutoresizingMask(9);
    window->contentView()->addSubview(c.search);

    // The control bar along the bottom: home, export, progress and the scan controls
    // (buildDetailViewWindowTitleBar fills it).
    c.blowView = new kit::View(MakeRect(0, 0, w, kControlStrip));
    c.blowView->setAutoresizingMask(2);
    content->addSubview(c.blowView);

    c.setWindow(window);
}

// Autoresizing masks of the bar: keep the distance to the right edge, stretch the width.
constexpr int kMaskRight = 1;
constexpr int kMaskWidth = 2;
constexpr int kMaskSearch = 13;

// An image button of the control bar: outlet is its object name, title what it is called (it shows no
// text of its own), tip its tool tip.
TCImageButton* MakeImageButton(kit::View* parent, const kit::Rect& frame, const char* family, const char* outlet,
                               const QString& title, const QString& tip, std::function<void()> action) {
    auto* button = new TCImageButton(frame);
    kit::NameControl(button, QString::fromLatin1(outlet), title);
    // The family's four state images ("<family>_normal"...), listed in the image-family table.
    const QString name = QString::fromLatin1(family);
    const QString normal = name + "_normal", press = name + "_press", hover = name + "_hover",
                  disabled = name + "_disable";
    button->setImageFromFileNormalName(normal, press, hover, disabled);
    if (!tip.isEmpty()) button->setToolTip(tip);
    button->setAction(std::move(action));
    parent->addSubview(button);
    return button;
}

kit::Label* MakeBarLabel(kit::View* parent, const kit::Rect& frame, const char* family, double size, int mask) {
    auto* label = new kit::Label(frame);
    label->setTextAlignment(Qt::AlignLeft);
    label->setTextColor(Qt::black);
    QFont font(QString::fromLatin1(family));
    // Where the thin face is missing, Helvetica's metric twin stands in, as in the rest of the window
    // (the common fallback is far wider and cut the count of selected files).
    font.setFamilies({QString::fromLatin1(family), QStringLiteral("Nimbus Sans")});
    font.setPixelSize(int(size));
    label->setFont(font);
    label->setAutoresizingMask(mask);
    parent->addSubview(label);
    return label;
}

// A label of the control bar under a button of the given frame, named name.
kit::Label* MakeButtonLabel(kit::View* parent, const kit::Rect& button, const char* name, const QString& text) {
    // Under the button, centred on it, across its width and a little beyond.
    auto* label =
        new kit::Label(MakeRect(button.origin.x - 10, button.origin.y - 14, button.size.width + 20, 14), text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextAlignment(Qt::AlignHCenter);
    label->setTextColor(QColor(90, 90, 90));
    QFont font(QStringLiteral("Helvetica"));
    font.setFamilies({QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans")});
    font.setPixelSize(11);
    label->setFont(font);
    parent->addSubview(label);
    return label;
}

}  // namespace

void KXDeletailWindowController::BuildWindow(kit::NibOwner& owner) { BuildResultWindow(owner); }

void KXDeletailWindowController::setUpGridAndCoverFlow() {
    const kit::Rect area = coverFlower->frame();
    const double w = area.size.width, h = area.size.height;
    // The list under the flow shows what the list view shows, the same way.
    coverFlowerTableView = new KXNSTableView(MakeRect(0, 0, w, std::min(180.0, h * 0.4)));
    kit::NameControl(coverFlowerTableView, QStringLiteral("coverFlowerTableView"),
                     kit::localizedString("RESULT_FILE_LIST"));
    coverFlowerTableView->setAutoresizingMask(2 | 32);
    m_list->addColumns(coverFlowerTableView);
    coverViewSelectAllButton = m_list->setUpList(coverFlowerTableView, "coverViewSelectAllButton");
    // The columns fit the list's width (the path takes what the others leave), so no horizontal scroll
    // bar covers a row; and the list is as high as a whole number of rows, at most 180 or 40 % of the
    // area, the flow taking the rest.
    QHeaderView* columns = coverFlowerTableView->horizontalHeader();
    columns->setStretchLastSection(false);
    const int path = coverFlowerTableView->columnWithIdentifier(QString::fromLatin1(result_list::kPath));
    if (path >= 0) columns->setSectionResizeMode(path, QHeaderView::Stretch);
    coverFlowerTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const double rowHeight = std::max(1, coverFlowerTableView->verticalHeader()->defaultSectionSize());
    const double chrome = KXNSTableView::kHeaderHeight + 2.0 * coverFlowerTableView->frameWidth();
    const double rows = std::max(1.0, std::floor((std::min(180.0, h * 0.4) - chrome) / rowHeight));
    const double listHeight = chrome + rows * rowHeight;
    coverFlowerTableView->setFrame(MakeRect(0, 0, w, listHeight));
    m_list->bind({tableView, listViewSelectAllButton, coverFlowerTableView, coverViewSelectAllButton}, this);
    coverFlower->addSubview(coverFlowerTableView);
    flowView = new CoverFlowView(MakeRect(0, listHeight, w, h - listHeight));
    kit::NameControl(flowView, QStringLiteral("flowView"), kit::localizedString("RESULT_COVER_FLOW"));
    flowView->setAutoresizingMask(2 | 16);
    m_coverFlow->bind({flowView, tableView, coverFlowerTableView});
    coverFlower->addSubview(flowView);

    // The grid fills its container.
    auto* scroll = new CNGridScrollView(MakeRect(0, 0, gridView->frame().size.width, gridView->frame().size.height));
    scroll->setAutoresizingMask(18);
    scroll->setHasVerticalScroller(true);
    gridMainView = new CNGridView(MakeRect(0, 0, gridView->frame().size.width, 0));
    kit::NameControl(gridMainView, QStringLiteral("gridMainView"), kit::localizedString("RESULT_GRID"));
    // The collection view: built, hidden, filled only by refreshGridViewByTimer.
    newGridView = new BVCollectionView(MakeRect(0, 0, gridView->frame().size.width, gridView->frame().size.height));
    newGridView->setObjectName(QStringLiteral("newGridView"));
    newGridView->setHidden(true);
    m_grid->bind({gridMainView, newGridView}, this);
    scroll->setDocumentView(gridMainView);
    gridView->addSubview(scroll);
    gridView->addSubview(newGridView);
}

void KXDeletailWindowController::buildDetailViewWindowTitleBar() {
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (bar) {
        bar->setTitleBarHeight(kBarHeight);
        bar->setTrafficLightButtonsLeftMargin(8);
        bar->setTopButtonMoveUp(0);
        if (!titleLabel && bar->titleBarView()) {
            titleLabel = new kit::Label(MakeRect(80, 7, 300, 25), kit::localizedString("WINDOW_TOP_TITLE"));
            titleLabel->setTextAlignment(Qt::AlignLeft);
            QFont font(QStringLiteral("Helvetica Neue Light"));
            font.setPixelSize(14);
            titleLabel->setFont(font);
            bar->titleBarView()->addSubview(titleLabel);
        }
        bar->setShowsTitle(true);
    }
    if (!homeButton) {
        homeButton = MakeImageButton(blowView, MakeRect(20, 15, 60, 60), "icon_home", "homeButton",
                                     kit::localizedString("DYD_FOUR_HOME_LABEL"), QStringLiteral("Back home"),
                                     [this] { m_progress->backButtonAction(); });
        homeButton->setEnabled(false);
        MakeButtonLabel(blowView, homeButton->frame(), "homeLabel", kit::localizedString("DYD_FOUR_HOME_LABEL"));
    }
    if (!progressView) {
        progressView = new KXProgressView(MakeRect(0, 86, blowView->frame().size.width, 4));
        progressView->setAutoresizingMask(kMaskWidth);
        blowView->addSubview(progressView);
        progressView->changeProgressValue(0);
    }
    createExportButton(true);
    if (!abox) {
        auto* mainBox = new kit::View(MakeRect(175, 0, 720, 90));
        mainBox->setObjectName(QStringLiteral("mainBox"));
        mainBox->setAutoresizingMask(kMaskWidth);
        blowView->addSubview(mainBox);
        abox = new kit::View(MakeRect(0, 0, 720, 90));
        abox->setAutoresizingMask(kMaskWidth);
        mainBox->addSubview(abox);
        pauseButton = MakeImageButton(abox, MakeRect(322, 32, 18, 18), "pause", "pauseButton",
                                      kit::localizedString("RESULT_PAUSE_BUTTON"), QStringLiteral("Pause"),
                                      [this] { m_progress->pauseButtonClick(); });
        pauseButton->setAutoresizingMask(kMaskRight);
        pauseButton->setEnabled(false);
        continueButton = MakeImageButton(abox, MakeRect(322, 32, 18, 18), "play", "continueButton",
                                         kit::localizedString("RESULT_CONTINUE_BUTTON"), QStringLiteral("Continue"),
                                         [this] { m_progress->pauseButtonClick(); });
        continueButton->setAutoresizingMask(kMaskRight);
        continueButton->setHidden(true);
        stopButton = MakeImageButton(abox, MakeRect(352, 32, 18, 18), "stop", "stopButton",
                                     kit::localizedString("RESULT_STOP_BUTTON"), QStringLiteral("Stop"),
                                     [this] { m_progress->stopButtonClick(); });
        stopButton->setAutoresizingMask(kMaskRight);
        stopButton->setEnabled(false);
        selectFilesLabel = MakeBarLabel(abox, MakeRect(0, 32, 300, 22), "Helvetica Neue Thin", 16, kMaskWidth);
        selectFilesLabel->setStringValue(
            kit::localizedFormat("You have selected %@ in %d file(s).", result_list::SizeText(0), 0));
        selectFilesLabel->setHidden(true);
        // The recovery button's action belongs to the recovery part.
        recoveryButton = MakeImageButton(abox, MakeRect(386, 22, 138, 41), "btn_recover", "recoveryButton",
                                         kit::localizedString("RESULT_RECOVER_BUTTON"), QString(), {});
        recoveryButton->setAutoresizingMask(kMaskRight);
        recoveryButton->setEnabled(false);
        ScanProgressPane::fitStatusLine(selectFilesLabel, recoveryButton->frame().origin.x);
        if (!deepScanButton) {
            deepScanButton =
                MakeImageButton(abox, MakeRect(534, 22, 166, 41), "btn_ds", "deepScanButton",
                                kit::localizedString("RESULT_DEEP_SCAN_BUTTON"), QStringLiteral("deep scan"),
                                [this] { m_progress->deepSrcanButtonAction(); });
            deepScanButton->setAutoresizingMask(kMaskRight);
            deepScanButton->setEnabled(false);
        }
        findFilesLabel = MakeBarLabel(abox, MakeRect(0, 43, 300, 17), "Helvetica Light", 13, 0);
        remainTimeLabel = MakeBarLabel(abox, MakeRect(0, 23, 300, 17), "Helvetica Light", 13, 0);
        deepScanLabel = new kit::Label(MakeRect(0, 0, 0, 0));
        deepScanLabel->setHidden(true);
        abox->addSubview(deepScanLabel);
    }
    setupSearchField();
    findFilesLabel->setStringValue(QStringLiteral("Please wait..."));
    remainTimeLabel->setStringValue(QStringLiteral("Prepare to scan your drive"));
    progressView->changeProgressValue(0);
    buildTileBarView();
}

void KXDeletailWindowController::createExportButton(bool flag) {
    if (m_state.isImport) {
        // A loaded result cannot be exported again, nor scanned deeply.
        if (exportButton) exportButton->setHidden(true);
        if (exportLabel) exportLabel->setHidden(true);
        if (deepScanButton) deepScanButton->setHidden(true);
        return;
    }
    if (!exportButton && blowView) {
        auto* button = new TCImageButton(MakeRect(80, 15, 60, 60));
        kit::NameControl(button, QStringLiteral("exportButton"), kit::localizedString("DYD_FOUR_EXPORT_LABEL"));
        button->setImageFromFileNormalName("icon_export_normal", "icon_export_press", "icon_export_hover",
                                           "icon_export_disable");
        button->setToolTip(kit::localizedString("DYD_FOUR_SAVE_BUTTON_TIP"));
        button->setAction([this] { m_exportFlow->exportButtonAction(); });
        button->setEnabled(false);
        blowView->addSubview(button);
        exportButton = button;
        exportLabel =
            MakeButtonLabel(blowView, button->frame(), "exportLabel", kit::localizedString("DYD_FOUR_EXPORT_LABEL"));
    }
    if (flag && exportButton) {
        exportButton->setHidden(false);
        exportLabel->setHidden(false);
    }
}


void KXDeletailWindowController::setupSearchField() {
    if (search->autoresizingMask() != kMaskSearch && segment) {
        // Once: the field keeps the middle of the growth between its margins, so it stands left of the
        // view switch (which keeps its right margin) and the two never meet when the window widens.
        kit::Rect frame = search->frame();
        frame.origin.x = segment->frame().origin.x - 10 - frame.size.width;
        search->setFrame(frame);
    }
    search->setAutoresizingMask(kMaskSearch);
    m_search->setUp({search, homeButton}, this);
}

void KXDeletailWindowController::bindControlBar() {
    ScanProgressPane::Views bar;
    bar.window = window();
    bar.segment = segment;
    bar.search = search;
    bar.progressView = progressView;
    bar.selectFilesLabel = selectFilesLabel;
    bar.findFilesLabel = findFilesLabel;
    bar.remainTimeLabel = remainTimeLabel;
    bar.deepScanLabel = deepScanLabel;
    bar.pauseButton = pauseButton;
    bar.continueButton = continueButton;
    bar.stopButton = stopButton;
    bar.recoveryButton = recoveryButton;
    bar.deepScanButton = deepScanButton;
    bar.homeButton = homeButton;
    bar.exportButton = exportButton;
    m_progress->bind(bar, this);
    m_exportFlow->bind(window());
}

void KXDeletailWindowController::buildTileBarView() {
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (aboutButton || !bar || !bar->titleBarView()) return;
    auto* about = new TCImageButton(MakeRect(860, 10, 16, 16));
    kit::NameControl(about, QStringLiteral("aboutButton"),
                     kit::localizedFormat("MENU_ABOUT_NAME", kit::localizedString("WINDOW_TOP_TITLE")));
    about->setImageFromFileNormalName("icon_infor", "icon_infor_hover", "icon_infor_hover", "icon_infor");
    about->setAutoresizingMask(kMaskRight);
    about->setToolTip(QStringLiteral("About us"));
    about->setAction([] {
        windows::KXAboutWindowController dialog;
        dialog.runModal();
    });
    bar->titleBarView()->addSubview(about);
    aboutButton = about;
    // The main menu, left of About.
    TCImageButton* menu = MakeMainMenuButton(MakeRect(836, 10, 16, 16));
    menu->setAutoresizingMask(kMaskRight);
    bar->titleBarView()->addSubview(menu);
}

void KXDeletailWindowController::windowDidResize(kit::Window*) {
    if (!isWindowLoaded() || !splistLeftView) return;
    if (progressView) {
        double percent = 0;
        u64 count = 0;
        if (IUIController* ui = controller()) ui->GetScanProgress(&percent, &count);
        progressView->changeProgressValue(float(percent < 1.0 ? 1.0 : percent));
    }
    // The tree pane stays between its limits.
    const kit::Rect pane = splistLeftView->frame();
    if (pane.size.width < kTreePaneMin || pane.size.width > kTreePaneMax) {
        const double width = pane.size.width < kTreePaneMin ? kTreePaneMin : kTreePaneMax;
        splistLeftView->setFrame(MakeRect(0, 0, width, pane.size.height));
        const int total = splistView->width() - splistView->handleWidth();
        splistView->setSizes({int(width), total - int(width)});
    }
    splistView->update();
    changeNoValueNodeViewFrame();
    // The hint follows the window: made anew at its point of the moved window.
    m_hint->followWindow();
}
