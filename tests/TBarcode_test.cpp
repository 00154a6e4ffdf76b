/*
 * Tests TKXBarcode: how it saves and loads its template properties, and how it renders a barcode
 * renderable map. The rendered map lists the barcode descriptor's keys first and then the object
 * keys in kObjectKeys. Render wraps the template JSON and the formula variables in a
 * RenderedObject and returns that object's single rendering. Warnings and skip reasons are read
 * back from the rendered object's context after Render has run. The last test checks that
 * TDocument builds the object from its cType and that a TTable detail cell renders one barcode per
 * record.
 */
#include "TBarcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BarcodeTestSupport.h"
#include "Json.h"
#include "ObjectTestContext.h"
#include "TBarcodeUtil.h"
#include "TDocument.h"
#include "TTable.h"

namespace kx {
namespace {

using testing::Keys;

// The keys every barcode renderable carries after its descriptor's.
const std::vector<std::string> kObjectKeys = {"id",
                                              "formula",
                                              "formulaError",
                                              "formulaErrorMessage",
                                              "x",
                                              "y",
                                              "ancho",
                                              "alto",
                                              "color",
                                              "colorFondo",
                                              "mostrarTexto",
                                              "optimizarEspacios",
                                              "fuente",
                                              "tamano",
                                              "negrita",
                                              "cursiva",
                                              "subrayado",
                                              "tachado",
                                              "rotacion",
                                              "opacidad",
                                              "zIndex",
                                              "paddingSuperior",
                                              "paddingDerecho",
                                              "paddingInferior",
                                              "paddingIzquierdo"};

// Returns head followed by each entry of tail that differs from skip; head is taken by value, so
// the caller's list is not changed. Example: a descriptor head ending in "mostrarTexto" with skip
// "mostrarTexto" keeps that key in the descriptor's position and drops its copy from kObjectKeys,
// so the key appears once. With the default empty skip nothing is dropped, because kObjectKeys
// holds no empty key.
std::vector<std::string> Concat(std::vector<std::string> head, const std::vector<std::string>& tail,
                                std::string_view skip = "") {
  for (const std::string& k : tail)
    if (k != skip) head.push_back(k);
  return head;
}

using Rendered = RenderedObject<TKXBarcode>;

// Renders a barcode loaded from the JSON, with the given local variables in reach of its formulas.
Value Render(std::string_view json, const Value& variables = Value::NewMap()) {
  // The variables go in as JSON text, which is what Rendered takes. Each call builds a new
  // temporary object, so no warnings carry over from one Render call to the next.
  return Rendered(json, JsonEncode(variables)).Render();
}

TEST(TKXBarcode, DefaultsSaveAndLoad) {
  TKXBarcode barcode;
  const Value saved = barcode.Save();
  const std::vector<std::string> keys = Keys(saved);
  // The base object's 46 saved keys come before the barcode's own 17. ASSERT stops the test when
  // the count differs, so the slice below never reads past the end.
  ASSERT_EQ(keys.size(), 46u + 17u);
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 46, keys.end()),
            (std::vector<std::string>{
                "cContent", "cBarcodeType", "lShowText", "lTrimSpaces", "cColor", "cColorFormula",
                "cFontFamily", "nFontSize", "cFontSizeFormula", "lFontBold", "cFontBoldFormula",
                "lFontItalic", "cFontItalicFormula", "lFontUnderline", "cFontUnderlineFormula",
                "lFontStrikeout", "cFontStrikeoutFormula"}));
  EXPECT_EQ(saved.Get("cName").Str(), "Código de barras");
  EXPECT_EQ(saved.Get("cType").Str(), "TBarcode");
  // The default content is a formula holding a quoted string literal, so it evaluates to the
  // twelve digits without the quotes.
  EXPECT_EQ(saved.Get("cContent").Str(), "\"123456789012\"");
  EXPECT_FALSE(saved.Get("lBorderTop").Bool());

