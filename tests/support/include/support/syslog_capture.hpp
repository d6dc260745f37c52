#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace kest::test {

// Receives what the process (and its children) write to syslog by binding a
// datagram socket at /dev/log, which the sandbox's /dev overlay allows.
// glibc reconnects to the new socket on its next syslog() call.
class SyslogCapture {
public:
    struct Record {
        int priority = -1;     // facility * 8 + level, as sent
        int level() const { return priority & 7; }
        std::string tag;       // the ident before "[pid]:" (empty when absent)
        std::string message;   // the text after "TAG[PID]: "
        std::string raw;       // the datagram as received
    };

    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    // Every record received so far and not yet drained.
    std::vector<Record> Drain();
    // The messages of Drain(), in order.
    std::vector<std::string> Messages();
    // Waits until a record whose message contains `needle` arrives; records
    // read on the way are kept for the next Drain().
    bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(3));

    static Record Parse(const std::string& raw);

private:
    void Pull(int timeout_ms);
    int fd_ = -1;
    std::vector<Record> pending_;
};

}  // namespace kest::test
