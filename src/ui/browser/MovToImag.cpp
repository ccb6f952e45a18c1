/*
 * Decodes a movie file's poster with the program's image decoder and keeps it as an ARGB32
 * premultiplied image.
 */
#include "ui/browser/MovToImag.h"

#include <QPainter>

#include "bridge/Preview/IImageDecoder.h"
#include "ui/kit/ImageDecoder.h"

void MovToImag::ExcuteInMainThread() {
    m_bExecute = false;
    IImageDecoder* decoder = GetImageDecoder();
    // With no decoder there is no poster, and the result is a null image.
    const IconImage poster = decoder ? decoder->DecodeFile(m_strMovPath.toStdString()) : nullptr;
    m_pImage = imageFromCGImageRef(kit::ImageDecoder::ImageOf(poster));
}

QImage MovToImag::imageFromCGImageRef(const QImage& image) {
    if (image.isNull()) return {};
    // The copy has the source's size, is cleared to transparent, and then the source is drawn over
    // it.
    QImage copy(image.width(), image.height(), QImage::Format_ARGB32_Premultiplied);
    copy.fill(Qt::transparent);
    QPainter painter(&copy);
    painter.drawImage(QRect(0, 0, image.width(), image.height()), image);
    painter.end();
    return copy;
}
