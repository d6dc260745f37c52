#pragma once
// Every test program links the sandbox main (src/test_main.cpp). Before any
// test runs it enters a private device sandbox: new mount, network, pid, uts
// and ipc namespaces; overlays on /etc /usr /var /root /opt /dev; fresh tmpfs
// on /tmp and /run; fresh /proc and /sys; lo up; and the unit's own top-level
// folders that the host lacks (/etc.defaults, /volume1) as fresh, empty,
// writable folders of a rebuilt "/" (nothing is created on the host's root). Code under test can then write
// its real paths without touching the host. ctest runs each TEST in its own
// process, so each TEST gets a fresh sandbox.
//
// The main refuses to run tests (exit 2, message on stderr) when it cannot
// enter the namespaces, unless KEST_NO_SANDBOX is set in the environment.

namespace kest::test {

// Enters the sandbox. Call it first thing in main(), before any thread
// exists. Returns in the one process that goes on inside the sandbox; the
// processes that wait for it outside leave with its exit code and never
// return. Exits with code 2 and a message on stderr when not run as root or
// when the namespaces cannot be entered. The test main calls it; other
// programs that need the same isolation (the benchmarks) call it themselves.
void EnterSandbox();

// True when this process runs inside the sandbox.
bool InSandbox();

// With KEST_SANITIZER_REPORT_DIR set and a sanitizer linked in, sends this
// process's sanitizer reports to <dir>/<test name>.<pid>.
void RouteSanitizerReports(int argc, char** argv);

}  // namespace kest::test
