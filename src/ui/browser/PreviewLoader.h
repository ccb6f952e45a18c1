// A serial loader of previews for the result window's grid and cover flow: one worker thread runs the
// jobs one at a time, in the order they were added. A generation number cancels: cancel() raises it
// and drops the jobs still waiting, and a running job compares the generation it was given with the
// current one before each piece of work and before it hands anything over, so it ends at its next
// check. Nobody waits for the worker except the destructor, which joins it (the job running then ends
// at its next check; the jobs read only what they were given, never the window's containers).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class PreviewLoader {
public:
    using Job = std::function<void()>;

    PreviewLoader() = default;
    ~PreviewLoader();
    PreviewLoader(const PreviewLoader&) = delete;
    PreviewLoader& operator=(const PreviewLoader&) = delete;

    // Any thread: the current generation; a job of an older one must stop.
    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    bool isCurrent(uint64_t generation) const { return this->generation() == generation; }
    // Raises the generation and drops the waiting jobs; never waits. Answers the new generation.
    uint64_t cancel();
    // Queues job (starting the worker on first use).
    void add(Job job);
    // Jobs waiting or running.
    size_t pending() const;
    // Returns once every job added so far has run or was dropped (tests and a window that must not
    // outlive its last job's reads).
    void waitUntilIdle();

private:
    void run();

    std::atomic<uint64_t> m_generation{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_worker;
};
