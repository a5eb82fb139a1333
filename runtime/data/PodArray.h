#pragma once
// A growable array of trivially copyable values in memory of the C allocator, for the columns
// of a result store. Growing and shrinking go through realloc, which resizes a large block by
// remapping its pages instead of copying them; clear() keeps the memory for the next values.
// QList grows the same way, but the store's columns over QList cost about 5% more CPU in
// tools/bench query (process and query time alike), so the store keeps this array.

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class PodArray final
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodArray() = default;
    PodArray(PodArray &&other) noexcept { swap(other); }
    PodArray &operator=(PodArray &&other) noexcept
    {
        PodArray(std::move(other)).swap(*this);
        return *this;
    }
    PodArray(const PodArray &) = delete;
    PodArray &operator=(const PodArray &) = delete;
    ~PodArray() { std::free(m_data); }

    void swap(PodArray &other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T *data() { return m_data; }
    const T *data() const { return m_data; }
    T &operator[](size_t i) { return m_data[i]; }
    const T &operator[](size_t i) const { return m_data[i]; }
    T &back() { return m_data[m_size - 1]; }
    const T &back() const { return m_data[m_size - 1]; }

    void push_back(T value)
    {
        if (m_size == m_capacity)
            grow(m_size + 1);
        m_data[m_size++] = value;
    }
    void append(const T *values, size_t count)
    {
        if (m_size + count > m_capacity)
            grow(m_size + count);
        if (count)
            std::memcpy(m_data + m_size, values, count * sizeof(T));
        m_size += count;
    }
    // New elements take `fill`.
    void resize(size_t size, T fill = T())
    {
        if (size > m_capacity)
            grow(size);
        for (size_t i = m_size; i < size; ++i)
            m_data[i] = fill;
        m_size = size;
    }
    // Replaces `count` elements at `at` by `values`.
    void replace(size_t at, size_t count, const T *values, size_t valueCount)
    {
        if (m_size - count + valueCount > m_capacity)
            grow(m_size - count + valueCount);
        std::memmove(m_data + at + valueCount, m_data + at + count, (m_size - at - count) * sizeof(T));
        if (valueCount)
            std::memcpy(m_data + at, values, valueCount * sizeof(T));
        m_size = m_size - count + valueCount;
    }
    void clear() { m_size = 0; }
    void release()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    void shrink_to_fit()
    {
        if (m_size == m_capacity)
            return;
        if (m_size == 0) {
            release();
            return;
        }
        setCapacity(m_size);
    }

private:
    void grow(size_t needed)
    {
        size_t capacity = m_capacity ? m_capacity * 2 : 16;
        while (capacity < needed)
            capacity *= 2;
        setCapacity(capacity);
    }
    void setCapacity(size_t capacity)
    {
        void *p = std::realloc(m_data, capacity * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        m_data = static_cast<T *>(p);
        m_capacity = capacity;
    }

    T *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
