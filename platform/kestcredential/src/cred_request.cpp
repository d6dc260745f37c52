/*
 * Turns queued WebAPI calls into libcurl easy handles and runs them together on one multi handle.
 * AddCredRequest validates the arguments and stores the URL, token and compact JSON params in a
 * CredRequest. Run builds each transfer (TLS checks, timeouts, token header, urlencoded or
 * multipart body) and drives the multi loop until no transfer remains. It records each call's
 * CURLcode and HTTP status and clears the body of any call that failed. GetResponse reads the
 * stored bodies, so calls are added before Run and read after it.
 */
#include "kestcredential/cred_request.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "kest/text_check.hpp"

namespace KEST {

namespace {

bool ValidHost(const std::string& host)
{
    // At most 255 characters; ':' and '%' are allowed so that IPv6 addresses with zones pass and
    // can be bracketed by BuildURL.
    if (host.empty() || host.size() > 255) return false;
    for (const unsigned char c : host) {
        // Letters, digits and the characters of names, IPv4/IPv6 addresses
        // and zones only: nothing that could change the URL's meaning.
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '%' && c != '_') return false;
    }
    return true;
}

std::string BuildURL(const std::string& host, int port)
{
    std::string h = host;
    if (h.find(':') != std::string::npos) {
        const auto zone = h.find('%');
        if (zone != std::string::npos) h.replace(zone, 1, "%25");
        h = "[" + h + "]";
    }
    return "https://" + h + ":" + std::to_string(port) + "/webapi/entry.cgi";
}

std::string JsonCompact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // Empty indentation puts the whole value on one line, which becomes the params text of the
    // form.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than given makes libcurl fail the transfer with a write error, so a
    // reply over kMaxReplyBytes ends as a failed call whose body Run clears.
    if (body->size() + n > CredRequestMgr::kMaxReplyBytes) return 0;  // aborts the transfer
    body->append(data, n);
    return n;
}

// Deleters so that handles owned by a Transfer are freed on every exit path from Run.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

bool CredRequest::SetUploadFile(const char* fieldName, const char* filePath)
{
    if (fieldName == nullptr || filePath == nullptr || *fieldName == '\0' || *filePath == '\0') return false;
    struct stat st {};
    // Checked when the file is attached; the file is opened again only when Run sends it, so it
    // must still be readable then.
    if (stat(filePath, &st) != 0 || !S_ISREG(st.st_mode) || access(filePath, R_OK) != 0) return false;
    uploads_.push_back({fieldName, filePath});
    return true;
}

CredRequestMgr::CredRequestMgr() = default;
CredRequestMgr::~CredRequestMgr() = default;

int CredRequestMgr::AddCredRequest(const std::string& protocol, const std::string& host, int port,
                                   const std::string& token, const std::string& api, int version,
                                   const std::string& method, const Json::Value& params, long timeout,
                                   long connectTimeout)
{
    // A refusal sets error_ but adds nothing, so ids stay dense: the id is the index into
    // requests_, 0 for the first call.
    if (protocol != "https" || !ValidHost(host) || port < 1 || port > 65535 || api.empty() || method.empty() ||
        kest::text::HasControlChar(token) || timeout < 0 || connectTimeout < 0) {
        error_ = kErrorBadArgument;
        return -1;
    }
    auto request = std::make_unique<CredRequest>();
    request->url_ = BuildURL(host, port);
    request->token_ = token;
    request->api_ = api;
    request->version_ = version;
    request->method_ = method;
    // params is serialized now; later changes to the caller's Json::Value have no effect on the
    // call.
    request->params_ = JsonCompact(params);
    request->timeout_ = timeout;
    request->connectTimeout_ = connectTimeout;
    requests_.push_back(std::move(request));
    return static_cast<int>(requests_.size() - 1);
}

CredRequest* CredRequestMgr::GetRequest(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= requests_.size()) return nullptr;
    return requests_[id].get();
}

