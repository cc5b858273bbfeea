// The checks of where the API key may go, shared by the HTTP and the Realtime client.
#include "openai/service_address.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "common/text_util.h"
#include "openai/openai_error.h"

namespace vox {

// Returns an empty string both when the part is absent and when libcurl reports an error, so
// callers cannot tell these apart. The text is copied before its libcurl buffer is freed, and
// curl_free accepts the null left by a failed call.
std::string url_part(CURLU* url, CURLUPart what, unsigned int flags) {
    std::string part;
    char* text = nullptr;
    if (curl_url_get(url, what, &text, flags) == CURLUE_OK && text) part = text;
    curl_free(text);
    return part;
}

bool is_this_machine(const std::string& host) {
    if (ascii_lower(host) == "localhost" || host == "[::1]") return true;
    std::istringstream parts(host);
    std::string part;
    int count = 0;
    bool loopback = false;
    while (std::getline(parts, part, '.')) {
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        // At most three digits get this far, so stoi can neither throw nor overflow.
        if (std::stoi(part) > 255) return false;
        if (count++ == 0) loopback = part == "127";
    }
    // getline yields no empty last part, so "127.0.0.1." also counts four parts and needs the test
    // for a final dot. An empty host stops at count == 4, before back() is called.
    return count == 4 && host.back() != '.' && loopback;
}

void check_clear_text_host(const std::string& host, const std::string& api_key) {
    if (!is_this_machine(host))
        throw OpenAIError(without_key("Refusing to send the API key over plain HTTP to " + host +
                                          ": use https:// (plain http is allowed only for this machine)",
                                      api_key));
}

void check_key_characters(const std::string& api_key) {
    // Taking the characters as unsigned keeps bytes from 0x80 up from comparing as negative and
    // being rejected.
    if (std::any_of(api_key.begin(), api_key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        throw OpenAIError("The API key contains a line break or another control character. Please enter it again.");
}

std::string without_key(std::string text, const std::string& key) {
    if (key.size() < 4) return text;
    // Searching resumes behind the three asterisks just inserted, so the replacement is never
    // scanned again.
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 3))
        text.replace(pos, key.size(), "***");
    return text;
}

}  // namespace vox
