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

void BuildResultWindow(KXDeletailWindowController& c, ResultWindowLayout& l) {
    auto* window =
        new TCImageWindow(kit::MakeSize(KXDeletailWindowController::kWidth, KXDeletailWindowController::kHeight));
    window->setTitleBarHeight(KXDeletailWindowController::kBarHeight);
    window->setBackgroundColor(QColor(Qt::white));
    window->layoutTrafficLightsAndContent();
    kit::View* content = window->contentView();
    const double w = KXDeletailWindowController::kWidth;
    const double h = kContentHeight;

    // The split view: the tree pane on the left, the file area on the right.
    l.splistView = new kit::SplitView(MakeRect(0, kControlStrip, w, h - kControlStrip - kTopStrip));
    l.splistView->setVertical(true);
    content->addSubview(l.splistView);
    const double paneH = h - kControlStrip - kTopStrip;
    l.splistLeftView = new kit::View(MakeRect(0, 0, KXDeletailWindowController::kTreePaneMin, paneH));
    l.splistLeftView->setBackgroundColor(QColor(Qt::white));
    l.fileArea = new kit::View(MakeRect(0, 0, w - KXDeletailWindowController::kTreePaneMin, paneH));
    l.splistView->addPane(l.splistLeftView);
    l.splistView->addPane(l.fileArea);

    // Tabs: path, type and date; below the date tab its two choices.
    kit::View* left = l.splistLeftView;
    // The tree pane's tabs sit in the strip above it.
    l.pathButton = ResultTreesPane::MakeTab(content, MakeRect(4, h - 30, 70, 26), "pathButton",
                                            kit::localizedString("DYD_FOUR_SELECT_TYPE_BUTTON_PATH"));
    l.typeButton = ResultTreesPane::MakeTab(content, MakeRect(76, h - 30, 70, 26), "typeButton",
                                            kit::localizedString("DYD_FOUR_SELECT_TYPE_BUTTON_TYPE"));
    l.timeButton = ResultTreesPane::MakeTab(content, MakeRect(148, h - 30, 72, 26), "timeButton",
                                            kit::localizedString("DYD_FOUR_SELECT_TYPE_BUTTON_TIME"));
    l.creatButton = ResultTreesPane::MakeTab(left, MakeRect(4, paneH - 26, 106, 24), "creatButton",
                                             kit::localizedString("CREATE_TIME_ROOT_NAME"));
    l.modifyButton = ResultTreesPane::MakeTab(left, MakeRect(112, paneH - 26, 108, 24), "modifyButton",
                                              kit::localizedString("MODIFY_TIME_ROOT_NAME"));
    for (kit::Button* tab : {l.pathButton, l.typeButton, l.timeButton, l.creatButton, l.modifyButton})
        tab->setAutoresizingMask(8);
    l.pathBlowView = ResultTreesPane::MakeMarker(content, MakeRect(4, h - 32, 70, 2));
    l.typeBlowView = ResultTreesPane::MakeMarker(content, MakeRect(76, h - 32, 70, 2));
    l.changeTimeBlowView = ResultTreesPane::MakeMarker(content, MakeRect(148, h - 32, 72, 2));
    l.createTimeBlowView = ResultTreesPane::MakeMarker(left, MakeRect(4, paneH - 28, 106, 2));
    l.modifyTimeBlowView = ResultTreesPane::MakeMarker(left, MakeRect(112, paneH - 28, 108, 2));
    for (kit::View* marker :
         {l.pathBlowView, l.typeBlowView, l.changeTimeBlowView, l.createTimeBlowView, l.modifyTimeBlowView})
        marker->setAutoresizingMask(8);

    const kit::Rect treeFrame = MakeRect(0, 0, KXDeletailWindowController::kTreePaneMin, paneH - kTabRows / 2);
    const std::tuple<CommOutlineView**, const char*, QString> trees[] = {
        {&l.pathOutlineView, "pathOutlineView", kit::localizedString("RESULT_PATH_TREE")},
        {&l.typeOutlineView, "typeOutlineView", kit::localizedString("RESULT_TYPE_TREE")},
        {&l.createTimeOutlineView, "createTimeOutlineView", kit::localizedString("RESULT_CREATED_TREE")},
        {&l.modifyTimeOutlineView, "modifyTimeOutlineView", kit::localizedString("RESULT_MODIFIED_TREE")}};
    for (const auto& [tree, outlet, title] : trees) {
        *tree = new CommOutlineView(treeFrame);
        kit::NameControl(*tree, QString::fromLatin1(outlet), title);
        (*tree)->setAutoresizingMask(18);
        left->addSubview(*tree);
    }

    // The file area: the list, the grid's container and the cover flow's, one shown at a time.
    const kit::Rect areaFrame = MakeRect(0, 0, w - KXDeletailWindowController::kTreePaneMin, paneH);
    l.tableView = new KXNSTableView(areaFrame);
    kit::NameControl(l.tableView, QStringLiteral("tableView"), kit::localizedString("RESULT_FILE_LIST"));
    l.tableView->setAutoresizingMask(18);
    c.list().addColumns(l.tableView);
    l.fileArea->addSubview(l.tableView);
    l.gridView = new kit::View(areaFrame);
    l.gridView->setAutoresizingMask(18);
    l.gridView->setBackgroundColor(QColor(Qt::white));
    l.fileArea->addSubview(l.gridView);
    l.coverFlower = new kit::View(areaFrame);
    l.coverFlower->setAutoresizingMask(18);
    l.coverFlower->setBackgroundColor(QColor(40, 40, 40));
    l.fileArea->addSubview(l.coverFlower);

    // The bar's controls along the top right: the view switch and the search field.
    l.segment = new kit::SegmentedControl(MakeRect(640, h - 30, 104, 25));
    kit::NameControl(l.segment, QStringLiteral("segment"), kit::localizedString("RESULT_VIEW_SWITCH"));
    l.segment->setSegmentCount(3);
    l.segment->setLabel("List", 0);
    l.segment->setLabel("Grid", 1);
    l.segment->setLabel("Flow", 2);
    l.segment->setSelectedSegment(0);
    l.segment->setAutoresizingMask(9);
    window->contentView()->addSubview(l.segment);
    l.search = new kit::SearchField(MakeRect(754, h - 30, 136, 24));
    kit::NameControl(l.search, QStringLiteral("search"), kit::localizedString("SEARCH_MENU"));
    l.search->setAutoresizingMask(9);
    window->contentView()->addSubview(l.search);

    // The control bar along the bottom: home, export, progress and the scan controls
    // (buildDetailViewWindowTitleBar fills it).
    l.blowView = new kit::View(MakeRect(0, 0, w, kControlStrip));
    l.blowView->setAutoresizingMask(2);
    content->addSubview(l.blowView);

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

void KXDeletailWindowController::BuildWindow(kit::NibOwner& owner) {
    auto& window = dynamic_cast<KXDeletailWindowController&>(owner);
    BuildResultWindow(window, window.m_layout);
}

void KXDeletailWindowController::setUpGridAndCoverFlow() {
    const kit::Rect area = m_layout.coverFlower->frame();
    const double w = area.size.width, h = area.size.height;
    // The list under the flow shows what the list view shows, the same way.
    m_layout.coverFlowerTableView = new KXNSTableView(MakeRect(0, 0, w, std::min(180.0, h * 0.4)));
    kit::NameControl(m_layout.coverFlowerTableView, QStringLiteral("coverFlowerTableView"),
                     kit::localizedString("RESULT_FILE_LIST"));
    m_layout.coverFlowerTableView->setAutoresizingMask(2 | 32);
    m_list->addColumns(m_layout.coverFlowerTableView);
    m_layout.coverViewSelectAllButton = m_list->setUpList(m_layout.coverFlowerTableView, "coverViewSelectAllButton");
    // The columns fit the list's width (the path takes what the others leave), so no horizontal scroll
    // bar covers a row; and the list is as high as a whole number of rows, at most 180 or 40 % of the
    // area, the flow taking the rest.
    QHeaderView* columns = m_layout.coverFlowerTableView->horizontalHeader();
    columns->setStretchLastSection(false);
    const int path = m_layout.coverFlowerTableView->columnWithIdentifier(QString::fromLatin1(result_list::kPath));
    if (path >= 0) columns->setSectionResizeMode(path, QHeaderView::Stretch);
    m_layout.coverFlowerTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const double rowHeight = std::max(1, m_layout.coverFlowerTableView->verticalHeader()->defaultSectionSize());
    const double chrome = KXNSTableView::kHeaderHeight + 2.0 * m_layout.coverFlowerTableView->frameWidth();
    const double rows = std::max(1.0, std::floor((std::min(180.0, h * 0.4) - chrome) / rowHeight));
    const double listHeight = chrome + rows * rowHeight;
    m_layout.coverFlowerTableView->setFrame(MakeRect(0, 0, w, listHeight));
    m_list->bind({m_layout.tableView, m_layout.listViewSelectAllButton, m_layout.coverFlowerTableView,
                  m_layout.coverViewSelectAllButton},
                 this);
    m_layout.coverFlower->addSubview(m_layout.coverFlowerTableView);
    m_layout.flowView = new CoverFlowView(MakeRect(0, listHeight, w, h - listHeight));
    kit::NameControl(m_layout.flowView, QStringLiteral("flowView"), kit::localizedString("RESULT_COVER_FLOW"));
    m_layout.flowView->setAutoresizingMask(2 | 16);
    m_coverFlow->bind({m_layout.flowView, m_layout.tableView, m_layout.coverFlowerTableView});
    m_layout.coverFlower->addSubview(m_layout.flowView);

    // The grid fills its container.
    auto* scroll = new CNGridScrollView(
        MakeRect(0, 0, m_layout.gridView->frame().size.width, m_layout.gridView->frame().size.height));
    scroll->setAutoresizingMask(18);
    scroll->setHasVerticalScroller(true);
    m_layout.gridMainView = new CNGridView(MakeRect(0, 0, m_layout.gridView->frame().size.width, 0));
    kit::NameControl(m_layout.gridMainView, QStringLiteral("gridMainView"), kit::localizedString("RESULT_GRID"));
    // The collection view: built, hidden, filled only by refreshGridViewByTimer.
    m_layout.newGridView = new BVCollectionView(
        MakeRect(0, 0, m_layout.gridView->frame().size.width, m_layout.gridView->frame().size.height));
    m_layout.newGridView->setObjectName(QStringLiteral("newGridView"));
    m_layout.newGridView->setHidden(true);
    m_grid->bind({m_layout.gridMainView, m_layout.newGridView}, this);
    scroll->setDocumentView(m_layout.gridMainView);
    m_layout.gridView->addSubview(scroll);
    m_layout.gridView->addSubview(m_layout.newGridView);
}

void KXDeletailWindowController::buildDetailViewWindowTitleBar() {
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (bar) {
        bar->setTitleBarHeight(kBarHeight);
        bar->setTrafficLightButtonsLeftMargin(8);
        bar->setTopButtonMoveUp(0);
        if (!m_layout.titleLabel && bar->titleBarView()) {
            m_layout.titleLabel = new kit::Label(MakeRect(80, 7, 300, 25), kit::localizedString("WINDOW_TOP_TITLE"));
            m_layout.titleLabel->setTextAlignment(Qt::AlignLeft);
            QFont font(QStringLiteral("Helvetica Neue Light"));
            font.setPixelSize(14);
            m_layout.titleLabel->setFont(font);
            bar->titleBarView()->addSubview(m_layout.titleLabel);
        }
        bar->setShowsTitle(true);
    }
    if (!m_layout.homeButton) {
        m_layout.homeButton = MakeImageButton(m_layout.blowView, MakeRect(20, 15, 60, 60), "icon_home", "homeButton",
                                              kit::localizedString("DYD_FOUR_HOME_LABEL"), QStringLiteral("Back home"),
                                              [this] { m_progress->backButtonAction(); });
        m_layout.homeButton->setEnabled(false);
        MakeButtonLabel(m_layout.blowView, m_layout.homeButton->frame(), "homeLabel",
                        kit::localizedString("DYD_FOUR_HOME_LABEL"));
    }
    if (!m_layout.progressView) {
        m_layout.progressView = new KXProgressView(MakeRect(0, 86, m_layout.blowView->frame().size.width, 4));
        m_layout.progressView->setAutoresizingMask(kMaskWidth);
        m_layout.blowView->addSubview(m_layout.progressView);
        m_layout.progressView->changeProgressValue(0);
    }
    createExportButton(true);
    if (!m_layout.abox) {
        auto* mainBox = new kit::View(MakeRect(175, 0, 720, 90));
        mainBox->setObjectName(QStringLiteral("mainBox"));
        mainBox->setAutoresizingMask(kMaskWidth);
        m_layout.blowView->addSubview(mainBox);
        m_layout.abox = new kit::View(MakeRect(0, 0, 720, 90));
        m_layout.abox->setAutoresizingMask(kMaskWidth);
        mainBox->addSubview(m_layout.abox);
        m_layout.pauseButton = MakeImageButton(m_layout.abox, MakeRect(322, 32, 18, 18), "pause", "pauseButton",
                                               kit::localizedString("RESULT_PAUSE_BUTTON"), QStringLiteral("Pause"),
                                               [this] { m_progress->pauseButtonClick(); });
        m_layout.pauseButton->setAutoresizingMask(kMaskRight);
        m_layout.pauseButton->setEnabled(false);
        m_layout.continueButton =
            MakeImageButton(m_layout.abox, MakeRect(322, 32, 18, 18), "play", "continueButton",
                            kit::localizedString("RESULT_CONTINUE_BUTTON"), QStringLiteral("Continue"),
                            [this] { m_progress->pauseButtonClick(); });
        m_layout.continueButton->setAutoresizingMask(kMaskRight);
        m_layout.continueButton->setHidden(true);
        m_layout.stopButton = MakeImageButton(m_layout.abox, MakeRect(352, 32, 18, 18), "stop", "stopButton",
                                              kit::localizedString("RESULT_STOP_BUTTON"), QStringLiteral("Stop"),
                                              [this] { m_progress->stopButtonClick(); });
        m_layout.stopButton->setAutoresizingMask(kMaskRight);
        m_layout.stopButton->setEnabled(false);
        m_layout.selectFilesLabel =
            MakeBarLabel(m_layout.abox, MakeRect(0, 32, 300, 22), "Helvetica Neue Thin", 16, kMaskWidth);
        m_layout.selectFilesLabel->setStringValue(
            kit::localizedFormat("You have selected %@ in %d file(s).", result_list::SizeText(0), 0));
        m_layout.selectFilesLabel->setHidden(true);
        // The recovery button's action belongs to the recovery part.
        m_layout.recoveryButton =
            MakeImageButton(m_layout.abox, MakeRect(386, 22, 138, 41), "btn_recover", "recoveryButton",
                            kit::localizedString("RESULT_RECOVER_BUTTON"), QString(), {});
        m_layout.recoveryButton->setAutoresizingMask(kMaskRight);
        m_layout.recoveryButton->setEnabled(false);
        ScanProgressPane::fitStatusLine(m_layout.selectFilesLabel, m_layout.recoveryButton->frame().origin.x);
        if (!m_layout.deepScanButton) {
            m_layout.deepScanButton =
                MakeImageButton(m_layout.abox, MakeRect(534, 22, 166, 41), "btn_ds", "deepScanButton",
                                kit::localizedString("RESULT_DEEP_SCAN_BUTTON"), QStringLiteral("deep scan"),
                                [this] { m_progress->deepSrcanButtonAction(); });
            m_layout.deepScanButton->setAutoresizingMask(kMaskRight);
            m_layout.deepScanButton->setEnabled(false);
        }
        m_layout.findFilesLabel = MakeBarLabel(m_layout.abox, MakeRect(0, 43, 300, 17), "Helvetica Light", 13, 0);
        m_layout.remainTimeLabel = MakeBarLabel(m_layout.abox, MakeRect(0, 23, 300, 17), "Helvetica Light", 13, 0);
        m_layout.deepScanLabel = new kit::Label(MakeRect(0, 0, 0, 0));
        m_layout.deepScanLabel->setHidden(true);
        m_layout.abox->addSubview(m_layout.deepScanLabel);
    }
    setupSearchField();
    m_layout.findFilesLabel->setStringValue(QStringLiteral("Please wait..."));
    m_layout.remainTimeLabel->setStringValue(QStringLiteral("Prepare to scan your drive"));
    m_layout.progressView->changeProgressValue(0);
    buildTileBarView();
}

void KXDeletailWindowController::createExportButton(bool flag) {
    if (m_state.isImport) {
        // A loaded result cannot be exported again, nor scanned deeply.
        if (m_layout.exportButton) m_layout.exportButton->setHidden(true);
        if (m_layout.exportLabel) m_layout.exportLabel->setHidden(true);
        if (m_layout.deepScanButton) m_layout.deepScanButton->setHidden(true);
        return;
    }
    if (!m_layout.exportButton && m_layout.blowView) {
        auto* button = new TCImageButton(MakeRect(80, 15, 60, 60));
        kit::NameControl(button, QStringLiteral("exportButton"), kit::localizedString("DYD_FOUR_EXPORT_LABEL"));
        button->setImageFromFileNormalName("icon_export_normal", "icon_export_press", "icon_export_hover",
                                           "icon_export_disable");
        button->setToolTip(kit::localizedString("DYD_FOUR_SAVE_BUTTON_TIP"));
        button->setAction([this] { m_exportFlow->exportButtonAction(); });
        button->setEnabled(false);
        m_layout.blowView->addSubview(button);
        m_layout.exportButton = button;
        m_layout.exportLabel = MakeButtonLabel(m_layout.blowView, button->frame(), "exportLabel",
                                               kit::localizedString("DYD_FOUR_EXPORT_LABEL"));
    }
    if (flag && m_layout.exportButton) {
        m_layout.exportButton->setHidden(false);
        m_layout.exportLabel->setHidden(false);
    }
}


void KXDeletailWindowController::setupSearchField() {
    if (m_layout.search->autoresizingMask() != kMaskSearch && m_layout.segment) {
        // Once: the field keeps the middle of the growth between its margins, so it stands left of the
        // view switch (which keeps its right margin) and the two never meet when the window widens.
        kit::Rect frame = m_layout.search->frame();
        frame.origin.x = m_layout.segment->frame().origin.x - 10 - frame.size.width;
        m_layout.search->setFrame(frame);
    }
    m_layout.search->setAutoresizingMask(kMaskSearch);
    m_search->setUp({m_layout.search, m_layout.homeButton}, this);
}

void KXDeletailWindowController::bindControlBar() {
    ScanProgressPane::Views bar;
    bar.window = window();
    bar.segment = m_layout.segment;
    bar.search = m_layout.search;
    bar.progressView = m_layout.progressView;
    bar.selectFilesLabel = m_layout.selectFilesLabel;
    bar.findFilesLabel = m_layout.findFilesLabel;
    bar.remainTimeLabel = m_layout.remainTimeLabel;
    bar.deepScanLabel = m_layout.deepScanLabel;
    bar.pauseButton = m_layout.pauseButton;
    bar.continueButton = m_layout.continueButton;
    bar.stopButton = m_layout.stopButton;
    bar.recoveryButton = m_layout.recoveryButton;
    bar.deepScanButton = m_layout.deepScanButton;
    bar.homeButton = m_layout.homeButton;
    bar.exportButton = m_layout.exportButton;
    m_progress->bind(bar, this);
    m_exportFlow->bind(window());
}

void KXDeletailWindowController::buildTileBarView() {
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (m_layout.aboutButton || !bar || !bar->titleBarView()) return;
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
    m_layout.aboutButton = about;
    // The main menu, left of About.
    TCImageButton* menu = MakeMainMenuButton(MakeRect(836, 10, 16, 16));
    menu->setAutoresizingMask(kMaskRight);
    bar->titleBarView()->addSubview(menu);
}

void KXDeletailWindowController::windowDidResize(kit::Window*) {
    if (!isWindowLoaded() || !m_layout.splistLeftView) return;
    if (m_layout.progressView) {
        double percent = 0;
        u64 count = 0;
        if (IUIController* ui = controller()) ui->GetScanProgress(&percent, &count);
        m_layout.progressView->changeProgressValue(float(percent < 1.0 ? 1.0 : percent));
    }
    // The tree pane stays between its limits.
    const kit::Rect pane = m_layout.splistLeftView->frame();
    if (pane.size.width < kTreePaneMin || pane.size.width > kTreePaneMax) {
        const double width = pane.size.width < kTreePaneMin ? kTreePaneMin : kTreePaneMax;
        m_layout.splistLeftView->setFrame(MakeRect(0, 0, width, pane.size.height));
        const int total = m_layout.splistView->width() - m_layout.splistView->handleWidth();
        m_layout.splistView->setSizes({int(width), total - int(width)});
    }
    m_layout.splistView->update();
    changeNoValueNodeViewFrame();
    // The hint follows the window: made anew at its point of the moved window.
    m_hint->followWindow();
}
