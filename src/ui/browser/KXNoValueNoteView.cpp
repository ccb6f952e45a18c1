/*
 * Builds the note from three children: a stretched background over the whole view, and a
 * fixed-size holder with the arrow at its left and the wrapping grey label beside it, placed by
 * changeFrame and placed again on each resize. Place manages a slot the caller owns: a note is
 * removed when the flag is not 0 or when it says another text, and one is made only when the slot
 * is empty. The label's height comes from the user's first preferred language.
 */
#include "ui/browser/KXNoValueNoteView.h"

#include <QFont>
#include <QResizeEvent>

#include "platform/foundation/UserDefaults.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"

KXNoValueNoteView::KXNoValueNoteView(const kit::Rect& frame, int fontSize, double labelHeight, const char* textKey)
    : kit::View(frame), m_textKey(textKey) {
    setAutoresizingMask(18);
    auto* background = new kit::ImageView(kit::MakeRect(0, 0, frame.size.width, frame.size.height));
    background->setImage(kit::Image::named("bg_150"));
    // Stretched on both axes so the background covers the whole note whatever its proportions.
    background->setImageScaling(kit::ImageScaling::AxesIndependently);
    background->setAutoresizingMask(18);
    addSubview(background);

    m_holder = new kit::View(kit::MakeRect(0, 0, kHolderWidth, kHolderHeight));
    m_arrow = new kit::ImageView(kit::MakeRect(0, 0, 82, 39));
    m_arrow->setImage(kit::Image::named("arrow"));
    m_arrow->setImageScaling(kit::ImageScaling::AxesIndependently);
    m_holder->addSubview(m_arrow);
    // Hidden or shown once inside its holder: shown before it has a parent, it would be a window of its
    // own, which the desktop maps and activates (the result window lost the keyboard's focus).
    m_arrow->setHidden(std::string(textKey) != kEmptyFolderKey);
    // The label begins at x 82, just right of the 82-wide arrow, and is as high as the caller's
    // labelHeight.
    m_label = new kit::Label(kit::MakeRect(82, 0, 420, labelHeight), kit::localizedString(textKey));
    m_label->setTextColor(QColor(128, 128, 128));
    m_label->setWraps(true);
    QFont font = m_label->font();
    font.setPixelSize(fontSize);
    m_label->setFont(font);
    m_holder->addSubview(m_label);
    addSubview(m_holder);
    // Places the holder for the starting frame; later sizes come through resizeEvent.
    changeFrame();
}

void KXNoValueNoteView::Place(KXNoValueNoteView*& note, QWidget* host, int flag, const char* textKey, int fontSize) {
    // For example, a note saying kEmptyFolderKey asked for with kEmptyResultKey and flag 0 is
    // removed here, then made anew below.
    if (note && (flag != 0 || note->textKey() != textKey)) {
        note->hide();
        // Hidden now, deleted on a later turn of the event loop.
        note->deleteLater();
        note = nullptr;
    }
    // Stops when removing, when a note with the same text is still there (it is kept as it is), or
    // when there is no host.
    if (flag != 0 || note || !host) return;
    note = new KXNoValueNoteView(kit::MakeRect(0, 0, host->width(), host->height()), fontSize, preferredLabelHeight(),
                                 textKey);
    // A kit view resizes the note with itself; any other host's owner fits it again (changeFrame).
    if (auto* view = dynamic_cast<kit::View*>(host)) {
        view->addSubview(note);
    } else {
        note->setParent(host);
    }
    // Fits the note to the host's rectangle once it has a parent.
    note->setGeometry(host->rect());
    note->show();
}

double KXNoValueNoteView::preferredLabelHeight() {
    return getLableHight(brelvox::foundation::UserDefaults::Standard().GetStringArray(
        brelvox::foundation::defaults_key::kAppleLanguages));
}

void KXNoValueNoteView::changeFrame() {
    const kit::Rect bounds = this->bounds();
    // With bounds 800×600 the holder sits at (200, 300), 502×50: centred across, with its top at
    // half the height.
    m_holder->setFrame(kit::MakeRect(bounds.size.width / 2 - 200, bounds.size.height / 2, kHolderWidth, kHolderHeight));
}

void KXNoValueNoteView::resizeEvent(QResizeEvent* event) {
    kit::View::resizeEvent(event);
    // m_holder is null until the constructor has made it.
    if (m_holder) changeFrame();
}

double KXNoValueNoteView::getLableHight(const std::vector<std::string>& languages) {
    if (languages.empty()) return 25;
    const std::string& first = languages.front();
    // Only exact matches count: "de-DE" or "pt" gets 25.
    return first == "de" || first == "fr" || first == "es" || first == "it" || first == "pt-BR" ? 40 : 25;
}
