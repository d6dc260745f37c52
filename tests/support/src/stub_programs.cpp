/*
 * Replaces programs with shell stubs that log every call and answer from files under
 * /run/kest-stubs. Install writes the script, and SetAnswer stores its output and exit code. Each
 * run appends its argv (the stub's path first) to a per-stub log and to all.log, one line per
 * call, with every argument followed by the 0x1f separator. Calls, CallLines and AllCallLines
 * parse these logs back, and ClearCalls empties one stub's log.
 */
#include "support/stub_programs.hpp"

#include "support/files.hpp"

#include <fstream>
#include <sstream>

namespace kest::test {
namespace {

const std::string kDir = "/run/kest-stubs";

// Turns a path into a flat file name, for example "/usr/bin/foo" becomes "_usr_bin_foo".
std::string IdOf(const std::string& path) {
    std::string id = path;
    for (auto& c : id) if (c == '/') c = '_';
    return id;
}

std::vector<std::vector<std::string>> ParseLog(const std::string& text, bool keep_argv0) {
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> args;
        std::string cur;
        for (char c : line) {
            if (c == '\x1f') {
                args.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        // Every field ends with the separator, so text after the last one is dropped. For example,
        // "/bin/x␟a␟" parses to ["/bin/x", "a"], and to ["a"] without argv0.
        if (!keep_argv0 && !args.empty()) args.erase(args.begin());
        calls.push_back(args);
    }
    return calls;
}

std::string Join(const std::vector<std::string>& args) {
    std::string s;
    for (auto& a : args) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

}  // namespace

void StubPrograms::Install(const std::string& path, const std::string& output, int exit_code,
                           const std::string& snippet) {
    const std::string id = IdOf(path);
    MakeDirs(kDir);
    std::ostringstream s;
    // The script reads .out and .rc on every run, so SetAnswer can change an installed stub's
    // answer without reinstalling it. Output is printed only when the file is non-empty. The
    // snippet runs after that output, and a missing .rc exits 0.
    s << "#!/bin/sh\n"
      << "d=" << kDir << "\n"
      << "{ for a in \"" << path << "\" \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> \"$d/"
      << id << ".log\"\n"
      << "{ for a in \"" << path << "\" \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> \"$d/all.log\"\n"
      << "[ -s \"$d/" << id << ".out\" ] && cat \"$d/" << id << ".out\"\n"
      << snippet << "\n"
      << "rc=0; [ -f \"$d/" << id << ".rc\" ] && read -r rc < \"$d/" << id << ".rc\"\n"
      << "exit \"$rc\"\n";
    WriteFile(path, s.str(), 0755);
    SetAnswer(path, output, exit_code);
}

void StubPrograms::SetAnswer(const std::string& path, const std::string& output, int exit_code) {
    const std::string id = IdOf(path);
    WriteFile(kDir + "/" + id + ".out", output);
    WriteFile(kDir + "/" + id + ".rc", std::to_string(exit_code) + "\n");
}

std::vector<std::vector<std::string>> StubPrograms::Calls(const std::string& path) {
    const std::string log = kDir + "/" + IdOf(path) + ".log";
    if (!Exists(log)) return {};
    return ParseLog(ReadFile(log), false);
}

std::vector<std::string> StubPrograms::CallLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string log = kDir + "/" + IdOf(path) + ".log";
    if (!Exists(log)) return lines;
    for (auto& call : ParseLog(ReadFile(log), true)) lines.push_back(Join(call));
    return lines;
}

std::vector<std::string> StubPrograms::AllCallLines() {
    std::vector<std::string> lines;
    if (!Exists(kDir + "/all.log")) return lines;
    for (auto& call : ParseLog(ReadFile(kDir + "/all.log"), true)) lines.push_back(Join(call));
    return lines;
}

void StubPrograms::ClearCalls(const std::string& path) {
    // Truncating creates the log if it is absent and leaves all.log untouched.
    std::ofstream(kDir + "/" + IdOf(path) + ".log", std::ios::trunc);
}

}  // namespace kest::test
