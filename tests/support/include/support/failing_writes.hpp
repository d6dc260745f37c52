#pragma once
// Fixtures for what a file writer promises when the disk lets it down or the
// machine loses power: a tiny tmpfs that fills up part-way through a write,
// and the order of the system calls a writer makes, as strace saw them.
#include <string>
#include <vector>

namespace kest::test {

// Mounts a fresh tmpfs of `bytes` (a multiple of the page size) on `dir`,
// creating the folder first. Only inside the test's own mount namespace.
void MountSmallTmpfs(const std::string& dir, unsigned long bytes);

// Fills the file system of `dir` with a filler file until no page is left,
// then gives back `pages` pages, so the next write of more than that fails
// part-way through with ENOSPC.
void FillLeavingPages(const std::string& dir, unsigned int pages);

// Runs argv under strace and returns, in order, the calls that touched a
// temporary file made beside `target` or `target` itself, each as
// "create", "write", "fsync", "close" or "rename" ("rename" only when the
// rename goes from that temporary file onto `target`). Fails the test when
// strace cannot run or the program fails.
std::vector<std::string> FileCallsUnderStrace(const std::vector<std::string>& argv, const std::string& target);

}  // namespace kest::test
