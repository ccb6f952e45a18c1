// CFGrowlAdditions: small free functions for strings, dates, files, folders, the running process,
// socket addresses, host names, property lists and file icons. Only copyIconDataForPath has a caller
// outside its tests: the program gives it to the volume notices of the operations layer as their
// icon provider. Failures are logged with a line beginning "in <function> in CFGrowlAdditions:" and
// give nothing (or an error code).
//
// Files here have one stream of data: there are no other forks to copy, no catalog records beyond
// the file's mode and times, and no folder change notices. The copy functions copy the data only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringConverter>
#include <QUrl>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"

namespace CFGrowlAdditions {

// The chunk the copy functions read and write at a time (5 MiB).
inline constexpr qint64 kCopyChunkBytes = 0x500000;

// The PNG bytes of the icon the desktop shows for the item at path (QFileIconProvider: a folder
// gets the folder icon), at its largest size. Nothing, and no log line, when no item exists there;
// nothing, logged, when the item has no icon. Main thread (the icon is drawn as a QPixmap).
std::optional<std::string> copyIconDataForPath(const std::string& path);
// The same for a file URL; nothing for an empty URL or one that is not local.
std::optional<QByteArray> copyIconDataForURL(const QUrl& url);

// The path's bytes as the file system takes them (the local 8-bit encoding); nothing when they do
// not fit a path (PATH_MAX with its terminating zero).
std::optional<QByteArray> createFileSystemRepresentationOfString(const QString& path);
// The date and time in the current locale, in its short date and time formats.
QString createStringWithDate(const QDateTime& date);
// The whole file decoded in encoding, unless a byte-order mark names another; nothing when the file
// cannot be read.
std::optional<QString> createStringWithContentsOfFile(const QString& path, QStringConverter::Encoding encoding);
// first, the UTF-16 unit, then second; the unit 0xFFFF stands for no character, an absent string
// for an empty one.
QString createStringWithStringAndCharacterAndString(const std::optional<QString>& first, char16_t character,
                                                    const std::optional<QString>& second);
// string in encoding, as a zero-terminated text.
QByteArray copyCString(const QString& string, QStringConverter::Encoding encoding);
// The running program's name (its executable's file name).
QString copyCurrentProcessName();
// The running program's location: its executable.
std::optional<QUrl> copyCurrentProcessURL();
std::optional<QString> copyCurrentProcessPath();
// The folder for temporary items ($TMPDIR or /tmp), made when missing.
std::optional<QUrl> copyTemporaryFolderURL();
std::optional<QString> copyTemporaryFolderPath();
// The whole file's bytes; nothing when it cannot be opened or is not a regular file.
std::optional<QByteArray> readFile(const char* path);
// The program of that name on the search path, or nothing.
std::optional<QUrl> copyURLForApplication(const QString& name);

// A socket address (struct sockaddr bytes) as text: "a.b.c.d:port" for IPv4, "[address]:port" for
// IPv6 (port from network byte order), "IPv4 un-ntopable" / "IPv6 un-ntopable" when the address
// cannot be written (too short among them), "neither IPv6 nor IPv4" for any other family.
QString createStringWithAddressData(const QByteArray& address);
// The host name of a socket address (a name is required, 1025 bytes at most); nothing when the
// lookup fails or the address is not a whole IPv4 or IPv6 one.
std::optional<QString> createHostNameForAddressData(const QByteArray& address);

// Makes the folder name (cut to 65535 UTF-16 units) inside parent, or takes the one already there,
// and answers its URL. Without a parent the current working folder is the parent (and without a
// name too, its URL is the answer as is); without a name the parent itself is made inside its own
// parent. A name that is not one path component ("", ".", "..", a "/" or a zero in it) gives
// nothing, as does a folder that cannot be made.
std::optional<QUrl> createURLByMakingDirectoryAtURLWithName(const std::optional<QUrl>& parent,
                                                            const std::optional<QString>& name);
// Copies the regular file into folder under its own name and answers the copy's URL; nothing when
// the copy failed.
std::optional<QUrl> createURLByCopyingFileFromURLToDirectoryURL(const QUrl& file, const QUrl& folder);
// Copies the file's data (its only fork) with copyFork; 0 or the error (an errno value).
int GrowlCopyObjectSync(const QString& source, const QString& folder, QString* copyPath = nullptr);
// Creates folder/<source's name> (an existing file of that name is replaced, never followed as a
// link), copies the data in chunks of 5 MiB and gives it the source's mode and times. 0 or the
// first error (an errno value); a failed copy leaves no file behind. A source that is not a regular
// file, or that is the destination itself, is refused.
int copyFork(const QString& source, const QString& folder, QString* copyPath = nullptr);

// A property list read from a file URL (XML or binary); its format and the reason of a failure
// when asked.
std::optional<brelvox::foundation::PropertyList> createPropertyListFromURL(
    const QUrl& url, brelvox::foundation::PlistFormat* format = nullptr, QString* error = nullptr);

}  // namespace CFGrowlAdditions
