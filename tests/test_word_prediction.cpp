// Word prediction without the window: the typing around a chosen word, what the word
// being typed is, the predictor on the real English database (case, learning kept
// in the user's model, a damaged model, a missing database) and the answers of the
// sentences from initials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/initials.h"
#include "app/suggestion_typing.h"
#include "app/word_predictor.h"
#include "common/platform.h"
#include "work_dir.h"

namespace vox::test {
namespace {

std::string typed_through(SuggestionTyping& typing, std::string text, const std::string& keys) {
    for (char c : keys) {
        if (auto change = typing.typed(text, c)) {
            text.resize(text.size() - change->remove.size());
            text += change->insert;
        } else {
            text += c;
        }
    }
    return text;
}

TEST(SuggestionTyping, AChosenWordsSpaceMeetsTheMarks) {
    struct Case {
        const char* before;
        const char* word;
        const char* keys;  // typed after choosing
        const char* after;
    };
    const Case cases[] = {
        {"See you tom", "tomorrow", "", "See you tomorrow "},
        {"See you tom", "tomorrow", ".", "See you tomorrow. "},
        {"See you tom", "tomorrow", "! ", "See you tomorrow! "},  // the space typed next is not doubled
        {"Is it ", "yours", "?x", "Is it yours? x"},
        {"Well", "Well", ",  so", "Well,  so"},  // only the one space after the mark is taken
        {"I d", "don't", "k", "I don't k"},
        {"a ", "b", "a.", "a b a."},  // a mark after a typed letter goes in as typed
    };
    for (const Case& c : cases) {
        SuggestionTyping typing;
        const TextChange change = typing.accept(c.before, c.word);
        std::string text = std::string(c.before);
        text.resize(text.size() - change.remove.size());
        text += change.insert;
        EXPECT_EQ(typed_through(typing, text, c.keys), c.after) << c.before << " + " << c.word << " + " << c.keys;
    }
    // The caret moved meanwhile: the mark goes in as typed.
    SuggestionTyping typing;
    typing.accept("Hi th", "there");
    typing.forget();
    EXPECT_EQ(typed_through(typing, "Hi there ", "."), "Hi there .");
}

TEST(SuggestionTyping, TheWordBeingTypedAndTheSentencesStart) {
    EXPECT_EQ(word_prefix("I can't wa"), "wa");
    EXPECT_EQ(word_prefix("I can't"), "can't");
    EXPECT_EQ(word_prefix("Hello, "), "");
    EXPECT_EQ(word_prefix("caf\xC3\xA9"), "caf\xC3\xA9");
    for (const char* start : {"", "  ", "Hi. ", "Really? ", "Wow!\n"}) EXPECT_TRUE(at_sentence_start(start)) << start;
    for (const char* inside : {"Hi ", "Hi, ", "Hi.", "e.g"}) EXPECT_FALSE(at_sentence_start(inside)) << inside;
}

class PredictorTest : public ::testing::Test {
protected:
    WordPredictor::Options options(const char* language = "en", const std::filesystem::path& word_list = {}) {
        return {.language = language, .user_model = dir.path() / "model.db", .suggestions = 5, .word_list = word_list};
    }
    ScopedWorkDir dir;
};

TEST_F(PredictorTest, SuggestsInTheTextsCase) {
    WordPredictor predictor(options());
    const auto after_space = predictor.predict("Thank ");
    ASSERT_FALSE(after_space.empty());
    EXPECT_EQ(after_space.front(), "you");
    for (const auto& w : predictor.predict("Thank you. "))
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(w[0]))) << w;
    for (const auto& w : predictor.predict("I wa")) EXPECT_EQ(w.rfind("wa", 0), 0u) << w;
    for (const auto& w : predictor.predict("Wa")) EXPECT_EQ(w.rfind("Wa", 0), 0u) << w;
    EXPECT_LE(predictor.predict("the ").size(), 5u);
    // The stock database's pieces of "n't" words come whole, also once the apostrophe is typed.
    const std::pair<const char*, const char*> whole[] = {
        {"I do", "don't"}, {"You don'", "don't"}, {"It wasn", "wasn't"}};
    for (const auto& [typed, word] : whole) {
        const auto words = predictor.predict(typed);
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << typed;
        EXPECT_EQ(std::find(words.begin(), words.end(), "don"), words.end()) << typed;
    }
    // A paste of any length, of any script, is read at its end.
    std::string paste;
    while (paste.size() < 20000) paste += "\xF0\x9F\x98\x80 \xD0\xBF\xD1\x80\xD0\xB8 wa ";
    for (const auto& w : predictor.predict(paste + "tha")) EXPECT_EQ(w.rfind("tha", 0), 0u) << w;
}

