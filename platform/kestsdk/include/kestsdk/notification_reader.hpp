#pragma once
// Reads back the queued notifications and mails (format: kestsdk/notification.h).

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestsdk/notification.h"

namespace kest::sdk {

// The messages of a spool folder in sending order, each as its JSON object.
inline std::vector<Json::Value> ReadSpool(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".json") {
            names.push_back(entry.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<Json::Value> messages;
    for (const std::string& name : names) {
        std::ifstream in(name);
        Json::Value v;
        Json::CharReaderBuilder builder;
        std::string errors;
        if (Json::parseFromStream(builder, in, &v, &errors)) {
            messages.push_back(v);
        }
    }
    return messages;
}

inline std::vector<Json::Value> ReadNotifications() { return ReadSpool(KEST_NOTIFY_SPOOL_DIR); }
inline std::vector<Json::Value> ReadMails() { return ReadSpool(KEST_MAIL_SPOOL_DIR); }

}  // namespace kest::sdk
