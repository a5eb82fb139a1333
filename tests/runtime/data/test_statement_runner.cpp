// The connection's one way to run statements: order, a caller arriving while it is busy,
// cancel before, while and after, destruction while running, quit while running, and work
// given up on.
#include "runtime/data/DB.h"
#include "runtime/data/StatementRunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// A work that blocks until released or cancelled, as a driver call waiting on a server.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;

    void pass()
    {
        std::unique_lock held(lock);
        entered = true;
        changed.notify_all();
        changed.wait(held, [this] { return open; });
    }
    void release()
    {
        const std::lock_guard held(lock);
        open = true;
        changed.notify_all();
    }
    void waitEntered()
    {
        std::unique_lock held(lock);
        changed.wait(held, [this] { return entered; });
    }
};

// The error's state and kind, as "HY008 Cancelled".
QString causeOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EDatabaseError &e) {
        return e.state() + u' ' + QLatin1String(dbErrorKindName(e.kind()));
    } catch (...) {
        return QStringLiteral("other");
    }
}

void spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer watchdog;
    watchdog.start();
    while (!done() && watchdog.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done());
}

} // namespace

TEST(StatementRunner, WorkRunsInOrderOnOneWorkerAndEndsComeBackOnTheCallersThread)
{
    StatementRunner runner;
    std::vector<int> ran;
    std::vector<int> ended;
    std::set<std::thread::id> workers;
    std::mutex lock;
    QObject context;
    for (int i = 0; i < 5; ++i) {
        runner.submit([&, i] {
            const std::lock_guard held(lock);
            ran.push_back(i);
            workers.insert(std::this_thread::get_id());
        }, &context, [&, i](std::exception_ptr error) {
            EXPECT_FALSE(error);
            EXPECT_EQ(QThread::currentThread(), context.thread());
            ended.push_back(i);
        });
    }
    // A synchronous caller arriving while the queue is busy runs after it, and waits with the
    // event loop turning: the ends above come in meanwhile.
    runner.run([&] {
        const std::lock_guard held(lock);
        ran.push_back(99);
    });
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    spinUntil([&] { return ended.size() == 5; });
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_NE(*workers.begin(), std::this_thread::get_id());
    EXPECT_FALSE(runner.busy());
}

TEST(StatementRunner, ErrorsReachTheCallerAndAGoneContextIsNeverTouched)
{
    StatementRunner runner;
    EXPECT_THROW(runner.run([] { throw EDatabaseError(QStringLiteral("bad"), DbErrorKind::MissingObject, QStringLiteral("42S02")); }), EDatabaseError);
    bool called = false;
    auto context = std::make_unique<QObject>();
    Gate gate;
    runner.submit([&] { gate.pass(); }, context.get(), [&](std::exception_ptr) { called = true; });
    gate.waitEntered();
    context.reset();   // the frame goes while its statement runs
    gate.release();
    runner.run([] {});
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(StatementRunner, CancelBeforeWhileAndAfter)
{
    StatementRunner runner;
    std::atomic<int> cancels = 0;
    Gate gate;
    runner.setCancelFunction([&] {
        ++cancels;
        gate.release();   // the driver ends the running call
    });
    QObject context;
    std::vector<QString> ends;
    const auto note = [&](std::exception_ptr error) { ends.push_back(error ? causeOf(error) : QStringLiteral("ok")); };

    const quint64 running = runner.submit([&] {
        gate.pass();
        throw EDatabaseError(QStringLiteral("cancelled by the driver"), DbErrorKind::Cancelled, QStringLiteral("HY008"));
    }, &context, note);
    const quint64 queued = runner.submit([] { ADD_FAILURE() << "a cancelled queued work ran"; }, &context, note);
    gate.waitEntered();
    runner.cancel(queued);    // before it started: taken out, told at once, no driver cancel
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(ends, (std::vector<QString>{QStringLiteral("HY008 Cancelled")}));
    runner.cancel(running);   // while it runs: the cancel function, from a thread of its own
    spinUntil([&] { return ends.size() == 2; });
    EXPECT_EQ(ends[1], QStringLiteral("HY008 Cancelled"));
    EXPECT_EQ(cancels, 1);
    runner.cancel(running);   // after its end: nothing
    runner.cancelRunning();
    EXPECT_EQ(cancels, 1);
    runner.run([] {});        // and the next work runs as ever
}

TEST(StatementRunner, ACancelThatBlocksNeverHoldsTheCaller)
{
    StatementRunner runner;
    Gate stuckCancel;
    Gate work;
    runner.setCancelFunction([&] { stuckCancel.pass(); });   // a cancel request the server never answers
    QObject context;
    bool ended = false;
    runner.submit([&] { work.pass(); }, &context, [&](std::exception_ptr) { ended = true; });
    work.waitEntered();
    runner.cancelRunning();   // returns although the cancel function blocks
    stuckCancel.waitEntered();
    work.release();
    spinUntil([&] { return ended; });
    stuckCancel.release();
}

TEST(StatementRunner, WorkOutlivingItsGiveUpTimeReadsAsALostConnectionAndAFreshWorkerGoesOn)
{
    const int before = StatementRunner::abandonedWorkers();
    StatementRunner runner;
    int abandoned = 0;
    QObject::connect(&runner, &StatementRunner::abandoned, [&] { ++abandoned; });
    QObject context;
    QString queuedEnd;
    auto stuck = std::make_shared<Gate>();
    runner.submit([] {}, &context, {});
    try {
        runner.run([stuck] { stuck->pass(); }, 300);
        ADD_FAILURE() << "a stuck call was waited for beyond its give-up time";
    } catch (const EDatabaseError &error) {
        EXPECT_EQ(error.state(), QStringLiteral("08S01"));
        EXPECT_EQ(error.kind(), DbErrorKind::ConnectionLost);
    }
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(StatementRunner::abandonedWorkers(), before + 1);
    bool ranAfter = false;
    runner.run([&] { ranAfter = true; });   // on a fresh worker
    EXPECT_TRUE(ranAfter);
    stuck->release();   // the call returns at last: its worker ends by itself, telling nobody
    spinUntil([&] { return StatementRunner::abandonedWorkers() == before; });
}

TEST(StatementRunner, DestructionWhileRunningIsBounded)
{
    const int before = StatementRunner::abandonedWorkers();
    auto gate = std::make_shared<Gate>();
    {
        StatementRunner runner;
        QObject context;
        runner.submit([gate] { gate->pass(); }, &context, [](std::exception_ptr) { ADD_FAILURE() << "told after its runner went"; });
        gate->waitEntered();
    }   // cancelled (nothing answers), waited for a bounded time, then left behind
    EXPECT_EQ(StatementRunner::abandonedWorkers(), before + 1);
    gate->release();
    spinUntil([&] { return StatementRunner::abandonedWorkers() == before; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(StatementRunner, QuitWhileWaitingEndsTheWaitWithinItsBound)
{
    StatementRunner runner;
    auto gate = std::make_shared<Gate>();
    bool cancelled = false;
    runner.setCancelFunction([&cancelled] { cancelled = true; });   // a cancel that does nothing
    QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
    // The loop the wait runs in ends with the application's; the wait then is bounded.
    EXPECT_THROW(runner.run([gate] { gate->pass(); }), EDatabaseError);
    EXPECT_TRUE(cancelled);
    gate->release();
    // A second wait after quitting does not spin: it too ends within its bound.
    runner.run([] {});
}
