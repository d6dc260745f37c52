/*
 * Allocates a zeroed KLIBC_MRESULT without throwing and reports out of memory instead.
 * KLIBCMResultFree deletes a result, so it takes only results from this allocator.
 */
#include "kestcore/mresult.h"

#include <new>

#include "kestcore/error.h"

extern "C" PKLIBC_MRESULT KLIBCMResultAlloc(void)
{
    auto* result = new (std::nothrow) KLIBC_MRESULT{0, 0};
    if (result == nullptr) {
        KLIBCErrSet(KLIBC_ERR_OUT_OF_MEMORY);
    }
    return result;
}

extern "C" void KLIBCMResultFree(PKLIBC_MRESULT result) { delete result; }
