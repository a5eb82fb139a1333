/*
 * Turns a series of loads into run-length histories and answers range questions from them. The
 * first time passed in becomes second 0; record then settles gaps, appends the listed terminals'
 * states, marks the others Absent, ages the hourly change counts and adds a step of totals, in
 * that order. Gaps are stored apart from the states, so history and counts cut them out only when
 * asked, and the worst-of-column queries build on those two. The hour's changes are counted during
 * record, which lets frequent answer without reading segments.
 */
#include "common/TerminalTimeline.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// A step to or from Absent or Unknown does not count as a change, so both sides are tested with
// this.
bool real(TerminalTimeline::State state)
{
    using S = TerminalTimeline::State;
    return state == S::Idle || state == S::Online || state == S::Offline;
}

// A stretch in seconds with what is known of it.
template <typename Payload>
struct Piece
{
    quint32 start;
    quint32 end;
    Payload what;
};

} // namespace

// Rounds down, also below zero: -1500 ms gives -(2499 / 1000) = -2, where plain division would
// give -1. The first call fixes the epoch. The upper bound of 2^29 - 1 leaves room for a Segment's
// 3 state bits.
quint32 TerminalTimeline::secondsOf(qint64 msecs)
{
    const qint64 secs = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    if (m_epochSecs < 0)
        m_epochSecs = secs;
    // Times before the first load (a clock set back) count as that moment.
    return quint32(std::clamp<qint64>(secs - m_epochSecs, 0, (qint64(1) << 29) - 1));
}

// Segment 0 has nothing before it and so is no change; Absent to Online is none either, while
// Online to Offline is one.
bool TerminalTimeline::isChange(const std::vector<Segment> &segments, size_t i)
{
    return i > 0 && i < segments.size() && real(segments[i].state()) && real(segments[i - 1].state());
}

// Neighbouring segments differ in state, which the early returns keep true. A replaced segment's
// count is taken back before the pop, while isChange can still see both neighbours.
void TerminalTimeline::append(int terminal, quint32 at, State state)
{
    Terminal &t = m_terminals[size_t(terminal)];
    std::vector<Segment> &segments = t.segments;
    if (!segments.empty()) {
        if (segments.back().state() == state)
            return;
        if (segments.back().start() >= at) {
            // Two loads within one second: the later one holds, and a change the earlier one
            // counted is no change any more.
            if (isChange(segments, segments.size() - 1) && segments.back().start() >= m_recentFrom
                && t.recentChanges > 0 && --t.recentChanges == 0)
                t.oldestRecent = kNone;
            segments.pop_back();
            // With Online at 10, then Offline and Online both at 20, the pop leaves Online at 10
            // as the last segment and nothing is added.
            if (!segments.empty() && segments.back().state() == state)
                return;
        }
    }
    // Second 20 with Offline (2) packs to 20 * 8 + 2 = 162.
    segments.push_back({(at << 3) | quint32(state)});
    if (isChange(segments, segments.size() - 1))
        countChange(terminal, at);
}

// Only the first recent change enters the queue. The later ones are found in the segments by
// expireChanges once that one leaves, so a terminal that changes often does not fill the queue.
void TerminalTimeline::countChange(int terminal, quint32 at)
{
    Terminal &t = m_terminals[size_t(terminal)];
    if (t.recentChanges++ == 0) {
        t.oldestRecent = at;
        m_expiries.push({at, terminal});
    }
}

