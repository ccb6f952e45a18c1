/*
 * Builds the About window in code under its nib name and fills it in when it loads.
 * BuildAboutWindow lays out the logo, name, version and link labels and sets them on the
 * controller. windowDidLoad then reads the product name and version from the private data. It
 * shows the link and its underline only when an "AboutURL" address exists, and sizes the one-pixel
 * underline view to the width of the link text.
 */
#include "ui/windows/KXAboutWindowController.h"

#include <QFontMetricsF>
#include <cmath>

#include "platform/foundation/ResourcePropertyList.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/Localized.h"
#include "ui/kit/UrlOpener.h"
#include "ui/windows/KXLinkUrl.h"
#include "ui/windows/Settings.h"

using kit::MakeRect;

namespace windows {

namespace {

namespace layout = about_layout;

const QColor kLinkColour(24, 90, 166);

void BuildAboutWindow(kit::NibOwner& owner) {
    auto& controller = dynamic_cast<KXAboutWindowController&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(layout::kWidth, layout::kHeight));
    window->setTitleBarHeight(layout::kBarHeight);
    window->setBackgroundColor(QColor(Qt::white));
    window->layoutTrafficLightsAndContent();
    kit::View* content = window->contentView();

    // x 148 centres the 64-wide logo in the 360-wide window. The labels' x of 20 and width of 320
    // centre them the same way.
    auto* logo = new kit::ImageView(MakeRect(148, 110, 64, 64));
    logo->setImage(kit::Image::named("logo"));
    content->addSubview(logo);

    controller.nameLabel = new kit::Label(MakeRect(20, 78, 320, 24));
    QFont name = controller.nameLabel->font();
    name.setPixelSize(17);
    name.setBold(true);
    controller.nameLabel->setFont(name);
    controller.nameLabel->setTextAlignment(Qt::AlignHCenter);
    content->addSubview(controller.nameLabel);

    controller.versionLabel = new kit::Label(MakeRect(20, 54, 320, 20));
    controller.versionLabel->setTextAlignment(Qt::AlignHCenter);
    controller.versionLabel->setTextColor(QColor(126, 143, 164));
    content->addSubview(controller.versionLabel);

    controller.aboutlink = new kit::Label(MakeRect(20, 22, 320, 20));
    controller.aboutlink->setTextAlignment(Qt::AlignHCenter);
    kit::NameControl(controller.aboutlink, QStringLiteral("aboutlink"), kit::localizedString("ABOUT_LINK"));
    content->addSubview(controller.aboutlink);
    // The underline starts with no width at y 21, one below the link's y of 22; windowDidLoad
    // gives it its width.
    controller.aboutlinkLine = new kit::View(MakeRect(0, 21, 0, 1));
    controller.aboutlinkLine->setBackgroundColor(kLinkColour);
    content->addSubview(controller.aboutlinkLine);

    controller.setWindow(window);
}

}  // namespace

KXAboutWindowController::KXAboutWindowController() : FadingWindowController(kAboutNibName) {}

void KXAboutWindowController::RegisterNib() {
    // Registering only once keeps a second call from replacing the builder.
    if (!kit::IsNibRegistered(kAboutNibName)) kit::RegisterNib(kAboutNibName, BuildAboutWindow);
}

void KXAboutWindowController::windowDidLoad() {
    setUpBar(MakeRect(70, 0, 300, 22), 13);
    auto& data = Settings::PrivateData();
    // A missing name falls back to the built-in default, and a missing version fills the version
    // text with an empty value.
    const std::string product = data.GetString(brelvox::foundation::private_data::kProductName).value_or("Brelvox");
    const std::string version = data.GetString(brelvox::foundation::private_data::kInstallVersion).value_or("");
    nameLabel->setStringValue(QString::fromStdString(product));
    versionLabel->setStringValue(kit::localizedFormat("ABOUT_VERSION", version));

    // The link shows only when it leads somewhere; its line is as wide as its text.
    const auto address = KXLinkUrl::GetUrl("AboutURL");
    aboutlink->setHidden(!address);
    aboutlinkLine->setHidden(!address);
    if (!address) return;
    const QString text = kit::localizedString("ABOUT_LINK");
    kit::TextRun run{text};
    run.color = kLinkColour;
    run.link = QString::fromStdString(*address);
    aboutlink->setAttributedStringValue(kit::AttributedString().append(run));
    // The clicked link's own value is ignored: linkButtonAction looks the address up again.
    aboutlink->setLinkHandler([this](const QString&) { linkButtonAction(); });
    const double width = std::ceil(QFontMetricsF(aboutlink->font()).horizontalAdvance(text));
    const kit::Rect link = aboutlink->frame();
    // Centres the line under the text. A text 100.3 pixels wide rounds up to 101, so x = 20 + (320
    // − 101) / 2 = 129.5, and y sits one below the label's.
    aboutlinkLine->setFrame(MakeRect(link.origin.x + (link.size.width - width) / 2, link.origin.y - 1, width, 1));
}

void KXAboutWindowController::linkButtonAction() {
    // Nothing opens when the address is no longer configured at the time of the click.
    if (const auto address = KXLinkUrl::GetUrl("AboutURL")) kit::UrlOpener::current().open(*address);
}

}  // namespace windows
