#include "ui/kit/MainThreadQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <deque>
#include <mutex>

namespace kit {

struct ThreadInbox::State {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    // Null once the inbox has ended or its receiver was deleted: posts are refused from then on.
    QObject* receiver = nullptr;

    // Refuses later posts; answers the waiting work, to be destroyed outside the lock (a closure's
    // captures may post again when they go).
    std::deque<std::function<void()>> close() {
        std::lock_guard<std::mutex> hold(mutex);
        receiver = nullptr;
        return std::move(work);
    }
};

namespace {

QEvent::Type WakeType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

}  // namespace

// Runs the oldest waiting closure at each wake-up. The wake-up event is made and freed inside Qt and
// never read here.
class ThreadInbox::Receiver : public QObject {
public:
    Receiver(std::shared_ptr<State> state, QObject* parent) : QObject(parent), m_state(std::move(state)) {}
    ~Receiver() override { m_state->close(); }

protected:
    void customEvent(QEvent*) override {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> hold(m_state->mutex);
            if (m_state->receiver != this || m_state->work.empty()) return;
            next = std::move(m_state->work.front());
            m_state->work.pop_front();
        }
        next();
    }

private:
    std::shared_ptr<State> m_state;
};

bool ThreadInbox::Sender::post(std::function<void()> work) const {
    if (!m_state) return false;
    std::lock_guard<std::mutex> hold(m_state->mutex);
    if (!m_state->receiver) return false;
    if (!work) return true;
    m_state->work.push_back(std::move(work));
    // Posted under the lock, so the receiver cannot end meanwhile; events to one receiver arrive in
    // the order they were posted, one per closure. The wake-up is a copy Qt makes of a prototype, so it
    // is made inside Qt as the events Qt posts itself are: the application's event filters read every
    // event on the main thread, and an event made here would reach them through Qt's own lock, which
    // ThreadSanitizer cannot see (it would report the filters' read as a race with this thread).
    static const QEvent prototype(WakeType());
    QCoreApplication::postEvent(m_state->receiver, prototype.clone());
    return true;
}

ThreadInbox::ThreadInbox(QObject* parent) : m_ownsReceiver(parent == nullptr) {
    auto state = std::make_shared<State>();
    m_receiver = new Receiver(state, parent);
    state->receiver = m_receiver;
    m_sender = Sender(std::move(state));
}

ThreadInbox::~ThreadInbox() {
    m_sender.m_state->close();
    // Wake-ups still queued for it are dropped with it.
    if (m_ownsReceiver) delete m_receiver;
}

}  // namespace kit
