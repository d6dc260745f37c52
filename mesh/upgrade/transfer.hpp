#pragma once
// Helpers of the update server and download classes: checks of outside texts,
// the HTTPS settings of every libcurl request, the wget runner and private
// temporary folders.

#include <curl/curl.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KEST::MESH::SDK::Upgrade::internal {

// A name part taken from a node or the update server (model unique, server
// file name) that may become part of a local file name or of a URL path:
// 1 to 128 characters of letters, digits, ".", "_" and "-", not starting with
// "." (so never "." or ".." either).
bool IsSafeNamePart(const std::string& text);

// "https://" followed by a host and no blank or control character.
bool IsHttpsUrl(const std::string& url);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, for a query value.
std::string PercentEncode(const std::string& text);

// The HTTPS rules of every request to the update server: https only (also for
// redirects), at most UpdateTransfer::kMaxRedirects redirects when they are
// followed, the time limit for connecting and for the whole request, and the
// trusted CAs of the credential library's CA setting when that file exists.
void ApplyHttpsRules(CURL* curl, bool followRedirects);

struct HeadResult {
    CURLcode code = CURLE_OK;
    long response = 0;
    std::int64_t length = -1;  // Content-Length; -1 when the answer had none
    std::string effectiveUrl;  // the address after the redirects
    std::string error;         // libcurl's text of code
};

// A HEAD request; false (with result.code set) when the transfer failed.
bool HttpsHead(const std::string& url, const std::string& userAgent, bool followRedirects, HeadResult& result);

// How a download thread is stopped: Stop() kills the wget runs of the threads
// that watch it, ends their HEAD requests and sleeps, and makes the waits
// return at once from then on. The threads then leave by themselves; nothing
// is ever cancelled inside libcurl, a lock or a file write.
class StopControl {
public:
    void Stop();
    void Reset();
    bool Stopped() const { return stopped_.load(); }

private:
    friend int RunWget(const std::vector<std::string>& args);
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::set<pid_t> children_;
};

// While an object lives, the waits of this thread (wget runs, HEAD requests,
// RunSleep) watch control.
class WatchStop {
public:
    explicit WatchStop(StopControl* control);
    ~WatchStop();
    WatchStop(const WatchStop&) = delete;
    WatchStop& operator=(const WatchStop&) = delete;

private:
    StopControl* previous_;
};

// true when this thread watches a StopControl that was stopped.
bool StopRequested();

// Runs wget with args (the program's path is not among them), its output
// discarded, and waits for it. The exit status, 128 + the signal number when
// a signal ended it, or -1 when it could not be started (or a watched stop
// was already requested).
int RunWget(const std::vector<std::string>& args);

// Sleeps through the kit's time seam; returns early on a watched stop.
void RunSleep(unsigned int seconds);

// Lower-case hexadecimal MD5 of a file's content; false when it cannot be read.
bool FileMd5(const std::string& path, std::string& hex);
bool SameChecksum(const std::string& a, const std::string& b);

// Size of a regular file (links not followed); -1 when there is none.
std::int64_t RegularFileSize(const std::string& path);

// A new folder only this process can use (mkdtemp, mode 0700), removed with
// everything in it when the object goes.
class PrivateFolder {
public:
    // parent + "/" + prefix + six random characters.
    PrivateFolder(const std::string& parent, const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace KEST::MESH::SDK::Upgrade::internal
