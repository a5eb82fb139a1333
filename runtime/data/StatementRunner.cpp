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
    QEventLoop *loop = nullptr;
};

StatementRunner::StatementRunner(QObject *parent) : QObject(parent) {}

StatementRunner::~StatementRunner()
{
    if (m_worker) {
        m_worker->thread->wait();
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
    Worker *running = worker.get();   // lives until this frame returns, after the thread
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
    // Bookkeeping happens when the worker ends, in whichever loop sees it: a statement
    // waiting in a loop nested in this one may then start before this frame returns.
    connect(running->thread.get(), &QThread::finished, this, [this, running, &loop] {
        running->thread->wait();
        if (m_worker.get() == running)
            m_worker.reset();
        m_busy = false;
        loop.quit();
        emit idle();
    });
    m_busy = true;
    m_worker = worker;
    worker->thread->start();
    loop.exec(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    if (!self)
        worker->thread->wait();
    worker->loop = nullptr;
    if (worker->error)
        std::rethrow_exception(worker->error);
}
