// The result window's search by name: the field's text normalised, blank entries refused and taken out
// of the recent searches, the same key never searched twice in a row (the Desktop pseudo-volume's own
// search excepted), the view and every tick cleared before the operations layer narrows the trees, the
// recent searches kept in the user's defaults and, on the way home, in the per-user overlay.
#include "bridge/UIController/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/kit/Button.h"
#include "ui/kit/SearchField.h"

using brelvox::foundation::ResourcePropertyList;
using brelvox::foundation::UserDefaults;
namespace notify = ui_notification;

namespace {

// The recent searches as the user's defaults keep them, latest first.
constexpr const char* kSearchRecentKey = "searchRecent";

std::vector<std::string> ToStrings(const QStringList& texts) {
    std::vector<std::string> out;
    out.reserve(size_t(texts.size()));
    for (const QString& text : texts) out.push_back(text.toStdString());
    return out;
}

}  // namespace

QString KXDeletailWindowController::GetSearchText(const QString& text) {
    QString out = text;
    // A blank that went through a wrong decoding comes back as U+00C2 and two blanks: one blank again,
    // until none is left (a replacement may form a new sequence).
    const QString mangled = QString(QChar(0x00C2)) + QStringLiteral("  ");
    while (out.contains(mangled)) out.replace(mangled, QStringLiteral(" "));
    if (!out.isEmpty() && out.front() == QLatin1Char(' ')) out.remove(0, 1);
    if (!out.isEmpty() && out.back() == QLatin1Char(' ')) out.chop(1);
    return out;
}

bool KXDeletailWindowController::doSearch() {
    if (!search) return false;
    const QString text = search->stringValue();
    if (text == QStringLiteral(" ") || text == QStringLiteral("  ")) {
        // The blank the field has just recorded goes from its recent searches; nothing is searched.
        QStringList recents = search->recentSearches();
        if (!recents.isEmpty()) {
            const QString first = recents.front();
            recents.removeAll(first);
            search->setRecentSearches(recents);
        }
        return false;
    }
    IUIController* ui = controller();
    if (!ui) return false;
    const std::string key = GetSearchText(text).toStdString();
    // The same search is not run twice; the Desktop pseudo-volume's own search always runs.
    if (key == ui->GetSearchString() && m_state.selectDesktop != 1) return false;
    clearViewForSearch();
    if (m_state.selectDesktop != 1) UserDefaults::Standard().SetStringArray(kSearchRecentKey, ToStrings(search->recentSearches()));
    // Refused while another search runs: the view stays cleared until that one ends and the window
    // compares the field with the last search started.
    if (!ui->DoSearchWithString(key, notify::kDoSearchValue)) return false;
    m_lastSearchStr = key;
    homeButton->setEnabled(false);
    return true;
}

void KXDeletailWindowController::clearViewForSearch() {
    // The trees show nothing until the operations layer has rebuilt them for the search: the current
    // one on "DoSearchValue", the other three on "DoSearchFinished".
    for (long tree = 0; tree < 4; ++tree) outlineView(tree)->loadDataFormDetail(nullptr, tree);
    prepareFileAreaRefill();
    m_rows.files.clear();
    tableView->reloadData();
    m_list->reLoadTableVolumnIndicatorImage();
    fileAreaRefilled();
    m_coverFlow->showCoverFlowerViewWithRefresh(true);
    // Every tick of the scan goes with each search.
    m_list->ClearSelectedFilesInfo();
    // Nothing is said of the result until the search has ended.
    m_state.resultEnded = false;
    for (KXNSTableView* list : {tableView, coverFlowerTableView})
        if (list) list->changeNoValue(1);
    changeNoValue(1);
}

bool KXDeletailWindowController::searchClearButtonClick() {
    search->setStringValue(QString());
    return doSearch();
}

void KXDeletailWindowController::doEndScanSearch() {
    search->setStringValue(QStringLiteral("Desktop"));
    doSearch();
}

void KXDeletailWindowController::selectClear() {
    UserDefaults::Standard().SetStringArray(kSearchRecentKey, {});
    search->setRecentSearches({});
}

void KXDeletailWindowController::saveSearchHistroy() {
    ResourcePropertyList& list = ResourcePropertyList::PrivateData();
    std::optional<brelvox::foundation::PropertyList> merged = list.Read();
    if (!merged) {
        CatchExeception::Instance()->WriteLog("the search history was not stored: no PrivateData\n");
        return;
    }
    merged->SetStringArray(brelvox::foundation::private_data::kSearchHistory, ToStrings(search->recentSearches()));
    if (!list.Write(*merged)) CatchExeception::Instance()->WriteLog("the search history was not stored\n");
}

void KXDeletailWindowController::showListAfterSearch() {
    // An emptied field lists the files of the first folder again, as the end of a scan does: the
    // search took the selection away.
    if (search->stringValue().isEmpty() && !m_rows.chosen) selectRootItem();
}
