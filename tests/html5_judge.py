#!/usr/bin/python3
"""Judges filled rich-text HTML by html5lib, a parser that follows the HTML standard.

Reads JSON lines {"name", "own", "filled"}: "own" is the template's HTML with its
placeholders removed, "filled" the content the engine made. Each is parsed as a
browser's innerHTML on a div does, with scripting on and off, and "filled" passes
when what the parser builds from it holds:
  - only elements (by namespace and name) that "own" holds, each attribute one that
    the same element of "own" has;
  - attribute values as "own" writes them, except a value that is only text (title,
    alt, data-...), a link the engine's link test accepts (http, https, mailto once
    read as a browser reads a URL) and a style whose declarations are "own"'s or
    plain values of the listed properties;
  - no style or script text (HTML or SVG) that "own" does not hold.
Prints one line per failure and a closing line "N passed, M failed"; exits 1 on any
failure.
"""
import json
import re
import sys

import html5lib

NAMESPACES = {
    "http://www.w3.org/1999/xhtml": "",
    "http://www.w3.org/2000/svg": "svg ",
    "http://www.w3.org/1998/Math/MathML": "math ",
}
ATTRIBUTE_NAMESPACES = {
    "http://www.w3.org/1999/xlink": "xlink:",
    "http://www.w3.org/XML/1998/namespace": "xml:",
    "http://www.w3.org/2000/xmlns/": "xmlns:",
}
TEXT_ATTRIBUTES = {
    "abbr", "align", "alt", "axis", "bgcolor", "border", "cellpadding", "cellspacing",
    "class", "color", "cols", "colspan", "dir", "download", "face", "headers", "height",
    "hidden", "hreflang", "id", "label", "lang", "name", "nowrap", "rel", "reversed",
    "role", "rows", "rowspan", "scope", "size", "span", "start", "summary", "tabindex",
    "target", "title", "valign", "value", "width",
}
LINK_ATTRIBUTES = {"href", "src"}
STYLE_PROPERTIES = {
    "color", "background-color", "background", "font-family", "font-size", "font-weight",
    "font-style", "text-decoration", "text-decoration-line", "text-align",
}
CODE_ELEMENTS = {"html style", "html script", "svg style", "svg script"}


def name_of(tag):
    uri, local = tag[1:].split("}", 1)
    return NAMESPACES.get(uri, "? ") + local.lower()


def attribute_of(key):
    if key.startswith("{"):
        uri, local = key[1:].split("}", 1)
        return ATTRIBUTE_NAMESPACES.get(uri, "?:") + local.lower()
    return key.lower()


def read(html, scripting):
    parser = html5lib.HTMLParser(namespaceHTMLElements=True)
    fragment = parser.parseFragment(html, container="div", scripting=scripting)
    elements = []
    for e in fragment.iter():
        if not isinstance(e.tag, str) or not e.tag.startswith("{"):
            continue  # the fragment itself, comments
        name = name_of(e.tag)
        attributes = {attribute_of(k): v for k, v in e.attrib.items()}
        text = "".join(e.itertext()) if ("html " + name if " " not in name else name) in CODE_ELEMENTS else None
        elements.append((name, attributes, text))
    return elements


def link_accepted(value):
    url = value.replace("\t", "").replace("\n", "").replace("\r", "")
    url = url.strip("".join(chr(c) for c in range(0x21)))
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in url):
        return False
    return url.lower().startswith(("http:", "https:", "mailto:"))


PLAIN_VALUE = re.compile(r"^[#a-zA-Z0-9 .,%'\"/+!-]*$")
COLOUR_FUNCTION = re.compile(r"^(rgb|rgba|hsl|hsla)\([a-zA-Z0-9 .,%/+-]*\)$", re.I)


def declarations(style):
    return [d.strip() for d in style.split(";") if d.strip()]


def style_accepted(style, own_styles):
    own = {d for s in own_styles for d in declarations(s)}
    for d in declarations(style):
        if d in own:
            continue
        if ":" not in d:
            return False
        prop, value = (p.strip() for p in d.split(":", 1))
        if prop.lower() not in STYLE_PROPERTIES:
            return False
        if not (PLAIN_VALUE.match(value) or COLOUR_FUNCTION.match(value)):
            return False
    return True


def judge(own_html, filled_html, scripting):
    own = read(own_html, scripting)
    filled = read(filled_html, scripting)
    own_elements = {}
    own_code = set()
    for name, attributes, text in own:
        known = own_elements.setdefault(name, {})
        for key, value in attributes.items():
            known.setdefault(key, set()).add(value)
        if text is not None:
            own_code.add(text)
    faults = []
    for name, attributes, text in filled:
        if name not in own_elements:
            faults.append("element %s is not the template's" % name)
            continue
        known = own_elements[name]
        for key, value in attributes.items():
            if key not in known:
                faults.append("attribute %s of %s is not the template's" % (key, name))
            elif value in known[key] or key in TEXT_ATTRIBUTES or key.startswith(("data-", "aria-")):
                continue
            elif key in LINK_ATTRIBUTES and link_accepted(value):
                continue
            elif key == "style" and style_accepted(value, known[key]):
                continue
            else:
                faults.append("%s of %s is %r" % (key, name, value))
        if text is not None and text not in own_code:
            faults.append("%s holds %r" % (name, text))
    return faults


def main():
    passed = failed = 0
    with open(sys.argv[1], encoding="utf-8") as cases:
        for line in cases:
            case = json.loads(line)
            faults = []
            for scripting in (False, True):
                faults += [
                    "%s (scripting %s)" % (f, "on" if scripting else "off")
                    for f in judge(case["own"], case["filled"], scripting)
                ]
            if faults:
                failed += 1
                print("FAIL %s: %s\n  filled: %s" % (case["name"], "; ".join(faults), case["filled"]))
            else:
                passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
