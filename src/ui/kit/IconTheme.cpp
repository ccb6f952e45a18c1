/*
 * Reads each theme's index.theme once into a table of folders with the sizes they suit, following
 * the themes each one inherits, and keeps "hicolor" last. FilePath then scores every folder of a
 * theme with Misfit and returns that theme's best existing file, trying the themes in order.
 * DrawFile decodes such a file at the size asked. After construction only files are read, so the
 * const methods share no changing state.
 */
#include "ui/kit/IconTheme.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <climits>

namespace kit {

namespace {

// The theme Debian's adwaita-icon-theme installs: the icons of a desktop without a theme of its own.
const QString kFallbackTheme = QStringLiteral("Adwaita");
const QString kLastTheme = QStringLiteral("hicolor");

}  // namespace

// Worked cases: a Threshold folder of size 48 with threshold 2 suits 46 to 50, so side 48 scores
// 0. A Fixed folder of size 64 asked for 48 scores 16. One of size 32 asked for 48 scores INT_MAX
// / 2 + 16, so every larger folder beats every smaller one, and among smaller ones the largest
// wins. A Scalable folder with sizes 16 to 256 asked for 512 scores 256.
int IconTheme::Misfit(const Folder& folder, int side) {
    if (side >= folder.minSize && side <= folder.maxSize) return 0;
    // A drawing scales to any size cleanly; pixels are best made smaller, and only enlarged (blurred)
    // when no folder holds them larger.
    if (folder.scalable) return side < folder.minSize ? folder.minSize - side : side - folder.maxSize;
    if (folder.size > side) return folder.size - side;
    return INT_MAX / 2 + (side - folder.size);
}

IconTheme::IconTheme(const QStringList& themes, const QStringList& folders) {
    // "hicolor" is moved to the end even when the caller did not name it.
    QStringList pending = themes;
    pending.removeAll(kLastTheme);
    pending.append(kLastTheme);
    QStringList seen;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        // The seen list skips empty names and repeats, which also ends any cycle of themes that
        // inherit each other.
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.append(name);
        Theme theme{name, {}};
        QStringList inherits;
        for (const QString& root : folders) {
            const QString base = root + QLatin1Char('/') + name;
            const QString index = base + QStringLiteral("/index.theme");
            // A theme found under several roots gathers the folders of every root; its parents are
            // read from the first index that names any.
            if (!QFileInfo::exists(index)) continue;
            const QSettings reader(index, QSettings::IniFormat);
            if (inherits.isEmpty()) inherits = reader.value(QStringLiteral("Icon Theme/Inherits")).toStringList();
            for (const QString& folder : reader.value(QStringLiteral("Icon Theme/Directories")).toStringList()) {
                const QString key = folder + QLatin1Char('/');
                const int size = reader.value(key + QStringLiteral("Size")).toInt();
                // Folders with no size are skipped, and so are those whose name holds "..", which
                // keeps every entry inside its theme's folder.
                if (size <= 0 || folder.contains(QStringLiteral(".."))) continue;
                // Missing keys give the Threshold type and a threshold of 2; a Fixed folder keeps
                // minSize and maxSize at its size.
                const QString type = reader.value(key + QStringLiteral("Type"), QStringLiteral("Threshold")).toString();
                const int threshold = reader.value(key + QStringLiteral("Threshold"), 2).toInt();
                Folder entry{base + QLatin1Char('/') + folder, size, size, size, type == QLatin1String("Scalable")};
                if (entry.scalable) {
                    entry.minSize = reader.value(key + QStringLiteral("MinSize"), size).toInt();
                    entry.maxSize = reader.value(key + QStringLiteral("MaxSize"), size).toInt();
                } else if (type == QLatin1String("Threshold")) {
                    entry.minSize = size - threshold;
                    entry.maxSize = size + threshold;
                }
                theme.folders.push_back(std::move(entry));
            }
        }
        // A theme with no folders is dropped, so themes() lists only the themes found.
        if (!theme.folders.empty()) m_themes.push_back(std::move(theme));
        // A theme's parents come before the themes named after it, "hicolor" stays last.
        for (auto parent = inherits.crbegin(); parent != inherits.crend(); ++parent)
            if (*parent != kLastTheme) pending.prepend(parent->trimmed());
    }
}

// removeDuplicates keeps each folder's first place, so Qt's folders stay ahead of the others.
QStringList IconTheme::SearchFolders() {
    // Qt's folders (a desktop's platform names its own; without one, Qt knows only its resources), then
    // the freedesktop places: ~/.icons and the icons of every data folder.
    QStringList folders = QIcon::themeSearchPaths();
    folders.append(QDir::homePath() + QStringLiteral("/.icons"));
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders.append(data + QStringLiteral("/icons"));
    folders.removeDuplicates();
    return folders;
}

// With a desktop theme "X" the search order is X, Adwaita, their parents and then hicolor.
IconTheme IconTheme::Desktop() {
    QStringList themes;
    const QString desktop = QIcon::themeName();
    if (!desktop.isEmpty()) themes.append(desktop);
    themes.append(kFallbackTheme);
    return IconTheme(themes, SearchFolders());
}

QStringList IconTheme::themes() const {
    QStringList names;
    for (const Theme& theme : m_themes) names.append(theme.name);
    return names;
}

QString IconTheme::FilePath(const QString& name, int side) const {
    // A name holding '/' is refused, so a name cannot reach outside a theme's folders.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || side <= 0) return {};
    // The first theme that has the icon at all wins, even at a poor size: a later theme's exact
    // size is never weighed against it.
    for (const Theme& theme : m_themes) {
        QString best;
        int bestMisfit = INT_MAX;
        for (const Folder& folder : theme.folders) {
            const int misfit = Misfit(folder, side);
            // A folder scoring no better than the best so far is skipped, so on a tie the folder
            // listed earlier in index.theme wins.
            if (misfit >= bestMisfit) continue;
            // Within a folder the SVG is tried before the PNG.
            for (const char* suffix : {".svg", ".png"}) {
                const QString path = folder.path + QLatin1Char('/') + name + QLatin1String(suffix);
                if (!QFileInfo::exists(path)) continue;
                best = path;
                bestMisfit = misfit;
                break;
            }
        }
        if (!best.isEmpty()) return best;
    }
    return {};
}

QImage IconTheme::Draw(const QString& name, int side) const {
    return DrawFile(FilePath(name, side), side);
}

// The reader is asked to scale while it reads; expandedTo keeps a very thin image from becoming 0
// pixels wide.
QImage IconTheme::DrawFile(const QString& path, int side) {
    if (path.isEmpty() || side <= 0) return {};
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty())
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return image;
    // A reader that cannot scale as it reads (a PNG) gives the file's own size.
    if (image.width() != side && image.height() != side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The extension is matched through a made-up file name, by name only. An unknown type gives an
// empty list, and when both icon names are the same only one is kept.
QStringList FileTypeIconNames(const QString& extension) {
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid()) return {};
    QStringList names{type.iconName(), type.genericIconName()};
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

}  // namespace kit
