// The request for sentences from initials, and the reading of its answer.
#include "app/initials.h"

#include <algorithm>
#include <cctype>

#include "app/transcription.h"
#include "common/text_util.h"

namespace vox {

// Turns typed initials into candidate sentences by way of a text model. sentences_from_initials()
// sends the fixed instructions together with a request made of the recent phrases and the
// initials, then has sentences_in_answer() split the reply into lines. The instructions ask for
// bare lines, but the reader strips numbering, bullets and quotes all the same, since a model may
// add them.
std::string initials_instructions() {
    return "The user cannot speak aloud and talks by typing. To save keystrokes they typed only the first letter "
           "of each word of the sentence they want to say. Answer with up to five different sentences they may "
           "mean, most likely first, one per line, with no numbers, bullets, quotes or other text. Each sentence "
           "has exactly one word for each letter, in the same order, every word starting with its letter; "
           "punctuation may follow a word. Fit the sentences to the conversation so far.";
}

std::string initials_request(const std::string& initials, const std::vector<std::string>& recent) {
    std::string text = "The conversation so far (the user's last phrases, oldest first):\n";
    if (recent.empty()) text += "(nothing yet)\n";
    for (const auto& phrase : recent) text += "- " + phrase + "\n";
    return text + "\nInitials: " + initials;
}

std::vector<std::string> sentences_in_answer(const std::string& answer) {
    std::vector<std::string> out;
    size_t start = 0;
    // start may equal the size, which reads an empty last line; the step to end + 1 then passes
    // the size and ends the loop. For "a\nb" start goes 0, 2, 4.
    while (start <= answer.size() && static_cast<int>(out.size()) < kMostSentences) {
        size_t end = answer.find('\n', start);
        if (end == std::string::npos) end = answer.size();
        std::string line = trim_whitespace(answer.substr(start, end - start));
        start = end + 1;
        // "1. ", "2) ", "- ", "* " and quotes around the sentence go.
        size_t skip = 0;
        while (skip < line.size() && std::isdigit(static_cast<unsigned char>(line[skip]))) ++skip;
        // Digits go only when a dot or bracket follows, so "10 people came" keeps its number while
        // "2) Hello" becomes " Hello", trimmed below.
        if (skip > 0 && skip < line.size() && (line[skip] == '.' || line[skip] == ')')) line.erase(0, skip + 1);
        if (!line.empty() && (line[0] == '-' || line[0] == '*')) line.erase(0, 1);
        line = trim_whitespace(line);
        // The length check keeps a lone quote mark from counting as both the opening and the
        // closing one.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        // Compared after the stripping, so "1. Hello" and "- Hello" give one entry, and a repeat
        // does not use up one of the places.
        if (!line.empty() && std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    }
    return out;
}

std::vector<std::string> sentences_from_initials(Transcription& transcription, const std::string& model,
                                                 const std::string& initials, const std::vector<std::string>& recent) {
    return sentences_in_answer(
        transcription.rewrite(model, initials_instructions(), initials_request(initials, recent), 300));
}

}  // namespace vox
