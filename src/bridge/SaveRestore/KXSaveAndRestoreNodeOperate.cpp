/*
 * Accepts each progress record a save reports, returns the operation to idle once the save
 * finishes, and asks the windows to redraw.
 */
#include "bridge/SaveRestore/KXSaveAndRestoreNodeOperate.h"

#include "engine/Common/DebugChannel.h"

int KXSaveAndRestoreNodeOperate::UpdateProgress(_PROGRESS_INFO* record) {
    if (!TakeProgressRecord(record)) return 0;
    if (record->status == PROGRESS_FINISHED) {
        SetStatus(OP_IDLE);
        EngineDebug("=====Scan Progress finished!=====");
    }
    SetNeedUIUpdate(1);
    return 0;
}
