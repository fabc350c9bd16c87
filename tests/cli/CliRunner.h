// Runs the built zelbrin-cli as a child process (argv vector, no shell) and
// captures its standard output, standard error, exit status, time and peak
// memory; several may run at once. The child has no controlling terminal
// unless a scripted terminal is given, and its environment holds no ZELBRIN_
// variables but those a test sets.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace zelbrin::test {

struct CliResult {
    int status = -1;   // exit status; 128 + signal if killed; -1 if it had to be stopped;
                       // -2 if no pseudo-terminal could be had
    std::string out;   // standard output
    std::string err;   // standard error
    std::string tty;   // what the tool wrote on its terminal
    bool coreDumped = false;  // killed by a signal, and the system wrote a core
    double seconds = 0;   // from start to exit
    long peakKiB = 0;     // its peak resident memory
};

// One step of a terminal dialogue: wait until the terminal shows `expect`
// (counted from the end of the previous match), then type `send`.
struct TtyStep {
    std::string expect;
    std::string send;
};

struct CliOptions {
    std::map<std::string, std::string> env;
    std::vector<TtyStep> tty;  // non-empty: run on a pseudo-terminal
    int timeoutSeconds = 120;
    bool discardOut = false;      // standard output to /dev/null, not kept
    long addressSpaceMiB = 0;     // > 0: the child's address space is capped (RLIMIT_AS)
    bool allowCore = false;       // the child may write a core of any size (RLIMIT_CORE)
    std::string workingDir;       // the child's current folder; empty: the test's
};

// A running zelbrin-cli; Finish waits for it and collects what it wrote.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const CliOptions& options) : m_options(options)
    {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "ZELBRIN_", 8) != 0) envText.push_back(*e);
        for (const auto& [name, value] : options.env) envText.push_back(name + "=" + value);
        std::vector<char*> envp, argv;
        for (auto& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = ZELBRIN_CLI_PATH;
        std::vector<std::string> argText{program};
        argText.insert(argText.end(), args.begin(), args.end());
        for (auto& s : argText) argv.push_back(s.data());
        argv.push_back(nullptr);

        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0) return;
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            close(outPipe[0]);
            close(outPipe[1]);
            return;
        }
        std::string slaveName;
        if (!options.tty.empty()) {
            m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
                if (m_master >= 0) close(m_master);
                m_master = -1;
                close(outPipe[0]);
                close(outPipe[1]);
                close(errPipe[0]);
                close(errPipe[1]);
                m_result.status = -2;
                return;
            }
            slaveName = ptsname(m_master);
        }
        struct rlimit cap {};
        cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(options.addressSpaceMiB) << 20;
        struct rlimit core {};
        core.rlim_cur = core.rlim_max = RLIM_INFINITY;
        m_start = std::chrono::steady_clock::now();
        m_pid = fork();
        if (m_pid < 0) return;
        if (m_pid == 0) {
            // Only async-signal-safe calls from here on.
            setsid();  // no controlling terminal ...
            if (!slaveName.empty()) {
                int slave = open(slaveName.c_str(), O_RDWR);  // ... but this one, when asked for
                if (slave < 0) _exit(126);
            }
            int nullFd = open("/dev/null", O_RDWR);
            dup2(nullFd, 0);
            dup2(options.discardOut ? nullFd : outPipe[1], 1);
            dup2(errPipe[1], 2);
            if (options.addressSpaceMiB > 0 && setrlimit(RLIMIT_AS, &cap) != 0) _exit(125);
            if (options.allowCore && setrlimit(RLIMIT_CORE, &core) != 0) _exit(125);
            if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(125);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        m_out = outPipe[0];
        m_err = errPipe[0];
    }
    ~CliProcess()
    {
        if (m_pid > 0 && !m_finished) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_out, m_err, m_master})
            if (fd >= 0) close(fd);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // Waits until standard output has given at least `bytes` (kept for
    // Finish); false when it ended first or the time ran out.
    bool WaitForOut(size_t bytes, int timeoutSeconds = 60)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        char buffer[65536];
        while (m_out >= 0 && m_result.out.size() < bytes && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{m_out, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0) continue;
            ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) return false;
            m_result.out.append(buffer, static_cast<size_t>(n));
        }
        return m_result.out.size() >= bytes;
    }

    CliResult Finish()
    {
        if (m_pid <= 0 || m_finished) return m_result;
        m_finished = true;
        auto deadline = m_start + std::chrono::seconds(m_options.timeoutSeconds);
        size_t step = 0, matchedUpTo = 0;
        bool outOpen = true, errOpen = true, ttyOpen = m_master >= 0;
        char buffer[65536];
        while (outOpen || errOpen) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_result.status = -1;
                return m_result;
            }
            pollfd fds[3] = {{outOpen ? m_out : -1, POLLIN, 0},
                             {errOpen ? m_err : -1, POLLIN, 0},
                             {ttyOpen ? m_master : -1, POLLIN, 0}};
            if (poll(fds, 3, 200) < 0) continue;
            std::string* sinks[3] = {&m_result.out, &m_result.err, &m_result.tty};
            bool* isOpen[3] = {&outOpen, &errOpen, &ttyOpen};
            for (int i = 0; i < 3; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                else
                    *isOpen[i] = false;  // end of file, or EIO once the terminal's last user closed it
            }
            while (m_master >= 0 && step < m_options.tty.size()) {
                size_t at = m_result.tty.find(m_options.tty[step].expect, matchedUpTo);
                if (at == std::string::npos) break;
                matchedUpTo = at + m_options.tty[step].expect.size();
                const std::string& send = m_options.tty[step].send;
                if (write(m_master, send.data(), send.size()) != static_cast<ssize_t>(send.size())) break;
                ++step;
            }
        }
        int status = 0;
        struct rusage usage {};
        wait4(m_pid, &status, 0, &usage);
        m_result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        m_result.peakKiB = usage.ru_maxrss;
        if (m_master >= 0) {
            // Whatever is still on the terminal.
            int flags = fcntl(m_master, F_GETFL);
            fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
            ssize_t n;
            while ((n = read(m_master, buffer, sizeof buffer)) > 0) m_result.tty.append(buffer, static_cast<size_t>(n));
        }
        m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_result.coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
        return m_result;
    }

private:
    CliOptions m_options;
    CliResult m_result;
    pid_t m_pid = -1;
    bool m_finished = false;
    int m_out = -1, m_err = -1, m_master = -1;
    std::chrono::steady_clock::time_point m_start;
};

inline CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options = {})
{
    return CliProcess(args, options).Finish();
}

}  // namespace zelbrin::test
