// UKLoginItemRegistry: starts the application when the user logs in, through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<program>.desktop, ~/.config/autostart by default) whose Exec line
// names the running executable. The launch-agent operations have nothing to do here.
#pragma once

#include <QString>
#include <optional>

class UKLoginItemRegistry {
public:
    // The autostart folder: the XDG configuration folder's "autostart".
    static QString autostartFolder();
    // The entry addAppAsLoginItem writes for the running program.
    static QString entryPath();
    // The executable the entries point at (the running program's path).
    static QString applicationPath();

    // Writes (or rewrites) the program's autostart entry: one entry however often it is added. False
    // when the folder or the file cannot be written (logged).
    static bool addAppAsLoginItem();
    // Removes every autostart entry whose Exec program is, as a literal text, the program's path;
    // the entries of other programs stay. False when an entry could not be removed (logged).
    static bool deleteAppFromLoginItem();
    static void addAppAsLaunchAgents() {}
    static void deleteAppFromLaunchAgents() {}

    // The program an Exec value runs (its first argument, with the quoting and escapes of desktop
    // entries undone); nothing for a value that is empty or badly quoted.
    static std::optional<QString> execProgram(const QString& exec);
    // The Exec value that runs program without arguments (quoted when it needs to be).
    static QString execValueFor(const QString& program);
};
