// The login-item registry as XDG autostart entries, and the file, string, address and icon
// utilities, each behaviour a row of one table where it can be.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <cstdio>
#include <functional>
#include <string>

#include "ui/controls/CFGrowlAdditions.h"
#include "ui/controls/UKLoginItemRegistry.h"
#include "uisupport/UiTest.h"

namespace {

using namespace CFGrowlAdditions;

// Returns the whole file, or an empty array when it cannot be opened, so a missing file and an
// empty one read the same.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// ASSERT_TRUE only leaves this helper, so a failed open skips the write but lets the calling test
// go on.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The autostart folder of the ui main's private configuration folder, emptied for the test.
struct Autostart {
    // The default member initializer of folder has already run when this body runs, so the folder
    // is known before it is erased.
    Autostart() {
        QDir(folder).removeRecursively();
        // Checks that the folder being erased lies under the temporary path, so that clearing it
        // cannot touch a real user autostart folder; being an EXPECT, it reports but does not
        // stop.
        EXPECT_TRUE(folder.startsWith(QDir::tempPath())) << "the test's own configuration folder";
    }
    ~Autostart() { QDir(folder).removeRecursively(); }
    // Sorted by name, so list comparisons such as the one after deletion do not depend on
    // directory order.
    QStringList entries() const { return QDir(folder).entryList({"*.desktop"}, QDir::Files, QDir::Name); }
    const QString folder = UKLoginItemRegistry::autostartFolder();
};

// Adds twice, then mixes in foreign and look-alike entries, so deletion is shown to match entries
// by the program in Exec and not by file name.
TEST(UKLoginItemRegistry, AddingWritesOneEntryForTheExecutableAndRemovingDeletesOnlyOurs) {
    Autostart autostart;
    const QString self = QCoreApplication::applicationFilePath();
    ASSERT_TRUE(UKLoginItemRegistry::addAppAsLoginItem());
    ASSERT_EQ(autostart.entries().size(), 1);
    // With exactly one entry present, front() is the file that addAppAsLoginItem wrote.
    const QString entry = autostart.folder + "/" + autostart.entries().front();
    EXPECT_EQ(entry, UKLoginItemRegistry::entryPath());
    const QString text = QString::fromUtf8(ReadAll(entry));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=" + UKLoginItemRegistry::execValueFor(self) + "\n")) << text.toStdString();
    // execProgram parses an Exec value back into its program, so this proves the written value
    // names this executable.
    EXPECT_EQ(UKLoginItemRegistry::execProgram(UKLoginItemRegistry::execValueFor(self)), self);

    ASSERT_TRUE(UKLoginItemRegistry::addAppAsLoginItem());
    EXPECT_EQ(autostart.entries().size(), 1) << "adding twice keeps one entry";

    // Another application's entry, and one of ours under another name with quoting.
    Write(autostart.folder + "/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other --x\n");
    // Same program, but quoted and with an argument under a different file name: deletion must
    // still recognise it as ours.
    Write(autostart.folder + "/again.desktop",
          ("[Desktop Entry]\nName=Again\nExec=\"" + self + "\" --hidden\n").toUtf8());
    // The path with "-helper" appended is a different program that only shares a prefix; it must
    // survive deletion.
    Write(autostart.folder + "/prefix.desktop", ("[Desktop Entry]\nName=P\nExec=" + self + "-helper\n").toUtf8());
    UKLoginItemRegistry::addAppAsLaunchAgents();
    UKLoginItemRegistry::deleteAppFromLaunchAgents();
    // Our entry plus the three written above gives 4, so neither launch-agent call added or
    // removed a file.
    EXPECT_EQ(autostart.entries().size(), 4) << "the launch-agent operations do nothing";

    ASSERT_TRUE(UKLoginItemRegistry::deleteAppFromLoginItem());
    // Both our entry and again.desktop are gone; other.desktop and prefix.desktop remain, in name
    // order.
    EXPECT_EQ(autostart.entries(), (QStringList{"other.desktop", "prefix.desktop"}));
    EXPECT_TRUE(ReadAll(autostart.folder + "/other.desktop").contains("Exec=/usr/bin/other"));
}

TEST(UKLoginItemRegistry, ExecValuesRoundTripAndHostileOnesNameNoProgram) {
    // Paths with spaces, quotes, dollar, percent, backslash and backtick each exercise a different
    // kind of escaping.
    for (const QString& program : {QString("/opt/brelvox/bin/brelvox"), QString("/home/a b/Brelvox \"x\"/brel$vox"),
                                  QString("/p/100%/back\\slash"), QString("/p/`tick`")}) {
        // Before parsing, doubled backslashes are collapsed to single ones, so execProgram
        // receives the value with that layer of escaping undone.
        EXPECT_EQ(UKLoginItemRegistry::execProgram(UKLoginItemRegistry::execValueFor(program).replace("\\\\", "\\")),
                  program)
            << program.toStdString();
    }
    struct Case {
        const char* exec;
        std::optional<QString> program;
    };
    // Empty, blank, lone-quote, unterminated, empty-quoted and quote-then-backslash values name no
    // program. "%U" is a separate argument and is dropped. Leading spaces are skipped and \"
    // inside quotes becomes a quote, giving /a"b. "%%" in the program becomes one "%".
    const Case cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\"", std::nullopt},
        {"\"/unterminated arg", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"\\", std::nullopt},
        {"/bin/x %U", QString("/bin/x")},
        {"  \"/a\\\"b\" c", QString("/a\"b")},
        {"/50%% -x", QString("/50%")},
    };
    for (const Case& c : cases) EXPECT_EQ(UKLoginItemRegistry::execProgram(c.exec), c.program) << c.exec;
}

