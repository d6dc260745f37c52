#include "kestmesh/client/archive_values.hpp"

#include <string.h>

#include <iterator>
#include <string>
#include <vector>

namespace KEST::MESH::SDK {

void serialize(kest::archive::BinaryOArchive& ar, Mac& mac, unsigned)
{
    ar & mac.ToString();
}

void serialize(kest::archive::BinaryIArchive& ar, Mac& mac, unsigned)
{
    std::string text;
    ar & text;
    mac = Mac(text);
}

void serialize(kest::archive::BinaryOArchive& ar, AES_256_KEY& key, unsigned)
{
    // Written straight from the key's own buffer, so no copy is left behind.
    ar.SaveU32(AES_256_KEY::kKeySize);
    const unsigned char* bytes = key.GetBuf();
    for (std::size_t i = 0; i < AES_256_KEY::kKeySize; ++i) ar & bytes[i];
}

void serialize(kest::archive::BinaryIArchive& ar, AES_256_KEY& key, unsigned)
{
    unsigned char bytes[AES_256_KEY::kKeySize] = {};
    ar & bytes;  // count and bytes, like a fixed array of 32
    std::vector<unsigned char> data(std::begin(bytes), std::end(bytes));
    explicit_bzero(bytes, sizeof bytes);
    key.SetData(data);
    explicit_bzero(data.data(), data.size());
}

}  // namespace KEST::MESH::SDK
