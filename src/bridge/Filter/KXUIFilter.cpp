/*
 * Creates the engine filter lazily under one mutex: GetFilter asks the factory only once, while
 * ResetFilter tries again after a null result before it sets the mask.
 */
#include "bridge/Filter/KXUIFilter.h"

#include "engine/Common/IRecoveryFilter.h"

// An empty factory falls back to the engine's CreateFilter.
KXUIFilter::KXUIFilter(Factory factory) : m_factory(factory ? std::move(factory) : Factory(&CreateFilter)) {}

KXUIFilter::~KXUIFilter() {
    if (m_filter) m_filter->Release();
}

IRecoveryFilter* KXUIFilter::GetFilter() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_asked) {
        m_asked = true;
        m_filter = m_factory();
    }
    return m_filter;
}

void KXUIFilter::ResetFilter(u32 mask) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_asked = true;
    if (!m_filter) m_filter = m_factory();
    if (m_filter) m_filter->SetFilterTypes(mask);
}
