// kestwifictl: asks the running Wi-Fi service (com.kestrova.wifi on the
// system bus) and prints what it answers as readable JSON, secrets masked;
// or makes the topology side's calls to bring a network up or down.
#include <gio/gio.h>
#include <json/json.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kest/binary_archive.hpp"
#include "records/record_serialization.hpp"
#include "secret_mask.hpp"
#include "utils/enum_names.hpp"
#include "utils/json_serializer.hpp"

namespace {

using KEST::Wifi::Daemon::JsonSerializer;

// Bus name, object path and interface that every Call targets; if they differ from what the
// service registers, every command fails with a CallError and exit status 1.
constexpr const char* kBusName = "com.kestrova.wifi";
constexpr const char* kObjectPath = "/com/kestrova/wifi/v1";
constexpr const char* kInterface = "com.kestrova.wifi.Wifi";

// Printed to stderr with status 2 for an unknown command or a wrong number of arguments, and to
// stdout with status 0 for --help or -h.
constexpr const char* kUsage =
    "usage: kestwifictl COMMAND [ARG...]\n"
    "Asks the Wi-Fi service on the system bus; prints JSON, passwords masked.\n"
    "\n"
    "  networks               the networks (GetNetworks)\n"
    "  radios                 the radio settings (GetRadios)\n"
    "  country                the country setting and the selectable countries\n"
    "  interfaces [ID]        the access-point interfaces of each network id (GetInterfacesForTopo);\n"
    "                         with ID those of that network, one name a line\n"
    "  activated              the network ids the topology side activated (GetActivatedIDsForTopo)\n"
    "  activate ID BRIDGE     activates network ID on BRIDGE (ActivateForTopo)\n"
    "  deactivate ID          deactivates network ID (DeactivateForTopo)\n";

// Differs from the std::invalid_argument thrown by ParseId only in its type; main catches both as
// std::exception, prints the text and exits 1.
class CallError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One method call; the reply tuple, or CallError with the service's message.
GVariant* Call(const char* method, GVariant* parameters, const char* replyType) {
    GError* error = nullptr;
    // A new system-bus connection is obtained for each call and released as soon as the call
    // returns, so "country" connects twice.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        // Parameters from g_variant_new arrive as a floating reference that the call would have
        // consumed; sinking and then dropping it frees them on this early exit. A null pointer
        // needs nothing.
        if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
        const std::string text = std::string("cannot reach the system bus: ") + error->message;
        g_error_free(error);
        throw CallError(text);
    }
    // The call takes over a floating parameters value. GDBus reports a reply whose type is not
    // replyType as an error. The wait is at most 25000 ms.
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 25000, nullptr,
                                                  &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        // Removes the remote error-name prefix, so only the service's own message follows
        // "<method> failed: ".
        g_dbus_error_strip_remote_error(error);
        const std::string text = std::string(method) + " failed: " + error->message;
        g_error_free(error);
        throw CallError(text);
    }
    return reply;
}

// Only for methods that take no arguments and reply with a single byte array. The bytes are copied
// into the string, so both GVariants can be released before returning.
std::string ArchiveOf(const char* method) {
    GVariant* reply = Call(method, nullptr, "(ay)");
    GVariant* bytes = g_variant_get_child_value(reply, 0);
    gsize size = 0;
    // The element size of 1 matches bytes. For an empty array the pointer may be null, so the next
    // line builds an empty string instead of reading from null.
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    std::string out(data != nullptr ? data : "", size);
    g_variant_unref(bytes);
    g_variant_unref(reply);
    return out;
}

template <class T>
T Decode(const char* method) {
    // Any exception from decoding malformed or mismatched bytes reaches main, which reports it
    // with status 1.
    return kest::archive::FromArchiveBytes<T>(ArchiveOf(method));
}

GVariant* ArchiveValue(const std::string& bytes) {
    // Returns a floating value holding its own copy of the bytes, so a temporary string, as in
    // "activate", may be passed.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), sizeof(char));
}

template <class T>
Json::Value ArrayOf(const std::vector<T>& records) {
    Json::Value out(Json::arrayValue);
    // An empty vector prints as [].
    for (const auto& record : records) out.append(JsonSerializer::Serialize(record));
    return out;
}

