/*
 * Runs timed blocks through a replaceable current Scheduler: QtScheduler drives each Timer with
 * its own QTimer, and ManualScheduler keeps a virtual clock that only advance moves. A Timer holds
 * its interval, fire date and block; fire, invalidate and the schedulers' runBlock and unschedule
 * connect it to the scheduler that made it. A scheduler holds a shared_ptr to each scheduled
 * timer, so a timer lives until it is invalidated, even if the caller drops the returned pointer.
 * performAfterDelay tags a one-shot timer with a target, and cancelPreviousPerformRequests
 * invalidates every scheduled timer with that target.
 */
#include "ui/kit/Scheduler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <cmath>
#include <map>
#include <vector>

namespace kit {

namespace {

// Set by setCurrent; while it is null, current() returns one lazily built QtScheduler.
Scheduler* g_current = nullptr;

// The shortest interval of a repeating timer, so that one never fires in a busy loop.
constexpr double kMinimumInterval = 0.0001;

}  // namespace

// Repeating intervals are raised to kMinimumInterval and one-shot intervals to zero: a repeating 0
// becomes 0.0001 s, and a one-shot -5 becomes 0.
Timer::Timer(Scheduler* scheduler, double interval, bool repeats, Block block, const void* target)
    : m_scheduler(scheduler),
      m_interval(repeats ? std::max(interval, kMinimumInterval) : std::max(interval, 0.0)),
      m_repeats(repeats),
      m_block(std::move(block)),
      m_target(target) {}

void Timer::invalidate() {
    // Makes a second invalidate a no-op, so unschedule runs once per timer.
    if (!m_valid) return;
    m_valid = false;
    m_scheduler->unschedule(*this);
}

void Timer::fire() {
    if (!m_valid) return;
    m_scheduler->runBlock(*this);
    if (!m_repeats) invalidate();
}

Scheduler& Scheduler::current() {
    if (g_current) return *g_current;
    static QtScheduler real;
    return real;
}

void Scheduler::setCurrent(Scheduler* scheduler) { g_current = scheduler; }

std::shared_ptr<Timer> Scheduler::scheduledTimer(double interval, bool repeats, Timer::Block block) {
    return schedule(interval, repeats, std::move(block), nullptr);
}

// The work is wrapped as a one-shot block that ignores its Timer argument; target is kept so
// cancelTarget can find it.
std::shared_ptr<Timer> Scheduler::performAfterDelay(const void* target, double delay, std::function<void()> work) {
    return schedule(delay, false, [work = std::move(work)](Timer&) { work(); }, target);
}

void Scheduler::cancelPreviousPerformRequests(const void* target) {
    // A null target is ignored, so it never matches the untargeted timers from scheduledTimer.
    if (target) cancelTarget(target);
}

void Scheduler::runBlock(Timer& timer) {
    // The copies keep the timer and its block alive even when the block invalidates the timer.
    const std::shared_ptr<Timer> keep = timer.shared_from_this();
    const Timer::Block block = timer.m_block;
    if (block) block(timer);
}

// ---- QtScheduler

struct QtScheduler::Impl {
    QElapsedTimer clock;
    std::map<Timer*, std::pair<std::shared_ptr<Timer>, QTimer*>> timers;
};

QtScheduler::QtScheduler() : m_impl(std::make_unique<Impl>()) { m_impl->clock.start(); }

QtScheduler::~QtScheduler() {
    for (auto& [timer, entry] : m_impl->timers) {
        timer->m_valid = false;
        delete entry.second;
    }
}

double QtScheduler::now() const { return double(m_impl->clock.nsecsElapsed()) / 1e9; }

std::shared_ptr<Timer> QtScheduler::schedule(double interval, bool repeats, Timer::Block block, const void* target) {
    std::shared_ptr<Timer> timer(new Timer(this, interval, repeats, std::move(block), target));
    // Interval 0.25 s becomes 250 ms; a repeating 0.0001 s rounds to 0 ms and is raised to 1 ms,
    // while a one-shot may run at 0 ms.
    timer->m_fireDate = now() + timer->m_interval;
    auto* qtimer = new QTimer;
    qtimer->setTimerType(Qt::PreciseTimer);
    qtimer->setSingleShot(!repeats);
    qtimer->setInterval(std::max(repeats ? 1 : 0, int(std::lround(timer->m_interval * 1000))));
    std::weak_ptr<Timer> weak = timer;
    // The lambda captures only a weak_ptr, so the QTimer does not keep the Timer alive; it stops
    // once the timer has been erased from the map.
    QObject::connect(qtimer, &QTimer::timeout, qtimer, [this, weak] {
        const std::shared_ptr<Timer> t = weak.lock();
        if (!t || !t->isValid()) return;
        // The next fire date is set before the block runs, so the block reads the coming fire
        // date.
        if (t->repeats()) t->m_fireDate = now() + t->interval();
        runBlock(*t);
        if (!t->repeats()) t->invalidate();
    });
    // The map's shared_ptr keeps the timer alive while it is scheduled; unschedule erases it and
    // drops that reference.
    m_impl->timers[timer.get()] = {timer, qtimer};
    qtimer->start();
    return timer;
}

void QtScheduler::unschedule(Timer& timer) {
    auto it = m_impl->timers.find(&timer);
    if (it == m_impl->timers.end()) return;
    QTimer* qtimer = it->second.second;
    qtimer->stop();
    qtimer->deleteLater();  // may be inside its own timeout
    m_impl->timers.erase(it);
}

void QtScheduler::cancelTarget(const void* target) {
    // The doomed timers are collected first, because invalidate erases from the map being walked.
    std::vector<std::shared_ptr<Timer>> doomed;
    for (auto& [timer, entry] : m_impl->timers) {
        if (timer->m_target == target) doomed.push_back(entry.first);
    }
    for (auto& timer : doomed) timer->invalidate();
}

// ---- ManualScheduler

struct ManualScheduler::Impl {
    double now = 0;
    // Increases with each scheduling and each repeat, so timers due at the same moment fire in the
    // order they were queued.
    uint64_t order = 0;
    std::vector<std::shared_ptr<Timer>> timers;
};

ManualScheduler::ManualScheduler() : m_impl(std::make_unique<Impl>()) {}

ManualScheduler::~ManualScheduler() {
    for (auto& timer : m_impl->timers) timer->m_valid = false;
}

double ManualScheduler::now() const { return m_impl->now; }

std::shared_ptr<Timer> ManualScheduler::schedule(double interval, bool repeats, Timer::Block block,
                                                 const void* target) {
    std::shared_ptr<Timer> timer(new Timer(this, interval, repeats, std::move(block), target));
    timer->m_fireDate = m_impl->now + timer->m_interval;
    timer->m_order = m_impl->order++;
    m_impl->timers.push_back(timer);
    return timer;
}

void ManualScheduler::unschedule(Timer& timer) {
    auto& timers = m_impl->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const auto& t) { return t.get() == &timer; }),
                 timers.end());
}

