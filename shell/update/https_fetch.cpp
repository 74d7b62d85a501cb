/*
 * Fetches one https address into a string, through WinINet on Windows and libcurl elsewhere. Both
 * versions empty the body first, refuse plain http, and treat a body cut at body_limit as a
 * success. When they return false, the body may still hold the part that had arrived.
 */
#include "shell/update/https_fetch.h"

#ifdef _WIN32

#include <algorithm>

#include <windows.h>
#include <wininet.h>

bool https_fetch(const HttpsRequest& request, std::string* body) {
    body->clear();
    // Only https: WinINet would follow a plain http URL as readily.
    if (std::string(request.url).rfind("https://", 0) != 0) return false;
    HINTERNET net = InternetOpenA(request.user_agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!net) return false;
    DWORD timeout = static_cast<DWORD>(request.timeout_ms);
    InternetSetOptionA(net, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(net, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    const std::string header = std::string("Accept: ") + request.accept + "\r\n";
    // The first two flags bypass the local cache for reading and writing, and NO_UI keeps WinINet
    // from opening dialogs.
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE |
                        INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
    HINTERNET url = InternetOpenUrlA(net, request.url, header.c_str(), static_cast<DWORD>(header.size()), flags, 0);
    bool ok = url != nullptr;
    if (ok) {
        char chunk[4096];
        while (body->size() < request.body_limit) {
            // Asking only for the room left keeps the body within the limit: with 1000 bytes to
            // go, want is 1000 and not 4096.
            DWORD want = static_cast<DWORD>(std::min(sizeof chunk, request.body_limit - body->size()));
            DWORD got = 0;
            if (!InternetReadFile(url, chunk, want, &got)) {
                ok = false;
                break;
            }
            if (got == 0) break;  // the service ended the body
            body->append(chunk, got);
        }
        InternetCloseHandle(url);
    }
    InternetCloseHandle(net);
    return ok;
}

#else

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace {

// Borrows the caller's string for take_body; it can live on the stack because curl_easy_perform
// returns only after the transfer has ended.
struct Sink {
    std::string* body;
    size_t limit;
};

size_t take_body(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // The min keeps this unsigned subtraction from wrapping. With a limit of 1000, 900 bytes held
    // and 300 offered, room is 100: those 100 are appended and 0 is returned.
    const size_t room = sink.limit - std::min(sink.limit, sink.body->size());
    sink.body->append(data, std::min(bytes, room));
    // Fewer bytes than offered ends the transfer: the limit is reached.
    return bytes <= room ? bytes : 0;
}

}  // namespace

bool https_fetch(const HttpsRequest& request, std::string* body) {
    body->clear();
    static std::once_flag global_init;
    // call_once keeps fetches on several threads from running the global initialisation twice.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    Sink sink{body, request.body_limit};
    curl_slist* headers = curl_slist_append(nullptr, (std::string("Accept: ") + request.accept).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // The line above covers the requested address; this one covers the addresses that redirects
    // lead to.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host, on top of the chain check above.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // Time-outs must not raise signals on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout_ms));
    // curl has no per-read time-out; a transfer that moves nothing for the
    // same time ends it the same way.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Whole seconds are rounded up, so 1500 ms becomes 2. Rounding down would turn 500 ms into 0,
    // which switches the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.timeout_ms + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // curl does not copy the header list, so it is freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Stopping in take_body is reported as CURLE_WRITE_ERROR; a full body shows that the limit was
    // the cause.
    const bool cut_at_limit = rc == CURLE_WRITE_ERROR && body->size() >= request.body_limit;
    return (rc == CURLE_OK || cut_at_limit) && status >= 200 && status < 300;
}

#endif
