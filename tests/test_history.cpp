// The spoken history: its file read back as written, the bound of 200, a damaged
// or hostile file read as far as it can be, writes in one step, and the walk that
// Up and Down take through it.
#include <gtest/gtest.h>

#include <filesystem>

#include "small_disk.h"
#include "storage/history.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;
using Entries = std::vector<std::string>;

namespace {

// Drives the spoken history through a real file in a scratch directory that each test gets anew.
// Changes go through one History object, and a second one built on the same path shows what
// actually reached the disk. The damaged and oversized cases write the file by hand first, then
// load it. HistoryWalk is checked apart from any file, on a plain list of entries.
class HistoryTest : public ::testing::Test {
protected:
    test::ScopedWorkDir work;
    // Built from work.path(), so it has to stay declared after work: members are initialised in
    // declaration order.
    fs::path file = work.path() / kHistoryFile;
};

}  // namespace

TEST_F(HistoryTest, WhatIsAddedIsReadBackOldestFirst) {
    const Entries texts{"Hello there", "two\nlines \"quoted\"", "caf\u00e9 \u2764\uFE0F \U0001F600", "  padded  "};
    {
        History history(file);
        EXPECT_TRUE(history.entries().empty()) << "no file yet";
        for (const auto& t : texts) history.add(t);
        history.add(" \n\t");  // blank: not kept
        EXPECT_EQ(history.entries(), texts);
    }
    EXPECT_EQ(History(file).entries(), texts);
    const std::string written = test::read_file(file);
    // The second text holds a line break of its own, so four line feeds for four entries show that
    // it was written escaped.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 4) << "a line for each entry";
    for (unsigned char c : written) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << written;

    // Said again: the entry moves to the end, once.
    History again(file);
    again.add("Hello there");
    EXPECT_EQ(again.entries(), (Entries{texts[1], texts[2], texts[3], "Hello there"}));
    EXPECT_EQ(History(file).entries(), again.entries());
}

TEST_F(HistoryTest, RemovedAndClearedEntriesAreGoneFromTheFile) {
    History history(file);
    for (const char* t : {"one", "two", "three"}) history.add(t);
    history.remove("two");
    // Removing a text that is not held must leave the other entries as they are.
    history.remove("not there");
    EXPECT_EQ(History(file).entries(), (Entries{"one", "three"}));
    history.clear();
    EXPECT_TRUE(History(file).entries().empty());
    // Clearing leaves an empty history file in place; it does not delete it.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(HistoryTest, KeepsTheNewest200) {
    History history(file);
    // 205 entries are five over the bound, so "phrase 0" to "phrase 4" fall out and "phrase 5" is
    // the oldest left.
    for (int i = 0; i < 205; ++i) history.add("phrase " + std::to_string(i));
    Entries kept = History(file).entries();
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front(), "phrase 5");
    EXPECT_EQ(kept.back(), "phrase 204");
    EXPECT_EQ(history.entries(), kept);

    // A file that holds more (written by hand) is read as its newest 200.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "\"" + std::to_string(i) + "\"\n";
    EXPECT_EQ(parse_history_text(text).front(), "100");
    EXPECT_EQ(parse_history_text(text).size(), 200u);
}

