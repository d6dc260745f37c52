/*
 * Implements the shared download helpers: input checks, libcurl HTTPS settings, HEAD requests, the
 * wget runner, checksums and private temporary folders. Stopping works through a thread-local
 * pointer. WatchStop installs a StopControl for the current thread, and HttpsHead, RunWget and
 * RunSleep consult it. StopControl::Stop sets the control's flag and, under its mutex, kills every
 * wget child registered in it. The request time limit is one process-wide atomic that
 * ApplyHttpsRules reads at each request, so a new limit applies only to later requests.
 */
#include "transfer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "kest/src_path.hpp"
#include "kestcredential/cred_request.hpp"
#include "kestmesh/upgrade/update_transfer.hpp"
#include "kestmesh/utils/time.hpp"

extern char** environ;

namespace KEST::MESH::SDK::Upgrade {

namespace {
// Seconds used for both the connect timeout and the whole-transfer timeout; SetTimeLimit keeps the
// value at least 1.
std::atomic<unsigned int> gTimeLimit{30};
}  // namespace

unsigned int UpdateTransfer::GetTimeLimit()
{
    return gTimeLimit.load();
}

void UpdateTransfer::SetTimeLimit(unsigned int seconds)
{
    // A zero would reach libcurl as no timeout at all, so it is stored as 1 instead.
    gTimeLimit.store(seconds == 0 ? 1 : seconds);
}

namespace internal {

namespace {

// The StopControl this thread watches, set and restored by WatchStop; null means no stop can reach
// this thread.
thread_local StopControl* tStop = nullptr;

// libcurl progress callback: a nonzero return makes libcurl abort the transfer, which is how a
// stop ends a running HEAD request.
int ProgressAbort(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return StopRequested() ? 1 : 0;
}

}  // namespace

bool IsSafeNamePart(const std::string& text)
{
    if (text.empty() || text.size() > 128 || text.front() == '.') return false;
    // Because c is a plain char, bytes outside ASCII fall outside every range and are refused.
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool IsHttpsUrl(const std::string& url)
{
    static constexpr char kScheme[] = "https://";
    constexpr std::size_t kSchemeLength = sizeof(kScheme) - 1;
    if (url.size() <= kSchemeLength || url.size() > 4096 || url.compare(0, kSchemeLength, kScheme) != 0) {
        return false;
    }
    if (url[kSchemeLength] == '/') return false;  // no host
    for (const unsigned char c : url) {
        // Space, every control byte below it and DEL are refused; bytes above 0x7f pass, since c
        // is unsigned.
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

std::string PercentEncode(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble comes first, then the low one, in upper case: a space (0x20) becomes
            // "%20" and "/" becomes "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

void ApplyHttpsRules(CURL* curl, bool followRedirects)
{
    const long limit = static_cast<long>(UpdateTransfer::GetTimeLimit());
    // NOSIGNAL stops libcurl from using signals for its timeouts, which matters when several
    // threads transfer at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, UpdateTransfer::kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limit);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limit);
    // Both the peer certificate and the host name are verified; the CA file is set only when it is
    // readable, and otherwise libcurl's default CA store applies.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (access(KEST::CredRequestUtil::kCAFilePath, R_OK) == 0) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, KEST::CredRequestUtil::kCAFilePath);
    }
}

namespace {
size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}
}  // namespace

bool HttpsHead(const std::string& url, const std::string& userAgent, bool followRedirects, HeadResult& result)
{
    // The result is reset first, so on every failure path it holds only code and error.
    result = HeadResult{};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.code = CURLE_FAILED_INIT;
        result.error = curl_easy_strerror(result.code);
        return false;
    }
    ApplyHttpsRules(curl.get(), followRedirects);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, DiscardBody);
    if (!userAgent.empty()) curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, userAgent.c_str());
    // libcurl has progress callbacks off by default; they are switched on only when this thread
    // watches a stop.
    if (tStop != nullptr) {
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, ProgressAbort);
    }
    result.code = curl_easy_perform(curl.get());
    if (result.code != CURLE_OK) {
        result.error = curl_easy_strerror(result.code);
        return false;
    }
    // The HTTP status is stored but not judged, so a 404 answer still returns true with response
    // set to 404.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.response);
    curl_off_t length = -1;
    // length stays -1 when libcurl reports no Content-Length.
    if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        result.length = static_cast<std::int64_t>(length);
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        result.effectiveUrl = effective;
    } else {
        // When libcurl gives no effective URL, the requested one stands in its place.
        result.effectiveUrl = url;
    }
    return true;
}

