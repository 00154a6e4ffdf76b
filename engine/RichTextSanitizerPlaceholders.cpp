// Where each placeholder of a template's HTML stands. The template's text is
// read as the sanitizer reads HTML, with every placeholder taking no room: a
// value filled in is escaped, so it holds no "<", "&" or quote and cannot
// move the reading on, and a value left out is not there at all. So the place
// found is the place the value takes in the page a browser reads.
#include <algorithm>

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

// Elements that load or run what their attributes name: a value in any of
// their attributes could choose the code.
constexpr std::string_view kCodeElements[] = {
    "animate",     "animatemotion", "animatetransform", "applet", "base", "embed",
    "fencedframe", "frame",         "frameset",         "iframe", "link", "meta",
    "object",      "param",         "portal",           "script", "set",  "style",
    "use"};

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

bool IsTextAttribute(std::string_view name) {
  const std::string_view prefix = name.substr(0, 5);
  return IsOneOf(name, kTextAttributes) || (name.size() > 5 && (EqualsIgnoreCase(prefix, "data-") ||
                                                                EqualsIgnoreCase(prefix, "aria-")));
}

HtmlPlaceholderPlace Nowhere(std::string name) {
  HtmlPlaceholderPlace place;
  place.eKind = PlaceKind::kNowhere;
  place.cName = std::move(name);
  return place;
}

// A start or end tag as read: its name and its attributes in order.
struct TagRead {
  struct Named {
    std::string_view name, value;
  };
  std::string_view name;
  bool selfClosing = false;
  std::vector<Named> aAttributes;

  void Attribute(std::string_view attribute, std::string_view value) {
    aAttributes.push_back({attribute, value});
  }
};

class Locator {
 public:
  Locator(std::string_view html, std::span<const std::pair<size_t, size_t>> placeholders)
      : aPlaces_(placeholders.size()) {
    text_.reserve(html.size() + 1);
    aAt_.reserve(placeholders.size());
    aTaken_.reserve(placeholders.size() + 1);
    aTaken_.push_back(0);
    size_t pos = 0;
    for (const auto& [open, close] : placeholders) {
      text_.append(html.substr(pos, open - pos));
      aAt_.push_back(text_.size());
      aTaken_.push_back(aTaken_.back() + close - open);
      pos = close;
    }
    text_.append(html.substr(pos));
    // A blank after the text: a placeholder at its very end then lies before
    // it, inside what the text leaves open or after what it closed.
    text_.push_back(' ');
    s_ = text_;
  }

  std::vector<HtmlPlaceholderPlace> Run() {
    size_t pos = 0;
    while (next_ < aAt_.size()) {
      const size_t lt = s_.find('<', pos);
      if (lt == npos) break;
      PlaceBefore(lt + 1, HtmlPlaceholderPlace());  // up to the "<": text
      pos = Markup(lt);
    }
    PlaceBefore(npos, HtmlPlaceholderPlace());
    return std::move(aPlaces_);
  }

 private:
  // Gives the place to every placeholder not yet placed that lies before `end`.
  void PlaceBefore(size_t end, const HtmlPlaceholderPlace& place) {
    for (; next_ < aAt_.size() && aAt_[next_] < end; ++next_) aPlaces_[next_] = place;
  }

  // The same, answering `end`.
  size_t PlaceTo(size_t end, std::string_view where) {
    PlaceBefore(end, Nowhere(std::string(where)));
    return end;
  }

  // What starts at a "<", as the sanitizer reads it; answers where the text goes on.
  size_t Markup(size_t lt) {
    const size_t n = s_.size();
    // A value right after "<" or "</" would start a tag's name.
    PlaceBefore(lt + 2, Nowhere(std::string(kTagName)));
    const char c = s_[lt + 1];  // the text ends in a blank, never in "<"
    if (IsAsciiLetter(c)) return StartTag(lt);
    if (c == '/') {
      PlaceBefore(lt + 3, Nowhere(std::string(kTagName)));
      const char d = lt + 2 < n ? s_[lt + 2] : '\0';
      if (IsAsciiLetter(d)) {
        tag_.aAttributes.clear();
        const size_t end = ReadTag(s_, lt + 2, tag_);
        return PlaceTo(end == npos ? n : end, kEndTag);
      }
      if (d == '>') return lt + 3;
      return PlaceTo(BogusCommentEnd(s_, lt + 2), kComment);
    }
    if (c == '!') {
      const size_t end =
          s_.substr(lt + 2, 2) == "--" ? CommentEnd(s_, lt + 4) : BogusCommentEnd(s_, lt + 2);
      return PlaceTo(end, kComment);
    }
    if (c == '?') return PlaceTo(BogusCommentEnd(s_, lt + 1), kComment);
    return lt + 1;  // a "<" that starts nothing is text
  }

