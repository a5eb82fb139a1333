#pragma once
// The monitor's memory of the last hours: each terminal's states (在线, 离线, 未登录) over
// time and the counts of the status line, kept only in memory while the module is loaded.
//
// Bounded by run-length segments: a terminal's history is one segment per change of its
// state (4 bytes of start, 1 of state), at most kMaxSegments per terminal; the counts are one
// entry per load that changed them, at most kMaxCountSteps; beyond either the oldest eighth
// goes. Times the monitor knew nothing (a failed load, the monitor not running) are gaps,
// kept once for all terminals, at most kMaxGaps. 24 hours of 2,000 terminals with 5 %
// changing per minute hold about 2 MB.
//
// The terminals that change often are counted as the loads come: each terminal keeps how often
// its state changed within the hour before the last load, and an expiry queue (one entry per
// terminal with a change in that hour, ordered by when its oldest change leaves the hour)
// takes the changes off again as they age, also when a load brings no change at all.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <limits>
#include <queue>
#include <vector>

class TerminalTimeline final
{
public:
    enum class State : quint8 {
        Idle,      // 未登录: no operator, or one neither on nor off line
        Online,    // 在线
        Offline,   // 离线
        Absent,    // not in the list (removed, or not there yet)
        Unknown    // a gap: the monitor could not read the database or was not running
    };

    struct Observation
    {
        QByteArrayView terminal;   // terminal number
        State state = State::Idle;
    };

    // A stretch of time in one state; times in milliseconds since 1970 (UTC).
    struct Span
    {
        qint64 start = 0;
        qint64 end = 0;   // exclusive
        State state = State::Unknown;
    };

    struct Counts
    {
        qint64 start = 0;
        qint64 end = 0;
        int online = 0;
        int offline = 0;
        int idle = 0;
        bool known = false;   // false: a gap
    };

    struct Frequent
    {
        QByteArray terminal;
        int changes = 0;
    };

    // The first terminals of a frequent list and how many there are in all.
    struct FrequentList
    {
        std::vector<Frequent> first;   // most changes first, then by number
        int total = 0;
    };

    static constexpr int kMaxSegments = 4096;
    static constexpr int kMaxCountSteps = 131072;
    static constexpr int kMaxGaps = 4096;
    // A load later than this after the one before leaves a gap between them.
    static constexpr qint64 kMaxTickMs = 10 * 1000;
    // How far back the counts of recent changes look from the last load.
    static constexpr qint64 kRecentMs = 3600 * 1000;

    // One good load at `msecs`: every listed terminal's state from then on.
    void record(qint64 msecs, const std::vector<Observation> &observations);
    // A failed load at `msecs`: unknown from then until the next good load.
    void outage(qint64 msecs);
    // The monitor stops watching at `msecs` (its frame closes): unknown until it records again.
    void pause(qint64 msecs);
    void clear();

    // Time of the first and the last load recorded; 0 before any.
    qint64 firstMSecs() const { return m_firstMs; }
    qint64 lastMSecs() const { return m_lastMs; }
    int terminalCount() const { return int(m_terminals.size()); }

    // A terminal's states within [from, to), gaps included, adjacent equal spans merged.
    std::vector<Span> history(QByteArrayView terminal, qint64 from, qint64 to) const;
    // The counts within [from, to), one entry per change, gaps as entries not known.
    std::vector<Counts> counts(qint64 from, qint64 to) const;
    // The worst of each of `columns` equal slices of [from, to), so that a picture with one
    // column per slice shows what a sample would miss: a gap anywhere in a slice makes it a
    // gap, else the counts with the most 离线 stand for it (the first of equals). Each entry
    // keeps the start and end of the stretch it names; `recorded` false where nothing at all
    // was recorded in the slice (before the first load).
    struct Worst
    {
        Counts counts;
        bool recorded = false;
    };
    std::vector<Worst> worstCounts(qint64 from, qint64 to, int columns) const;
    // The same for one terminal's states: a gap anywhere, else 离线 anywhere, else the state
    // that lasted longest within the slice.
    std::vector<Span> worstStates(QByteArrayView terminal, qint64 from, qint64 to, int columns) const;
    // How often a terminal's state changed within [from, to) (gaps and absence aside).
    int changes(QByteArrayView terminal, qint64 from, qint64 to) const;
    // Terminals whose state changed more than `moreThan` times within the hour up to the last
    // load (kRecentMs, that load included), kept as the loads come: the first `limit` of them
    // and how many there are.
    FrequentList frequent(int moreThan, int limit) const;

    // Bytes the timeline holds.
    qint64 bytesHeld() const;

private:
    // Seconds since m_epochSecs in the upper 29 bits, the state in the lower 3.
    struct Segment
    {
        quint32 packed;
        quint32 start() const { return packed >> 3; }
        State state() const { return State(packed & 7); }
    };
    static constexpr quint32 kNone = std::numeric_limits<quint32>::max();
    struct Terminal
    {
        QByteArray number;
        std::vector<Segment> segments;
        quint32 seenTick = 0;
        int recentChanges = 0;           // changes within the hour up to the last load
        quint32 oldestRecent = kNone;    // start of the oldest of them
        bool forgotten = false;   // its oldest segments were dropped
    };
    // A terminal's oldest recent change, due to leave the hour; stale once the terminal's
    // oldestRecent moved on.
    struct Expiry
    {
        quint32 at;
        int terminal;
        bool operator>(const Expiry &other) const { return at > other.at; }
    };
    struct CountStep
    {
        quint32 start;
        quint16 online, offline, idle;
    };
    struct Gap
    {
        quint32 start;
        quint32 end;   // open while it is the last one and m_inGap
    };

    quint32 secondsOf(qint64 msecs);
    qint64 msecsOf(quint32 seconds) const { return (m_epochSecs + qint64(seconds)) * 1000; }
    void beginGap(quint32 at);
    // The terminal's state from `at` on: a new segment unless it stays the same.
    void append(int terminal, quint32 at, State state);
    // A change counted when its segment and the one before are both listed states.
    static bool isChange(const std::vector<Segment> &segments, size_t i);
    void countChange(int terminal, quint32 at);
    // Takes off the changes that left the hour before `msecs`.
    void expireChanges(qint64 msecs);
    // Counts a terminal's recent changes afresh (after its oldest segments were dropped).
    void recountChanges(int terminal);
    template <typename T>
    static void dropOldest(std::vector<T> &entries, size_t cap);
    // The end of what the loads tell, in seconds: a tick after the last, or where a gap began.
    quint32 knownEnd() const;
    // Cuts the gaps out of consecutive spans (seconds) and merges equal neighbours.
    std::vector<Span> withGaps(const std::vector<Span> &spans) const;

    qint64 m_epochSecs = -1;
    qint64 m_firstMs = 0;
    qint64 m_lastMs = 0;
    quint32 m_lastSecs = 0;
    quint32 m_tick = 0;
    bool m_inGap = false;
    std::vector<Terminal> m_terminals;
    QHash<QByteArray, int> m_index;
    std::vector<int> m_order;   // terminal of each place of the last load
    std::vector<CountStep> m_counts;
    std::vector<Gap> m_gaps;
    quint32 m_recentFrom = 0;   // the hour's first second
    std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> m_expiries;
};