int RunWget(const std::vector<std::string>& args)
{
    // argv points into the strings of args, so args must outlive the spawn; argv[0] is the wget
    // path itself.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(UpdateTransfer::kWgetPath));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams of the child are opened on /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = 0;
    {
        // Started under the control's lock, so a stop either comes before
        // (and nothing starts) or finds the child to kill.
        std::unique_lock<std::mutex> lock;
        if (tStop != nullptr) {
            lock = std::unique_lock<std::mutex>(tStop->mutex_);
            if (tStop->Stopped()) {
                posix_spawn_file_actions_destroy(&actions);
                return -1;
            }
        }
        rc = posix_spawn(&pid, UpdateTransfer::kWgetPath, &actions, nullptr, argv.data(), environ);
        if (rc == 0 && tStop != nullptr) tStop->children_.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error instead of setting errno, so the error is copied into
        // errno for the caller.
        errno = rc;
        return -1;
    }
    int status = 0;
    pid_t got = -1;
    // Retries waitpid for as long as a signal interrupts it.
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // The child is removed from the control's set once waitpid has returned.
    if (tStop != nullptr) {
        std::lock_guard<std::mutex> lock(tStop->mutex_);
        tStop->children_.erase(pid);
    }
    // A waitpid failure other than EINTR returns -1.
    if (got != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void StopControl::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true);
    // Sends SIGKILL to every registered wget child. The flag is set under the same lock that
    // RunWget holds while spawning, so no new child starts after this.
    for (const pid_t child : children_) kill(child, SIGKILL);
}

void StopControl::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the flag is cleared; children_ is left alone, because RunWget empties it itself.
    stopped_.store(false);
}

// The previously watched control is saved, so nested WatchStop objects restore it one by one as
// they are destroyed in reverse order.
WatchStop::WatchStop(StopControl* control) : previous_(tStop)
{
    tStop = control;
}

WatchStop::~WatchStop()
{
    tStop = previous_;
}

bool StopRequested()
{
    return tStop != nullptr && tStop->Stopped();
}

void RunSleep(unsigned int seconds)
{
    // With no control watched, the thread sleeps once for the full length.
    if (tStop == nullptr) {
        Time::SleepSeconds(seconds);
        return;
    }
    // In tenths, so a stop is seen within a tenth of a second.
    for (unsigned int i = 0; i < seconds * 10 && !StopRequested(); ++i) Time::SleepMilliseconds(100);
}

bool FileMd5(const std::string& path, std::string& hex)
{
    // The "e" in the mode opens the file close-on-exec, so spawned wget children do not inherit
    // it.
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rbe"), fclose);
    if (!file) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
    unsigned char buffer[64 * 1024];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (EVP_DigestUpdate(ctx.get(), buffer, n) != 1) return false;
    }
    // A read error ends the loop just like end of file, so it has to be checked separately.
    if (ferror(file.get())) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    hex.clear();
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return true;
}

bool SameChecksum(const std::string& a, const std::string& b)
{
    // Two empty strings do not match. Otherwise the strings must have equal length and equal
    // bytes, ignoring ASCII case, so "AB12" matches "ab12".
    if (a.size() != b.size() || a.empty()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::int64_t RegularFileSize(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link gives -1 even when it points to a regular
    // file.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

PrivateFolder::PrivateFolder(const std::string& parent, const std::string& prefix)
{
    // mkdtemp needs a writable buffer that ends in XXXXXX, so the pattern is copied into a vector
    // together with its terminator.
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    } else {
        // On failure path_ stays empty, so Ok() returns false and the destructor removes nothing;
        // %m prints errno's text.
        syslog(LOG_ERR, "%s:%d Failed to create a private folder in %s (%m)", KEST_SRC, __LINE__, parent.c_str());
    }
}

PrivateFolder::~PrivateFolder()
{
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace internal
}  // namespace KEST::MESH::SDK::Upgrade
