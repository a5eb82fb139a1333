// The monitor's timeline: segments of a terminal's states across changes, outages and a
// restart of the monitor, the counts over time and the terminals that change often (kept as
// the loads come, checked against a count over random loads).

#include "common/TerminalTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using State = TerminalTimeline::State;
using Obs = TerminalTimeline::Observation;

constexpr qint64 kT0 = 1714550400000;   // 2024-05-01 08:00:00 UTC
qint64 at(int seconds) { return kT0 + qint64(seconds) * 1000; }

struct Expected
{
    int start;
    int end;
    State state;
};

void expectHistory(const TerminalTimeline &timeline, const char *terminal, const std::vector<Expected> &expected)
{
    const auto spans = timeline.history(terminal, at(0), at(100000));
    ASSERT_EQ(spans.size(), expected.size()) << terminal;
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].start, at(expected[i].start)) << terminal << " span " << i;
        EXPECT_EQ(spans[i].end, at(expected[i].end)) << terminal << " span " << i;
        EXPECT_EQ(int(spans[i].state), int(expected[i].state)) << terminal << " span " << i;
    }
}

TEST(TerminalTimeline, SegmentsAcrossAFlipAnOutageAndARestart)
{
    TerminalTimeline timeline;
    // Seconds 0..9: T1 on line, T2 without operator; T1 goes off line at 5.
    for (int s = 0; s < 10; ++s)
        timeline.record(at(s), {{"T1", s < 5 ? State::Online : State::Offline}, {"T2", State::Idle}});
    // The database fails at 10 and answers again at 20: unknown in between, not off line.
    for (int s = 10; s < 20; ++s)
        timeline.outage(at(s));
    for (int s = 20; s < 30; ++s)
        timeline.record(at(s), {{"T1", State::Offline}, {"T2", State::Idle}, {"T3", State::Online}});
    // The monitor closes at 30 and opens again at 100; T2 was removed meanwhile.
    timeline.pause(at(30));
    for (int s = 100; s < 105; ++s)
        timeline.record(at(s), {{"T1", State::Online}, {"T3", State::Online}});

    expectHistory(timeline, "T1", {{0, 5, State::Online}, {5, 10, State::Offline}, {10, 20, State::Unknown},
                                   {20, 30, State::Offline}, {30, 100, State::Unknown}, {100, 105, State::Online}});
    expectHistory(timeline, "T2", {{0, 10, State::Idle}, {10, 20, State::Unknown}, {20, 30, State::Idle},
                                   {30, 100, State::Unknown}, {100, 105, State::Absent}});
    expectHistory(timeline, "T3", {{0, 10, State::Absent}, {10, 20, State::Unknown}, {20, 30, State::Online},
                                   {30, 100, State::Unknown}, {100, 105, State::Online}});

    // Changes: T1 off line at 5, on line again after the restart; absence is no change.
    EXPECT_EQ(timeline.changes("T1", at(0), at(200)), 2);
    EXPECT_EQ(timeline.changes("T2", at(0), at(200)), 0);
    EXPECT_EQ(timeline.changes("T1", at(50), at(200)), 1);

    // The counts: one entry per change, the outage and the pause as gaps.
    const auto counts = timeline.counts(at(0), at(200));
    ASSERT_EQ(counts.size(), 6u);
    EXPECT_TRUE(counts[0].known);
    EXPECT_EQ(counts[0].online, 1);
    EXPECT_EQ(counts[0].idle, 1);
    EXPECT_EQ(counts[1].start, at(5));
    EXPECT_EQ(counts[1].offline, 1);
    EXPECT_FALSE(counts[2].known);
    EXPECT_EQ(counts[2].end, at(20));
    EXPECT_EQ(counts[3].online, 1);
    EXPECT_EQ(counts[3].offline, 1);
    EXPECT_FALSE(counts[4].known);
    EXPECT_EQ(counts[5].online, 2);
    EXPECT_EQ(counts[5].end, at(105));
}

