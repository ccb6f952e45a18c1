// Where the screenshot suites put their pictures: build/artifacts/screenshots/<suite>/<name>.png.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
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

// How many pixels of image have exactly colour.
inline int CountColour(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += QColor(image.pixel(x, y)).rgb() == colour.rgb() ? 1 : 0;
    return count;
}

// The kit's placeholder for a missing image is a red-crossed box.
inline void ExpectNoPlaceholder(const QImage& image) {
    EXPECT_EQ(CountColour(image, QColor(255, 0, 0)), 0) << "a placeholder image";
}

}  // namespace uitest