void TerminalTimeline::expireChanges(qint64 msecs)
{
    // The first second whose start is within the hour; it never moves back (a clock set back).
    const qint64 from = msecs - kRecentMs;
    // Rounds up: a from of 7200500 ms gives second 7201, because second 7200 began before the hour
    // did.
    const qint64 fromSecs = from >= 0 ? (from + 999) / 1000 : -(-from / 1000);
    m_recentFrom = std::max(m_recentFrom, quint32(std::clamp<qint64>(fromSecs - m_epochSecs, 0, (qint64(1) << 29) - 1)));
    while (!m_expiries.empty() && m_expiries.top().at < m_recentFrom) {
        const Expiry expired = m_expiries.top();
        m_expiries.pop();
        Terminal &t = m_terminals[size_t(expired.terminal)];
        // A second entry for the same change, which recountChanges can push, is dropped here too:
        // handling the first one moved oldestRecent on.
        if (t.oldestRecent != expired.at)
            continue;   // stale: that change was taken back or counted afresh
        // The oldest change leaves; the next one after it becomes the oldest (and may
        // leave in turn).
        const std::vector<Segment> &segments = t.segments;
        // Relies on ascending starts: the search lands just past the expired change, and the loop
        // then passes over steps to or from Absent.
        size_t next = size_t(std::upper_bound(segments.begin(), segments.end(), expired.at,
                                              [](quint32 at, const Segment &s) { return at < s.start(); })
                             - segments.begin());
        while (next < segments.size() && !isChange(segments, next))
            ++next;
        // With changes at 100 and 160 and the hour now starting at 150, 100 leaves, the count
        // falls from 2 to 1 and 160 is queued in its place. If 160 were too old as well, the outer
        // loop would pop it next.
        if (--t.recentChanges > 0 && next < segments.size()) {
            t.oldestRecent = segments[next].start();
            m_expiries.push({t.oldestRecent, expired.terminal});
        } else {
            t.recentChanges = 0;
            t.oldestRecent = kNone;
        }
    }
}

// Walks from the newest segment back, so the last change met is the oldest one. When record calls
// this, m_recentFrom still belongs to the load before; expireChanges later in the same load takes
// off what has aged since.
void TerminalTimeline::recountChanges(int terminal)
{
    Terminal &t = m_terminals[size_t(terminal)];
    t.recentChanges = 0;
    t.oldestRecent = kNone;
    for (size_t i = t.segments.size(); i-- > 1 && t.segments[i].start() >= m_recentFrom;) {
        if (isChange(t.segments, i)) {
            ++t.recentChanges;
            t.oldestRecent = t.segments[i].start();
        }
    }
    if (t.recentChanges > 0)
        m_expiries.push({t.oldestRecent, terminal});
}

// Erasing at the front moves everything behind it, so an eighth goes at once to make that rare:
// with a cap of 4096, the 4097th entry removes 512 and leaves 3585.
template <typename T>
void TerminalTimeline::dropOldest(std::vector<T> &entries, size_t cap)
{
    if (entries.size() > cap)
        entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(cap / 8));
}

void TerminalTimeline::beginGap(quint32 at)
{
    // A further failure while a gap is open keeps the first one's start.
    if (m_inGap || m_epochSecs < 0)
        return;
    m_inGap = true;
    // The second of the last load stays known: a failure at 100 after a load at 100 starts the gap
    // at 101. An end of 0 marks the gap as open.
    m_gaps.push_back({std::max(at, m_lastSecs + 1), 0});
    dropOldest(m_gaps, size_t(kMaxGaps));
}

