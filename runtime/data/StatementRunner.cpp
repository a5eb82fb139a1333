#include "runtime/data/StatementRunner.h"

#include "runtime/data/DB.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Workers left behind in the process.
std::atomic<int> &abandonedCount()
{
    static std::atomic<int> count = 0;
    return count;
}

EDatabaseError lostConnection()
{
    return EDatabaseError(QStringLiteral("The database server did not answer in time; the connection is given up"),
                          DbErrorKind::ConnectionLost, QStringLiteral("08S01"));
}

EDatabaseError cancelled()
{
    return EDatabaseError(QStringLiteral("Operation cancelled"), DbErrorKind::Cancelled, QStringLiteral("HY008"));
}

constexpr int kWatchIntervalMs = 100;

} // namespace

struct StatementRunner::Job
{
    quint64 ticket = 0;
    Work work;
    int giveUpMs = 0;
};

// One worker thread and its queue. Shared by the runner and the thread, so that an abandoned
// worker keeps what it needs when the runner has moved on or is gone.
struct StatementRunner::Lane
{
    std::mutex lock;
    std::condition_variable wake;    // the worker: work queued or stopping
    std::condition_variable ended;   // a blocking waiter: the running work ended
    std::deque<Job> queue;
    quint64 running = 0;             // ticket of the running work, 0 when none
    int runningGiveUpMs = 0;
    Clock::time_point startedAt;
    std::function<void()> start;
    bool stopping = false;
    bool abandoned = false;
    bool exited = false;             // the thread's loop has returned
    StatementRunner *runner = nullptr;   // told of each end; null once it is gone
    QThread *thread = nullptr;

