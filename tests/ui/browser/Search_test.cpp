// The result window's search by name on the scriptable controller: the normalisation table, blanks
// typed into the field (no search, the entry leaves the recent searches), one search for the same text
// twice (two in Desktop mode), the view cleared by each search and the ticks kept, the emptied field
// listing the first folder again, and at most ten recent searches kept across windows.
#include <QtTest/QTest>

#include "ProgressFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/SearchFlow.h"
#include "ui/kit/SearchField.h"

namespace {

using browsertest::CountOf;
using browsertest::IndexOf;
using brelvox::foundation::UserDefaults;
namespace notify = ui_notification;

const QString kMangled = QString(QChar(0x00C2)) + QStringLiteral("  ");

TEST(SearchText, NormalisesMangledBlanksThenTrimsOneBlankAtEachEnd) {
    struct Case {
        QString typed;
        QString key;
    };
    const Case cases[] = {
        {"holiday", "holiday"},
        {" holiday ", "holiday"},
        {"  holiday  ", " holiday "},
        {"my  photo", "my  photo"},
        {" my  photo", "my  photo"},
        {"\tnotes\t", "\tnotes\t"},
        {"", ""},
        {" ", ""},
        {"  ", ""},
        {"   ", " "},
        {kMangled + "x", "x"},
        {"a" + kMangled + "b", "a b"},
        {"a" + kMangled + kMangled + "b", "a  b"},
        // A replacement that forms a new sequence is replaced too.
        {QString(QChar(0x00C2)) + QChar(0x00C2) + "    b", " b"},
        {QString(QChar(0x00C2)) + " ", QString(QChar(0x00C2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(SearchFlow::GetSearchText(c.typed), c.key);
    }
}

class SearchTest : public browsertest::ProgressWindowTest {
protected:
    void SetUp() override {
        ProgressWindowTest::SetUp();
        UserDefaults::Standard().SetStringArray("searchRecent", {});
    }
    void TearDown() override {
        ProgressWindowTest::TearDown();
        UserDefaults::Standard().SetStringArray("searchRecent", {});
    }
    // A quick scan that has ended: the search field is open, the root's file listed.
    void Ended(int desktop = 0) {
        fake.SetScanState(false, false);
        fake.SetProgress({100, 4, "00:00:00"});
        Start(1, desktop);
        Publish();
    }
    // Types text into the emptied field and presses Return; the fake's posts are delivered.
    void Type(const QString& text) {
        window->layout().search->setStringValue(QString());
        window->layout().search->setFocus();
        QTest::keyClicks(window->layout().search, text);
        QTest::keyClick(window->layout().search, Qt::Key_Return);
        uitest::ProcessEvents();
    }
    int Searches(const std::string& key) { return CountOf(Calls(), "ui:DoSearchWithString(" + key + ")"); }
    int AllSearches() {
        int n = 0;
        for (const std::string& line : Calls()) n += line.rfind("ui:DoSearchWithString(", 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(SearchTest, TypedTextIsSearchedNormalisedAndBlanksStartNoSearchAndLeaveTheRecentSearches) {
    struct Case {
        QString typed;
        std::string key;  // "" when no search starts
    };
    const Case cases[] = {
        {" ", ""},
        {"  ", ""},
        {" holiday ", "holiday"},
        {"my  photo", "my  photo"},
        {"  invoice  ", " invoice "},
    };
    Ended();
    ASSERT_TRUE(window->layout().search->isEnabled());
    window->layout().search->setRecentSearches({"older"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QStringList recentsBefore = window->layout().search->recentSearches();
        const std::vector<std::string> storedBefore = UserDefaults::Standard().GetStringArray("searchRecent");
        fake.Calls().Clear();
        Type(c.typed);
        if (c.key.empty()) {
            EXPECT_EQ(AllSearches(), 0);
            EXPECT_EQ(window->layout().search->recentSearches(), recentsBefore) << "the blank entry went again";
            EXPECT_EQ(UserDefaults::Standard().GetStringArray("searchRecent"), storedBefore);
            EXPECT_EQ(CountOf(Calls(), "ui:UnselectedAllNodes"), 0) << "nothing cleared";
        } else {
            EXPECT_EQ(Searches(c.key), 1);
            EXPECT_EQ(AllSearches(), 1);
            EXPECT_EQ(window->searchFlow().lastSearchStr(), c.key);
            EXPECT_EQ(window->layout().search->recentSearches().front(), c.typed) << "the field keeps what was typed";
            EXPECT_EQ(UserDefaults::Standard().GetStringArray("searchRecent").front(), c.typed.toStdString());
        }
    }
}

TEST_F(SearchTest, TheSameTextTwiceStartsOneSearchButTwoInDesktopMode) {
    Ended();
    Type("IMG");
    Type("IMG");
    Type(" IMG ");
    EXPECT_EQ(Searches("IMG"), 1) << "the key shown is not searched again";
    Type("DOC");
    Type("IMG");
    EXPECT_EQ(Searches("IMG"), 2) << "another key came between";
    window.reset();

    UserDefaults::Standard().SetStringArray("searchRecent", {});
    fake.Calls().Clear();
    Ended(1);
    // The Desktop pseudo-volume's own search (its field hidden): run every time, its key not stored.
    window->layout().search->setRecentSearches({"kept"});
    window->searchFlow().doEndScanSearch();
    uitest::ProcessEvents();
    window->searchFlow().doEndScanSearch();
    uitest::ProcessEvents();
    EXPECT_EQ(Searches("Desktop"), 2);
    EXPECT_TRUE(UserDefaults::Standard().GetStringArray("searchRecent").empty());
}

TEST_F(SearchTest, EachSearchClearsTheViewButKeepsTheTicksBeforeTheTreesAreRebuilt) {
    Ended();
    ASSERT_EQ(window->rows().files.size(), 1u) << "the root's file after the scan";
    ASSERT_GT(window->layout().pathOutlineView->numberOfRows(), 0);
    fake.Calls().Clear();
    window->layout().search->setStringValue("IMG");
    ASSERT_TRUE(window->searchFlow().doSearch());
    // Before the operations layer's posts arrive: nothing of the old result shows; the ticks stay.
    for (long tree = 0; tree < 4; ++tree) EXPECT_EQ(window->trees().outline(tree)->numberOfRows(), 0) << tree;
    EXPECT_TRUE(window->rows().files.empty());
    EXPECT_EQ(window->layout().tableView->numberOfRows(), 0);
    EXPECT_EQ(window->rows().chosen, nullptr);
    EXPECT_FALSE(window->listNote());
    EXPECT_FALSE(window->gridNote());
    const auto calls = Calls();
    EXPECT_EQ(IndexOf(calls, "ui:UnselectedAllNodes"), -1) << "a search keeps the ticks";
    EXPECT_GE(IndexOf(calls, "ui:DoSearchWithString(IMG)"), 0);
    EXPECT_FALSE(window->layout().homeButton->isEnabled()) << "while the search runs";

    // The layer rebuilds the trees, then posts: the window reloads them.
    trees.FillWindow(*window);
    uitest::ProcessEvents();
    EXPECT_GT(window->layout().pathOutlineView->numberOfRows(), 0);
    EXPECT_GT(window->layout().typeOutlineView->numberOfRows(), 0);
    EXPECT_EQ(CountOf(Calls(), "ui:GetSearchResultToArr"), 1) << "the list shows what the search found";
    EXPECT_TRUE(window->layout().homeButton->isEnabled());
}

TEST_F(SearchTest, ClearingTheFieldSearchesForEverythingAndListsTheFirstFolderAgain) {
    Ended();
    Type("IMG");
    trees.FillWindow(*window);
    uitest::ProcessEvents();
    fake.Calls().Clear();
    // The field's cancel button.
    window->layout().search->cancel();
    trees.FillWindow(*window);
    uitest::ProcessEvents();
    EXPECT_EQ(Searches(""), 1);
    EXPECT_TRUE(window->layout().search->stringValue().isEmpty());
    EXPECT_EQ(window->rows().chosen, trees.root) << "the first folder is selected again";
    ASSERT_EQ(window->rows().files.size(), 1u);
    EXPECT_EQ(window->rows().files.front(), trees.files.Node("Budget.doc"));
    EXPECT_EQ(CountOf(Calls(), "ui:GetSearchResultToArr"), 0);

    // Cleared again while the layer's key is already empty: no search.
    fake.Calls().Clear();
    EXPECT_FALSE(window->searchFlow().searchClearButtonClick());
    EXPECT_EQ(AllSearches(), 0);
}

TEST_F(SearchTest, AtMostTenRecentSearchesAreKeptAndAWindowOpenedLaterHasThem) {
    Ended();
    QStringList typed;
    for (int i = 1; i <= 12; ++i) {
        const QString text = QStringLiteral("name%1").arg(i);
        Type(text);
        typed.prepend(text);
    }
    const QStringList latest = typed.mid(0, 10);
    EXPECT_EQ(window->layout().search->recentSearches(), latest);
    std::vector<std::string> stored;
    for (const QString& text : latest) stored.push_back(text.toStdString());
    EXPECT_EQ(UserDefaults::Standard().GetStringArray("searchRecent"), stored);

    // A later window (the next run reads the same defaults) offers them in its menu.
    window.reset();
    Ended();
    EXPECT_EQ(window->layout().search->recentSearches(), latest);
    kit::Menu* menu = window->layout().search->searchMenu();
    ASSERT_TRUE(menu);
    int recents = 0;
    for (int i = 0; i < menu->numberOfItems(); ++i)
        recents += menu->itemAtIndex(i)->tag() == kit::kSearchFieldRecentsMenuItemTag ? 1 : 0;
    EXPECT_EQ(recents, 10);

    // Choosing one from the menu searches it (it is not the key shown).
    fake.Calls().Clear();
    window->layout().search->chooseRecentSearch("name5");
    uitest::ProcessEvents();
    EXPECT_EQ(Searches("name5"), 1);
    EXPECT_EQ(window->layout().search->recentSearches().front(), "name5");
}

}  // namespace
