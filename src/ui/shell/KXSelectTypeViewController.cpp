/*
 * Builds and runs the file-type page. BuildTypePage is registered once as the nib's builder and
 * makes the view with its title, the all-types check box and two hidden radio buttons;
 * awakeFromNib then adds the image buttons and the seven category tiles. The choice lives in
 * m_selectArr as the decimal strings of 1 << tag and starts with all seven. A tile click toggles
 * one string, the check box replaces the whole list, and m_selectAllCount, the check box image and
 * Next's enabled state follow the list's size. Scan-mode and radio clicks reach the delegate as
 * numbers, and Next hands it a pointer to the live list.
 */
#include "ui/shell/KXSelectTypeViewController.h"

#include "ui/controls/DYDCustemButton.h"
#include "ui/controls/TCImageButton.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"

using kit::MakeRect;

namespace shell {

namespace {

// Tag t's bit 1 << t in decimal: tile 0 is "1", tile 6 is "64". This is both the starting choice
// and what the check box restores.
const QStringList kAllTypes = {"1", "2", "4", "8", "16", "32", "64"};

// The left edges of the tiles' panel (440 wide) and of the scan modes (410 wide), 16 apart.
constexpr double kPanelX = 25;
// The mode column starts at 25 + 440 + 16 = 481, just past the tiles' panel.
constexpr double kModesX = kPanelX + 440 + 16;

}  // namespace

// The label covers the whole button but lets mouse events pass through, so clicks still reach the
// button beneath it.
void SetCaption(TCImageButton* button, const QString& text) {
    auto* caption = new kit::Label(kit::MakeRect(0, 0, button->frame().width(), button->frame().height()));
    QFont font(QStringLiteral("Helvetica Neue"));
    font.setPixelSize(17);
    caption->setFont(font);
    // The colour goes with the text, so that no palette of the page's can take it back.
    kit::TextRun run{text};
    run.color = Qt::white;
    caption->setAttributedStringValue(kit::AttributedString().append(run));
    caption->setAlignment(Qt::AlignCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->addSubview(caption);
}

// The title label goes back through titleLabel so the caller can keep it as an outlet; the
// returned view is not yet set on any controller, which BuildTypePage does with setView.
kit::View* MakePage(const kit::Rect& titleFrame, const QString& title, kit::Label** titleLabel) {
    auto* view = new kit::View(kit::MakeRect(0, 0, 916, 540));
    view->setBackgroundColor(Qt::white);
    auto* label = new kit::Label(titleFrame, title);
    label->setTextAlignment(Qt::AlignHCenter);
    QFont font(QStringLiteral("Helvetica Neue Light"));
    font.setPixelSize(18);
    label->setFont(font);
    view->addSubview(label);
    *titleLabel = label;
    return view;
}

namespace {

// The page's own layout: the title band, the check box over the tiles, the tiles in two columns on
// the left panel, the scan types on the right.
void BuildTypePage(kit::NibOwner& owner) {
    // The builder receives the owner generically; this reference cast throws std::bad_cast if the
    // builder is run for any other controller.
    auto& page = dynamic_cast<KXSelectTypeViewController&>(owner);
    kit::View* view = MakePage(MakeRect(190, 480, 510, 24), kit::localizedString("DYD_TWO_MIDDLE_TITLE"),
                               &page.midlleLabel);

    // The check box is a borderless button whose image setCheckBox sets; its text is a separate
    // label beside it.
    page.alltypesButton = new kit::Button(MakeRect(kPanelX + 14, 440, 18, 18));
    page.alltypesButton->setBordered(false);
    kit::NameControl(page.alltypesButton, QStringLiteral("alltypesButton"), kit::localizedString("DYD_TWO_ALL_TYPES"));
    page.alltypesButton->setAction([&page] { page.allTypesButtonClick(); });
    view->addSubview(page.alltypesButton);
    page.alltypesLabel =
        new kit::Label(MakeRect(kPanelX + 38, 440, 300, 20), kit::localizedString("DYD_TWO_ALL_TYPES"));
    view->addSubview(page.alltypesLabel);

    // Radio buttons of an earlier layout, kept for the delegate's scan-type answer; not shown.
    page.quickButton = new kit::Button(MakeRect(0, 0, 16, 16));
    // Tags 1 and 2 match the numbers selectScanButton passes on. Both buttons stay hidden, but
    // selectScanButton still sets their icons without a null check, so both must be built here.
    page.quickButton->setTag(1);
    kit::NameControl(page.quickButton, QStringLiteral("quickButton"), kit::localizedString("DYD_TWO_DELETED_MODE"));
    page.quickButton->setHidden(true);
    view->addSubview(page.quickButton);
    page.advancedButton = new kit::Button(MakeRect(0, 0, 16, 16));
    page.advancedButton->setTag(2);
    kit::NameControl(page.advancedButton, QStringLiteral("advancedButton"),
                     kit::localizedString("DYD_TWO_COMPLETE_MODE"));
    page.advancedButton->setHidden(true);
    view->addSubview(page.advancedButton);

    page.setView(view);
}

}  // namespace

// The choice starts as all seven types, matching the checkbox_yes image that awakeFromNib sets,
// while m_selectAllCount starts at 0.
KXSelectTypeViewController::KXSelectTypeViewController() : kit::ViewController(kTypeNibName), m_selectArr(kAllTypes) {}

KXSelectTypeViewController::~KXSelectTypeViewController() = default;

void KXSelectTypeViewController::RegisterNib() {
    // Registration is skipped when the name is already taken, so a second RegisterNib call keeps
    // the first builder.
    if (!kit::IsNibRegistered(kTypeNibName)) kit::RegisterNib(kTypeNibName, BuildTypePage);
}

void KXSelectTypeViewController::awakeFromNib() {
    kit::View* page = view();
    // make creates an enabled image button from four image names, names it by outlet and title,
    // and adds it to the page.
    auto make = [&](const char* outlet, const QString& title, const kit::Rect& frame, const QString& n,
                    const QString& a, const QString& h, const QString& d) {
        auto* button = new TCImageButton(frame);
        kit::NameControl(button, QString::fromLatin1(outlet), title);
        button->setImageFromFileNormalName(n, a, h, d);
        button->setButtonEnabled(true);
        page->addSubview(button);
        return button;
    };
    // The band behind the page's title and the panel behind the tiles are called by the title.
    const QString pageTitle = kit::localizedString("DYD_TWO_MIDDLE_TITLE");
    const QString deleted = kit::localizedString("DYD_TWO_DELETED_MODE");
    const QString formatted = kit::localizedString("DYD_TWO_FORMATTED_MODE");
    const QString complete = kit::localizedString("DYD_TWO_COMPLETE_MODE");
    LabelTextButton = make("LabelTextButton", pageTitle, MakeRect(190, 472, 510, 40), "text", "text", "text", "text");
    // Lowered to the bottom of the page's children, so the title label made earlier by
    // BuildTypePage is drawn over the band.
    LabelTextButton->lower();
    // The panel of the tiles and the column of the scan modes, side by side with a gap between them and
    // together in the middle of the page.
    diskButton =
        make("diskButton", pageTitle, MakeRect(kPanelX, 135, 440, 340), "icon_b", "icon_b", "icon_b", "icon_b");
    // Lowered as well, so the check box and its label, made earlier, stay drawn over the panel.
    diskButton->lower();
    // The title and the panel behind the modes are pictures, not controls: Tab passes them.
    for (TCImageButton* picture : {LabelTextButton, diskButton}) picture->setFocusPolicy(Qt::NoFocus);
    deleteButton = make("deleteButton", deleted, MakeRect(kModesX, 340, 410, 90), "d-recover-normal",
                        "d-recover-select", "d-recover-hover", "d-recover-normal");
    // Tags 1 to 3 identify the modes; selectScanTypeButtonClick compares them with the clicked
    // button's tag.
    deleteButton->setTag(1);
    formatButton = make("formatButton", formatted, MakeRect(kModesX, 246, 410, 90), "f-recover-normal",
                        "f-recover-select", "f-recover-hover", "f-recover-normal");
    formatButton->setTag(2);
    completeButton = make("completeButton", complete, MakeRect(kModesX, 152, 410, 90), "c-recover-normal",
                          "c-recover-select", "c-recover-hover", "c-recover-normal");
    completeButton->setTag(3);
    for (TCImageButton* mode : {deleteButton, formatButton, completeButton})
        mode->setAction([this, mode] { selectScanTypeButtonClick(mode); });
    SetCaption(deleteButton, deleted);
    SetCaption(formatButton, formatted);
    SetCaption(completeButton, complete);
    nextButton = make("nextButton", kit::localizedString("DYD_TWO_NEXT_BUTTON"), MakeRect(402, 27, 120, 40),
                      "next_normal", "next_press", "next_hover", "next_disable");
    nextButton->setAction([this] { nextButtonAction(); });
    // Only the deleted-files mode's look is set here; selectScanTypeButtonClick is not called, so
    // the delegate hears nothing at start.
    deleteButton->setButtonClicked(true);

    // The seven tiles, two columns on the left panel, in bit order.
    struct TileText {
        const char* title;
        const char* node;
        const char* icon;
        const char* hover;
    };
    const TileText tiles[] = {
        {"DYD_TWO_DOCUMENT_TITLE", "DYD_TWO_DOCUMENT_DISCRIPTION", "type_document", "type_document_select"},
        {"DYD_TWO_PICTURE_TITLE", "DYD_TWO_PICTURE_DISCRIPTION", "type_picture", "type_picture_select"},
        {"DYD_TWO_MOVIE_TITLE", "DYD_TWO_MOVIE_DISCRIPTION", "type_movie", "type_movie_select"},
        {"DYD_TWO_MUSIC_TITLE", "DYD_TWO_MUSIC_DISCRIPTION", "type_music", "type_music_select"},
        {"DYD_TWO_ARCHIVES_TITLE", "DYD_TWO_ARCHIVES_DISCRIPTION", "type_archives", "type_archives_select"},
        {"DYD_TWO_EMAIL_TITLE", "DYD_TWO_EMAIL_DISCRIPTION", "type_email", "type_email_select"},
        {"DYD_TWO_OTHER_TITLE", "DYD_TWO_OTHER_DISCRIPTION", "type_other", "type_other_select"},
    };
    // Two columns 214 apart and rows 70 apart from the top. Tag 3 lands at x = 25 + 10 + 214 =
    // 249, y = 350 - 70 = 280; tag 6, alone in the last row, lands at x = 35, y = 140.
    for (int tag = 0; tag < 7; ++tag) {
        const double x = kPanelX + 10 + (tag % 2) * 214;
        const double y = 350 - (tag / 2) * 70;
        DYDCustemButton* tile =
            buildTypeButtonWithTitleStr(kit::localizedString(tiles[tag].title), kit::localizedString(tiles[tag].node),
                                        tiles[tag].icon, tiles[tag].hover, tag, MakeRect(x, y, 208, 64));
        // The description key reaches the tile only here, because buildTypeButtonWithTitleStr
        // ignores its second argument.
        tile->setTitleStr(kit::localizedString(tiles[tag].title), kit::localizedString(tiles[tag].node));
    }
    // Matches the all-seven starting choice set in the constructor.
    setCheckBox("checkbox_yes");
}

DYDCustemButton* KXSelectTypeViewController::buildTypeButtonWithTitleStr(const QString& title, const QString&,
                                                                         const QString& icon, const QString& hoverIcon,
                                                                         int tag, const kit::Rect& frame) {
    auto* tile = new DYDCustemButton(frame);
    tile->setIconImage(icon, hoverIcon);
    tile->setButtonTag(tag);
    kit::NameControl(tile, QStringLiteral("tile%1").arg(tag), title);
    tile->setAction([this, tile] { selectButtonClick(tile); });
    view()->addSubview(tile);
    // Kept in allTypeButton so allTypesButtonClick can set every tile at once.
    allTypeButton.push_back(tile);
    return tile;
}

void KXSelectTypeViewController::setCheckBox(const QString& name) {
    // The name is stored even before alltypesButton exists, so checkBoxImageName reports the state
    // early; the icon is applied only once the button exists.
    m_checkBoxImage = name;
    if (!alltypesButton) return;
    const kit::Image image = kit::Image::named(name);
    alltypesButton->setIcon(QIcon(image.pixmap()));
    alltypesButton->setIconSize(QSize(18, 18));
}

void KXSelectTypeViewController::selectButtonClick(DYDCustemButton* tile) {
    // Hands the tile its own current selected state, then toggles the tile's bit in the choice.
    tile->changeButtonStart(tile->isSelected());
    changeAllSelectState(tile);
}

void KXSelectTypeViewController::changeAllSelectState(DYDCustemButton* tile) {
    // The key is the tile's bit in decimal, so tag 3 gives "8". A present key is removed and a
    // missing one is added, so each click toggles it.
    const QString key = QString::number(1 << tile->buttonTag());
    if (m_selectArr.contains(key))
        m_selectArr.removeAll(key);
    else
        m_selectArr.append(key);
    // The count encodes the check box: 0 means none (Next disabled), 1 means all seven, 2 means
    // some. For example, unticking one tile of seven leaves 6, giving checkbox_half and count 2.
    if (m_selectArr.isEmpty()) {
        setCheckBox("checkbox_no");
        m_selectAllCount = 0;
        nextButton->setButtonEnabled(false);
    } else if (m_selectArr.size() == 7) {
        setCheckBox("checkbox_yes");
        m_selectAllCount = 1;
        nextButton->setButtonEnabled(true);
    } else {
        setCheckBox("checkbox_half");
        m_selectAllCount = 2;
        nextButton->setButtonEnabled(true);
    }
}

void KXSelectTypeViewController::allTypesButtonClick() {
    m_selectArr.clear();
    // Only a count of 1 clears the choice; counts 0 and 2 both select all seven, so a half-ticked
    // box becomes fully ticked.
    const bool chooseNone = m_selectAllCount == 1;
    if (chooseNone) {
        m_selectAllCount = 0;
        setCheckBox("checkbox_no");
        nextButton->setButtonEnabled(false);
    } else {
        m_selectAllCount = 1;
        setCheckBox("checkbox_yes");
        m_selectArr = kAllTypes;
        nextButton->setButtonEnabled(true);
    }
    // Every tile follows the new state, and the delegate then hears 0 for none or 1 for all.
    for (DYDCustemButton* tile : allTypeButton) tile->changeButtonStart(!chooseNone);
    if (m_delegate) m_delegate->isSelectOffice(chooseNone ? 0 : 1);
}

void KXSelectTypeViewController::removeSelectOffice() {
    // Only the string is removed. m_selectAllCount, the check box and the tile's look stay as they
    // were, so a full choice still counts as 1 with six types.
    m_selectArr.removeAll(QStringLiteral("8"));
}

void KXSelectTypeViewController::selectScanTypeButtonClick(TCImageButton* sender) {
    // A null sender acts as the complete mode, tag 3.
    const int tag = sender ? sender->tag() : 3;
    for (TCImageButton* mode : {deleteButton, formatButton, completeButton}) {
        // Only the mode whose tag matches is marked clicked; the other two are cleared.
        mode->setButtonClicked(mode->tag() == tag);
    }
    // The formatted-volume search is a quick scan as well; only the complete one is deep.
    const int value = (tag == 1 || tag == 2) ? 1 : 2;
    if (m_delegate) m_delegate->changeScanTypeWithNum(value);
}

void KXSelectTypeViewController::selectScanButton(int tag) {
    // Any tag other than 1 marks the advanced radio. The tag goes to the delegate unchanged,
    // unlike the mapping in selectScanTypeButtonClick.
    const bool quick = tag == 1;
    quickButton->setIcon(QIcon(kit::Image::named(quick ? "radio_button_yes" : "radio_button_no").pixmap()));
    advancedButton->setIcon(QIcon(kit::Image::named(quick ? "radio_button_no" : "radio_button_yes").pixmap()));
    if (m_delegate) m_delegate->changeScanTypeWithNum(tag);
}

void KXSelectTypeViewController::nextButtonAction() {
    // The delegate gets a pointer to the controller's own list, so any change it makes stays in
    // the page's choice.
    if (m_delegate) m_delegate->nextButtonActionWithAllTypeArr(&m_selectArr);
}

void KXSelectTypeViewController::importButtonAction() {
    if (m_delegate) m_delegate->importButtonAction();
}

}  // namespace shell
