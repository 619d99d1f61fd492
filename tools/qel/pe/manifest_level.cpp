/*
 * Edits and reads the execution level in manifest text with a scan of its tags rather than a full
 * XML parse. tags_of lists the element tags with their byte positions. find_tag takes the first
 * opening or closing tag of a local name, whatever its prefix, and find_attribute finds a quoted
 * value inside a tag. set_execution_level makes a single edit at those positions, so the positions
 * found before it stay valid; the generated markup comes from element and trust_info.
 */
#include "qel/pe/manifest_level.h"

#include <vector>

namespace qel::pe {

namespace {

// Positions are byte offsets into the scanned text and hold only until that text changes.
struct Tag {
  size_t start = 0;  // at "<"
  size_t end = 0;    // after ">"
  bool closing = false;
  std::string name;  // with its namespace prefix
  size_t name_end = 0;

  // Both split at the first colon: for "asmv3:security" local_name gives "security" and prefix
  // gives "asmv3:", colon included, or an empty string without a colon.
  std::string local_name() const {
    size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }
  std::string prefix() const {
    size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
  }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The element tags of the text in order; comments, processing instructions, CDATA and
// declarations are passed over, and a ">" inside a quoted attribute value does not end
// a tag.
std::vector<Tag> tags_of(const std::string& text) {
  std::vector<Tag> tags;
  size_t at = 0;
  // A missing end mark moves to the end of the text, which ends the scan.
  auto skip_to = [&](const char* end_mark) {
    size_t found = text.find(end_mark, at);
    at = found == std::string::npos ? text.size() : found + std::char_traits<char>::length(end_mark);
  };
  while ((at = text.find('<', at)) != std::string::npos) {
    if (text.compare(at, 4, "<!--") == 0) {
      skip_to("-->");
    } else if (text.compare(at, 9, "<![CDATA[") == 0) {
      skip_to("]]>");
    } else if (text.compare(at, 2, "<?") == 0) {
      skip_to("?>");
    } else if (text.compare(at, 2, "<!") == 0) {
      skip_to(">");
    } else {
      Tag tag;
      tag.start = at++;
      if (at < text.size() && text[at] == '/') {
        tag.closing = true;
        at++;
      }
      size_t name_start = at;
      while (at < text.size() && !is_space(text[at]) && text[at] != '/' && text[at] != '>') at++;
      tag.name = text.substr(name_start, at - name_start);
      tag.name_end = at;
      char quote = 0;
      for (; at < text.size(); at++) {
        if (quote) {
          if (text[at] == quote) quote = 0;
        } else if (text[at] == '"' || text[at] == '\'') {
          quote = text[at];
        } else if (text[at] == '>') {
          break;
        }
      }
      // A tag without its ">" is dropped and the scan ends there.
      if (at >= text.size()) break;  // a tag cut short
      tag.end = ++at;
      tags.push_back(tag);
    }
  }
  return tags;
}

// The position and length of the value of attribute `name` inside a tag; false when the
// tag has none.
bool find_attribute(const std::string& text, const Tag& tag, const std::string& name, size_t* value_at,
                    size_t* value_length) {
  size_t at = tag.name_end;
  while (at < tag.end) {
    while (at < tag.end && (is_space(text[at]) || text[at] == '/')) at++;
    size_t name_start = at;
    while (at < tag.end && !is_space(text[at]) && text[at] != '=' && text[at] != '>' && text[at] != '/') at++;
    std::string attribute = text.substr(name_start, at - name_start);
    while (at < tag.end && is_space(text[at])) at++;
    if (at >= tag.end || text[at] != '=') {
      // A lone non-name character, such as the closing ">", is stepped over so the loop always
      // advances; an attribute without "=" is ignored.
      if (attribute.empty()) at++;
      continue;
    }
    at++;
    while (at < tag.end && is_space(text[at])) at++;
    // An unquoted value stops the search, so any attribute behind it in the tag is not found.
    if (at >= tag.end || (text[at] != '"' && text[at] != '\'')) return false;
    char quote = text[at++];
    size_t close = text.find(quote, at);
    if (close == std::string::npos || close >= tag.end) return false;
    if (attribute == name) {
      *value_at = at;
      *value_length = close - at;
      return true;
    }
    at = close + 1;
  }
  return false;
}

// Self-closing tags count as opening ones, so closing false finds both forms.
const Tag* find_tag(const std::vector<Tag>& tags, const char* local_name, bool closing) {
  for (const Tag& tag : tags)
    if (tag.closing == closing && tag.local_name() == local_name) return &tag;
  return nullptr;
}

// The prefix lets an element added inside a prefixed requestedPrivileges use the same namespace
// prefix.
std::string element(const std::string& prefix, const std::string& level) {
  return "<" + prefix + "requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>";
}

std::string trust_info(const std::string& level) {
  return "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
         "    <security>\n"
         "      <requestedPrivileges>\n"
         "        " + element("", level) + "\n"
         "      </requestedPrivileges>\n"
         "    </security>\n"
         "  </trustInfo>\n";
}

}  // namespace

bool is_execution_level(const std::string& level) {
  return level == "asInvoker" || level == "highestAvailable" || level == "requireAdministrator";
}

bool set_execution_level(std::string* manifest, const std::string& level, std::string* error) {
  std::vector<Tag> tags = tags_of(*manifest);
  if (const Tag* tag = find_tag(tags, "requestedExecutionLevel", false)) {
    size_t at = 0, length = 0;
    // An existing value is replaced in place; without one, the attribute is inserted right after
    // the element name.
    if (find_attribute(*manifest, *tag, "level", &at, &length))
      manifest->replace(at, length, level);
    else
      manifest->insert(tag->name_end, " level=\"" + level + "\"");
    return true;
  }
  if (const Tag* tag = find_tag(tags, "requestedPrivileges", true)) {
    // Inserted before the closing tag, with the same prefix as that tag.
    manifest->insert(tag->start, "  " + element(tag->prefix(), level) + "\n      ");
    return true;
  }
  if (const Tag* tag = find_tag(tags, "assembly", true)) {
    // At the start of the closing tag's line, so that the block keeps its indentation.
    size_t at = tag->start;
    while (at > 0 && ((*manifest)[at - 1] == ' ' || (*manifest)[at - 1] == '\t')) at--;
    manifest->insert(at, trust_info(level));
    return true;
  }
  *error = "its manifest has no assembly element";
  return false;
}

std::string execution_level_of(const std::string& manifest) {
  std::vector<Tag> tags = tags_of(manifest);
  const Tag* tag = find_tag(tags, "requestedExecutionLevel", false);
  size_t at = 0, length = 0;
  // Empty when the element or its quoted level attribute is missing; the value is not checked
  // against is_execution_level.
  if (!tag || !find_attribute(manifest, *tag, "level", &at, &length)) return "";
  return manifest.substr(at, length);
}

std::string manifest_with_level(const std::string& level) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n" +
         trust_info(level) + "</assembly>\n";
}

}  // namespace qel::pe
