/*
 * Nests holders per thread. Each Hold call records a centre with the innermost holder, and when
 * that holder is destroyed it sends one bad-sector event for each call.
 */
#include "engine/StorageDevice/HeldReadFailures.h"

#include "engine/Common/MessageCenter.h"

namespace {

thread_local HeldReadFailures* t_holder = nullptr;

}  // namespace

HeldReadFailures::HeldReadFailures() : m_previous(t_holder) {
    t_holder = this;
}

HeldReadFailures::~HeldReadFailures() {
    t_holder = m_previous;
    for (CMessageCenter* centre : m_centres) centre->PushEvent(EVENT_BAD_SECTOR, 0, nullptr);
}

// Returns false, and records nothing, when no holder lives on this thread or the centre is null.
bool HeldReadFailures::Hold(CMessageCenter* centre) {
    if (!t_holder || !centre) return false;
    t_holder->m_centres.push_back(centre);
    return true;
}