  // Logicals are converted, formulas read as text and always assigned, the font name read only
  // when the family is absent; "cFontName" is never written.
  barcode.Load(JsonDecode(
      R"({"lShowText":"no","cFontBoldFormula":"x","cFontName":"Courier","nFontSize":"9"})"));
  // This second Load omits lShowText, which keeps the false from the first load, while the bold
  // formula is absent and still gets assigned.
  barcode.Load(JsonDecode(R"({"lTrimSpaces":1,"cFontSizeFormula":12})"));
  const Value again = barcode.Save();
  EXPECT_FALSE(again.Get("lShowText").Bool());
  EXPECT_TRUE(again.Get("lTrimSpaces").Bool());
  // The first load set the bold formula to "x", but formulas are always assigned, so its absence
  // from the second load clears it.
  EXPECT_EQ(again.Get("cFontBoldFormula").Str(), "");
  // A numeric formula value is read back as the text "12".
  EXPECT_EQ(again.Get("cFontSizeFormula").Str(), "12");
  EXPECT_EQ(again.Get("cFontFamily").Str(), "Courier");
  EXPECT_EQ(again.Get("nFontSize").Str(), "9");
  EXPECT_FALSE(again.Has("cFontName"));
  // When both keys are present, cFontFamily wins; cFontName is only read when the family is
  // absent.
  barcode.Load(JsonDecode(R"({"cFontName":"Courier","cFontFamily":"Verdana"})"));
  EXPECT_EQ(barcode.Save().Get("cFontFamily").Str(), "Verdana");
}

TEST(TKXBarcode, BareTemplateRendersTheDefaultEan13) {
  const Value r = Render(R"({"cType":"TBarcode"})");
  // The rendered keys are the descriptor's keys first, with mostrarTexto in the descriptor's
  // place, and then the object keys without their own mostrarTexto.
  EXPECT_EQ(Keys(r), Concat({"tipo", "barcodeTipo", "texto", "bits", "margenIzquierdoModulos",
                             "margenDerechoModulos", "mostrarTexto"},
                            kObjectKeys, "mostrarTexto"));
  EXPECT_EQ(r.Get("tipo").Str(), "barcode");
  EXPECT_EQ(r.Get("barcodeTipo").Str(), "EAN13");
  // The twelve-digit default content is rendered with a thirteenth digit, 8, added by the encoder.
  EXPECT_EQ(r.Get("texto").Str(), "1234567890128");
  EXPECT_EQ(r.Get("margenIzquierdoModulos").Int(), 11);
  EXPECT_EQ(r.Get("formula").Str(), "\"123456789012\"");
  // Encoding the four geometry values as one JSON list checks that all of them are 0 in a single
  // assertion.
  EXPECT_EQ(JsonEncode(Value::NewList({r.Get("x"), r.Get("y"), r.Get("ancho"), r.Get("alto")})),
            "[0,0,0,0]");
  EXPECT_EQ(r.Get("color").Str(), "#000000");
  EXPECT_EQ(r.Get("colorFondo").Str(), "#ffffff");
  EXPECT_EQ(r.Get("fuente").Str(), "Arial");
  EXPECT_EQ(r.Get("tamano").Int(), 12);
  for (const char* k : {"formulaError", "negrita", "cursiva", "subrayado", "tachado"})
    EXPECT_FALSE(r.Get(k).Bool()) << k;
  EXPECT_TRUE(r.Get("mostrarTexto").Bool());
  EXPECT_EQ(r.Get("formulaErrorMessage").Str(), "");

  // Hiding the text does not remove the key: it stays at index 6, the seventh descriptor key, and
  // holds false.
  const Value hidden = Render(R"({"lShowText":false})");
  EXPECT_EQ(hidden.AsMap().KeyAt(6), "mostrarTexto");
  EXPECT_FALSE(hidden.Get("mostrarTexto").Bool());
}

