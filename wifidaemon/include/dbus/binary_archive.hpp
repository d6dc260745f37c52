#pragma once
// The Wi-Fi service's D-Bus values use the project's one headerless binary
// archive; these names keep the daemon's code in its own namespace.
#include "kest/binary_archive.hpp"

namespace KEST::Wifi::Daemon {

using kest::archive::ArchiveTrackingError;
using kest::archive::BinaryIArchive;
using kest::archive::BinaryOArchive;
using kest::archive::FromArchiveBytes;
using kest::archive::ToArchiveBytes;
namespace archive_detail = kest::archive::archive_detail;

}  // namespace KEST::Wifi::Daemon
