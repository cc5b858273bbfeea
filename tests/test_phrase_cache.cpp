// The kept phrases: what tells two phrases apart, the size bound and the order of
// dropping, damaged entries, writes in one step, and the cache folder of each system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/wav.h"
#include "common/platform.h"
#include "storage/phrase_cache.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;

namespace {

// A small WAV answer whose samples depend on `seed`.
std::string answer(int frames, char seed = 1) {
    std::string data(static_cast<size_t>(frames) * 2, '\0');
    // Seven is odd, so the bytes run through all 256 values before repeating, and two seeds such
    // as 1 and 2 give answers that differ at every sample byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(seed + i * 7);
    return encode_wav(1, 24000, 2, data);
}

class PhraseCacheTest : public ::testing::Test {
protected:
    // Declared before `dir` because members are initialised in that order and `dir` is built from
    // its path. The test framework makes a new fixture for each test, so no test sees another's
    // entries.
    test::ScopedWorkDir work;
    fs::path dir = work.path() / "cache";
};

const PhraseKey kHello{"tts-1", "fable", "Hello there"};

}  // namespace

TEST_F(PhraseCacheTest, APhraseIsFoundOnlyUnderItsExactModelVoiceAndText) {
    PhraseCache cache(dir);
    EXPECT_FALSE(cache.get(kHello));
    const std::string wav = answer(1000);
    cache.put(kHello, wav);
    EXPECT_EQ(cache.get(kHello), wav);
    EXPECT_EQ(PhraseCache(dir).get(kHello), wav) << "kept on disk, for the next run";

    // The last two keys join up to the same characters as kHello, "tts-1fableHello there", so a
    // cache that ran the three fields together without marking their ends would wrongly find them
    // here.
    const PhraseKey others[] = {
        {"tts-1-hd", "fable", "Hello there"},    {"tts-1", "nova", "Hello there"},
        {"tts-1", "fable", "Hello there "},      {"tts-1", "fable", "Hello  there"},
        {"tts-1", "fable", "hello there"},       {"tts-1", "fable", "Hello\nthere"},
        {"tts-1", "fable", "Hello there\u00e9"}, {"tts-1", "fable", "Hello there\u0065\u0301"},
        {"tts-1fable", "", "Hello there"},       {"tts-1", "fableHello there", ""},
    };
    for (const PhraseKey& k : others) EXPECT_FALSE(cache.get(k)) << k.model << "|" << k.voice << "|" << k.text;

    // Unicode text is a key like any other, byte for byte.
    const PhraseKey accented{"tts-1", "fable", "Caf\u00e9 \u2014 \U0001F600"};
    cache.put(accented, answer(500, 9));
    EXPECT_EQ(cache.get(accented), answer(500, 9));
    EXPECT_EQ(cache.get(kHello), wav);
}

TEST_F(PhraseCacheTest, AnotherPhraseInTheFileOfThisOneIsNotPlayed) {
    // As when the hashes of two phrases meet: the file names the phrase it holds.
    PhraseCache cache(dir);
    const PhraseKey other{"tts-1", "fable", "Goodbye"};
    cache.put(other, answer(800, 3));
    // The copy needs the target name to be free, as copy_file throws on an existing file; kHello
    // has not been put yet. The put of the other phrase has already made the folder.
    fs::copy_file(cache.file_of(other), cache.file_of(kHello));
    EXPECT_FALSE(cache.get(kHello));
    // The foreign file must not block the name: a put replaces it, and the other phrase keeps its
    // own file.
    cache.put(kHello, answer(900, 4));
    EXPECT_EQ(cache.get(kHello), answer(900, 4));
    EXPECT_EQ(cache.get(other), answer(800, 3));
}

TEST_F(PhraseCacheTest, TheLeastRecentlyUsedPhrasesGoOnceTheBoundIsPassed) {
    const std::string wav = answer(10000);
    PhraseCache probe(work.path() / "probe");
    probe.put(kHello, wav);
    const auto entry_size = fs::file_size(probe.file_of(kHello));

    // The bound is 2.5 entries, so two fit and a third passes it. The spare half also absorbs
    // small differences in size between these entries and the measured one.
    PhraseCache cache(dir, 2 * entry_size + entry_size / 2);  // room for two
    const PhraseKey a{"tts-1", "fable", "A long way"}, b{"tts-1", "fable", "B long way"},
        c{"tts-1", "fable", "C long way"};
    cache.put(a, wav);
    cache.put(b, wav);
    // This get is what moves a ahead of b. The order of use is then b, a, c, so b goes when c
    // arrives; by order of writing alone a would have gone.
    ASSERT_TRUE(cache.get(a));  // a is now used after b
    cache.put(c, wav);
    EXPECT_TRUE(cache.get(a));
    EXPECT_FALSE(cache.get(b));
    EXPECT_TRUE(cache.get(c));
    EXPECT_FALSE(fs::exists(cache.file_of(b)));

    PhraseCache tiny(work.path() / "tiny", entry_size - 1);
    tiny.put(kHello, wav);
    EXPECT_FALSE(tiny.get(kHello)) << "an answer larger than the bound is not kept";
}

