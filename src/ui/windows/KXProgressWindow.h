// The progress window of saving and loading a scan result ("ProgressXib"): run modal while the save or
// load runs on its own thread, it follows the progress notification named strPostName and ends on
// "QueryProgressFinish": it then closes at once, after an alert when the operation failed (a save:
// "SAVE_RESULT_WRITE_FAILED" naming the file; a load: "READ_RSF_FAILED", or "READ_RSF_DISK_ABSENT"
// when the saved result's disk is not connected, "READ_RSF_MISSING" when the file does not exist; the
// panel hidden first),
// and after a load that succeeded posts "ShowDetailWindow". The bar never moves back.
#pragma once

#include <memory>
#include <string>

#include "ui/kit/ProgressIndicator.h"
#include "ui/kit/Scheduler.h"
#include "ui/windows/FadingWindowController.h"

namespace windows {

inline constexpr const char* kProgressNibName = "ProgressXib";

class KXProgressWindow : public FadingWindowController {
public:
    KXProgressWindow();
    ~KXProgressWindow() override;

    static void RegisterNib();

    void setStrPostName(const std::string& name) { m_strPostName = name; }
    const std::string& strPostName() const { return m_strPostName; }
    void setBSave(bool save) { m_bSave = save; }
    // The file saved or loaded: a failure's alert names it.
    void setFilePath(const std::string& path) { m_filePath = path; }
    bool bSave() const { return m_bSave; }
    // Non-zero when the operation ended with code 0.
    int getResult() const { return m_bSucess ? 1 : 0; }
    int getErrorCode() const { return m_iErrorCode; }
    // The alert's text after a load that ended with code: the disk of a saved result that is not
    // connected (6, 7) and a saved result that does not exist (10) have their own.
    static QString failureText(int code);
    // The alert's text after a save of path that failed: the file could not be written, named.
    static QString saveFailureText(const std::string& path);

    void changeProgressValue();
    void ProgressFinish();

    // Outlets set by the nib's builder.
    kit::Label* title = nullptr;
    kit::Label* Description = nullptr;
    kit::ProgressIndicator* progress = nullptr;

    void awakeFromNib() override;

protected:
    void windowDidLoad() override;

private:
    double readProgress();
    void finish();

    std::string m_strPostName;
    bool m_bSave = false;
    std::string m_filePath;
    bool m_bFinish = false;
    bool m_bSucess = false;
    int m_iErrorCode = 0;
};

}  // namespace windows
