// Where each placeholder of a template's HTML stands, as a browser's HTML
// parser places it. The template is read by the HTML standard's tokenizer and
// tree builder (libgumbo) with each placeholder replaced by a marker of its
// own: a run of letters and digits that no template text holds, which a
// browser reads as a value escaped for its place reads (it holds no "<", "&"
// or quote). Each marker's place is then the node that holds it: text of an
// element, a quoted or unquoted attribute value, an attribute or a tag name,
// a comment, a CDATA section, in HTML, SVG or MathML; a marker the parser
// threw away (an end tag's attributes, a doctype) stood nowhere.
//
// A placeholder left out is not in the page a browser reads, so the template
// is read again without the placeholders left out, until every marker read
// keeps its place: the places found are those of the page as filled.
//
// Where browsers themselves read a template differently (the content of a
// noscript element, which depends on whether scripts run; a select element,
// whose content newer browsers read as markup and older ones did not; an end
// tag p or br inside SVG or MathML, which newer browsers take as the end of
// it, as the parser Debian ships does not), no place is guessed: a
// placeholder from there on is left out.
#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "RichTextSanitizer.h"
#include "RichTextSanitizerInterno.h"

namespace kx {

namespace {

using namespace sanitizer;
using PlaceKind = HtmlPlaceholderPlace::Kind;

// The places where a value could write markup, in the words of a warning.
constexpr std::string_view kTagName = "un nombre de etiqueta";
constexpr std::string_view kEndTag = "una etiqueta de cierre";
constexpr std::string_view kAttributeName = "un nombre de atributo";
constexpr std::string_view kUnquoted = "un valor de atributo sin comillas";
constexpr std::string_view kComment = "un comentario";
constexpr std::string_view kCdata = "una seccion CDATA";
constexpr std::string_view kDropped = "un lugar que el navegador descarta";

// A template with more start tags than this is not read: the parser's cost
// and its stack grow with the nesting, which so many tags could make deep. No
// placeholder of such a template is filled.
constexpr size_t kMaxStartTags = 10000;
constexpr std::string_view kTooLarge = "una plantilla de mas de 10000 etiquetas";

// What comes before the template in the text read: the template is read as
// the content of a page's body, where a viewer puts it.
constexpr std::string_view kBody = "<body>";

// Elements that load or run what their attributes name: a value in any of
// their attributes could choose the code.
constexpr std::string_view kCodeElements[] = {
    "animate",     "animatemotion", "animatetransform", "applet", "base", "embed",
    "fencedframe", "frame",         "frameset",         "iframe", "link", "meta",
    "object",      "param",         "portal",           "script", "set",  "style",
    "use"};

// HTML elements whose content a browser reads as raw text or runs.
constexpr std::string_view kRawTextElements[] = {"iframe",    "noembed", "noframes", "noscript",
                                                 "plaintext", "script",  "style",    "xmp"};

// Attributes a browser reads as text, a number or a name, never as a link, a
// handler or markup: there a value escaped for the attribute is text. Any
// other attribute may be one of those (onclick, action, srcdoc, srcset,
// xlink:href, values ...).
constexpr std::string_view kTextAttributes[] = {
    "abbr",        "align",   "alt",    "axis",   "bgcolor",  "border",  "cellpadding",
    "cellspacing", "class",   "color",  "cols",   "colspan",  "dir",     "download",
    "face",        "headers", "height", "hidden", "hreflang", "id",      "label",
    "lang",        "name",    "nowrap", "rel",    "reversed", "role",    "rows",
    "rowspan",     "scope",   "size",   "span",   "start",    "summary", "tabindex",
    "target",      "title",   "valign", "value",  "width"};

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return EqualsIgnoreCase(n, name); });
}

bool IsNameCharacter(char c) {
  return !IsHtmlSpace(c) && c != '/' && c != '>' && c != '\0';
}

HtmlPlaceholderPlace Nowhere(std::string name) {
  HtmlPlaceholderPlace place;
  place.eKind = PlaceKind::kNowhere;
  place.cName = std::move(name);
  return place;
}

std::string_view View(const GumboStringPiece& piece) {
  return {piece.data, piece.length};
}

// An element's name as written, lower-cased; an element the parser made
// itself has its standard name.
std::string ElementName(const GumboElement& e) {
  if (e.original_tag.length == 0) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece name = e.original_tag;
  gumbo_tag_from_original_text(&name);
  return Lower(View(name));
}

