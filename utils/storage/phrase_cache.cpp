// The kept speech answers, one file per phrase in the user's cache folder.
//
// An entry's file: the line "VOXPHRASE 1", a line of the sizes of the model, the
// voice, the text and the audio and the audio's checksum, then those four byte
// strings back to back. Its name is a hash of the key; the key inside decides.
// A file's modification time is the last time its phrase was used.
#include "storage/phrase_cache.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <system_error>
#include <tuple>
#include <vector>

#include "common/platform.h"
#include "common/wav_format.h"

namespace fs = std::filesystem;

namespace vox {

namespace {

constexpr const char* kMagic = "VOXPHRASE 1\n";
constexpr const char* kSuffix = ".phrase";

// FNV-1a, 64 bits.
std::uint64_t fnv1a(const std::string& bytes, std::uint64_t h = 14695981039346656037ull) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// The key's three strings, each after its length, so that no two keys read alike.
std::string key_bytes(const PhraseKey& key) {
    std::string out;
    for (const std::string* part : {&key.model, &key.voice, &key.text})
        out += std::to_string(part->size()) + ":" + *part;
    return out;
}

std::string entry_bytes(const PhraseKey& key, const std::string& wav) {
    std::ostringstream head;
    head << kMagic << key.model.size() << ' ' << key.voice.size() << ' ' << key.text.size() << ' ' << wav.size() << ' '
         << hex(fnv1a(wav)) << '\n';
    return head.str() + key.model + key.voice + key.text + wav;
}

// The audio of an entry's bytes when they are whole and hold `key`; nothing when they
// hold another key. Throws std::runtime_error when they are damaged.
std::optional<std::string> entry_audio(const std::string& bytes, const PhraseKey& key) {
    const std::string magic = kMagic;
    const size_t line_end = bytes.find('\n', magic.size());
    if (bytes.compare(0, magic.size(), magic) != 0 || line_end == std::string::npos)
        throw std::runtime_error("not a kept phrase");
    std::istringstream sizes(bytes.substr(magic.size(), line_end - magic.size()));
    unsigned long long model = 0, voice = 0, text = 0, audio = 0;
    std::string checksum;
    if (!(sizes >> model >> voice >> text >> audio >> checksum)) throw std::runtime_error("damaged header");
    const size_t body = line_end + 1;
    const unsigned long long available = bytes.size() - body;
    if (model > available || voice > available || text > available || audio > available ||
        model + voice + text + audio != available)
        throw std::runtime_error("cut short or overlong");
    if (bytes.compare(body, model, key.model) != 0 || bytes.compare(body + model, voice, key.voice) != 0 ||
        bytes.compare(body + model + voice, text, key.text) != 0)
        return std::nullopt;
    std::string wav = bytes.substr(body + model + voice + text);
    if (hex(fnv1a(wav)) != checksum) throw std::runtime_error("checksum differs");
    parse_wav(wav);  // throws WavFormatError, a std::runtime_error
    return wav;
}

void mark_used(const fs::path& file) {
    std::error_code ec;
    fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
}

}  // namespace

PhraseCache::PhraseCache(fs::path dir, std::uintmax_t bound) : dir_(std::move(dir)), bound_(bound) {}

fs::path PhraseCache::file_of(const PhraseKey& key) const {
    const std::string bytes = key_bytes(key);
    // Two hashes of the key: 128 bits make a meeting of two phrases' names unlikely.
    return dir_ / (hex(fnv1a(bytes)) + hex(fnv1a(bytes, 0x84222325cbf29ce4ull)) + kSuffix);
}

std::optional<std::string> PhraseCache::get(const PhraseKey& key) {
    const fs::path file = file_of(key);
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    try {
        std::optional<std::string> wav = entry_audio(read_whole_file(file), key);
        if (wav) mark_used(file);
        return wav;
    } catch (const std::runtime_error&) {
        fs::remove(file, ec);
        return std::nullopt;
    }
}

void PhraseCache::put(const PhraseKey& key, const std::string& wav, std::optional<std::uint64_t> cleared) {
    const std::string entry = entry_bytes(key, wav);
    if (entry.size() > bound_) return;
    const fs::path file = file_of(key);
    std::lock_guard lock(mutex_);
    if (cleared && *cleared != clears_) return;
    fs::create_directories(dir_);
    write_file_atomically(file, entry);
    mark_used(file);  // to the clock's full precision: the file system's own may be coarser
    evict_beyond_bound(file);
}

void PhraseCache::evict_beyond_bound(const fs::path& keep) {
    struct Entry {
        fs::file_time_type used;
        std::uintmax_t size;
        fs::path path;
    };
    std::vector<Entry> entries;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != kSuffix || !it->is_regular_file(ec)) continue;
        Entry e{it->last_write_time(ec), it->file_size(ec), p};
        if (ec) continue;  // gone meanwhile
        total += e.size;
        if (p != keep) entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.used, a.path) < std::tie(b.used, b.path); });
    for (const Entry& e : entries) {
        if (total <= bound_) break;
        if (fs::remove(e.path, ec)) total -= e.size;
    }
}

std::uint64_t PhraseCache::clears() {
    std::lock_guard lock(mutex_);
    return clears_;
}

ClearedPhrases PhraseCache::clear() {
    std::lock_guard lock(mutex_);
    ++clears_;  // also when the folder cannot be emptied whole: what was asked for before is not kept
    ClearedPhrases cleared;
    std::error_code ec;
    if (!fs::exists(dir_, ec)) return cleared;
    // Leftovers of writes a killed program broke off go too.
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
        std::error_code unsized;
        const std::uintmax_t size = e.is_regular_file(unsized) ? e.file_size(unsized) : 0;
        if (fs::remove_all(e.path()) == 0) continue;  // gone meanwhile
        cleared.phrases += e.path().extension() == kSuffix;
        if (!unsized) cleared.bytes += size;
    }
    return cleared;
}

}  // namespace vox
