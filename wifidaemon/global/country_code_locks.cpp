/*
 * Defines the built-in serial-to-country lock table from rows kept in an included file.
 */
#include "global/global_subject.hpp"

namespace KEST::Wifi::Daemon {

using KEST::Wifi::CountryCode;
using KEST::Wifi::Util::SupportedModel;

const GlobalSubject::CountryCodeLockTable GlobalSubject::kCountryCodeLocks = {
#include "country_code_locks.inc"
};

}  // namespace KEST::Wifi::Daemon
