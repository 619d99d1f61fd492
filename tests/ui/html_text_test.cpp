// The text viewer's text work: the page the browser loads, and a page back to plain text
// as the plain-text fall-back shows it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "ui/html_text.h"

namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kHead = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
const std::string kBom = "\xEF\xBB\xBF";

std::string to_html(const std::string& text) {
  std::string buffer(html_buffer_size(text.size()), '\x7f');
  buffer.replace(0, text.size() + 1, text.c_str(), text.size() + 1);
  plain_to_html(&buffer[0]);
  return buffer.c_str();
}

// The page in a buffer of exactly the documented size (the sanitizer builds see any write
// past it); the bytes after the page's end must be untouched.
std::string page_of(const std::string& text, bool utf8) {
  size_t size = html_buffer_size(text.size());
  std::unique_ptr<char[]> buffer(new char[size]);
  for (size_t i = 0; i < size; i++) buffer[i] = '\x7f';
  size_t length = build_page(buffer.get(), text.c_str(), utf8);
  EXPECT_LT(length, size);
  EXPECT_EQ(buffer[length], 0);
  for (size_t i = length + 1; i < size; i++)
    if (buffer[i] != '\x7f') {
      ADD_FAILURE() << "byte " << i << " written past the page of length " << length;
      break;
    }
  return std::string(buffer.get(), length);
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
  EXPECT_EQ(to_html("one\r\ntwo\r\n\r\nthree"), kStyle + "one\r\ntwo<br>three");
  EXPECT_EQ(to_html("a\r\n\r\n\r\nb"), kStyle + "a<br><br>b");
  EXPECT_EQ(to_html("a   b"), kStyle + "a &nbsp;&nbsp;b");
  EXPECT_EQ(to_html(""), kStyle);
}

TEST(HtmlText, WorstCaseFillsItsBuffer) {
  // Every character but the first becomes "&nbsp;": the largest page for its length.
  std::string spaces(1000, ' ');
  std::string page = to_html(spaces);
  std::string nbsp;
  for (int i = 0; i < 999; i++) nbsp += "&nbsp;";
  EXPECT_EQ(page, kStyle + " " + nbsp);
  EXPECT_LT(page.size() + 1, html_buffer_size(spaces.size()));
  EXPECT_EQ(page_of(spaces, true), kBom + kStyle + "<html>" + kHead + " " + nbsp + "</html>");
}

