/*
 * Runs queued jobs one at a time on one worker thread, which add starts the first time it is
 * called. Each field is read and written under one mutex: m_wake wakes the worker, and m_idle
 * wakes the threads in waitUntilIdle once the queue is empty and no job runs.
 */
#include "ui/browser/PreviewLoader.h"

PreviewLoader::~PreviewLoader() {
    // The waiting jobs are dropped first, so the worker exits after at most the job it is running.
    cancel();
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

uint64_t PreviewLoader::cancel() {
    std::deque<Job> dropped;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        generation = m_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
        // Swapping takes the whole queue in constant time under the lock.
        dropped.swap(m_jobs);
    }
    m_idle.notify_all();
    // The dropped jobs' captures go outside the lock.
    return generation;
}

void PreviewLoader::add(Job job) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Once stopping, new jobs are refused.
        if (m_stopping) return;
        m_jobs.push_back(std::move(job));
        if (!m_worker.joinable()) m_worker = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

size_t PreviewLoader::pending() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_jobs.size() + (m_running ? 1 : 0);
}

void PreviewLoader::waitUntilIdle() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_idle.wait(hold, [this] { return m_jobs.empty() && !m_running; });
}

void PreviewLoader::run() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stopping || !m_jobs.empty(); });
        // Stopping wins over any jobs still queued.
        if (m_stopping) return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        hold.unlock();
        job();
        // The job's captures are released before the lock is taken again.
        job = nullptr;
        hold.lock();
        m_running = false;
        if (m_jobs.empty()) m_idle.notify_all();
    }
}
