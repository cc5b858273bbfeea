// The failure of a request to a speech, transcription or chat service, told by a
// kind that does not depend on the provider, so that what follows a failure (a
// retired model's successor, the offline voice when the service cannot be had)
// works the same for every engine. Each provider's error derives from it.
#pragma once

#include <stdexcept>
#include <string>

namespace vox {

class ServiceError : public std::runtime_error {
public:
    enum class Kind {
        RefusedKey,  // the service refused the key
        GoneModel,   // the model asked for is not served (any more)
        NoNetwork,   // no answer came: no network, no connection, a time-out
        Quota,       // an exhausted quota, or a rate limit that outlasted the retries
        Server,      // a fault of the service's own
        Other,       // anything else: a refused request, an answer that cannot be read
    };

    // `message` is meant for the user.
    ServiceError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

    // True when the service cannot be had now, whatever is asked of it: no network,
    // a refused key, an exhausted quota, a fault of its own.
    bool service_unavailable() const {
        return kind_ == Kind::RefusedKey || kind_ == Kind::NoNetwork || kind_ == Kind::Quota || kind_ == Kind::Server;
    }

private:
    Kind kind_;
};

}  // namespace vox
