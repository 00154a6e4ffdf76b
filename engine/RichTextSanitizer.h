// Rich text that arrives as job data made safe to draw. A viewer draws a rich
// text's HTML in a browser or its RTF in a word processor's renderer; markup
// from a customer's record must not run a script there or make it fetch a
// file. So content that carries job data keeps only the markup the engine's
// own converters write and read, and everything else goes:
//
// HTML keeps the elements p, div, br, span, strong, b, em, i, u, s, strike,
// sup, sub, ul, ol, li and a; on them a style attribute with the properties
// color, background-color, background (a colour only), font-family,
// font-size, font-weight, font-style, text-decoration (and
// text-decoration-line) and text-align, each with a value of its plain
// grammar (no url(), no function but the colour ones, no escape); and on "a"
// an href whose scheme is http, https or mailto once references, tabs and line
// breaks are read as a browser reads them. Every other attribute goes (event
// handlers, src, class ...); a relative or scheme-less link goes too: a report
// has no address to resolve it against. Elements that carry code or data
// (script, style, svg, math, iframe, object, template, noscript, select ...)
// go with their content; other elements (img, input, form, font, table ...)
// go and leave their text. Comments and declarations go. The HTML written is
// well-formed: the tags balance and nest, attribute values are quoted, text
// is escaped, and the tags a browser closes by itself (a paragraph before a
// list or a division, a list item before the next) are closed in the text,
// so a browser builds the tree the sanitizer kept.
//
// RTF keeps its text and formatting and drops the groups that fetch, embed
// or run: field instructions (a field keeps its result text, unwrapped from
// the field), pictures, shapes, objects, binary data, encapsulated HTML tags,
// attached templates and data stores. Its groups balance.
//
// Both are one pass over the input with no recursion; the RTF is split by the
// RTF reader's own lexer.
//
// A template's own HTML is not sanitized, but the values filled into its
// placeholders are held to the same rules: each placeholder's place is read
// from the template's text by the HTML standard's parser, as a browser reads
// it, and a value becomes text there or a value the sanitizer would keep, or
// nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// The HTML fragment with only the kept markup, well-formed.
std::string KXRICHTEXTSANITIZEHTML(std::string_view html);
// The RTF without fields' instructions, pictures, shapes, objects and the like.
std::string KXRICHTEXTSANITIZERTF(std::string_view rtf);
// The content made safe in its format: "html" and "rtf" as above; plain text is text
// and comes back unchanged.
std::string KXRICHTEXTSANITIZE(std::string_view content, std::string_view format);

// Where a placeholder stands in a template's HTML, which decides what its value may become.
struct HtmlPlaceholderPlace {
  enum class Kind : uint8_t {
    kText,       // element text (also of a textarea or title): escaped
    kAttribute,  // the quoted value of an attribute that is only text (title, alt ...): escaped
    kLink,       // a quoted href or src: kept when the whole value is a link the sanitizer keeps
    kStyle,      // a declaration's value in a quoted style: kept when the property accepts it
    kNowhere,    // anywhere else: left out
  };
  Kind eKind = Kind::kText;
  // kLink and kStyle: the part of the template's text that is checked whole once
  // filled (the attribute's value, the declaration's value); every placeholder in
  // it has the same part.
  size_t nFrom = 0;
  size_t nTo = 0;
  // kLink: the attribute; kStyle: the property; kNowhere: the place in words, for a
  // warning ("un comentario", "el elemento style", "el atributo onclick" ...).
  std::string cName;
  // kText: markup may stand there, so an RTF value goes in as the HTML it converts to
  // (not in a textarea, a title, or SVG and MathML, where it would be text or end them).
  bool lMarkup = true;
};

// The places of a template's placeholders, given as the [open, close) spans of
// the HTML they take, in order and apart. The HTML is read by the HTML
// standard's parser, as a browser reads it once each placeholder is filled
// with text that holds no "<", "&", quote or NUL (a value escaped), or with
// nothing where it is left out.
std::vector<HtmlPlaceholderPlace> PlaceHtmlPlaceholders(
    std::string_view html, std::span<const std::pair<size_t, size_t>> placeholders);
// Whether a browser reads the attribute's value as text, a number or a name, never as a
// link, a handler or markup (title, alt, data-... in any case).
bool IsTextAttribute(std::string_view name);
// Whether a checked place keeps its part of the template as filled (`filled`, as
// the HTML holds it: references not yet decoded); a place not checked keeps any.
bool HtmlPlaceAccepts(const HtmlPlaceholderPlace& place, std::string_view filled);

}  // namespace kx