Json::Value IdsOf(const std::set<int>& ids) {
    Json::Value out(Json::arrayValue);
    // The ids come from a std::set, so they print in ascending order with no duplicates.
    for (int id : ids) out.append(id);
    return out;
}

int ParseId(const char* text) {
    char* end = nullptr;
    errno = 0;
    // strtol skips leading whitespace, so " 7" is accepted. "7 ", "7x", an empty string and a
    // value that overflows long (errno ERANGE) are all rejected.
    const long value = std::strtol(text, &end, 10);
    // The int32 bounds check matters where long is 64 bits: "4294967296" fits in a long but is
    // refused here.
    if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        throw std::invalid_argument(std::string("not a network id: ") + text);
    }
    return static_cast<int>(value);
}

void Print(const Json::Value& document) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::cout << Json::writeString(builder, KEST::Wifi::Host::MaskSecrets(document)) << "\n";
}

int Run(const std::vector<std::string>& args) {
    namespace W = KEST::Wifi;
    // args is never empty, because main calls Run only when argc is at least 2.
    const std::string& command = args.at(0);
    // Dispatch uses the command together with its argument count. "activate 3" matches no branch
    // and gets the usage text with status 2.
    const std::size_t count = args.size() - 1;
    if (command == "networks" && count == 0) {
        Print(ArrayOf(Decode<std::vector<W::NetworkSetting>>("GetNetworks")));
    } else if (command == "radios" && count == 0) {
        Print(ArrayOf(Decode<std::vector<W::RadioSetting>>("GetRadios")));
    } else if (command == "country" && count == 0) {
        // These are two separate calls. country_code comes from the setting; is_immutable and the
        // country list come from the capability.
        const auto setting = Decode<W::CountryCodeSetting>("GetCountryCodeSetting");
        const auto capability = Decode<W::CountryCodeCapability>("GetCountryCodeCapability");
        Json::Value out(Json::objectValue);
        out["country_code"] = std::string(W::Util::EnumName(setting.country_code));
        out["is_immutable"] = capability.is_immutable;
        out["countries"] = Json::Value(Json::objectValue);
        for (const auto& [code, name] : capability.countries) {
            out["countries"][std::string(W::Util::EnumName(code))] = name;
        }
        Print(out);
    } else if (command == "interfaces" && count == 1) {
        // The id is parsed before any call, so a bad id fails without contacting the service. An
        // id the service does not know prints nothing and exits 0.
        const int wanted = ParseId(args[1].c_str());
        for (const auto& [id, names] : Decode<std::map<int, std::set<std::string>>>("GetInterfacesForTopo")) {
            if (id != wanted) continue;
            for (const auto& name : names) std::cout << name << "\n";
        }
    } else if (command == "interfaces" && count == 0) {
        Json::Value out(Json::objectValue);
        for (const auto& [id, names] : Decode<std::map<int, std::set<std::string>>>("GetInterfacesForTopo")) {
            Json::Value list(Json::arrayValue);
            for (const auto& name : names) list.append(name);
            // JSON object keys must be strings, so each id becomes its decimal text, for example 3
            // becomes "3".
            out[std::to_string(id)] = list;
        }
        Print(out);
    } else if (command == "activated" && count == 0) {
        Print(IdsOf(Decode<std::set<int>>("GetActivatedIDsForTopo")));
    } else if (command == "activate" && count == 2) {
        const W::NetworkActivateInput input{ParseId(args[1].c_str()), args[2]};
        // "(@ay)" takes the ready byte-array value as is, and Call consumes the floating tuple.
        GVariant* parameters = g_variant_new("(@ay)", ArchiveValue(kest::archive::ToArchiveBytes(input)));
        // The reply is an empty tuple and is released at once. Success shows only as no output and
        // exit status 0.
        g_variant_unref(Call("ActivateForTopo", parameters, "()"));
    } else if (command == "deactivate" && count == 1) {
        // The id goes out as a plain int32, not as an archive.
        g_variant_unref(Call("DeactivateForTopo", g_variant_new("(i)", ParseId(args[1].c_str())), "()"));
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // --help and -h are recognized only as the first argument. Anywhere else they fall through to
    // Run and then to the usage text.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        // The program name is dropped, so args[0] is the command.
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // CallError, invalid_argument, decoding errors and JSON errors all end here with a single
        // line and status 1.
        std::fprintf(stderr, "kestwifictl: %s\n", e.what());
        return 1;
    }
}