// The elements of SVG and MathML whose content is HTML again.
bool IsIntegrationPoint(const GumboElement& e, std::string_view name) {
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG)
    return name == "foreignobject" || name == "desc" || name == "title";
  if (e.tag_namespace != GUMBO_NAMESPACE_MATHML) return false;
  if (name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext") return true;
  if (name != "annotation-xml") return false;
  const GumboAttribute* encoding = gumbo_get_attribute(&e.attributes, "encoding");
  return encoding && (EqualsIgnoreCase(encoding->value, "text/html") ||
                      EqualsIgnoreCase(encoding->value, "application/xhtml+xml"));
}

// The parser's memory. The parser takes whatever its allocator answers and
// never checks for none, so memory that runs out must not reach it as a null
// pointer: the allocator is operator new, whose std::bad_alloc unwinds through
// the parser (built with unwind tables, as every library on this platform)
// to the engine's own handling of memory that runs out. Every block is
// linked here, so the blocks of a parse cut short, and of its output, are
// given back when the arena ends.
class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    for (Block* b = head_.next; b != &head_;) {
      Block* next = b->next;
      ::operator delete(b);
      b = next;
    }
  }

  GumboOptions Options() {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Allocate;
    options.deallocator = &Deallocate;
    options.userdata = this;
    return options;
  }

 private:
  // The header keeps the alignment malloc gives.
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  static void* Allocate(void* userdata, size_t size) {
    auto* arena = static_cast<GumboArena*>(userdata);
    if (size > std::numeric_limits<size_t>::max() - sizeof(Block)) throw std::bad_alloc();
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + size));
    b->prev = &arena->head_;
    b->next = arena->head_.next;
    arena->head_.next->prev = b;
    arena->head_.next = b;
    return b + 1;
  }

  static void Deallocate(void*, void* ptr) {
    if (!ptr) return;
    Block* b = static_cast<Block*>(ptr) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    ::operator delete(b);
  }

  Block head_{&head_, &head_};
};

class Locator {
 public:
  Locator(std::string_view html, std::span<const std::pair<size_t, size_t>> placeholders)
      : html_(html),
        spans_(placeholders),
        aPlaces_(placeholders.size()),
        aLive_(placeholders.size(), true),
        aAt_(placeholders.size()),
        aLength_(placeholders.size()) {
    // A marker's letters are ones the template's text never holds, in any case,
    // written as they are or as character references.
    const std::string lower = Lower(html);
    const std::string read = Lower(Decoded(html));
    cPrefix_ = "kxq";
    while (lower.find(cPrefix_) != npos || read.find(cPrefix_) != npos) cPrefix_.push_back('j');
  }

  std::vector<HtmlPlaceholderPlace> Run() {
    if (StartTags() > kMaxStartTags) {
      for (HtmlPlaceholderPlace& place : aPlaces_) place = Nowhere(std::string(kTooLarge));
      return std::move(aPlaces_);
    }
    while (Read()) {
    }
    return std::move(aPlaces_);
  }

 private:
  size_t StartTags() const {
    size_t n = 0;
    for (size_t lt = html_.find('<'); lt != npos && lt + 1 < html_.size();
         lt = html_.find('<', lt + 1))
      n += IsAsciiLetter(html_[lt + 1]);
    return n;
  }

  // One reading of the template with the markers of the placeholders still in
  // it; answers whether it left out any more of them (then it is read again).
  bool Read() {
    Build();
    std::fill(aFound_.begin(), aFound_.end(), false);
    nLimit_ = npos;
    GumboArena arena;
    GumboOptions options = arena.Options();
    options.max_errors = 0;
    const GumboOutput* output = gumbo_parse_with_options(&options, buffer_.data(), buffer_.size());
    if (!output) {
      for (size_t k = 0; k < aPlaces_.size(); ++k)
        if (aLive_[k]) aPlaces_[k] = Nowhere(std::string(kDropped));
      return false;
    }
    Walk(output->document);
    bool leftOut = false;
    for (size_t k = 0; k < aPlaces_.size(); ++k) {
      if (!aLive_[k]) continue;
      if (!aFound_[k]) aPlaces_[k] = Fallback(k);
      if (aAt_[k] >= nLimit_)
        aPlaces_[k] = Nowhere(aAt_[k] < nLimitEnd_ ? cLimitInside_ : cLimitAfter_);
      if (aPlaces_[k].eKind == PlaceKind::kNowhere) {
        aLive_[k] = false;
        leftOut = true;
      }
    }
    return leftOut;
  }

