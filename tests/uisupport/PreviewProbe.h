// Checks of previews against the fixture's own pictures: the sums The Sleuth Kit's icat gave for the
// preview fixture's files, a found file's bytes as the operations layer reads them, QImageReader's
// picture of those bytes at the thumbnail size, and a colour comparison with room for JPEG rounding.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "bridge/Preview/IImageDecoder.h"
#include "bridge/Preview/Previews.h"
#include "bridge/Session/ScanSession.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/Utility/IFileNode.h"
#include "support/Fixtures.h"
#include "support/MediaFixture.h"

namespace uitest {

// The sums of every file in a fixture's listing (the preview fixture's by default).
inline std::set<std::string> IcatSums(const std::string& listing = "previews/previews.icat.txt") {
    std::set<std::string> sums;
    std::istringstream in(testsupport::ReadFile(testsupport::FixturePath(listing)));
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        if (a != std::string::npos && b != std::string::npos) sums.insert(line.substr(a + 1, b - a - 1));
    }
    return sums;
}

// The node's bytes as a new data-recovery object reads them.
inline std::string FoundBytes(IFileNode* node) {
    preview::RecoveryObject object = preview::NewRecoveryObject(ScanSession::Current().PreviewSource(), node);
    if (!object) return {};
    IFileReader* reader = object->SetRecoverNode(node);
    if (!reader) return {};
    std::string bytes(size_t(std::max<i64>(node->GetFileSize(), 0)), '\0');
    const u32 n = reader->ReadData(0, bytes.data(), u32(bytes.size()), nullptr);
    reader->Release();
    bytes.resize(n);
    return bytes;
}

// QImageReader's picture of bytes scaled to fit the thumbnail square (192 x 192).
inline QImage Reference(const std::string& bytes, int side = IImageDecoder::kThumbnailSide) {
    QByteArray array(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&array);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > side || size.height() > side))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    return reader.read();
}

inline bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 && std::abs(a.blue() - b.blue()) < 48;
}

// The mean colour of a picture (as 8-bit RGB).
inline testsupport::Rgb MeanColour(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return {};
    std::string rows;
    rows.reserve(size_t(rgba.width()) * rgba.height() * 4);
    for (int y = 0; y < rgba.height(); ++y)
        rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), size_t(rgba.width()) * 4);
    return testsupport::MeanRgba(reinterpret_cast<const uint8_t*>(rows.data()), rgba.width(), rgba.height());
}

// The picture is what an independent decoder showed of the media fixture's file called name: its size
// within a pixel of the reference's (which fits 192 x 192) or of size when one is given (a larger side),
// its proportions, its mean colour and the colours at its four quarter points close to the reference's.
inline testing::AssertionResult LikeMediaReference(const QImage& image, const std::string& name,
                                                    QSize size = QSize()) {
    if (image.isNull()) return testing::AssertionFailure() << name << ": no picture";
    const testsupport::MediaReference& want = testsupport::MediaFixture::Get().Reference(name);
    if (!size.isValid()) size = QSize(want.width, want.height);
    if (std::abs(image.width() - size.width()) > 1 || std::abs(image.height() - size.height()) > 1)
        return testing::AssertionFailure() << name << ": " << image.width() << " x " << image.height() << ", not "
                                           << size.width() << " x " << size.height();
    const double ratio = double(want.width) / want.height;
    if (std::abs(double(image.width()) / image.height() - ratio) > 0.03)
        return testing::AssertionFailure() << name << ": proportions " << image.width() << " x " << image.height();
    const testsupport::Rgb mean = MeanColour(image);
    if (!testsupport::NearRgb(mean, want.mean, 10))
        return testing::AssertionFailure() << name << ": mean colour " << testsupport::RgbText(mean) << ", not "
                                           << testsupport::RgbText(want.mean);
    const double points[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    for (size_t i = 0; i < 4; ++i) {
        const QColor c = image.pixelColor(int(points[i][0] * image.width()), int(points[i][1] * image.height()));
        const testsupport::Rgb got{c.red(), c.green(), c.blue()};
        if (!testsupport::NearRgb(got, want.probes[i], 40))
            return testing::AssertionFailure() << name << ": point " << i << " " << testsupport::RgbText(got)
                                               << ", not " << testsupport::RgbText(want.probes[i]);
    }
    return testing::AssertionSuccess();
}

}  // namespace uitest
