/*
 * Hands out placeholder icons that remember their source text and the size asked for. Every type
 * request and named request is logged under a mutex, so tests can read the list from any thread.
 */
#include "support/FakeIconProvider.h"

namespace testsupport {

IconImage FakeIconProvider::IconForFileType(const std::string& extension, int side) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_requests.push_back("type:" + extension);
    }
    // A missing extension is still logged before null is returned.
    if (m_missing.count(extension)) return nullptr;
    return std::make_shared<FakeIcon>("type:" + extension, side, side);
}

IconImage FakeIconProvider::ImageNamed(const std::string& name) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_requests.push_back("named:" + name);
    }
    return std::make_shared<FakeIcon>("named:" + name, 16, 16);
}

IconImage FakeIconProvider::Resized(const IconImage& image, int width, int height) {
    const auto* icon = dynamic_cast<const FakeIcon*>(image.get());
    // Only icons made here can be resized; anything else gives null.
    if (!icon) return nullptr;
    return std::make_shared<FakeIcon>(icon->source, width, height);
}

std::vector<std::string> FakeIconProvider::Requests() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_requests;
}

}  // namespace testsupport
