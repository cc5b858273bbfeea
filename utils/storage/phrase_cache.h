// The kept speech answers: every phrase the service has spoken whole, stored in the
// user's cache folder so that saying it again needs no request. One file per phrase,
// named by a hash of what the answer depends on (model, voice, exact text) and holding
// that key itself, so that two phrases whose hashes meet never play each other's audio.
// The folder is bounded in size; the phrases used least recently go first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vox {

// What a spoken answer depends on.
struct PhraseKey {
    std::string model;
    std::string voice;
    std::string text;  // exactly as sent, white space and all
};

// 200 MB of kept answers.
inline constexpr std::uintmax_t kPhraseCacheBound = 200'000'000;

// What a clear() freed: the kept phrases, and the bytes of every file it removed.
struct ClearedPhrases {
    std::uint64_t phrases = 0;
    std::uintmax_t bytes = 0;
};

// Safe to share between threads; several programs may share the folder.
class PhraseCache {
public:
    explicit PhraseCache(std::filesystem::path dir, std::uintmax_t bound = kPhraseCacheBound);

    const std::filesystem::path& dir() const { return dir_; }
    // The file that holds the phrase's entry, whether it exists or not.
    std::filesystem::path file_of(const PhraseKey& key) const;

    // The kept answer's bytes (a WAV file), now counted as the most recently used;
    // nothing when none is kept. An entry that does not read back whole (cut short,
    // damaged, not a WAV file) is removed and reads as none.
    std::optional<std::string> get(const PhraseKey& key);
    // Keeps the answer, written in one step (a reader never sees half of it), then
    // removes the least recently used phrases until the folder is within its bound.
    // An answer larger than the bound itself is not kept, nor one asked for before a
    // clear(): `cleared` is what clears() said when it was asked for. Throws
    // std::runtime_error when the entry cannot be written.
    void put(const PhraseKey& key, const std::string& wav, std::optional<std::uint64_t> cleared = std::nullopt);
    // Removes every kept phrase and says how much that freed. Throws std::runtime_error.
    ClearedPhrases clear();
    // How often clear() has been called.
    std::uint64_t clears();

private:
    void evict_beyond_bound(const std::filesystem::path& keep);

    std::filesystem::path dir_;
    std::uintmax_t bound_;
    std::mutex mutex_;
    std::uint64_t clears_ = 0;
};

}  // namespace vox
