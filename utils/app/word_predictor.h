// Word prediction with Presage, the library made for communication aids: loaded
// (libpresage.so.1, through its C functions) when the first predictor is made, not
// when the program starts. A predictor joins the language's stock database with the
// user's own model, which learns from the texts it is given; the model lives in a
// working copy and is written back to its file in one step after each lesson. Words
// of the language that neither knows (the stock databases come from old books:
// "taxi", "porridge") are completed from the system's word list, shortest first.
// One thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vox {

// Prediction cannot run: the library or the language's database is missing. The
// message is the line the window shows.
struct PredictionUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The languages offered, by code ("en", "es", "it"), with their menu names.
struct PredictionLanguage {
    const char* code;
    const char* name;
};
const std::vector<PredictionLanguage>& prediction_languages();

// The stock database of a language, where the library's data package puts it, or in
// the folder $VOXTELLE_PREDICTION_DATA names.
std::filesystem::path prediction_database(const std::string& language);
// The system's list of the language's words (/usr/share/dict, one word a line); empty
// when none is installed.
std::filesystem::path prediction_word_list(const std::string& language);

class WordPredictor {
public:
    struct Options {
        std::string language = "en";
        std::filesystem::path user_model;  // the user's model, kept here; made when missing
        int suggestions = 5;
        // Words that complete the word being typed when the databases have too few for
        // it; none when empty or unreadable.
        std::filesystem::path word_list;
    };
    // Throws PredictionUnavailable. A user model that cannot be read is kept aside as
    // "<name>.damaged" and a fresh one starts; damage() then says so.
    explicit WordPredictor(const Options& options);
    ~WordPredictor();
    WordPredictor(const WordPredictor&) = delete;
    WordPredictor& operator=(const WordPredictor&) = delete;

    // The notice of a user model kept aside at the start; empty when it was sound.
    const std::string& damage() const { return damage_; }

    // The words for the text before the caret: completions of the word being typed, or
    // after a space or a sentence's end the next words, as the text would have them
    // (capitalised at a sentence's start or after a capital), best first, at most
    // `suggestions`, none repeated; while one word grows letter by letter, a word
    // offered for it since its first letter is not offered again. The word list's
    // words come after the databases' (possessives "'s" left out).
    std::vector<std::string> predict(std::string_view before_caret);
    // Teaches the user's model the text, in its working copy.
    void learn(std::string_view text);
    // Writes the user's model back to its file in one step. Throws std::runtime_error
    // when it cannot be written; the lessons stay in the working copy.
    void save();

private:
    struct Library;
    struct Session;
    std::unique_ptr<Session> session_;
    std::unique_ptr<Session> user_session_;
    std::filesystem::path user_model_;
    std::filesystem::path working_dir_;
    std::string damage_;
    int suggestions_;
    bool english_;
    std::vector<std::string> word_list_;  // sorted by their lower case
    // The words offered for the word being typed, the text before it and its start then.
    std::vector<std::string> offered_;
    std::string offered_before_, offered_prefix_;
};

// What of the text before the caret the word being typed is: the letters, digits and
// apostrophes at its end (empty after a space or punctuation).
std::string_view word_prefix(std::string_view before_caret);
// Whether the next word starts a sentence: nothing but spaces before it, or a ".", "!"
// or "?" and spaces.
bool at_sentence_start(std::string_view before_prefix);

}  // namespace vox
