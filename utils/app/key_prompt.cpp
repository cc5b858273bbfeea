// Asking for the API key (app/key_prompt.h).
#include "app/key_prompt.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/dialogs.h"
#include "common/platform.h"
#include "common/queued_call.h"

namespace vox {

namespace {

// check_api_key(), with the GUI thread's window drawn while the service answers.
KeyCheck check_while_drawing(const std::string& key) {
    const QCoreApplication* app = QCoreApplication::instance();
    // Only the thread of the application object has a window to keep drawn; elsewhere, or with no
    // application, the check simply blocks the caller.
    if (!app || QThread::currentThread() != app->thread()) return check_api_key(key);
    KeyCheck result{KeyCheck::Verdict::Unchecked, {}};
    QEventLoop answered;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    std::thread asking([&] {
        // Written on the asking thread and read here only after join(), so result needs no lock.
        result = check_api_key(key);
        // Quitting is queued to the loop rather than called from this thread, so an answer that
        // comes before exec() has started still ends the loop once it runs.
        queue_on(&answered, [&answered] { answered.quit(); });
    });
    answered.exec();
    // The thread uses result and answered by reference, so it has to end before this frame does.
    asking.join();
    QGuiApplication::restoreOverrideCursor();
    return result;
}

}  // namespace

std::optional<std::string> found_api_key() {
    const char* env = std::getenv("OPENAI_API_KEY");
    // A variable that is set but empty counts as absent, and the search goes on.
    if (env && *env) return std::string(env);
    if (is_macos()) {
        try {
            auto k = load_api_key_mac();
            if (k && !k->empty()) return k;
        } catch (const std::exception& e) {
            std::cerr << "Could not read the stored API key: " << e.what() << std::endl;
        }
    }
    return std::nullopt;
}

// Tells only Unchecked apart: ask_for_api_key() hands out no key with the verdict Refused.
std::string EnteredKey::taken_text() const {
    if (check.verdict == KeyCheck::Verdict::Unchecked)
        return "The OpenAI API Key has been saved, but it could not be checked: " + check.reason;
    return "The OpenAI API Key has been updated successfully.";
}

std::optional<EnteredKey> ask_for_api_key(const char* prompt) {
    for (;;) {
        std::optional<std::string> answer = dialogs().ask_masked("API Key", prompt);
        if (!answer || answer->empty()) return std::nullopt;
        KeyCheck check = check_while_drawing(*answer);
        // Unchecked leaves the loop as well; otherwise a service that cannot be reached would keep
        // the user from entering a key at all.
        if (check.verdict != KeyCheck::Verdict::Refused) return EnteredKey{std::move(*answer), std::move(check)};
        dialogs().error("API Key Refused",
                        "The OpenAI service refused this API key. Please check it and enter it again.");
    }
}

std::optional<std::string> ask_for_first_api_key() {
    std::optional<EnteredKey> entered = ask_for_api_key("Enter your OpenAI API Key:");
    if (!entered) return std::nullopt;
    if (is_macos()) {
        try {
            save_api_key_mac(entered->key);
            dialogs().info("API Key Set", entered->taken_text());
        } catch (const std::exception& e) {
            // The failure is told but not passed on, so the key is still returned below and serves
            // this run.
            dialogs().error("Error", std::string("Failed to save API key: ") + e.what());
        }
    } else {
        save_api_key(entered->key);
        dialogs().info("API Key Set", entered->taken_text());
    }
    // The key is moved out last, after the saving and the message that needed entered.
    return std::move(entered->key);
}

bool offer_offline_voice() {
    const std::optional<std::size_t> chosen = dialogs().choose(
        "API Key Needed",
        "Please provide your OpenAI API Key.\n\nWithout a key, the program speaks with the offline voice of this "
        "computer. The key can be set later under Settings \u2192 Change API Key.",
        {"Use the offline voice", "Quit"});
    // An empty optional is not equal to 0, so a box closed without a choice counts as "Quit".
    return chosen == 0u;
}

}  // namespace vox
