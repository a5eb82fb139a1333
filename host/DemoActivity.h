#pragma once
// Keeps the demo database moving so that the monitor has something to show: operators log
// on and off, terminals are added and removed again.

#include <QObject>
#include <QRandomGenerator>
#include <QList>

class QTimer;
class TADOConnection;

class DemoActivity final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoActivity)
public:
    DemoActivity(TADOConnection *connection, int intervalMs, QObject *parent = nullptr);
    ~DemoActivity() override;

    void start();
    void stop();
    // One change; raises EDatabaseError when the database refuses it.
    void step();
    // Removes every terminal this object added.
    void cleanUp();
    int addedTerminals() const { return static_cast<int>(m_added.size()); }

private:
    void toggleOperator();
    void addTerminal();
    void removeTerminal();

    TADOConnection *m_connection;
    QTimer *m_timer;
    QRandomGenerator m_random;
    QList<qint64> m_operators;
    QList<qint64> m_added;
    int m_serial = 0;
};
