/*
 * File and system helpers as free functions that report failure through std::optional or an errno
 * code rather than by throwing. They cover file icons as PNG bytes, path encoding, whole-file
 * reads, the process and temporary folder locations, socket addresses as text and host names,
 * making folders, copying a file's data with its mode and times, and loading property lists.
 * Several build on one another: readFile backs string and property-list loading,
 * copyCurrentProcessURL backs the path and the name, and copyFork backs the URL copy. Failures
 * worth noting are written to stderr, tagged with the function's name.
 */
#include "ui/controls/CFGrowlAdditions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace CFGrowlAdditions {

namespace {

// The side of the icon when the icon names no sizes of its own.
constexpr int kDefaultIconSide = 128;
// A given folder name is cut to this many UTF-16 units before it is checked.
constexpr qsizetype kMaxNameUnits = 65535;

void Log(const char* function, const QString& text) {
    std::fprintf(stderr, "in %s in CFGrowlAdditions: %s\n", function, qPrintable(text));
}

// Falls back to EIO so that a failure whose errno was left at 0 is never reported as success.
int Errno() { return errno ? errno : EIO; }

// Writes all of bytes, across short writes and interruptions.
bool WriteAll(int fd, const char* bytes, size_t size) {
    // A short write advances the pointer and retries the rest; a zero-byte write counts as failure
    // so the loop cannot spin forever.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

std::optional<QByteArray> copyIconDataForURL(const QUrl& url) {
    // Only a local file URL has an icon here; an empty or remote URL gives nothing.
    if (url.isEmpty() || !url.isLocalFile()) return std::nullopt;
    const QFileInfo item(url.toLocalFile());
    if (!item.exists()) return std::nullopt;  // no item: nothing, and no log line
    const QIcon icon = QFileIconProvider().icon(item);
    if (icon.isNull()) {
        Log("copyIconDataForURL", QStringLiteral("could not get icon for %1: GetIconRefFromFileInfo returned %2")
                                      .arg(url.toString())
                                      .arg(-1));
        return std::nullopt;
    }
    // The largest listed size by area wins, starting from 128 x 128: sizes 16x16 and 256x256 give
    // 256x256, and an icon that lists none is drawn at 128.
    QSize side(kDefaultIconSide, kDefaultIconSide);
    for (const QSize& size : icon.availableSizes()) {
        if (size.width() * size.height() > side.width() * side.height()) side = size;
    }
    const QImage image = icon.pixmap(side).toImage();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A null image or a failed PNG encode is logged and gives nothing; the -1 in the log text is
    // fixed.
    if (image.isNull() || !image.save(&buffer, "PNG")) {
        Log("copyIconDataForURL", QStringLiteral("could not get icon for %1: IconRefToIconFamily returned %2")
                                      .arg(url.toString())
                                      .arg(-1));
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> copyIconDataForPath(const std::string& path) {
    // An empty path returns before any URL is built; the PNG bytes come back unchanged as a
    // std::string.
    if (path.empty()) return std::nullopt;
    const std::optional<QByteArray> bytes = copyIconDataForURL(QUrl::fromLocalFile(QString::fromStdString(path)));
    if (!bytes) return std::nullopt;
    return bytes->toStdString();
}

std::optional<QByteArray> createFileSystemRepresentationOfString(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    // The encoded bytes plus a terminating NUL must fit in PATH_MAX, so an encoding of exactly
    // PATH_MAX bytes is refused.
    if (bytes.size() + 1 > PATH_MAX) return std::nullopt;
    return bytes;
}

QString createStringWithDate(const QDateTime& date) {
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

std::optional<QString> createStringWithContentsOfFile(const QString& path, QStringConverter::Encoding encoding) {
    const std::optional<QByteArray> bytes = readFile(QFile::encodeName(path).constData());
    if (!bytes) return std::nullopt;
    // A byte order mark found in the data overrides the given encoding; without one, the caller's
    // encoding decodes the bytes.
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(*bytes);
    QStringDecoder decode(marked.value_or(encoding));
    return QString(decode(*bytes));
}

QString createStringWithStringAndCharacterAndString(const std::optional<QString>& first, char16_t character,
                                                    const std::optional<QString>& second) {
    QString out = first.value_or(QString());
    // 0xFFFF means "no character", so the two strings are simply joined; a missing string counts
    // as empty.
    if (character != 0xFFFF) out += QChar(character);
    out += second.value_or(QString());
    return out;
}

QByteArray copyCString(const QString& string, QStringConverter::Encoding encoding) {
    QStringEncoder encode(encoding);
    return QByteArray(encode(string));
}

QString copyCurrentProcessName() {
    const std::optional<QString> path = copyCurrentProcessPath();
    if (!path) {
        Log("copyCurrentProcessName", QStringLiteral("Could not get process name because CopyProcessName returned %1")
                                          .arg(-1));
        return {};
    }
    return QFileInfo(*path).fileName();
}

std::optional<QUrl> copyCurrentProcessURL() {
    QString path;
    // The application object's path is used only when one exists; otherwise the Linux
    // /proc/self/exe link is read, and a failure there leaves the path empty.
    if (QCoreApplication::instance()) path = QCoreApplication::applicationFilePath();
    if (path.isEmpty()) {
        std::error_code ec;
        path = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    }
    if (path.isEmpty()) return std::nullopt;
    return QUrl::fromLocalFile(path);
}

std::optional<QString> copyCurrentProcessPath() {
    const std::optional<QUrl> url = copyCurrentProcessURL();
    if (!url) return std::nullopt;
    return url->toLocalFile();
}

std::optional<QString> copyTemporaryFolderPath() {
    const QString folder = QDir::tempPath();
    // mkpath creates the folder if it is missing and succeeds if it already exists.
    if (!QDir().mkpath(folder)) {
        Log("copyTemporaryFolderPath",
            QStringLiteral("Could not locate temporary folder because FSFindFolder returned %1").arg(-1));
        return std::nullopt;
    }
    return folder;
}

std::optional<QUrl> copyTemporaryFolderURL() {
    const std::optional<QString> path = copyTemporaryFolderPath();
    if (!path) return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

std::optional<QByteArray> readFile(const char* path) {
    if (!path) return std::nullopt;
    // Not blocking on a named pipe or a device: only a regular file is read.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Every early return closes the descriptor; a directory or other non-regular file gives
    // nothing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    // Reads 64 KiB at a time until read returns 0. EINTR is retried; any other error discards
    // everything read so far.
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(chunk.data(), qsizetype(n));
    }
    ::close(fd);
    return bytes;
}

std::optional<QUrl> copyURLForApplication(const QString& name) {
    // Only a bare program name is looked up on the executable search path; a name containing a
    // slash is refused.
    if (name.isEmpty() || name.contains(u'/')) return std::nullopt;
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) return std::nullopt;
    return QUrl::fromLocalFile(found);
}

QString createStringWithAddressData(const QByteArray& address) {
    sa_family_t family = 0;
    if (size_t(address.size()) < sizeof family) return QStringLiteral("neither IPv6 nor IPv4");
    std::memcpy(&family, address.constData(), sizeof family);
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        sockaddr_in in{};
        if (size_t(address.size()) < sizeof in) return QStringLiteral("IPv4 un-ntopable");
        std::memcpy(&in, address.constData(), sizeof in);
        if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return QStringLiteral("IPv4 un-ntopable");
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(in.sin_port));
    }
    if (family == AF_INET6) {
        sockaddr_in6 in6{};
        if (size_t(address.size()) < sizeof in6) return QStringLiteral("IPv6 un-ntopable");
        std::memcpy(&in6, address.constData(), sizeof in6);
        if (!inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text)) return QStringLiteral("IPv6 un-ntopable");
        return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text)).arg(ntohs(in6.sin6_port));
    }
    return QStringLiteral("neither IPv6 nor IPv4");
}

