// The JSON reader that keeps numbers as written, and the two text forms the program writes.
#include "storage/json_text.h"

#include <cstdio>
#include <vector>

#include "common/text_util.h"

namespace vox {

namespace {

using ojson = nlohmann::ordered_json;

// Marks a binary value that stands for a number's text.
constexpr std::uint64_t kNumberTextSubtype = 0x4E;

// Builds the document from the parser's events, keeping the text of numbers that
// would not be written back the same.
class KeepingBuilder {
public:
    // The builder writes straight into the caller's document, which must outlive it.
    explicit KeepingBuilder(ojson& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(ojson::number_integer_t v) { return put(v); }
    bool number_unsigned(ojson::number_unsigned_t v) { return put(v); }
    bool number_float(ojson::number_float_t v, const std::string& text) {
        // "1.5" comes back the same and stays a number; "1.50" would come back as 1.5, so its text
        // is kept. Integers too large for 64 bits also arrive here as floats and keep their digits
        // this way.
        if (ojson(v).dump() == text) return put(v);
        // JSON text never yields a binary value, so this form cannot be confused with parsed data.
        return put(ojson::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberTextSubtype));
    }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(ojson::binary_t& v) { return put(ojson::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(ojson::object()); }
    bool key(std::string& k) {
        // One key is enough despite nesting: a container is placed under its key when it opens,
        // before any key inside it arrives.
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(ojson::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // Returning false stops the parser; parse_json_text() then throws with this message.
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Places a value in the innermost open container (or as the root) and returns where it went.
    ojson* place(ojson&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        // The stacked pointers stay valid because only the innermost container grows; its
        // ancestors do not change until it is closed.
        ojson& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // A repeated key finds its existing slot, so the last value wins at the first one's
        // position: {"a":1,"b":2,"a":3} becomes a 3, b 2.
        ojson& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(ojson&& v) {
        place(std::move(v));
        return true;
    }
    bool open(ojson&& container) {
        // Checked before the container is placed. The limit also bounds the recursion of dump()
        // over parsed documents.
        if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
            error_ = "the document is nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
            return false;
        }
        // The stack must hold the address of the placed value, as `container` itself has been
        // moved from.
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    ojson& root_;
    std::vector<ojson*> stack_;
    std::string key_;
    std::string error_;
};

void append_u16(std::string& out, unsigned unit) {
    char buf[8];
    // The mask keeps the unit to four hex digits, so the six characters and the terminator fit the
    // buffer.
    std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
    out += buf;
}

void dump(const nlohmann::ordered_json& v, std::string& out, int indent, const std::string& newline, int level) {
    const bool pretty = indent >= 0;
    // Called only when `indent` is not negative; a negative one would turn into a huge count of
    // spaces.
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
                // In the indented form a line break follows the comma, so a space there would be
                // left trailing.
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
        case nlohmann::json::value_t::string: out += quote_ascii(v.get_ref<const std::string&>()); return;
        case nlohmann::json::value_t::binary:
            // Kept number text goes out bare, without quotes, exactly as it was read.
            if (auto text = kept_number_text(v)) {
                out += *text;
                return;
            }
            out += v.dump();
            return;
        default:
            out += v.dump();  // numbers, booleans and null need no escaping
            return;
    }
}

}  // namespace

nlohmann::ordered_json parse_json_text(const std::string& text) {
    ojson doc;
    KeepingBuilder builder(doc);
    bool ok = false;
    try {
        ok = ojson::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& e) {
        // Library exceptions become JsonTextError, so callers have one type to catch for bad text.
        throw JsonTextError(e.what());
    }
    // Too deep a nesting ends here as well: open() returns false with its own message and no
    // exception is thrown.
    if (!ok) throw JsonTextError(builder.error().empty() ? "the text is not valid JSON" : builder.error());
    return doc;
}

// Code looking for numbers must ask here too, since is_number() is false for a number kept as
// text.
std::optional<std::string> kept_number_text(const nlohmann::ordered_json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

std::string quote_ascii(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        char32_t next = next_code_point(s, i);
        // Malformed bytes become U+FFFD, so the result is pure ASCII whatever the input.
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
    // The negative indent selects the one-line form, in which the line ending and level go unused.
    dump(value, out, -1, "", 0);
    return out;
}

// An indent of 0 still puts each item on its own line, only without leading spaces.
std::string dump_indented(const nlohmann::ordered_json& value, int indent, const std::string& newline) {
    std::string out;
    dump(value, out, indent, newline, 0);
    return out;
}

// The pointer leads into `object` itself, so it holds only while that member lives unchanged. A
// missing member and one that is not a string both give null.
const std::string* string_member(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace vox
