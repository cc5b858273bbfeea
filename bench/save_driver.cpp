// Saves the program's documents over and over, the way the program saves them,
// for scripts/kill-while-saving.sh, which kills it at random moments.
//   save_driver save DIR    saves settings.json, config/.env, config/presets.json,
//                           output.wav and last_output.wav in DIR in turn until killed
//   save_driver check DIR   exits 0 when every document there is whole (one
//                           complete version), 1 otherwise, and says which
// Every version carries its round number, from which its whole content follows.
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "audio/wav.h"
#include "common/platform.h"
#include "storage/json_text.h"
#include "storage/presets.h"
#include "storage/settings_store.h"

namespace fs = std::filesystem;

namespace {

// Twenty-three digits are more than a 64-bit integer (at most 20) or a double (about 17) can hold
// exactly, so a load and save that goes through either type changes the text.
const char* kKeep = "12345678901234567890123";  // a number no reader may round

// Seven lengths from 3000 to 33000, so neighbouring rounds never have the same one: round 1000
// gives 33000 (1000 % 7 is 6) and round 1001 gives 3000. A file with the number of one round and
// the padding of the next is thereby noticed.
size_t pad_length(uint64_t round) { return 3000 + (round % 7) * 5000; }
int wav_frames(uint64_t round) { return 24000 * static_cast<int>(1 + round % 3); }

// Each 16-bit sample, low byte first, holds the round's low 15 bits; the 0x7F mask drops the top
// bit. Since all samples are equal, data mixed from two neighbouring rounds matches neither.
std::string wav_samples(uint64_t round) {
    std::string data(static_cast<size_t>(wav_frames(round)) * 2, '\0');
    for (size_t i = 0; i < data.size(); i += 2) {
        data[i] = static_cast<char>(round & 0xFF);
        data[i + 1] = static_cast<char>((round >> 8) & 0x7F);
    }
    return data;
}

// The closing newline matters: a file cut short within the run of k has none and fails the pattern
// in check().
std::string env_text(uint64_t round) {
    return "OPENAI_API_KEY=sk-round-" + std::to_string(round) + "-" + std::string(pad_length(round) / 10, 'k') + "\n";
}

// The presets of a round: one category whose phrase names the round, padded to its length.
nlohmann::ordered_json round_presets(uint64_t round) {
    // The space after the number ends it for the sscanf in check(), which then builds the whole
    // document again from that number and compares.
    nlohmann::ordered_json presets = nlohmann::ordered_json::array();
    const std::string text = "round " + std::to_string(round) + " ";
    vox::add_phrase(presets, "Rounds", text + std::string(pad_length(round), 'r'), round % 2 == 0);
    return presets;
}

// Gives an empty string when the file cannot be opened, so callers test for existence first.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int save_forever() {
    fs::create_directories("config");
    // Written only when absent, so the long number is put in once and has to survive every later
    // merge, also across restarts.
    if (!fs::exists("settings.json"))
        vox::save_settings(
            vox::parse_json_text(std::string(R"({"chat_gpt_completion": false, "keep": )") + kKeep + "}"));
    // Process 4321 begins at round 4321000, so a restarted run does not repeat the numbers of the
    // last one. The cast comes before the multiplication because a large process id times 1000
    // overflows an int.
    for (uint64_t round = static_cast<uint64_t>(::getpid()) * 1000;; ++round) {
        vox::Settings updates = vox::Settings::object();
        updates["round"] = round;
        updates["pad"] = std::string(pad_length(round), 'p');
        // Round and pad go in with one merge, as check() expects both from the same version.
        vox::merge_settings(updates);
        vox::write_private_file("config/.env", env_text(round));
        vox::write_presets_document(vox::kPresetsDocument, round_presets(round));
        vox::write_wav("output.wav", 1, 16000, 2, wav_samples(round));
        vox::write_file_atomically("last_output.wav", vox::encode_wav(1, 24000, 2, wav_samples(round + 1)));
    }
}

