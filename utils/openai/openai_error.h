// The failure of a request to the OpenAI service, with a text meant for the user,
// the HTTP status of the answer, if one came, and the service's error code.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vox {

class OpenAIError : public std::runtime_error {
public:
    // status: the HTTP status of the answer, 0 when no answer arrived
    // (transport failure, time-out) or the failure happened before sending.
    // code: the `code` of the service's error object ("model_not_found",
    // "invalid_api_key", …), empty when it sent none.
    OpenAIError(const std::string& message, int status = 0, std::string code = {})
        : std::runtime_error(message), status_(status), code_(std::move(code)) {}
    int status() const { return status_; }
    const std::string& code() const { return code_; }

private:
    int status_;
    std::string code_;
};

// True when the failure says that the model asked for is not served (any more): the
// code "model_not_found", or a 404 or 400 whose message says the model is
// deprecated, shut down or does not exist.
bool model_is_gone(const OpenAIError& e);

// True when the service cannot be had now, whatever is asked of it: no answer (no
// network, no connection), a refused key, an exhausted quota or a rate limit that
// outlasted the retries, a fault of the service's own.
inline bool service_unreachable(const OpenAIError& e) {
    return e.status() == 0 || e.status() == 401 || e.status() == 429 || e.status() >= 500;
}

}  // namespace vox
