// Runs the built zelbrin-cli as a child process (argv vector, no shell) and
// captures its standard output, standard error and exit status. The child
// has no controlling terminal unless a scripted terminal is given, and its
// environment holds no ZELBRIN_ variables but those a test sets.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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
};

inline CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options = {})
{
    CliResult result;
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
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
    int master = -1;
    std::string slaveName;
    if (!options.tty.empty()) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            if (master >= 0) close(master);
            close(outPipe[0]);
            close(outPipe[1]);
            close(errPipe[0]);
            close(errPipe[1]);
            result.status = -2;
            return result;
        }
        slaveName = ptsname(master);
    }
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        setsid();  // no controlling terminal ...
        if (!slaveName.empty()) {
            int slave = open(slaveName.c_str(), O_RDWR);  // ... but this one, when asked for
            if (slave < 0) _exit(126);
        }
        int nullFd = open("/dev/null", O_RDONLY);
        dup2(nullFd, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    size_t step = 0, matchedUpTo = 0;
    bool outOpen = true, errOpen = true, ttyOpen = master >= 0;
    char buffer[65536];
    while (outOpen || errOpen) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(outPipe[0]);
            close(errPipe[0]);
            if (master >= 0) close(master);
            result.status = -1;
            return result;
        }
        pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0},
                         {ttyOpen ? master : -1, POLLIN, 0}};
        if (poll(fds, 3, 200) < 0) continue;
        std::string* sinks[3] = {&result.out, &result.err, &result.tty};
        bool* isOpen[3] = {&outOpen, &errOpen, &ttyOpen};
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<size_t>(n));
            else
                *isOpen[i] = false;  // end of file, or EIO once the terminal's last user closed it
        }
        while (master >= 0 && step < options.tty.size()) {
            size_t at = result.tty.find(options.tty[step].expect, matchedUpTo);
            if (at == std::string::npos) break;
            matchedUpTo = at + options.tty[step].expect.size();
            const std::string& send = options.tty[step].send;
            if (write(master, send.data(), send.size()) != static_cast<ssize_t>(send.size())) break;
            ++step;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outPipe[0]);
    close(errPipe[0]);
    if (master >= 0) {
        // Whatever is still on the terminal.
        int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0) result.tty.append(buffer, static_cast<size_t>(n));
        close(master);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace zelbrin::test
