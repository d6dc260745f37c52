/*
 * Sends batches of web API requests through a KEST::CredRequestMgr and turns each reply into a
 * Response stored at that request's own index. KestCredInit and KestCredCleanUp run under one
 * mutex to set up and tear down the credential request library, and they record the result in an
 * atomic flag; the send path reads that flag only to warn. SendWebAPIs handles one batch, and the
 * single-request and retry variants are built on it, with the retry variants resending only the
 * requests whose response lacks success. The non-blocking variants copy the work into a SendJob
 * and hand it to a new thread, which runs the retry path and then calls each request's callback.
 */
#include "kestmesh/utils/webapi.hpp"

#include <syslog.h>

#include <exception>
#include <memory>
#include <tuple>

#include "kest/src_path.hpp"
#include "kestcredential/cred_request.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK {

// Serializes init and cleanup so that the check of initialized and the library call that follows
// it cannot interleave between two callers.
Mutex Webapi::mutex;
// Atomic because SendWebAPIs reads it without taking the mutex.
std::atomic<bool> Webapi::initialized{false};

namespace {

// Stack size for the sender thread: 1024 * 1024 bytes, that is 1 MiB.
constexpr unsigned int kSendStackSize = 1024 * 1024;

// The debug text of a request with its access token left out: the token is a
// login's secret and never goes to the log.
std::string DebugText(const RemoteRequest& request)
{
    // The qualified call picks Request's version and skips RemoteRequest::ToDebugString, which
    // prints session_; "[hidden]" stands where the session would be.
    return "[" + request.GetHost() + "][" + std::to_string(request.GetPort()) + "][hidden]" +
           request.Request::ToDebugString();
}

// Holds copies of everything the sender thread needs, because the caller's vectors may be gone
// once the non-blocking call returns. The thread frees the job.
struct SendJob {
    std::string ifname;
    unsigned int retries = 0;
    // callbacks[i] belongs to requests[i]. The list may be shorter than requests or hold empty
    // entries.
    std::vector<Webapi::Callback> callbacks;
    std::vector<RemoteRequest> requests;
};

}  // namespace

int Webapi::KestCredInit(bool flag)
{
    int result = -1;
    // Returns -1 both when RunWithLock returns false and when the body fails. Because result
    // starts at -1, a body that never ran cannot yield 0.
    if (!RunWithLock(mutex, [&] { result = KestCredInitImpl(flag); })) return -1;
    return result;
}

int Webapi::KestCredCleanUp()
{
    int result = -1;
    if (!RunWithLock(mutex, [&] { result = KestCredCleanUpImpl(); })) return -1;
    return result;
}

int Webapi::KestCredInitImpl(bool flag)
{
    // A second init is a no-op that returns 0. The flag only chooses which of two values goes to
    // Init.
    if (initialized.load()) return 0;
    if (!KEST::CredRequestUtil::Init(flag ? 3 : 2)) return -1;
    initialized.store(true);
    return 0;
}

int Webapi::KestCredCleanUpImpl()
{
    // Cleanup without a prior init does nothing and still returns 0.
    if (initialized.load()) {
        KEST::CredRequestUtil::CleanUp();
        initialized.store(false);
    }
    return 0;
}

