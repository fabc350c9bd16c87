// A child process timed by the benchmarks: its run time and peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelbrin::bench {

struct ProcessRun {
    double seconds = -1;  // -1 when it failed
    long peakKiB = 0;     // ru_maxrss of the largest process in it
};

// Runs `args` (args[0] a program path) with ZELBRIN_PASSWORD=`password` in
// its environment and its output to /dev/null.
inline ProcessRun RunProcess(std::vector<std::string> args, const std::string& password)
{
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ZELBRIN_PASSWORD", password.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ProcessRun r;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    return r;
}

}  // namespace zelbrin::bench
