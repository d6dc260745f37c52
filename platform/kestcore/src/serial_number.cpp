/*
 * Reads the first line of the serial-number file, trims trailing blanks, tabs and carriage
 * returns, and copies it with its terminating zero into buf, returning its length or -1.
 */
#include "kestcore/serial_number.h"

#include <cstring>
#include <fstream>
#include <string>

extern "C" int KLIBGetOriginalSerialNumber(char* buf, int size) {
    if (buf == nullptr || size < 1) return -1;
    buf[0] = '\0';
    std::ifstream in(KLIB_SERIAL_NUMBER_PATH, std::ios::binary);
    if (!in) return -1;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    // An empty line counts as failure; a 10-character serial needs size of at least 11.
    if (line.empty() || line.size() + 1 > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buf, line.c_str(), line.size() + 1);
    return static_cast<int>(line.size());
}
