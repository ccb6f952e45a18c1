/*
 * Holds the process's controller in an atomic pointer; setting it also makes that controller the
 * scan results the result-tree model reads.
 */
#include "bridge/UIController/IUIController.h"

#include <atomic>

namespace {
std::atomic<IUIController*> g_controller{nullptr};
}

IUIController* GetUIController() {
    return g_controller.load(std::memory_order_acquire);
}

void SetUIController(IUIController* controller) {
    g_controller.store(controller, std::memory_order_release);
    SetScanResults(controller);
}
