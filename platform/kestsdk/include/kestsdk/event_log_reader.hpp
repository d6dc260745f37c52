/*
 * Parses the tab-separated event log back into records. Each line is split on every TAB, and lines
 * without exactly seven fields are skipped. The first three fields become numbers, with the id
 * read as hex, and the last four are unescaped, where "\N" gives a null text. A missing file
 * yields an empty list, because the stream gives no lines.
 */
#pragma once
// Reads back the records of the system event log (format: kestsdk/event_log.h).

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestsdk/event_log.h"

namespace kest::sdk {

struct EventLogRecord {
    int category = 0;
    int level = 0;
    unsigned int eventId = 0;
    std::array<std::optional<std::string>, 4> texts;  // nullopt: a null text
};

inline std::optional<std::string> UnescapeEventText(const std::string& field)
{
    if (field == "\\N") {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char c = field[++i];
            // A backslash takes the next character: t, n and r become TAB, LF and CR, and anything
            // else, including a second backslash, stands for itself. For example, the field "a\\b"
            // gives "a\b". A lone trailing backslash is kept.
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Every record of the log, oldest first; empty when there is no log.
inline std::vector<EventLogRecord> ReadEventLog(const std::string& path = KEST_EVENT_LOG_PATH)
{
    std::vector<EventLogRecord> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            // Every TAB splits the line and empty fields are kept, so "a<TAB><TAB>b" gives three
            // fields.
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        if (fields.size() != 7) {
            continue;
        }
        EventLogRecord r;
        // std::stoi and std::stoul throw std::invalid_argument or std::out_of_range on a field
        // that is not a number in range, and the exception reaches the caller.
        r.category = std::stoi(fields[0]);
        r.level = std::stoi(fields[1]);
        r.eventId = static_cast<unsigned int>(std::stoul(fields[2], nullptr, 16));
        for (std::size_t i = 0; i < 4; ++i) {
            r.texts[i] = UnescapeEventText(fields[3 + i]);
        }
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace kest::sdk