void TerminalTimeline::record(qint64 msecs, const std::vector<Observation> &observations)
{
    // Must be read before secondsOf, which sets the epoch.
    const bool first = m_epochSecs < 0;
    const quint32 at = secondsOf(msecs);
    // Loads at seconds 100 and 110 join without a gap; loads at 100 and 111 leave 101 up to 111
    // unknown. A load in the very second before an open gap's start closes it with no length,
    // which cutGaps passes over.
    if (first) {
        m_firstMs = msecs;
    } else if (m_inGap) {
        m_gaps.back().end = std::max(at, m_gaps.back().start);
    } else if (at > m_lastSecs + kMaxTickMs / 1000) {
        // Loads that stopped for a while without failing (a window that hung): not known.
        m_gaps.push_back({m_lastSecs + 1, at});
        dropOldest(m_gaps, size_t(kMaxGaps));
    }
    m_inGap = false;
    // The gap tests above need the previous load's second, so it is replaced only now. It does not
    // move back when the clock does.
    m_lastSecs = std::max(m_lastSecs, at);
    m_lastMs = std::max(m_lastMs, msecs);
    ++m_tick;

    int online = 0, offline = 0, idle = 0;
    // New places start at -1 and so take the lookup. A remembered index is only a guess, checked
    // against the number; it stays in range because terminals are not removed singly.
    m_order.resize(observations.size(), -1);
    for (size_t i = 0; i < observations.size(); ++i) {
        const Observation &o = observations[i];
        // Usually the same terminal as at this place last time: no lookup.
        int index = m_order[i];
        if (index < 0 || QByteArrayView(m_terminals[size_t(index)].number) != o.terminal) {
            // Wraps the caller's bytes without copying them, which is enough for a lookup.
            const auto found = m_index.constFind(QByteArray::fromRawData(o.terminal.data(), o.terminal.size()));
            if (found != m_index.constEnd()) {
                index = *found;
            } else {
                index = int(m_terminals.size());
                Terminal t;
                // The view belongs to the caller, so a new terminal takes its own copy.
                t.number = o.terminal.toByteArray();
                m_terminals.push_back(std::move(t));
                m_index.insert(m_terminals.back().number, index);
            }
        }
        m_order[i] = index;
        Terminal &t = m_terminals[size_t(index)];
        t.seenTick = m_tick;
        append(index, at, o.state);
        // Once segments are dropped, the time before the first one left can no longer be called
        // Absent; forgotten makes history report it as Unknown.
        if (t.segments.size() > size_t(kMaxSegments)) {
            dropOldest(t.segments, size_t(kMaxSegments));
            t.forgotten = true;
            recountChanges(index);
        }
        online += o.state == State::Online;
        offline += o.state == State::Offline;
        idle += o.state == State::Idle;
    }
    // Terminals that this load did not mark with its tick are not in the list. For those already
    // Absent, append returns at once.
    for (size_t i = 0; i < m_terminals.size(); ++i)
        if (m_terminals[i].seenTick != m_tick)
            append(int(i), at, State::Absent);
    // Runs after the appends, so the counts that frequent reads cover this load too.
    expireChanges(msecs);

    // A step stores 16 bits per count, so 70000 is kept as 65535 instead of wrapping to 4464.
    const auto clamp16 = [](int v) { return quint16(std::min(v, 65535)); };
    const CountStep step{at, clamp16(online), clamp16(offline), clamp16(idle)};
    if (m_counts.empty() || m_counts.back().online != step.online || m_counts.back().offline != step.offline
        || m_counts.back().idle != step.idle) {
        // Another load within the same second replaces the step, as append does with segments.
        if (!m_counts.empty() && m_counts.back().start >= at)
            m_counts.back() = step;
        else
            m_counts.push_back(step);
        dropOldest(m_counts, size_t(kMaxCountSteps));
    }
}

void TerminalTimeline::outage(qint64 msecs)
{
    beginGap(secondsOf(msecs));
}

void TerminalTimeline::pause(qint64 msecs)
{
    beginGap(secondsOf(msecs));
}

// The epoch goes as well, so the next time passed in becomes second 0 again.
void TerminalTimeline::clear()
{
    *this = TerminalTimeline();
}

// While a gap is open, the answer ends at its start; history and counts return nothing beyond
// that.
quint32 TerminalTimeline::knownEnd() const
{
    return m_inGap ? m_gaps.back().start : m_lastSecs + 1;
}

namespace {

// Cuts the gaps out of consecutive pieces, giving `unknown` for their time.
template <typename Payload, typename Gaps>
std::vector<Piece<Payload>> cutGaps(const std::vector<Piece<Payload>> &pieces, const Gaps &gaps, quint32 openEnd,
                                    const Payload &unknown)
{
    // Both lists must be in time order, as g only moves forward across the pieces. A piece 0 to 50
    // with a gap 20 to 30 gives 0 to 20, an unknown 20 to 30, and 30 to 50. Pieces without length
    // yield nothing.
    std::vector<Piece<Payload>> out;
    size_t g = 0;
    for (Piece<Payload> p : pieces) {
        while (p.start < p.end) {
            while (g < gaps.size() && (gaps[g].end ? gaps[g].end : openEnd) <= p.start)
                ++g;
            if (g == gaps.size() || gaps[g].start >= p.end) {
                out.push_back(p);
                break;
            }
            const quint32 gapStart = std::max(gaps[g].start, p.start);
            const quint32 gapEnd = std::min(gaps[g].end ? gaps[g].end : openEnd, p.end);
            if (gapStart > p.start)
                out.push_back({p.start, gapStart, p.what});
            out.push_back({gapStart, gapEnd, unknown});
            p.start = gapEnd;
        }
    }
    return out;
}

} // namespace