  // The text read: the template, each placeholder still in it as its marker
  // and the others as nothing.
  void Build() {
    buffer_.assign(kBody);
    buffer_.reserve(kBody.size() + html_.size() + 16 * spans_.size());
    aFound_.assign(spans_.size(), false);
    aTaken_.assign(1, 0);
    size_t pos = 0;
    for (size_t k = 0; k < spans_.size(); ++k) {
      const auto [open, close] = spans_[k];
      buffer_.append(html_.substr(pos, open - pos));
      aAt_[k] = buffer_.size();
      if (aLive_[k]) buffer_.append(Marker(k));
      aLength_[k] = buffer_.size() - aAt_[k];
      aTaken_.push_back(aTaken_.back() + (close - open) - aLength_[k]);
      pos = close;
    }
    buffer_.append(html_.substr(pos));
  }

  std::string Marker(size_t k) const { return cPrefix_ + std::to_string(k) + "z"; }

  size_t Offset(const char* at) const { return at - buffer_.data(); }

  // Calls `each` with every live placeholder whose marker lies in [from, to).
  template <class Each>
  void MarkersIn(size_t from, size_t to, Each each) {
    for (size_t k = std::lower_bound(aAt_.begin(), aAt_.end(), from) - aAt_.begin();
         k < aAt_.size() && aAt_[k] < to; ++k)
      if (aLive_[k] && aLength_[k] > 0 && aAt_[k] + aLength_[k] <= to) each(k);
  }

  void Place(size_t k, HtmlPlaceholderPlace place) {
    if (aFound_[k]) return;  // a formatting element the parser made again has the same places
    aFound_[k] = true;
    aPlaces_[k] = std::move(place);
  }

  // From `at` on, no place is guessed.
  void Limit(size_t at, size_t end, std::string inside, std::string after) {
    if (at >= nLimit_) return;
    nLimit_ = at;
    nLimitEnd_ = end;
    cLimitInside_ = std::move(inside);
    cLimitAfter_ = std::move(after);
  }

