#pragma once
#include <string>
#include <vector>

namespace kest::test {

// Stand-ins for vendor programs (/sbin/start, /usr/sbin/cfg80211tool, ...):
// a shell script placed at the program's real path (inside the sandbox) that
// appends its argument vector to a log and answers from a fixture.
//
// For each call the script
//   1. appends one record to /run/kest-stubs/<id>.log: every argument,
//      argv[0] (the real path) first, each followed by the byte 0x1f, then '\n';
//   2. prints /run/kest-stubs/<id>.out, when present;
//   3. runs the extra shell snippet given to Install, when any;
//   4. exits with the number in /run/kest-stubs/<id>.rc (0 when absent).
// <id> is the program's path with every '/' replaced by '_'.
class StubPrograms {
public:
    // Places a stub at `path` (e.g. "/sbin/start"). `snippet` is extra shell
    // code run after the output is printed; "$@" holds the arguments.
    static void Install(const std::string& path, const std::string& output = "", int exit_code = 0,
                        const std::string& snippet = "");
    // Changes what the stub prints and returns on its next calls.
    static void SetAnswer(const std::string& path, const std::string& output, int exit_code = 0);
    // Every recorded call, oldest first; each call's arguments without argv[0].
    static std::vector<std::vector<std::string>> Calls(const std::string& path);
    // Every recorded call as one line: the program path and its arguments
    // joined by single spaces ("/sbin/start hostap-global").
    static std::vector<std::string> CallLines(const std::string& path);
    // Every call of every stub, in order, as lines like CallLines.
    static std::vector<std::string> AllCallLines();
    static void ClearCalls(const std::string& path);
};

}  // namespace kest::test