TEST_F(PredictorTest, WhatItLearnsIsKeptInTheUsersModel) {
    {
        WordPredictor predictor(options());
        EXPECT_TRUE(predictor.predict("I don't want the zu").empty() ||
                    predictor.predict("I don't want the zu").front() != "zucchini");
        predictor.learn("I don't want the zucchini soup");
        predictor.learn("I don't want the zucchini soup");
        predictor.save();
        EXPECT_EQ(predictor.predict("I don't want the zu").at(0), "zucchini");
        EXPECT_EQ(predictor.predict("I do").at(0), "don't");  // a word with its apostrophe
    }
    WordPredictor again(options());
    EXPECT_TRUE(again.damage().empty());
    EXPECT_EQ(again.predict("the zucchini ").at(0), "soup");
}

TEST_F(PredictorTest, WordsTheDatabasesLackComeFromTheWordList) {
    const auto list = dir.path() / "words";
    { std::ofstream(list) << "Taxila\ntaxicab\ntaxi's\ntaxis\ntaxi\nyo\n"; }
    WordPredictor predictor(options("en", list));
    // The shortest first, a name after the common words of its length, no possessive.
    const std::vector<std::string> expected = {"taxi", "taxis", "taxila", "taxicab"};
    EXPECT_EQ(predictor.predict("I need a tax"), expected);
    EXPECT_EQ(predictor.predict("Tax").at(0), "Taxi");
    // After the databases' words, and never in their place: the list's shorter "yo" comes after "you".
    const auto words = predictor.predict("Thank y");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "you");
    EXPECT_TRUE(WordPredictor(options()).predict("I need a tax").empty());
}

TEST_F(PredictorTest, ADamagedModelIsKeptAsideAndAFreshOneStarts) {
    { std::ofstream(dir.path() / "model.db") << "garbage, not a database"; }
    WordPredictor predictor(options());
    EXPECT_NE(predictor.damage().find("kept aside as model.db.damaged"), std::string::npos) << predictor.damage();
    EXPECT_EQ(read_whole_file(dir.path() / "model.db.damaged"), "garbage, not a database");
    EXPECT_FALSE(predictor.predict("Thank ").empty());
    predictor.learn("a fresh start");
    predictor.save();
    EXPECT_EQ(read_whole_file(dir.path() / "model.db").rfind("SQLite format 3", 0), 0u);
}

TEST_F(PredictorTest, WithoutTheDatabasePredictionIsOffAndSaysWhy) {
    ::setenv("VOXTELLE_PREDICTION_DATA", (dir.path() / "none").c_str(), 1);
    try {
        WordPredictor predictor(options("it"));
        ADD_FAILURE() << "made without a database";
    } catch (const PredictionUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("Word prediction is off: no Italian database is installed"),
                  std::string::npos)
            << e.what();
    }
    ::unsetenv("VOXTELLE_PREDICTION_DATA");
}

TEST(Initials, TheAnswersSentences) {
    EXPECT_EQ(sentences_in_answer("1. How are you doing?\n2) Have a yummy day.\n\n- \"How about you?\"\n"),
              (std::vector<std::string>{"How are you doing?", "Have a yummy day.", "How about you?"}));
    EXPECT_EQ(sentences_in_answer("A b\nA b\nC d\nE f\nG h\nI j\nK l").size(), 5u);  // no repeats, five at most
    EXPECT_TRUE(sentences_in_answer("  \n").empty());
    const std::string request = initials_request("hayd", {"I had a long day.", "The bus was late."});
    EXPECT_NE(request.find("- I had a long day.\n- The bus was late.\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Initials: hayd"), std::string::npos);
}

}  // namespace
}  // namespace vox::test
