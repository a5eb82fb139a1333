#include "runtime/data/StatementRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <exception>

struct StatementRunner::Worker
{
    std::unique_ptr<QThread> thread;
    std::exception_ptr error;
    QEventLoop *loop = nullptr;   // the waiting frame's, while it waits
    bool finished = false;        // the runner has taken note of the end
};

StatementRunner::StatementRunner(QObject *parent) : QObject(parent) {}

StatementRunner::~StatementRunner()
{
    if (m_worker) {
        m_worker->thread->wait();
        if (m_worker->loop)
            m_worker->loop->quit();
    }
}

void StatementRunner::run(const std::function<void()> &statement, bool offThread, bool userInput)
{
    while (m_busy) {
        QEventLoop waiting;
        connect(this, &StatementRunner::idle, &waiting, &QEventLoop::quit);
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (offThread && app && QThread::currentThread() == app->thread()) {
        runOnWorker(statement, userInput);
        return;
    }
    m_busy = true;
    struct Done
    {
        StatementRunner *runner;
        ~Done()
        {
            runner->m_busy = false;
            emit runner->idle();
        }
    } done{this};
    statement();
}

void StatementRunner::runOnWorker(const std::function<void()> &statement, bool userInput)
{
    // The worker's state is shared, so that the runner may go while this frame still waits.
    auto worker = std::make_shared<Worker>();
    Worker *running = worker.get();
    worker->thread.reset(QThread::create([running, &statement] {
        try {
            statement();
        } catch (...) {
            running->error = std::current_exception();
        }
    }));
    QEventLoop loop;
    worker->loop = &loop;
    QPointer<StatementRunner> self(this);
    // The end is noted in whichever loop sees it first: a statement waiting in a loop nested
    // in this one may then start before this frame returns.
    const std::weak_ptr<Worker> weak = worker;
    connect(running->thread.get(), &QThread::finished, this, [this, weak] {
        if (const std::shared_ptr<Worker> ended = weak.lock())
            finish(*ended);
    });
    m_busy = true;
    m_worker = worker;
    worker->thread->start();
    loop.exec(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application quits: the statement, which has its time
    // limit, is waited for then.
    worker->thread->wait();
    worker->loop = nullptr;
    if (self)
        finish(*worker);
    if (worker->error)
        std::rethrow_exception(worker->error);
}

void StatementRunner::finish(Worker &worker)
{
    if (worker.finished)
        return;
    worker.finished = true;
    if (m_worker.get() == &worker)
        m_worker.reset();
    m_busy = false;
    if (worker.loop)
        worker.loop->quit();
    emit idle();
}
