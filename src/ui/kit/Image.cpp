/*
 * Turns a name into a picture compiled into the resources under ":/images/", preferring the SVG to
 * the PNG. loadImage renders it at a given scale on any thread. named makes a pixmap at the
 * screen's scale, keeps it by name and stands a placeholder in for missing names. The draw methods
 * take rectangles in points and convert them to pixmap pixels through the device pixel ratio.
 */
#include "ui/kit/Image.h"

#include "ui/kit/IconTheme.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QSvgRenderer>
#include <cmath>

namespace kit {

namespace {

constexpr double kPlaceholderSide = 16;

// Without a QGuiApplication (no application, or only a QCoreApplication) the scale is 1.
double ScreenScale() {
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}

// At scale 1.5 the placeholder is round(16 x 1.5) = 24 pixels, and the pixel ratio makes it
// measure 16 points.
QPixmap MakePlaceholder(double scale) {
    const int side = int(std::lround(kPlaceholderSide * scale));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setPen(QPen(QColor(220, 0, 0), 1.0 * scale));
    painter.drawRect(QRectF(0.5, 0.5, side - 1, side - 1));
    painter.drawLine(QPointF(0, 0), QPointF(side, side));
    painter.drawLine(QPointF(side, 0), QPointF(0, side));
    painter.end();
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

}  // namespace

QString Image::resourcePath(const QString& name) {
    if (name.isEmpty()) return {};
    for (const char* suffix : {".svg", ".png"}) {
        const QString path = QStringLiteral(":/images/") + name + QLatin1String(suffix);
        if (QFile::exists(path)) return path;
    }
    return {};
}

bool Image::exists(const QString& name) { return !resourcePath(name).isEmpty(); }

QImage Image::loadImage(const QString& name, double scale) {
    const QString path = resourcePath(name);
    if (path.isEmpty()) return {};
    if (path.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid()) return {};
        const QSize size = renderer.defaultSize();
        // An SVG of default size 24x24 at scale 2 becomes a 48x48 image with pixel ratio 2.
        QImage image(QSize(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale))),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        image.setDevicePixelRatio(scale);
        return image;
    }
    QImageReader reader(path);
    QImage image = reader.read();
    // A PNG is resampled only when the scale is not 1.
    if (!image.isNull() && scale != 1.0) {
        image = image.scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(scale);
    }
    return image;
}

Image Image::named(const QString& name) {
    if (name.isEmpty()) return {};
    // The cache is a static without a lock, which is why named is for the main thread.
    // Placeholders are cached too, so a missing name warns once, and each entry keeps the scale in
    // force when it was first loaded.
    static QHash<QString, Image> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd()) return *it;

    Image image;
    image.m_name = name;
    const double scale = ScreenScale();
    const QImage loaded = loadImage(name, scale);
    if (loaded.isNull()) {
        qWarning("kit: no image named \"%s\"", qPrintable(name));
        image.m_pixmap = MakePlaceholder(scale);
        image.m_size = MakeSize(kPlaceholderSide, kPlaceholderSide);
        image.m_placeholder = true;
    } else {
        image.m_pixmap = QPixmap::fromImage(loaded);
        // The size in points is pixels over scale: 48 pixels at scale 2 give 24 points.
        image.m_size = MakeSize(loaded.width() / scale, loaded.height() / scale);
    }
    cache.insert(name, image);
    return image;
}

void Image::draw(QPainter& painter, const QRectF& dst, const QRectF& src) const {
    if (isNull()) return;
    const double ratio = m_pixmap.devicePixelRatio();
    // Points become pixmap pixels: the source (4, 0, 8, 8) at ratio 2 reads the pixels (8, 0, 16,
    // 16).
    const QRectF pixels(src.x() * ratio, src.y() * ratio, src.width() * ratio, src.height() * ratio);
    painter.drawPixmap(dst, m_pixmap, pixels);
}

void Image::draw(QPainter& painter, const QRectF& dst) const {
    draw(painter, dst, QRectF(0, 0, m_size.width, m_size.height));
}

QIcon IconForFileType(const QString& extension) {
    for (const QString& name : FileTypeIconNames(extension)) {
        QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }
    // When no theme has either icon, this gives the "icon_file" pixmap, or the placeholder if that
    // resource is missing.
    return QIcon(Image::named(QStringLiteral("icon_file")).pixmap());
}

}  // namespace kit
