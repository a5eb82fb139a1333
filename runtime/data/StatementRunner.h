#pragma once
// The one way a connection runs its statements: on a worker thread that lives with the
// connection, one at a time, in the order they were submitted. The window's thread submits
// and gets the completion back as a queued call, never touching a context freed meanwhile.
// `run` is the single synchronous wait: the caller's event loop keeps turning while it waits.
//
// Every piece of work can be ended: `cancelRunning` asks the backend from a thread of its
// own (a driver's cancel request may itself wait on a silent server), and work that outlives
// its give-up time is abandoned: the worker with its stuck call is left behind, the work's
// caller gets a lost connection ("08S01"), and a fresh worker takes the next work.

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <map>
#include <memory>

class StatementRunner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatementRunner)
public:
    using Work = std::function<void()>;
    using Done = std::function<void(std::exception_ptr)>;

    // Used from the thread it was made in.
    explicit StatementRunner(QObject *parent = nullptr);
    // Work still queued is dropped; running work is cancelled and waited for a bounded time
    // (kStopWaitMs), then abandoned.
    ~StatementRunner() override;

    // Queues `work`. Once it ended, `done` is called on `context`'s thread with what it
    // threw (null when nothing), unless `context` is gone by then. `giveUpMs` > 0: work
    // still running that long after it started is abandoned. Returns the work's ticket.
    quint64 submit(Work work, QObject *context, Done done, int giveUpMs = 0);
    // Runs `work` after what was queued before and waits for it here: on the application's
    // thread in an event loop that takes every event (the operator's input included), else
    // blocking. Rethrows what `work` threw. When the application quits meanwhile the work is
    // cancelled and waited for a bounded time, then abandoned.
    void run(Work work, int giveUpMs = 0);

    // Work queued or running.
    bool busy() const;
    // Ends the ticket's work: queued, it is taken out and its `done` gets a cancelled
    // error ("HY008") unless `tell` is false; running, the cancel function is called from a
    // thread of its own (and `done` follows unless `tell` is false). Nothing for work that
    // already ended.
    void cancel(quint64 ticket, bool tell = true);
    // Ends the running work (as `cancel`), leaving the queue alone.
    void cancelRunning();
    // Cancels the running work and waits, blocking, up to `boundMs` for the worker to finish
    // what is queued; a worker still busy then is abandoned. False when it was.
    bool settle(int boundMs);
    // Called, from a thread of its own, to end the running work (the backend's cancel).
    void setCancelFunction(std::function<void()> cancelRunning);
    // Called on the worker before each work (the backend's cancel flag cleared).
    void setStartFunction(std::function<void()> start);

    // Workers left behind with a driver call that never returned, in this process: their
    // code must stay mapped and the process ends without waiting for them.
    static int abandonedWorkers();
    // Waited for a stopping worker (destruction, quit) before it is abandoned.
    static constexpr int kStopWaitMs = 1000;

signals:
    // The worker was abandoned (its connection must be treated as lost); sent before the
    // callers of the abandoned work hear of it.
    void abandoned();

private:
    struct Lane;
    struct Job;
    struct Callback
    {
        QPointer<QObject> context;
        Done done;
    };
    void startLane();
    void finished(quint64 ticket, std::exception_ptr error);
    void watch();
    void abandon();

    std::shared_ptr<Lane> m_lane;
    std::map<quint64, Callback> m_callbacks;   // work not yet ended, by ticket
    std::function<void()> m_cancel;
    std::function<void()> m_start;
    quint64 m_nextTicket = 1;
    class QTimer *m_watchdog;
};
