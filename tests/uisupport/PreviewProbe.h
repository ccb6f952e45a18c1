// Checks of previews against the fixture's own pictures: the sums The Sleuth Kit's icat gave for the
// preview fixture's files, a found file's bytes as the operations layer reads them, QImageReader's
// picture of those bytes at the thumbnail size, and a colour comparison with room for JPEG rounding.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "bridge/Preview/IImageDecoder.h"
#include "bridge/Preview/Previews.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/Utility/IFileNode.h"
#include "support/Fixtures.h"

namespace uitest {

// The sums of every file in the preview fixture's listing.
inline std::set<std::string> IcatSums() {
    std::set<std::string> sums;
    std::istringstream in(testsupport::ReadFile(testsupport::FixturePath("previews/previews.icat.txt")));
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        if (a != std::string::npos && b != std::string::npos) sums.insert(line.substr(a + 1, b - a - 1));
    }
    return sums;
}

// The node's bytes as a new data-recovery object reads them.
inline std::string FoundBytes(IFileNode* node) {
    preview::RecoveryObject object = preview::NewRecoveryObject(node);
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

}  // namespace uitest
