#include "ui/windows/QuitGuard.h"

namespace windows {

namespace {

SavePromptHook& Hook() {
    static SavePromptHook hook;
    return hook;
}

bool& StoppingToQuit() {
    static bool stopping = false;
    return stopping;
}

}  // namespace

void SetSavePromptHook(SavePromptHook hook) {
    Hook() = std::move(hook);
}

SavePromptAnswer RunSavePrompt() {
    // A copy: the prompt may replace the hook while it runs.
    const SavePromptHook hook = Hook();
    return hook ? hook() : SavePromptAnswer::NothingToSave;
}

void SetStoppingToQuit(bool stopping) {
    StoppingToQuit() = stopping;
}

bool IsStoppingToQuit() {
    return StoppingToQuit();
}

}  // namespace windows
