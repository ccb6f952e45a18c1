/*
 * Decides at start whether this process keeps running. A language argument sets the language;
 * otherwise it tries to launch the loader beside the program and returns 0 if that launch
 * succeeds. A process that keeps running holds the system awake and records or clears the
 * saved-result path from the second argument.
 */
#include "ui/shell/ProcessStart.h"

#include <QCoreApplication>

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/kit/KeepAwake.h"
#include "ui/kit/ProcessLauncher.h"
#include "ui/windows/Settings.h"

namespace shell {

namespace defaults_key = brelvox::foundation::defaults_key;

std::optional<std::string> LanguageArgument(const std::string& argument) {
    // Any byte of 0x80 or above means the argument is not taken as a language.
    for (unsigned char c : argument) {
        if (c >= 0x80) return std::nullopt;
    }
    const std::string flag = kLoaderFlag;
    // A trailing loader flag is cut off. The result may be empty, because the empty check below is
    // reached only when there is no flag.
    if (argument.size() >= flag.size() && argument.compare(argument.size() - flag.size(), flag.size(), flag) == 0)
        return argument.substr(0, argument.size() - flag.size());
    if (argument.empty()) return std::nullopt;
    return argument;
}

bool IsSavedResultPath(const std::string& argument) {
    return argument.find(kSavedResultMarker) != std::string::npos;
}

void setCurLanguage(const std::string& language) {
    windows::Settings::Defaults().SetStringArray(defaults_key::kAppleLanguages, {language});
    brelvox::foundation::Localization::Main().SetLanguage(language);
}

std::string LoaderPath(const std::string& programFolder) {
    return programFolder + "/" + kLoaderProgramName;
}

bool ZZManRunLoader() {
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    // With no program folder no launch is tried, so StartProcess carries on in this process.
    if (folder.empty()) return false;
    return kit::ProcessLauncher::current().launch(LoaderPath(folder), {});
}

// The platform answers as a system of 10.15, past the 10.8 where the older 30-second activity timer
// gave way to an assertion: the hold is always the desktop's inhibitor.
bool PreventSleep() {
    return kit::KeepAwake::current().take(kKeepAwakeReason);
}

void ReleasePreventObj() {
    kit::KeepAwake::current().release();
}

std::optional<int> StartProcess(int argc, char** argv) {
    const std::optional<std::string> language = argc > 1 ? LanguageArgument(argv[1]) : std::nullopt;
    if (language) {
        setCurLanguage(*language);
    } else if (ZZManRunLoader()) {
        return 0;
    }
    PreventSleep();

    brelvox::foundation::UserDefaults& defaults = windows::Settings::Defaults();
    const bool savedResult = argc > 2 && IsSavedResultPath(argv[2]);
    // The key is always written, so a path from an earlier start is cleared when argv[2] is absent
    // or is not a saved result.
    defaults.SetString(defaults_key::kRsfPath, savedResult ? std::string(argv[2]) : std::string());
    return std::nullopt;
}

}  // namespace shell
