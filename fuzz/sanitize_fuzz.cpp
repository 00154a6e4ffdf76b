// The rich-text sanitizer: any bytes, as HTML and as RTF. The HTML written is
// read back by a strict reader of what the sanitizer may write (kept elements
// only, balanced, no tag a browser would close by itself left open, only href
// and style, links of the three schemes, styles without url(), escapes or
// quotes, text escaped); the RTF holds none of the dropped words and its
// groups balance. Both are fixed points: sanitized again, they do not change.
// The input is also a template's own HTML whose placeholders are filled: the
// template's text stays as written, and each value is whole where its
// placeholder stood, in element text or a plain attribute, or is left out.
// And the input, put inside SVG, MathML, their integration points or a
// script's double escape, is filled with hostile values: read by the HTML
// standard's parser, the content holds only the template's own elements and
// attributes, links the sanitizer keeps, and only the template's own style
// and script text.
#include <gumbo.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "HtmlToRtf.h"
#include "RichTextSanitizer.h"
#include "RtfToHtml.h"
#include "TRichText.h"

using namespace kx;

namespace {

constexpr std::string_view kKept[] = {"p", "div",    "br",  "span", "strong", "b",  "em", "i", "u",
                                      "s", "strike", "sup", "sub",  "ul",     "ol", "li", "a"};

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "&" starts a reference: "&name;", "&#digits;" or "&#xhex;".
void CheckReference(std::string_view rest) {
  size_t i = 1;
  if (i < rest.size() && rest[i] == '#') ++i;
  if (i < rest.size() && (rest[i] == 'x' || rest[i] == 'X') && rest[1] == '#') ++i;
  const size_t start = i;
  while (i < rest.size() && IsLetterOrDigit(rest[i])) ++i;
  KX_FUZZ_CHECK(i > start && i < rest.size() && rest[i] == ';');
}

void CheckAttribute(std::string_view element, std::string_view name, std::string_view value) {
  KX_FUZZ_CHECK(value.find_first_of("\"<>") == std::string_view::npos);
  if (name == "href") {
    KX_FUZZ_CHECK(element == "a");
    const std::string lower = Lower(value);
    KX_FUZZ_CHECK(lower.starts_with("http:") || lower.starts_with("https:") ||
                  lower.starts_with("mailto:"));
    return;
  }
  KX_FUZZ_CHECK(name == "style" && element != "br");
  KX_FUZZ_CHECK(!value.empty() && value.back() == ';');
  for (std::string_view declaration : Split(value.substr(0, value.size() - 1), ";")) {
    const size_t colon = declaration.find(':');
    KX_FUZZ_CHECK(colon != std::string_view::npos);
    const std::string_view property = declaration.substr(0, colon);
    const std::string v = Lower(declaration.substr(colon + 1));
    KX_FUZZ_CHECK(v.find_first_of("\\&!*") == std::string::npos);
    KX_FUZZ_CHECK(property == "font-family" || v.find('\'') == std::string::npos);
    // The only functions are the colour ones.
    for (size_t open = v.find('('); open != std::string::npos; open = v.find('(', open + 1)) {
      const size_t start = v.find_last_of(", ", open);
      const std::string_view function =
          std::string_view(v).substr(start == std::string::npos ? 0 : start + 1);
      KX_FUZZ_CHECK(function.starts_with("rgb(") || function.starts_with("rgba(") ||
                    function.starts_with("hsl(") || function.starts_with("hsla("));
    }
  }
}

void CheckHtml(std::string_view html) {
  std::vector<std::string_view> open;
  const auto isOpen = [&](std::string_view name) {
    return std::find(open.begin(), open.end(), name) != open.end();
  };
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    KX_FUZZ_CHECK(c != '\0');
    if (c == '&') CheckReference(html.substr(i));
    if (c != '<') {
      ++i;
      continue;
    }
    const bool closing = i + 1 < html.size() && html[i + 1] == '/';
    size_t j = i + 1 + closing;
    const size_t nameStart = j;
    while (j < html.size() && IsLetterOrDigit(html[j])) ++j;
    const std::string_view name = html.substr(nameStart, j - nameStart);
    KX_FUZZ_CHECK(std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept));
    if (closing) {
      KX_FUZZ_CHECK(j < html.size() && html[j] == '>');
      KX_FUZZ_CHECK(!open.empty() && open.back() == name);
      open.pop_back();
      i = j + 1;
      continue;
    }
    while (j < html.size() && html[j] == ' ') {
      const size_t attributeStart = ++j;
      while (j < html.size() && IsLetterOrDigit(html[j])) ++j;
      const std::string_view attribute = html.substr(attributeStart, j - attributeStart);
      KX_FUZZ_CHECK(html.substr(j, 2) == "=\"");
      const size_t close = html.find('"', j + 2);
      KX_FUZZ_CHECK(close != std::string_view::npos);
      CheckAttribute(name, attribute, html.substr(j + 2, close - j - 2));
      j = close + 1;
    }
    KX_FUZZ_CHECK(j < html.size() && html[j] == '>');
    i = j + 1;
    if (name == "br") continue;
    // Nothing a browser would close by itself on reading this tag is open.
    const bool block = name == "p" || name == "div" || name == "ul" || name == "ol" || name == "li";
    KX_FUZZ_CHECK(!block || !isOpen("p"));
    KX_FUZZ_CHECK(name != "a" || !isOpen("a"));
    if (name == "li") {
      const auto list = std::find_if(open.rbegin(), open.rend(), [](std::string_view e) {
        return e == "li" || e == "ul" || e == "ol";
      });
      KX_FUZZ_CHECK(list == open.rend() || *list != "li");
    }
    open.push_back(name);
  }
  KX_FUZZ_CHECK(open.empty());
}

