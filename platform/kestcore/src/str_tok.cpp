/*
 * Splits text into the runs of characters not in separators and appends each run to an existing
 * string list, returning how many were added.
 */
#include "kestcore/str_tok.h"

#include <string>

#include "kestcore/error.h"

extern "C" int KLIBCStrTok(const char* text, const char* separators, PKLIBCSZLIST* pList)
{
    if (text == nullptr || separators == nullptr || pList == nullptr || *pList == nullptr) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string all(text);
    int count = 0;
    // Leading, trailing and repeated separators yield no empty tokens: "a,,b," with "," gives "a"
    // and "b", count 2.
    std::size_t pos = all.find_first_not_of(separators);
    while (pos != std::string::npos) {
        const std::size_t end = all.find_first_of(separators, pos);
        const std::string token = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // On a failed push, tokens already pushed stay in the list.
        if (KLIBCSzListPush(pList, token.c_str()) != 0) {
            KLIBCErrSet(KLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        ++count;
        pos = end == std::string::npos ? end : all.find_first_not_of(separators, end);
    }
    return count;
}
