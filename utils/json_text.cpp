/*
 * Writes JSON values as text whose keys and strings are pure ASCII, either on one line or
 * indented. Both public dump functions start the same recursive writer, which appends to one
 * string and takes a negative indent as the sign for the one-line form. Keys and string values
 * pass through the quoting function, which decodes UTF-8 and escapes what is not printable ASCII.
 */
#include "json_text.h"

#include <cstdio>

#include "text_util.h"

namespace vox {

namespace {

void append_u16(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
    out += buf;
}

void dump(const nlohmann::ordered_json& v, std::string& out, int indent, const std::string& newline, int level) {
    const bool pretty = indent >= 0;
    // Called only when indent is not negative, as a negative count would become a huge size_t.
    // Indent 2 at level 1 gives the newline and two spaces.
    auto pad = [&](int lvl) {
        out += newline;
        out.append(static_cast<size_t>(indent * lvl), ' ');
    };
    switch (v.type()) {
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            // The indented form needs no space after the comma, since a newline follows.
            if (!first) out += pretty ? "," : ", ";
            first = false;
            if (pretty) pad(level + 1);
            out += quote_ascii(it.key());
            out += ": ";
            dump(it.value(), out, indent, newline, level + 1);
        }
        if (pretty) pad(level);
        out += '}';
        return;
    }
    case nlohmann::json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += pretty ? "," : ", ";
            first = false;
            if (pretty) pad(level + 1);
            dump(e, out, indent, newline, level + 1);
        }
        if (pretty) pad(level);
        out += ']';
        return;
    }
    case nlohmann::json::value_t::string:
        out += quote_ascii(v.get_ref<const std::string&>());
        return;
    default:
        out += v.dump();  // numbers, booleans and null need no escaping
        return;
    }
}

}  // namespace

std::string quote_ascii(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // This call also moves i past what it read; the loop has no other step.
        char32_t next = next_code_point(s, i);
        unsigned cp = next == kInvalidUtf8 ? 0xFFFDu : static_cast<unsigned>(next);
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (cp >= 0x20 && cp <= 0x7E) {
                out += static_cast<char>(cp);
            } else if (cp > 0xFFFF) {
                cp -= 0x10000;
                append_u16(out, 0xD800 + (cp >> 10));
                append_u16(out, 0xDC00 + (cp & 0x3FF));
            } else {
                append_u16(out, cp);
            }
        }
    }
    out += '"';
    return out;
}

std::string dump_one_line(const nlohmann::ordered_json& value) {
    std::string out;
    dump(value, out, -1, "", 0);
    return out;
}

std::string dump_indented(const nlohmann::ordered_json& value, int indent, const std::string& newline) {
    std::string out;
    // An indent of 0 still breaks lines, only without leading spaces.
    dump(value, out, indent, newline, 0);
    return out;
}

}  // namespace vox
