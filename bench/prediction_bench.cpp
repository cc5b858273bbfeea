// Not a Google Benchmark: word prediction measured on the conversation set
// (bench/data/conversation.txt, one sentence a line), typed through the window's own
// typing logic (app/suggestion_typing.h, app/typing_aids.h) and predictor with 5
// suggestions and the system's English word list, as the window has them. Every
// character typed is a keystroke, capitals and punctuation included, and so is each
// suggestion chosen; a suggestion is chosen as soon as it is the word being typed.
// The second half is typed with a fresh user model, then with one that has learnt
// the first half as if it had been spoken, and last with one that also learns each
// sentence of the second half once it is typed, as the window learns what it speaks;
// each by prediction alone, and with the starter abbreviations typed wherever they
// save keystrokes. Prints the keystroke savings of the six, the time from the text before the caret to the suggestions
// (median, 95th percentile, the longest) with the full English database, and the memory Presage adds once loaded; then
// the same through the window's prediction thread, from the keystroke's text handed over to its suggestions back, for
// the first keystroke (which loads Presage and the word list) and at the end of a long paste.
//   prediction_bench [sentences-file]
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/suggestion_typing.h"
#include "app/typing_aids.h"
#include "app/word_prediction.h"
#include "app/word_predictor.h"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long resident_kib() {
#if defined(__linux__)
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
#else
    return 0;
#endif
}

std::vector<std::string> read_sentences(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

bool is_mark(char c) { return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':'; }

struct Tally {
    long characters = 0;
    long keystrokes = 0;
    std::vector<double> predict_ms;
    double savings() const { return characters ? 100.0 * (1.0 - double(keystrokes) / double(characters)) : 0; }
};

// The suggestions for the text, timed.
std::vector<std::string> timed_predict(vox::WordPredictor& predictor, const std::string& text, Tally& tally) {
    const auto start = Clock::now();
    auto words = predictor.predict(text);
    tally.predict_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return words;
}

void edit(std::string& text, const vox::TextChange& change) {
    text.resize(text.size() - change.remove.size());
    text += change.insert;
}

// How much of the target the text holds: all of it, or all but a chosen word's space
// that a mark is still to meet; npos when it went astray.
size_t typed_length(const std::string& text, const std::string& target) {
    if (target.compare(0, text.size(), text) == 0 && text.size() <= target.size()) return text.size();
    if (!text.empty() && text.back() == ' ' && target.compare(0, text.size() - 1, text, 0, text.size() - 1) == 0)
        return text.size() - 1;
    return std::string::npos;
}

// The text area as the typist leaves it.
struct Field {
    std::string text;
    vox::SuggestionTyping typing;
};

// A way to type an abbreviation where the target goes on with its expansion: the
// abbreviation as typed (in lower case, capitalised or in capitals, whichever the
// expansion's case then follows) and the key that ends it, the target's next character
// (a space at its end).
struct Shortcut {
    std::string typed;
    std::string key;
};

std::vector<Shortcut> shortcuts(const vox::Abbreviations& table, const Field& field, const std::string& target) {
    std::vector<Shortcut> out;
    const size_t at = field.text.size();
    for (const auto& entry : table.entries()) {
        std::string capitalised = entry.abbreviation, capitals = entry.abbreviation;
        capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
        for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& typed : {entry.abbreviation, capitalised, capitals}) {
            const auto found = vox::abbreviation_change(table, field.text + typed, " ");
            if (!found) continue;
            const std::string expansion = found->insert.substr(0, found->insert.size() - 1);
            if (target.compare(at, expansion.size(), expansion) != 0) continue;
            const size_t next = at + expansion.size();
            if (next == target.size())
                out.push_back({typed, " "});
            else if (vox::Abbreviations::ends_abbreviation(static_cast<unsigned char>(target[next])))
                out.push_back({typed, std::string(1, target[next])});
        }
    }
    return out;
}

