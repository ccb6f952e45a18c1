// Where the screenshot suites put their pictures: build/artifacts/screenshots/<suite>/<name>.png.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>

namespace uitest {

// Saves image as name.png in the suite's screenshot folder and answers its path.
inline QString SaveScreenshot(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(BRELVOX_SCREENSHOT_DIR);
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/" + name + ".png";
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

}  // namespace uitest