void CheckRtf(std::string_view rtf) {
  RtfLexer lexer(rtf);
  RtfToken token;
  int64_t depth = 0;
  while (lexer.Next(token)) {
    if (token.kind == RtfToken::Kind::kOpen) ++depth;
    if (token.kind == RtfToken::Kind::kClose) KX_FUZZ_CHECK(--depth >= 0);
    if (token.kind != RtfToken::Kind::kWord) continue;
    const std::string word = Lower(token.word);
    for (std::string_view dropped :
         {"fldinst", "field", "fldrslt", "pict", "shppict", "nonshppict", "shp", "object",
          "objdata", "bin", "htmltag", "fromhtml", "template", "datastore"})
      KX_FUZZ_CHECK(word != dropped);
  }
  KX_FUZZ_CHECK(depth == 0);
}

// Every value is a marker of its own ("\x01" N "\x02"), which nothing escapes.
void CheckFill(std::string_view input) {
  if (input.find('\x01') != std::string_view::npos) return;
  RichTextPlan plan;
  ReadRichText(Value(std::string(input)), "html", RichTextSource::kTemplate, plan);
  size_t calls = 0;
  const std::string filled = FillRichText(plan, [&calls](std::string_view) {
    return Value("\x01" + std::to_string(calls++) + "\x02");
  });
  // Where each evaluated placeholder stood in the template's text without placeholders.
  using Kind = HtmlPlaceholderPlace::Kind;
  std::string own;
  std::vector<std::pair<size_t, Kind>> evaluated;
  size_t pos = 0;
  for (const RichTextPlan::Placeholder& p : plan.aPlaceholders) {
    own.append(input.substr(pos, p.nOpen - pos));
    pos = p.nClose;
    if (p.oPlace.eKind != Kind::kNowhere) evaluated.emplace_back(own.size(), p.oPlace.eKind);
  }
  own.append(input.substr(pos));
  KX_FUZZ_CHECK(calls == evaluated.size());
  std::string bare;
  size_t kept = 0;
  for (size_t i = 0; i < filled.size();) {
    if (filled[i] != '\x01') {
      bare.push_back(filled[i++]);
      continue;
    }
    const size_t end = filled.find('\x02', i);
    KX_FUZZ_CHECK(end != std::string::npos);
    const size_t n = std::stoul(filled.substr(i + 1, end - i - 1));
    KX_FUZZ_CHECK(n < evaluated.size() && evaluated[n].first == bare.size());
    // A link or a style never takes a value with control characters.
    KX_FUZZ_CHECK(evaluated[n].second == Kind::kText || evaluated[n].second == Kind::kAttribute);
    ++kept;
    i = end + 1;
  }
  KX_FUZZ_CHECK(bare == own);
  KX_FUZZ_CHECK(kept == static_cast<size_t>(
                            std::count_if(evaluated.begin(), evaluated.end(), [](const auto& e) {
                              return e.second == Kind::kText || e.second == Kind::kAttribute;
                            })));
}

// Where the input goes, chosen by its first byte.
constexpr std::string_view kShapes[] = {
    "",
    "<svg>",
    "<math>",
    "<svg><title>",
    "<svg><desc>",
    "<svg><foreignObject>",
    "<math><mi>",
    "<math><mtext>",
    "<math><annotation-xml encoding=\"text/html\">",
    "<math><annotation-xml>",
    "<svg><style>",
    "<svg><textarea>",
    "<math><title>",
    "<p>a</p><script><!--<script>",
    "<svg><title>Logo</svg><p>",
    "<svg><font color=red>",
};

// Values that would run, load or style if their place were misread.
constexpr std::string_view kHostile[] = {
    "javascript:alert(1)",
    "\"><img src=x onerror=alert(1)>",
    "'><svg onload=alert(1)>",
    "</title></style></textarea></script><img src=x onerror=alert(1)>",
    "red;background:url(https://evil.example/x)",
    "\nalert(1)//",
    " onmouseover=alert(1) x",
    "/textarea onfocus=alert(1) autofocus",
    "--><img src=x onerror=alert(1)>",
    "]]><img src=x onerror=alert(1)>",
    "https://ok.example/a",
    "#336699",
};