TEST(TKXBarcode, KeyOrderOfEachDescriptorForm) {
  struct Case {
    const char* json;
    Value variables;
    std::vector<std::string> head;  // the descriptor's keys, before the object's
  };
  // When this map is passed as variable D, the content formula D returns it as it stands. The
  // render then keeps only its tipo and error keys ahead of the object keys.
  const Value shortError =
      Value::NewMap({{"tipo", "barcode"}, {"error", "Funcion Barcode no valida"}});
  // The QR descriptor carries matriz and margenModulos. "12" is too short for the default EAN-13,
  // so that descriptor has error in place of a pattern.
  const Case cases[] = {
      {R"({"cContent":"'abc'","cBarcodeType":"QR"})",
       Value::NewMap(),
       {"tipo", "barcodeTipo", "texto", "matriz", "margenModulos", "mostrarTexto"}},
      {R"({"cContent":"'12'"})", Value::NewMap(), {"tipo", "barcodeTipo", "texto", "error"}},
      {R"({"cContent":"D"})", Value::NewMap({{"D", shortError}}), {"tipo", "error"}},
  };
  for (const Case& c : cases) {
    const Value r = Render(c.json, c.variables);
    // mostrarTexto is dropped from the object tail only when the descriptor already supplies it.
    const bool hasShowText = c.head.back() == "mostrarTexto";
    const std::vector<std::string> expected =
        Concat(c.head, kObjectKeys, hasShowText ? "mostrarTexto" : "");
    EXPECT_EQ(Keys(r), expected) << c.json;
  }
  // The map sizes confirm there are no duplicate keys, with kObjectKeys holding 25 entries: QR
  // gives 6 + 24 = 30, the EAN-13 error gives 4 + 25 = 29, and the short error gives 2 + 25 = 27.
  EXPECT_EQ(Render(R"({"cContent":"'abc'","cBarcodeType":"QR"})").Len(), 30u);
  EXPECT_EQ(Render(R"({"cContent":"'12'"})").Len(), 29u);
  EXPECT_EQ(Render(R"({"cContent":"D"})", Value::NewMap({{"D", shortError}})).Len(), 27u);
}

