// Presage behind its C functions, found in libpresage.so.1 at the first predictor;
// the configuration it reads, the working copy of the user's model and the case and
// apostrophes of the words it gives.
#include "app/word_predictor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "common/platform.h"
#include "common/text_util.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vox {

const std::vector<PredictionLanguage>& prediction_languages() {
    static const std::vector<PredictionLanguage> languages = {{"en", "English"}, {"es", "Spanish"}, {"it", "Italian"}};
    return languages;
}

fs::path prediction_database(const std::string& language) {
    const char* folder = std::getenv("VOXTELLE_PREDICTION_DATA");
    return fs::path(folder && *folder ? folder : "/usr/share/presage") / ("database_" + language + ".db");
}

fs::path prediction_word_list(const std::string& language) {
    static const std::vector<std::pair<std::string, std::vector<const char*>>> kLists = {
        {"en", {"british-english", "american-english"}}, {"es", {"spanish"}}, {"it", {"italian"}}};
    for (const auto& [code, names] : kLists) {
        if (code != language) continue;
        for (const char* name : names) {
            const fs::path file = fs::path("/usr/share/dict") / name;
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) return file;
        }
    }
    return {};
}

namespace {

// Presage is asked for this many words more than are shown, to stand in for those
// left out.
constexpr int kSpare = 12;

// Inside a word an apostrophe reaches Presage as U+2019, which it takes for a letter, so
// that "don't" is one word to it as it is to the user; its words come back with "'".
constexpr std::string_view kAsciiApostrophe = "'";
constexpr std::string_view kWordApostrophe = "\xE2\x80\x99";
constexpr std::string_view kSentenceStart = "\xC2\xB6 ";  // the pilcrow

// English's stock database was cut at apostrophes: "don't" is "don" and "t" there. Its
// stems of "n't" are given whole, and the pieces after an apostrophe are no words.
std::string english_word(std::string word) {
    static const char* const kStems[] = {"don",   "didn", "doesn",  "isn",    "wasn",    "aren",  "weren", "hasn",
                                         "haven", "hadn", "couldn", "wouldn", "shouldn", "mustn", "needn"};
    static const char* const kPieces[] = {"t", "s", "ll", "ve", "re", "m", "d"};
    for (const char* stem : kStems)
        if (word == stem) return word + "'t";
    for (const char* piece : kPieces)
        if (word == piece) return {};
    return word;
}

bool is_word_byte(unsigned char c) { return std::isalnum(c) || c >= 0x80 || c == '\''; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The text as Presage reads it: apostrophes between letters made its own, and a
// sentence's start marked by a word of its own, so that the user's model learns how
// their sentences begin (the stock databases never saw it, and leave it be).
std::string for_presage(std::string_view text, bool whole) {
    std::string out;
    out.reserve(text.size() + 16);
    if (whole) out += kSentenceStart;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool inside = c == '\'' && i > 0 && std::isalpha(static_cast<unsigned char>(text[i - 1])) &&
                            (i + 1 == text.size() || std::isalpha(static_cast<unsigned char>(text[i + 1])));
        if (inside)
            out += kWordApostrophe;
        else
            out += c;
        if ((c == '.' || c == '!' || c == '?') && i + 1 < text.size() && text[i + 1] == ' ') {
            out += ' ';
            out += kSentenceStart;
        }
    }
    return out;
}

// The last `room` bytes of the text or fewer, cut where a word begins, so that Presage
// sees whole words (and whole UTF-8 characters) whatever the length of a paste.
std::string_view recent_part(std::string_view text, size_t room) {
    if (text.size() <= room) return text;
    size_t from = text.size() - room;
    while (from < text.size() && !std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    return text.substr(from);
}

bool lower_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// The words of the list, one a line, UTF-8, possessives left out, sorted by their lower
// case; none when it cannot be read.
std::vector<std::string> read_word_list(const fs::path& file) {
    std::vector<std::string> words;
    if (file.empty()) return words;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        const bool possessive = line.size() > 2 && line.compare(line.size() - 2, 2, "'s") == 0;
        if (!line.empty() && !possessive && is_valid_utf8(line)) words.push_back(std::move(line));
    }
    std::sort(words.begin(), words.end(), lower_less);
    return words;
}

bool starts_sqlite(const std::string& bytes) { return bytes.rfind(std::string("SQLite format 3\0", 16), 0) == 0; }

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The configuration: the stock n-grams, the user's own (which learn), and the words
// used lately; their probabilities added up for each word.
std::string configuration(const fs::path& database, const fs::path& user_database, int suggestions) {
    const auto predictor = [](const char* name, const fs::path& db, bool learn) {
        return std::string("<") + name + "><PREDICTOR>SmoothedNgramPredictor</PREDICTOR><LOGGER>ERROR</LOGGER>" +
               "<DBFILENAME>" + xml_escaped(db.string()) + "</DBFILENAME><DELTAS>0.01 0.1 0.89</DELTAS><LEARN>" +
               (learn ? "true" : "false") + "</LEARN><DatabaseConnector><LOGGER>ERROR</LOGGER></DatabaseConnector></" +
               name + ">";
    };
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><Presage>") +
           "<PredictorRegistry><LOGGER>ERROR</LOGGER><PREDICTORS>StockNgram UserNgram</PREDICTORS>"
           "</PredictorRegistry>"
           "<ContextTracker><LOGGER>ERROR</LOGGER><SLIDING_WINDOW_SIZE>80</SLIDING_WINDOW_SIZE>"
           "<LOWERCASE_MODE>yes</LOWERCASE_MODE><ONLINE_LEARNING>no</ONLINE_LEARNING></ContextTracker>"
           "<Selector><LOGGER>ERROR</LOGGER><SUGGESTIONS>" +
           std::to_string(suggestions) +
           "</SUGGESTIONS><REPEAT_SUGGESTIONS>yes</REPEAT_SUGGESTIONS>"
           "<GREEDY_SUGGESTION_THRESHOLD>0</GREEDY_SUGGESTION_THRESHOLD></Selector>"
           "<PredictorActivator><LOGGER>ERROR</LOGGER><PREDICT_TIME>1000</PREDICT_TIME>"
           "<MAX_PARTIAL_PREDICTION_SIZE>60</MAX_PARTIAL_PREDICTION_SIZE>"
           "<COMBINATION_POLICY>Meritocracy</COMBINATION_POLICY></PredictorActivator>"
           "<ProfileManager><LOGGER>ERROR</LOGGER><AUTOPERSIST>false</AUTOPERSIST></ProfileManager><Predictors>" +
           predictor("StockNgram", database, false) + predictor("UserNgram", user_database, true) +
           "<Recency><PREDICTOR>RecencyPredictor</PREDICTOR><LOGGER>ERROR</LOGGER><LAMBDA>1</LAMBDA><N_0>1</N_0>"
           "<CUTOFF_THRESHOLD>20</CUTOFF_THRESHOLD></Recency></Predictors></Presage>";
}

// A folder of its own for one predictor's working files.
fs::path make_working_dir() {
    static std::atomic<unsigned> count{0};
#if defined(_WIN32)
    const unsigned long pid = 0;
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    fs::path dir =
        fs::temp_directory_path() / ("voxtelle-prediction-" + std::to_string(pid) + "-" + std::to_string(count++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

// The library's C functions.
struct WordPredictor::Library {
    using PastStream = const char* (*)(void*);
    using FutureStream = const char* (*)(void*);
    int (*create)(PastStream, void*, FutureStream, void*, const char*, void**) = nullptr;
    void (*free)(void*) = nullptr;
    void (*free_strings)(char**) = nullptr;
    int (*predict)(void*, char***) = nullptr;
    int (*learn)(void*, const char*) = nullptr;

    // The library, loaded on the first call; null when it is not installed.
    static const Library* get() {
        static Library library;
        static bool loaded = false;
        static std::once_flag once;
        std::call_once(once, [] { loaded = library.load(); });
        return loaded ? &library : nullptr;
    }

private:
    bool load() {
#if defined(_WIN32)
        return false;
#else
        void* handle = ::dlopen("libpresage.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        const auto find = [handle](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(handle, name));
            return f != nullptr;
        };
        return find(create, "presage_new_with_config") && find(free, "presage_free") &&
               find(free_strings, "presage_free_string_array") && find(predict, "presage_predict") &&
               find(learn, "presage_learn");
#endif
    }
};

// One Presage instance, reading the text before the caret from `past`.
struct WordPredictor::Session {
    const Library& lib;
    void* presage = nullptr;
    std::string past;

    Session(const Library& library, const fs::path& config) : lib(library) {
        const auto past_stream = [](void* self) { return static_cast<Session*>(self)->past.c_str(); };
        const auto future_stream = [](void*) { return ""; };
        if (lib.create(past_stream, this, future_stream, nullptr, config.string().c_str(), &presage) != 0 || !presage)
            throw std::runtime_error("Presage could not start");
    }
    ~Session() {
        if (presage) lib.free(presage);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

WordPredictor::WordPredictor(const Options& options)
    : user_model_(options.user_model),
      suggestions_(options.suggestions),
      english_(options.language == "en"),
      word_list_(read_word_list(options.word_list)) {
    const PredictionLanguage* language = nullptr;
    for (const auto& l : prediction_languages())
        if (options.language == l.code) language = &l;
    const std::string name = language ? language->name : options.language;
    const fs::path database = prediction_database(options.language);
    std::error_code ec;
    if (!fs::is_regular_file(database, ec))
        throw PredictionUnavailable("Word prediction is off: no " + name + " database is installed (" +
                                    database.string() + ")");
    const Library* library = Library::get();
    if (!library) throw PredictionUnavailable("Word prediction is off: the Presage library is not installed");

    working_dir_ = make_working_dir();
    const fs::path user_copy = working_dir_ / "user.db";
    const fs::path config = working_dir_ / "presage.xml";
    std::ofstream(config) << configuration(database, user_copy, suggestions_ + kSpare);

    // The user's model goes into the working copy when it reads as a database.
    const auto keep_aside = [&](const std::string& reason) {
        damage_ = "The word prediction's user model " + user_model_.string() + " " + reason;
        try {
            damage_ += "; it was kept aside as " + keep_damaged(user_model_).filename().string();
        } catch (const std::exception& e) {
            damage_ += std::string("; it could not be kept aside (") + e.what() + ")";
        }
        damage_ += ", and a fresh one was started.";
        fs::remove(user_copy, ec);
    };
    if (fs::exists(user_model_, ec)) {
        try {
            const std::string bytes = read_whole_file(user_model_);
            if (!bytes.empty() && !starts_sqlite(bytes))
                keep_aside("was damaged");
            else
                std::ofstream(user_copy, std::ios::binary) << bytes;
        } catch (const std::exception& e) {
            keep_aside(std::string("could not be read (") + e.what() + ")");
        }
    }
    try {
        session_ = std::make_unique<Session>(*library, config);
        // A damaged database shows at its first use.
        char** words = nullptr;
        session_->past = "a";
        if (library->predict(session_->presage, &words) != 0) throw std::runtime_error("Presage could not predict");
        library->free_strings(words);
    } catch (const std::exception&) {
        session_.reset();
        if (!fs::exists(user_copy, ec)) throw PredictionUnavailable("Word prediction is off: Presage could not start");
        keep_aside("was damaged");
        session_ = std::make_unique<Session>(*library, config);
    }
}

WordPredictor::~WordPredictor() {
    session_.reset();
    std::error_code ec;
    if (!working_dir_.empty()) fs::remove_all(working_dir_, ec);
}

std::string_view word_prefix(std::string_view before_caret) {
    size_t from = before_caret.size();
    while (from > 0 && is_word_byte(static_cast<unsigned char>(before_caret[from - 1]))) --from;
    return before_caret.substr(from);
}

bool at_sentence_start(std::string_view before_prefix) {
    size_t end = before_prefix.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(before_prefix[end - 1]))) --end;
    if (end == 0) return true;
    const char last = before_prefix[end - 1];
    return end < before_prefix.size() && (last == '.' || last == '!' || last == '?');
}

std::vector<std::string> WordPredictor::predict(std::string_view before_caret) {
    const std::string_view prefix = word_prefix(before_caret);
    const std::string_view before_prefix = before_caret.substr(0, before_caret.size() - prefix.size());
    // Presage is asked for the word up to an apostrophe typed in it: the stock words
    // have none, and those that begin so are kept below.
    const size_t apostrophe = prefix.find('\'');
    const std::string_view asked = before_caret.substr(
        0, before_caret.size() - (apostrophe == std::string_view::npos ? 0 : prefix.size() - apostrophe));
    const std::string_view recent = recent_part(asked, 240);
    session_->past = for_presage(recent, recent.size() == asked.size());
    char** words = nullptr;
    if (session_->lib.predict(session_->presage, &words) != 0 || !words) return {};

    const bool capital = prefix.empty() ? at_sentence_start(before_prefix)
                                        : std::isupper(static_cast<unsigned char>(prefix.front())) != 0;
    // Words offered for this word once begun and passed over are not offered again
    // while it grows.
    const bool same_word = before_prefix == offered_before_ && prefix.size() > offered_prefix_.size() &&
                           prefix.substr(0, offered_prefix_.size()) == offered_prefix_;
    if (!same_word) offered_.clear();
    offered_before_ = before_prefix;
    offered_prefix_ = prefix;
    const std::string lower_prefix = ascii_lower(std::string(prefix));
    std::vector<std::string> out;
    const auto full = [&] { return static_cast<int>(out.size()) >= suggestions_; };
    // Words come in their list's case; the prefix typed is kept as it is.
    const auto offer = [&](std::string word) {
        const std::string lower = ascii_lower(word);
        if (lower.size() <= lower_prefix.size() || lower.rfind(lower_prefix, 0) != 0) return;
        word = std::string(prefix) + word.substr(prefix.size());
        if (lower == "i" || lower.rfind("i'", 0) == 0 || (capital && prefix.empty()))
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        const auto seen = [&word](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), word) != list.end();
        };
        if (!seen(out) && !seen(offered_)) out.push_back(std::move(word));
    };
    for (char** w = words; *w && !full(); ++w) {
        std::string word = replace_all(*w, kWordApostrophe, kAsciiApostrophe);
        if (word.find(kSentenceStart.substr(0, 2)) != std::string::npos) continue;
        if (english_) word = english_word(std::move(word));
        if (!word.empty()) offer(std::move(word));
    }
    session_->lib.free_strings(words);
    if (!prefix.empty() && !full()) {
        const auto begin = std::lower_bound(word_list_.begin(), word_list_.end(), lower_prefix, lower_less);
        auto end = begin;
        while (end != word_list_.end() && ascii_lower(end->substr(0, lower_prefix.size())) == lower_prefix) ++end;
        std::vector<std::string> completions(begin, end);
        // The shortest first, and of one length a name after the common words.
        const auto rank = [](const std::string& w) {
            return std::pair(w.size(), std::isupper(static_cast<unsigned char>(w[0])) != 0);
        };
        std::stable_sort(completions.begin(), completions.end(),
                         [&rank](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        for (auto& word : completions) {
            if (full()) break;
            offer(std::move(word));
        }
    }
    // Next words offered after a space come again once the word is begun; those passed
    // over while typing it do not.
    if (!prefix.empty()) offered_.insert(offered_.end(), out.begin(), out.end());
    return out;
}

void WordPredictor::learn(std::string_view text) {
    if (text.empty()) return;
    // Presage learns a word once a space ends it, the last word too.
    const std::string lesson = for_presage(text, true) + " ";
    session_->lib.learn(session_->presage, lesson.c_str());
}

void WordPredictor::save() { write_file_atomically(user_model_, read_whole_file(working_dir_ / "user.db")); }

}  // namespace vox
