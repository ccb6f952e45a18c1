// What the result window and its panes share: the scan as the window's controls show it and the view
// the file area shows. Main thread only.
#pragma once

#include "bridge/UIController/IUIController.h"

// While the scan adds files (running, not paused) no tick changes.
inline bool ScanAddsFiles() {
    IUIController* ui = GetUIController();
    return ui && ui->IsScanRunning() && !ui->IsPause();
}

struct ResultWindowState {
    // The Desktop pseudo-volume's scan (1): its result is searched for its folder at the end, and the
    // tabs and the search field stay off.
    int selectDesktop = 0;
    // The file area's view: 0 the list, 1 the grid, 2 the cover flow.
    long selectSegmentCount = 0;
    // The scan's controls take clicks (0 while a stop or a close waits for the scan's end).
    int isCanClick = 1;
    // The user paused the scan.
    int isPause = 0;
    int isDeepScan = 0;
    // A loaded result: no scan, no export, no deep scan.
    int isImport = 0;
    // A confirmed close waits for the scan's end.
    int isCloseWindow = 0;
    // The window went home (once).
    int isBackHome = 0;
    // Home was chosen during a scan: it goes once the scan has ended.
    int isSelectBackHome = 0;
    // The result was written by an export.
    int bSave = 0;
    // The scan, load or search has ended at least once: an empty result is then said to be empty.
    bool resultEnded = false;
};
