/*
 * Yields KEST_SRC as expanded inside this header, for the path test.
 */
#pragma once
#include "kest/src_path.hpp"
inline const char* HeaderSrcPath() { return KEST_SRC; }