int Webapi::SendWebAPIs(const std::vector<RemoteRequest>& requests, std::vector<Response>& responses,
                        const std::string& ifname)
{
    KEST::CredRequestMgr mgr;
    // Pre-sized so each input keeps its own slot. Slots of requests that are never sent stay
    // default Responses, with valid and success false.
    std::vector<Response> results(requests.size());
    int result = 0;
    // (call id, index in the batch, request)
    std::vector<std::tuple<int, size_t, RemoteRequest>> entries;

    // The flag is only checked to log a warning; the send is still attempted.
    if (!initialized.load()) {
        syslog(LOG_ERR, "%s:%d Warning: curl not initialized, refer to KestCredInit() function", KEST_SRC,
               __LINE__);
    }

    // The lambda is invoked immediately, so every early return still reaches the move into
    // responses below, and responses always ends up with requests.size() entries.
    [&] {
        if (requests.empty()) {
            syslog(LOG_ERR, "%s:%d Empty webapi request", KEST_SRC, __LINE__);
            result = -1;
            return;
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            const RemoteRequest& request = requests[i];
            std::string host;
            // host is filled from the request's host and ifname. A failure here aborts the whole
            // batch before anything is sent.
            if (Utils::AddIPv6LinkLocalZoneIndex(request.GetHost(), host, ifname) < 0) {
                syslog(LOG_ERR, "%s:%d Fail to check/add ipv6 link-local postfix", KEST_SRC, __LINE__);
                result = -1;
                entries.clear();
                return;
            }
            const int id = mgr.AddCredRequest("https", host, request.GetPort(), request.GetSession(),
                                              request.GetAPI(), request.GetVersion(), request.GetMethod(),
                                              request.GetParam(), request.GetConnectionTimeout(), 0);
            // A request the manager refuses is logged and skipped, and the rest of the batch still
            // goes.
            if (id == -1) {
                syslog(LOG_ERR, "%s:%d Fail to add [%s] to webapiMgr: [%d]", KEST_SRC, __LINE__,
                       request.ToString().c_str(), mgr.GetError());
                continue;
            }
            const std::vector<UploadDesc> uploads = request.GetUploadFiles();
            if (!uploads.empty()) {
                // A failed upload setup aborts the batch: requests already added to mgr are never
                // run.
                KEST::CredRequest* call = mgr.GetRequest(id);
                for (const UploadDesc& upload : uploads) {
                    if (call == nullptr || !call->SetUploadFile(upload.fieldName.c_str(), upload.filePath.c_str())) {
                        syslog(LOG_ERR, "%s:%d Fail to set upload file [%s][%s] for [%s]", KEST_SRC, __LINE__,
                               upload.fieldName.c_str(), upload.filePath.c_str(), request.ToString().c_str());
                        result = -1;
                        entries.clear();
                        return;
                    }
                }
            }
            entries.emplace_back(id, i, request);
        }
        // Reached when every request was refused. It returns -1 without calling Run.
        if (entries.empty()) {
            result = -1;
            return;
        }
        // Run sends every added call. If it fails, only result is set; the responses are still
        // collected below so that each request's own error gets logged.
        if (!mgr.Run()) {
            syslog(LOG_ERR, "%s:%d Fail to send webapi, webapiMgr error code: [%d]", KEST_SRC, __LINE__,
                   mgr.GetError());
            result = -1;
        }
        for (const auto& [id, index, request] : entries) {
            // The reply text is parsed as JSON by Response; text that does not parse gives a
            // Response with valid false.
            const std::string text = mgr.GetResponse(id);
            Response response(text, request);
            if (!response.valid) {
                syslog(LOG_ERR, "%s:%d Ill-formed webapi response from %s : %s", KEST_SRC, __LINE__,
                       request.ToString().c_str(), text.c_str());
                syslog(LOG_DEBUG, "%s:%d Detailed Request: %s", KEST_SRC, __LINE__, DebugText(request).c_str());
                result = -1;
            } else if (!response.success) {
                syslog(LOG_ERR, "%s:%d %s webapi request failed: [%d]", KEST_SRC, __LINE__,
                       request.ToString().c_str(), response.errorCode);
                syslog(LOG_DEBUG, "%s:%d Detailed Request: %s", KEST_SRC, __LINE__, DebugText(request).c_str());
                result = -1;
            }
            // index keeps input order. For example, if request 0 was refused, entries holds (id,
            // 1, request) and this response lands in results[1], while results[0] stays default.
            results[index] = std::move(response);
        }
    }();

    responses = std::move(results);
    return result;
}

int Webapi::SendWebAPI(const RemoteRequest& request, Response& response, const std::string& ifname)
{
    std::vector<Response> results;
    // The braced list makes a one-element batch, and SendWebAPIs always fills results with one
    // entry for it.
    const int result = SendWebAPIs({request}, results, ifname);
    response = results.empty() ? Response() : results.front();
    return result;
}

int Webapi::SendWebAPIRetry(const RemoteRequest& request, Response& response, unsigned int retries,
                            const std::string& ifname)
{
    // Stops at the first attempt that returns 0. With retries = 2 there are up to three sends, and
    // response holds the last attempt.
    for (unsigned long attempt = 0; attempt <= static_cast<unsigned long>(retries); ++attempt) {
        if (SendWebAPI(request, response, ifname) == 0) return 0;
    }
    return -1;
}