// Three hours at one load a second drawn into 400 columns (27 s each): a 15 s outage and a
// 15 s 离线 of one terminal are each narrower than a column, and still each column they touch
// shows them, gaps before 离线; every other column shows the quiet counts.
TEST(TerminalTimeline, WorstOfEachColumnKeepsShortGapsAndOutages)
{
    constexpr int kSeconds = 3 * 3600;
    constexpr int kColumns = 400;
    constexpr int kGapAt = 5000;      // database out for [5000, 5015)
    constexpr int kOfflineAt = 8000;  // T1 off line for [8000, 8015)
    TerminalTimeline timeline;
    for (int s = 0; s < kSeconds; ++s) {
        if (s >= kGapAt && s < kGapAt + 15) {
            timeline.outage(at(s));
            continue;
        }
        const bool off = s >= kOfflineAt && s < kOfflineAt + 15;
        timeline.record(at(s), {{"T1", off ? State::Offline : State::Online}, {"T2", State::Online},
                                {"T3", State::Idle}});
    }
    // The window begins half a minute before the first load: nothing recorded there.
    const qint64 from = at(kSeconds) - qint64(kSeconds + 30) * 1000;
    const qint64 to = at(kSeconds);
    const auto columnOf = [&](int second) { return int((at(second) - from) * kColumns / (to - from)); };
    const auto worst = timeline.worstCounts(from, to, kColumns);
    const auto states = timeline.worstStates("T1", from, to, kColumns);
    ASSERT_EQ(worst.size(), size_t(kColumns));
    ASSERT_EQ(states.size(), size_t(kColumns));

    int gaps = 0, offline = 0;
    for (int c = 0; c < kColumns; ++c) {
        SCOPED_TRACE(c);
        const TerminalTimeline::Worst &w = worst[size_t(c)];
        if (c == 0) {
            EXPECT_FALSE(w.recorded);
            EXPECT_EQ(int(states[0].state), int(State::Unknown));
            continue;
        }
        ASSERT_TRUE(w.recorded);
        if (!w.counts.known) {
            ++gaps;
            EXPECT_EQ(w.counts.start, at(kGapAt));
            EXPECT_EQ(w.counts.end, at(kGapAt + 15));
            EXPECT_EQ(int(states[size_t(c)].state), int(State::Unknown));
        } else if (w.counts.offline > 0) {
            ++offline;
            EXPECT_EQ(w.counts.offline, 1);
            EXPECT_EQ(w.counts.online, 1);
            EXPECT_EQ(w.counts.start, at(kOfflineAt));
            EXPECT_EQ(int(states[size_t(c)].state), int(State::Offline));
        } else {
            EXPECT_EQ(w.counts.online, 2);
            EXPECT_EQ(w.counts.idle, 1);
            EXPECT_EQ(int(states[size_t(c)].state), int(State::Online));
        }
        // The stretch named lies in the column or overlaps it.
        EXPECT_LT(w.counts.start, from + (to - from) * (c + 1) / kColumns);
        EXPECT_GT(w.counts.end, from + (to - from) * c / kColumns);
    }
    EXPECT_GE(gaps, 1);
    EXPECT_LE(gaps, 2);
    EXPECT_GE(offline, 1);
    EXPECT_LE(offline, 2);
    EXPECT_TRUE(!worst[size_t(columnOf(kGapAt))].counts.known);
    EXPECT_EQ(worst[size_t(columnOf(kOfflineAt))].counts.offline, 1);

    // No columns, or an empty window: nothing to draw.
    EXPECT_TRUE(timeline.worstCounts(from, to, 0).empty());
    EXPECT_FALSE(timeline.worstCounts(to, to, 3).at(0).recorded);
}

TEST(TerminalTimeline, LoadsThatStopWithoutFailingLeaveAGap)
{
    TerminalTimeline timeline;
    timeline.record(at(0), {{"T1", State::Online}});
    timeline.record(at(1), {{"T1", State::Online}});
    timeline.record(at(60), {{"T1", State::Online}});
    expectHistory(timeline, "T1", {{0, 2, State::Online}, {2, 60, State::Unknown}, {60, 61, State::Online}});
}

