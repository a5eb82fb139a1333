// The monitor frame's timeline: recorded at every load, shown under and above the grid and
// beside the pointer.
#include "ui/SysMonit_U.h"

#include "ui/FormStyle.h"
#include "ui/FrozenColumnGrid.h"
#include "ui/TimelineStrip.h"
#include "ui/TerminalListModel.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>

#include <algorithm>

namespace {

constexpr int kStripHours = 3;
// The frequent line names at most this many terminals (fewer when they do not fit), its tool
// tip at most that many; beyond them "… 等 N 台".
constexpr int kFrequentInText = 20;
constexpr int kFrequentInTip = 30;

TerminalTimeline::State stateOf(int modelState)
{
    switch (modelState) {
    case 1: return TerminalTimeline::State::Online;
    case 2: return TerminalTimeline::State::Offline;
    default: return TerminalTimeline::State::Idle;
    }
}

} // namespace

void TSysMonit_F::buildTimeline()
{
    // The band under the grid: the status line on the left, the strip in the middle.
    QRect status = lbl_sysmonitStatus->geometry();
    status.setWidth(520);
    lbl_sysmonitStatus->setGeometry(status);
    pnl_sysmonitTimeline = new TimelineStrip(m_timeline, this);
    pnl_sysmonitTimeline->setGeometry(status.right() + 10, status.top() + 1, 1010 - status.right() - 10, 20);
    pnl_sysmonitTimeline->setHours(kStripHours);

    // Above the grid: the terminals that changed often within the hour.
    lbl_sysmonitFrequent = new QLabel(this);
    lbl_sysmonitFrequent->setObjectName(QStringLiteral("lbl_sysmonitFrequent"));
    lbl_sysmonitFrequent->setGeometry(30, 5, 1220, 22);
    lbl_sysmonitFrequent->setTextFormat(Qt::PlainText);
    lbl_sysmonitFrequent->setFont(FormStyle::font(12));
    FormStyle::setColors(lbl_sysmonitFrequent, {{QPalette::WindowText, MonitorColors::kOffline}});

    // A terminal's own strip while the pointer rests on its row.
    m_stripTip = new TerminalStripTip(m_timeline, this);
    m_stripTip->hide();
    for (QTableView *view : {static_cast<QTableView *>(rzstrngrd_sysmonit), rzstrngrd_sysmonit->FrozenView()}) {
        view->viewport()->installEventFilter(this);
        view->viewport()->setMouseTracking(true);
    }
}

void TSysMonit_F::recordTimeline()
{
    std::vector<TerminalTimeline::Observation> observations;
    observations.reserve(size_t(m_terminals->rowCount()));
    m_terminals->forEachState([&](QByteArrayView terminal, int state) {
        observations.push_back({terminal, stateOf(state)});
    });
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_timeline.record(now, observations);
    pnl_sysmonitTimeline->update();
    showFrequent();
}

void TSysMonit_F::showFrequent()
{
    const TerminalTimeline::FrequentList frequent =
        m_timeline.frequent(kFrequentChanges, std::max(kFrequentInText, kFrequentInTip));
    if (frequent.total == 0) {
        lbl_sysmonitFrequent->clear();
        lbl_sysmonitFrequent->setToolTip(QString());
        return;
    }
    QStringList names;
    for (const TerminalTimeline::Frequent &f : frequent.first) {
        const QString number = QString::fromUtf8(f.terminal);
        const int row = m_terminals->rowOfTerminal(number);
        const QString name = row >= 0 ? m_terminals->index(row, TerminalListModel::TerminalName).data().toString() : QString();
        names << QStringLiteral("%1（%2）%3 次").arg(name, number).arg(f.changes);
    }
    // As many whole names as the line has room for; when some are left out, the count of all.
    const QString rest = QStringLiteral("… 等 %1 台").arg(frequent.total);
    const QFontMetrics metrics = lbl_sysmonitFrequent->fontMetrics();
    const int room = lbl_sysmonitFrequent->width();
    QString text = QStringLiteral("频繁掉线（近 1 小时状态变化超过 %1 次）：").arg(kFrequentChanges);
    const int listed = std::min(int(names.size()), kFrequentInText);
    for (int i = 0; i < listed; ++i) {
        const QString next = (i > 0 ? QStringLiteral("、") : QString()) + names[i];
        const bool last = i + 1 == frequent.total;
        if (metrics.horizontalAdvance(text + next + (last ? QString() : rest)) > room) {
            text += rest;
            break;
        }
        text += next;
        if (i + 1 == listed && !last)
            text += rest;
    }
    lbl_sysmonitFrequent->setText(text);
    QStringList tip = names.mid(0, kFrequentInTip);
    if (frequent.total > tip.size())
        tip << rest;
    lbl_sysmonitFrequent->setToolTip(tip.join(QLatin1Char('\n')));
}

bool TSysMonit_F::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_stripTip)
        return QWidget::eventFilter(watched, event);
    auto *viewport = qobject_cast<QWidget *>(watched);
    auto *view = viewport ? qobject_cast<QTableView *>(viewport->parentWidget()) : nullptr;
    if (!view)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = view->rowAt(help->pos().y());
        if (row < 0) {
            m_stripTip->hide();
            return true;
        }
        const QString number = m_terminals->terminalAt(row);
        const QString name = m_terminals->index(row, TerminalListModel::TerminalName).data().toString();
        m_stripTip->showFor(number, QStringLiteral("%1（%2）").arg(name, number), help->globalPos(), kStripHours);
        return true;
    }
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        const int row = view->rowAt(pos.y());
        if (m_stripTip->isVisible() && (row < 0 || m_terminals->terminalAt(row) != m_stripTip->terminal()))
            m_stripTip->hide();
        break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        m_stripTip->hide();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