  void Walk(GumboNode* root) {
    std::vector<GumboNode*> stack = {root};
    while (!stack.empty()) {
      GumboNode* node = stack.back();
      stack.pop_back();
      switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
          for (size_t i = node->v.document.children.length; i-- > 0;)
            stack.push_back(static_cast<GumboNode*>(node->v.document.children.data[i]));
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          Element(node);
          for (size_t i = node->v.element.children.length; i-- > 0;)
            stack.push_back(static_cast<GumboNode*>(node->v.element.children.data[i]));
          break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
          Text(node);
          break;
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_COMMENT:
          Marked(node, std::string(node->type == GUMBO_NODE_CDATA ? kCdata : kComment));
          break;
      }
    }
  }

  void Element(GumboNode* node) {
    const GumboElement& e = node->v.element;
    const std::string name = ElementName(e);
    if (e.tag_namespace == GUMBO_NAMESPACE_HTML) {
      const GumboNode* parent = node->parent;
      if (name == "noscript" || name == "select") {
        Limit(e.start_pos.offset, e.end_pos.offset > e.start_pos.offset ? e.end_pos.offset : npos,
              "el elemento " + name, "lo que sigue a un elemento " + name);
      } else if (parent && parent->type == GUMBO_NODE_ELEMENT &&
                 parent->v.element.tag_namespace != GUMBO_NAMESPACE_HTML &&
                 !IsIntegrationPoint(parent->v.element, ElementName(parent->v.element))) {
        // Only an end tag p or br makes an HTML element there, and newer browsers end
        // the SVG or MathML at it.
        Limit(e.start_pos.offset, e.start_pos.offset, "",
              "lo que sigue a una etiqueta " + name + " de cierre en svg o math");
      }
    }
    if (e.original_tag.length == 0) return;
    GumboStringPiece tag = e.original_tag;
    gumbo_tag_from_original_text(&tag);
    const size_t nameAt = Offset(tag.data);
    MarkersIn(nameAt, nameAt + tag.length,
              [&](size_t k) { Place(k, Nowhere(std::string(kTagName))); });
    for (size_t i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      const size_t at = Offset(a->original_name.data);
      const size_t nameEnd = at + a->original_name.length;
      MarkersIn(at, nameEnd, [&](size_t k) { Place(k, Nowhere(std::string(kAttributeName))); });
      const AttributeValue value = ValueAfter(nameEnd);
      if (value.nFrom == value.nTo) continue;
      const std::string attribute = Lower(View(a->original_name));
      const std::string_view raw =
          std::string_view(buffer_).substr(value.nFrom, value.nTo - value.nFrom);
      MarkersIn(value.nFrom, value.nTo, [&](size_t k) {
        if (!value.lQuoted) {
          Place(k, Nowhere(std::string(kUnquoted)));
          return;
        }
        Place(k, InValue(name, attribute, raw, aAt_[k]));
      });
    }
  }

  // Where an attribute's value stands, read from the end of its name as the
  // tokenizer reads it (the parser's own account of it is off where the value
  // begins with a character reference): [from, to) of the text read, inside
  // its quotes when it has them; nothing when the attribute has no value.
  struct AttributeValue {
    size_t nFrom = 0;
    size_t nTo = 0;
    bool lQuoted = false;
  };
  AttributeValue ValueAfter(size_t nameEnd) const {
    const std::string_view s = buffer_;
    size_t i = nameEnd;
    while (i < s.size() && IsHtmlSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') return {};
    ++i;
    while (i < s.size() && IsHtmlSpace(s[i])) ++i;
    if (i >= s.size() || s[i] == '>') return {};
    if (s[i] == '"' || s[i] == '\'') {
      const size_t close = s.find(s[i], i + 1);
      return {i + 1, close == npos ? s.size() : close, true};
    }
    size_t end = i;
    while (end < s.size() && !IsHtmlSpace(s[end]) && s[end] != '>') ++end;
    return {i, end, false};
  }

  // Markers in a text, a comment or a CDATA section: the node's own text
  // holds them (a text the parser joined may span markup it dropped).
  template <class Placed>
  void InTextOf(GumboNode* node, Placed placed) {
    const GumboText& t = node->v.text;
    const size_t from = Offset(t.original_text.data);
    MarkersIn(from, from + t.original_text.length, [&](size_t k) {
      if (std::string_view(t.text).find(Marker(k)) != npos) placed(k);
    });
  }

  void Marked(GumboNode* node, const std::string& where) {
    InTextOf(node, [&](size_t k) { Place(k, Nowhere(where)); });
  }

  void Text(GumboNode* node) {
    const GumboNode* parent = node->parent;
    if (parent && parent->type == GUMBO_NODE_ELEMENT) {
      const GumboElement& e = parent->v.element;
      const std::string name = ElementName(e);
      if (e.tag_namespace == GUMBO_NAMESPACE_HTML && IsOneOf(name, kRawTextElements)) {
        Marked(node, "el elemento " + name);
        return;
      }
      // In SVG, a style's text is a style sheet and a script's a script.
      if (e.tag_namespace == GUMBO_NAMESPACE_SVG && (name == "style" || name == "script")) {
        Marked(node, "el elemento " + name + " de svg");
        return;
      }
    }
    // HTML elements an RTF value converts to may stand in an HTML element's text,
    // not in a textarea's or a title's, nor among SVG or MathML, which they would end.
    const bool markup = parent && parent->type == GUMBO_NODE_ELEMENT &&
                        parent->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
                        parent->v.element.tag != GUMBO_TAG_TEXTAREA &&
                        parent->v.element.tag != GUMBO_TAG_TITLE;
    InTextOf(node, [&](size_t k) {
      HtmlPlaceholderPlace place = AfterLessThan(k);
      place.lMarkup = markup;
      Place(k, std::move(place));
    });
  }

  // Text that follows "<", "</" or "</" and letters (in a textarea or a
  // title, whose text ends at its end tag): a value, or the lack of one,
  // could complete that end tag.
  HtmlPlaceholderPlace AfterLessThan(size_t k) const {
    size_t i = aAt_[k];
    while (i > kBody.size() && IsAsciiLetter(buffer_[i - 1])) --i;
    if (i > kBody.size() + 1 && buffer_[i - 1] == '/' && buffer_[i - 2] == '<')
      return Nowhere(std::string(kEndTag));
    if (i == aAt_[k] && i > kBody.size() && buffer_[i - 1] == '<')
      return Nowhere(std::string(kTagName));
    return HtmlPlaceholderPlace();
  }

  // A marker the parser did not keep: named by the markup it stood in.
  HtmlPlaceholderPlace Fallback(size_t k) const {
    const size_t at = aAt_[k];
    const std::string_view before =
        std::string_view(buffer_).substr(kBody.size(), at - kBody.size());
    const size_t lt = before.rfind('<');
    const size_t gt = before.rfind('>');
    if (lt == npos || (gt != npos && gt > lt)) return Nowhere(std::string(kDropped));
    if (lt + 1 == before.size()) return Nowhere(std::string(kTagName));
    const char c = before[lt + 1];
    const std::string_view tag = before.substr(lt + 1);
    if (c == '!' || c == '?') return Nowhere(std::string(kComment));
    const bool inName = std::all_of(tag.begin() + (c == '/'), tag.end(), IsNameCharacter);
    if (c == '/') return Nowhere(std::string(inName ? kTagName : kEndTag));
    if (IsAsciiLetter(c)) return Nowhere(std::string(inName ? kTagName : kAttributeName));
    return Nowhere(std::string(kDropped));
  }

  // The place of a marker at `at` inside a quoted attribute value.
  HtmlPlaceholderPlace InValue(const std::string& element, const std::string& attribute,
                               std::string_view value, size_t at) const {
    if (IsOneOf(element, kCodeElements))
      return Nowhere("el atributo " + attribute + " de " + element);
    if (attribute == "style") return InStyle(value, at);
    if (attribute == "href" || attribute == "src")
      return Checked(PlaceKind::kLink, Offset(value.data()), Offset(value.data()) + value.size(),
                     attribute);
    if (IsTextAttribute(attribute)) {
      HtmlPlaceholderPlace place;
      place.eKind = PlaceKind::kAttribute;
      place.cName = attribute;
      return place;
    }
    return Nowhere("el atributo " + attribute);
  }

  // Only a declaration's value may take a value, and only of a property the sanitizer keeps.
  HtmlPlaceholderPlace InStyle(std::string_view style, size_t at) const {
    HtmlPlaceholderPlace place = Nowhere("el atributo style");
    ForEachDeclaration(style, [&](std::string_view declaration) {
      const size_t start = Offset(declaration.data());
      const size_t end = start + declaration.size();
      const size_t colon = declaration.find(':');
      if (at < start || at > end || colon == npos || at <= start + colon) return;
      const std::string_view name = declaration.substr(0, colon);
      const size_t property = StyleProperty(name);
      if (property == npos)
        place = Nowhere("la propiedad " + Lower(TrimHtmlSpace(name)));
      else
        place = Checked(PlaceKind::kStyle, start + colon + 1, end,
                        std::string(StylePropertyName(property)));
    });
    return place;
  }

  // A part of the text checked whole once filled, [from, to) of the text read,
  // in the template's own text: the placeholders at either end lie inside it.
  HtmlPlaceholderPlace Checked(PlaceKind kind, size_t from, size_t to, std::string name) const {
    const auto template_offset = [&](size_t at) {
      const size_t before = std::lower_bound(aAt_.begin(), aAt_.end(), at) - aAt_.begin();
      return at - kBody.size() + aTaken_[before];
    };
    HtmlPlaceholderPlace place;
    place.eKind = kind;
    place.nFrom = template_offset(from);
    place.nTo = template_offset(to);
    place.cName = std::move(name);
    return place;
  }

  std::string_view html_;
  std::span<const std::pair<size_t, size_t>> spans_;
  std::vector<HtmlPlaceholderPlace> aPlaces_;
  std::vector<bool> aLive_;      // still in the text read: not left out so far
  std::vector<size_t> aAt_;      // where each placeholder's marker stands in the text read
  std::vector<size_t> aLength_;  // its length there (0: left out)
  std::vector<size_t> aTaken_;   // how much longer the template is than the text read, before each
  std::vector<bool> aFound_;     // placed by the reading
  std::string cPrefix_;
  std::string buffer_;
  size_t nLimit_ = npos;  // no place is guessed from here on
  size_t nLimitEnd_ = npos;
  std::string cLimitInside_, cLimitAfter_;
};

}  // namespace

bool IsTextAttribute(std::string_view name) {
  const std::string_view prefix = name.substr(0, 5);
  return IsOneOf(name, kTextAttributes) || (name.size() > 5 && (EqualsIgnoreCase(prefix, "data-") ||
                                                                EqualsIgnoreCase(prefix, "aria-")));
}

std::vector<HtmlPlaceholderPlace> PlaceHtmlPlaceholders(
    std::string_view html, std::span<const std::pair<size_t, size_t>> placeholders) {
  if (placeholders.empty()) return {};
  return Locator(html, placeholders).Run();
}

bool HtmlPlaceAccepts(const HtmlPlaceholderPlace& place, std::string_view filled) {
  switch (place.eKind) {
    case PlaceKind::kLink: {
      std::string url;
      return SafeUrl(filled, url);
    }
    case PlaceKind::kStyle: {
      const size_t property = StyleProperty(place.cName);
      const std::string read = Decoded(filled);
      std::string_view value = read;
      return property != npos && StyleValueAccepted(property, value);
    }
    case PlaceKind::kNowhere:
      return false;
    default:
      return true;
  }
}

}  // namespace kx
