/*
 * Each thread starts at KLIBC_ERR_NONE and sees only its own code.
 */
#include "kestcore/error.h"

namespace {
thread_local int lastError = KLIBC_ERR_NONE;
}

extern "C" int KLIBCErrGet(void) { return lastError; }

extern "C" void KLIBCErrSet(int code) { lastError = code; }
