#include "ap/mac_filter_config_helper.hpp"

#include <sys/stat.h>

#include "ap/atomic_file.hpp"
#include "ap/config_line.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

std::string MACFilterConfigHelper::Generate() const {
    // An interface name never holds a slash; refusing one keeps the file
    // inside /etc/hostapd.
    if (ifname.find('/') != std::string::npos || ConfigLine::BreaksLine(ifname)) {
        throw InvalidArgument("Invalid interface name for a MAC list file");
    }
    const std::string path = Util::StringFormat(kPathFormat, ifname.c_str());

    std::string text = "#\n";
    for (const auto& mac : mac_list) {
        text += mac.ToString();
        text += '\n';
    }
    // The list names the user's devices: readable by root only.
    if (!AtomicFile::Replace(path, text, S_IRUSR | S_IWUSR)) {
        throw RuntimeError("Can't open file [%s]", path.c_str());
    }
    return path;
}

}  // namespace KEST::Wifi::Daemon