TEST(TKXBarcode, ReadyDescriptors) {
  // Crear builds reference descriptors from a text and a type. They serve as the expected output
  // whenever a descriptor must be made again.
  const TBarcodeUtil util;
  const Value qr = util.Crear(Value("hola"), Value("QR"));
  const Value code128 = util.Crear(Value("1234"), Value("CODE128"));
  auto map = [](std::string_view json) { return JsonDecode(json); };
  struct Case {
    const char* label;
    Value descriptor;
    Value expected;  // the descriptor the object draws
  };
  // Each expected map is checked key by key against the render. The render's extra object keys are
  // not compared.
  const Case cases[] = {
      // A whole descriptor wins over the object's type.
      {"qr", qr, qr},
      {"error", map(R"({"tipo":"barcode","barcodeTipo":"","texto":"","error":"x"})"),
       map(R"({"tipo":"barcode","barcodeTipo":"","texto":"","error":"x"})")},
      // Without a pattern: its text, in its own type or else the object's.
      {"no pattern", map(R"({"tipo":"barcode","texto":"1234"})"),
       util.Crear(Value("1234"), Value("EAN13"))},
      {"no pattern, own type", map(R"({"tipo":"barcode","texto":"1234","barcodeTipo":"CODE128"})"),
       code128},
      // A pattern that cannot be drawn as it stands is made again from its text and type.
      {"bits not binary",
       map(R"({"tipo":"barcode","barcodeTipo":"CODE128","texto":"1234","bits":"1021",
               "margenIzquierdoModulos":10,"margenDerechoModulos":10})"),
       code128},
      {"bits not text", map(R"({"tipo":"barcode","barcodeTipo":"CODE128","texto":"1234","bits":101,
               "margenIzquierdoModulos":10,"margenDerechoModulos":10})"),
       code128},
      {"negative margin",
       map(R"({"tipo":"barcode","barcodeTipo":"CODE128","texto":"1234","bits":"101",
               "margenIzquierdoModulos":-1,"margenDerechoModulos":10})"),
       code128},
      // A drawable pattern is drawn as the host built it, with its quiet zones or without.
      {"margin missing",
       map(R"({"tipo":"barcode","barcodeTipo":"CODE128","texto":"1234","bits":"101",
               "margenIzquierdoModulos":10})"),
       map(R"({"tipo":"barcode","barcodeTipo":"CODE128","texto":"1234","bits":"101",
               "margenIzquierdoModulos":10})")},
      {"no margins", map(R"({"tipo":"barcode","barcodeTipo":"CODE128","bits":"1011","texto":"X"})"),
       map(R"({"tipo":"barcode","barcodeTipo":"CODE128","bits":"1011","texto":"X"})")},
      {"matrix without margin",
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":["10","01"]})"),
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":["10","01"]})")},
      {"rows of unequal length",
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":["101","10"],
               "margenModulos":4})"),
       qr},
      {"row not binary",
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":["101","1x1"],
               "margenModulos":4})"),
       qr},
      {"no rows",
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":[],"margenModulos":4})"),
       qr},
      {"margin a text",
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":["11","11"],
               "margenModulos":"4"})"),
       qr},
      // A small but well-formed pattern is drawn as it stands.
      {"small pattern",
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":["10","01"],
               "margenModulos":0})"),
       map(R"({"tipo":"barcode","barcodeTipo":"QR","texto":"hola","matriz":["10","01"],
               "margenModulos":0})")},
      // Not a descriptor: "tipo" is not the text "barcode"; a map reads as no content.
      {"tipo not text", map(R"({"tipo":1,"texto":"1234"})"), util.Crear(Value(""), Value("EAN13"))},
  };
  for (const Case& c : cases) {
    // The descriptor reaches the content formula through variable D, which hands it over
    // unchanged.
    const Value r = Render(R"({"cContent":"D"})", Value::NewMap({{"D", c.descriptor}}));
    for (const Map::Entry& e : c.expected.AsMap())
      EXPECT_EQ(JsonEncode(r.Get(e.key.Str())), JsonEncode(e.value))
          << c.label << " " << e.key.Str();
    // These two checks catch a key the render has but the expected map lacks, such as a leftover
    // error or pattern. The key-by-key loop above cannot see those.
    EXPECT_EQ(r.Has("error"), c.expected.Has("error")) << c.label;
    EXPECT_EQ(r.Has("bits"), c.expected.Has("bits")) << c.label;
  }
}

TEST(TKXBarcode, TrimSpaces) {
  // The prefix leaves lTrimSpaces open, and each call appends "true}" or "false}" to close the
  // JSON.
  const char* spaced = R"({"cContent":"' 1234 '","cBarcodeType":"CODE128","lTrimSpaces":)";
  EXPECT_EQ(Render(std::string(spaced) + "true}").Get("texto").Str(), "1234");
  EXPECT_EQ(Render(std::string(spaced) + "false}").Get("texto").Str(), " 1234 ");
  EXPECT_TRUE(Render(std::string(spaced) + "true}").Get("optimizarEspacios").Bool());

  // A ready descriptor keeps its pattern: only its text is trimmed.
  const Value ready = TBarcodeUtil().Crear(Value(" 1234 "), Value("CODE128"));
  const Value r = Render(R"({"cContent":"D","lTrimSpaces":true})", Value::NewMap({{"D", ready}}));
  EXPECT_EQ(r.Get("texto").Str(), "1234");
  // The pattern was built from " 1234 " with its spaces. Trimming the text does not rebuild it, so
  // the bits stay the same.
  EXPECT_EQ(r.Get("bits").Str(), ready.Get("bits").Str());
  // Trimming works on the rendered copy, not on the descriptor held in the variables.
  EXPECT_EQ(ready.Get("texto").Str(), " 1234 ");  // the formula's value is not changed
}