TEST_F(PhraseCacheTest, AnEntryThatDoesNotReadBackWholeIsDroppedAndAskedForAgain) {
    struct Case {
        const char* what;
        std::string (*damage)(std::string entry);
    };
    // The changed sample leaves the length as it was, so only a check of the content can notice
    // it. The last case gives its length of 12 because a plain literal would end at the first zero
    // byte, after "RIFF".
    const Case cases[] = {
        {"cut short", [](std::string e) { return e.substr(0, e.size() - 100); }},
        {"a sample changed",
         [](std::string e) {
             e[e.size() - 10] ^= 0x55;
             return e;
         }},
        {"longer than it says", [](std::string e) { return e + "x"; }},
        {"header cut", [](std::string e) { return e.substr(0, 8); }},
        {"empty", [](std::string) { return std::string(); }},
        {"not a kept phrase", [](std::string) { return std::string("RIFF\0\0\0\0WAVE", 12); }},
    };
    PhraseCache cache(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Put anew for each case, since the get of the case before has removed the file.
        cache.put(kHello, answer(1000));
        const fs::path file = cache.file_of(kHello);
        test::write_file(file, c.damage(test::read_file(file)));
        EXPECT_FALSE(cache.get(kHello));
        // Checked after the get, because it is the read that finds the damage and drops the file.
        EXPECT_FALSE(fs::exists(file));
    }
    // Whole, but what the service sent was no WAV file.
    cache.put(kHello, "ID3 mp3 bytes, not a wave");
    EXPECT_FALSE(cache.get(kHello));
    EXPECT_FALSE(fs::exists(cache.file_of(kHello)));
}

TEST_F(PhraseCacheTest, AReaderNeverSeesHalfAnEntry) {
    // Two programs on one folder: one replaces the phrase over and over, the other reads it.
    const std::string first = answer(400000, 1), second = answer(400000, 2);
    // Two separate objects share nothing but the folder, as two programs would.
    PhraseCache writer(dir), reader(dir);
    // Written before the thread starts, so even the first read must find a whole entry and
    // "nothing" counts as a failure.
    writer.put(kHello, first);
    std::atomic<bool> done{false};
    std::thread writing([&] {
        for (int i = 0; i < 40; ++i) writer.put(kHello, i % 2 ? first : second);
        done = true;
    });
    int reads = 0;
    while (!done) {
        const auto got = reader.get(kHello);
        if (!got || (*got != first && *got != second)) {
            // A fatal assertion would return from the test with the thread still joinable, and its
            // destructor would end the whole program. Recording the failure and breaking out still
            // reaches the join.
            ADD_FAILURE() << "read " << (got ? "other bytes" : "nothing") << " after " << reads << " reads";
            break;
        }
        ++reads;
    }
    writing.join();
    // Guards against an empty pass: had the writer finished before the first read, the loop would
    // have checked nothing.
    EXPECT_GT(reads, 0);
}

TEST_F(PhraseCacheTest, ClearEmptiesTheFolder) {
    PhraseCache cache(dir);
    const ClearedPhrases none = cache.clear();  // nothing kept yet: no folder either
    EXPECT_EQ(none.phrases + none.bytes, 0u);
    cache.put(kHello, answer(100));
    const PhraseKey other{"tts-1", "onyx", "Hello there"};
    cache.put(other, answer(200));
    // Measured before the clear, while the files still exist.
    const std::uintmax_t kept = fs::file_size(cache.file_of(kHello)) + fs::file_size(cache.file_of(other));
    test::write_file(dir / ".leftover.phrase.tmp.1.2", "half");
    const ClearedPhrases cleared = cache.clear();
    EXPECT_EQ(cleared.phrases, 2u) << "a leftover is no phrase";
    // The 4 is the length of "half", the text of the leftover.
    EXPECT_EQ(cleared.bytes, kept + 4) << "but its bytes are freed too";
    EXPECT_FALSE(cache.get(kHello));
    // is_empty throws on a missing path, so this also shows that clear leaves the folder itself in
    // place.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(CacheFolder, FollowsTheSystemAndItsVariables) {
    struct Case {
        OsKind os;
        const char* xdg;       // XDG_CACHE_HOME, or null for unset
        const char* local;     // LOCALAPPDATA, or null for unset
        const char* expected;  // below the root "/r"
    };
    // On Linux a relative or empty XDG_CACHE_HOME counts as unset and the home folder is used. The
    // macOS and Windows rows set it too, to show that it has no effect there.
    const Case cases[] = {
        {OsKind::Linux, "/r/xdg", nullptr, "/r/xdg/voxtelle"},
        {OsKind::Linux, nullptr, nullptr, "/r/home/.cache/voxtelle"},
        {OsKind::Linux, "relative/xdg", nullptr, "/r/home/.cache/voxtelle"},
        {OsKind::Linux, "", nullptr, "/r/home/.cache/voxtelle"},
        {OsKind::MacOS, "/r/xdg", nullptr, "/r/home/Library/Caches/velloray-voxtelle"},
        {OsKind::Windows, "/r/xdg", "/r/local", "/r/local/velloray-voxtelle/cache"},
        {OsKind::Windows, nullptr, nullptr, "/r/home/AppData/Local/velloray-voxtelle/cache"},
    };
    const PlatformFacts saved = platform();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Starting from the saved facts changes only the system and the home folder, and carries
        // nothing over from the row before.
        PlatformFacts f = saved;
        f.os = c.os;
        f.home = "/r/home";
        set_platform(f);
        // A null must actively unset the variable, or the "/r/xdg" of the first row would still be
        // there in the second.
        c.xdg ? ::setenv("XDG_CACHE_HOME", c.xdg, 1) : ::unsetenv("XDG_CACHE_HOME");
        c.local ? ::setenv("LOCALAPPDATA", c.local, 1) : ::unsetenv("LOCALAPPDATA");
        EXPECT_EQ(cache_dir(), fs::path(c.expected));
    }
    // The platform facts outlive this test, so they are put back for whatever runs next in the
    // same process.
    set_platform(saved);
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("LOCALAPPDATA");
}