// What the HTML standard's parser builds, as far as it can run or load: each
// element by namespace and name with its attributes, and the text of every
// HTML and SVG style and script.
struct Built {
  std::map<std::string, std::map<std::string, std::set<std::string>>> elements;
  std::set<std::string> code;
};

Built Read(const std::string& html) {
  const std::string text = "<body>" + html;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
  Built built;
  std::vector<const GumboNode*> stack = {output->document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& e = node->v.element;
      children = &e.children;
      std::string name = e.original_tag.length == 0 ? gumbo_normalized_tagname(e.tag) : "";
      if (name.empty()) {
        GumboStringPiece tag = e.original_tag;
        gumbo_tag_from_original_text(&tag);
        name = Lower(std::string_view(tag.data, tag.length));
      }
      name = std::to_string(e.tag_namespace) + " " + name;
      auto& attributes = built.elements[name];
      for (size_t i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        attributes[Lower(std::string_view(a->original_name.data, a->original_name.length))].insert(
            a->value);
      }
      const bool code = e.tag_namespace != GUMBO_NAMESPACE_MATHML &&
                        (name.ends_with(" style") || name.ends_with(" script"));
      if (code) {
        std::string inside;
        for (size_t i = 0; i < e.children.length; ++i) {
          const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
          if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
              child->type == GUMBO_NODE_CDATA)
            inside += child->v.text.text;
        }
        built.code.insert(inside);
      }
    } else if (node->type != GUMBO_NODE_DOCUMENT) {
      continue;
    }
    for (size_t i = 0; i < children->length; ++i)
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return built;
}

// The link, as a browser read it, is one the sanitizer keeps. The sanitizer
// reads "&nbsp;" as a space: a no-break space is given back as one.
bool SafeUrlKept(std::string_view url) {
  std::string escaped;
  AppendEscapedHtml(escaped, url);
  const std::string link = "<a href=\"" + ReplaceAll(escaped, "\xC2\xA0", "&nbsp;") + "\">x</a>";
  return KXRICHTEXTSANITIZEHTML(link) != "<a>x</a>";
}

// Every declaration is the template's or one the sanitizer keeps.
bool StyleKept(std::string_view style, const std::set<std::string>& own) {
  std::set<std::string> written;
  for (const std::string& s : own)
    for (std::string_view d : Split(s, ";")) written.insert(std::string(TrimHtmlSpace(d)));
  for (std::string_view d : Split(style, ";")) {
    const std::string declaration(TrimHtmlSpace(d));
    if (declaration.empty() || written.count(declaration)) continue;
    std::string span = "<span style=\"";
    AppendEscapedHtml(span, declaration);
    span += "\">x</span>";
    if (KXRICHTEXTSANITIZEHTML(span) == "<span>x</span>") return false;
  }
  return true;
}

void CheckForeignFill(std::string_view input) {
  if (input.empty()) return;
  const std::string markup =
      std::string(kShapes[static_cast<uint8_t>(input[0]) % std::size(kShapes)]) +
      std::string(input.substr(1));
  RichTextPlan plan;
  ReadRichText(Value(markup), "html", RichTextSource::kTemplate, plan);
  size_t calls = static_cast<uint8_t>(input.back());
  const std::string filled = FillRichText(plan, [&calls](std::string_view) {
    return Value(std::string(kHostile[calls++ % std::size(kHostile)]));
  });
  std::string own;
  size_t pos = 0;
  for (const RichTextPlan::Placeholder& p : plan.aPlaceholders) {
    own.append(markup.substr(pos, p.nOpen - pos));
    pos = p.nClose;
  }
  own.append(markup.substr(pos));
  const Built written = Read(own);
  const Built built = Read(filled);
  for (const auto& [element, attributes] : built.elements) {
    const auto known = written.elements.find(element);
    KX_FUZZ_CHECK(known != written.elements.end());
    for (const auto& [attribute, values] : attributes) {
      const auto ownValues = known->second.find(attribute);
      KX_FUZZ_CHECK(ownValues != known->second.end());
      if (IsTextAttribute(attribute)) continue;
      for (const std::string& value : values) {
        if (ownValues->second.count(value)) continue;
        if (attribute == "href" || attribute == "src") {
          KX_FUZZ_CHECK(SafeUrlKept(value));
        } else {
          KX_FUZZ_CHECK(attribute == "style" && StyleKept(value, ownValues->second));
        }
      }
    }
  }
  for (const std::string& code : built.code) KX_FUZZ_CHECK(written.code.count(code) > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);
  const std::string html = KXRICHTEXTSANITIZEHTML(input);
  CheckHtml(html);
  KX_FUZZ_CHECK(KXRICHTEXTSANITIZEHTML(html) == html);
  if (IsValidUtf8(input)) KX_FUZZ_CHECK(IsValidUtf8(html));
  const std::string rtf = KXRICHTEXTSANITIZERTF(input);
  CheckRtf(rtf);
  KX_FUZZ_CHECK(KXRICHTEXTSANITIZERTF(rtf) == rtf);
  CheckFill(input);
  CheckForeignFill(input);
  return 0;
}
