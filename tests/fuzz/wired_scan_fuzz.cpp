// libFuzzer entry for the wired-scan datagram parser.
#include <cstdarg>
#include <syslog.h>

#include "wired_scan_fuzz_body.hpp"

// The parser logs every unknown field it skips; over millions of inputs that
// would flood the log of the machine running the fuzzer, so the fuzzer's own
// copy of syslog drops the lines.
extern "C" void syslog(int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kest::fuzz::wired_scan::Run(data, size);
    return 0;
}
