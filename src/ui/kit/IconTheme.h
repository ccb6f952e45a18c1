// Icons of the desktop's freedesktop icon themes, found by name and drawn at any size on any thread.
// Qt's own theme loader (QIcon::fromTheme) keeps its caches for the main thread only, while the
// result window's loaders ask for file-type icons on their threads: this reads the same themes
// (index.theme's folders and sizes, the themes a theme inherits, "hicolor" last) into a table made
// once, and then only reads files.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

namespace kit {

class IconTheme {
public:
    // The themes named (in order, each followed by the themes it inherits, "hicolor" last), found in
    // the folders given.
    IconTheme(const QStringList& themes, const QStringList& folders);
    // The desktop's theme (QIcon::themeName(), when it names one), then Adwaita, the theme the install
    // script installs, in the folders of SearchFolders(). Call on the main thread.
    static IconTheme Desktop();
    // Where themes are looked for: Qt's theme folders, ~/.icons and the "icons" folder of each data
    // folder ($XDG_DATA_HOME, $XDG_DATA_DIRS).
    static QStringList SearchFolders();

    // The names of the themes searched, in order.
    QStringList themes() const;
    // The file of the icon called name that suits side pixels best (a scalable one, one of that size,
    // the smallest larger one, else the largest), from the first theme that has the icon at all; empty
    // when none has it.
    QString FilePath(const QString& name, int side) const;
    // The icon drawn from that file at side x side; null when there is none or it does not decode.
    QImage Draw(const QString& name, int side) const;
    // The icon file at path drawn at side x side (proportions kept); null when it does not decode.
    static QImage DrawFile(const QString& path, int side);

private:
    struct Folder {
        QString path;
        int size = 0;
        int minSize = 0;
        int maxSize = 0;
        bool scalable = false;
    };
    struct Theme {
        QString name;
        std::vector<Folder> folders;
    };
    // How badly the folder's icons suit side pixels (0: drawn for it).
    static int Misfit(const Folder& folder, int side);
    std::vector<Theme> m_themes;
};

// The freedesktop icon names of the MIME type of files with this extension (without the dot): the
// type's own icon name and its generic one ("video-mp4", "video-x-generic"). Safe on any thread.
QStringList FileTypeIconNames(const QString& extension);

}  // namespace kit