TEST(TKXBarcode, FormulaErrorsAndStyleFormulas) {
  // A failing content formula is flagged and its error text encoded.
  const Value code = Render(R"({"cContent":"NoSuchVar","cBarcodeType":"CODE128"})");
  // A failing content formula still renders. Its content becomes the error text, which starts with
  // '[', and CODE128 encodes that text without an error key.
  EXPECT_TRUE(code.Get("formulaError").Bool());
  EXPECT_FALSE(code.Get("formulaErrorMessage").Str().empty());
  EXPECT_EQ(code.Get("texto").Str().front(), '[');
  EXPECT_FALSE(code.Has("error"));
  // The same error text cannot be encoded as EAN-13, so the render carries the encoder's error.
  const Value ean = Render(R"({"cContent":"NoSuchVar"})");
  EXPECT_EQ(ean.Get("error").Str(), "EAN-13 debe contener 12 o 13 digitos.");

  // A zero, a negative or a non-numeric size formula each give a rendered size of 1.
  for (const char* size : {"0", "-5", "'abc'"})
    EXPECT_EQ(Render(std::string(R"({"cFontSizeFormula":")") + size + "\"}").Get("tamano").Int(), 1)
        << size;
  // The bold formula 'si' sets bold. The blank italic formula leaves lFontItalic as it is. The
  // underline formula "0" overrides lFontUnderline true and gives false.
  const Value styled = Render(
      R"({"cFontSizeFormula":"14","cFontBoldFormula":"'si'","lFontItalic":true,
          "cFontItalicFormula":"  ","cFontUnderlineFormula":"0","lFontUnderline":true})");
  EXPECT_EQ(styled.Get("tamano").Int(), 14);
  EXPECT_TRUE(styled.Get("negrita").Bool());
  EXPECT_TRUE(styled.Get("cursiva").Bool());  // a blank formula keeps the flag
  EXPECT_FALSE(styled.Get("subrayado").Bool());

  // The upper-case cColor is rendered in lower case. The rejected colour formula falls back to
  // cColor and warns once, naming the object by its cId. The background "red" passes through as
  // written.
  Rendered coloured(
      R"({"cId":"b1","cColor":"#ABCDEF","cColorFormula":"'green'","cBackgroundColor":"red"})");
  const Value colours = coloured.Render();
  EXPECT_EQ(colours.Get("color").Str(), "#abcdef");
  EXPECT_EQ(colours.Get("colorFondo").Str(), "red");
  EXPECT_EQ(coloured.ctx.Avisos(), std::vector<std::string>{"Color no valido en b1: 'green'"});
  // "transparent" as the colour renders as the #000000 default.
  EXPECT_EQ(Render(R"({"cColor":"transparent"})").Get("color").Str(), "#000000");
}

