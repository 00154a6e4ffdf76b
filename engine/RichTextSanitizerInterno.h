// What the sanitizer's sources share: how the sanitizer splits HTML into
// tags, attributes, comments and raw text, what becomes of each element, and
// the checks of a link and of a style declaration's value. The placeholders
// of a template's HTML are held to the same two checks, so a value kept in a
// template's link or style passes the sanitizer's own tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HtmlToRtf.h"

namespace kx::sanitizer {

constexpr size_t npos = std::string_view::npos;

inline bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

inline bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ---------------------------------------------------------------------------
// Elements

// The elements kept: the engine's converters read them, and none carries code.
enum class Kept : uint8_t {
  kP,
  kDiv,
  kBr,
  kSpan,
  kStrong,
  kB,
  kEm,
  kI,
  kU,
  kS,
  kStrike,
  kSup,
  kSub,
  kUl,
  kOl,
  kLi,
  kA,
  kNone
};

// What becomes of an element that is not kept.
enum class Dropped : uint8_t {
  kTag,      // the tag goes, its text stays
  kContent,  // the element goes with everything up to its end tag
  kForeign,  // likewise, but "<svg/>" closes itself
  kRawText,  // a browser reads its content as text up to its end tag: it all goes
  kRest,     // "plaintext": everything after it is its content
};

struct ElementRule {
  std::string_view name;
  Kept kept;
  Dropped rule;
};

// The rule of an element, by its name in any case.
ElementRule FindElement(std::string_view name);

// ---------------------------------------------------------------------------
// Tags, comments and raw text

// Reads a tag from its name (at `at`, after "<" or "</") to its ">": a quoted
// attribute value may hold ">" and blanks. Sets `tag.name` and
// `tag.selfClosing` and calls `tag.Attribute(name, value)` for each attribute
// in order; the value views the text between its quotes, or its unquoted
// characters, and is a null view when the attribute has none. Answers the
// position after the ">", or npos when the text ends inside the tag (a
// browser then drops it).
template <class TagReader>
size_t ReadTag(std::string_view s, size_t at, TagReader& tag) {
  const size_t n = s.size();
  const auto ends = [&](size_t k) { return IsHtmlSpace(s[k]) || s[k] == '/' || s[k] == '>'; };
  size_t i = at;
  while (i < n && !ends(i)) ++i;
  tag.name = s.substr(at, i - at);
  while (true) {
    while (i < n && IsHtmlSpace(s[i])) ++i;
    if (i >= n) return npos;
    if (s[i] == '>') return i + 1;
    if (s[i] == '/') {
      if (i + 1 < n && s[i + 1] == '>') {
        tag.selfClosing = true;
        return i + 2;
      }
      ++i;
      continue;
    }
    const size_t nameStart = i++;  // a name may begin with "=" or a quote
    while (i < n && !ends(i) && s[i] != '=') ++i;
    const std::string_view attribute = s.substr(nameStart, i - nameStart);
    std::string_view value;
    size_t j = i;
    while (j < n && IsHtmlSpace(s[j])) ++j;
    if (j < n && s[j] == '=') {
      i = j + 1;
      while (i < n && IsHtmlSpace(s[i])) ++i;
      if (i >= n) return npos;
      if (s[i] == '"' || s[i] == '\'') {
        const size_t close = s.find(s[i], i + 1);
        if (close == npos) return npos;
        value = s.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const size_t start = i;
        while (i < n && !IsHtmlSpace(s[i]) && s[i] != '>') ++i;
        value = s.substr(start, i - start);
      }
    }
    tag.Attribute(attribute, value);
  }
}

// Where the content of an element that a browser reads as text ends: the "<"
// of its end tag ("</name" and a blank, "/" or ">") and the position after
// that tag; both the end of the text when there is none.
struct RawTextEnd {
  size_t nEndTag;
  size_t nAfter;
};
RawTextEnd FindRawTextEnd(std::string_view s, size_t from, std::string_view name);

// After "<!--": "<!-->" and "<!--->" end at once; else at "-->" or "--!>".
size_t CommentEnd(std::string_view s, size_t from);
// A declaration, "<?...", "</ x>" and the like end at the next ">".
size_t BogusCommentEnd(std::string_view s, size_t from);

// ---------------------------------------------------------------------------
// Values

// An attribute value as a browser reads it: the references the engine knows
// decoded (an unknown one stays, and then fails every check below).
std::string Decoded(std::string_view value);

// Whether a link may be followed (http, https or mailto once read as a browser
// reads a URL); `url` gets the link as read.
bool SafeUrl(std::string_view raw, std::string& url);

// Calls `each` with every declaration of a style attribute, split at ";"
// outside quotes and parentheses.
template <class Each>
void ForEachDeclaration(std::string_view style, Each each) {
  size_t start = 0;
  char quote = 0;
  size_t depth = 0;
  for (size_t i = 0; i < style.size(); ++i) {
    const char c = style[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      each(style.substr(start, i - start));
      start = i + 1;
    }
  }
  each(style.substr(start));
}

// The number of a style property the sanitizer keeps, by its name in any case
// (blanks around it ignored), or npos.
size_t StyleProperty(std::string_view name);
// The property's name as written in a kept style.
std::string_view StylePropertyName(size_t property);
// Whether a declaration's value (as a browser reads it: references decoded)
// is one of the property's plain grammar; `value` becomes the value kept:
// trimmed, without "!important".
bool StyleValueAccepted(size_t property, std::string_view& value);

}  // namespace kx::sanitizer