// Lays the segments end to end from second 0 to knownEnd, cuts the gaps out, then clips to the
// range in milliseconds. A number not in the index reads as Absent throughout, apart from gaps.
std::vector<TerminalTimeline::Span> TerminalTimeline::history(QByteArrayView terminal, qint64 from, qint64 to) const
{
    std::vector<Span> out;
    if (m_epochSecs < 0)
        return out;
    const auto found = m_index.constFind(QByteArray::fromRawData(terminal.data(), terminal.size()));
    const quint32 end = knownEnd();
    std::vector<Piece<State>> pieces;
    if (found == m_index.constEnd()) {
        pieces.push_back({0, end, State::Absent});
    } else {
        const Terminal &t = m_terminals[size_t(*found)];
        const quint32 firstStart = t.segments.empty() ? end : t.segments.front().start();
        if (firstStart > 0)
            pieces.push_back({0, firstStart, t.forgotten ? State::Unknown : State::Absent});
        for (size_t i = 0; i < t.segments.size(); ++i) {
            const quint32 next = i + 1 < t.segments.size() ? t.segments[i + 1].start() : end;
            pieces.push_back({t.segments[i].start(), std::max(next, t.segments[i].start()), t.segments[i].state()});
        }
    }
    for (const Piece<State> &p : cutGaps(pieces, m_gaps, end, State::Unknown)) {
        const qint64 start = std::max(msecsOf(p.start), from);
        const qint64 stop = std::min(msecsOf(p.end), to);
        if (start >= stop)
            continue;
        // A gap that spans two segments comes back from cutGaps in two parts; this joins them.
        if (!out.empty() && out.back().state == p.what && out.back().end == start)
            out.back().end = stop;
        else
            out.push_back({start, stop, p.what});
    }
    return out;
}

