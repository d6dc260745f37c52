/*
 * Appends one record per call to the event log at KEST_EVENT_LOG_PATH, creating its folder first.
 * A record is a head of category, level and hex event id, then four text fields escaped so that
 * each record stays on one line.
 */
#include "kestsdk/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sdk_internal.hpp"

namespace {

void AppendText(std::string& line, const char* text)
{
    // Each field starts with its own tab. A null field is written as the two characters \N, so it
    // stays distinct from an empty string.
    line += '\t';
    if (text == nullptr) {
        line += "\\N";
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line += *p;
        }
    }
}

}  // namespace

extern "C" int KESTLogSet1(int category, int level, unsigned int eventId, const char* text1, const char* text2,
                           const char* text3, const char* text4)
{
    const std::string path = KEST_EVENT_LOG_PATH;
    // The folder is everything before the last '/'; if it cannot be made, the open below fails
    // instead.
    kest::sdk::internal::MakeDirs(path.substr(0, path.rfind('/')), 0755);
    char head[64];
    // The event id is printed as eight upper-case hex digits, e.g. 255 becomes 0x000000FF.
    std::snprintf(head, sizeof head, "%d\t%d\t0x%08X", category, level, eventId);
    std::string line = head;
    AppendText(line, text1);
    AppendText(line, text2);
    AppendText(line, text3);
    AppendText(line, text4);
    line += '\n';
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        return -1;
    }
    const ssize_t written = write(fd, line.data(), line.size());
    const bool closed = close(fd) == 0;
    // Success needs the whole line taken by one write and a clean close.
    return written == static_cast<ssize_t>(line.size()) && closed ? 0 : -1;
}
