/*
 * Queues a notification or a mail by writing each message as one compact JSON file into a spool
 * folder. Both senders check the tag, build {tag, values} (mail adds "to"), and copy the string
 * hash into values. Spool then writes the file atomically under a name kept unique by time,
 * process id and a per-process counter.
 */
#include "kestsdk/notification.h"

#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sdk_internal.hpp"

namespace {

// Shared by every Spool call in the process; fetch_add keeps names apart when two messages get the
// same nanosecond stamp.
std::atomic<unsigned> gCounter{0};

bool Spool(const char* dir, const Json::Value& message)
{
    if (!kest::sdk::internal::MakeDirs(dir, 0700)) {
        return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    char name[96];
    // Zero-padded fields keep every name the same length, so names sort as text in time order,
    // e.g. /00000000001700000000-00001234-0000000007.json.
    std::snprintf(name, sizeof name, "/%020lld-%08d-%010u.json", static_cast<long long>(ns),
                  static_cast<int>(getpid()), gCounter.fetch_add(1));
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return kest::sdk::internal::WriteFileAtomically(std::string(dir) + name, Json::writeString(builder, message) + "\n",
                                                    0600);
}

bool HashValues(PKLIBCSZHASH hash, Json::Value& values)
{
    PKLIBCSZLIST keys = KLIBCSzListAlloc(16);
    if (keys == nullptr) {
        return false;
    }
    const int n = KLIBCSzHashEnumKey(hash, &keys);
    for (int i = 0; i < n; ++i) {
        const char* key = KLIBCSzListGet(keys, i);
        const char* value = KLIBCSzHashGetValue(hash, key);
        values[key] = value != nullptr ? value : "";
    }
    KLIBCSzListFree(keys);
    // A negative count from the enumeration means failure; the key list is freed either way.
    return n >= 0;
}

bool IsMailAddress(const char* address)
{
    if (address == nullptr || address[0] == '\0' || std::strchr(address, '@') == nullptr) {
        return false;
    }
    for (const char* p = address; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Control characters, space and DEL are refused; anything else passes as long as an '@'
        // appears somewhere.
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int KESTSysNotifySendNotifiction(const char* tag, PKLIBCSZHASH hash)
{
    if (!kest::sdk::internal::IsToken(tag) || hash == nullptr) {
        return -1;
    }
    Json::Value message(Json::objectValue);
    message["tag"] = tag;
    message["values"] = Json::Value(Json::objectValue);
    if (!HashValues(hash, message["values"])) {
        return -1;
    }
    return Spool(KEST_NOTIFY_SPOOL_DIR, message) ? 0 : -1;
}

extern "C" int KESTMailSendMessage(const char* tag, PKLIBCSZHASH hash, const char* address, int /*flags*/)
{
    if (!kest::sdk::internal::IsToken(tag) || hash == nullptr || !IsMailAddress(address)) {
        return -1;
    }
    Json::Value message(Json::objectValue);
    message["tag"] = tag;
    message["to"] = address;
    message["values"] = Json::Value(Json::objectValue);
    if (!HashValues(hash, message["values"])) {
        return -1;
    }
    return Spool(KEST_MAIL_SPOOL_DIR, message) ? 0 : -1;
}