// Works like history, but each piece carries the index of its step, so -1 can stand for a gap.
// Time before the first step kept yields no entry.
std::vector<TerminalTimeline::Counts> TerminalTimeline::counts(qint64 from, qint64 to) const
{
    std::vector<Counts> out;
    if (m_epochSecs < 0 || m_counts.empty())
        return out;
    const quint32 end = knownEnd();
    std::vector<Piece<int>> pieces;   // index of the step, -1 unknown
    for (size_t i = 0; i < m_counts.size(); ++i) {
        const quint32 next = i + 1 < m_counts.size() ? m_counts[i + 1].start : end;
        pieces.push_back({m_counts[i].start, std::max(next, m_counts[i].start), int(i)});
    }
    for (const Piece<int> &p : cutGaps(pieces, m_gaps, end, -1)) {
        const qint64 start = std::max(msecsOf(p.start), from);
        const qint64 stop = std::min(msecsOf(p.end), to);
        if (start >= stop)
            continue;
        Counts c;
        c.start = start;
        c.end = stop;
        if (p.what >= 0) {
            const CountStep &s = m_counts[size_t(p.what)];
            c.online = s.online;
            c.offline = s.offline;
            c.idle = s.idle;
            c.known = true;
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// Calls `visit(column)` for each of `columns` equal slices of [from, to) that the
// stretch [start, end) overlaps.
template <typename Visit>
void eachColumn(qint64 from, qint64 to, int columns, qint64 start, qint64 end, Visit visit)
{
    const qint64 length = to - from;
    const auto columnOf = [&](qint64 at) { return int((at - from) * columns / length); };
    const int first = std::max(0, columnOf(start));
    const int last = std::min(columns - 1, columnOf(end - 1));
    for (int column = first; column <= last; ++column)
        visit(column);
}

} // namespace

std::vector<TerminalTimeline::Worst> TerminalTimeline::worstCounts(qint64 from, qint64 to, int columns) const
{
    std::vector<Worst> out(size_t(std::max(columns, 0)));
    if (columns <= 0 || to <= from)
        return out;
    for (const Counts &c : counts(from, to)) {
        eachColumn(from, to, columns, c.start, c.end, [&](int column) {
            Worst &w = out[size_t(column)];
            // A gap, once seen, is not replaced. Otherwise only a higher offline count wins, so 3,
            // 7, 7 keeps the first 7.
            const bool gapSeen = w.recorded && !w.counts.known;
            if (!w.recorded || (!gapSeen && (!c.known || c.offline > w.counts.offline)))
                w.counts = c;
            w.recorded = true;
        });
    }
    return out;
}

std::vector<TerminalTimeline::Span> TerminalTimeline::worstStates(QByteArrayView terminal, qint64 from, qint64 to,
                                                                  int columns) const
{
    std::vector<Span> out(size_t(std::max(columns, 0)));
    if (columns <= 0 || to <= from)
        return out;
    // Per column: the time each state held there (indexed by State).
    std::vector<std::array<qint64, 5>> held(out.size(), std::array<qint64, 5>{});
    // The array's five places match the five values of State, which serve as indexes; a new state
    // needs a larger array.
    const qint64 length = to - from;
    for (const Span &s : history(terminal, from, to)) {
        eachColumn(from, to, columns, s.start, s.end, [&](int column) {
            const qint64 columnStart = from + length * column / columns;
            const qint64 columnEnd = from + length * (column + 1) / columns;
            // Adds only the part of the span inside this column, since a span can cross several.
            held[size_t(column)][size_t(s.state)] += std::min(s.end, columnEnd) - std::max(s.start, columnStart);
        });
    }
    for (size_t column = 0; column < out.size(); ++column) {
        const std::array<qint64, 5> &h = held[column];
        State worst = State::Unknown;   // nothing recorded there reads as a gap too
        if (h[size_t(State::Unknown)] == 0) {
            if (h[size_t(State::Offline)] > 0) {
                worst = State::Offline;
            } else {
                qint64 longest = 0;
                // The comparison is strict, so on equal times Online goes before Idle and Idle
                // before Absent.
                for (const State state : {State::Online, State::Idle, State::Absent})
                    if (h[size_t(state)] > longest) {
                        longest = h[size_t(state)];
                        worst = state;
                    }
            }
        }
        // Bounds are worked out from the whole length, so rounding does not add up: 100 ms in 3
        // columns gives 0, 33, 66 and 100.
        out[column] = {from + length * qint64(column) / columns, from + length * qint64(column + 1) / columns, worst};
    }
    return out;
}

// Walks from the newest segment back and stops at the first one before the range, so a recent
// range is cheap. Unlike frequent, it reads the segments and takes any range.
int TerminalTimeline::changes(QByteArrayView terminal, qint64 from, qint64 to) const
{
    const auto found = m_index.constFind(QByteArray::fromRawData(terminal.data(), terminal.size()));
    if (found == m_index.constEnd())
        return 0;
    const std::vector<Segment> &segments = m_terminals[size_t(*found)].segments;
    int n = 0;
    for (size_t i = segments.size(); i-- > 1;) {
        const qint64 at = msecsOf(segments[i].start());
        if (at < from)
            break;
        if (at < to && real(segments[i].state()) && real(segments[i - 1].state()))
            ++n;
    }
    return n;
}

// Reads the counts as the last load left them; they do not age between loads. Equal counts are
// ordered by number, which keeps the list steady, and a negative limit gives an empty list with
// the full total.
TerminalTimeline::FrequentList TerminalTimeline::frequent(int moreThan, int limit) const
{
    std::vector<int> often;
    for (size_t i = 0; i < m_terminals.size(); ++i)
        if (m_terminals[i].recentChanges > moreThan)
            often.push_back(int(i));
    // Only the first `limit` are put in order.
    const auto first = often.begin() + std::ptrdiff_t(std::min(size_t(std::max(limit, 0)), often.size()));
    std::partial_sort(often.begin(), first, often.end(), [this](int a, int b) {
        const Terminal &x = m_terminals[size_t(a)], &y = m_terminals[size_t(b)];
        return x.recentChanges != y.recentChanges ? x.recentChanges > y.recentChanges : x.number < y.number;
    });
    FrequentList out;
    out.total = int(often.size());
    for (auto i = often.begin(); i != first; ++i)
        out.first.push_back({m_terminals[size_t(*i)].number, m_terminals[size_t(*i)].recentChanges});
    return out;
}

// Mostly counts capacity, not size, because spare room is held too; the expiry queue offers only
// its size.
qint64 TerminalTimeline::bytesHeld() const
{
    qint64 bytes = sizeof(*this);
    bytes += qint64(m_terminals.capacity() * sizeof(Terminal));
    for (const Terminal &t : m_terminals)
        bytes += qint64(t.segments.capacity() * sizeof(Segment)) + t.number.capacity() + 24;
    bytes += qint64(m_counts.capacity() * sizeof(CountStep)) + qint64(m_gaps.capacity() * sizeof(Gap));
    bytes += qint64(m_expiries.size() * sizeof(Expiry));
    // The index: a bucket and a node per terminal (the keys share the numbers' text).
    bytes += qint64(m_index.capacity()) * qint64(sizeof(void *) + sizeof(QByteArray) + sizeof(int) + 8);
    return bytes;
}
