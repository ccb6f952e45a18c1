// One item of the result window's cover flow: the preview of a file (or none while it is a
// placeholder), the identity of that image, the file's name as title and a version the view compares
// to know when to draw the item again. Main thread only: loaders hand their pictures to the window,
// which sets them here.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>

class Photo {
public:
    Photo(QImage image, QString imageID) : m_image(std::move(image)), m_imageID(std::move(imageID)) {}

    const QString& imageUID() const { return m_imageID; }
    // Always an image object (the one representation the cover flow shows).
    static constexpr const char* imageRepresentationType() { return "NSImage"; }
    const QImage& imageRepresentation() const { return m_image; }
    const QString& imageTitle() const { return m_imageName; }
    uint64_t imageVersion() const { return m_version; }

    void setImageRepresentation(QImage image) { m_image = std::move(image); }
    void setImageUID(QString imageID) { m_imageID = std::move(imageID); }
    void setName(QString name) { m_imageName = std::move(name); }
    // Adds 1: the view draws the item again.
    void setImageVersion() { ++m_version; }

private:
    QImage m_image;
    QString m_imageID;
    QString m_imageName;
    uint64_t m_version = 0;
};
