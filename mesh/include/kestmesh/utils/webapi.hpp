#pragma once
// Sends WebAPI calls to the web servers of other mesh nodes over HTTPS through
// the credential library, and judges each reply into a Response.
//
// Every send returns 0 or -1 and hands out one Response per request, in the
// order of the requests; nothing throws for a failed call. The interface
// name is the zone given to IPv6 link-local hosts; it must not be empty.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "kestmesh/utils/mutex.hpp"
#include "kestmesh/utils/webapi_request.hpp"
#include "kestmesh/utils/webapi_response.hpp"

namespace KEST::MESH::SDK {

class Webapi {
public:
    Webapi() = delete;

    using Callback = std::function<void(const Response&)>;

    // One-time set-up (flag true: with TLS set-up) and tear-down of the
    // credential library, serialised on mutex.
    static int KestCredInit(bool flag);
    static int KestCredCleanUp();
    static int KestCredInitImpl(bool flag);
    static int KestCredCleanUpImpl();

    // One batch: every request in one run of the credential library.
    static int SendWebAPIs(const std::vector<RemoteRequest>& requests, std::vector<Response>& responses,
                           const std::string& ifname);
    static int SendWebAPI(const RemoteRequest& request, Response& response, const std::string& ifname);
    // Up to retries + 1 attempts, back to back.
    static int SendWebAPIRetry(const RemoteRequest& request, Response& response, unsigned int retries,
                               const std::string& ifname);
    // Up to retries + 1 passes, each over the requests not yet successful.
    static int SendWebAPIsRetry(const std::vector<RemoteRequest>& requests, std::vector<Response>& responses,
                                unsigned int retries, const std::string& ifname);

    // Background sends on a detached thread (1 MiB stack): SendWebAPIsRetry,
    // then callback i with result i (in request order, on that thread). A
    // request without a callback has its failure logged. 0 once the thread
    // runs; -1 when it could not be started.
    static int SendWebAPIsRetryNonBlocking(const std::vector<RemoteRequest>& requests, unsigned int retries,
                                           const std::vector<Callback>& callbacks, const std::string& ifname);
    static int SendWebAPIRetryNonBlocking(const RemoteRequest& request, unsigned int retries,
                                          const Callback& callback, const std::string& ifname);
    static int SendWebAPIsNonBlocking(const std::vector<RemoteRequest>& requests,
                                      const std::vector<Callback>& callbacks, const std::string& ifname);
    static int SendWebAPINonBlocking(const RemoteRequest& request, const Callback& callback,
                                     const std::string& ifname);

    // Thread body of a background send; takes ownership of job.
    static void* SendWebAPIHandler(void* job);

    static Mutex mutex;
    static std::atomic<bool> initialized;
};

}  // namespace KEST::MESH::SDK
