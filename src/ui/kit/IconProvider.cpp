/*
 * Maps an extension and a side to a theme file, then that file and side to a drawn image, through
 * two maps guarded by one mutex. The mutex is held only for each lookup and store, never while the
 * theme is searched or a file decoded, so two threads may draw the same icon at once. The first
 * image stored for a key is the one every caller then receives. An empty path stands for the
 * resources' "icon_file" image.
 */
#include "ui/kit/IconProvider.h"

#include <algorithm>
#include <optional>

#include "ui/kit/Image.h"
#include "ui/kit/ImageDecoder.h"

namespace kit {

namespace {

// Extensions remembered with their icon files: enough for any scan; a disk full of made-up extensions
// only costs a look at the theme for each.
constexpr size_t kMaxRemembered = 4096;

// A null image becomes a null pointer, so callers only test the pointer.
IconImage Wrap(QImage image) {
    if (image.isNull()) return nullptr;
    return std::make_shared<DecodedPicture>(std::move(image));
}

std::string Lower(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7f from reaching std::tolower as negative
    // values; "MP4" and "mp4" then share one key.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

IconProvider::IconProvider() : m_theme(IconTheme::Desktop()) {}

IconProvider::IconProvider(IconTheme theme) : m_theme(std::move(theme)) {}

IconImage IconProvider::Drawn(const QString& path, int side) {
    const std::pair<QString, int> key{path, side};
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto found = m_drawn.find(key);
        if (found != m_drawn.end()) return found->second;
    }
    // Drawn without the lock: a second thread may draw the same key meanwhile, and emplace below
    // then keeps whichever image was stored first.
    QImage image;
    if (!path.isEmpty()) {
        image = IconTheme::DrawFile(path, side);
    } else if (const QImage generic = Image::loadImage(QStringLiteral("icon_file")); !generic.isNull()) {
        image = generic.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    IconImage icon = Wrap(std::move(image));
    // A theme file that does not decode: the generic icon stands in (kept for that file too).
    if (!icon && !path.isEmpty()) icon = GenericIcon(side);
    // Nothing is stored on failure, so a later call tries again.
    if (!icon) return nullptr;
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_drawn.emplace(key, std::move(icon)).first->second;
}

IconImage IconProvider::GenericIcon(int side) {
    return Drawn(QString(), side);
}

IconImage IconProvider::IconForFileType(const std::string& extension, int side) {
    // Bounds the side: 0 becomes 1 and 5000 becomes 1024, so the keys of both maps stay within
    // that range.
    side = std::clamp(side, 1, kMaxIconSide);
    const std::pair<std::string, int> key{Lower(extension), side};
    std::optional<QString> path;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto found = m_files.find(key);
        if (found != m_files.end()) path = found->second;
    }
    // The path is remembered even when empty (no name had a file), which Drawn reads as the
    // generic icon; past kMaxRemembered entries new extensions are looked up on every call.
    if (!path) {
        path = QString();
        // The MIME type's own icon name comes first, then its generic one; the first with a file
        // wins.
        for (const QString& name : FileTypeIconNames(QString::fromStdString(key.first))) {
            path = m_theme.FilePath(name, side);
            if (!path->isEmpty()) break;
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_files.size() < kMaxRemembered) m_files.emplace(key, *path);
    }
    return Drawn(*path, side);
}

IconImage IconProvider::ImageNamed(const std::string& name) {
    // Not cached: each call loads the resource again, at scale 1.
    return name.empty() ? nullptr : Wrap(Image::loadImage(QString::fromStdString(name)));
}

IconImage IconProvider::Resized(const IconImage& image, int width, int height) {
    const QImage source = ImageDecoder::ImageOf(image);
    // The aspect ratio is not kept: 64x32 resized to 32x32 comes out squashed.
    if (source.isNull() || width <= 0 || height <= 0) return nullptr;
    return Wrap(source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace kit