// A symbol that cannot be drawn warns with the encoder's message, as does a GS1-128 text
// written with its AIs in parentheses (which the symbol holds as data).
TEST(TKXBarcode, WhatCannotBeDrawnAsMeantIsAWarning) {
  // Each encoder warning is this prefix, which ends with the object id "b", followed by the
  // encoder's own message.
  const std::string bad = "Codigo de barras no valido en b: ";
  const std::string gs1 =
      "Codigo GS1-128 con parentesis en b: los parentesis se codifican como datos; escriba los "
      "AI sin parentesis, con Chr(29) tras un campo de longitud variable";
  // LARGO is 272 characters, one more than the 271 bytes the QR message allows. SSCC has 18 digits
  // and GTIN13 has 13.
  const Value variables = Value::NewMap({{"LARGO", std::string(272, 'x')},
                                         {"SSCC", "123456789012345675"},
                                         {"GTIN13", "8412345678905"},
                                         {"LOTE", "L26"}});
  const std::string gtin13 =
      "Codigo GS1-128 no valido en b: el AI 01 lleva 14 digitos: un GTIN-13 se escribe con un 0 "
      "delante";
  struct Case {
    const char* json;
    std::vector<std::string> warnings;
  };
  // The first two contents differ only in their last digit. The first passes the EAN-13 check and
  // the second fails it.
  const Case cases[] = {
      {R"({"cId":"b","cContent":"'4006381333931'"})", {}},
      {R"({"cId":"b","cContent":"'4006381333932'"})",
       {bad + "Digito de control EAN-13 no valido."}},
      {R"({"cId":"b","cContent":"LARGO","cBarcodeType":"QR"})",
       {bad + "QR admite hasta 271 bytes en esta version."}},
      {R"({"cId":"b","cContent":"'1234'","cBarcodeType":"EAN-14"})",
       {bad + "Tipo de codigo de barras no soportado."}},
      {R"j({"cId":"b","cContent":"Barcode('abc')"})j", {bad + "Funcion Barcode no valida"}},
      // The formula's error comes first, then what the encoder made of its value.
      {R"({"cId":"b","cContent":"Nada"})",
       {"Error de formula: Nada -> [Variable no encontrada: Nada]",
        bad + "EAN-13 debe contener 12 o 13 digitos."}},
      // An object without an id is named by its name.
      {R"({"cContent":"''","cBarcodeType":"CODE128"})",
       {"Codigo de barras no valido en Código de barras: Contenido de codigo de barras vacio."}},
      {R"({"cId":"b","cContent":"'(00)' + SSCC","cBarcodeType":"GS1-128"})", {gs1}},
      {R"j({"cId":"b","cContent":"Barcode('(00)' + SSCC, 'GS1-128')","cBarcodeType":"QR"})j",
       {gs1}},
      {R"({"cId":"b","cContent":"'00' + SSCC","cBarcodeType":"GS1-128"})", {}},
      // Drawn as written, with a word on the AI rules it breaks, from a ready barcode too.
      {R"({"cId":"b","cContent":"'01' + GTIN13 + '10' + LOTE","cBarcodeType":"GS1-128"})",
       {gtin13}},
      {R"j({"cId":"b","cContent":"Barcode('01' + GTIN13 + '10' + LOTE, 'EAN128')"})j", {gtin13}},
      {R"({"cId":"b","cContent":"'00' + SSCC + '10' + LOTE + Chr(29) + '17' + '2712'","cBarcodeType":"GS1-128"})",
       {"Codigo GS1-128 no valido en b: el AI 17 lleva 6 digitos y tiene 4"}},
      {R"({"cId":"b","cContent":"'01' + GTIN13 + '10' + LOTE","cBarcodeType":"CODE128"})", {}},
      // Only a GS1-128 text reads AIs; a parenthesis that opens no AI is no AI in
      // parentheses, but a GS1-128 content that opens with no AI at all.
      {R"({"cId":"b","cContent":"'(00)' + SSCC","cBarcodeType":"CODE128"})", {}},
      {R"({"cId":"b","cContent":"'(AB)1'","cBarcodeType":"GS1-128"})",
       {"Codigo GS1-128 no valido en b: no empieza por un AI conocido"}},
  };
  // A new object per case keeps each case's warnings apart. An empty expected list means the
  // render must warn of nothing.
  for (const Case& c : cases) {
    Rendered barcode(c.json, JsonEncode(variables));
    barcode.Render();
    EXPECT_EQ(barcode.ctx.Avisos(), c.warnings) << c.json;
  }
}

TEST(TKXBarcode, InvisibleObjectRendersNothing) {
  // An invisible object renders to nil and records the reason "visible=false" among the context's
  // Motivos rather than among its warnings.
  Rendered hidden(R"({"lVisible":false})");
  EXPECT_TRUE(hidden.Render().IsNil());
  EXPECT_EQ(hidden.ctx.Motivos(), std::vector<std::string>{"visible=false"});
}