// One line per document: "name: whole", "name: missing" or "name: TORN (...)".
bool check() {
    bool whole = true;
    auto report = [&](const char* name, const std::string& problem) {
        // A missing document is no failure, since the kill can come before its first save.
        if (!problem.empty() && problem != "missing") whole = false;
        std::cout << name << ": " << (problem.empty() ? "whole" : problem.substr(0, 160)) << "\n";
    };
    auto wav_problem = [](const fs::path& p) -> std::string {
        if (!fs::exists(p)) return "missing";
        try {
            vox::WavData w = vox::read_wav(p.string());
            if (w.data.size() < 2) return "TORN (no samples)";
            // The casts keep bytes from 0x80 up from turning negative. Adding 32768 leaves the
            // samples alike but shifts round % 3, so three candidates cover all three lengths: a
            // stored 5 tries 5, 32773 and 65541, which give 72000, 48000 and 24000 frames.
            const uint64_t round =
                (static_cast<unsigned char>(w.data[0]) | (static_cast<unsigned char>(w.data[1]) << 8));
            // The samples carry the round's low 15 bits; the length and every sample must fit them.
            for (uint64_t r = round; r < round + (1u << 15) * 3; r += 1u << 15)
                if (w.data == wav_samples(r)) return "";
            return "TORN (samples do not match their round)";
        } catch (const std::exception& e) {
            return std::string("TORN (") + e.what() + ")";
        }
    };
    if (!fs::exists("settings.json")) {
        report("settings.json", "missing");
    } else {
        try {
            vox::Settings s = vox::load_settings();
            // The raw text is searched as well, with one space after the colon, because the digits
            // have to be the same in the file itself.
            const std::string text = read("settings.json");
            std::string problem;
            if (text.find(std::string("\"keep\": ") + kKeep) == std::string::npos)
                problem = "TORN (the kept number changed)";
            // A file without a round is the first version, saved before any merge, and counts as
            // whole.
            if (s.contains("round")) {
                const auto round = s["round"].get<uint64_t>();
                if (!s["pad"].is_string() || s["pad"].get<std::string>().size() != pad_length(round))
                    problem = "TORN (the pad does not match its round)";
            }
            report("settings.json", problem);
        } catch (const std::exception& e) {
            report("settings.json", std::string("TORN (") + e.what() + ")");
        }
    }
    if (!fs::exists("config/.env")) {
        report("config/.env", "missing");
    } else {
        const std::string text = read("config/.env");
        std::smatch m;
        static const std::regex line("OPENAI_API_KEY=sk-round-([0-9]+)-k*\n");
        // The pattern is tested first, so m[1] is filled when the number is read; the comparison
        // then checks the count of k.
        const bool ok = std::regex_match(text, m, line) && text == env_text(std::stoull(m[1].str()));
        report("config/.env", ok ? "" : "TORN (" + std::to_string(text.size()) + " bytes)");
    }
    if (!fs::exists(vox::kPresetsDocument)) {
        report("config/presets.json", "missing");
    } else {
        try {
            const auto presets = vox::parse_presets_text(read(vox::kPresetsDocument), vox::kPresetsDocument);
            // Without a category or a phrase the pointer stays null, which is reported as torn
            // instead of indexing an empty array.
            const std::string* text =
                presets.empty() || presets[0]["phrases"].empty() ? nullptr : vox::phrase_text(presets[0]["phrases"][0]);
            uint64_t round = 0;
            const bool ok =
                text && std::sscanf(text->c_str(), "round %" SCNu64, &round) == 1 && presets == round_presets(round);
            report("config/presets.json", ok ? "" : "TORN (the phrase does not match its round)");
        } catch (const std::exception& e) {
            report("config/presets.json", std::string("TORN (") + e.what() + ")");
        }
    }
    report("output.wav", wav_problem("output.wav"));
    report("last_output.wav", wav_problem("last_output.wav"));
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: save_driver save|check DIR\n";
        // Wrong usage exits with 2, apart from the 1 that means a torn document.
        return 2;
    }
    // Has to come before any save or check, as all the document paths are relative to DIR.
    fs::current_path(argv[2]);
    vox::PlatformFacts f = vox::detect_platform();
    f.os = vox::OsKind::Linux;
    vox::set_platform(f);
    const std::string mode = argv[1];
    if (mode == "save") return save_forever();
    if (mode == "check") return check() ? 0 : 1;
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
}