TEST(HtmlText, PageForTheBrowser) {
  struct Case {
    const char* text;
    std::string page;  // without the charset head
  } cases[] = {
      // A plain text: the default style before the page, paragraphs and spaces converted.
      {"first\r\nsame\r\n\r\nsecond  x", kStyle + "<html>first\r\nsame<br>second &nbsp;x</html>"},
      // An HTML text goes in as it is, without the default style.
      {"<p>One</p> &amp;  two", "<html><p>One</p> &amp;  two</html>"},
      // A text with its own "<html>" (after spaces, any letter case) follows the page's
      // own opening tag and brings its own end.
      {"  <HTML><body>x</body></HTML>", "<html><body>x</body></HTML>"},
      // An opening tag without a closing one: a plain text, with the default style.
      {"<b>Terms\r\n\r\nof use", kStyle + "<html><b>Terms<br>of use</html>"},
      {"<html><b>plain", kStyle + "<html><b>plain"},
      {"", kStyle + "<html></html>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_of(c.text, false), c.page) << c.text;
    // With the charset head after "<html>" and the byte-order mark (ASCII: the same bytes).
    std::string with_head = c.page;
    with_head.insert(with_head.find("<html>") + 6, kHead);
    EXPECT_EQ(page_of(c.text, true), kBom + with_head) << c.text;
  }
}

TEST(HtmlText, PageInUtf8) {
  // ANSI bytes become UTF-8: under the test double-byte code page a single high byte 0xA0
  // is U+01A0 (C6 A0 in UTF-8), and a lead and a trail byte form one character.
  if (!os::test::set_double_byte_ansi(true)) GTEST_SKIP() << "the system's own ANSI code page";
  build_dbcs_table();
  std::string page = page_of("a\xA0z </b> \x81\x40.", true);
  os::test::set_double_byte_ansi(false);
  build_dbcs_table();
  ASSERT_EQ(page.compare(0, 3, kBom), 0);
  EXPECT_EQ(page.substr(3, 6 + kHead.size()), "<html>" + kHead);
  std::string body = page.substr(3 + 6 + kHead.size());
  ASSERT_EQ(body.substr(0, 4), "a\xC6\xA0z");
  // The double-byte character 81 40 is U+4E40 in that code page: E4 B9 80.
  EXPECT_EQ(body.substr(4), " </b> \xE4\xB9\x80.</html>");
}

TEST(HtmlText, FailedUtf8ConversionKeepsTheAnsiPage) {
  // No room for the UTF-8 form: the page stays, the charset name is spoilt ("_tf-8"), so
  // the browser reads the page in its default code page.
  std::string page = "<html>" + kHead + "text</html>";
  size_t charset_at = page.find("utf-8");
  std::string buffer = page + '\0';
  size_t length = page_to_utf8(&buffer[0], page.size(), buffer.size(), charset_at);
  EXPECT_EQ(length, page.size());
  std::string expected = page;
  expected[charset_at] = '_';
  EXPECT_EQ(buffer.c_str(), expected);
  EXPECT_NE(expected.find("charset=_tf-8"), std::string::npos);
  // With room enough: the mark, then the same ASCII bytes.
  buffer = page + std::string(8, '\0');
  length = page_to_utf8(&buffer[0], page.size(), buffer.size(), charset_at);
  EXPECT_EQ(std::string(buffer.c_str(), length), kBom + page);
}

TEST(HtmlText, PageBackToPlainText) {
  struct Case {
    const char* html;
    const char* plain;
  } cases[] = {
      {"<p>One</p>Two &amp; three", "One\r\n\r\nTwo & three"},
      {"line<br>next</b>", "line\r\nnext"},
      {"<BR>x</P>", "\r\nx\r\n\r\n"},
      {"<style>p{color:red}</style>text</i>", "text"},
      {"joined\r\nlines</b>", "joined lines"},
      {"\r\nstart</b>", "start"},
      // Line breaks and spaces at the start of a line are not shown by the browser.
      {"<p>One</p>\r\n  <p>Two</p>", "One\r\n\r\nTwo\r\n\r\n"},
      // Entity references: the markup characters and the space resolved, other names
      // dropped; an "&" that starts no reference stays.
      {"&lt;b&gt; &quot;q&quot; &apos;a&apos; x&nbsp;y&#65;&#x42;</b>", "<b> \"q\" 'a' x yAB"},
      {"&copy; 2024 &#169;Firm</b>", "2024 Firm"},
      {"Fish & chips; R&D</b>", "Fish & chips; R&D"},
      {"a &notanentityatall-more-than-twenty; b</b>", "a &notanentityatall-more-than-twenty; b"},
      // A "<" that opens no tag is text: no ">" after it, or not followed by a letter,
      // "/", "!" or "?".
      {"unclosed <tag", "unclosed <tag"},
      {"age < 18.<br>Next</b>", "age < 18.\r\nNext"},
      {"1<2 and 3>2</b>", "1<2 and 3>2"},
      {"<!-- remark -->seen</b>", "seen"},
      // A style block that never ends: only its tag goes.
      {"<style>kept text</b>", "kept text"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_plain(c.html), c.plain) << c.html;
  // In a plain text line breaks stay, and entity references are text.
  EXPECT_EQ(to_plain("a\r\nb &amp; c"), "a\r\nb &amp; c");
}

TEST(HtmlText, FallBackShowsWhatTheBrowserShows) {
  // Two paragraphs one line apart, the lines of each joined.
  EXPECT_EQ(shown_as_plain("first line\r\nsame paragraph\r\n\r\nsecond"),
            "first line same paragraph\r\nsecond");
  // Runs of spaces are kept (the page makes them non-breaking).
  EXPECT_EQ(shown_as_plain("a   b"), "a   b");
  // A licence with an opening tag only is plain text: the tag is removed, lines stay.
  EXPECT_EQ(shown_as_plain("<b>Terms\r\n\r\nText"), "Terms\r\nText");
  // A plain licence with a "<" keeps every word of both paragraphs.
  EXPECT_EQ(shown_as_plain("Warranty void if age < 18.\r\n\r\nSecond paragraph."),
            "Warranty void if age < 18.\r\nSecond paragraph.");
  EXPECT_EQ(shown_as_plain("x <3 y\r\nz"), "x <3 y z");
}

}  // namespace
