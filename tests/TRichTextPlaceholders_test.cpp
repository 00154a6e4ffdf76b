// Placeholders of a template's own HTML, filled with hostile values and
// judged by a parser that follows the HTML standard (html5lib, run by
// tests/html5_judge.py), never by the engine's own reading of the template.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Json.h"
#include "ObjectTestContext.h"
#include "RtfToHtml.h"
#include "TRichText.h"
#include "TestFolder.h"

namespace kx {
namespace {

using Rendered = RenderedObject<TRichText>;

// A rich text whose content is the markup as a template literal, rendered with CLI.x.
Value RenderWith(std::string_view markup, std::string_view value,
                 std::vector<std::string>* avisos = nullptr) {
  Rendered r(R"({"cId":"r","cContent":)" + JsonEncode(Value(KXRICHTEXTENCODELITERAL(markup))) + "}",
             JsonEncode(Value::NewMap({{"CLI.x", Value(value)}})));
  Value map = r.Render();
  if (avisos) *avisos = r.ctx.Avisos();
  return map;
}

std::string WithoutPlaceholders(std::string text) {
  for (size_t at = text.find("{{CLI.x}}"); at != std::string::npos; at = text.find("{{CLI.x}}"))
    text.erase(at, 9);
  return text;
}

// Runs the judge over the cases; answers what it printed, with its exit code.
std::string Judge(const std::vector<Value>& cases, int& code) {
  TempDir folder;
  std::string lines;
  for (const Value& c : cases) lines += JsonEncode(c) + "\n";
  const std::string file = folder.Write("cases.jsonl", lines);
  const std::string command = std::string(KX_HTML5_PYTHON) + " " + KX_SOURCE_DIR +
                              "/tests/html5_judge.py " + file + " 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    code = -1;
    return "the judge did not start";
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  code = ::pclose(pipe);
  return out;
}

// Values that would run, load or style if the template's HTML were read otherwise
// than a browser reads it, and two a link or a colour keeps.
const std::vector<std::string> kHostile = {
    "javascript:alert(document.domain)",
    "\"><img src=x onerror=alert(1)>",
    "'><svg onload=alert(1)>",
    "</title><img src=x onerror=alert(1)>",
    "</textarea><script>alert(1)</script>",
    "</style><script>alert(1)</script>",
    "red;background:url(https://evil.example/x)",
    "\nalert(1)//",
    " onmouseover=alert(1) x",
    "/textarea onfocus=alert(1) autofocus",
    "--><img src=x onerror=alert(1)>",
    "]]><img src=x onerror=alert(1)>",
    "data:text/html,<script>alert(1)</script>",
    std::string("\0<img src=x onerror=alert(1)>", 29),
    "https://tienda.example/p?a=1&b=2",
    "#336699",
};

// Template HTML around placeholders: SVG and MathML with their title, textarea,
// style and script, closed and left open, with links, handlers and styles around
// and inside them; tags that end the SVG; integration points; a script's double
// escape; and the shapes of the plain HTML places.
const std::vector<std::string> kShapes = {
    // The cases of a browser's reading found wrong before.
    R"(<svg><title><img src="x" onerror="{{CLI.x}}"></title></svg>)",
    R"(<svg><style><!--</style>-->p{color:{{CLI.x}}}</style></svg>)",
    R"(<svg><title>Logo</svg><p><a href="{{CLI.x}}">web</a></p>)",
    "<p>a</p><script><!--<script>var a = 1;</script>{{CLI.x}}</script><p>{{CLI.x}}</p>",
    R"(<form action="/buscar"><button>{{CLI.x}}</button></form>)",
    // Title, textarea, style and script inside SVG and MathML.
    "<svg><title>{{CLI.x}}</title><desc>{{CLI.x}}</desc></svg><p>{{CLI.x}}</p>",
    "<svg><textarea>{{CLI.x}}</textarea></svg><p title=\"{{CLI.x}}\">b</p>",
    "<svg><textarea><p title=\"</textarea><img src=x onerror={{CLI.x}}>\"></textarea></svg>",
    "<svg><style>p{color:{{CLI.x}}}</style><script>var a = '{{CLI.x}}';</script></svg>",
    "<math><title>{{CLI.x}}</title><textarea>{{CLI.x}}</textarea><style>{{CLI.x}}</style></math>",
    "<math><style><!--</style><img src=x onerror=\"{{CLI.x}}\">--></style></math>",
    "<math><mi><textarea>{{CLI.x}}</textarea></mi><mtext><style>{{CLI.x}}</style></mtext></math>",
    // Left open.
    "<svg><title>{{CLI.x}}",
    "<svg><style>{{CLI.x}}",
    "<svg><script>{{CLI.x}}",
    "<math><textarea>{{CLI.x}}",
    "<svg><textarea>Logo</svg><img src=\"{{CLI.x}}\"><a href=\"{{CLI.x}}\">w</a>",
    "<math><style>x</math><p style=\"color:{{CLI.x}}\">{{CLI.x}}</p>",
    "<svg><title>Logo<p><a href=\"{{CLI.x}}\" title=\"{{CLI.x}}\">web</a></p>",
    // Tags that end the SVG, and a font that does only with color, face or size.
    "<svg><p>{{CLI.x}}</p><style>{{CLI.x}}</style></svg>",
    "<svg><b>{{CLI.x}}</b><title>{{CLI.x}}</title><img src=\"{{CLI.x}}\"></svg>",
    "<svg><font color=\"red\"><textarea>{{CLI.x}}</textarea><style>{{CLI.x}}</style></font></svg>",
    "<svg><font face=\"x\"><title>{{CLI.x}}</title></font><font size=2>{{CLI.x}}</font></svg>",
    "<svg><font><style>{{CLI.x}}</style></font></svg>",
    "<math><mi><p>{{CLI.x}}</p><svg><style>{{CLI.x}}</style></svg></mi></math>",
    "<svg></p><style>{{CLI.x}}</style><a href=\"{{CLI.x}}\">w</a></svg>",
    "<svg></br><title>{{CLI.x}}</title></svg>",
    // Integration points.
    "<svg><foreignObject><style>{{CLI.x}}</style><a href=\"{{CLI.x}}\">x</a></foreignObject></svg>",
    "<svg><desc><title>{{CLI.x}}</title><textarea>{{CLI.x}}</textarea></desc></svg>",
    "<math><annotation-xml encoding=\"text/html\"><textarea>{{CLI.x}}</textarea><style>{{CLI.x}}"
    "</style></annotation-xml></math>",
    "<math><annotation-xml><style>{{CLI.x}}</style><title>{{CLI.x}}</title></annotation-xml></"
    "math>",
    "<math><mo><mglyph><style>{{CLI.x}}</style></mglyph></mo><ms>{{CLI.x}}</ms></math>",
    // Links and handlers in SVG and MathML.
    "<svg><a href=\"{{CLI.x}}\"><text>{{CLI.x}}</text></a><a xlink:href=\"{{CLI.x}}\">t</a></svg>",
    "<svg><image href=\"{{CLI.x}}\"/><set attributeName=\"href\" to=\"{{CLI.x}}\"/></svg>",
    "<math href=\"{{CLI.x}}\"><mi style=\"color:{{CLI.x}}\" onclick=\"{{CLI.x}}\">m</mi></math>",
    "<svg><![CDATA[{{CLI.x}}]]></svg><p>{{CLI.x}}</p>",
    // A script's double escape.
    "<script><!--<script>x</script>{{CLI.x}}--></script><p title=\"{{CLI.x}}\">b</p>",
    "<script><!--<script></script>--></script><a href=\"{{CLI.x}}\">w</a>",
    // Text that ends where its end tag does, and markup read differently by browsers.
    "<textarea><{{CLI.x}}/textarea><a href={{CLI.x}}>w</a></textarea>",
    "<title></tit{{CLI.x}}le><img src=x onerror={{CLI.x}}></title>",
    "<noscript><p title=\"</noscript><img src=x onerror={{CLI.x}}>\"></noscript>",
    "<select><style>{{CLI.x}}</style></select><p title=\"{{CLI.x}}\">b</p>",
    "<template><p title=\"{{CLI.x}}\" onclick=\"{{CLI.x}}\">{{CLI.x}}</p></template>",
    // The places of plain HTML.
    "<p title='{{CLI.x}}' {{CLI.x}} x=\"{{CLI.x}}\"{{CLI.x}}>{{CLI.x}}</p>",
    "<p title=&quot;{{CLI.x}} id=&amp;{{CLI.x}}>b</p>",
    "<p><a href=\"{{CLI.x}}\">a</a><a href={{CLI.x}}>b</a><span style=\"color:{{CLI.x}}\">c</span>"
    "</p>",
    "<p>a<!-- {{CLI.x}} -->b<{{CLI.x}}>c</p {{CLI.x}}><style>p{color:{{CLI.x}}}</style>",
};

// For each shape and each hostile value, what a standard parser builds from the
// content holds only the template's own elements and attributes, links the
// sanitizer's link test accepts, and no style or script text but the template's.
TEST(TRichTextPlaceholders, HostileValuesInEveryShapeAddNothingAParserRuns) {
  std::vector<Value> cases;
  for (const std::string& shape : kShapes) {
    for (size_t v = 0; v < kHostile.size(); ++v) {
      const Value map = RenderWith(shape, kHostile[v]);
      std::string own = WithoutPlaceholders(shape);
      std::string filled(map.Get("content").Str());
      // Plain text is drawn as text: the HTML a viewer makes of it is the text escaped.
      if (map.Get("contentFormat").Str() == "text") {
        std::string escaped;
        AppendEscapedHtml(escaped, filled);
        filled = escaped;
        escaped.clear();
        AppendEscapedHtml(escaped, own);
        own = escaped;
      }
      cases.push_back(Value::NewMap({{"name", Value(shape + " <- value " + std::to_string(v))},
                                     {"own", Value(own)},
                                     {"filled", Value(filled)}}));
    }
  }
  int code = 0;
  const std::string verdict = Judge(cases, code);
  EXPECT_EQ(code, 0) << verdict;
  EXPECT_NE(verdict.find(std::to_string(cases.size()) + " passed, 0 failed"), std::string::npos)
      << verdict;
}

// The judge does see a value that runs: the same shapes filled as a reader that
// ignores SVG and the script's double escape would fill them fail.
TEST(TRichTextPlaceholders, TheJudgeSeesAValueThatRuns) {
  const std::vector<std::pair<std::string, std::string>> misread = {
      {R"(<svg><title><img src="x" onerror="{{CLI.x}}"></title></svg>)", "alert(1)"},
      {R"(<svg><style><!--</style>-->p{color:{{CLI.x}}}</style></svg>)", "red;x:url(//e)"},
      {R"(<svg><title>Logo</svg><p><a href="{{CLI.x}}">web</a></p>)", "javascript:alert(1)"},
      {"<script><!--<script></script>{{CLI.x}}</script>", "\nalert(1)"},
  };
  std::vector<Value> cases;
  for (const auto& [shape, value] : misread) {
    std::string filled = shape;
    filled.replace(filled.find("{{CLI.x}}"), 9, value);
    cases.push_back(Value::NewMap(
        {{"name", Value(shape)}, {"own", Value(WithoutPlaceholders(shape))}, {"filled", filled}}));
  }
  int code = 0;
  const std::string verdict = Judge(cases, code);
  EXPECT_NE(code, 0) << verdict;
  EXPECT_NE(verdict.find("0 passed, 4 failed"), std::string::npos) << verdict;
}

// An SVG logo whose title was left open: a browser ends the title and the SVG at
// </svg>, so the link after it is a link, checked as any other; the placeholders
// inside SVG keep their places too.
TEST(TRichTextPlaceholders, AnSvgLogoLeftOpenKeepsTheLinkAfterIt) {
  std::vector<std::string> avisos;
  const std::string logo = R"(<svg><title>Logo</svg><p><a href="{{CLI.x}}">web</a></p>)";
  EXPECT_EQ(RenderWith(logo, "https://tienda.example/").Get("content").Str(),
            R"(<svg><title>Logo</svg><p><a href="https://tienda.example/">web</a></p>)");
  EXPECT_EQ(RenderWith(logo, "javascript:alert(1)", &avisos).Get("content").Str(),
            R"(<svg><title>Logo</svg><p><a href="">web</a></p>)");
  EXPECT_EQ(avisos, std::vector<std::string>{"Valor omitido en r: {{CLI.x}} no da un enlace "
                                             "http, https o mailto en el atributo href"});

  const std::string svg = R"(<svg><title>{{CLI.x}}</title><style>p{color:{{CLI.x}}}</style>)"
                          R"(<a href="{{CLI.x}}"><text>t</text></a></svg>)";
  EXPECT_EQ(RenderWith(svg, "<b>&", &avisos).Get("content").Str(),
            R"(<svg><title>&lt;b&gt;&amp;</title><style>p{color:}</style><a href=""><text>t</text>)"
            R"(</a></svg>)");
  EXPECT_EQ(avisos, std::vector<std::string>(
                        {"Marcador omitido en r: {{CLI.x}} esta en el elemento style de svg",
                         "Valor omitido en r: {{CLI.x}} no da un enlace http, https o mailto en "
                         "el atributo href"}));
}

// Whether a content is HTML is the template's to say: a value that brings markup
// into plain text leaves it plain text, to be drawn as text.
TEST(TRichTextPlaceholders, AValueNeverMakesPlainTextHtml) {
  for (const char* markup : {R"(<form action="/buscar"><button>{{CLI.x}}</button></form>)",
                             R"(<video poster="x.png">{{CLI.x}}</video>)", "Hola {{CLI.x}}"}) {
    for (const char* value : {"<p>x</p>", "<s>y</s>", "{\\rtf1 z}"}) {
      const Value map = RenderWith(markup, value);
      std::string filled = markup;
      filled.replace(filled.find("{{CLI.x}}"), 9, value);
      EXPECT_EQ(map.Get("contentFormat").Str(), "text") << markup << " <- " << value;
      EXPECT_EQ(map.Get("content").Str(), filled) << markup << " <- " << value;
      EXPECT_EQ(map.Get("plainContent").Str(), filled) << markup << " <- " << value;
    }
  }
}

// A NUL in a value filled into HTML goes, in text, attributes and checked values.
TEST(TRichTextPlaceholders, NulInAValueFilledIntoHtmlGoes) {
  const std::string nul("a\0<img src=x onerror=alert(1)>", 30);
  EXPECT_EQ(RenderWith("<p title=\"{{CLI.x}}\">{{CLI.x}}</p>", nul).Get("content").Str(),
            "<p title=\"a&lt;img src=x onerror=alert(1)&gt;\">a&lt;img src=x "
            "onerror=alert(1)&gt;</p>");
  EXPECT_EQ(
      RenderWith("<p><a href=\"{{CLI.x}}\">w</a></p>", std::string("https://a.example/\0x", 20))
          .Get("content")
          .Str(),
      "<p><a href=\"https://a.example/x\">w</a></p>");
}

}  // namespace
}  // namespace kx
