// The text viewer's conversions: plain text to a page and a page back to plain text, as
// the plain-text fall-back shows it.
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime.h"
#include "ui/html_text.h"

namespace {

const std::string kHead = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

std::string to_html(const std::string& text) {
  std::string buffer(html_buffer_size(text.size()), '\x7f');
  buffer.replace(0, text.size() + 1, text.c_str(), text.size() + 1);
  plain_to_html(&buffer[0]);
  return buffer.c_str();
}

std::string to_plain(const std::string& text) {
  char* plain = html_to_plain(text.c_str());
  std::string result = plain;
  mem_free(plain);
  return result;
}

// What the fall-back shows: plain text goes through the page form first.
std::string shown_as_plain(const std::string& text) {
  return to_plain(has_closing_tag(text.c_str()) ? text : to_html(text));
}

TEST(HtmlText, ClosingTagWithinNineteenCharacters) {
  EXPECT_TRUE(has_closing_tag("a</b>"));
  EXPECT_TRUE(has_closing_tag(("</" + std::string(16, 'x') + ">").c_str()));   // '>' at 18
  EXPECT_TRUE(has_closing_tag(("</" + std::string(17, 'x') + ">").c_str()));   // '>' at 19
  EXPECT_FALSE(has_closing_tag(("</" + std::string(18, 'x') + ">").c_str()));  // '>' at 20
  EXPECT_FALSE(has_closing_tag("<b>bold, never closed"));
  EXPECT_FALSE(has_closing_tag("< /b>"));
  EXPECT_FALSE(has_closing_tag("</b"));
}

TEST(HtmlText, PlainTextBecomesAPage) {
  EXPECT_EQ(to_html("one\r\ntwo\r\n\r\nthree"), kHead + "one\r\ntwo<br>three");
  EXPECT_EQ(to_html("a\r\n\r\n\r\nb"), kHead + "a<br><br>b");
  EXPECT_EQ(to_html("a   b"), kHead + "a &nbsp;&nbsp;b");
  EXPECT_EQ(to_html(""), kHead);
}

TEST(HtmlText, WorstCaseFillsItsBuffer) {
  // Every character but the first becomes "&nbsp;": the largest page for its length.
  std::string spaces(1000, ' ');
  std::string page = to_html(spaces);
  EXPECT_EQ(page, kHead + " " + [] {
    std::string s;
    for (int i = 0; i < 999; i++) s += "&nbsp;";
    return s;
  }());
  EXPECT_LT(page.size() + 1, html_buffer_size(spaces.size()));
}

TEST(HtmlText, PageBackToPlainText) {
  struct Case {
    const char* html;
    const char* plain;
  } cases[] = {
      {"<p>One</p>Two &amp; three", "One\r\n\r\nTwo three"},
      {"line<br>next</b>", "line\r\nnext"},
      {"<BR>x</P>", "\r\nx\r\n\r\n"},
      {"<style>p{color:red}</style>text</i>", "text"},
      {"joined\r\nlines</b>", "joined lines"},
      {"\r\nstart</b>", "start"},
      {"a &notanentityatall-more-than-twenty; b</b>", "a &notanentityatall-more-than-twenty; b"},
      {"unclosed <tag", "unclosed "},
  };
  for (const Case& c : cases) EXPECT_EQ(to_plain(c.html), c.plain) << c.html;
  // In a plain text line breaks stay.
  EXPECT_EQ(to_plain("a\r\nb"), "a\r\nb");
}

TEST(HtmlText, FallBackShowsParagraphsAndSpaces) {
  // Two paragraphs one line apart, the lines of each joined.
  EXPECT_EQ(shown_as_plain("first line\r\nsame paragraph\r\n\r\nsecond"),
            "first line same paragraph\r\nsecond");
  EXPECT_EQ(shown_as_plain("a   b"), "a b");
  // A licence with an opening tag only is plain text: the tag is removed, lines stay.
  EXPECT_EQ(shown_as_plain("<b>Terms\r\n\r\nText"), "Terms\r\nText");
}

}  // namespace
