// The failure a call to the service must end in, with its text checked for the key.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "openai/openai_error.h"

namespace vox::test {

// Runs f, which must fail, and returns the error; its text must not hold `key`.
inline OpenAIError failure_of(const std::function<void()>& f, const std::string& key) {
    try {
        f();
    } catch (const OpenAIError& e) {
        EXPECT_EQ(std::string(e.what()).find(key), std::string::npos) << e.what();
        return e;
    }
    ADD_FAILURE() << "the call did not fail";
    return OpenAIError("");
}

}  // namespace vox::test
