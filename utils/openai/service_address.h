// What the HTTP client and the Realtime client both check before they send the API
// key, and how both keep the key out of every text meant for the user: the key goes
// in clear text (plain http, ws) only to this machine itself. Both read the service's
// address with libcurl's parser.
#pragma once

#include <curl/curl.h>

#include <string>

namespace vox {

// Frees what libcurl's URL parser made.
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part of an address as libcurl's parser reads it (with `flags`), or "".
std::string url_part(CURLU* url, CURLUPart what, unsigned int flags = 0);

// True for this machine itself: "localhost", 127.0.0.0/8 and ::1, as libcurl
// writes hosts (IPv4 addresses in dotted decimal, IPv6 ones in brackets and short).
bool is_this_machine(const std::string& host);

// Throws the OpenAIError that refuses to send the key in clear text to `host`
// unless it is this machine.
void check_clear_text_host(const std::string& host, const std::string& api_key);

// Throws an OpenAIError when the key holds a line break or another control
// character, which would end its header early and make a broken request.
void check_key_characters(const std::string& api_key);

// Replaces every occurrence of the key in a text meant for the user.
std::string without_key(std::string text, const std::string& key);

}  // namespace vox
