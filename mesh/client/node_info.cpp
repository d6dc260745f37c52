#include "kestmesh/client/node_info.hpp"

#include <string.h>

#include <utility>

namespace KEST::MESH::SDK::Client {

void WipeString(std::string& text) noexcept
{
    // Growing to the capacity never reallocates and makes the whole buffer,
    // including what an earlier, longer value left behind, part of the text.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

RepeaterAccessInfo::RepeaterAccessInfo(RepeaterAccessInfo&& other) noexcept
    : number1(other.number1),
      text1(std::move(other.text1)),
      ipv6_address(other.ipv6_address),
      password(std::move(other.password)),
      port(other.port)
{
    // A short password is copied, not taken over: the source's own buffer
    // still holds it.
    WipeString(other.password);
}

RepeaterAccessInfo& RepeaterAccessInfo::operator=(const RepeaterAccessInfo& other)
{
    if (this != &other) {
        WipeString(password);
        number1 = other.number1;
        text1 = other.text1;
        ipv6_address = other.ipv6_address;
        password = other.password;
        port = other.port;
    }
    return *this;
}

RepeaterAccessInfo& RepeaterAccessInfo::operator=(RepeaterAccessInfo&& other) noexcept
{
    if (this != &other) {
        WipeString(password);
        number1 = other.number1;
        text1 = std::move(other.text1);
        ipv6_address = other.ipv6_address;
        password = std::move(other.password);
        port = other.port;
        WipeString(other.password);
    }
    return *this;
}

RepeaterAccessInfo::~RepeaterAccessInfo() { WipeString(password); }

}  // namespace KEST::MESH::SDK::Client