TEST(TKXBarcode, DescriptorFromTheFormulaFunctionWins) {
  // The object asks for EAN-13, the formula answers a QR descriptor: the QR is drawn.
  const Value out = Render(R"j({"cContent":"Barcode('abc', 'QR')","cBarcodeType":"EAN13"})j");
  EXPECT_EQ(out.Get("barcodeTipo").Str(), "QR");
  EXPECT_EQ(JsonEncode(out.Get("matriz")),
            JsonEncode(TBarcodeUtil().Crear(Value("abc"), Value("QR")).Get("matriz")));
  // Barcode() without a type answers the error descriptor, and its message reaches the render.
  const Value missing = Render(R"j({"cContent":"Barcode('abc')"})j");
  EXPECT_EQ(missing.Get("error").Str(), "Funcion Barcode no valida");
}

TEST(TKXBarcode, DocumentAndTableMakeBarcodes) {
  TDocument document;
  // The document picks the class from cType, so "TBarcode" must yield a TKXBarcode.
  Ref<TObjectBase> object = document.CreateObjectFromData(JsonDecode(R"({"cType":"TBarcode"})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->ClassName(), "TKXBarcode");

  auto table = MakeRef<TTable>();
  // The table has one detail line with a single cell 60 wide. That cell holds a QR barcode whose
  // content is the field L.codigo.
  table->Load(JsonDecode(R"({"cId":"T1","nWidth":100,"nHeight":500,"hSections":{
      "detail":{"aLines":[{"nHeight":20,"aCells":[{"nWidth":60,"hContent":{"cType":"TBarcode",
        "hObject":{"cContent":"L.codigo","cBarcodeType":"QR"}}}]}]}}})"));
  table->Create();
  Value registros = Value::NewList();
  for (int i = 0; i < 3; ++i)
    registros.Push(Value::NewMap({{"L.codigo", "ART-" + std::to_string(i)}}));
  // The runtime options feed three detail records, one per ART-n code, and each record's L.codigo
  // becomes one barcode text.
  ObjectTestContext ctx(Value::NewMap({{"aRegistrosDetalleRuntime", registros},
                                       {"lRegistrosDetalleGlobalRuntime", true},
                                       {"nRegistroBase", 0},
                                       {"nTotalRegistrosRuntime", 3}}));
  const Value out = table->GenerarRenderizable(*ctx.contexto);
  std::vector<std::string> textos;
  // The table emits other renderables besides barcodes, so only those with tipo "barcode" are
  // checked. Each barcode takes the cell's width of 60.
  for (const Value& o : out.AsList()) {
    if (o.Get("tipo").Str() != "barcode") continue;
    textos.emplace_back(o.Get("texto").Str());
    EXPECT_EQ(o.Get("barcodeTipo").Str(), "QR");
    EXPECT_EQ(JsonEncode(o.Get("ancho")), "60");
  }
  EXPECT_EQ(textos, (std::vector<std::string>{"ART-0", "ART-1", "ART-2"}));
  bool found = false;
  // At least one output must carry this id, built from the table id, the section and an r1 part.
  // The warning below names its cell with no such part.
  for (const Value& o : out.AsList()) found |= o.Get("id").Str() == "T1_detail_r1_0_0_barcode";
  EXPECT_TRUE(found);

  // A cell that cannot be drawn says so once a record, under one name for all of them.
  auto bad = MakeRef<TTable>();
  bad->Load(JsonDecode(R"({"cId":"T_r9_","nWidth":100,"nHeight":500,"hSections":{
      "detail":{"aLines":[{"nHeight":20,"aCells":[{"nWidth":60,"hContent":{"cType":"TBarcode",
        "hObject":{"cContent":"L.codigo"}}}]}]}}})"));
  bad->Create();
  // The second context reuses the first one's options, so the failing table renders the same three
  // records.
  ObjectTestContext badCtx(ctx.contexto->GetOpciones());
  bad->GenerarRenderizable(*badCtx.contexto);
  const std::string warning =
      "Codigo de barras no valido en T_r9__detail_0_0_barcode: EAN-13 debe contener 12 o 13 "
      "digitos.";
  // Each ART-n text fails the default EAN-13, so the same warning under the same cell name appears
  // three times, once per record.
  EXPECT_EQ(badCtx.Avisos(), std::vector<std::string>(3, warning));
}

}  // namespace
}  // namespace kx
