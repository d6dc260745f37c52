/*
 * Maintains the system cron file of periodic commands. Each entry becomes a line run as root, with
 * a start-end/step hour range and a weekday list taken from a 7-bit mask. Every call re-reads the
 * whole file and keeps only lines of that shape. Set and Remove rebuild the file under the lock
 * file from the parsed list plus the header, so comments and lines of other forms are dropped.
 * Entries are matched by their command text.
 */
#include "kestscheduler/schedule.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sched_internal.hpp"

namespace in = kest::scheduler::internal;

namespace {

constexpr const char* kHeader = "# Periodic commands of the system scheduler; rewritten by libkestscheduler.\n";

// cron treats an unescaped '%' in a command as a line break, so each one is written as "\%".
// UnescapeCommand reverses this, so "date +%H" is stored as "date +\%H".
std::string EscapeCommand(const std::string& command)
{
    std::string out;
    for (char c : command) {
        if (c == '%') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string UnescapeCommand(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Bit d stands for weekday d (0-6), and all seven bits (127) print as "*". For example, mask 5
// (bits 0 and 2) gives "0,2".
std::string Weekdays(int mask)
{
    if (mask == 127) {
        return "*";
    }
    std::string out;
    for (int d = 0; d < 7; ++d) {
        if (mask & (1 << d)) {
            if (!out.empty()) {
                out += ',';
            }
            out += std::to_string(d);
        }
    }
    return out;
}

struct Line {
    KEST_SCHEDULE entry{};
    std::string command;
};

// Parses one entry line; false for comments and lines of another form.
bool ParseLine(const std::string& text, Line& line)
{
    std::istringstream in(text);
    std::string minute, hours, dom, mon, dow, user;
    // Six blank-separated fields must come before the command. The sixth, the user, is read but
    // not checked.
    if (!(in >> minute >> hours >> dom >> mon >> dow >> user)) {
        return false;
    }
    if (minute.empty() || minute[0] == '#') {
        return false;
    }
    std::string rest;
    std::getline(in, rest);
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) {
        return false;
    }
    line.command = UnescapeCommand(rest.substr(start));
    int hs = 0, he = 0, step = 0;
    // Only hour fields of the form start-end/step parse. Lines written in other cron forms are
    // skipped, so the next rewrite drops them.
    if (std::sscanf(hours.c_str(), "%d-%d/%d", &hs, &he, &step) != 3) {
        return false;
    }
    int mask = 0;
    if (dow == "*") {
        mask = 127;
    } else {
        std::istringstream days(dow);
        std::string d;
        // Days outside 0-6 are ignored, so a list with no valid day gives mask 0.
        while (std::getline(days, d, ',')) {
            const int day = std::atoi(d.c_str());
            if (day >= 0 && day < 7) {
                mask |= 1 << day;
            }
        }
    }
    line.entry.weekdays = mask;
    line.entry.hourStart = hs;
    line.entry.hourEnd = he;
    line.entry.hourStep = step;
    line.entry.minute = std::atoi(minute.c_str());
    line.entry.reserved = 0;
    // The copy may be truncated. The last byte stays zero because entry is value-initialised,
    // which keeps the text terminated.
    std::strncpy(line.entry.szCommand, line.command.c_str(), sizeof line.entry.szCommand - 1);
    return true;
}

bool ReadLines(std::vector<Line>& lines)
{
    std::string content;
    bool exists = false;
    // A missing file counts as no entries.
    if (!in::ReadFile(KEST_SCHEDULE_CRON_FILE, content, exists)) {
        return false;
    }
    std::istringstream text(content);
    std::string l;
    while (std::getline(text, l)) {
        Line line;
        if (ParseLine(l, line)) {
            lines.push_back(line);
        }
    }
    return true;
}

bool WriteLines(const std::vector<Line>& lines)
{
    std::string content = kHeader;
    for (const Line& line : lines) {
        const KEST_SCHEDULE& e = line.entry;
        content += std::to_string(e.minute) + " " + std::to_string(e.hourStart) + "-" + std::to_string(e.hourEnd) +
                   "/" + std::to_string(e.hourStep) + " * * " + Weekdays(e.weekdays) + " root " +
                   EscapeCommand(line.command) + "\n";
    }
    return in::WriteFileAtomically(KEST_SCHEDULE_CRON_FILE, content, 0644);
}

bool ValidCommand(const char* command, std::size_t size)
{
    // memchr limits the search to the field, so a command that fills the field without a
    // terminator is refused. So is an empty command or one with a control character.
    const void* end = std::memchr(command, '\0', size);
    return end != nullptr && command[0] != '\0' && !in::HasControl(command);
}

}  // namespace

extern "C" int KESTScheduleSet(const KEST_SCHEDULE* entry, int /*flags*/)
{
    if (entry == nullptr || !ValidCommand(entry->szCommand, sizeof entry->szCommand)) {
        return -1;
    }
    const KEST_SCHEDULE& e = *entry;
    // weekdays must name at least one day and reserved must be 0. hourEnd may equal hourStart, so
    // 3-3/1 runs once a day at hour 3.
    if (e.weekdays < 1 || e.weekdays > 127 || e.hourStart < 0 || e.hourStart > 23 || e.hourEnd < e.hourStart ||
        e.hourEnd > 23 || e.hourStep < 1 || e.hourStep > 23 || e.minute < 0 || e.minute > 59 || e.reserved != 0) {
        return -1;
    }
    in::FileLock lock(KEST_SCHEDULE_LOCK_FILE);
    if (!lock.Locked()) {
        return -1;
    }
    std::vector<Line> lines;
    if (!ReadLines(lines)) {
        return -1;
    }
    Line line;
    line.entry = e;
    line.command = e.szCommand;
    bool replaced = false;
    // Every line with the same command is overwritten by the new entry; when none matches, the
    // entry is appended.
    for (Line& existing : lines) {
        if (existing.command == line.command) {
            existing = line;
            replaced = true;
        }
    }
    if (!replaced) {
        lines.push_back(line);
    }
    return WriteLines(lines) ? 0 : -1;
}

extern "C" int KESTScheduleRemove(const char* command)
{
    if (command == nullptr || command[0] == '\0') {
        return -1;
    }
    in::FileLock lock(KEST_SCHEDULE_LOCK_FILE);
    if (!lock.Locked()) {
        return -1;
    }
    std::vector<Line> lines;
    if (!ReadLines(lines)) {
        return -1;
    }
    std::vector<Line> kept;
    for (const Line& line : lines) {
        if (line.command != command) {
            kept.push_back(line);
        }
    }
    // When nothing matched, the call succeeds without rewriting the file.
    if (kept.size() == lines.size()) {
        return 0;
    }
    return WriteLines(kept) ? 0 : -1;
}

extern "C" int KESTScheduleGet(const char* command, KEST_SCHEDULE* entry)
{
    if (command == nullptr || entry == nullptr) {
        return -1;
    }
    // The file is read without taking the lock file.
    std::vector<Line> lines;
    if (!ReadLines(lines)) {
        return -1;
    }
    for (const Line& line : lines) {
        if (line.command == command) {
            *entry = line.entry;
            // 1 when found, 0 when not found, -1 for a null argument or an unreadable file.
            return 1;
        }
    }
    return 0;
}