TEST(TerminalTimeline, FrequentChangesWithinTheHour)
{
    TerminalTimeline timeline;
    for (int s = 0; s < 4000; ++s) {
        const bool flap = (s / 300) % 2 == 1;   // T1 changes every 5 minutes
        const bool fast = s >= 3000 && (s / 60) % 2 == 1;   // T2 every minute in the last ~17
        timeline.record(at(s), {{"T1", flap ? State::Offline : State::Online},
                                {"T2", fast ? State::Offline : State::Online},
                                {"T3", State::Online}});
    }
    const qint64 now = at(4000);
    EXPECT_EQ(timeline.changes("T1", now - 3600 * 1000, now), 12);
    const auto frequent = timeline.frequent(12, 10);
    ASSERT_EQ(frequent.total, 1);
    ASSERT_EQ(frequent.first.size(), 1u);
    EXPECT_EQ(frequent.first[0].terminal, "T2");
    EXPECT_EQ(frequent.first[0].changes, 16);
    const auto both = timeline.frequent(11, 1);
    EXPECT_EQ(both.total, 2);
    ASSERT_EQ(both.first.size(), 1u);   // only as many as asked for, the most first
    EXPECT_EQ(both.first[0].terminal, "T2");
}

TEST(TerminalTimeline, ChangesLeaveTheCountAfterTheHourWithoutAnotherChange)
{
    // T1 flips at every load of seconds 0..9: nine changes, at 1..9. Then it stays off line,
    // and the loads that follow bring no change at all.
    TerminalTimeline timeline;
    for (int s = 0; s < 10; ++s)
        timeline.record(at(s), {{"T1", s % 2 ? State::Offline : State::Online}, {"T2", State::Online}});
    ASSERT_EQ(timeline.frequent(5, 10).total, 1);
    const struct
    {
        int second;    // of a load as the last one
        int changes;   // T1's changes within the hour up to it
    } cases[] = {{3601, 9}, {3602, 8}, {3604, 6}, {3605, 5}, {3609, 1}, {3610, 0}};
    for (const auto &c : cases) {
        timeline.outage(at(c.second - 1));   // a failed load before changes nothing
        timeline.record(at(c.second), {{"T1", State::Offline}, {"T2", State::Online}});
        const auto all = timeline.frequent(0, 10);
        EXPECT_EQ(all.total, c.changes > 0 ? 1 : 0) << "at " << c.second;
        if (!all.first.empty()) {
            EXPECT_EQ(all.first[0].changes, c.changes) << "at " << c.second;
        }
        EXPECT_EQ(timeline.frequent(5, 10).total, c.changes > 5 ? 1 : 0) << "at " << c.second;
    }
}

