/*
 * Makes small random changes to operators and terminals on a timer, over a connection it borrows.
 * Each tick runs step(), which toggles an operator's logged flag or adds or removes a terminal.
 * m_added holds the ids of terminals still to be deleted; the destructor works through it with
 * cleanUp(), so the connection must outlive this object.
 */
#include "host/DemoActivity.h"

#include "runtime/data/ADODB.h"

#include <QTimer>

namespace {
// Limits the added terminals present at one time, not the total over a run.
constexpr int kMaxAddedTerminals = 12;
}

// The fixed seed makes every run draw the same sequence of random numbers.
DemoActivity::DemoActivity(TADOConnection *connection, int intervalMs, QObject *parent)
    : QObject(parent), m_connection(connection), m_timer(new QTimer(this)), m_random(20261214)
{
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Exceptions must not leave a slot and enter Qt's event loop. After a failure the timer
        // keeps running and the next tick tries again.
        try {
            step();
        } catch (const std::exception &error) {
            qWarning("demo activity: %s", error.what());
        }
    });
}

DemoActivity::~DemoActivity()
{
    // An exception leaving a destructor would end the process.
    try {
        cleanUp();
    } catch (const std::exception &error) {
        qWarning("demo activity: %s", error.what());
    }
}

void DemoActivity::start()
{
    m_timer->start();
}

void DemoActivity::stop()
{
    m_timer->stop();
}

void DemoActivity::step()
{
    // The ids are read once and kept; as long as none are found, each step asks again.
    if (m_operators.isEmpty()) {
        TADOQuery query;
        query.SetConnection(m_connection);
        query.SQL().append(QStringLiteral("SELECT SYSUser_ID FROM Tbl_SYSUser ORDER BY SYSUser_ID"));
        query.Open();
        for (query.First(); !query.Eof(); query.Next())
            m_operators << query.Fields(0)->AsLargeInt();
    }
    // Of the rolls 0 to 9, 0-5 toggle an operator, 6-7 add a terminal and 8-9 remove one. With 12
    // terminals present, 6-7 remove instead; with none, 8-9 add.
    const quint32 dice = m_random.bounded(10u);
    if (dice < 6 || m_operators.isEmpty())
        toggleOperator();
    else if (dice < 8 && m_added.size() < kMaxAddedTerminals)
        addTerminal();
    else if (!m_added.isEmpty())
        removeTerminal();
    else
        addTerminal();
}

void DemoActivity::toggleOperator()
{
    if (m_operators.isEmpty())
        return;
    const qint64 id = m_operators.at(static_cast<int>(m_random.bounded(
        static_cast<quint32>(m_operators.size()))));
    m_connection->Execute(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = CASE WHEN "
                                         "sysuser_logged = 1 THEN 0 ELSE 1 END WHERE SYSUser_ID = %1")
                              .arg(id));
}

void DemoActivity::addTerminal()
{
    ++m_serial;
    const qint64 who = m_operators.isEmpty()
        ? 0
        : m_operators.at(static_cast<int>(m_random.bounded(static_cast<quint32>(m_operators.size()))));
    // The serial is padded to three digits: 7 gives T9007.
    m_connection->Execute(
        QStringLiteral("INSERT INTO Tbl_Terminal (Terminal_NO, Terminal_Name, terminal_flag, "
                       "SYSUser_ID) VALUES ('T9%1', '临时终端%1', 0, %2)")
            .arg(m_serial, 3, 10, QLatin1Char('0'))
            .arg(who));
    TADOQuery query;
    query.SetConnection(m_connection);
    // The new row's id is read back as the highest one, which relies on ids growing with each
    // insert.
    query.SQL().append(QStringLiteral("SELECT MAX(Terminal_ID) AS id FROM Tbl_Terminal"));
    query.Open();
    m_added << query.Fields(0)->AsLargeInt();
}

void DemoActivity::removeTerminal()
{
    // Needs a non-empty m_added; step() checks that before calling.
    const int at = static_cast<int>(m_random.bounded(static_cast<quint32>(m_added.size())));
    const qint64 id = m_added.takeAt(at);
    m_connection->Execute(QStringLiteral("DELETE FROM Tbl_Terminal WHERE Terminal_ID = %1").arg(id));
}

void DemoActivity::cleanUp()
{
    while (!m_added.isEmpty()) {
        const qint64 id = m_added.takeLast();
        // On a closed connection the list is emptied without running a statement.
        if (m_connection->Connected())
            m_connection->Execute(QStringLiteral("DELETE FROM Tbl_Terminal WHERE Terminal_ID = %1").arg(id));
    }
}