void ManualScheduler::cancelTarget(const void* target) {
    std::vector<std::shared_ptr<Timer>> doomed;
    for (auto& timer : m_impl->timers) {
        if (timer->m_target == target) doomed.push_back(timer);
    }
    for (auto& timer : doomed) timer->invalidate();
}

void ManualScheduler::advance(double seconds) {
    // A negative step counts as zero, so the clock never moves back.
    const double until = m_impl->now + std::max(seconds, 0.0);
    // The list is scanned again after each firing, because a block may add, invalidate or cancel
    // timers.
    for (;;) {
        std::shared_ptr<Timer> next;
        for (auto& timer : m_impl->timers) {
            if (!timer->isValid() || timer->m_fireDate > until) continue;
            if (!next || timer->m_fireDate < next->m_fireDate ||
                (timer->m_fireDate == next->m_fireDate && timer->m_order < next->m_order)) {
                next = timer;
            }
        }
        if (!next) break;
        // The clock jumps to each fire date in turn: with now 0 and a 0.5 s repeating timer,
        // advance(1.2) fires it at 0.5 and 1.0, stops when 1.5 is beyond 1.2, then sets now to
        // 1.2.
        m_impl->now = std::max(m_impl->now, next->m_fireDate);
        if (next->repeats()) {
            next->m_fireDate += next->interval();
            // A new order puts the repeated timer behind any others due at its next fire date.
            next->m_order = m_impl->order++;
        } else {
            // Fired once: a clock moved from inside its block (a modal run) does not fire it again, as
            // a Qt single-shot timer does not.
            next->m_fireDate = std::numeric_limits<double>::infinity();
        }
        runBlock(*next);
        if (!next->repeats()) next->invalidate();
    }
    m_impl->now = until;
}

size_t ManualScheduler::pendingCount() const {
    // Only valid timers count, so timers that a destroyed scheduler marked invalid are left out.
    return size_t(std::count_if(m_impl->timers.begin(), m_impl->timers.end(),
                                [](const auto& t) { return t->isValid(); }));
}

}  // namespace kit
