// Handing work from one thread to another's event loop. ThreadInbox is the one hand-off the kit
// uses between threads; QtMainThreadQueue is the foundation's main-thread queue built on it: Post
// may be called from any thread; the work runs on the GUI thread, in the order it was posted.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/foundation/MainThreadQueue.h"

namespace kit {

// Closures handed, from any thread, to the event loop of the thread its receiver lives on, along a
// path ThreadSanitizer can follow. Qt locks its posted-event queue inside Qt, which the sanitizer
// does not see, so a closure sent through that queue (QMetaObject::invokeMethod with a functor)
// looks like a race between the thread that built it and the thread that runs it. Here the closure
// travels through a std::mutex-guarded queue, and only an empty event goes through Qt's queue to
// wake the receiver, which takes the oldest closure under the same mutex and runs it.
// - Closures run in the order they were posted (from one thread or several, as the mutex orders
//   them).
// - One wake-up per closure: each closure keeps its place among the other events posted to that
//   thread, and a nested event loop inside one closure runs the next ones.
// - Closures still waiting when the inbox ends (or its receiver is deleted) are dropped, never run.
class ThreadInbox {
    struct State;
    class Receiver;

public:
    // Posts to an inbox; may be copied to other threads and outlive the inbox, whose end then
    // refuses its posts.
    class Sender {
    public:
        Sender() = default;
        // Any thread: queues work and answers true; false (work dropped) once the inbox has ended or
        // for a sender of no inbox. Never runs work inside the call.
        bool post(std::function<void()> work) const;

    private:
        friend class ThreadInbox;
        explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    // The receiver is made on the calling thread. With a parent (which must live on the calling
    // thread) it is the parent's child: it moves and ends with it.
    explicit ThreadInbox(QObject* parent = nullptr);
    // Drops the waiting closures and refuses later posts; deletes the receiver unless a parent owns
    // it (on the receiver's thread, or once that thread has finished).
    ~ThreadInbox();
    ThreadInbox(const ThreadInbox&) = delete;
    ThreadInbox& operator=(const ThreadInbox&) = delete;

    bool post(std::function<void()> work) const { return m_sender.post(std::move(work)); }
    Sender sender() const { return m_sender; }
    // The object the wake-ups are delivered to (also a context for connections on its thread);
    // with a parent, valid while the parent lives.
    QObject* receiver() const { return m_receiver; }

private:
    Sender m_sender;
    QObject* m_receiver;
    bool m_ownsReceiver;
};

class QtMainThreadQueue : public brelvox::foundation::IMainThreadQueue {
public:
    // Needs a QCoreApplication; made on the thread whose loop runs the work (the GUI thread).
    QtMainThreadQueue() = default;

    void Post(std::function<void()> work) override { m_inbox.post(std::move(work)); }

    // A sender for code that posts to the main thread and may outlive the queue.
    ThreadInbox::Sender sender() const { return m_inbox.sender(); }
    // The object the work is delivered to (also a context for the kit's connections).
    QObject* receiver() const { return m_inbox.receiver(); }

private:
    ThreadInbox m_inbox;
};

}  // namespace kit
