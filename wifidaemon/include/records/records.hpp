#pragma once
// Every Wi-Fi record of the daemon.
#include "records/backhaul_setting.hpp"
#include "records/capability.hpp"
#include "records/mac_filter.hpp"
#include "records/mesh_info.hpp"
#include "records/misc_setting.hpp"
#include "records/network_setting.hpp"
#include "records/radio_setting.hpp"
#include "records/station_setting.hpp"
#include "records/status.hpp"
#include "records/wps_setting.hpp"
