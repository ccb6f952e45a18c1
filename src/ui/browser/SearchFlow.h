// The result window's search by name: the field's text normalised, blank entries refused and taken out
// of the recent searches, the same key never searched twice in a row (the Desktop pseudo-volume's own
// search excepted), the view and every tick cleared before the operations layer narrows the trees, the
// recent searches kept in the user's defaults and, on the way home, in the per-user overlay.
#pragma once

#include <QString>
#include <string>

struct ResultWindowState;
namespace kit {
class Button;
class SearchField;
}  // namespace kit

class SearchFlow {
public:
    // What the flow drives, built by the window's layout: the field and the home button (off while a
    // search runs).
    struct Views {
        kit::SearchField* field = nullptr;
        kit::Button* homeButton = nullptr;
    };

    // What a search tells the window.
    class Delegate {
    public:
        // A search is about to start: the view is emptied for its results.
        virtual void clearViewForSearch() = 0;

    protected:
        ~Delegate() = default;
    };

    explicit SearchFlow(const ResultWindowState& state);

    // Takes the views and the delegate. The field's actions, its menu (tags 1000/1003/1001, a 1000
    // separator, Clear) and the recent searches of the user's defaults; the field starts disabled.
    void setUp(const Views& views, Delegate* delegate);

    // The search text of the field's text: each U+00C2 U+0020 U+0020 made one blank (until none is
    // left), then one blank taken from the front and one from the end; inner blanks stay.
    static QString GetSearchText(const QString& text);
    // The field's action: true when a search was started. One or two blanks search nothing and leave
    // the recent searches; the key being shown is not searched again (but in Desktop mode).
    bool doSearch();
    // Empties the field and searches again (everything): true when a search was started.
    bool searchClearButtonClick();
    // The text changed while the last search ran: searches it, true when that search started.
    bool searchAgainIfChanged();
    // The Desktop pseudo-volume's search for its folder, at the scan's end.
    void doEndScanSearch();
    // The menu's "CLEAR": no recent searches, in the field and the user's defaults.
    void selectClear();
    // The field's recent searches as "SearchHistory" of the per-user overlay of "PrivateData".
    void saveSearchHistroy();
    const std::string& lastSearchStr() const { return m_lastSearchStr; }

private:
    const ResultWindowState& m_state;
    Delegate* m_delegate = nullptr;
    kit::SearchField* m_field = nullptr;
    kit::Button* m_homeButton = nullptr;
    std::string m_lastSearchStr;
};
