/*
 * Maps whole anonymous pages for secrets, keeps them out of core files and tries to lock them; the
 * destructor wipes before it unlocks, so locked contents cannot reach swap in between.
 */
#include "util/LockedMemory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

namespace zelbrin {

LockedPages::LockedPages(size_t size)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 becomes 8192.
    m_size = (size + page - 1) / page * page;
    // mmap refuses a length of 0.
    if (m_size == 0) m_size = page;
    void* p = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    m_data = p;
    ::madvise(m_data, m_size, MADV_DONTDUMP);
    m_locked = ::mlock(m_data, m_size) == 0;
}

LockedPages::~LockedPages()
{
    WipeMemory(m_data, m_size);
    if (m_locked) ::munlock(m_data, m_size);
    ::munmap(m_data, m_size);
}

bool KeepOutOfCoreFiles() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

void WipeMemory(void* p, size_t n)
{
    if (p && n) ::explicit_bzero(p, n);
}

}  // namespace zelbrin
