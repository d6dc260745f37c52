#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kest::test {

struct RunResult {
    int exit_code = -1;   // exit status, or 128 + signal number
    std::string output;   // standard output and standard error, interleaved
};

// Runs a program with an argument vector (no shell), waits at most `timeout`
// (then kills it) and returns its exit code and output. argv[0] is looked up
// in PATH when it holds no '/'.
RunResult RunProgram(const std::vector<std::string>& argv,
              std::chrono::milliseconds timeout = std::chrono::seconds(10),
              const std::string& input = "");

// A program left running in the background; killed (SIGTERM, then SIGKILL)
// and reaped on destruction or Stop().
class Background {
public:
    explicit Background(const std::vector<std::string>& argv, const std::string& log_path = "");
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    pid_t pid() const { return pid_; }
    bool Running();
    void Stop();

private:
    pid_t pid_ = -1;
};

// Runs `body` in a forked child process and returns the text it made (the
// child leaves with _exit at once, running nothing else of the test). Tells
// apart what one process draws from what the next one draws.
std::string TextFromChildProcess(const std::function<std::string()>& body);

// Polls `pred` every 10 ms until it is true or `timeout` has passed.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kest::test

#include <thread>

template <typename Pred>
bool kest::test::WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
