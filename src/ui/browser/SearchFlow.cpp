#include "ui/browser/SearchFlow.h"

#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/kit/Button.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Menu.h"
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

QString SearchFlow::GetSearchText(const QString& text) {
    QString out = text;
    // A blank that went through a wrong decoding comes back as U+00C2 and two blanks: one blank again,
    // until none is left (a replacement may form a new sequence).
    const QString mangled = QString(QChar(0x00C2)) + QStringLiteral("  ");
    while (out.contains(mangled)) out.replace(mangled, QStringLiteral(" "));
    if (!out.isEmpty() && out.front() == QLatin1Char(' ')) out.remove(0, 1);
    if (!out.isEmpty() && out.back() == QLatin1Char(' ')) out.chop(1);
    return out;
}

SearchFlow::SearchFlow(const ResultWindowState& state) : m_state(state) {}

void SearchFlow::setUp(const Views& views, Delegate* delegate) {
    m_field = views.field;
    m_homeButton = views.homeButton;
    m_delegate = delegate;
    m_field->setAction([this] { doSearch(); });
    m_field->setCancelAction([this] { searchClearButtonClick(); });
    m_field->setEnabled(false);
    auto* menu = new kit::Menu(kit::localizedString("SEARCH_MENU"));
    menu->addItemWithTitle(kit::localizedString("RECENT_SEARCH"))->setTag(kit::kSearchFieldRecentsTitleMenuItemTag);
    menu->addItemWithTitle(kit::localizedString("NO_RECENT_SEARCH"))->setTag(kit::kSearchFieldNoRecentsMenuItemTag);
    menu->addItemWithTitle(kit::localizedString("RECENTS"))->setTag(kit::kSearchFieldRecentsMenuItemTag);
    menu->addSeparatorItem()->setTag(kit::kSearchFieldRecentsTitleMenuItemTag);
    // Clearing the recent searches is the field's own.
    menu->addItemWithTitle(kit::localizedString("CLEAR"), [this] { selectClear(); });
    m_field->setSearchMenuTemplate(menu);
    m_field->setMaximumRecents(10);
    const std::vector<std::string> stored = UserDefaults::Standard().GetStringArray(kSearchRecentKey);
    if (!stored.empty()) {
        QStringList recents;
        for (const std::string& text : stored) recents << QString::fromStdString(text);
        m_field->setRecentSearches(recents);
    }
}

bool SearchFlow::doSearch() {
    if (!m_field) return false;
    const QString text = m_field->stringValue();
    if (text == QStringLiteral(" ") || text == QStringLiteral("  ")) {
        // The blank the field has just recorded goes from its recent searches; nothing is searched.
        QStringList recents = m_field->recentSearches();
        if (!recents.isEmpty()) {
            const QString first = recents.front();
            recents.removeAll(first);
            m_field->setRecentSearches(recents);
        }
        return false;
    }
    IUIController* ui = GetUIController();
    if (!ui) return false;
    const std::string key = GetSearchText(text).toStdString();
    // The same search is not run twice; the Desktop pseudo-volume's own search always runs.
    if (key == ui->GetSearchString() && m_state.selectDesktop != 1) return false;
    if (m_delegate) m_delegate->clearViewForSearch();
    if (m_state.selectDesktop != 1)
        UserDefaults::Standard().SetStringArray(kSearchRecentKey, ToStrings(m_field->recentSearches()));
    // Refused while another search runs: the view stays cleared until that one ends and the window
    // compares the field with the last search started.
    if (!ui->DoSearchWithString(key, notify::kDoSearchValue)) return false;
    m_lastSearchStr = key;
    if (m_homeButton) m_homeButton->setEnabled(false);
    return true;
}

bool SearchFlow::searchAgainIfChanged() {
    if (!m_field) return false;
    const std::string text = GetSearchText(m_field->stringValue()).toStdString();
    return text != m_lastSearchStr && doSearch();
}

bool SearchFlow::searchClearButtonClick() {
    m_field->setStringValue(QString());
    return doSearch();
}

void SearchFlow::doEndScanSearch() {
    m_field->setStringValue(QStringLiteral("Desktop"));
    doSearch();
}

void SearchFlow::selectClear() {
    UserDefaults::Standard().SetStringArray(kSearchRecentKey, {});
    m_field->setRecentSearches({});
}

void SearchFlow::saveSearchHistroy() {
    ResourcePropertyList& list = ResourcePropertyList::PrivateData();
    std::optional<brelvox::foundation::PropertyList> merged = list.Read();
    if (!merged) {
        CatchExeception::Instance()->WriteLog("the search history was not stored: no PrivateData\n");
        return;
    }
    merged->SetStringArray(brelvox::foundation::private_data::kSearchHistory, ToStrings(m_field->recentSearches()));
    if (!list.Write(*merged)) CatchExeception::Instance()->WriteLog("the search history was not stored\n");
}
