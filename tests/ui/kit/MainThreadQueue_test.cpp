// Work posted from worker threads runs on the GUI thread, in each thread's order; the notification
// centre's main-thread posts go through the same queue.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QtTest/QTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "ui/kit/Application.h"

namespace {

using brelvox::foundation::Notification;
using brelvox::foundation::NotificationCenter;

TEST(MainThreadQueue, PostsFromWorkersArriveOnTheGuiThreadInOrder) {
    kit::QtMainThreadQueue queue;
    constexpr int kWorkers = 3;
    constexpr int kPosts = 400;
    std::vector<std::vector<int>> seen(kWorkers);
    std::atomic<int> offThread{0};
    int ran = 0;

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPosts; ++i) {
                queue.Post([&, w, i] {
                    if (QThread::currentThread() != qApp->thread()) ++offThread;
                    seen[size_t(w)].push_back(i);
                    ++ran;
                });
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(ran, 0) << "nothing runs inside Post";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran == kWorkers * kPosts; }, 5000));
    EXPECT_EQ(offThread.load(), 0);
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), size_t(kPosts));
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(order[size_t(i)], i);
    }
}

TEST(MainThreadQueue, TheDefaultCentresMainThreadPostsReachObserversOnTheGuiThread) {
    kit::Application::shared().installMainThreadQueue();
    std::vector<int> values;
    bool onGui = true;
    const int token = 0;
    NotificationCenter::Default().AddObserver(&token, "WorkerProgress", nullptr, [&](const Notification& n) {
        onGui = onGui && QThread::currentThread() == qApp->thread();
        values.push_back(std::any_cast<int>(n.userInfo));
    });
    std::thread worker([] {
        for (int i = 0; i < 50; ++i) NotificationCenter::Default().PostOnMainThread("WorkerProgress", nullptr, i);
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return values.size() == 50; }, 5000));
    NotificationCenter::Default().RemoveObserver(&token);
    EXPECT_TRUE(onGui);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(values[size_t(i)], i);
}

TEST(MainThreadQueue, WorkStillQueuedWhenTheQueueEndsIsDropped) {
    int ran = 0;
    {
        kit::QtMainThreadQueue queue;
        queue.Post([&] { ++ran; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

// The inbox hands closures to the thread of its receiver: a worker thread's here, in order.
TEST(ThreadInbox, ClosuresRunOnTheReceiversThreadInTheOrderPosted) {
    QThread thread;
    auto* context = new QObject;
    auto inbox = std::make_unique<kit::ThreadInbox>(context);
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();
    std::vector<int> seen;  // written on the worker only; read after the last closure
    std::atomic<int> offThread{0};
    std::atomic<bool> last{false};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(inbox->post([&, i] {
            if (QThread::currentThread() != &thread) ++offThread;
            seen.push_back(i);
            if (i == 199) last = true;
        }));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.load(); }, 5000));
    EXPECT_EQ(offThread.load(), 0);
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[size_t(i)], i);
    thread.quit();
    thread.wait();
    // The parent took the receiver with it: the inbox refuses posts from then on.
    EXPECT_FALSE(inbox->post([] {}));
}

// A closure that turns a nested loop (a modal run) lets the next closures run inside it; a sender
// kept past the inbox's end posts nothing, and closures still waiting then never run.
TEST(ThreadInbox, NestedLoopsRunTheNextClosuresAndAnEndedInboxRefusesPosts) {
    std::vector<std::string> order;
    kit::ThreadInbox::Sender kept;
    {
        kit::ThreadInbox inbox;
        kept = inbox.sender();
        inbox.post([&] {
            order.push_back("outer begins");
            QEventLoop loop;
            inbox.post([&] {
                order.push_back("inner");
                loop.quit();
            });
            loop.exec();
            order.push_back("outer ends");
        });
        inbox.post([&] { order.push_back("second"); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, 5000));
        // "second" was posted before "inner", so it runs first inside the nested loop.
        EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "second", "inner", "outer ends"}));
        EXPECT_TRUE(kept.post([&] { order.push_back("waiting at the end"); }));
    }
    EXPECT_FALSE(kept.post([&] { order.push_back("after the end"); }));
    EXPECT_FALSE(kit::ThreadInbox::Sender().post([] {}));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 4u);
}

}  // namespace
