#pragma once
// Formats records into a sheet's bytes on the calling thread and one helper thread at once.

#include "export/BiffRecords.h"
#include "export/CellFormatter.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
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

    // Makes the bytes of records [first, first + count), read by position, at the end of
    // `out`. One per thread: what it keeps (code-page tables, date texts) is the thread's.
    class Formatter
    {
    public:
        virtual ~Formatter();
        virtual void format(int first, int count, Biff::RecordBuffer &out) = 0;
    };
    using MakeFormatter = std::function<std::unique_ptr<Formatter>()>;

    // Whether a second thread pays: enough records, a second processor, and every field the
    // format writes given without its TField (records are then read away from the cursor).
    static bool suits(int records, const RecordReader &reader, const CellFormatter &formatter,
                      const std::vector<int> &fields);

    explicit SharedFormatting(const MakeFormatter &make);
    ~SharedFormatting();
    SharedFormatting(const SharedFormatting &) = delete;
    SharedFormatting &operator=(const SharedFormatting &) = delete;

    // The bytes of `count` records, in order.
    using Deliver = std::function<void(const Biff::RecordBuffer &bytes, int count)>;
    // Formats records [from, to) (at most kRoundRecords) and delivers them block by block;
    // rethrows what either thread raised.
    void round(int from, int to, const Deliver &deliver);

private:
    struct alignas(128) Block   // apart in memory: the threads fill neighbouring blocks at once
    {
        int first = 0;
        int count = 0;
        Biff::RecordBuffer bytes;
        std::atomic<bool> done{false};
    };

    static void format(Block &block, Formatter &formatter);
    void helperLoop();
    void waitForHelper();

    const MakeFormatter m_make;
    const std::unique_ptr<Formatter> m_formatter;   // the calling thread's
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
