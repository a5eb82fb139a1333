/*
 * Splits a run of records into blocks that the calling thread and one helper claim from a shared
 * counter, each formatting with its own Formatter into the block's own buffer. round() sets up the
 * blocks, wakes the helper by raising m_round, works alongside it and delivers finished blocks in
 * order. Once the helper is called, round() returns or throws only after m_helperBusy is false, so
 * the blocks can then be reused.
 */
#include "export/SharedFormatting.h"

#include <stdexcept>

namespace {

// Rounds follow one another closely: each side waits for the other spinning a little (well
// below a millisecond) before it sleeps, as waking a sleeping thread costs more.
template <typename Ready>
bool spinUntil(const Ready &ready)
{
    for (int i = 0; i < 10000; ++i) {
        if (ready())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
    return ready();
}

} // namespace

SharedFormatting::Formatter::~Formatter() = default;

bool SharedFormatting::suits(int records, const RecordReader &reader, const CellFormatter &formatter,
                             const std::vector<int> &fields)
{
    // hardware_concurrency() may return 0 when the count is unknown, which also means no helper;
    // below 512 records there are not two full blocks to share.
    if (records < 2 * kBlockRecords || std::thread::hardware_concurrency() < 2)
        return false;
    for (int i : fields)
        if (!formatter.direct(i, reader.kindOf(i)))
            return false;
    return true;
}

SharedFormatting::SharedFormatting(const MakeFormatter &make)
    : m_make(make), m_formatter(make()), m_helper([this] { helperLoop(); })
{
}

SharedFormatting::~SharedFormatting()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop.store(true, std::memory_order_release);
    }
    m_wake.notify_one();
    m_helper.join();
}

void SharedFormatting::round(int from, int to, const Deliver &deliver)
{
    // Rounds up: 600 records make 3 blocks, the last with 88.
    const int blocks = (to - from + kBlockRecords - 1) / kBlockRecords;
    for (int b = 0; b < blocks; ++b) {
        Block &block = m_blocks[static_cast<size_t>(b)];
        block.first = from + b * kBlockRecords;
        block.count = qMin(kBlockRecords, to - block.first);
        block.bytes.clear();
        block.done.store(false, std::memory_order_relaxed);
    }
    m_blockCount = blocks;
    m_next.store(0, std::memory_order_relaxed);
    m_error = nullptr;
    m_helperBusy.store(true, std::memory_order_relaxed);
    {
        // Raised under the mutex so the helper cannot test for a round, miss it and then sleep
        // through the notification. The release also publishes the plain fields set above.
        std::lock_guard lock(m_mutex);
        m_round.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_one();

    int delivered = 0;
    auto deliverDone = [&] {
        // Stops at the first unfinished block, even if later ones are ready, which keeps the
        // order.
        for (; delivered < blocks && m_blocks[static_cast<size_t>(delivered)].done.load(std::memory_order_acquire);
             ++delivered)
            deliver(m_blocks[static_cast<size_t>(delivered)].bytes, m_blocks[static_cast<size_t>(delivered)].count);
    };
    try {
        for (int b; (b = m_next.fetch_add(1)) < blocks;) {
            format(m_blocks[static_cast<size_t>(b)], *m_formatter);
            deliverDone();
        }
    } catch (...) {
        waitForHelper();   // it may still be filling a block
        throw;
    }
    waitForHelper();
    // A block the helper failed on never becomes done, so neither it nor the blocks after it are
    // delivered.
    if (m_error)
        std::rethrow_exception(m_error);
    deliverDone();
}

void SharedFormatting::format(Block &block, Formatter &formatter)
{
    formatter.format(block.first, block.count, block.bytes);
    block.done.store(true, std::memory_order_release);
}

void SharedFormatting::waitForHelper()
{
    const auto idle = [this] { return !m_helperBusy.load(std::memory_order_acquire); };
    if (spinUntil(idle))
        return;
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, idle);
}

void SharedFormatting::helperLoop()
{
    const std::unique_ptr<Formatter> formatter = m_make();
    // Last round taken; a differing m_round means new work.
    quint64 seen = 0;
    const auto called = [&] {
        return m_stop.load(std::memory_order_acquire) || m_round.load(std::memory_order_acquire) != seen;
    };
    while (true) {
        if (!spinUntil(called)) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, called);
        }
        if (m_stop.load(std::memory_order_acquire))
            return;
        seen = m_round.load(std::memory_order_acquire);
        std::exception_ptr error;
        try {
            for (int b; (b = m_next.fetch_add(1)) < m_blockCount;)
                format(m_blocks[static_cast<size_t>(b)], *formatter);
        } catch (...) {
            error = std::current_exception();
        }
        // Must precede the release of m_helperBusy, after which round() reads it and may go on to
        // reuse the blocks.
        m_error = error;
        {
            std::lock_guard lock(m_mutex);
            m_helperBusy.store(false, std::memory_order_release);
        }
        m_idle.notify_one();
    }
}
