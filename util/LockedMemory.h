// Memory for secrets (a password, a key, its schedule): pages of their own,
// kept out of swap (mlock) and out of core files (MADV_DONTDUMP), and wiped
// before they are given back.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace zelbrin {

// Zero-filled private pages holding at least `size` bytes. Locking them may
// fail (a low RLIMIT_MEMLOCK): they are then still private, wiped and left
// out of core files, only not locked. Throws std::bad_alloc when no pages
// can be had.
class LockedPages {
public:
    explicit LockedPages(size_t size);
    // Wipes, unlocks and returns the pages.
    ~LockedPages();
    LockedPages(const LockedPages&) = delete;
    LockedPages& operator=(const LockedPages&) = delete;

    void* Data() const { return m_data; }
    bool IsLocked() const { return m_locked; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
    bool m_locked = false;
};

// One T living in locked pages; its memory is wiped after it is destroyed.
template <class T>
class Locked {
public:
    template <class... Args>
    explicit Locked(Args&&... args) : m_pages(sizeof(T))
    {
        static_assert(alignof(T) <= 4096);
        m_value = new (m_pages.Data()) T(std::forward<Args>(args)...);
    }
    ~Locked() { m_value->~T(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }
    bool IsLocked() const { return m_pages.IsLocked(); }

private:
    LockedPages m_pages;
    T* m_value = nullptr;
};

// Marks the process non-dumpable, as early as a program starts: no core file
// is written of it, and other processes of the user cannot read its memory.
// False when the system refuses.
bool KeepOutOfCoreFiles();

// Zeroes n bytes at p in a way the compiler keeps.
void WipeMemory(void* p, size_t n);

}  // namespace zelbrin
