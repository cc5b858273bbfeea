// The failure of a request to the OpenAI service, with a text meant for the user and
// the HTTP status of the answer, if one came.
#pragma once

#include <stdexcept>
#include <string>

namespace vox {

class OpenAIError : public std::runtime_error {
public:
    // status: the HTTP status of the answer, 0 when no answer arrived
    // (transport failure, time-out) or the failure happened before sending.
    OpenAIError(const std::string& message, int status = 0) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace vox
