// The result window's views, as its layout builds them: the window builds them once and hands each
// part the ones it drives (the parts' Views); the window and tests read them here.
#pragma once

class BVCollectionView;
class CNGridView;
class CommOutlineView;
class CoverFlowView;
class KXNSTableView;
class KXProgressView;
class ResultSelectAllButton;
namespace kit {
class Button;
class Label;
class SearchField;
class SegmentedControl;
class SplitView;
class View;
}  // namespace kit

struct ResultWindowLayout {
    // The tree pane and the file area, side by side.
    kit::SplitView* splistView = nullptr;
    kit::View* splistLeftView = nullptr;
    kit::View* fileArea = nullptr;
    // The file area's three views: the list, the cover flow over its list, the grid.
    KXNSTableView* tableView = nullptr;
    kit::View* coverFlower = nullptr;
    kit::View* gridView = nullptr;
    // The four trees, their tabs and the markers under the tabs.
    CommOutlineView* pathOutlineView = nullptr;
    CommOutlineView* typeOutlineView = nullptr;
    CommOutlineView* createTimeOutlineView = nullptr;
    CommOutlineView* modifyTimeOutlineView = nullptr;
    kit::Button* pathButton = nullptr;
    kit::Button* typeButton = nullptr;
    kit::Button* timeButton = nullptr;
    kit::Button* creatButton = nullptr;
    kit::Button* modifyButton = nullptr;
    kit::View* pathBlowView = nullptr;
    kit::View* typeBlowView = nullptr;
    kit::View* createTimeBlowView = nullptr;
    kit::View* modifyTimeBlowView = nullptr;
    kit::View* changeTimeBlowView = nullptr;
    // The view switch and the search field.
    kit::SegmentedControl* segment = nullptr;
    kit::SearchField* search = nullptr;
    // The lists' header boxes, the cover flow and its list, the grid and the collection view.
    ResultSelectAllButton* listViewSelectAllButton = nullptr;
    ResultSelectAllButton* coverViewSelectAllButton = nullptr;
    CoverFlowView* flowView = nullptr;
    KXNSTableView* coverFlowerTableView = nullptr;
    CNGridView* gridMainView = nullptr;
    BVCollectionView* newGridView = nullptr;
    // The control bar and the title bar.
    kit::View* blowView = nullptr;
    kit::View* abox = nullptr;
    KXProgressView* progressView = nullptr;
    kit::Label* selectFilesLabel = nullptr;
    kit::Label* findFilesLabel = nullptr;
    kit::Label* remainTimeLabel = nullptr;
    kit::Label* deepScanLabel = nullptr;
    kit::Button* pauseButton = nullptr;
    kit::Button* continueButton = nullptr;
    kit::Button* stopButton = nullptr;
    kit::Button* recoveryButton = nullptr;
    kit::Button* deepScanButton = nullptr;
    kit::Button* homeButton = nullptr;
    kit::Button* exportButton = nullptr;
    // The words under the home and export buttons.
    kit::Label* exportLabel = nullptr;
    kit::Label* titleLabel = nullptr;
    kit::Button* aboutButton = nullptr;
};
