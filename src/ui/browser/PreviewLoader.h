// The result window's preview worker: one thread that runs the jobs handed to it in order, so that a
// picture is decoded off the main thread. The hand-off is a std::mutex-guarded queue (seen by
// ThreadSanitizer, unlike Qt's pool). Ending it drops the jobs not started and waits for the running
// one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class PreviewLoader {
public:
    PreviewLoader();
    ~PreviewLoader();
    PreviewLoader(const PreviewLoader&) = delete;
    PreviewLoader& operator=(const PreviewLoader&) = delete;

    void post(std::function<void()> job);
    // Returns once every job posted so far has run.
    void waitUntilIdle();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
