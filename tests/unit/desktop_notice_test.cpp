// The texts a desktop notice carries: what the session bus takes (valid UTF-8 only), cut to
// the notice's fixed buffers, and escaped for a service that reads markup.

#include "ofDesktopNotice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of byte strings through ofNoticeText and compares each whole result, then checks
// ofEscapeNoticeMarkup separately on text with and without markup characters.
struct TextCase {
    const char* label;
    std::string text;
    // The buffer size including its closing zero, so at most capacity - 1 bytes of text come back:
    // with 6, "abc" leaves two bytes, too few for a three-byte sequence.
    std::size_t capacity;
    std::string expected;
};

TEST(DesktopNotice, TextsAreValidUtf8AndFitTheirBuffer) {
    const TextCase cases[] = {
        {"plain", "could not save /tmp/data/a.png", 64, "could not save /tmp/data/a.png"},
        {"multibyte kept whole", "Bilder/\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", 64,
         "Bilder/\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"Latin-1 folder name", "Bilder/\xe9t\xe9/x", 64, "Bilder/?t?/x"},
        {"stray continuation byte", "a\x80z", 64, "a?z"},
        {"truncated sequence at the end", "ab\xe2\x82", 64, "ab??"},
        {"overlong encoding", "\xc0\xaf", 64, "??"},
        {"surrogate", "\xed\xa0\x80!", 64,
         "??"
         "?!"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 64, "????"},
        {"control characters, newline kept", "a\tb\x1b[0m\nc\x7f", 64, "a?b?[0m\nc?"},
        {"cut to capacity - 1 bytes", "abcdefghij", 5, "abcd"},
        {"a sequence that does not fit is left out", "abc\xe2\x82\xac", 6, "abc"},
        {"a zero ends the text", std::string("ab\0cd", 5), 64, "ab"},
        {"nothing fits", "abc", 1, ""},
    };
    for (const TextCase& c : cases) {
        // All rows share one test, so the label is what tells which row failed; the rows after it
        // still run.
        EXPECT_EQ(ofNoticeText(c.text, c.capacity), c.expected) << c.label;
    }
}

TEST(DesktopNotice, MarkupIsEscaped) {
    // The & has to be escaped before or together with < and >: escaped after them, "&lt;" would
    // come out as "&amp;lt;".
    EXPECT_EQ(ofEscapeNoticeMarkup("/home/a&b/<data>/x.png: No such file"),
              "/home/a&amp;b/&lt;data&gt;/x.png: No such file");
    EXPECT_EQ(ofEscapeNoticeMarkup("plain"), "plain");
}

} // namespace