// The typist, from the field as it is to the end of the sentence; the keystrokes it took.
// A suggestion is chosen as soon as it is the target's word. At the start of a word
// where the target goes on with an abbreviation's expansion, the typist types the
// abbreviation and its key when that costs fewer keystrokes to the sentence's end than
// the predicted way (both tried from there); `predicted_at` is a word start where the
// predicted way is being tried. Only the keystrokes of the way taken are timed.
long finish(vox::WordPredictor& predictor, const vox::Abbreviations* table, Field field, const std::string& target,
            Tally* tally, size_t predicted_at = std::string::npos) {
    long keys = 0;
    for (size_t done = typed_length(field.text, target); done != std::string::npos && done < target.size();
         done = typed_length(field.text, target)) {
        std::string& text = field.text;
        const std::string_view prefix = vox::word_prefix(text);
        const size_t word_start = text.size() - prefix.size();
        if (table && text.size() == done && prefix.empty() && done != predicted_at) {
            long best = std::numeric_limits<long>::max(), best_keys = 0;
            Field shortcut_field;
            for (const Shortcut& way : shortcuts(*table, field, target)) {
                // Its letters go in as typed; its key goes to the expansion alone, and the
                // suggestions then forget the chosen word's space.
                Field after = field;
                for (const char c : way.typed) {
                    if (auto change = after.typing.typed(after.text, c))
                        edit(after.text, *change);
                    else
                        after.text += c;
                }
                edit(after.text, *vox::abbreviation_change(*table, after.text, way.key));
                after.typing.forget();
                const long way_keys = long(way.typed.size()) + 1;
                const long cost = way_keys + finish(predictor, table, after, target, nullptr);
                if (cost < best) {
                    best = cost;
                    best_keys = way_keys;
                    shortcut_field = after;
                }
            }
            if (best != std::numeric_limits<long>::max() &&
                best < finish(predictor, table, field, target, nullptr, done))
                return keys + best_keys + finish(predictor, table, shortcut_field, target, tally);
        }
        bool chose = false;
        std::vector<std::string> words;
        if (text.size() == done) words = tally ? timed_predict(predictor, text, *tally) : predictor.predict(text);
        for (const auto& word : words) {
            // The word must be the target's, and what follows it one that its space meets:
            // nothing, a space, or a mark with a space or nothing after it.
            if (target.compare(word_start, word.size(), word) != 0) continue;
            const size_t after = word_start + word.size();
            const bool fits = after == target.size() || target[after] == ' ' ||
                              (is_mark(target[after]) && (after + 1 == target.size() || target[after + 1] == ' '));
            if (!fits) continue;
            edit(text, field.typing.accept(text, word));
            ++keys;
            chose = true;
            break;
        }
        if (chose) continue;
        const char next = target[done];
        if (auto change = field.typing.typed(text, next))
            edit(text, *change);
        else
            text += next;
        ++keys;
    }
    std::string& text = field.text;
    while (!text.empty() && text.back() == ' ' && text.size() > target.size()) text.pop_back();
    if (tally && text != target) std::fprintf(stderr, "typed \"%s\" for \"%s\"\n", text.c_str(), target.c_str());
    return keys;
}

// With `speak`, each sentence is learnt once typed, as the window learns what it speaks;
// with `table`, the typist uses its abbreviations too.
Tally type_all(vox::WordPredictor& predictor, const std::vector<std::string>& sentences,
               const vox::Abbreviations* table, bool speak = false) {
    Tally tally;
    for (const auto& s : sentences) {
        tally.characters += static_cast<long>(s.size());
        tally.keystrokes += finish(predictor, table, Field{}, s, &tally);
        if (speak) predictor.learn(s);
    }
    return tally;
}

// The window's way: each keystroke's text handed to the prediction thread, the
// suggestions back on this thread's event loop. The time on this thread to hand a text
// over, and from the keystroke to its suggestions, for every prefix of the sentences
// and for the end of a 20,000-character paste of several scripts and emoji.
struct Hops {
    std::vector<double> hand_over_ms, arrival_ms, paste_ms, first_ms;
};

