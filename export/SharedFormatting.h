#pragma once
// Formats records into .xls worksheet cells on the calling thread and one helper thread at once.

#include "export/BiffRecords.h"
#include "export/CellFormatter.h"
#include "runtime/strings/SuiteString.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Rounds of records are cut into blocks that both threads take in turn; the calling thread
// hands the finished blocks on in order while the helper goes on. Between rounds the helper
// rests, so that only the calling thread touches the data set while window messages go through.
class SharedFormatting final
{
public:
    static constexpr int kBlockRecords = 256;
    static constexpr int kRoundRecords = 16 * kBlockRecords;

    // Whether a second thread pays: enough records, a second processor, and every field's
    // values written without their fields (records are then read away from the cursor).
    static bool suits(int records, const TRecordReader &reader, const CellFormatter &formatter);

    // Cells of record i go to sheet row firstRow + i.
    SharedFormatting(const TRecordReader &reader, std::vector<CellRule> rules, std::vector<TFieldType> types,
                     int firstRow);
    ~SharedFormatting();
    SharedFormatting(const SharedFormatting &) = delete;
    SharedFormatting &operator=(const SharedFormatting &) = delete;

    // The cells of `count` records, in order.
    using Deliver = std::function<void(const Biff::RecordBuffer &cells, int count)>;
    // Formats records [from, to) (at most kRoundRecords) and delivers them block by block;
    // rethrows what either thread raised.
    void round(int from, int to, const Deliver &deliver);

private:
    // What each thread formats with: code-page tables and date texts are per thread.
    struct Tools
    {
        Tools(const std::vector<CellRule> &rules, const std::vector<TFieldType> &types) : formatter(rules, types) {}
        CellFormatter formatter;
        CodePage::Utf8Encoder encoder;
    };

    struct alignas(128) Block   // apart in memory: the threads fill neighbouring blocks at once
    {
        int first = 0;
        int count = 0;
        Biff::RecordBuffer cells;
        std::atomic<bool> done{false};
    };

    void format(Block &block, Tools &tools) const;
    void helperLoop();
    void waitForHelper();

    const TRecordReader &m_reader;
    const std::vector<CellRule> m_rules;
    const std::vector<TFieldType> m_types;
    const int m_firstRow;
    Tools m_tools;   // the calling thread's
    std::array<Block, kRoundRecords / kBlockRecords> m_blocks;
    int m_blockCount = 0;
    std::atomic<int> m_next{0};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::atomic<quint64> m_round{0};
    std::atomic<bool> m_helperBusy{false};
    std::atomic<bool> m_stop{false};
    std::exception_ptr m_error;   // the helper's, handed over with m_helperBusy
    std::thread m_helper;         // last: starts once everything above is in place
};
