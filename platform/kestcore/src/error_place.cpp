/*
 * Stores the error place in thread-local storage beside the code; the file text returned is the
 * thread's own copy, replaced by its next KLIBCErrSetEx.
 */
#include "kestcore/error_place.h"

#include <string>

#include "kestcore/error.h"

namespace {
thread_local std::string lastFile;
thread_local int lastLine = 0;
}  // namespace

extern "C" void KLIBCErrSetEx(int code, const char* file, int line)
{
    KLIBCErrSet(code);
    lastFile = file != nullptr ? file : "";
    lastLine = line;
}

extern "C" const char* KLIBCErrorGetFile(void) { return lastFile.c_str(); }

extern "C" int KLIBCErrorGetLine(void) { return lastLine; }