// A null QImage comes back when the bytes are not a decodable PNG.
QImage LoadPng(const std::string& bytes) {
    return QImage::fromData(QByteArray::fromStdString(bytes), "PNG");
}

// Builds the raw bytes of an IPv4 socket address, with the port in network order through htons, as
// the address-data functions take them.
QByteArray Address4(const char* text, int port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, text, &in.sin_addr);
    return QByteArray(reinterpret_cast<const char*>(&in), sizeof in);
}

// The IPv6 counterpart of Address4, the full sockaddr_in6 laid out byte for byte.
QByteArray Address6(const char* text, int port) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(uint16_t(port));
    inet_pton(AF_INET6, text, &in6.sin6_addr);
    return QByteArray(reinterpret_cast<const char*>(&in6), sizeof in6);
}

// Whatever the program writes to standard error while run runs.
std::string StandardErrorOf(const std::function<void()>& run) {
    // Used both to check that a call logs nothing and to keep expected log lines out of the test
    // output.
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

TEST(CFGrowlAdditions, TheUtilitiesTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // parent/existing is the folder the "taken when it exists" row expects to find already made.
    QDir().mkpath(root + "/parent/existing");
    QByteArray payload;
    // Over 12 MiB of bytes that change with position and with each 2048-byte block, so a dropped,
    // repeated or misordered chunk changes the copy; in 5 MiB pieces this is two full pieces and a
    // short third.
    for (int i = 0; i < 12 * 1024 * 1024 + 7; ++i) payload.append(char(i * 131 + (i >> 11)));
    Write(root + "/source.bin", payload);
    QDir().mkpath(root + "/into");
    // The destination already holds a 20 MiB file, longer than the payload, so a copy that
    // overwrote without truncating would leave extra bytes and fail the size check.
    Write(root + "/into/source.bin", QByteArray(20 * 1024 * 1024, 'x'));  // longer than the copy: replaced

    struct Row {
        const char* what;
        std::function<void()> check;
    };
    // Rows run in the order listed and share root: the plist row reads latin.txt, which the
    // file-reading row writes, and the refusal row checks the source after the copy row.
    const Row rows[] = {
        {"icon of a missing path: nothing, no log line",
         [&] {
             std::optional<std::string> icon;
             const std::string log =
                 StandardErrorOf([&] { icon = copyIconDataForPath((root + "/missing").toStdString()); });
             EXPECT_FALSE(icon);
             EXPECT_EQ(log, "");
         }},
        {"icon of a folder: PNG bytes of the folder icon, not the file icon",
         [&] {
             // root is a folder, so the provider's folder icon is the one expected.
             const std::optional<std::string> icon = copyIconDataForPath(root.toStdString());
             ASSERT_TRUE(icon);
             const QImage image = LoadPng(*icon);
             ASSERT_FALSE(image.isNull());
             const QSize size = image.size();
             const QFileIconProvider provider;
             // The expected icons are rendered at the decoded image's own size, so the comparison
             // is pixel for pixel.
             const QImage folder = provider.icon(QFileIconProvider::Folder).pixmap(size).toImage();
             const QImage file = provider.icon(QFileIconProvider::File).pixmap(size).toImage();
             // Both sides are converted to ARGB32 so a difference in pixel format alone cannot
             // make equal pixels compare unequal.
             EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), folder.convertToFormat(QImage::Format_ARGB32));
             // Not matching the file icon shows that the folder kind was picked, and not a generic
             // icon.
             EXPECT_NE(image.convertToFormat(QImage::Format_ARGB32), file.convertToFormat(QImage::Format_ARGB32));
         }},
        {"join with 0xFFFF: the strings directly",
         [&] { EXPECT_EQ(createStringWithStringAndCharacterAndString(QString("ab"), 0xFFFF, QString("cd")), "abcd"); }},
        {"join with a unit between",
         [&] { EXPECT_EQ(createStringWithStringAndCharacterAndString(QString("ab"), u'/', QString("cd")), "ab/cd"); }},
        {"join of absent strings and a unit: the unit alone",
         [&] { EXPECT_EQ(createStringWithStringAndCharacterAndString(std::nullopt, u'\u00e9', std::nullopt), "\u00e9"); }},
        {"join of absent strings and no unit: empty",
         [&] { EXPECT_EQ(createStringWithStringAndCharacterAndString(std::nullopt, 0xFFFF, std::nullopt), ""); }},
        {"IPv4 port 80",
         [&] { EXPECT_EQ(createStringWithAddressData(Address4("192.168.1.20", 80)), "192.168.1.20:80"); }},
        {"IPv6 port 80",
         [&] { EXPECT_EQ(createStringWithAddressData(Address6("fe80::1:2", 80)), "[fe80::1:2]:80"); }},
        {"another family",
         [&] {
             // A zeroed sockaddr with the AF_UNIX family falls into the fallback text.
             sockaddr unix{};
             unix.sa_family = AF_UNIX;
             EXPECT_EQ(createStringWithAddressData(QByteArray(reinterpret_cast<const char*>(&unix), sizeof unix)),
                       "neither IPv6 nor IPv4");
         }},
        {"addresses cut short",
         [&] {
             // Six bytes hold an IPv4 family but not the whole address, and 12 bytes of an IPv6
             // one likewise, so the family is named but cannot be formatted.
             EXPECT_EQ(createStringWithAddressData(Address4("1.2.3.4", 80).left(6)), "IPv4 un-ntopable");
             EXPECT_EQ(createStringWithAddressData(Address6("::1", 80).left(12)), "IPv6 un-ntopable");
             // One byte, or none, is too short to count as either family.
             EXPECT_EQ(createStringWithAddressData(QByteArray(1, '\x02')), "neither IPv6 nor IPv4");
             EXPECT_EQ(createStringWithAddressData(QByteArray()), "neither IPv6 nor IPv4");
             // Host-name lookup gives nothing for short or empty data instead of reading past it.
             EXPECT_FALSE(createHostNameForAddressData(Address6("::1", 80).left(20)));
             EXPECT_FALSE(createHostNameForAddressData(QByteArray()));
         }},
        {"a folder made by name inside a parent, and taken when it exists",
         [&] {
             const auto made = createURLByMakingDirectoryAtURLWithName(QUrl::fromLocalFile(root + "/parent"),
                                                                       QString("made"));
             ASSERT_TRUE(made);
             EXPECT_EQ(made->toLocalFile(), root + "/parent/made");
             EXPECT_TRUE(QFileInfo(root + "/parent/made").isDir());
             // An existing folder of that name is returned rather than refused.
             EXPECT_EQ(createURLByMakingDirectoryAtURLWithName(QUrl::fromLocalFile(root + "/parent"), QString("existing")),
                       QUrl::fromLocalFile(root + "/parent/existing"));
         }},
        {"no name: the parent's own URL (made in its parent)",
         [&] {
             EXPECT_EQ(createURLByMakingDirectoryAtURLWithName(QUrl::fromLocalFile(root + "/parent"), std::nullopt),
                       QUrl::fromLocalFile(root + "/parent"));
             // A parent that does not exist yet is created and returned.
             EXPECT_EQ(createURLByMakingDirectoryAtURLWithName(QUrl::fromLocalFile(root + "/fresh"), std::nullopt),
                       QUrl::fromLocalFile(root + "/fresh"));
             EXPECT_TRUE(QFileInfo(root + "/fresh").isDir());
             // With neither URL nor name, the current directory is the answer.
             EXPECT_EQ(createURLByMakingDirectoryAtURLWithName(std::nullopt, std::nullopt),
                       QUrl::fromLocalFile(QDir::currentPath()));
         }},
        {"names that are no single folder name make nothing",
         [&] {
             // Empty, dot, dot-dot and names with a slash are rejected; standard error is captured
             // to keep their log lines out of the output.
             for (const QString& name : {QString(""), QString("."), QString(".."), QString("../escape"), QString("a/b")}) {
                 std::optional<QUrl> made;
                 StandardErrorOf([&] {
                     made = createURLByMakingDirectoryAtURLWithName(QUrl::fromLocalFile(root + "/parent"), name);
                 });
                 EXPECT_FALSE(made) << name.toStdString();
             }
             // Proves "../escape" did not create a folder beside parent.
             EXPECT_FALSE(QFileInfo(root + "/escape").exists());
         }},
        {"a file copied into a folder equals its source byte for byte, keeping mode and times",
         [&] {
             // Mode 0640 and fixed access and modification times are set on the source so the
             // copy's metadata can be checked against known values.
             ASSERT_EQ(::chmod(QFile::encodeName(root + "/source.bin").constData(), 0640), 0);
             const timespec times[2] = {{1262304000, 0}, {1262304000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root + "/source.bin").constData(), times, 0), 0);
             const auto copy = createURLByCopyingFileFromURLToDirectoryURL(QUrl::fromLocalFile(root + "/source.bin"),
                                                                           QUrl::fromLocalFile(root + "/into"));
             ASSERT_TRUE(copy);
             EXPECT_EQ(copy->toLocalFile(), root + "/into/source.bin");
             EXPECT_TRUE(ReadAll(root + "/into/source.bin") == payload) << "byte for byte, across 5 MiB chunks";
             const QFileInfo info(root + "/into/source.bin");
             EXPECT_EQ(info.size(), payload.size()) << "the longer file there before is replaced whole";
             EXPECT_EQ(info.lastModified().toSecsSinceEpoch(), 1262304000);
             // The mask includes ReadOther while the expected value lacks it, so the copy must
             // give read to user and group only, matching 0640.
             EXPECT_EQ(info.permissions() & (QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther),
                       QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
         }},
        {"a copy onto the source itself, of a folder or of a missing file is refused",
         [&] {
             // The first call copies source.bin into root, its own folder, so destination and
             // source would be the same file.
             StandardErrorOf([&] {
                 EXPECT_FALSE(createURLByCopyingFileFromURLToDirectoryURL(QUrl::fromLocalFile(root + "/source.bin"),
                                                                          QUrl::fromLocalFile(root)));
                 EXPECT_FALSE(createURLByCopyingFileFromURLToDirectoryURL(QUrl::fromLocalFile(root + "/parent"),
                                                                          QUrl::fromLocalFile(root + "/into")));
                 EXPECT_FALSE(createURLByCopyingFileFromURLToDirectoryURL(QUrl::fromLocalFile(root + "/none"),
                                                                          QUrl::fromLocalFile(root + "/into")));
             });
             EXPECT_TRUE(ReadAll(root + "/source.bin") == payload) << "the source is untouched";
             EXPECT_FALSE(QFileInfo(root + "/into/parent").exists());
             // Copying the fork of a folder fails with EINVAL.
             EXPECT_EQ(copyFork(root + "/parent", root + "/into"), EINVAL);
         }},
        {"file reading: whole bytes, a byte-order mark deciding the encoding",
         [&] {
             Write(root + "/latin.txt", "caf\xe9");
             // UTF-8 bytes behind a byte-order mark.
             Write(root + "/marked.txt", "\xef\xbb\xbf" "caf\xc3\xa9");
             EXPECT_EQ(readFile(QFile::encodeName(root + "/latin.txt").constData()), QByteArray("caf\xe9"));
             EXPECT_FALSE(readFile(QFile::encodeName(root + "/missing").constData()));
             EXPECT_FALSE(readFile(QFile::encodeName(root).constData())) << "a folder is no file";
             EXPECT_EQ(createStringWithContentsOfFile(root + "/latin.txt", QStringConverter::Latin1), "caf\u00e9");
             // The byte-order mark wins over the Latin-1 that was asked for, so both files yield
             // the same text.
             EXPECT_EQ(createStringWithContentsOfFile(root + "/marked.txt", QStringConverter::Latin1), "caf\u00e9");
             EXPECT_FALSE(createStringWithContentsOfFile(root + "/missing", QStringConverter::Utf8));
             // Encodes é as its two UTF-8 bytes.
             EXPECT_EQ(copyCString("caf\u00e9", QStringConverter::Utf8), QByteArray("caf\xc3\xa9"));
         }},
        {"property lists through libplist, XML and binary",
         [&] {
             brelvox::foundation::PropertyList list;
             list.SetString("Name", "Brelvox");
             ASSERT_TRUE(list.Save((root + "/x.plist").toStdString(), brelvox::foundation::PlistFormat::Xml));
             ASSERT_TRUE(list.Save((root + "/b.plist").toStdString(), brelvox::foundation::PlistFormat::Binary));
             brelvox::foundation::PlistFormat format{};
             // The format out-parameter reports how the file was stored, binary here and XML
             // below.
             auto read = createPropertyListFromURL(QUrl::fromLocalFile(root + "/b.plist"), &format);
             ASSERT_TRUE(read);
             EXPECT_EQ(read->GetString("Name"), "Brelvox");
             EXPECT_EQ(format, brelvox::foundation::PlistFormat::Binary);
             ASSERT_TRUE(createPropertyListFromURL(QUrl::fromLocalFile(root + "/x.plist"), &format));
             EXPECT_EQ(format, brelvox::foundation::PlistFormat::Xml);
             QString error;
             // A nullptr format is accepted, and the error text says why the file is refused.
             EXPECT_FALSE(createPropertyListFromURL(QUrl::fromLocalFile(root + "/latin.txt"), nullptr, &error));
             EXPECT_EQ(error, "not a property list");
         }},
        {"a date in the locale's short formats, in local time (TZ is pinned to UTC)",
         [&] {
             // The previous default locale is kept and restored so later tests format as before.
             const QLocale before;
             QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
             const QString text = createStringWithDate(QDateTime::fromSecsSinceEpoch(1578236645, Qt::UTC));
             QLocale::setDefault(before);
             // The space before "PM" differs between versions of the locale data.
             EXPECT_TRUE(text.startsWith("1/5/20 3:04") && text.endsWith("PM")) << text.toStdString();
         }},
        {"temporary folder, process, paths and programs",
         [&] {
             EXPECT_EQ(copyTemporaryFolderPath(), QDir::tempPath());
             EXPECT_EQ(copyCurrentProcessPath(), QCoreApplication::applicationFilePath());
             EXPECT_EQ(copyCurrentProcessName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
             EXPECT_EQ(createFileSystemRepresentationOfString("/a/caf\u00e9"), QByteArray("/a/caf\xc3\xa9"));
             // A 5000-character path is refused rather than converted.
             EXPECT_FALSE(createFileSystemRepresentationOfString(QString(5000, 'a')));
             EXPECT_TRUE(copyURLForApplication("sh"));
             EXPECT_FALSE(copyURLForApplication("no-such-program-brelvox"));
             // A name with a path part is not looked up as a program.
             EXPECT_FALSE(copyURLForApplication("../sh"));
         }},
    };
    for (const Row& row : rows) {
        // Tags each failure with the row's description, since all rows run inside one test.
        SCOPED_TRACE(row.what);
        row.check();
    }
}

}  // namespace
