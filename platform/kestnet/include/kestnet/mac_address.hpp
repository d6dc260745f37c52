#pragma once
// MAC address value of the network library.
//
// Accepted well-formed texts (case-insensitive hexadecimal digits):
//   - six octets of two digits separated by ":"   00:4B:9e:01:02:03
//   - six octets of two digits separated by "-"   00-4b-9e-01-02-03
//   - a bare run of 12 digits                     004b9e010203
// A well-formed text is held in the lower-case colon form. Any other text is
// kept as given and the value is not formalized.
#include <string>

namespace kest::net::utils {

class MacAddress {
public:
    MacAddress();  // the all-zero address
    MacAddress(const std::string& text);  // NOLINT: implicit by design

    bool IsFormalized() const { return formalized_; }
    std::string ToString() const { return text_; }
    const char* ToCString() const { return text_.c_str(); }

    bool operator==(const MacAddress& other) const { return text_ == other.text_; }
    bool operator!=(const MacAddress& other) const { return text_ != other.text_; }
    bool operator<(const MacAddress& other) const { return text_ < other.text_; }

private:
    std::string text_;
    bool formalized_ = false;
};

}  // namespace kest::net::utils
