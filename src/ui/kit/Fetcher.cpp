/*
 * Implements timed fetches. fetch records a Pending entry, arms a timeout on the scheduler and
 * asks the subclass's start to begin the transfer. finish gives each entry at most one result,
 * whichever of the answer and the timeout comes first. Answers are posted back through m_answers.
 * NetworkFetcher runs a QNetworkAccessManager on its own worker thread, gets requests and
 * cancellations through that thread's inbox and caps response bodies at kMaxBytes.
 */
#include "ui/kit/Fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <atomic>

#include "ui/kit/Scheduler.h"

namespace kit {

namespace {
// Set by setCurrent and not owned; while it is null, current falls back to the shared
// NetworkFetcher.
Fetcher* g_current = nullptr;
}

struct Fetcher::Pending {
    Completion completion;
    std::shared_ptr<Timer> timer;
    Cancel cancel;
    // Set by finish or cancelAll, so a later answer or timeout for the entry is ignored.
    bool done = false;
};

Fetcher::Fetcher() = default;

// Answers still on their way are dropped when m_answers ends, after this.
Fetcher::~Fetcher() { cancelAll(); }

Fetcher& Fetcher::current() {
    if (g_current) return *g_current;
    // Never destroyed: its thread would have to be stopped after the application has gone.
    static auto* network = new NetworkFetcher;
    return *network;
}

void Fetcher::setCurrent(Fetcher* fetcher) { g_current = fetcher; }

void Fetcher::fetch(const std::string& url, double timeoutSeconds, Completion completion) {
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    m_pending.insert(pending);
    // The closures hold weak pointers, so an entry that finish has erased is not kept alive by its
    // timer or answer.
    const std::weak_ptr<Pending> weak = pending;
    // On expiry the entry finishes as TimedOut, and finish then cancels the transfer.
    pending->timer = Scheduler::current().performAfterDelay(pending.get(), timeoutSeconds, [this, weak] {
        FetchResult timedOut;
        timedOut.status = FetchResult::Status::TimedOut;
        timedOut.error = "no answer in time";
        if (const auto p = weak.lock()) finish(p, timedOut);
    });
    // The answer's closure runs only while the inbox, and so this fetcher, lives.
    pending->cancel = start(url, [this, answers = m_answers.sender(), weak](FetchResult result) {
        // Start may deliver on another thread; posting moves finish to the fetcher's inbox.
        answers.post([this, weak, result = std::move(result)] {
            if (const auto p = weak.lock()) finish(p, result);
        });
    });
}

void Fetcher::finish(const std::shared_ptr<Pending>& pending, const FetchResult& result) {
    // The second of answer and timeout arrives here and is dropped.
    if (pending->done) return;
    pending->done = true;
    m_pending.erase(pending);
    if (pending->timer) pending->timer->invalidate();
    // Only a timeout needs to stop the transfer; a delivered answer has already ended it.
    if (result.status == FetchResult::Status::TimedOut && pending->cancel) pending->cancel();
    // Runs after the entry is erased, so a completion may start a new fetch.
    if (pending->completion) pending->completion(result);
}

void Fetcher::cancelAll() {
    // Moved out first, so a cancel callback that reaches m_pending finds it empty; clear pins the
    // moved-from set's state.
    const auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& p : pending) {
        p->done = true;
        if (p->timer) p->timer->invalidate();
        if (p->cancel) p->cancel();
    }
}

// ---- NetworkFetcher

struct NetworkFetcher::Worker {
    QThread thread;
    // Lives in the thread, with the manager and the replies below it.
    QObject* context = new QObject;
    // Work for the thread (its receiver a child of context, so it moves and ends with it).
    ThreadInbox inbox{context};
    QNetworkAccessManager* manager = nullptr;

    Worker() {
        thread.setObjectName(QStringLiteral("brelvox-fetch"));
        context->moveToThread(&thread);
        // Deleted on the worker side once the thread's loop ends.
        QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
        thread.start();
    }
    ~Worker() {
        // Quit and wait end the worker thread before the members it uses are destroyed.
        thread.quit();
        thread.wait();
    }
};

namespace {

// What the worker thread knows of one request.
struct Request {
    // Atomic because the caller's thread sets it while the worker thread reads it.
    std::atomic<bool> cancelled{false};
    // Guarded, since the reply is deleted after it finishes and a cancel can arrive later.
    QPointer<QNetworkReply> reply;
    bool tooLarge = false;
};

bool Fetchable(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "file");
}

FetchResult ResultOf(QNetworkReply& reply, const Request& request) {
    FetchResult result;
    result.httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Checked first because abort also sets a network error, which would hide the real reason.
    if (request.tooLarge) {
        result.error = "the answer is larger than " + std::to_string(NetworkFetcher::kMaxBytes) + " bytes";
    } else if (reply.error() != QNetworkReply::NoError) {
        result.error = reply.errorString().toStdString();
    } else if (result.httpStatus >= 400) {
        result.error = "HTTP status " + std::to_string(result.httpStatus);
    } else {
        // Reading one byte more than the cap shows an oversized body even when progress never
        // reported it: kMaxBytes + 1 bytes fail.
        const QByteArray body = reply.read(NetworkFetcher::kMaxBytes + 1);
        if (body.size() > NetworkFetcher::kMaxBytes) {
            result.error = "the answer is larger than " + std::to_string(NetworkFetcher::kMaxBytes) + " bytes";
        } else {
            result.status = FetchResult::Status::Done;
            result.body.assign(body.constData(), size_t(body.size()));
        }
    }
    return result;
}

}  // namespace

NetworkFetcher::NetworkFetcher() : m_worker(std::make_unique<Worker>()) {}

NetworkFetcher::~NetworkFetcher() { cancelAll(); }

Fetcher::Cancel NetworkFetcher::start(const std::string& url, Deliver deliver) {
    auto request = std::make_shared<Request>();
    Worker* worker = m_worker.get();
    // In strict mode a malformed address is invalid, so Fetchable refuses it.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    worker->inbox.post([worker, address, request, deliver = std::move(deliver)] {
        // The request was cancelled before the worker reached it, so it delivers nothing.
        if (request->cancelled) return;
        if (!Fetchable(address)) {
            FetchResult refused;
            refused.error = "not an http, https or file address";
            deliver(refused);
            return;
        }
        // Created lazily inside the thread so the manager belongs to the worker thread, as a child
        // of context.
        if (!worker->manager) worker->manager = new QNetworkAccessManager(worker->context);
        QNetworkReply* reply = worker->manager->get(QNetworkRequest(address));
        request->reply = reply;
        // Both connections use the reply as context, so they end when the reply is deleted.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, request](qint64 received, qint64) {
            // Stops the download once more than kMaxBytes have arrived; ResultOf then reports the
            // size error.
            if (received <= kMaxBytes) return;
            request->tooLarge = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, request, deliver] {
            deliver(ResultOf(*reply, *request));
            reply->deleteLater();
        });
    });
    // Sets the flag for requests not yet started and posts the abort to the worker, since the
    // reply belongs to that thread.
    return [worker, request] {
        request->cancelled = true;
        worker->inbox.post([request] {
            if (request->reply) request->reply->abort();
        });
    };
}

}  // namespace kit