std::optional<QString> createHostNameForAddressData(const QByteArray& address) {
    sa_family_t family = 0;
    if (size_t(address.size()) < sizeof family) return std::nullopt;
    std::memcpy(&family, address.constData(), sizeof family);
    sockaddr_storage storage{};
    socklen_t length = 0;
    // The copy length follows from the family; an unknown family leaves it 0 and gives nothing.
    if (family == AF_INET) length = sizeof(sockaddr_in);
    else if (family == AF_INET6) length = sizeof(sockaddr_in6);
    if (length == 0 || size_t(address.size()) < length) return std::nullopt;
    std::memcpy(&storage, address.constData(), length);
    char host[1025] = {};
    // NI_NAMEREQD makes the lookup fail instead of returning numeric text, so only a real host
    // name comes back.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    return QString::fromLatin1(host);
}

std::optional<QUrl> createURLByMakingDirectoryAtURLWithName(const std::optional<QUrl>& parent,
                                                            const std::optional<QString>& name) {
    // With a parent, the name is made inside it. With no parent and no name, the current folder's
    // URL returns and nothing is created. With no parent but a name, the name is made in the
    // current folder.
    QString parentPath;
    if (parent) {
        if (!parent->isLocalFile()) return std::nullopt;
        parentPath = parent->toLocalFile();
    } else {
        parentPath = QDir::currentPath();
        if (!name) return QUrl::fromLocalFile(parentPath);
    }
    QString folderName;
    if (name) {
        folderName = name->left(kMaxNameUnits);
    } else {
        const QFileInfo self(QDir::cleanPath(parentPath));
        folderName = self.fileName();
        parentPath = self.path();
    }
    // Only a single, real path component is accepted: no empty name, "." or "..", slash or NUL.
    if (folderName.isEmpty() || folderName == u'.' || folderName == QLatin1String("..") ||
        folderName.contains(u'/') || folderName.contains(QChar(0))) {
        Log("createURLByMakingDirectoryAtURLWithName", QStringLiteral("not a folder name: \"%1\"").arg(folderName));
        return std::nullopt;
    }
    const QString path = QDir(parentPath).filePath(folderName);
    const QByteArray encoded = QFile::encodeName(path);
    // An existing entry is accepted here, then the stat below requires it to be a folder, so an
    // existing file of that name fails.
    if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST) {
        Log("createURLByMakingDirectoryAtURLWithName",
            QStringLiteral("could not create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Log("createURLByMakingDirectoryAtURLWithName", QStringLiteral("%1 is not a folder").arg(path));
        return std::nullopt;
    }
    return QUrl::fromLocalFile(path);
}

// Returns 0 or an errno value. The copy takes the source's file name inside folder, and copyPath
// is set only on success.
int copyFork(const QString& source, const QString& folder, QString* copyPath) {
    const QByteArray from = QFile::encodeName(source);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return Errno();
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A source that is not a regular file gives EINVAL.
        const int error = S_ISREG(st.st_mode) ? Errno() : EINVAL;
        ::close(in);
        return error;
    }
    const QString target = QDir(folder).filePath(QFileInfo(source).fileName());
    const QByteArray to = QFile::encodeName(target);
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0 && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
        ::close(in);
        Log("copyFork", QStringLiteral("%1 is the source itself").arg(target));
        return EINVAL;  // copying a file onto itself would truncate it
    }
    // O_NOFOLLOW makes the open fail on a symlink at the target; an existing regular file there is
    // truncated and overwritten.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (out < 0) {
        const int error = Errno();
        ::close(in);
        return error;
    }
    int error = 0;
    std::vector<char> chunk(static_cast<size_t>(kCopyChunkBytes));
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Errno();
            break;
        }
        if (n == 0) break;
        if (!WriteAll(out, chunk.data(), size_t(n))) {
            error = Errno();
            break;
        }
    }
    // The mode is set again because the create mode is masked and ignored for an existing file.
    // The times are set after all data is written, so the writes do not move the modification
    // time.
    if (error == 0 && ::fchmod(out, st.st_mode & 07777) != 0) error = Errno();
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (error == 0 && ::futimens(out, times) != 0) error = Errno();
    if (::close(out) != 0 && error == 0) error = Errno();
    ::close(in);
    // On any failure, the partly written target is removed.
    if (error != 0) {
        ::unlink(to.constData());
        return error;
    }
    if (copyPath) *copyPath = target;
    return 0;
}

