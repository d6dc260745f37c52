#pragma once
// CPU and memory utilisation figures of one node.

#include <cstdint>

namespace KEST::MESH::SDK {

class SystemUtilization {
public:
    SystemUtilization() = default;
    SystemUtilization(const SystemUtilization&) = default;
    SystemUtilization& operator=(const SystemUtilization&) = default;
    virtual ~SystemUtilization() = default;

    int32_t cpu_load = 0;          // user + system + other load
    uint64_t memory_used = 0;      // bytes in use: real total less buffers, free and page cache
    uint64_t memory_size = 0;      // bytes of installed memory
    uint64_t memory_reserved = 0;  // installed bytes the OS does not manage
};

}  // namespace KEST::MESH::SDK
