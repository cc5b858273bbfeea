// The captions' page: its look read from the query, and the page itself, kept here so
// that nothing is read from disk when it is asked for. The script follows /events:
// "caption" shows a speech's text as its first sound plays, word by word once its
// length is known ("timing", or the caption's own "seconds"), else whole; "end" lets
// it fade after the hold.
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "app/caption_server.h"
#include "common/text_util.h"

namespace vox {

namespace {

// The colour names a query may give; anything else must be a hex colour.
constexpr std::array<std::string_view, 24> kColourNames{
    "white", "black", "red",     "green", "blue", "yellow",  "orange", "purple",
    "pink",  "cyan",  "magenta", "gray",  "grey", "silver",  "gold",   "lime",
    "navy",  "teal",  "maroon",  "olive", "aqua", "fuchsia", "violet", "transparent"};

// Value of one hex digit in either case, 0 to 15, or -1 for another character; the callers use the
// -1 as their test for a digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the query's encoding: '+' becomes a space and %XX the byte it names. A '%' without two
// hex digits after it is kept as it stands, so "50%" comes out unchanged and no input fails.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // For "%23" the digits give 2 * 16 + 3 = 35, the '#'; skipping two more characters
            // keeps the digits themselves out of the result.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A colour the page may use as it is: a name of the list, or 3, 4, 6 or 8 hex digits (with
// or without their '#'); "" for anything else.
std::string colour(std::string value) {
    value = ascii_lower(std::move(value));
    if (std::find(kColourNames.begin(), kColourNames.end(), value) != kColourNames.end()) return value;
    // `digits` looks into `value`, which must stay unchanged while it is in use. An empty value
    // passes the digit test, having no character to fail it, and is then refused by its length.
    const std::string_view digits = value.starts_with('#') ? std::string_view(value).substr(1) : value;
    const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) { return hex_value(c) >= 0; });
    if (!hex || (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8)) return "";
    return "#" + std::string(digits);
}

// A whole number from `low` to `high`, else `fallback`.
int number(const std::string& value, int low, int high, int fallback) {
    // At most four digits and nothing else, so a sign or a space gives the fallback and
    // std::stoi() can neither throw nor overflow; "0048" still reads as 48.
    if (value.empty() || value.size() > 4 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return fallback;
    const int n = std::stoi(value);
    return n >= low && n <= high ? n : fallback;
}

std::string one_of(const std::string& value, std::initializer_list<const char*> allowed, const std::string& fallback) {
    for (const char* a : allowed)
        if (value == a) return value;
    return fallback;
}

// The search goes on after the inserted value, so a value that held the mark would not be replaced
// without end. `mark` must not be empty, as it would be found at every position.
void replace_all(std::string& text, std::string_view mark, const std::string& value) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
}