    void loop()
    {
        std::unique_lock held(lock);
        for (;;) {
            wake.wait(held, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            Job job = std::move(queue.front());
            queue.pop_front();
            running = job.ticket;
            runningGiveUpMs = job.giveUpMs;
            startedAt = Clock::now();
            const std::function<void()> before = start;
            held.unlock();
            std::exception_ptr error;
            try {
                if (before)
                    before();
                job.work();
            } catch (...) {
                error = std::current_exception();
            }
            job.work = nullptr;   // what it holds goes here, not on the window's thread
            held.lock();
            running = 0;
            ended.notify_all();
            if (abandoned)
                return;   // its callers were told when it was given up
            if (runner) {
                QMetaObject::invokeMethod(runner, [runner = runner, ticket = job.ticket, error] {
                    runner->finished(ticket, error);
                }, Qt::QueuedConnection);
            }
        }
    }
};

StatementRunner::StatementRunner(QObject *parent) : QObject(parent), m_watchdog(new QTimer(this))
{
    m_watchdog->setInterval(kWatchIntervalMs);
    connect(m_watchdog, &QTimer::timeout, this, &StatementRunner::watch);
    startLane();
}

StatementRunner::~StatementRunner()
{
    std::unique_lock held(m_lane->lock);
    m_lane->queue.clear();
    m_lane->runner = nullptr;
    const bool running = m_lane->running != 0;
    held.unlock();
    if (running)
        cancelRunning();
    held.lock();
    m_lane->stopping = true;
    m_lane->wake.notify_all();
    held.unlock();
    m_lane->thread->wait(QDeadlineTimer(kStopWaitMs));
    held.lock();
    if (m_lane->exited) {
        held.unlock();
        m_lane->thread->wait();
        delete m_lane->thread;
        return;
    }
    // Stuck in a driver call: the thread is left to end by itself.
    m_lane->abandoned = true;
    ++abandonedCount();
}

void StatementRunner::startLane()
{
    auto lane = std::make_shared<Lane>();
    lane->runner = this;
    lane->start = m_start;
    // The thread keeps its lane; a thread left behind deletes itself once its call returns.
    lane->thread = QThread::create([lane] { lane->loop(); });
    lane->thread->setObjectName(QStringLiteral("statements"));
    QThread *thread = lane->thread;
    connect(thread, &QThread::finished, thread, [lane] {
        const std::lock_guard held(lane->lock);
        lane->exited = true;
        if (lane->abandoned) {
            --abandonedCount();
            lane->thread->deleteLater();
        }
    }, Qt::DirectConnection);
    m_lane = lane;
    thread->start();
}

quint64 StatementRunner::submit(Work work, QObject *context, Done done, int giveUpMs)
{
    const quint64 ticket = m_nextTicket++;
    m_callbacks.emplace(ticket, Callback{QPointer<QObject>(context), std::move(done)});
    {
        const std::lock_guard held(m_lane->lock);
        m_lane->queue.push_back(Job{ticket, std::move(work), giveUpMs});
        m_lane->wake.notify_all();
    }
    if (!m_watchdog->isActive() && QThread::currentThread() == thread())
        m_watchdog->start();
    return ticket;
}

void StatementRunner::run(Work work, int giveUpMs)
{
    struct Waiter
    {
        bool done = false;
        std::exception_ptr error;
        QPointer<QEventLoop> loop;
    };
    auto waiter = std::make_shared<Waiter>();
    const auto end = [waiter](std::exception_ptr error) {
        if (waiter->done)
            return;
        waiter->done = true;
        waiter->error = std::move(error);
        if (waiter->loop)
            waiter->loop->quit();
    };
    // What the work threw, also for a wait that never sees the queued end.
    auto outcome = std::make_shared<std::exception_ptr>();
    const quint64 ticket = submit([work = std::move(work), outcome] {
        try {
            work();
        } catch (...) {
            *outcome = std::current_exception();
            throw;
        }
    }, this, end, giveUpMs);

    QCoreApplication *app = QCoreApplication::instance();
    const bool onAppThread = app && QThread::currentThread() == app->thread() && thread() == QThread::currentThread();
    bool quitting = false;
    if (onAppThread) {
        QEventLoop loop;
        waiter->loop = &loop;
        // Ends with the work's end, or at once when the application is quitting.
        loop.exec(QEventLoop::AllEvents);
        waiter->loop = nullptr;
        // Not ended: the application quits. What runs is cancelled, and the wait is bounded.
        quitting = !waiter->done;
        if (quitting)
            cancelRunning();
    }
    if (!waiter->done) {
        // Without a loop to wait in, the wait blocks: for as long as the work may take, or a
        // bounded time when quitting.
        const Clock::time_point bound = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
        std::unique_lock held(m_lane->lock);
        const std::shared_ptr<Lane> lane = m_lane;
        const auto stillThere = [&] {
            return lane->running == ticket
                   || std::any_of(lane->queue.begin(), lane->queue.end(),
                                  [ticket](const Job &job) { return job.ticket == ticket; });
        };
        while (!waiter->done && stillThere()) {
            lane->ended.wait_for(held, std::chrono::milliseconds(kWatchIntervalMs));
            const bool overdue = quitting ? Clock::now() > bound
                                          : giveUpMs > 0 && lane->running == ticket
                                                && Clock::now() - lane->startedAt > std::chrono::milliseconds(giveUpMs);
            if (overdue) {
                held.unlock();
                abandon();         // the running work and what waits behind it: `end` is told
                cancel(ticket);    // still queued on a lane that moved on: taken out
                held.lock();
            }
        }
        if (!waiter->done) {
            m_callbacks.erase(ticket);   // the queued end that follows finds nothing
            waiter->done = true;
            waiter->error = *outcome;
        }
    }
    if (waiter->error)
        std::rethrow_exception(waiter->error);
}

bool StatementRunner::busy() const
{
    const std::lock_guard held(m_lane->lock);
    return m_lane->running != 0 || !m_lane->queue.empty();
}

void StatementRunner::cancel(quint64 ticket, bool tell)
{
    // Untold, its end is ignored from now on, also one already on its way: the callback,
    // whose code may go soon (a module's), goes now.
    if (!tell)
        m_callbacks.erase(ticket);
    std::unique_lock held(m_lane->lock);
    if (m_lane->running == ticket) {
        held.unlock();
        cancelRunning();
        return;
    }
    const auto it = std::find_if(m_lane->queue.begin(), m_lane->queue.end(),
                                 [ticket](const Job &job) { return job.ticket == ticket; });
    if (it == m_lane->queue.end())
        return;
    m_lane->queue.erase(it);
    held.unlock();
    finished(ticket, std::make_exception_ptr(cancelled()));
}

void StatementRunner::cancelRunning()
{
    {
        const std::lock_guard held(m_lane->lock);
        if (m_lane->running == 0 || !m_cancel)
            return;
    }
    // A driver's cancel request may wait for a server that does not answer: never here.
    std::thread(m_cancel).detach();
}

bool StatementRunner::settle(int boundMs)
{
    cancelRunning();
    const std::shared_ptr<Lane> lane = m_lane;
    std::unique_lock held(lane->lock);
    const auto idle = [&] { return lane->running == 0 && lane->queue.empty(); };
    const Clock::time_point bound = Clock::now() + std::chrono::milliseconds(boundMs);
    while (!idle() && Clock::now() < bound)
        lane->ended.wait_until(held, std::min(bound, Clock::now() + std::chrono::milliseconds(kWatchIntervalMs)));
    if (idle())
        return true;
    held.unlock();
    abandon();
    return false;
}

void StatementRunner::setCancelFunction(std::function<void()> cancelRunning)
{
    m_cancel = std::move(cancelRunning);
}

void StatementRunner::setStartFunction(std::function<void()> start)
{
    m_start = start;
    const std::lock_guard held(m_lane->lock);
    m_lane->start = std::move(start);
}

int StatementRunner::abandonedWorkers()
{
    return abandonedCount();
}

void StatementRunner::finished(quint64 ticket, std::exception_ptr error)
{
    const auto it = m_callbacks.find(ticket);
    if (it == m_callbacks.end())
        return;
    Callback callback = std::move(it->second);
    m_callbacks.erase(it);
    if (m_callbacks.empty())
        m_watchdog->stop();
    if (callback.context && callback.done)
        callback.done(std::move(error));
}

void StatementRunner::watch()
{
    {
        const std::lock_guard held(m_lane->lock);
        if (m_lane->running == 0 || m_lane->runningGiveUpMs <= 0
            || Clock::now() - m_lane->startedAt <= std::chrono::milliseconds(m_lane->runningGiveUpMs))
            return;
    }
    abandon();
}

void StatementRunner::abandon()
{
    std::vector<quint64> tickets;
    const std::shared_ptr<Lane> old = m_lane;
    {
        const std::lock_guard held(old->lock);
        if (old->running == 0)
            return;   // it ended meanwhile
        tickets.push_back(old->running);
        for (const Job &job : old->queue)
            tickets.push_back(job.ticket);   // queued for the connection given up
        old->queue.clear();
        old->abandoned = true;
        old->stopping = true;
        old->runner = nullptr;
        old->wake.notify_all();
        ++abandonedCount();
    }
    startLane();
    emit abandoned();
    const std::exception_ptr lost = std::make_exception_ptr(lostConnection());
    for (quint64 ticket : tickets)
        finished(ticket, lost);
}
