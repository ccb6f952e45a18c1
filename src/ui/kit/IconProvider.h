// The windows' icons for the operations layer: an extension's file-type icon (the icon theme's icon of
// its MIME type, else its generic one, else the kit's generic file icon) drawn at the size asked, and
// the named images of the resources, as images the layer only hands back to the windows. Callable on
// any thread: the theme is read once (IconTheme) and each icon drawn once per size it is asked at.
#pragma once

#include <QImage>
#include <QString>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/PictureSeams.h"
#include "ui/kit/IconTheme.h"

namespace kit {

class IconProvider : public IIconProvider {
public:
    // The default side of a file-type icon, in pixels.
    static constexpr int kIconSide = kTypeIconSide;
    // Larger sides are drawn at this one.
    static constexpr int kMaxIconSide = 1024;

    // The desktop's themes (read on the calling thread, the main one).
    IconProvider();
    explicit IconProvider(IconTheme theme);

    IconImage IconForFileType(const std::string& extension, int side = kIconSide) override;
    IconImage ImageNamed(const std::string& name) override;
    IconImage Resized(const IconImage& image, int width, int height) override;

private:
    IconImage GenericIcon(int side);
    // The image of the icon file at side, drawn once ("" for the kit's generic file icon).
    IconImage Drawn(const QString& path, int side);

    const IconTheme m_theme;
    std::mutex m_mutex;
    // By extension and side: the theme file drawn ("" for the generic icon).
    std::map<std::pair<std::string, int>, QString> m_files;
    // By theme file (or "" for the generic icon) and side.
    std::map<std::pair<QString, int>, IconImage> m_drawn;
};

}  // namespace kit
