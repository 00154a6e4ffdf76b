/*
 * Tests TKXImage: the keys and defaults it saves, how Load keeps or converts what it reads, that
 * the document factory builds it, and the render entry GenerarRenderizable gives. Each render
 * evaluates the source formula in an ObjectTestContext and reads the named file relative to a
 * temporary working folder set with WorkingFolder. Problems become warnings (Avisos) or hide
 * reasons (Motivos) in that context. The last test draws the image inside a table's detail line
 * and shares one TImageCache across the rows.
 */
#include "TImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Json.h"
#include "ObjectTestContext.h"
#include "TDocument.h"
#include "TImageCache.h"
#include "TTable.h"
#include "TestFolder.h"

namespace kx {
namespace {

// The length is given explicitly because the bytes include NULs, which would end a string built
// from a plain char pointer; the tests expect this content to be recognised as image/png.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

TEST(TKXImage, DefaultsLoadAndSave) {
  TKXImage image;
  Value saved = image.Save();
  // The key count and the key at index 45 are checked as well as the values, so adding, removing
  // or reordering saved keys breaks this test.
  ASSERT_EQ(saved.Len(), 50u);
  EXPECT_EQ(saved.Get("cName").Str(), "Imagen");
  EXPECT_EQ(saved.Get("cType").Str(), "TImage");
  for (const char* side : {"lBorderTop", "lBorderRight", "lBorderBottom", "lBorderLeft"})
    EXPECT_FALSE(saved.Get(side).Bool()) << side;
  EXPECT_EQ(saved.AsMap().KeyAt(45), "lKx12WrapBefore");
  EXPECT_EQ(JsonEncode(Value::NewList({saved.Get("cSource"), saved.Get("cSourceType"),
                                       saved.Get("lKeepRatio"), saved.Get("cFit")})),
            R"(["RUTA_LOGO","auto",true,"contain"])");

  // The values have the wrong types on purpose: "no" for a logical is read as false, the number 5
  // for cFit and the text "3" for nLeft pass through unchanged, and the absent cSourceType keeps
  // its default.
  image.Load(JsonDecode(R"({"cSource":"CLI.FOTO","lKeepRatio":"no","cFit":5,"nLeft":"3"})"));
  saved = image.Save();
  EXPECT_EQ(saved.Get("cSource").Str(), "CLI.FOTO");
  EXPECT_EQ(saved.Get("cSourceType").Str(), "auto");  // absent: kept
  EXPECT_TRUE(saved.Get("lKeepRatio").IsLogical());   // read as a logical
  EXPECT_FALSE(saved.Get("lKeepRatio").Bool());
  EXPECT_EQ(saved.Get("cFit").Int(), 5);  // passed on unchanged
  EXPECT_EQ(saved.Get("nLeft").Str(), "3");
}

TEST(TKXImage, TheFactoryMakesIt) {
  TDocument document;
  document.Create();
  // The second entry's type differs only in case, and the document ends up with one object, so the
  // factory matches type names exactly.
  document.Load(JsonDecode(R"({"aObjects":[{"cType":"TImage","cId":"i"},{"cType":"timage"}]})"));
  ASSERT_EQ(document.aObjects.size(), 1u);
  EXPECT_EQ(document.aObjects[0]->ClassName(), "TKXImage");
  document.End();
}

TEST(TKXImage, AnImageThatCannotBeResolvedIsStillRendered) {
  TKXImage image;
  image.Load(JsonDecode(R"({"cId":"img","nLeft":10,"nTop":20,"nWidth":30,"nHeight":15,
      "nPaddingTop":2,"nPaddingLeft":-1,"nZIndex":4})"));
  ObjectTestContext ctx;
  // The default source names the variable RUTA_LOGO, which was not sent.
  const Value r = image.GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(JsonEncode(r),
            R"({"id":"img","tipo":"imagen","x":10,"y":20,"ancho":30,"alto":15,"dataUri":"",)"
            R"("mime":"","error":"Imagen no disponible","ajuste":"contain",)"
            R"("mantenerProporcion":true,"colorFondo":"#ffffff","colorBorde":"#000000",)"
            R"("grosorBorde":0.1,"bordeSuperior":false,"bordeDerecho":false,)"
            R"("bordeInferior":false,"bordeIzquierdo":false,"redondeo":0,"rotacion":0,)"
            R"("opacidad":1,"sombraTamano":0,"sombraTransparencia":50,"sombraColor":"#000000",)"
            R"("zIndex":4,"paddingSuperior":2,"paddingDerecho":0.0,"paddingInferior":0.0,)"
            R"("paddingIzquierdo":0.0})");
}

TEST(TKXImage, SourceFormulaColoursAndVisibility) {
  TempDir dir;
  dir.Write("logo.png", kPng);
  WorkingFolder cwd(dir.path());
  ObjectTestContext ctx;

  TKXImage image;
  // The source is a formula ('lo' + 'go.png' gives logo.png). An invalid colour formula warns once
  // and falls back: the background to its default #ffffff, the shadow to the fixed cShadowColor
  // #111111. A valid colour comes back lowercased.
  image.Load(JsonDecode(R"({"cId":"i","cSource":"'lo' + 'go.png'",
      "cBackgroundColorFormula":"'red'","cBorderColorFormula":"'#ABCDEF'",
      "cShadowColorFormula":"'x'","cShadowColor":"#111111"})"));
  Value r = image.GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(r.Get("mime").Str(), "image/png");
  EXPECT_EQ(r.Get("dataUri").Str().substr(0, 22), "data:image/png;base64,");
  EXPECT_EQ(r.Get("error").Str(), "");
  EXPECT_EQ(r.Get("colorFondo").Str(), "#ffffff");
  EXPECT_EQ(r.Get("colorBorde").Str(), "#abcdef");
  EXPECT_EQ(r.Get("sombraColor").Str(), "#111111");
  EXPECT_EQ(ctx.Avisos(),
            (std::vector<std::string>{"Color no valido en i: 'red'", "Color no valido en i: 'x'"}));

  // A blank source is taken as it stands, without evaluating anything.
  TKXImage blank;
  blank.Load(JsonDecode(R"({"cSource":"   "})"));
  EXPECT_EQ(blank.GenerarRenderizable(*ctx.contexto).Get("error").Str(), "Imagen no disponible");
  // Still two warnings: the blank source failed without adding one.
  EXPECT_EQ(ctx.Avisos().size(), 2u);

  TKXImage hidden;
  hidden.Load(JsonDecode(R"({"cSource":"'logo.png'","cCondition":"1 == 2"})"));
  // A false condition gives nil instead of an entry and records the reason rather than a warning.
  EXPECT_TRUE(hidden.GenerarRenderizable(*ctx.contexto).IsNil());
  EXPECT_EQ(ctx.Motivos(), (std::vector<std::string>{"condicion falsa"}));
}

// A file the system would not open for a reason of its own (here a link that
// leads to itself): when no other candidate gives the image, the warning says
// what the system said; when one does, the image is drawn without a word.
TEST(TKXImage, AFileTheSystemWillNotOpenIsWarnedWithItsReason) {
  TempDir dir;
  // The link points to itself, so opening it fails with a too-many-links system error, whose text
  // is quoted in the warning.
  std::filesystem::create_symlink("logo.png", dir.path() + "/logo.png");
  WorkingFolder cwd(dir.path());
  ObjectTestContext ctx;
  TKXImage image;
  image.Load(JsonDecode(R"({"cId":"i","cSource":"'logo.png'"})"));
  Value r = image.GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(r.Get("error").Str(), "Imagen no disponible");
  EXPECT_EQ(ctx.Avisos(),
            (std::vector<std::string>{"Imagen no disponible en i: 'logo.png' (Too many levels of "
                                      "symbolic links)"}));
  // An image that fails to load does not make the composition fail.
  EXPECT_FALSE(ctx.contexto->HasErrorCriticoComposicion());

  // A copy under public/ is another candidate path; once it exists, the same image object renders
  // with no warnings.
  dir.Write("public/logo.png", kPng);
  ObjectTestContext found;
  r = image.GenerarRenderizable(*found.contexto);
  EXPECT_EQ(r.Get("mime").Str(), "image/png");
  EXPECT_TRUE(found.Avisos().empty());
}

TEST(TKXImage, ATableCellImageIsReadOnceForEveryRow) {
  TempDir dir;
  dir.Write("logo.png", kPng);
  WorkingFolder cwd(dir.path());
  auto table = MakeRef<TTable>();
  table->Load(JsonDecode(R"({"cId":"T1","nWidth":60,"nHeight":100,"hSections":{"detail":
      {"aLines":[{"nHeight":8,"aCells":[{"nWidth":20,"hContent":{"cType":"TImage",
      "hObject":{"cSource":"'logo.png'","cFit":"cover"}}}]}]}}})"));
  table->Create();
  Value records = Value::NewList();
  for (int i = 0; i < 3; ++i) records.Push(Value::NewMap({{"L.id", i}}));
  // Three detail records, so the single detail line is drawn three times.
  ObjectTestContext ctx(Value::NewMap({{"aRegistrosDetalleRuntime", records},
                                       {"lRegistrosDetalleGlobalRuntime", true},
                                       {"nTotalRegistrosRuntime", 3}}));
  auto cache = MakeRef<TImageCache>();
  ctx.contexto->SetCacheImagenes(cache);
  // Create runs after SetCacheImagenes, so this checks that the cache is kept when the context
  // starts a new execution.
  ctx.contexto->Create();  // the cache stays over a new execution

  const Value pieces = table->GenerarRenderizable(*ctx.contexto);
  std::vector<Value> images;
  for (const Value& p : pieces.AsList())
    if (p.Get("tipo").Str() == "imagen") images.push_back(p);
  ASSERT_EQ(images.size(), 3u);
  for (size_t i = 0; i < images.size(); ++i) {
    // Ids join the table id, section, record index, line, cell and "image": row 2 is
    // T1_detail_r2_0_0_image.
    EXPECT_EQ(images[i].Get("id").Str(), "T1_detail_r" + std::to_string(i) + "_0_0_image");
    EXPECT_EQ(images[i].Get("mime").Str(), "image/png");
    EXPECT_EQ(images[i].Get("ajuste").Str(), "cover");
    EXPECT_TRUE(images[i].Get("dataUri").SameRef(images[0].Get("dataUri")));
  }
  EXPECT_EQ(cache->Entradas(), 1u);
  table->End();
}

}  // namespace
}  // namespace kx
