// Sentences from initials: the user types the first letters of the words they mean
// ("hayd") and the rewriting model is asked for up to five sentences whose words start
// with them, given the last few phrases spoken as the conversation so far.
#pragma once

#include <string>
#include <vector>

namespace vox {

class Transcription;

inline constexpr int kMostSentences = 5;

// The instructions and the text sent with them.
std::string initials_instructions();
std::string initials_request(const std::string& initials, const std::vector<std::string>& recent);
// The sentences of an answer, one a line, without numbers, bullets or quotes; at most five.
std::vector<std::string> sentences_in_answer(const std::string& answer);

// Asks `model` (or its successor) through the rewriting. Throws what the request throws.
std::vector<std::string> sentences_from_initials(Transcription& transcription, const std::string& model,
                                                 const std::string& initials, const std::vector<std::string>& recent);

}  // namespace vox
