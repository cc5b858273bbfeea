// One speech from several answers: WAV answers and raw PCM joined into one stream
// that reads back as every answer's samples in order; and the comparison of what a
// voice said with what it was given.
#include <gtest/gtest.h>

#include "audio/speech_joiner.h"
#include "audio/wav.h"
#include "common/text_util.h"
#include "fake_openai_server.h"

using namespace vox;
using vox::test::FakeOpenAIServer;

namespace {

const StreamFormat kMono24k{1, 2, 24000};

std::string samples_of(const std::string& wav) { return parse_wav(wav).data; }

// Feeds `bytes` in pieces of `step`.
void feed_in_pieces(SpeechJoiner& joiner, const std::string& bytes, size_t step) {
    for (size_t at = 0; at < bytes.size(); at += step) joiner.wav(bytes.substr(at, step));
}

}  // namespace

TEST(StreamedWavHeader, ReadsAsAStreamOfUnknownLength) {
    const std::string header = streamed_wav_header(1, 24000, 2);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(header.substr(4, 4), std::string(4, '\xFF'));
    EXPECT_EQ(header.substr(40, 4), std::string(4, '\xFF'));
    // As the service's own header, byte for byte.
    EXPECT_EQ(header, FakeOpenAIServer::speech_wav(0));
    const WavData d = parse_wav(header + std::string(10, '\x01'));
    EXPECT_EQ(d.sample_rate, 24000);
    EXPECT_EQ(d.data.size(), 10u);
}

TEST(SpeechJoiner, OneAnswerGoesOnExactlyAsItArrived) {
    std::string out;
    SpeechJoiner joiner([&](const std::string& b) { out += b; }, 1);
    EXPECT_FALSE(joiner.started());
    joiner.begin_wav();
    const std::string answer = FakeOpenAIServer::speech_wav(2400);
    feed_in_pieces(joiner, answer, 7);
    EXPECT_TRUE(joiner.started());
    EXPECT_EQ(out, answer);
}

TEST(SpeechJoiner, SeveralAnswersBecomeOneStreamOfAllTheirSamples) {
    // The first answer declares its length, as a compatible server's may: it must not end the speech.
    const std::string first = encode_wav(1, 24000, 2, samples_of(FakeOpenAIServer::speech_wav(1200)));
    const std::string second = FakeOpenAIServer::speech_wav(2400);
    const std::string pcm(960, '\x05');
    std::string out;
    SpeechJoiner joiner([&](const std::string& b) { out += b; }, 3);
    joiner.begin_wav();
    feed_in_pieces(joiner, first, 5);
    joiner.begin_wav();
    feed_in_pieces(joiner, second, 333);
    joiner.pcm(pcm, kMono24k);
    EXPECT_EQ(out.substr(0, 44), streamed_wav_header(1, 24000, 2));
    EXPECT_EQ(samples_of(out), samples_of(first) + samples_of(second) + pcm);
}

TEST(SpeechJoiner, RawAudioGetsAStreamedHeaderAndFormatsMustAgree) {
    std::string out;
    SpeechJoiner joiner([&](const std::string& b) { out += b; }, 1);
    joiner.pcm("\x01\x02\x03\x04", kMono24k);
    joiner.pcm("\x05\x06", kMono24k);
    EXPECT_EQ(out, streamed_wav_header(1, 24000, 2) + "\x01\x02\x03\x04\x05\x06");
    EXPECT_THROW(joiner.pcm("\x01\x02", StreamFormat{1, 2, 22050}), WavFormatError);
    joiner.begin_wav();
    EXPECT_THROW(joiner.wav(FakeOpenAIServer::speech_wav(100, 16000)), WavFormatError);
}

TEST(SameWords, IgnoresCaseSpacingAndPunctuationOnly) {
    struct Case {
        const char* said;
        const char* given;
        bool same;
    };
    for (const Case& c : {
             Case{"Hello, World!", "hello world", true},
             Case{"It\u2019s  fine\u2026", "Its fine", true},
             Case{"\u00abOui\u00bb \u2014 dit-il.", "Oui dit il", true},
             Case{"Don't do that.", "Do not do that.", false},
             Case{"Caf\u00e9", "Cafe", false},
             Case{"", "", true},
             Case{"One two", "One two three", false},
         }) {
        EXPECT_EQ(same_words(c.said, c.given), c.same) << c.said << " / " << c.given;
    }
}