bool CredRequestMgr::Run()
{
    // Keeps the easy handle, MIME body, header list and form text alive until the handle is
    // removed from the multi handle, since libcurl uses them in place.
    struct Transfer {
        CredRequest* request;
        std::unique_ptr<CURL, EasyDeleter> easy;
        std::unique_ptr<curl_mime, MimeDeleter> mime;
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        std::string form;
    };
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        error_ = CURLE_OUT_OF_MEMORY;
        return false;
    }
    bool ok = true;
    std::vector<Transfer> transfers;
    transfers.reserve(requests_.size());
    for (auto& r : requests_) {
        Transfer t{r.get(), std::unique_ptr<CURL, EasyDeleter>(curl_easy_init()), nullptr, nullptr, {}};
        // Results of an earlier Run are reset, so a batch can be run again.
        r->body_.clear();
        r->httpCode_ = 0;
        r->done_ = false;
        CURL* easy = t.easy.get();
        // A handle that cannot be made fails only this call; the others still run.
        if (easy == nullptr) {
            r->result_ = CURLE_OUT_OF_MEMORY;
            error_ = CURLE_OUT_OF_MEMORY;
            ok = false;
            continue;
        }
        curl_easy_setopt(easy, CURLOPT_URL, r->url_.c_str());
        // libcurl refuses any scheme other than https on this handle.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // The bundle file is used only if readable at this moment; otherwise libcurl's default CA
        // store applies.
        if (access(CredRequestUtil::kCAFilePath, R_OK) == 0) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, CredRequestUtil::kCAFilePath);
        }
        // NOSIGNAL keeps libcurl from using signals for timeouts, which matters when several
        // threads run batches at once.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, r->timeout_);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, r->connectTimeout_);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r->body_);
        // PRIVATE lets the completion loop find the CredRequest from the finished easy handle.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, r.get());
        if (!r->token_.empty()) {
            const std::string header = "X-Kest-Access-Token: " + r->token_;
            t.headers.reset(curl_slist_append(nullptr, header.c_str()));
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get());
        }
        const std::string version = std::to_string(r->version_);
        // Without uploads the four fields are sent url-encoded, e.g.
        // api=KEST.API.Auth&version=6&method=login&params= followed by the escaped JSON.
        if (r->uploads_.empty()) {
            auto field = [&](const char* name, const std::string& value) {
                char* escaped = curl_easy_escape(easy, value.c_str(), static_cast<int>(value.size()));
                if (!t.form.empty()) t.form += '&';
                t.form += name;
                t.form += '=';
                // A failed escape still adds the field, with an empty value.
                t.form += escaped != nullptr ? escaped : "";
                curl_free(escaped);
            };
            field("api", r->api_);
            field("version", version);
            field("method", r->method_);
            field("params", r->params_);
            // With an explicit size, POSTFIELDS uses the form text without copying it, so t.form
            // must outlive the transfer.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(t.form.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.form.c_str());
        } else {
            // With uploads everything goes multipart: the four text fields, then one file part per
            // upload named by its field.
            t.mime.reset(curl_mime_init(easy));
            auto text = [&](const char* name, const std::string& value) {
                curl_mimepart* part = curl_mime_addpart(t.mime.get());
                curl_mime_name(part, name);
                curl_mime_data(part, value.data(), value.size());
            };
            text("api", r->api_);
            text("version", version);
            text("method", r->method_);
            text("params", r->params_);
            for (const auto& upload : r->uploads_) {
                curl_mimepart* part = curl_mime_addpart(t.mime.get());
                curl_mime_name(part, upload.field.c_str());
                curl_mime_filedata(part, upload.path.c_str());
            }
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, t.mime.get());
        }
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            r->result_ = CURLE_FAILED_INIT;
            error_ = CURLE_FAILED_INIT;
            ok = false;
            continue;
        }
        transfers.push_back(std::move(t));
    }

    int running = 0;
    do {
        CURLMcode mc = curl_multi_perform(multi, &running);
        // The poll waits up to 1000 ms for activity, so the loop does not spin while transfers are
        // in progress.
        if (mc == CURLM_OK && running > 0) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        // A multi-level error abandons the whole batch; unfinished calls keep done_ false and are
        // failed below.
        if (mc != CURLM_OK) {
            error_ = static_cast<int>(mc);
            ok = false;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            // Only completion messages carry a result.
            if (msg->msg != CURLMSG_DONE) continue;
            CredRequest* r = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&r));
            if (r == nullptr) continue;
            r->result_ = static_cast<int>(msg->data.result);
            curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &r->httpCode_);
            r->done_ = true;
        }
    } while (running > 0);

    for (auto& t : transfers) {
        CredRequest* r = t.request;
        // Every failure clears the body so GetResponse returns empty; error_ ends as the last
        // failure found in request order, and an unfinished call fails without changing it.
        if (!r->done_) {
            r->body_.clear();
            ok = false;
        } else if (r->result_ != CURLE_OK) {
            r->body_.clear();
            error_ = r->result_;
            ok = false;
        } else if (r->httpCode_ < 200 || r->httpCode_ >= 300) {
            r->body_.clear();
            error_ = static_cast<int>(r->httpCode_);
            ok = false;
        }
        curl_multi_remove_handle(multi, t.easy.get());
    }
    // Frees the easy handles, MIME bodies and header lists after their removal from the multi
    // handle and before it is cleaned up.
    transfers.clear();
    curl_multi_cleanup(multi);
    return ok;
}

std::string CredRequestMgr::GetResponse(int id)
{
    CredRequest* r = GetRequest(id);
    // An unknown id or a call that never completed yields an empty text.
    if (r == nullptr || !r->done_) return {};
    return r->body_;
}

bool CredRequestUtil::Init(long flags)
{
    // Meant for process start-up: curl_global_init is not safe to call while other threads use
    // libcurl.
    return curl_global_init(flags) == CURLE_OK;
}

void CredRequestUtil::CleanUp()
{
    curl_global_cleanup();
}

}  // namespace KEST
