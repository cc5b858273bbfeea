// Asking the user for the API key, in the dialog seam's boxes: the key found without asking,
// a key typed and checked with the service until it is taken, and the offline voice offered
// to a user without one. The window shows How to Use before the first question and takes the
// key up afterwards.
#pragma once

#include <optional>
#include <string>

#include "app/api_key.h"

namespace vox {

// The key of the environment (OPENAI_API_KEY, which config/.env fills) or, on macOS, of the
// application support folder's .env; nothing while neither has one. A macOS file that cannot be
// read is said on standard error.
std::optional<std::string> found_api_key();

// A key the user typed that the service did not refuse.
struct EnteredKey {
    std::string key;
    KeyCheck check;  // Accepted, or Unchecked when the service could not be had
    // The message of the box that says the key was taken.
    std::string taken_text() const;
};

// Asks in an "API Key" box with `prompt` until the service takes the key or cannot be had; a
// refused key is said in "API Key Refused" and asked for again. Nothing once the box is cancelled
// or left empty. On the GUI thread its event loop runs on, under the busy cursor, while the
// service answers.
std::optional<EnteredKey> ask_for_api_key(const char* prompt);

// Asks for the key at the first start, keeps it (on macOS in the application support folder) and
// says so in "API Key Set"; nothing when none was entered. A key that could not be kept is said in
// an "Error" box and used all the same.
std::optional<std::string> ask_for_first_api_key();

// The "API Key Needed" box of a start without a key: true when the user goes on with the offline
// voice, false for "Quit".
bool offer_offline_voice();

}  // namespace vox