int GrowlCopyObjectSync(const QString& source, const QString& folder, QString* copyPath) {
    // The data is a file's only fork here.
    return copyFork(source, folder, copyPath);
}

std::optional<QUrl> createURLByCopyingFileFromURLToDirectoryURL(const QUrl& file, const QUrl& folder) {
    if (!file.isLocalFile() || !folder.isLocalFile()) return std::nullopt;
    QString copy;
    const int error = GrowlCopyObjectSync(file.toLocalFile(), folder.toLocalFile(), &copy);
    if (error != 0) {
        Log("createURLByCopyingFileFromURLToDirectoryURL",
            QStringLiteral("could not copy %1: %2").arg(file.toString(), QString::fromLocal8Bit(std::strerror(error))));
        return std::nullopt;
    }
    return QUrl::fromLocalFile(copy);
}

std::optional<brelvox::foundation::PropertyList> createPropertyListFromURL(const QUrl& url,
                                                                           brelvox::foundation::PlistFormat* format,
                                                                           QString* error) {
    using brelvox::foundation::PropertyList;
    // Records the reason when the caller asked for it.
    const auto fail = [&](const QString& reason) -> std::optional<PropertyList> {
        if (error) *error = reason;
        return std::nullopt;
    };
    if (!url.isLocalFile()) return fail(QStringLiteral("not a file URL"));
    std::optional<QByteArray> bytes = readFile(QFile::encodeName(url.toLocalFile()).constData());
    if (!bytes) return fail(QStringLiteral("cannot read %1").arg(url.toLocalFile()));
    // Size is checked before parsing, so an oversized file is never handed to the parser.
    if (size_t(bytes->size()) > PropertyList::kMaxFileBytes) return fail(QStringLiteral("too large"));
    std::optional<PropertyList> list = PropertyList::Parse(bytes->toStdString());
    if (!list) return fail(QStringLiteral("not a property list"));
    // The format is Binary when the data starts with "bplist" and Xml otherwise.
    if (format) {
        *format = bytes->startsWith("bplist") ? brelvox::foundation::PlistFormat::Binary
                                              : brelvox::foundation::PlistFormat::Xml;
    }
    return list;
}

}  // namespace CFGrowlAdditions
