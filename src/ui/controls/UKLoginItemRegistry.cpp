/*
 * This file manages a desktop autostart entry for the running program in the XDG autostart folder.
 * addAppAsLoginItem writes an entry named after the executable's file name, with an Exec value
 * built by execValueFor. deleteAppFromLoginItem scans every .desktop file there and takes the Exec
 * of its [Desktop Entry] group. It undoes the string escapes and then the command-line quoting
 * through execProgram. It removes each file whose program equals the application path. The two
 * escaping layers mirror each other, so an entry written here is recognised when removing.
 */
#include "ui/controls/UKLoginItemRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/ConfigPaths.h"

namespace {

// Autostart entries are a few lines; anything larger is no entry of ours.
constexpr size_t kMaxEntryBytes = 64 * 1024;

// Undoes the escapes of a desktop entry's string value (\s \n \t \r \\).
QString UnescapeValue(const QString& value) {
    // For example, a\sb becomes "a b". A lone trailing backslash is kept, and an unknown escape
    // such as \q stays as both characters.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == u's') out += u' ';
        else if (next == u'n') out += u'\n';
        else if (next == u't') out += u'\t';
        else if (next == u'r') out += u'\r';
        else if (next == u'\\') out += u'\\';
        else out += QString(u'\\') + next;
    }
    return out;
}

// The Exec value of the [Desktop Entry] group of an entry's text, or nothing.
std::optional<QString> ExecOf(const QString& text) {
    // Only keys under [Desktop Entry] count, and the first Exec found there wins; an Exec in any
    // other group is ignored.
    bool inEntry = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || line.left(equals).trimmed() != QLatin1String("Exec")) continue;
        return UnescapeValue(line.mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

}  // namespace

QString UKLoginItemRegistry::autostartFolder() {
    // The settings folder is $XDG_CONFIG_HOME/Brelvox: its parent is the XDG configuration folder.
    const std::filesystem::path settings(brelvox::foundation::UserConfigDirectory());
    // For example, a settings folder of ~/.config/X gives ~/.config/autostart.
    return QString::fromStdString((settings.parent_path() / "autostart").string());
}

QString UKLoginItemRegistry::applicationPath() {
    // Without an application object, the path comes from /proc/self/exe. If that read fails, ec is
    // set and the result is an empty string.
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    std::error_code ec;
    return QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe", ec).string());
}

QString UKLoginItemRegistry::entryPath() {
    // The entry file is named after the executable's file name alone, so two programs with the
    // same file name share one entry path.
    return autostartFolder() + u'/' + QFileInfo(applicationPath()).fileName() + QLatin1String(".desktop");
}

QString UKLoginItemRegistry::execValueFor(const QString& program) {
    // Quoted (with " ` $ \ escaped) when it holds a reserved character; % is doubled either way; then
    // the string value's own escape of the backslash.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    // Any single reserved character makes the whole program quoted. For example, "/opt/my app"
    // becomes "\"/opt/my app\"", while /opt/50%/app gets no quotes and becomes /opt/50%%/app.
    for (QChar c : program) quote = quote || reserved.contains(c);
    QString argument;
    for (QChar c : program) {
        if (c == u'%') {
            argument += QLatin1String("%%");
        } else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
            argument += u'\\';
            argument += c;
        } else {
            argument += c;
        }
    }
    if (quote) argument = u'"' + argument + u'"';
    QString value;
    for (QChar c : argument) {
        if (c == u'\\') value += QLatin1String("\\\\");
        else if (c == u'\n') value += QLatin1String("\\n");
        else if (c == u'\t') value += QLatin1String("\\t");
        else value += c;
    }
    return value;
}

std::optional<QString> UKLoginItemRegistry::execProgram(const QString& exec) {
    // exec has its string escapes undone already (ExecOf); here the quoting of the command line.
    qsizetype i = 0;
    while (i < exec.size() && (exec[i] == u' ' || exec[i] == u'\t')) ++i;
    // An empty or whitespace-only Exec names no program.
    if (i == exec.size()) return std::nullopt;
    QString program;
    if (exec[i] == u'"') {
        for (++i;; ++i) {
            // A quote with no closing quote gives nothing, rather than a partial path.
            if (i >= exec.size()) return std::nullopt;  // no closing quote
            if (exec[i] == u'"') break;
            if (exec[i] == u'\\' && i + 1 < exec.size()) {
                const QChar next = exec[i + 1];
                // Only the four characters that execValueFor escapes are unescaped; any other
                // backslash is kept as written.
                if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
                    program += next;
                    ++i;
                    continue;
                }
            }
            program += exec[i];
        }
    } else {
        while (i < exec.size() && exec[i] != u' ' && exec[i] != u'\t') program += exec[i++];
    }
    // This undoes the doubling of % in execValueFor, so /opt/50%%/app comes back as /opt/50%/app.
    program.replace(QLatin1String("%%"), QLatin1String("%"));
    if (program.isEmpty()) return std::nullopt;
    return program;
}

bool UKLoginItemRegistry::addAppAsLoginItem() {
    const QString folder = autostartFolder();
    if (!brelvox::foundation::EnsureDirectory(folder.toStdString())) {
        std::fprintf(stderr, "in addAppAsLoginItem in UKLoginItemRegistry: cannot make %s\n", qPrintable(folder));
        return false;
    }
    const QString program = applicationPath();
    QString name = QFileInfo(program).fileName();
    // A newline in the name would start a new line in the entry, so it becomes a space.
    name.replace(u'\n', u' ');
    const QString entry = QLatin1String("[Desktop Entry]\nType=Application\nName=") + name +
                          QLatin1String("\nExec=") + execValueFor(program) +
                          QLatin1String("\nX-GNOME-Autostart-enabled=true\n");
    std::string error;
    // The whole entry is written in one step, and an existing entry at the path is replaced.
    if (!brelvox::foundation::WriteFileAtomically(entryPath().toStdString(), entry.toStdString(), &error)) {
        std::fprintf(stderr, "in addAppAsLoginItem in UKLoginItemRegistry: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool UKLoginItemRegistry::deleteAppFromLoginItem() {
    const QString program = applicationPath();
    bool all = true;
    const QDir folder(autostartFolder());
    // Every .desktop file is checked, not only entryPath(), so entries for this program under
    // other names are removed too.
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files)) {
        std::string bytes;
        // Files that cannot be read within the kMaxEntryBytes limit are skipped rather than
        // parsed.
        if (!brelvox::foundation::ReadWholeFile(file.absoluteFilePath().toStdString(), bytes, kMaxEntryBytes)) continue;
        const std::optional<QString> exec = ExecOf(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
        if (!exec) continue;
        const std::optional<QString> runs = execProgram(*exec);
        // The comparison is of exact strings, so the same program reached through a different path
        // spelling does not match.
        if (!runs || *runs != program) continue;
        if (!QFile::remove(file.absoluteFilePath())) {
            std::fprintf(stderr, "in deleteAppFromLoginItem in UKLoginItemRegistry: cannot remove %s\n",
                         qPrintable(file.absoluteFilePath()));
            // A failed removal does not stop the scan. The result is false if any removal failed,
            // and true when nothing matched.
            all = false;
        }
    }
    return all;
}
