// The poster picture of a movie file: the program's picture decoder reads the file at m_strMovPath; a
// movie it cannot read gives no poster. Nothing in the program makes one.
#pragma once

#include <QImage>
#include <QString>

class MovToImag {
public:
    const QString& strMovPath() const { return m_strMovPath; }
    void setStrMovPath(QString path) { m_strMovPath = std::move(path); }
    const QString& strDestPath() const { return m_strDestPath; }
    void setStrDestPath(QString path) { m_strDestPath = std::move(path); }
    bool bExecute() const { return m_bExecute; }
    const QImage& pImage() const { return m_pImage; }
    void setPImage(QImage image) { m_pImage = std::move(image); }

    // Clears the flag, then takes the poster (none when the decoder cannot read the movie).
    void ExcuteInMainThread();
    // A copy of image at its size in pixels.
    static QImage imageFromCGImageRef(const QImage& image);

private:
    QString m_strMovPath;
    QString m_strDestPath;
    bool m_bExecute = true;
    QImage m_pImage;
};