int Webapi::SendWebAPIsRetry(const std::vector<RemoteRequest>& requests, std::vector<Response>& responses,
                             unsigned int retries, const std::string& ifname)
{
    // pending and indexes are parallel: indexes[j] is the original slot of pending[j].
    std::vector<RemoteRequest> pending = requests;
    std::vector<size_t> indexes;
    for (size_t i = 0; i < requests.size(); ++i) indexes.push_back(i);
    std::vector<Response> results(requests.size());
    int result = -1;

    for (unsigned long pass = 0; pass <= static_cast<unsigned long>(retries); ++pass) {
        std::vector<Response> passResults;
        // The return value is ignored and each response's success flag decides. passResults always
        // has pending.size() entries.
        SendWebAPIs(pending, passResults, ifname);
        std::vector<RemoteRequest> nextPending;
        std::vector<size_t> nextIndexes;
        for (size_t j = 0; j < pending.size(); ++j) {
            // Every pass overwrites the slot, so a request that never succeeds keeps the response
            // from its final attempt.
            results[indexes[j]] = passResults[j];
            if (!passResults[j].success) {
                nextPending.push_back(pending[j]);
                nextIndexes.push_back(indexes[j]);
            }
        }
        // For example, with three requests where only the second fails on pass 0, pass 1 sends
        // just that one, with indexes = [1]. With no requests at all, nothing is pending after the
        // first pass, so the result is 0.
        if (nextPending.empty()) {
            result = 0;
            break;
        }
        pending = std::move(nextPending);
        indexes = std::move(nextIndexes);
    }
    responses = std::move(results);
    return result;
}

int Webapi::SendWebAPIsRetryNonBlocking(const std::vector<RemoteRequest>& requests, unsigned int retries,
                                        const std::vector<Callback>& callbacks, const std::string& ifname)
{
    // The unique_ptr frees the job on every path where no thread took it over.
    auto job = std::make_unique<SendJob>();
    job->ifname = ifname;
    job->retries = retries;
    job->callbacks = callbacks;
    job->requests = requests;

    pthread_t thread{};
    // A return of 0 means the thread started, not that anything was sent; outcomes arrive only
    // through the callbacks or the log.
    const int started = Utils::CreatePThread(&thread, &Webapi::SendWebAPIHandler, job.get(), true, kSendStackSize);
    if (started == 0) {
        job.release();  // the thread owns it now
        return 0;
    }
    syslog(LOG_ERR, "%s:%d Fail to create / detach thread", KEST_SRC, __LINE__);
    // Any other failure leaves the job owned here, and it is freed on return.
    if (started == Utils::kThreadRunningNotDetached) {
        // The thread runs and owns the job even though it was not detached.
        job.release();
    }
    return -1;
}

int Webapi::SendWebAPIRetryNonBlocking(const RemoteRequest& request, unsigned int retries,
                                       const Callback& callback, const std::string& ifname)
{
    // The single callback is wrapped in a one-element vector, matching the single request.
    return SendWebAPIsRetryNonBlocking({request}, retries, {callback}, ifname);
}

int Webapi::SendWebAPIsNonBlocking(const std::vector<RemoteRequest>& requests, const std::vector<Callback>& callbacks,
                                   const std::string& ifname)
{
    return SendWebAPIsRetryNonBlocking(requests, 0, callbacks, ifname);
}

int Webapi::SendWebAPINonBlocking(const RemoteRequest& request, const Callback& callback, const std::string& ifname)
{
    return SendWebAPIRetryNonBlocking(request, 0, callback, ifname);
}

void* Webapi::SendWebAPIHandler(void* arg)
{
    // Taking ownership at once frees the job on every exit, including exceptions.
    std::unique_ptr<SendJob> job(static_cast<SendJob*>(arg));
    if (!job) return nullptr;
    // The try covers both the sends and the callbacks, so an exception from either is logged here
    // and the thread still ends normally.
    try {
        std::vector<Response> results;
        SendWebAPIsRetry(job->requests, results, job->retries, job->ifname);
        // A request with no usable callback gets its failure logged instead. Successful results
        // without a callback are dropped silently.
        for (size_t i = 0; i < job->requests.size(); ++i) {
            if (i < job->callbacks.size() && job->callbacks[i]) {
                job->callbacks[i](results[i]);
            } else if (!results[i].valid) {
                syslog(LOG_ERR, "%s:%d %s failed, invalid response / timeout / network error", KEST_SRC, __LINE__,
                       job->requests[i].ToString().c_str());
            } else if (!results[i].success) {
                syslog(LOG_ERR, "%s:%d %s failed: [%d]", KEST_SRC, __LINE__, job->requests[i].ToString().c_str(),
                       results[i].errorCode);
            }
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unknown exception in webapi send thread", KEST_SRC, __LINE__);
    }
    return nullptr;
}

}  // namespace KEST::MESH::SDK
