/*
 * Implements the shared checks and helpers for running the hostapd and wpa_supplicant command-line
 * clients and judging what they print.
 */
#include "cli_answer.hpp"

#include <cctype>

namespace KEST::MESH::SDK::Driver::internal {

bool IsValidIfName(const std::string& name)
{
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    for (const char c : name) {
        if (c == '/' || std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool IsPrintable(const std::string& text)
{
    for (const char c : text) {
        if (std::iscntrl(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string ReadAll(FILE* stream, std::size_t piece)
{
    std::string all;
    // A piece of 0 makes fread ask for nothing, so the result is empty; the loop also stops on a
    // read error, keeping what was read so far.
    std::vector<char> buffer(piece);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), stream)) > 0) all.append(buffer.data(), got);
    return all;
}

bool AnswerFailed(const std::string& answer)
{
    // With no newline, find gives npos and the whole answer is the status line. Trailing '\r' and
    // spaces are dropped, so "FAIL\r\n" counts as failed and an empty answer does not.
    std::string status = answer.substr(0, answer.find('\n'));
    while (!status.empty() && (status.back() == '\r' || status.back() == ' ')) status.pop_back();
    return status == "FAIL" || status.rfind("FAIL-", 0) == 0 || status == "UNKNOWN COMMAND" ||
           status.rfind("Unknown command", 0) == 0;
}

std::vector<char*> ArgVector(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // data() is writable here because words is non-const; the nullptr appended after the loop ends
    // the vector as execv expects.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace KEST::MESH::SDK::Driver::internal
