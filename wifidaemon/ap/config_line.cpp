#include "ap/config_line.hpp"

#include <string>

#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon::ConfigLine {

void RequireSingleLine(std::string_view key, std::string_view value) {
    if (BreaksLine(value)) {
        const std::string name(key);
        throw InvalidArgument("Value of [%s] must not contain a line break or NUL", name.c_str());
    }
}

}  // namespace KEST::Wifi::Daemon::ConfigLine
