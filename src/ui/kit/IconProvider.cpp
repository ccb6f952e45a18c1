#include "ui/kit/IconProvider.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QThread>
#include <algorithm>

#include "ui/kit/Image.h"
#include "ui/kit/ImageDecoder.h"

namespace kit {

namespace {

IconImage Wrap(QImage image) {
    if (image.isNull()) return nullptr;
    return std::make_shared<DecodedPicture>(std::move(image));
}

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

IconImage IconProvider::GenericIcon() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_generic) {
        // At its own size, as the main thread's file-type icons show it (an icon is never drawn larger).
        m_generic = Wrap(Image::loadImage(QStringLiteral("icon_file")));
    }
    return m_generic;
}

IconImage IconProvider::IconForFileType(const std::string& extension) {
    std::string key = extension;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto found = m_types.find(key);
        if (found != m_types.end()) return found->second;
    }
    if (!OnMainThread()) return GenericIcon();
    const QIcon icon = kit::IconForFileType(QString::fromStdString(key));
    IconImage image = Wrap(icon.pixmap(kIconSide, kIconSide).toImage());
    if (!image) image = GenericIcon();
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_types.emplace(key, image).first->second;
}

namespace {

// image scaled up or down to fill side x side, keeping its proportions.
QImage FillSquare(const QImage& image, int side) {
    if (image.isNull() || side <= 0 || (image.width() == side && image.height() <= side) ||
        (image.height() == side && image.width() <= side))
        return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

IconImage IconProvider::GenericIconAtSize(int side) {
    std::lock_guard<std::mutex> hold(m_mutex);
    IconImage& kept = m_sizedGeneric[side];
    if (!kept) {
        // Drawn at the size (the icon is a drawing), not a small picture scaled up.
        const QImage natural = Image::loadImage(QStringLiteral("icon_file"));
        QImage image = natural.isNull() ? natural
                                        : Image::loadImage(QStringLiteral("icon_file"),
                                                           double(side) / std::max(natural.width(), natural.height()));
        image.setDevicePixelRatio(1);
        kept = Wrap(FillSquare(image, side));
    }
    return kept;
}

IconImage IconProvider::IconForFileTypeAtSize(const std::string& extension, int side) {
    if (side <= 0) return nullptr;
    const std::pair<std::string, int> key{LowerCase(extension), side};
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto found = m_sizedTypes.find(key);
        if (found != m_sizedTypes.end()) return found->second;
    }
    if (!OnMainThread()) return GenericIconAtSize(side);
    // A theme with no icon that large gives its largest: it is scaled to the size asked. Without a
    // theme icon the type has the generic file icon, a drawing: drawn at the size, it stays sharp.
    const QIcon icon = kit::IconForFileType(QString::fromStdString(key.first));
    const QImage drawn = icon.pixmap(side, side).toImage();
    IconImage image;
    if (!drawn.isNull() && std::max(drawn.width(), drawn.height()) < side &&
        drawn.convertToFormat(QImage::Format_ARGB32) ==
            Image::named(QStringLiteral("icon_file")).pixmap().toImage().convertToFormat(QImage::Format_ARGB32)) {
        image = GenericIconAtSize(side);
    } else {
        image = Wrap(FillSquare(drawn, side));
    }
    if (!image) image = GenericIconAtSize(side);
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sizedTypes.emplace(key, image).first->second;
}

IconImage IconProvider::ImageNamed(const std::string& name) {
    return name.empty() ? nullptr : Wrap(Image::loadImage(QString::fromStdString(name)));
}

IconImage IconProvider::Resized(const IconImage& image, int width, int height) {
    const QImage source = ImageDecoder::ImageOf(image);
    if (source.isNull() || width <= 0 || height <= 0) return nullptr;
    return Wrap(source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace kit
