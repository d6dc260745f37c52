#include "utils/wifi_exception.hpp"

namespace KEST::Wifi {

// Out-of-line destructors anchor each class's vtable and type information in
// this library, so the family is caught as the same types in every module.
WifiException::~WifiException() = default;
InvalidArgument::~InvalidArgument() = default;
RuntimeError::~RuntimeError() = default;
LimitExceeded::~LimitExceeded() = default;
RangeOutOfBound::~RangeOutOfBound() = default;
LogicError::~LogicError() = default;

}  // namespace KEST::Wifi
