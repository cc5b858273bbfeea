// The failure of a request to the OpenAI service, with a text meant for the user,
// the HTTP status of the answer, if one came, and the service's error code; its
// kind, which the rest of the program goes by, is read from them.
#pragma once

#include <string>
#include <utility>

#include "common/service_error.h"

namespace vox {

// The kind of a failure with this text, status and code: a model that is not served
// (model_is_gone()) first, then by the status: 0 (no answer arrived, the request was
// never sent, or a Realtime error event, which has none) NoNetwork, 401 RefusedKey,
// 429 Quota, 5xx Server, any other Other.
ServiceError::Kind openai_error_kind(const std::string& message, int status, const std::string& code);

class OpenAIError : public ServiceError {
public:
    // status: the HTTP status of the answer, 0 when no answer arrived
    // (transport failure, time-out) or the failure happened before sending.
    // code: the `code` of the service's error object ("model_not_found",
    // "invalid_api_key", …), empty when it sent none.
    OpenAIError(const std::string& message, int status = 0, std::string code = {})
        : ServiceError(openai_error_kind(message, status, code), message), status_(status), code_(std::move(code)) {}
    int status() const { return status_; }
    const std::string& code() const { return code_; }

private:
    int status_;
    std::string code_;
};

// True when the failure says that the model asked for is not served (any more): the
// code "model_not_found", or a 404 or 400 whose message says the model is
// deprecated, shut down or does not exist.
inline bool model_is_gone(const OpenAIError& e) { return e.kind() == ServiceError::Kind::GoneModel; }

}  // namespace vox
