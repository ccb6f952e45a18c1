// The preview of a found file ("SpacePreviewWindow"): a small non-modal window with a 20-point bar
// holding the file's name, and the file's picture in an image view. The result window makes one on
// Space and drops it on the next Space; the user may close it with the bar's close button.
//
// It closes on Space and Escape while it is the active window, and draws a thin outline around its
// edge so that it stands apart from the window behind it.
//
// The picture is decoded off the main thread: the window shows the file type's icon at once and
// takes the picture when the decoder hands it over (setShowImage on the main thread); a picture that
// arrives after the window went is dropped.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

#include "ui/kit/ImageView.h"
#include "ui/kit/MainThreadQueue.h"
#include "ui/kit/TextField.h"
#include "ui/kit/WindowController.h"

class TCImageWindow;

class SpacePreviewWindow : public kit::WindowController {
public:
    static constexpr const char* kNibName = "SpacePreviewWindow";
    static constexpr double kWidth = 520;
    static constexpr double kHeight = 440;
    static constexpr double kBarHeight = 20;
    static constexpr double kButtonsLeftMargin = 8;
    // The outline around the window's edge.
    static inline const QColor kOutlineColor{150, 155, 162};

    static void RegisterNib();
    SpacePreviewWindow();

    // Both are read when the window loads; later calls show at once.
    const QString& strName() const { return m_strName; }
    // The name shows in the bar and names the picture for assistive technology (ImageTitle).
    void setStrName(const QString& name);
    // What the picture of the file named name is called: "Preview of <name>", or "Preview".
    static QString ImageTitle(const QString& name);
    const QPixmap& showImage() const { return m_showImage; }
    void setShowImage(const QPixmap& image);

    // The bar's close button: the window closes and answers isClosed from then on.
    void closeWindow();
    bool isClosed() const { return m_bClose; }
    // Hands work to the main thread while this window lives (dropped after).
    kit::ThreadInbox::Sender inbox() const { return m_inbox.sender(); }

    // Outlets (built by the nib).
    kit::ImageView* imageView = nullptr;
    kit::Label* titleLabel = nullptr;

protected:
    void windowDidLoad() override;

private:
    QString m_strName;
    QPixmap m_showImage;
    bool m_bClose = false;
    // The outline and the closing keys are set up (once, whatever loads the window again).
    bool m_outlined = false;
    kit::ThreadInbox m_inbox;
};