Hops through_the_thread(const std::vector<std::string>& sentences) {
    Hops hops;
    vox::WordPrediction prediction;
    QEventLoop loop;
    QObject::connect(&prediction, &vox::WordPrediction::suggested, &loop, [&loop] { loop.quit(); });
    const auto ask = [&](const std::string& text, std::vector<double>& arrival) {
        const auto start = Clock::now();
        prediction.predict(0, text);
        hops.hand_over_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        loop.exec();
        arrival.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    ask("", hops.first_ms);  // Presage and the word list load
    for (const auto& s : sentences)
        for (size_t n = 1; n <= s.size(); ++n) ask(s.substr(0, n), hops.arrival_ms);
    std::string paste;
    while (paste.size() < 20000)
        paste += "\xF0\x9F\x98\x80 \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD see you ";
    for (const char* end : {"", "to", "tomorrow "}) ask(paste + end, hops.paste_ms);
    return hops;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const fs::path file = argc > 1 ? fs::path(argv[1]) : fs::path(VOXTELLE_SOURCE_DIR) / "bench/data/conversation.txt";
    const auto sentences = read_sentences(file);
    if (sentences.size() < 2) {
        std::fprintf(stderr, "no sentences in %s\n", file.string().c_str());
        return 1;
    }
    const std::vector<std::string> first(sentences.begin(), sentences.begin() + long(sentences.size() / 2));
    const std::vector<std::string> second(sentences.begin() + long(sentences.size() / 2), sentences.end());
    const fs::path dir = fs::temp_directory_path() / ("prediction-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // Each way of learning, typed by prediction alone and then with the starter
    // abbreviations too, each with a user model of its own.
    struct Way {
        const char* name;
        bool taught, speak;
    };
    const Way ways[] = {
        {"fresh user model", false, false}, {"after learning", true, false}, {"learning as it speaks", true, true}};
    const vox::Abbreviations starter = vox::Abbreviations::starter();
    Tally tallies[2][3];
    long loaded_kib = 0;
    for (int with = 0; with < 2; ++with)
        for (int w = 0; w < 3; ++w) {
            const long before_kib = resident_kib();
            vox::WordPredictor predictor({.language = "en",
                                          .user_model = dir / (std::to_string(with * 3 + w) + ".db"),
                                          .suggestions = 5,
                                          .word_list = vox::prediction_word_list("en")});
            if (with == 0 && w == 0) {
                predictor.predict("How are ");
                loaded_kib = resident_kib() - before_kib;
            }
            if (ways[w].taught)
                for (const auto& s : first) predictor.learn(s);
            tallies[with][w] = type_all(predictor, second, with ? &starter : nullptr, ways[w].speak);
        }
    const fs::path before = fs::current_path();
    fs::current_path(dir);  // the window's user model is beside its settings
    const Hops hops = through_the_thread(second);
    fs::current_path(before);
    fs::remove_all(dir);

    std::printf("sentences: %zu taught, %zu typed (%ld characters)\n", first.size(), second.size(),
                tallies[0][0].characters);
    for (int w = 0; w < 3; ++w)
        std::printf("keystroke savings, %s: %.1f%% (%ld keystrokes); with the starter abbreviations: %.1f%% (%ld)\n",
                    ways[w].name, tallies[0][w].savings(), tallies[0][w].keystrokes, tallies[1][w].savings(),
                    tallies[1][w].keystrokes);
    std::vector<double> all = tallies[0][0].predict_ms;
    all.insert(all.end(), tallies[0][1].predict_ms.begin(), tallies[0][1].predict_ms.end());
    std::printf("suggestions per keystroke: median %.2f ms, p95 %.2f ms, longest %.2f ms (%zu predictions)\n",
                percentile(all, 0.5), percentile(all, 0.95), percentile(all, 1.0), all.size());
    std::printf(
        "through the prediction thread, keystroke to suggestions: median %.2f ms, p95 %.2f ms, longest %.2f ms\n",
        percentile(hops.arrival_ms, 0.5), percentile(hops.arrival_ms, 0.95), percentile(hops.arrival_ms, 1.0));
    std::printf("the first keystroke's suggestions, Presage and the word list loaded: %.1f ms\n",
                percentile(hops.first_ms, 1.0));
    std::printf("the same at the end of a 20,000-character paste: longest %.2f ms\n", percentile(hops.paste_ms, 1.0));
    std::printf("the keystroke's own thread handing its text over: median %.3f ms, longest %.3f ms\n",
                percentile(hops.hand_over_ms, 0.5), percentile(hops.hand_over_ms, 1.0));
    std::printf("memory Presage adds once loaded: %ld KiB resident\n", loaded_kib);
    return 0;
}
