// The translators' side: the template of `qel texts`, the checks and code-page conversion
// of `qel sfx --texts --codepage`, and installers whose texts the engine's loader reads.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "authoring/authoring_support.h"
#include "qel/error.h"
#include "qel/texts/installer_texts.h"
#include "qel/texts/message_block.h"
#include "resources/message_ids.h"
#include "ui/console/console_texts.h"
#include "ui/texts.h"

namespace authoring {
namespace {

using qel::texts::InstallerText;
using qel::texts::TextUse;

// Runs the source through the loaded message block into a buffer of kMaxTranslation plus the
// terminator; with no block installed the result is whatever translate returns for an unknown
// text.
std::string translated(const std::string& source, const char* context, char kind) {
  char out[kMaxTranslation + 1];
  translate(source.c_str(), out, sizeof out, context, kind);
  return out;
}
std::string translated(const InstallerText& text) {
  return translated(text.source, text.context.empty() ? nullptr : text.context.c_str(), text.kind);
}

void install(const qel::texts::MessageBlock& block) {
  // ASSERT_TRUE inside a void helper returns only from this helper, but it still marks the calling
  // test as failed.
  ASSERT_TRUE(set_message_block(reinterpret_cast<const char*>(block.bytes.data()),
                                static_cast<uint32_t>(block.bytes.size())));
}

const InstallerText& find_text(TextUse use, const std::string& context, const std::string& source) {
  for (const InstallerText& text : qel::texts::installer_texts())
    if (text.use == use && text.context == context && text.source == source) return text;
  // On no match the failure is recorded and an empty static text is returned, so callers can keep
  // reading fields without crashing.
  static InstallerText none{};
  ADD_FAILURE() << "no text \"" << source << "\" in " << context;
  return none;
}

// The template with the entry of `text` replaced by `translation` (as written in the file).
std::string with_entry(std::string file, const InstallerText& text, const std::string& translation) {
  // The key is searched together with the newline before it, so it only matches at the start of a
  // line and not inside a remark.
  std::string key = qel::texts::key_text(text.key) + "=\"";
  size_t at = file.find("\n" + key);
  EXPECT_NE(at, std::string::npos) << text.source;
  if (at == std::string::npos) return file;
  // start points just past the opening quote, and end points at the newline, so end - 1 is the
  // closing quote. For the line K="Close", the length end - 1 - start is 5 and covers exactly
  // Close. This assumes LF line ends.
  size_t start = at + 1 + key.size();
  size_t end = file.find('\n', start);
  return file.replace(start, end - 1 - start, translation);
}

qel::texts::MessageBlock build(const std::string& file, unsigned code_page = 65001) {
  // The code page defaults to 65001, and "texts.txt" is the file name that error messages quote
  // (see the first refused case).
  return qel::texts::build_message_block(file, code_page, "texts.txt");
}

TEST(TranslationTemplate, ListsEveryTextOnceUnderItsKey) {
  const auto& texts = qel::texts::installer_texts();
  std::set<uint32_t> keys;
  for (const InstallerText& text : texts) {
    // The set turns a duplicate key into a failure. Each key must also equal text_key computed
    // from kind, context and source.
    EXPECT_TRUE(keys.insert(text.key).second) << "twice: " << text.source;
    EXPECT_EQ(text.key, text_key(text.kind, text.context.empty() ? nullptr : text.context.c_str(), text.source.c_str()));
  }
  // From each source: the string table, the dialog templates, the terminal texts.
  EXPECT_EQ(find_text(TextUse::kString, "", "Close").kind, kTextKindString);
  // The where field names the dialog, and for a control it also names the control's identifier.
  EXPECT_EQ(find_text(TextUse::kDialog, "STARTDLG", "Vendra self-extracting archive").where, "STARTDLG title");
  EXPECT_EQ(find_text(TextUse::kDialog, "STARTDLG", "Install").where, "STARTDLG button IDOK");
  EXPECT_EQ(find_text(TextUse::kDialog, "ASKNEXTVOL",
                      "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction")
                .kind,
            kTextKindDialog);
  // Scale entries have an empty source and are keyed with kind '$' and the dialog's name.
  for (const char* dialog : {"STARTDLG", "LICENSEDLG", "GETPASSWORD1", "ASKNEXTVOL", "REPLACEFILEDLG", "RENAMEDLG"})
    EXPECT_EQ(find_text(TextUse::kScale, dialog, "").key, text_key('$', dialog, ""));
  EXPECT_EQ(find_text(TextUse::kLayout, "LTR", "LTR").key, text_key('$', "LTR", "LTR"));
  EXPECT_EQ(find_text(TextUse::kConsole, kConsoleContext, console_source_text(kConsoleReplaceChoices)).kind,
            kTextKindDialog);

  // Each entry has a remark above it with the English text and where it shows.
  std::string file = qel::texts::translation_template();
  // 15 is the length of the marker line including its LF.
  EXPECT_EQ(file.compare(0, 15, "***messages***\n"), 0);
  // The remark shows the source with escapes such as \n, and the entry line repeats the same
  // escaped text as its default translation.
  EXPECT_NE(file.find("; string 127: \"Errors encountered while performing the operation\\nLook at the information "
                      "window for more details\"\n" + qel::texts::key_text(text_key('s', nullptr,
                          "Errors encountered while performing the operation\nLook at the information window for more details")) +
                      "=\"Errors encountered while performing the operation\\nLook at the information window for more details\"\n"),
            std::string::npos);
}

TEST(TranslationTemplate, AsItStandsTranslatesEveryTextIntoItself) {
  qel::texts::MessageBlock block = build(qel::texts::translation_template(), 1252);
  // gtest evaluates the streamed message only when the check fails, so warnings[0] is read only
  // when warnings exist.
  EXPECT_TRUE(block.warnings.empty()) << block.warnings[0];
  EXPECT_EQ(block.entries, qel::texts::installer_texts().size());
  install(block);
  // Building the untouched template must give the identity translation for every text.
  for (const InstallerText& text : qel::texts::installer_texts()) EXPECT_EQ(translated(text), text.source);
  EXPECT_STREQ(load_text(kMsgErrorsEncountered),
               "Errors encountered while performing the operation\nLook at the information window for more details");
}

TEST(TranslationTemplate, TranslatedEntriesConvertToTheCodePage) {
  const InstallerText& close = find_text(TextUse::kString, "", "Close");
  const InstallerText& install_button = find_text(TextUse::kDialog, "STARTDLG", "Install");
  const InstallerText& scale = find_text(TextUse::kScale, "STARTDLG", "");
  std::string file = qel::texts::translation_template();
  file = with_entry(file, close, "Schlie\xc3\x9f" "en");  // "ß" in UTF-8
  file = with_entry(file, install_button, "Installieren\\n\\\"jetzt\\\"");
  file = with_entry(file, scale, "120*100");
  qel::texts::MessageBlock block = build(file, 1252);
  std::string bytes(block.bytes.begin(), block.bytes.end());
  EXPECT_NE(bytes.find(qel::texts::key_text(close.key) + "=\"Schlie\xdf" "en\"\r\n"), std::string::npos);
  EXPECT_EQ(bytes.back(), '\0');
  install(block);
  EXPECT_EQ(translated(close), "Schlie\xdf" "en");
  EXPECT_EQ(translated(install_button), "Installieren\n\"jetzt\"");
  // Scale values pass through verbatim.
  EXPECT_EQ(translated(scale), "120*100");

  // Hebrew in its Windows code page, with the layout switched.
  file = with_entry(qel::texts::translation_template(), close, "\xd7\xa1\xd7\x92\xd7\x95\xd7\xa8");  // סגור
  file = with_entry(file, find_text(TextUse::kLayout, "LTR", "LTR"), "RTL");
  install(build(file, 1255));
  EXPECT_EQ(translated(close), "\xf1\xe2\xe5\xf8");
  // Clears the installed block so later tests do not see these translations.
  reset_messages_for_tests();
}

TEST(TranslationFile, AcceptsWhatEditorsWrite) {
  const InstallerText& close = find_text(TextUse::kString, "", "Close");
  std::string key = qel::texts::key_text(close.key);
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  // A byte-order mark, CR LF lines, blanks, remarks, no marker line, a key in capitals,
  // blanks after the closing quote.
  qel::texts::MessageBlock block = build("\xef\xbb\xbf; remark\r\n\r\n   \r\n  ; indented remark\r\n" + upper + "=\"Zu\"  \r\n");
  EXPECT_TRUE(block.warnings.empty());
  EXPECT_EQ(block.entries, 1u);
  std::string bytes(block.bytes.begin(), block.bytes.end());
  // Normalised output: the marker line is added, the key is restored, trailing blanks are dropped,
  // lines use CR LF, and a zero byte ends the block.
  EXPECT_EQ(bytes, "***messages***\r\n" + key + "=\"Zu\"\r\n" + std::string(1, '\0'));
}

TEST(TranslationFile, WarnsOfUnknownAndRepeatedKeys) {
  const InstallerText& close = find_text(TextUse::kString, "", "Close");
  std::string key = qel::texts::key_text(close.key);
  qel::texts::MessageBlock block = build("***messages***\n" + key + "=\"first\"\n00000000=\"unknown\"\n" + key + "=\"second\"\n");
  ASSERT_EQ(block.warnings.size(), 2u);
  EXPECT_EQ(block.warnings[0], "line 3: 00000000 is not a text of this installer (qel texts lists them)");
  EXPECT_EQ(block.warnings[1], "line 4: " + key + " is also on line 2; the installer takes the first");
  install(block);
  // With a repeated key the first value wins, in agreement with the warning.
  EXPECT_EQ(translated(close), "first");
  reset_messages_for_tests();
}

TEST(TranslationFile, RefusesWhatTheInstallerWouldShowWrongly) {
  std::string close = qel::texts::key_text(find_text(TextUse::kString, "", "Close").key);
  std::string extracting = qel::texts::key_text(find_text(TextUse::kString, "", "Extracting %s").key);
  std::string button = qel::texts::key_text(find_text(TextUse::kDialog, "STARTDLG", "Install").key);
  std::string scale = qel::texts::key_text(find_text(TextUse::kScale, "STARTDLG", "").key);
  std::string layout = qel::texts::key_text(find_text(TextUse::kLayout, "LTR", "LTR").key);
  struct Case {
    const char* what;
    std::string file;
    unsigned code_page;
    // message is a substring expected in the error text, not the whole text.
    std::string message;
  };
  const Case cases[] = {
      {"not an entry", "; ok\nClose=\"Zu\"\n", 65001, "texts.txt, line 2: neither an entry"},
      {"indented entry", " " + close + "=\"Zu\"\n", 65001, "line 1: neither an entry"},
      {"no closing quote", close + "=\"Zu\n", 65001, "line 1: the text has no closing quote"},
      {"a raw line break", close + "=\"one\ntwo\"\n", 65001, "line 1: the text has no closing quote"},
      {"escaped closing quote", close + "=\"back\\\"\n", 65001, "line 1: the backslash before the closing quote"},
      {"not in the code page", "\n" + close + "=\"\xd7\xa1\"\n", 1252,
       "line 2: U+05E1 \"\xd7\xa1\" has no form in code page 1252"},
      {"not UTF-8", close + "=\"\xe4\"\n", 1252, "line 1: the line is not UTF-8 text"},
      {"longer than the installer shows", close + "=\"" + std::string(256, 'a') + "\"\n", 65001,
       "line 1: the text takes 256 bytes in code page 65001; the installer shows at most 255"},
      {"two bytes a character", close + "=\"" + [] {
         std::string e;
         // 128 characters of two bytes each make 256 bytes in UTF-8, one over the 255 limit, even
         // though there are only 128 characters.
         for (int i = 0; i < 128; i++) e += "\xc3\xa9";
         return e;
       }() + "\"\n", 65001, "line 1: the text takes 256 bytes"},
      {"a conversion dropped", extracting + "=\"Entpacke\"\n", 65001,
       "line 1: the text must keep the % conversions of the English text (%s), in their order; it has none"},
      {"a conversion added", close + "=\"%s\"\n", 65001, "(none), in their order; it has %s"},
      {"a scale that is no scale", scale + "=\"120x100\"\n", 65001, "line 1: the size of STARTDLG is WIDTH*HEIGHT"},
      {"a scale out of range", scale + "=\"5*100\"\n", 65001, "the size of STARTDLG"},
      {"a layout that is no layout", layout + "=\"rtl\"\n", 65001, "line 1: the layout is \"LTR\" or \"RTL\""},
      {"UTF-16", "\xff\xfe;", 65001, "texts.txt is UTF-16 text; save it as UTF-8"},
      {"a zero byte", close + "=\"a" + std::string(1, '\0') + "b\"\n", 65001, "line 1: the line holds a zero byte"},
      {"over 64 KiB", [] {
         std::string many;
         // Each line is 8 key characters, =", 50 x's, a quote and LF, so 62 bytes. 1200 lines make
         // 74400 bytes, over 65536.
         for (int i = 0; i < 1200; i++) many += "0000" + std::to_string(1000 + i) + "=\"" + std::string(50, 'x') + "\"\n";
         return many;
       }(), 65001, "the installer reads at most 65536"},
  };
  for (const Case& c : cases) {
    try {
      // Every case must throw QelError; a successful build counts as a failure.
      build(c.file, c.code_page);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const qel::QelError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }
  // Dialog texts are no formats: a percent sign is text there.
  EXPECT_EQ(build(button + "=\"100% jetzt\"\n").entries, 1u);
  // An empty scale entry is accepted, unlike a malformed one.
  EXPECT_EQ(build(scale + "=\"\"\n").entries, 1u);
}

TEST(TranslationFile, WhereTheInstallerFindsTheMarker) {
  auto offset = [](const std::string& bytes) {
    return qel::texts::message_marker_offset_seen_by_loader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  const std::string block = "***messages***\r\n" + std::string(20, 'x');
  const std::string archive("Qel!\x1a\x07\x00", 7);
  // The message marker is found when it lies before the archive's signature.
  EXPECT_EQ(offset(std::string(100, 'a') + block + archive), 100);
  // Once the archive signature is seen, a later marker is no longer found.
  EXPECT_EQ(offset(std::string(100, 'a') + archive + block), -1);
  // The archive's marker counts from its sixth byte; the message marker from its 13th.
  EXPECT_EQ(offset(std::string(100, 'a') + "Qel!\x1a\x07" + block), -1);
  // A partial marker of 12 characters does not count, so the full one is found at 100 + 12 + 20 =
  // 132.
  EXPECT_EQ(offset(std::string(100, 'a') + "***messages*" + std::string(20, 'y') + block), 132);
  EXPECT_EQ(offset(std::string(kMessageMarkerLastOffset, 'a') + block), kMessageMarkerLastOffset);
  // One byte past kMessageMarkerLastOffset and the marker is no longer found.
  EXPECT_EQ(offset(std::string(kMessageMarkerLastOffset + 1, 'a') + block), -1);
}

class TranslatedInstaller : public AuthoringTest {
 protected:
  void SetUp() override {
    AuthoringTest::SetUp();
    write_text(path("payload.txt"), "payload");
    // A stored archive holding one small file is the payload appended after the stub.
    ASSERT_EQ(qel({"a", "-m0", "setup.qel", "payload.txt"}), 0);
    // A stand-in for the Windows stub: what matters is where the texts and the archive go.
    stub_ = Bytes{'M', 'Z'};
    // 3000 bytes of 0x90 after the MZ, so the stub holds no marker.
    stub_.resize(3000, 0x90);
    write_bytes(path("stub.exe"), stub_);
  }
  Bytes stub_;
};

TEST_F(TranslatedInstaller, TextsLieBetweenTheStubAndTheArchive) {
  std::string file = with_entry(qel::texts::translation_template(), find_text(TextUse::kString, "", "Close"),
                                "Schlie\xc3\x9f" "en");
  write_text(path("german.txt"), file);
  ASSERT_EQ(qel({"sfx", "--stub", "stub.exe", "--texts", "german.txt", "--codepage", "1252", "setup.qel", "setup.exe"}), 0);
  Bytes out = read_bytes(path("setup.exe"));
  Bytes archive = read_bytes(path("setup.qel"));
  // The output is stub, message block and archive in that order, so it is longer than the two
  // files together.
  ASSERT_GT(out.size(), stub_.size() + archive.size());
  EXPECT_TRUE(std::equal(stub_.begin(), stub_.end(), out.begin()));
  EXPECT_TRUE(std::equal(archive.begin(), archive.end(), out.end() - static_cast<std::ptrdiff_t>(archive.size())));
  // The block starts right after the stub with the 16-byte marker line.
  EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(stub_.size()),
                        out.begin() + static_cast<std::ptrdiff_t>(stub_.size()) + 16),
            "***messages***\r\n");
  // The installer's own loader and reader.
  load_messages(path("setup.exe").c_str());
  EXPECT_STREQ(load_text(kMsgClose), "Schlie\xdf" "en");
  // The archive is still readable at the end of the combined file.
  EXPECT_TRUE(read_blocks(path("setup.exe")).opened);
  reset_messages_for_tests();
}

TEST_F(TranslatedInstaller, CodePageMustFitTheStub) {
  write_text(path("texts.txt"), qel::texts::translation_template());
  // A Windows stub needs its users' code page named.
  EXPECT_EQ(qel({"sfx", "--stub", "stub.exe", "--texts", "texts.txt", "setup.qel", "setup.exe"}), qel::kExitBadArguments);
  EXPECT_EQ(qel({"sfx", "--stub", "stub.exe", "--texts", "texts.txt", "--codepage", "437", "setup.qel", "setup.exe"}),
            qel::kExitBadArguments);
  EXPECT_EQ(qel({"sfx", "--stub", "stub.exe", "--codepage", "1252", "setup.qel", "setup.exe"}), qel::kExitBadArguments);
  // The Linux installer reads UTF-8.
  Bytes elf{0x7F, 'E', 'L', 'F'};
  elf.resize(2000, 0);
  write_bytes(path("stub"), elf);
  // An ELF stub takes UTF-8 texts only, so any code page is refused.
  EXPECT_EQ(qel({"sfx", "--stub", "stub", "--texts", "texts.txt", "--codepage", "1252", "setup.qel", "setup"}),
            qel::kExitBadArguments);
  EXPECT_EQ(qel({"sfx", "--stub", "stub", "--texts", "texts.txt", "setup.qel", "setup"}), 0);
  // A stub that already holds the marker of texts would hide the new ones.
  Bytes marked = stub_;
  const std::string marker = "***messages***";
  std::copy(marker.begin(), marker.end(), marked.begin() + 100);
  write_bytes(path("marked.exe"), marked);
  // A marker inside the stub is a fatal error, not a command-line one, since the loader would find
  // that marker first.
  EXPECT_EQ(qel({"sfx", "--stub", "marked.exe", "--texts", "texts.txt", "--codepage", "1252", "setup.qel", "setup.exe"}),
            qel::kExitFatal);
}

}  // namespace
}  // namespace authoring
