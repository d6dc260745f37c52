#pragma once
// Limits and error codes shared by the classes that talk to the update server
// (feed, small-update file, patch sizes and downloads).

#include <string>

namespace KEST::MESH::SDK::Upgrade {

// Codes left in the core library's error state (KLIBCErrGet) by the update
// server and download classes when they report false.
namespace UpdateError {
inline constexpr int kBadParameter = 0x0D00;  // empty or refused argument
inline constexpr int kNotFound = 0x0700;      // no such file, or an HTTP answer other than 200
inline constexpr int kOpenFailed = 0x0900;    // a file could not be opened
inline constexpr int kBadFormat = 0x4000;     // a text or file of the wrong form
inline constexpr int kNoSpace = 0x2500;       // the volume has too little free space
inline constexpr int kVolumeUnusable = 0x8400;
inline constexpr int kNotFolder = 0xA000;
inline constexpr int kChecksum = 0x4100;      // a downloaded file does not match its checksum
}  // namespace UpdateError

class UpdateTransfer {
public:
    UpdateTransfer() = delete;

    // Time limit in seconds of one network step: connecting, a HEAD request,
    // the small-update file, and each idle wait of wget. 30 by default; tests
    // shorten it so that a server that never answers is given up quickly.
    static unsigned int GetTimeLimit();
    static void SetTimeLimit(unsigned int seconds);

    // Redirects followed at most, each to an https address only.
    static constexpr long kMaxRedirects = 5;

    // The wget program the downloads run.
    static constexpr const char* kWgetPath = "/usr/kest/bin/wget";
};

}  // namespace KEST::MESH::SDK::Upgrade
