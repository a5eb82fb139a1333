#pragma once
// Runs a connection's statements one at a time. A statement may run on a worker thread while
// the calling thread's event loop keeps turning (the window stays alive); a statement asked
// for meanwhile, from that loop, waits for the running one in a loop of its own.

#include <QObject>

#include <functional>
#include <memory>

class StatementRunner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatementRunner)
public:
    explicit StatementRunner(QObject *parent = nullptr);
    // Waits for a statement still running on a worker (the backend must have been told to
    // cancel it).
    ~StatementRunner() override;

    // Runs `statement` and rethrows what it throws. With `offThread`, and when called on the
    // application's thread while an application object exists, it runs on a worker thread
    // while the loop turns: painting and timers, and the user's input only with `userInput`
    // (else it waits for the statement's end).
    void run(const std::function<void()> &statement, bool offThread, bool userInput = false);
    bool busy() const { return m_busy; }

signals:
    void idle();

private:
    struct Worker;
    void runOnWorker(const std::function<void()> &statement, bool userInput);
    void finish(Worker &worker);

    bool m_busy = false;
    std::shared_ptr<Worker> m_worker;   // the statement on a worker thread, while it runs
};
