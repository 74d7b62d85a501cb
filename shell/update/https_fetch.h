// One HTTPS GET through the system's own network stack: libcurl on Linux,
// WinINet on Windows. Secure connections only, with the system's certificate
// checks; the body is kept up to a limit.
#pragma once

#include <cstddef>
#include <string>

struct HttpsRequest {
    const char* url;
    const char* user_agent;
    const char* accept;     // the Accept header's value
    int timeout_ms;         // connect, and each wait for data
    size_t body_limit;      // reading stops once this many bytes are held
    const char* ca_file;    // null: the system's trust store (tests name their own)
};

// True when the request completed (a body cut at the limit counts as
// completed); *body holds at most body_limit bytes.
bool https_fetch(const HttpsRequest& request, std::string* body);