TEST_F(HistoryTest, ADamagedFileKeepsItsReadableLines) {
    struct Case {
        const char* what;
        std::string text;
        Entries kept;
        bool damaged = true;  // a line is left out: the file is kept aside
    };
    // Texts with zero bytes are built with an explicit length (10 and 4), since a plain literal
    // would end at the first zero. Blank entries count as left out, so that case is damaged too,
    // and a byte-order mark costs the line it stands on.
    const Case cases[] = {
        {"a line cut off at the end", "\"one\"\n\"two\"\n\"thr", {"one", "two"}},
        {"no line break at the end", "\"one\"\n\"two\"", {"one", "two"}, false},
        {"Windows line endings", "\"one\"\r\n\"two\"\r\n", {"one", "two"}, false},
        {"other JSON values", "1\n[\"a\"]\n{\"text\":\"b\"}\nnull\n\"one\"\n", {"one"}},
        {"garbage and zero bytes",
         std::string("\0\1garbage\n", 10) + "\"one\"\n" + std::string("\"\0\"\n", 4),
         {"one"}},
        {"not UTF-8", "\"caf\xE9\"\n\"\xC3\xA9t\xC3\xA9\"\n\"\\ud800\"\n", {"\u00e9t\u00e9"}},
        {"two strings on a line", "\"one\" \"two\"\n\"three\"\n", {"three"}},
        {"blank entries", "\"\"\n\"  \\n \"\n\n\"one\"\n", {"one"}},
        {"deeply nested", std::string(100000, '[') + "\n\"one\"\n" + std::string(100000, '{'), {"one"}},
        {"a byte-order mark", "\xEF\xBB\xBF\"one\"\n\"two\"\n", {"two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy left by the case before would fail the check that an undamaged file leaves none.
        fs::remove(file.string() + ".damaged");
        test::write_file(file, c.text);
        History history(file);
        EXPECT_EQ(history.entries(), c.kept);
        history.add("new");  // written anew with what was kept
        Entries now = c.kept;
        now.push_back("new");
        EXPECT_EQ(History(file).entries(), now);
        // Nothing is lost: the file as it was lies beside it.
        if (c.damaged)
            EXPECT_TRUE(test::read_file(file.string() + ".damaged") == c.text);
        else
            EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
        // The backup is expected in every case, damaged or not: it holds the bytes from before the
        // add.
        EXPECT_TRUE(test::read_file(file.string() + ".bak") == c.text);
    }
}

TEST_F(HistoryTest, AHugeFileIsReadFromItsEnd) {
    // The x's alone fill the read limit. With 14 bytes after them, a read of that size from the
    // end starts 14 x's in, never reaches "first", and must drop the partial line it begins with.
    std::string text = "\"first\"\n" + std::string(kHistoryReadLimit, 'x') + "\n\"cut\"\n";
    text += "\"kept\"\n";
    test::write_file(file, text);
    EXPECT_EQ(History(file).entries(), (Entries{"cut", "kept"}));

    test::write_file(file, "\"first\"\n" + std::string(kHistoryReadLimit + 10, 'x'));  // no whole line at the end
    EXPECT_TRUE(History(file).entries().empty());

    fs::remove(file);
    fs::create_directory(file);  // a folder in the file's place
    EXPECT_TRUE(History(file).entries().empty());
}

TEST_F(HistoryTest, AFailedWriteLeavesTheOldFileWhole) {
    test::SmallDisk disk(64);
    if (!disk.available()) GTEST_SKIP() << disk.why_not();
    const fs::path on_disk = disk.path() / kHistoryFile;
    History history(on_disk);
    history.add("kept before");
    const std::string before = test::read_file(on_disk);
    // Filled only after the first add, so there is a good file on disk for the failing write to
    // endanger.
    disk.fill();
    EXPECT_THROW(history.add(std::string(8000, 'y')), std::runtime_error);
    EXPECT_EQ(test::read_file(on_disk), before);
    // The search is for ".history" within each name, so it works only while kHistoryFile itself
    // does not contain that.
    for (const auto& e : fs::directory_iterator(disk.path()))
        EXPECT_EQ(e.path().filename().string().find(".history"), std::string::npos) << "a temporary file was left";
    EXPECT_EQ(History(on_disk).entries(), Entries{"kept before"});
}

TEST(HistoryWalk, StepsBackAndForwardAndReturnsToTheTypedText) {
    const Entries entries{"old", "middle", "new"};
    // The walk keeps its place between calls, so the order of these lines matters. The second
    // argument is the text now in the field.
    HistoryWalk walk;
    EXPECT_EQ(walk.forward(entries, "typing"), std::nullopt) << "nothing newer than the typed text";
    EXPECT_EQ(walk.back(entries, "typing"), "new");
    EXPECT_EQ(walk.back(entries, "new"), "middle");
    EXPECT_EQ(walk.back(entries, "middle"), "old");
    EXPECT_EQ(walk.back(entries, "old"), std::nullopt) << "the oldest";
    // The refused step back did not move the walk: it still stands on "old", so one step forward
    // gives "middle".
    EXPECT_EQ(walk.forward(entries, "old"), "middle");
    EXPECT_EQ(walk.forward(entries, "middle"), "new");
    EXPECT_EQ(walk.forward(entries, "new"), "typing");
    EXPECT_EQ(walk.forward(entries, "typing"), std::nullopt);

    // An entry changed in the field begins a new walk from the changed text.
    EXPECT_EQ(walk.back(entries, "typing"), "new");
    // The field no longer holds the "new" that the walk handed out, so the walk starts over at the
    // newest entry and keeps "new, edited" as the text to return to.
    EXPECT_EQ(walk.back(entries, "new, edited"), "new");
    EXPECT_EQ(walk.forward(entries, "new"), "new, edited");

    HistoryWalk empty;
    EXPECT_EQ(empty.back({}, "x"), std::nullopt);
}