  size_t StartTag(size_t lt) {
    tag_.aAttributes.clear();
    tag_.selfClosing = false;
    const size_t closed = ReadTag(s_, lt + 1, tag_);
    const size_t end = closed == npos ? s_.size() : closed;
    for (; next_ < aAt_.size() && aAt_[next_] < end; ++next_) aPlaces_[next_] = InTag(aAt_[next_]);
    if (closed == npos) return end;
    const ElementRule element = FindElement(tag_.name);
    if (element.rule == Dropped::kRest) return PlaceTo(npos, "el elemento plaintext");
    if (element.rule != Dropped::kRawText) return end;
    const RawTextEnd raw = FindRawTextEnd(s_, end, tag_.name);
    // A textarea's or a title's content is text with its references, as element text is.
    if (EqualsIgnoreCase(tag_.name, "textarea") || EqualsIgnoreCase(tag_.name, "title")) {
      PlaceBefore(raw.nEndTag + 1, HtmlPlaceholderPlace());
      return PlaceTo(raw.nAfter, kEndTag);
    }
    return PlaceTo(raw.nAfter, "el elemento " + Lower(tag_.name));
  }

  size_t Offset(std::string_view part) const { return part.data() - s_.data(); }

  // The place of a placeholder at `at`, inside the start tag just read.
  HtmlPlaceholderPlace InTag(size_t at) {
    if (at <= Offset(tag_.name) + tag_.name.size()) return Nowhere(std::string(kTagName));
    for (const TagRead::Named& a : tag_.aAttributes) {
      const size_t nameEnd = Offset(a.name) + a.name.size();
      if (at <= nameEnd) break;
      if (a.value.data() == nullptr) continue;  // no value: what follows is a name
      const size_t from = Offset(a.value);
      const size_t to = from + a.value.size();
      if (at <= s_.find('=', nameEnd)) break;
      const bool quoted = s_[from - 1] == '"' || s_[from - 1] == '\'';
      if (at < from || (!quoted && at <= to)) return Nowhere(std::string(kUnquoted));
      if (at <= to) return InValue(a, at);
    }
    return Nowhere(std::string(kAttributeName));
  }

  // The place of a placeholder inside a quoted attribute value.
  HtmlPlaceholderPlace InValue(const TagRead::Named& a, size_t at) {
    const std::string element = Lower(tag_.name);
    const std::string attribute = Lower(a.name);
    if (IsOneOf(element, kCodeElements))
      return Nowhere("el atributo " + attribute + " de " + element);
    if (attribute == "style") return InStyle(a.value, at);
    if (attribute == "href" || attribute == "src")
      return Checked(PlaceKind::kLink, Offset(a.value), Offset(a.value) + a.value.size(),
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
  HtmlPlaceholderPlace InStyle(std::string_view style, size_t at) {
    HtmlPlaceholderPlace place = Nowhere("el atributo style");
    ForEachDeclaration(style, [&](std::string_view declaration) {
      const size_t start = Offset(declaration);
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

  // A part of the text checked whole once filled, [from, to] of the text read,
  // in the template's own text: the placeholders at either end lie inside it.
  HtmlPlaceholderPlace Checked(PlaceKind kind, size_t from, size_t to, std::string name) const {
    HtmlPlaceholderPlace place;
    place.eKind = kind;
    place.nFrom = from + aTaken_[std::lower_bound(aAt_.begin(), aAt_.end(), from) - aAt_.begin()];
    place.nTo = to + aTaken_[std::upper_bound(aAt_.begin(), aAt_.end(), to) - aAt_.begin()];
    place.cName = std::move(name);
    return place;
  }

  std::string text_;            // the template's text without its placeholders, and a blank
  std::string_view s_;          // the same
  std::vector<size_t> aAt_;     // where each placeholder stood in it
  std::vector<size_t> aTaken_;  // the length of the placeholders before each one
  std::vector<HtmlPlaceholderPlace> aPlaces_;
  size_t next_ = 0;  // the first placeholder not yet placed
  TagRead tag_;
};

}  // namespace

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
