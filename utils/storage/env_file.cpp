// Reading .env files into the process environment.
#include "storage/env_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vox {

namespace {

// The casts matter because isspace is undefined for negative char values. Text of white space
// alone ends with b == e and gives an empty string.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool valid_key(const std::string& k) {
    if (k.empty()) return false;
    for (char c : k)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return false;
    return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_text(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string raw;
    bool first_line = true;
    while (std::getline(in, raw)) {
        // Left in place, the mark would become part of the first key, which valid_key would then
        // reject, losing that assignment.
        if (first_line && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);  // byte-order mark
        first_line = false;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // The prefix counts only when white space follows it, so "exported=1" keeps its whole key.
        if (line.rfind("export", 0) == 0 && line.size() > 6 && std::isspace(static_cast<unsigned char>(line[6])))
            line = trim(line.substr(7));
        // Splitting at the first "=" leaves later ones in the value: A=b=c gives "b=c".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        if (!valid_key(key)) continue;
        std::string rest = line.substr(eq + 1);
        size_t lead = 0;
        while (lead < rest.size() && (rest[lead] == ' ' || rest[lead] == '\t')) ++lead;
        rest = rest.substr(lead);
        std::string value;
        if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
            char q = rest[0];
            size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); ++i) {
                char c = rest[i];
                if (c == q) {
                    closed = true;
                    break;
                }
                // Single-quoted text keeps its backslashes. In double quotes an escape other than
                // n, t or r yields the character itself, so an escaped quote does not close the
                // value.
                if (q == '"' && c == '\\' && i + 1 < rest.size()) {
                    char n = rest[++i];
                    switch (n) {
                        case 'n': value += '\n'; break;
                        case 't': value += '\t'; break;
                        case 'r': value += '\r'; break;
                        default: value += n; break;
                    }
                    continue;
                }
                value += c;
            }
            // Starts again from the raw text, opening quote included, so escapes stay undecoded
            // and a "#" is kept. After a closed quote, the rest of the line is ignored instead.
            if (!closed) value = trim(rest);  // an unmatched quote is taken literally
        } else {
            // An inline comment starts at a "#" that follows white space.
            for (size_t i = 0; i < rest.size(); ++i) {
                // For example, "a#b" stays whole, "a #b" gives "a", and a value starting with "#"
                // becomes empty.
                if (rest[i] == '#' && (i == 0 || rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
                    rest = rest.substr(0, i);
                    break;
                }
            }
            value = trim(rest);
        }
        // Repeated keys are all kept in file order; in load_env_file, once an earlier one has set
        // the variable, later ones leave it alone.
        out.emplace_back(key, value);
    }
    return out;
}

void set_env_if_unset(const std::string& key, const std::string& value) {
#if defined(_WIN32)
    size_t len = 0;
    // The reported length includes the terminating null, so a variable set to empty text still
    // counts as set; 0 means it does not exist.
    if (getenv_s(&len, nullptr, 0, key.c_str()) == 0 && len > 0) return;
    _putenv_s(key.c_str(), value.c_str());
#else
    ::setenv(key.c_str(), value.c_str(), 0);
#endif
}

void load_env_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream buf;
    buf << in.rdbuf();
    for (const auto& [k, v] : parse_env_text(buf.str())) set_env_if_unset(k, v);
}

}  // namespace vox
