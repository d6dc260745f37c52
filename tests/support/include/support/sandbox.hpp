#pragma once
// Every test program links the sandbox main (src/sandbox_main.cpp). Before any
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
// exists. Returns in the one process that goes on (PID 2 of the new pid
// namespace, cwd kept); the host-side parent and the namespace's init wait
// for it and end with its exit status. Needs root; exits with status 2 and a
// message on stderr when it cannot enter the namespaces.
void EnterSandbox();

// True when this process runs inside the sandbox.
bool InSandbox();

// With KEST_SANITIZER_REPORT_DIR set and a sanitizer linked in, sends this
// process's sanitizer reports to <dir>/<test name>.<pid>.
void RouteSanitizerReports(int argc, char** argv);

}  // namespace kest::test
