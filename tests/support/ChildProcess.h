// Runs a piece of test code in a forked child process, for tests that must
// survive a hang, a kill or a lock held by another process.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zelbrin::test {

// Runs `body` in a child and returns its exit code (the body's result), or
// -1 when it did not end within `timeoutMs` (the child is then killed), or
// -2 when it died by a signal. The child never returns into the test runner.
inline int RunInChild(const std::function<int()>& body, int timeoutMs)
{
    pid_t pid = fork();
    if (pid < 0) return -3;
    if (pid == 0) {
        int rc = 98;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        _exit(rc);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -2;
}

}  // namespace zelbrin::test