TEST(TerminalTimeline, FrequentCountsAgreeWithACountOverTheLoads)
{
    // Three hours of random loads: states that flip more or less often, terminals missing from
    // some loads, two loads within one second now and then (the later one holds), failed loads,
    // the monitor closed for a while. At points along the way the kept counts must equal a
    // count over the loads themselves: a change is a second's last load finding a terminal in
    // another listed state than the load of the second before, within the hour up to the last.
    using Load = std::pair<qint64, std::map<std::string, State>>;
    const auto second = [](qint64 ms) { return ms / 1000; };
    const auto isListed = [](State s) { return s == State::Idle || s == State::Online || s == State::Offline; };
    const auto countOverLoads = [&](const std::vector<Load> &loads, int moreThan) {
        std::vector<const Load *> lastOfSecond;
        for (const Load &load : loads) {
            if (!lastOfSecond.empty() && second(lastOfSecond.back()->first) == second(load.first))
                lastOfSecond.back() = &load;
            else
                lastOfSecond.push_back(&load);
        }
        const qint64 from = loads.back().first - TerminalTimeline::kRecentMs;
        std::map<std::string, State> before;
        std::map<std::string, int> changes;
        for (const Load *load : lastOfSecond) {
            for (const auto &[terminal, state] : load->second)
                before.try_emplace(terminal, State::Absent);
            for (auto &[terminal, previous] : before) {
                const auto listed = load->second.find(terminal);
                const State now = listed == load->second.end() ? State::Absent : listed->second;
                if (isListed(previous) && isListed(now) && previous != now && second(load->first) * 1000 >= from)
                    ++changes[terminal];
                previous = now;
            }
        }
        std::vector<std::pair<int, std::string>> often;   // (-changes, terminal): most first
        for (const auto &[terminal, n] : changes)
            if (n > moreThan)
                often.emplace_back(-n, terminal);
        std::sort(often.begin(), often.end());
        return often;
    };

    std::mt19937 random(20261219);
    const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    const double flapping[] = {0.5, 0.3, 0.1, 0.05, 0.02, 0.01, 0.005, 0, 0.2, 0.002};
    std::map<std::string, State> states;
    TerminalTimeline timeline;
    std::vector<Load> loads;
    qint64 ms = kT0;
    int checked = 0;
    while (ms < kT0 + 3 * 3600 * 1000) {
        if (chance(0.002)) {
            timeline.outage(ms);
            ms += 20 * 1000;
        } else if (chance(0.0003)) {
            timeline.pause(ms);
            ms += 10 * 60 * 1000;
        }
        std::vector<TerminalTimeline::Observation> observations;
        std::map<std::string, State> listed;
        for (int t = 0; t < 10; ++t) {
            const std::string number = "T" + std::to_string(t);
            State &state = states.try_emplace(number, State::Online).first->second;
            if (chance(flapping[t]))
                state = State((int(state) + 1 + int(random() % 2)) % 3);
            if (chance(0.03))
                continue;   // not in this load
            listed[number] = state;
        }
        for (const auto &[number, state] : listed)
            observations.push_back({QByteArrayView(number.data(), qsizetype(number.size())), state});
        timeline.record(ms, observations);
        loads.emplace_back(ms, std::move(listed));
        ms += chance(0.05) ? 300 : 900 + qint64(random() % 300);

        if (loads.size() % 150 != 0)
            continue;
        for (int moreThan : {0, 5}) {
            const auto expected = countOverLoads(loads, moreThan);
            const auto kept = timeline.frequent(moreThan, 100);
            ASSERT_EQ(kept.total, int(expected.size())) << "after " << loads.size() << " loads";
            ASSERT_EQ(kept.first.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(kept.first[i].terminal.toStdString(), expected[i].second) << "after " << loads.size();
                EXPECT_EQ(kept.first[i].changes, -expected[i].first) << expected[i].second;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);   // the comparisons above did run
}

TEST(TerminalTimeline, HistoryStaysBounded)
{
    // A terminal that changes at every load for longer than either cap allows.
    TerminalTimeline timeline;
    const int ticks = TerminalTimeline::kMaxCountSteps + 20000;
    for (int s = 0; s < ticks; ++s)
        timeline.record(at(s), {{"T1", s % 2 ? State::Offline : State::Online}});
    const auto spans = timeline.history("T1", at(0), at(ticks));
    EXPECT_LE(spans.size(), size_t(TerminalTimeline::kMaxSegments) + 1);
    // What was dropped is unknown, not absent; the latest is kept.
    EXPECT_EQ(int(spans.front().state), int(State::Unknown));
    EXPECT_EQ(spans.back().end, at(ticks));
    EXPECT_EQ(int(spans.back().state), int(State::Offline));
    EXPECT_LE(timeline.counts(at(0), at(ticks)).size(), size_t(TerminalTimeline::kMaxCountSteps));
    // The recent changes counted agree with what the segments kept still tell.
    const auto frequent = timeline.frequent(0, 1);
    ASSERT_EQ(frequent.first.size(), 1u);
    EXPECT_EQ(frequent.first[0].changes,
              timeline.changes("T1", timeline.lastMSecs() - TerminalTimeline::kRecentMs, timeline.lastMSecs() + 1000));
    EXPECT_LT(timeline.bytesHeld(), 4 * 1024 * 1024);
}

} // namespace
