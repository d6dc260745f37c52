/*
 * Starts external programs and child processes for tests. RunProgram runs a program to completion
 * with stdin fed from a string, and captures stdout and stderr together under a deadline.
 * Background starts a program detached in its own process group, logging to a file, and stops it
 * with SIGTERM and then SIGKILL. TextFromChildProcess runs a function in a forked child and
 * returns the text it wrote back through a pipe.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kest::test {
namespace {

// The pointers refer into argv's strings, so the result is valid only while argv is alive and
// unchanged. The trailing null ends the list for execvp.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A signal is reported shell-style, for example SIGKILL (9) gives 137; a status that is
    // neither exit nor signal gives -1.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const std::string& input) {
    if (argv.empty()) throw std::invalid_argument("Run: empty argument vector");
    int out[2], in[2];
    // O_CLOEXEC closes the original pipe ends at exec; the child keeps only the dup2 copies on 0,
    // 1 and 2, which do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    auto args = ArgvOf(argv);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    // The input goes in a single write before any output is read. Closing in[1] afterwards gives
    // the child end-of-file on stdin.
    if (!input.empty()) {
        ssize_t ignored = write(in[1], input.data(), input.size());
        (void)ignored;
    }
    close(in[1]);
    RunResult r;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // When the deadline passes, the child is killed and exit_code becomes -1 no matter how it
        // then ends; the output read so far is kept.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // A poll timeout returns 0; the next pass finds the deadline expired.
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = read(out[0], buf, sizeof buf);
        // A read of 0 means every holder of the write end has closed it, normally because the
        // child and any children that inherited its stdout have exited.
        if (got <= 0) break;
        r.output.append(buf, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r.exit_code = killed ? -1 : ExitCode(status);
    return r;
}

Background::Background(const std::vector<std::string>& argv, const std::string& log_path) {
    auto args = ArgvOf(argv);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Its own process group keeps terminal signals aimed at the test's group from reaching the
        // program.
        setpgid(0, 0);
        int fd = open(log_path.empty() ? "/dev/null" : log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
}

Background::~Background() { Stop(); }

bool Background::Running() {
    if (pid_ <= 0) return false;
    int status;
    // WNOHANG reaps a child that has already exited. After that pid_ is -1, so later calls and
    // Stop do nothing.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Background::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits up to 200 × 10 ms = 2 s for a SIGTERM exit before SIGKILL; only the child's pid is
    // signalled, not its group.
    for (int i = 0; i < 200; ++i) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string TextFromChildProcess(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        // body runs only in the child, so nothing it changes reaches this process. _exit skips
        // destructors and atexit handlers. An exception from body ends the child abnormally, and
        // the parent then throws.
        const std::string text = body();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A non-zero exit or death by a signal throws instead of returning partial text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child process failed");
    return text;
}

}  // namespace kest::test