// Marks such as @SIZE@ are filled in by caption_page(). show() makes a span of each word, through
// textContent so that a speech's text is not read as markup. spread() gives a word its moment by
// the letters before it: for "one three" over 4 seconds, "three" is due at 3 / 8 * 4000 = 1500 ms.
// The id test drops a "timing" or "end" of an earlier caption, and show() clears the old timers,
// as a pending fade would otherwise empty the new caption. `fade` must match the 0.8s of the
// transition.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Captions</title>
<style>
html, body { margin: 0; height: 100%; background: transparent; overflow: hidden; }
body { display: flex; flex-direction: column; justify-content: @JUSTIFY@; }
#caption {
  box-sizing: border-box; width: 100%; padding: 0.2em 0.5em; text-align: @ALIGN@;
  font: bold @SIZE@px/1.25 sans-serif; color: @COLOR@; overflow-wrap: break-word;
  text-shadow: -0.05em -0.05em 0 @OUTLINE@, 0.05em -0.05em 0 @OUTLINE@, -0.05em 0.05em 0 @OUTLINE@,
               0.05em 0.05em 0 @OUTLINE@, 0 0 0.15em @OUTLINE@;
  opacity: 0; transition: opacity 0.8s;
}
#caption.shown { opacity: 1; transition: none; }
#caption .later { visibility: hidden; }
#caption .coming { opacity: 0.45; }
</style>
</head>
<body>
<div id="caption" role="status" aria-live="polite"></div>
<script>
"use strict";
(() => {
  const hold = @HOLD@ * 1000, fade = 800;
  const box = document.getElementById("caption");
  let current = null;  // {id, words, start, timers}

  const clearTimers = () => { if (current) current.timers.forEach(clearTimeout); };
  const later = (ms, f) => current.timers.push(setTimeout(f, Math.max(0, ms)));

  function show(caption) {
    clearTimers();
    box.textContent = "";
    const words = [];
    caption.text.split(/(\s+)/).forEach(piece => {
      if (piece === "") return;
      if (/^\s+$/.test(piece)) { box.appendChild(document.createTextNode(" ")); return; }
      const word = document.createElement("span");
      word.textContent = piece;
      box.appendChild(word);
      words.push(word);
    });
    current = {id: caption.id, words, start: performance.now(), timers: [], spread: false};
    box.classList.add("shown");
    if (caption.seconds > 0) spread(caption.seconds, false);
  }

  // Each word appears when the speech reaches it, the length shared by the words' letters;
  // a caption already shown whole keeps its words, those still to come dimmed.
  function spread(seconds, shownWhole) {
    const letters = current.words.reduce((sum, w) => sum + w.textContent.length, 0) || 1;
    const elapsed = performance.now() - current.start;
    const mark = shownWhole ? "coming" : "later";
    current.spread = true;
    let done = 0;
    current.words.forEach(word => {
      const due = (done / letters) * seconds * 1000;
      done += word.textContent.length;
      if (due <= elapsed) return;
      word.classList.add(mark);
      later(due - elapsed, () => word.classList.remove(mark));
    });
  }

  function end() {
    clearTimers();
    current.timers = [];
    current.words.forEach(w => w.classList.remove("later", "coming"));
    later(hold, () => {
      box.classList.remove("shown");
      later(fade, () => { box.textContent = ""; current = null; });
    });
  }

  const events = new EventSource("/events");
  const on = (name, f) => events.addEventListener(name, e => f(JSON.parse(e.data)));
  on("caption", show);
  on("timing", t => { if (current && current.id === t.id && !current.spread) spread(t.seconds, true); });
  on("end", t => { if (current && current.id === t.id) end(); });
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

// Takes the pairs in order: of a key given twice the last allowed value counts, as a refused one
// leaves the field as it was. Unknown keys are passed over.
CaptionStyle caption_style(const std::string& query) {
    CaptionStyle style;
    size_t from = 0;
    // The bound is inclusive, so an empty query, or one that ends in '&', gives one empty pair,
    // which matches no key; `from = to + 1` then goes past the end and stops the loop.
    while (from <= query.size()) {
        const size_t to = std::min(query.find('&', from), query.size());
        // Cut at '&' and '=' before decoding, so that an encoded %26 or %3D stays part of its
        // value.
        const std::string_view pair = std::string_view(query).substr(from, to - from);
        const size_t eq = pair.find('=');
        const std::string key = percent_decoded(pair.substr(0, eq));
        const std::string value = eq == std::string_view::npos ? "" : percent_decoded(pair.substr(eq + 1));
        if (key == "size") {
            style.size = number(value, 8, 300, style.size);
        } else if (key == "color" || key == "outline") {
            const std::string c = colour(value);
            // color=%23FF0000 comes out of colour() as "#ff0000"; an empty result means refused
            // and keeps the present colour.
            if (!c.empty()) (key == "color" ? style.color : style.outline) = c;
        } else if (key == "position") {
            style.position = one_of(value, {"top", "middle", "bottom"}, style.position);
        } else if (key == "align") {
            style.align = one_of(value, {"left", "center", "right"}, style.align);
        } else if (key == "hold") {
            style.hold = number(value, 1, 60, style.hold);
        }
        from = to + 1;
    }
    return style;
}

std::string caption_page(const CaptionStyle& style) {
    std::string page(kPage);
    // The body is a flex column, so justify-content moves the caption up or down; whatever is
    // neither "top" nor "middle" goes to the bottom.
    replace_all(page, "@JUSTIFY@",
                style.position == "top"      ? "flex-start"
                : style.position == "middle" ? "center"
                                             : "flex-end");
    replace_all(page, "@ALIGN@", style.align);
    replace_all(page, "@SIZE@", std::to_string(style.size));
    replace_all(page, "@COLOR@", style.color);
    replace_all(page, "@OUTLINE@", style.outline);
    replace_all(page, "@HOLD@", std::to_string(style.hold));
    return page;
}

}  // namespace vox
