#include "ui/browser/PreviewLoader.h"

PreviewLoader::PreviewLoader() : m_thread([this] { run(); }) {}

PreviewLoader::~PreviewLoader() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

void PreviewLoader::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void PreviewLoader::waitUntilIdle() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_jobs.empty() && !m_busy; });
}

void PreviewLoader::run() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_changed.wait(hold, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        hold.unlock();
        job();
        job = nullptr;
        hold.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
