// Secrets in locked pages: locked while they live, given back after, and
// still usable where the system refuses to lock.
#include "util/LockedMemory.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace zelbrin;

namespace {

// This process's locked memory in kB (VmLck).
long LockedKiB()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmLck:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Gives up the right to lock memory past RLIMIT_MEMLOCK (root has it).
bool DropMemoryLockRight()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// The sanitizers' runtime turns mlock into a no-op that reports success.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kLockingWorks = false;
#else
constexpr bool kLockingWorks = true;
#endif

struct Tracked {
    explicit Tracked(int v) : value(v) {}
    ~Tracked() { ++destroyed; }
    int value;
    static inline int destroyed = 0;
};

}  // namespace

TEST(LockedMemory, ValuesLiveInLockedPagesUntilTheyGo)
{
    if (!kLockingWorks) GTEST_SKIP() << "mlock does nothing under the sanitizers";
    const long before = LockedKiB();
    ASSERT_GE(before, 0);
    const long page = sysconf(_SC_PAGESIZE) / 1024;
    {
        Locked<std::array<unsigned char, 5000>> secret;  // two pages
        ASSERT_TRUE(secret.IsLocked());
        EXPECT_EQ(LockedKiB(), before + 2 * page);
        EXPECT_EQ((*secret)[4999], 0) << "pages come zero-filled";
        (*secret)[4999] = 7;
        Locked<Tracked> tracked(42);
        EXPECT_EQ(tracked->value, 42);
    }
    EXPECT_EQ(Tracked::destroyed, 1);
    EXPECT_EQ(LockedKiB(), before);
}

TEST(LockedMemory, WithoutTheRightToLockTheValueIsStillThere)
{
    if (!kLockingWorks) GTEST_SKIP() << "mlock does nothing under the sanitizers";
    pid_t child = fork();
    if (child == 0) {
        const rlimit none = {0, 0};
        if (!DropMemoryLockRight() || setrlimit(RLIMIT_MEMLOCK, &none) != 0) _exit(2);
        Locked<Tracked> value(42);
        _exit(!value.IsLocked() && value->value == 42 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the test could not lower its limit";
}
