/*
 * Tests the table object TTable by loading JSON templates, rendering them against a test context
 * of options and records, and checking the flat list of render objects by id, text, position and
 * key order. Small builders make cell JSON, record lists and option maps, and lookup helpers pick
 * lines, texts and record numbers out of the objects by substring rules on their ids. Paginar
 * drives one table across pages the way a page loop does. After each render it feeds back the
 * consumed record count, the accumulator sums and the table continuations, and it stops when the
 * stall rule fires. The tests cover template normalisation, record sources, line conditions,
 * grouping levels, borders, the page-filling algorithm and a run through the execution engine.
 */
#include "TTable.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "GruposAlAzar.h"
#include "Json.h"
#include "ObjectTestContext.h"
#include "TDocumentoRenderizable.h"
#include "TKXEngine.h"
#include "TKXEngineInterno.h"
#include "TMotorComposicion.h"
#include "TMotorEjecucion.h"
#include "TMotorPaginacion.h"
#include "TPlantilla.h"

namespace kx {
namespace {

// ---- Fixtures

// A text cell showing a formula.
std::string Celda(double width, std::string_view formula) {
  // JsonEncode turns the formula into a quoted, escaped JSON string, so a formula holding quotes
  // such as "\"x\"" stays literal text. Example: Celda(100, "L.id") yields
  // {"nWidth":100,"hContent":{"cType":"TText","hObject":{"cText":"L.id"}}}.
  std::string f = std::string(JsonEncode(Value(formula)));
  return R"({"nWidth":)" + JsonEncode(Value(width)) +
         R"(,"hContent":{"cType":"TText","hObject":{"cText":)" + f + "}}}";
}

// Load reads the template and Create follows it. The tests then read the normalised fields, such
// as hSections, cPageBreakCondition and cHeightMode, straight off the returned table.
Ref<TTable> Tabla(std::string_view json) {
  auto t = MakeRef<TTable>();
  t->Load(JsonDecode(json));
  t->Create();
  return t;
}

// Records {"L.id": i, "L.importe": i + 1} with group fields from the callback.
Value Registros(int n, const std::function<void(int, Value&)>& extra = nullptr) {
  Value lista = Value::NewList();
  for (int i = 0; i < n; ++i) {
    // Record i adds i + 1 to SUM.importe, so the running sum after records 0..k-1 is k(k+1)/2. For
    // 95 records the last footer must show 4560.
    Value r = Value::NewMap({{"L.id", i}, {"L.importe", i + 1}});
    // The callback runs before Push, so the group fields it sets (L.g, L.a, L.b) are part of the
    // stored record.
    if (extra) extra(i, r);
    lista.Push(r);
  }
  return lista;
}

// A single accumulator named importe over L.importe; footer formulas read it as SUM.importe. Tests
// that need other sums pass their own definitions as acum.
const char* kSumas = R"({"importe":{"tipo":"N","formula":"L.importe"}})";

// Global mode is on and the total is the whole list, so base indexes into the full list.
// Opciones(Registros(100), 30) makes the table start at record 30. hAcumVars is decoded from text
// on every call.
Value Opciones(const Value& registros, int64_t base = 0, std::string_view acum = kSumas) {
  return Value::NewMap({{"aRegistrosDetalleRuntime", registros},
                        {"lRegistrosDetalleGlobalRuntime", true},
                        {"nRegistroBase", base},
                        {"nTotalRegistrosRuntime", static_cast<int64_t>(registros.Len())},
                        {"hAcumVars", JsonDecode(acum)}});
}

std::vector<std::string> Ids(const Value& out, std::string_view tipo = "") {
  std::vector<std::string> ids;
  // With an empty tipo every id is kept in output order; FixedSeparatorsSpanTheBody relies on that
  // order to check what is drawn before what.
  for (const Value& o : out.AsList())
    if (tipo.empty() || o.Get("tipo").Str() == tipo) ids.push_back(ValueString(o.Get("id")));
  return ids;
}

// The ids of the line rectangles (not their border overlays), in order.
std::vector<std::string> Lineas(const Value& out) {
  std::vector<std::string> ids;
  for (const Value& o : out.AsList()) {
    const std::string id = ValueString(o.Get("id"));
    // Pure substring tests: "T_detail_r3_line_0" is kept and "T_detail_r3_line_0_border" is
    // dropped. Repeated group header lines, whose ids hold "_groupHeaderRepeat_r", pass as well,
    // as TwoGroupingLevelsAcrossPageBoundaries expects.
    if (id.find("_line_") != std::string::npos && id.find("_border") == std::string::npos)
      ids.push_back(id);
  }
  return ids;
}

// Returns the first object with that id as a pointer into out's list, so the pointer is usable
// only while out lives. It is nullptr when nothing matches, and tests use that both in ASSERT_TRUE
// and to check that an object is absent.
const Value* Buscar(const Value& out, std::string_view id) {
  for (const Value& o : out.AsList())
    if (o.Get("id").Str() == id) return &o;
  return nullptr;
}

std::string TextoDe(const Value& out, std::string_view id) {
  const Value* o = Buscar(out, id);
  return o ? ValueString(o->Get("texto")) : "<none>";
}

// The detail record numbers whose line 0 printed, in order.
std::vector<int64_t> RegistrosImpresos(const Value& out, std::string_view prefijo = "T_detail_r") {
  std::vector<int64_t> r;
  for (const std::string& id : Lineas(out)) {
    if (id.rfind(prefijo, 0) != 0 || id.find("_line_0") == std::string::npos) continue;
    // stoll reads the digits after the prefix and stops at the underscore: "T_detail_r41_line_0"
    // gives 41. In local mode these numbers are loop indexes, not record numbers.
    r.push_back(std::stoll(id.substr(prefijo.size())));
  }
  return r;
}

// Drives the table page by page as the page loop does: one render per page with the record
// base advanced by what the page consumed, and the sums and continuations carried over.
struct Recorrido {
  // One render output per page, in page order.
  std::vector<Value> paginas;
  std::vector<Value> continuaciones;  // after each page
  // Set when the page loop's stall rule fires; the loop then stops without advancing base.
  bool atascado = false;
};

Recorrido Paginar(TTable& t, const Value& registros, std::string_view acum = kSumas,
                  int maxPaginas = 200) {
  Recorrido rec;
  // One context serves every page. SetOpciones followed by Create reconfigures it before each
  // render.
  ObjectTestContext ctx;
  const int64_t n = static_cast<int64_t>(registros.Len());
  int64_t base = 0;
  Value sumas = Value::NewMap();
  Value continuaciones = Value::NewMap();
  // Declared outside the loop and passed to EsPasoEstancado on every step, so it is not reset
  // between pages.
  int64_t sinConsumir = 0;
  // maxPaginas bounds the loop even when no stall is detected, so a table that never exhausts the
  // records cannot hang the test. A run cut off this way fails EsperarCadaRegistroUnaVez through
  // absent records.
  while (base < n && static_cast<int>(rec.paginas.size()) < maxPaginas) {
    Value opciones = Opciones(registros, base, acum);
    opciones.Set("hAcumuladoresIniciales", sumas);
    opciones.Set("hContinuacionesTabla", continuaciones);
    // The first page has no carried sums, so the context resets its accumulators. Every later page
    // passes the previous totals and skips that reset, which is what lets footers show running
    // sums across pages.
    opciones.Set("lOmitirResetInicialAcumuladores", Value(sumas.Len() > 0));
    ctx.contexto->SetOpciones(opciones);
    ctx.contexto->Create();
    rec.paginas.push_back(t.GenerarRenderizable(*ctx.contexto));
    const int64_t consumidos = ctx.contexto->GetRegistrosDetalleConsumidosRuntime();
    // Deep-cloned so the sums carried into the next page's options are a separate value from the
    // map the context holds.
    sumas = DeepClone(ctx.contexto->GetAcumuladores());
    // The previous continuations are kept because the stall rule receives the old ones and the new
    // ones together with the consumed count.
    const Value anteriores = continuaciones;
    continuaciones = ctx.contexto->GetContinuacionesTabla();
    rec.continuaciones.push_back(continuaciones);
    // The page loop's own rule of a step that made no progress.
    if (facade::EsPasoEstancado(consumidos, continuaciones, anteriores, sinConsumir)) {
      rec.atascado = true;
      break;
    }
    // base moves only by consumed records. A record split across pages is not consumed on the page
    // where it begins, so the next page starts at it again, and the continuation tells the table
    // which lines remain.
    base += consumidos;
  }
  return rec;
}

// Every detail record of the run printed exactly once, in order.
void EsperarCadaRegistroUnaVez(const Recorrido& rec, int64_t n) {
  // Concatenates the line-0 record numbers of every page and compares them with 0..n-1. A
  // repeated, skipped or reordered record fails, and a stalled run fails even if its pages looked
  // right.
  std::vector<int64_t> todos;
  for (const Value& p : rec.paginas)
    for (int64_t r : RegistrosImpresos(p)) todos.push_back(r);
  std::vector<int64_t> esperado;
  for (int64_t i = 0; i < n; ++i) esperado.push_back(i);
  EXPECT_EQ(todos, esperado);
  EXPECT_FALSE(rec.atascado);
}

// ---- Template model and normalisation

TEST(TTable, InitDefaults) {
  // A default-constructed table that was never loaded already holds these values. cHeightMode and
  // the two flags are compared directly, while the Value-typed fields are read through Str and
  // Int.
  TTable t;
  EXPECT_EQ(t.cName.Str(), "Tabla");
  EXPECT_EQ(t.cType.Str(), "TTable");
  EXPECT_EQ(t.nWidth.Int(), 80);
  EXPECT_EQ(t.nHeight.Int(), 45);
  EXPECT_EQ(t.cBackgroundColor.Str(), "#f8fafc");
  EXPECT_EQ(t.cHeightMode, "fixed");
  EXPECT_TRUE(t.lFooterOnBottom);
  EXPECT_FALSE(t.lFixedSeparators);
}

TEST(TTable, ColumnWidthsAreFittedToTheTable) {
  // Each case gives the cell list, raw JSON appended to the line after it, and the widths expected
  // in a 100 mm table. 50+50+50 = 150 scales to 33.3 each, and the last cell takes the remainder,
  // 33.4. 20+20 fits and is left as is. Zero, negative and absent widths become the 5 mm minimum.
  // No cells become one 100 mm cell. Padding of 5 mm a side leaves 90 mm, so 80:40 becomes 60:30.
  // 10 mm reserved on the left leaves 90 mm, so 50:50 becomes 45:45.
  struct Caso {
    const char* celdas;
    const char* extra;
    std::vector<double> anchos;
  } casos[] = {
      {R"([{"nWidth":50},{"nWidth":50},{"nWidth":50}])", "", {33.3, 33.3, 33.4}},
      {R"([{"nWidth":30},{"nWidth":30},{"nWidth":40.005}])", "", {30, 30, 40.0}},
      {R"([{"nWidth":20},{"nWidth":20}])", "", {20, 20}},
      {R"([{"nWidth":0},{"nWidth":-3},{}])", "", {5, 5, 5}},
      {R"([])", "", {100}},
      {R"([{"nWidth":80},{"nWidth":40}])", R"(,"hPadding":{"nLeft":5,"nRight":5})", {60, 30}},
      {R"([{"nWidth":50},{"nWidth":50}])", R"(,"hReservedSpace":{"nLeft":10})", {45, 45}},
  };
  // The 30/30/40.005 case sums to 100.005 and comes back as 30, 30 and 40.0. The tolerance is only
  // 1e-9, so every result must hit its tenths exactly.
  for (const Caso& c : casos) {
    // c.extra is spliced after aCells inside the line object, so hPadding and hReservedSpace are
    // keys of the line, not of the table.
    auto t = Tabla(std::string(R"({"nWidth":100,"hSections":{"detail":{"aLines":[{"aCells":)") +
                   c.celdas + c.extra + "}]}}}");
    const Value& celdas = t->hSections.Get("detail").Get("aLines").AsList()[0].Get("aCells");
    // An ASSERT inside the loop ends the whole test on a count mismatch, so cases after the first
    // failing one are not checked.
    ASSERT_EQ(celdas.Len(), c.anchos.size()) << c.celdas;
    for (size_t k = 0; k < c.anchos.size(); ++k)
      EXPECT_NEAR(celdas.AsList()[k].Get("nWidth").Double(), c.anchos[k], 1e-9)
          << c.celdas << c.extra << " cell " << k;
  }
  // A table narrower than the minimum column still fits its columns to 5 mm.
  auto estrecha =
      Tabla(R"({"nWidth":3,"hSections":{"detail":{"aLines":[{"aCells":[{"nWidth":9}]}]}}})");
  // Width 3 with one 9 mm cell: the cell gets the 5 mm minimum even though that is wider than the
  // table.
  EXPECT_NEAR(estrecha->hSections.Get("detail")
                  .Get("aLines")
                  .AsList()[0]
                  .Get("aCells")
                  .AsList()[0]
                  .Get("nWidth")
                  .Double(),
              5.0, 1e-9);
}

TEST(TTable, NormalisedLinesCarryTheirSectionsKeysInOrder) {
  // Traces of this input. The unknown section "other" is dropped and an absent footer is added.
  // The header line's nHeight 0.5 is raised to 1 and its "extra" key removed. The bare 7 in detail
  // becomes a full default line. lShowGrid false reaches the detail line's border. The reset list
  // keeps only its two strings. The string "yes" for lAlsoOnEmptyGroup reads as false.
  auto t = Tabla(R"({"hSections":{
      "header":{"aLines":[{"nHeight":0.5,"extra":1}]},
      "detail":{"lShowGrid":false,"aLines":[7]},
      "groupHeader":{"lConcatNextDataLine":true,"aLines":[{"cGroupExpression":"A"}]},
      "groupFooter":{"lAlsoOnEmptyGroup":"yes","aLines":[{"aResetAcumuladores":["TOTAL","SUM.IVA",5]}]},
      "other":{"aLines":[{}]}}})");
  // Lists keys in stored order; the expectations below check order as well as membership.
  auto claves = [](const Value& m) {
    std::vector<std::string> k;
    for (const Map::Entry& e : m.AsMap()) k.push_back(std::string(e.key.Str()));
    return k;
  };
  const Value& s = t->hSections;
  // Sections come out in this order, not the template's; footer, absent from the input, sits
  // between detail and groupHeader.
  EXPECT_EQ(claves(s),
            (std::vector<std::string>{"header", "detail", "footer", "groupHeader", "groupFooter"}));
  // Header lines get the common line keys only, and the first nameless one is named "Cabecera 1".
  // Detail and group lines insert their own keys before hBackground.
  const Value cabecera = s.Get("header").Get("aLines").AsList()[0];
  EXPECT_EQ(
      claves(cabecera),
      (std::vector<std::string>{"cName", "nHeight", "cConditionFormula", "lKeepTogether",
                                "lIgnoreEmpty", "lPageBreakBefore", "cSuppressCondition",
                                "hBackground", "hBorder", "hPadding", "hReservedSpace", "aCells"}));
  EXPECT_EQ(cabecera.Get("cName").Str(), "Cabecera 1");
  EXPECT_DOUBLE_EQ(cabecera.Get("nHeight").Double(), 1.0);
  const Value detalle = s.Get("detail").Get("aLines").AsList()[0];
  EXPECT_EQ(
      claves(detalle),
      (std::vector<std::string>{"cName", "nHeight", "cConditionFormula", "lKeepTogether",
                                "lIgnoreEmpty", "lPageBreakBefore", "cSuppressCondition",
                                "lPageBreakAfter", "lForceAccumulators", "hZebraPattern",
                                "hBackground", "hBorder", "hPadding", "hReservedSpace", "aCells"}));
  // 7 is not a map, so the detail line is rebuilt from defaults: 8 mm high with one cell.
  EXPECT_EQ(detalle.Get("nHeight").Int(), 8);
  EXPECT_FALSE(detalle.Get("hBorder").Get("lVerticalSeparators").Bool());  // the section's grid
  EXPECT_EQ(detalle.Get("aCells").Len(), 1u);
  EXPECT_EQ(JsonEncode(detalle.Get("hZebraPattern")),
            R"({"lEnabled":false,"nPattern":0,"cColor1":"#ffffff","cColor2":"#f3f4f6",)"
            R"("nColor1Opacity":1,"nColor2Opacity":1})");
  // Group footer lines add cGroupExpression, lKeepWithPrevious and aResetAcumuladores after
  // lPageBreakAfter. lKeepWithPrevious defaults to true here but to false on group header lines.
  const Value pie = s.Get("groupFooter").Get("aLines").AsList()[0];
  EXPECT_EQ(claves(pie),
            (std::vector<std::string>{"cName", "nHeight", "cConditionFormula", "lKeepTogether",
                                      "lIgnoreEmpty", "lPageBreakBefore", "cSuppressCondition",
                                      "lPageBreakAfter", "cGroupExpression", "lKeepWithPrevious",
                                      "aResetAcumuladores", "hBackground", "hBorder", "hPadding",
                                      "hReservedSpace", "aCells"}));
  EXPECT_TRUE(pie.Get("lKeepWithPrevious").Bool());
  // The non-string 5 is dropped and the names keep their spelling. The "SUM." prefix on TOTAL
  // shows up only in the accumulator names, as LineResetsNameTheirAccumulators checks.
  EXPECT_EQ(JsonEncode(pie.Get("aResetAcumuladores")), R"(["TOTAL","SUM.IVA"])");
  EXPECT_FALSE(s.Get("groupFooter").Get("lAlsoOnEmptyGroup").Bool());
  const Value grupo = s.Get("groupHeader").Get("aLines").AsList()[0];
  EXPECT_FALSE(grupo.Get("lKeepWithPrevious").Bool());
  EXPECT_FALSE(grupo.Get("lRepeatAsHeader").Bool());
  EXPECT_TRUE(s.Get("groupHeader").Get("lConcatNextDataLine").Bool());
  // Default line border: all four sides and vertical separators on, no colour, width 0.
  // AdjacentLinesShareOneBorder shows width 0 drawn as 0.1 mm.
  EXPECT_EQ(JsonEncode(cabecera.Get("hBorder")),
            R"({"lTop":true,"lBottom":true,"lLeft":true,"lRight":true,"lVerticalSeparators":true,)"
            R"("cColor":"","cColorFormula":"","nWidth":0,"nRounded":0})");
  // A header line with no cells gets one cell as wide as the table, here the default 80 mm. The
  // cell has null content, a solid fill with an empty colour and all four borders on.
  EXPECT_EQ(JsonEncode(cabecera.Get("aCells").AsList()[0]),
            R"({"nWidth":80,"hContent":null,"hBackground":{"cColor":"","cColorFormula":"",)"
            R"("cFillStyle":"solid","cFillColor2":"#ffffff","cFillColor3":"#ffffff",)"
            R"("nFillOpacity":1},"hBorder":{"lTop":true,"lRight":true,"lBottom":true,)"
            R"("lLeft":true,"cColor":"","nWidth":0}})");
}

TEST(TTable, NormalisingTwiceChangesNothing) {
  // The input mixes things the normaliser rewrites: three 50 mm cells in 100 mm, a partial zebra
  // pattern with an upper-case colour, and a repeat flag on a group header line.
  auto t = Tabla(R"({"nWidth":100,"cId":"T","hSections":{"detail":{"aLines":[{"aCells":[
      {"nWidth":50},{"nWidth":50},{"nWidth":50}],"hZebraPattern":{"lEnabled":true,"cColor1":"#ABCDEF"}}]},
      "groupHeader":{"lConcatNextDataLine":true,"aLines":[{"lRepeatAsHeader":true}]}},
      "hGroup":{"cBreakExpression":"A"}})");
  // Saving twice must give identical text, and loading the saved text must save the same text
  // again, so the normalised form is a fixed point.
  const std::string primera = JsonEncode(t->Save());
  EXPECT_EQ(JsonEncode(t->Save()), primera);
  auto otra = Tabla(primera);
  EXPECT_EQ(JsonEncode(otra->Save()), primera);
}

TEST(TTable, SaveWritesTheTableKeysAfterTheBase) {
  // Values of the wrong type or shape: a padded, capitalised height mode, the number 0 for one
  // flag and a string for another.
  auto t = Tabla(R"({"cHeightMode":" Content ","lFooterOnBottom":0,"lFixedSeparators":"yes"})");
  const Value s = t->Save();
  std::vector<std::string> claves;
  for (const Map::Entry& e : s.AsMap()) claves.push_back(std::string(e.key.Str()));
  // 53 keys in all. The base object's keys come first and end at index 45, then the seven table
  // keys follow in a fixed order.
  ASSERT_EQ(claves.size(), 53u);
  EXPECT_EQ(claves[45], "lKx12WrapBefore");
  EXPECT_EQ(std::vector<std::string>(claves.begin() + 46, claves.end()),
            (std::vector<std::string>{"hSections", "cPageBreakCondition", "lFixedSeparators",
                                      "lFooterOnBottom", "cHeightMode", "hHeader", "hGroup"}));
  // The height mode is trimmed and lower-cased, so " Content " becomes "content". "contents" is no
  // known mode and falls back to "fixed".
  EXPECT_EQ(s.Get("cHeightMode").Str(), "content");
  EXPECT_TRUE(s.Get("lFooterOnBottom").Bool());  // only the logical false turns it off
  // The string "yes" does not count as true.
  EXPECT_FALSE(s.Get("lFixedSeparators").Bool());
  EXPECT_EQ(Tabla(R"({"cHeightMode":"contents"})")->cHeightMode, "fixed");
}

TEST(TTable, OlderHeaderKeyIsStoredInTheTemplatesSections) {
  // hSections is present but empty, and the header lines arrive only through the older hHeader
  // key.
  const Value plantilla =
      JsonDecode(R"({"hSections":{},"hHeader":{"aLines":[{"nHeight":5,"cName":"Titulo"}]}})");
  TTable t;
  t.Load(plantilla);
  // The caller's plantilla shows hSections.header afterwards, so Load changes the map it receives.
  EXPECT_TRUE(plantilla.Get("hSections").Get("header").IsMap());
  // hHeader itself keeps the loaded lines, and the header section holds the same single line.
  EXPECT_EQ(t.hHeader.Get("aLines").AsList()[0].Get("cName").Str(), "Titulo");
  EXPECT_EQ(t.hSections.Get("header").Get("aLines").Len(), 1u);
}

TEST(TTable, OlderLinePageBreakConditionMovesToTheTable) {
  // A detail line's condition moves up to the table with its spaces trimmed.
  EXPECT_EQ(Tabla(R"({"hSections":{"detail":{"aLines":[{"cPageBreakCondition":" x > 1 "}]}}})")
                ->cPageBreakCondition,
            "x > 1");
  // When both a detail line and a group header line carry a condition, the group header's one is
  // taken.
  EXPECT_EQ(Tabla(R"({"hSections":{"detail":{"aLines":[{"cPageBreakCondition":"x > 1"}]},
                "groupHeader":{"aLines":[{"cPageBreakCondition":"g"}]}}})")
                ->cPageBreakCondition,
            "g");
  // A condition already set on the table is kept, and line conditions do not replace it.
  EXPECT_EQ(Tabla(R"({"cPageBreakCondition":"mine","hSections":{"detail":{"aLines":[
                {"cPageBreakCondition":"x"}]}}})")
                ->cPageBreakCondition,
            "mine");
}

TEST(TTable, GroupSettingsKeepDistinctNonBlankExpressions) {
  // cBreakExpression comes first, then the list in order without blanks, non-strings or repeats.
  // After "B", the list ["AB"," ","A",5,"AB"] gives ["B","AB","A"]. lSkipEmptyValues is added as
  // false.
  const Value g = TTable::NormalizeGroupSettings(
      JsonDecode(R"({"cBreakExpression":"B","aBreakExpressions":["AB"," ","A",5,"AB"]})"));
  EXPECT_EQ(
      JsonEncode(g),
      R"({"cBreakExpression":"B","aBreakExpressions":["B","AB","A"],"lSkipEmptyValues":false})");
}

TEST(TTable, CellContentKinds) {
  // Rich text content with an hObject map is kept as a map.
  EXPECT_TRUE(TTable::NormalizeHeaderCellContent(
                  JsonDecode(R"({"cType":"richText","hObject":{"cContent":"x"}})"))
                  .IsMap());
  // A chart, a TText without hObject, a TText whose hObject is a list, and a list instead of a map
  // all normalise to nil.
  for (const char* c : {R"({"cType":"TChart","hObject":{}})", R"({"cType":"TText"})",
                        R"({"cType":"TText","hObject":[]})", R"([1])"})
    EXPECT_TRUE(TTable::NormalizeHeaderCellContent(JsonDecode(c)).IsNil()) << c;
}

TEST(TTable, LoadingAgainEndsTheCellObjectsOfTheFirstLoad) {
  // One header cell with a quoted literal, so the render creates exactly one cell object.
  const std::string plantilla =
      R"({"cId":"T","hSections":{"header":{"aLines":[{"aCells":[)" + Celda(80, "\"x\"") + "]}]}}}";
  auto t = Tabla(plantilla);
  ObjectTestContext ctx;
  t->GenerarRenderizable(*ctx.contexto);
  ASSERT_EQ(t->hCellObjectCache.Len(), 1u);
  // This Value keeps the cell object reachable after the cache is emptied, so its parent link can
  // still be read.
  const Value objeto = t->hCellObjectCache.AsMap().ValueAt(0);
  ASSERT_NE(objeto.As<TObjectBase>()->oParent, nullptr);
  // A second Load of the same template clears the cache and unlinks the earlier object from the
  // table.
  t->Load(JsonDecode(plantilla));
  EXPECT_EQ(objeto.As<TObjectBase>()->oParent, nullptr);
  EXPECT_EQ(t->hCellObjectCache.Len(), 0u);
}

// ---- Records and the context protocol

const std::string kDetalleId = R"({"cId":"T","nWidth":100,"nHeight":500,"hSections":{
    "detail":{"aLines":[{"aCells":[)" +
                               Celda(100, "L.id") + R"(]}]}}})";

TEST(TTable, GlobalModeStartsAtTheRecordBase) {
  // Global mode with base 30 and nRegistroFinRuntime 35: records 30 to 34 print, with the end
  // bound excluded. The ids carry the real record numbers.
  auto t = Tabla(kDetalleId);
  Value opciones = Opciones(Registros(100), 30);
  opciones.Set("nRegistroFinRuntime", Value(35));
  ObjectTestContext ctx(opciones);
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(RegistrosImpresos(out), (std::vector<int64_t>{30, 31, 32, 33, 34}));
  EXPECT_EQ(TextoDe(out, "T_detail_r30_0_0_text"), "30");
  // The consumed count is the number of records finished on this page (5), while
  // nUltimoRegistroConsumido is the index of the last one (34).
  EXPECT_EQ(ctx.contexto->GetRegistrosDetalleConsumidosRuntime(), 5);
  EXPECT_EQ(ctx.contexto->nUltimoRegistroConsumido, 34);
}

TEST(TTable, APagePastTheLastRecordPrintsNone) {
  auto t = Tabla(R"({"cId":"T","nWidth":100,"nHeight":500,"hSections":{
    "detail":{"aLines":[{"aCells":[)" +
                 Celda(100, "L.id") + R"(]}]},
    "footer":{"aLines":[{"aCells":[)" +
                 Celda(100, "'Total ' + SUM.importe") + R"(]}]}}})");
  // Base 3 over 3 records leaves nothing to print. The footer shows the carried sum 6 (1 + 2 + 3),
  // kept because the reset is skipped.
  Value opciones = Opciones(Registros(3), 3);
  opciones.Set("hAcumuladoresIniciales", Value::NewMap({{"SUM.importe", 6}}));
  opciones.Set("lOmitirResetInicialAcumuladores", Value(true));
  ObjectTestContext ctx(opciones);
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_TRUE(RegistrosImpresos(out).empty());
  EXPECT_EQ(TextoDe(out, "T_footer_0_0_text"), "Total 6");
  EXPECT_EQ(ctx.contexto->GetRegistrosDetalleConsumidosRuntime(), 0);
}

TEST(TTable, LocalModeCountsFromTheRecordBase) {
  auto t = Tabla(kDetalleId);
  // Base 5 over 8 records gives three loop steps: indexes 0..2 appear in the ids and records 5..7
  // supply the data.
  Value opciones = Opciones(Registros(8), 5);
  opciones.Set("lRegistrosDetalleGlobalRuntime", Value(false));
  ObjectTestContext ctx(opciones);
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  // Loop indexes 0..2 name the ids; the records are 5..7 and so is the consumed mark.
  EXPECT_EQ(RegistrosImpresos(out), (std::vector<int64_t>{0, 1, 2}));
  // Loop index 1 is record 6, so the cell shows 6.
  EXPECT_EQ(TextoDe(out, "T_detail_r1_0_0_text"), "6");
  EXPECT_EQ(ctx.contexto->nUltimoRegistroConsumido, 7);
}

TEST(TTable, RecordsComeFromTheReportDataOrTheSamples) {
  const std::string plantilla =
      R"({"cId":"T","nWidth":100,"nHeight":500,"hSections":{"detail":{"aLines":[{"aCells":[)" +
      Celda(50, "LINEAS_FACTURA.CANTIDAD") + "," + Celda(50, "LINEAS_FACTURA.PRECIO") + R"(]}]}}})";
  {
    auto t = Tabla(plantilla);
    ObjectTestContext ctx;
    // Report data under DetalleVar. The table's formulas name LINEAS_FACTURA, so only that list
    // supplies records and VACIO is not printed. A field given as {"tipo","valor"} prints its
    // valor (2), and a plain number prints as is (5.25).
    ctx.conector->hDatos = (JsonDecode(R"({"DetalleVar":{"VACIO":[{}],"LINEAS_FACTURA":[
        {"CANTIDAD":{"tipo":"N","valor":2},"PRECIO":5.25}]}})"));
    const Value out = t->GenerarRenderizable(*ctx.contexto);
    EXPECT_EQ(RegistrosImpresos(out), (std::vector<int64_t>{0}));
    EXPECT_EQ(TextoDe(out, "T_detail_r0_0_0_text"), "2");
    EXPECT_EQ(TextoDe(out, "T_detail_r0_0_1_text"), "5.25");
  }
  {
    // With no report data the table prints four sample records; record 3's CANTIDAD shows 4 and
    // record 1's PRECIO shows 5.25.
    auto t = Tabla(plantilla);
    ObjectTestContext ctx;
    const Value out = t->GenerarRenderizable(*ctx.contexto);
    EXPECT_EQ(RegistrosImpresos(out), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(TextoDe(out, "T_detail_r3_0_0_text"), "4");
    EXPECT_EQ(TextoDe(out, "T_detail_r1_0_1_text"), "5.25");
  }
  {
    auto t = Tabla(plantilla);
    // An empty runtime list with lSemanticDataRuntime set prints no record, so no samples are made
    // up in that mode.
    Value opciones = Opciones(Value::NewList());
    opciones.Set("lSemanticDataRuntime", Value(true));
    ObjectTestContext ctx(opciones);
    EXPECT_TRUE(RegistrosImpresos(t->GenerarRenderizable(*ctx.contexto)).empty());
  }
}

TEST(TTable, AnEmptyRecordListOfARunPrintsNoRecord) {
  // An invoice without lines: the run names its (empty) record list, so no sample article is
  // invented and the record loop takes no step: nothing pushed, consumed, summed or reported.
  auto t = Tabla(R"({"cId":"T","nWidth":100,"nHeight":100,"hSections":{
      "header":{"aLines":[{"aCells":[)" +
                 Celda(100, "'Articulo'") + R"(]}]},
      "detail":{"aLines":[{"aCells":[)" +
                 Celda(100, "LINEAS_FACTURA.DESCRIPCION") + R"(]}]},
      "footer":{"aLines":[{"aCells":[)" +
                 Celda(100, "'Total ' + SUM.importe") + R"(]}]}}})");
  // Both record modes behave alike on an empty list. Only the header and footer lines print, the
  // footer sum is 0, the accumulators stay empty, no record is examined and the progress callback
  // is never called.
  for (const bool global : {true, false}) {
    Value opciones = Opciones(Value::NewList());
    opciones.Set("lRegistrosDetalleGlobalRuntime", Value(global));
    int llamadas = 0;
    opciones.Set("lProgressActive", Value(true));
    // Counts every call. The callback returns true, so a call would not stop the run and would
    // show up only in llamadas.
    opciones.Set("bProgressRecord", Value::Function([&llamadas](std::span<const Value>) {
                   ++llamadas;
                   return Value(true);
                 }));
    ObjectTestContext ctx(opciones);
    const Value out = t->GenerarRenderizable(*ctx.contexto);
    EXPECT_EQ(Lineas(out), (std::vector<std::string>{"T_header_line_0", "T_footer_line_0"}));
    EXPECT_EQ(TextoDe(out, "T_footer_0_0_text"), "Total 0");
    EXPECT_EQ(ctx.contexto->GetRegistrosDetalleConsumidosRuntime(), 0);
    EXPECT_EQ(JsonEncode(ctx.contexto->GetAcumuladores()), "{}");
    EXPECT_EQ(t->GetPerformanceDiagnostics().Get("nRecordsExamined").Int(), 0);
    EXPECT_EQ(llamadas, 0);
  }
}

TEST(TTable, AJobWithoutLinesPrintsNoSampleArticles) {
  // A full engine run in this order: template, job opened, a data variable, a detail schema for
  // LINEAS_FACTURA with no rows, job closed, then RunEngine. The schema alone declares the list,
  // so the table prints no sample articles.
  TKXEngine engine;
  engine.SetPlantillaContent(Value(R"({"cFormatVersion":"1.0","aObjects":[{"cType":"TTable",
      "cId":"T","nWidth":100,"nHeight":100,"hSections":{"detail":{"aLines":[{"aCells":[)" +
                                   Celda(100, "'Articulo ' + LINEAS_FACTURA.CODIGO_ARTICULO") +
                                   "]}]}}}]}"));
  engine.OpenJob();
  engine.SendDataVar(Value("FACTURA"), Value::NewMap({{"NUMERO", 7}}));
  engine.SendDetalleSchema(Value("LINEAS_FACTURA"), Value::NewMap({{"CODIGO_ARTICULO", ""}}));
  engine.CloseJob();
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  // On failure the engine's cLastError is printed with the assertion.
  ASSERT_TRUE(doc) << engine.cLastError;
  ASSERT_EQ(doc->TotalPaginas(), 1);
  const std::string pagina = JsonEncode(doc->GetPagina(Value(1)));
  // No "Articulo" text means no detail line printed, while the frame with id T must still be
  // present.
  EXPECT_EQ(pagina.find("Articulo"), std::string::npos) << pagina;
  EXPECT_NE(pagina.find("\"id\":\"T\""), std::string::npos);  // the table's frame is there
}

TEST(TTable, LineResetsNameTheirAccumulators) {
  // The group footer on L.id closes after the only record, and its reset list names TOTAL, SUM.IVA
  // and the number 5.
  auto t = Tabla(R"({"cId":"T","nHeight":500,"hSections":{
      "detail":{"aLines":[{"nHeight":5}]},
      "groupFooter":{"aLines":[{"cGroupExpression":"L.id","aResetAcumuladores":["TOTAL","SUM.IVA",5]}]}}})");
  // TOTAL and IVA add 1 and 2 per record, but the footer's reset leaves both at 0. "TOTAL" is
  // stored as SUM.TOTAL, "SUM.IVA" keeps its name and 5 names nothing.
  Value opciones = Opciones(Registros(1), 0, R"({"TOTAL":{"formula":"1"},"IVA":{"formula":"2"}})");
  ObjectTestContext ctx(opciones);
  t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(JsonEncode(ctx.contexto->GetAcumuladores()), R"({"SUM.TOTAL":0,"SUM.IVA":0})");
}

// ---- Line conditions and measures

TEST(TTable, LineConditionsSuppressionAndEmptyLines) {
  auto t = Tabla(R"({"cId":"T1","nWidth":100,"nHeight":500,"hSections":{"detail":{"aLines":[
      {"aCells":[)" +
                 Celda(100, "L.id") + R"(]},
      {"cConditionFormula":"L.id > 5","aCells":[)" +
                 Celda(100, "L.id") + R"(]},
      {"cSuppressCondition":"L.id == 1","aCells":[)" +
                 Celda(100, "L.id") + R"(]},
      {"lIgnoreEmpty":true,"aCells":[)" +
                 Celda(100, "\"  \"") + R"(]},
      {"lIgnoreEmpty":true,"aCells":[{"nWidth":100}]},
      {"cConditionFormula":"1 +* 2"}]}}})");
  ObjectTestContext ctx(Opciones(Registros(2)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(Lineas(out), (std::vector<std::string>{"T1_detail_r0_line_0", "T1_detail_r0_line_2",
                                                   "T1_detail_r1_line_0"}));
  const std::vector<std::string> avisos = ctx.Avisos();
  auto cuenta = [&](const std::string& w) { return std::count(avisos.begin(), avisos.end(), w); };
  // Warnings name the line index in brackets and come once per record that reaches the line. The
  // false and invalid conditions show up twice each, the invalid one under two different messages,
  // and the suppression once, for record 1.
  EXPECT_EQ(cuenta("Linea de tabla detail no visible en T1[1]: condicion falsa"), 2);
  EXPECT_EQ(cuenta("Linea de tabla detail suprimida en T1[2]"), 1);
  EXPECT_EQ(cuenta("Linea de tabla detail no visible en T1[5]: condicion no valida"), 2);
  EXPECT_EQ(cuenta("Condicion no valida en linea de tabla detail T1[5]: 1 +* 2"), 2);
}

TEST(TTable, DesignerModeShowsEveryLine) {
  // Outside designer mode every line here would be hidden, and the page break condition is always
  // true.
  auto t = Tabla(R"({"cId":"T","nWidth":100,"nHeight":500,"cPageBreakCondition":".T.",
      "hSections":{"detail":{"aLines":[{"cConditionFormula":".F."},
      {"cSuppressCondition":".T."},{"lIgnoreEmpty":true}]}}})");
  Value opciones = Opciones(Registros(2));
  opciones.Set("modoEjecucion", Value("disenador"));
  ObjectTestContext ctx(opciones);
  // Three lines for each of the two records: nothing is hidden, no page is broken and no warning
  // is raised.
  EXPECT_EQ(Lineas(t->GenerarRenderizable(*ctx.contexto)).size(), 6u);
  EXPECT_TRUE(ctx.Avisos().empty());
}

TEST(TTable, LinesFitWithTheLayoutTolerance) {
  // Body of 20 mm: two 8 mm lines fit (16 <= 20.25), the third does not; the split record
  // carries its printed lines in the table's continuation.
  auto t = Tabla(R"({"cId":"T","nWidth":100,"nHeight":20,"hSections":{"detail":{"aLines":[
      {"lKeepTogether":false},{},{}]}}})");
  ObjectTestContext ctx(Opciones(Registros(3)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(Lineas(out), (std::vector<std::string>{"T_detail_r0_line_0", "T_detail_r0_line_1"}));
  // Record 0 is not finished, so it is not consumed, and the continuation for table T names record
  // 0 with nLinea 2.
  EXPECT_EQ(ctx.contexto->GetRegistrosDetalleConsumidosRuntime(), 0);
  EXPECT_EQ(JsonEncode(ctx.contexto->GetContinuacionesTabla()),
            R"({"T":{"nRegistro":0,"nLinea":2}})");
}

TEST(TTable, InvalidPageBreakConditionIsACriticalError) {
  auto t = Tabla(R"({"cId":"T","nHeight":500,"cPageBreakCondition":"1 +* 2",
      "hSections":{"detail":{"aLines":[{}]}}})");
  ObjectTestContext ctx(Opciones(Registros(3)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(RegistrosImpresos(out).size(), 3u);  // the page goes on
  // The message must start with this text; rfind at position 0 is a prefix test, so anything after
  // it is allowed.
  EXPECT_EQ(ctx.contexto->GetErrorCriticoComposicion().rfind(
                "Condicion de salto no valida en tabla T: 1 +* 2", 0),
            0u);
}

TEST(TTable, PageBreakConditionStartsANewPage) {
  // The condition is true only for record 3.
  auto t = Tabla(R"({"cId":"T","nHeight":500,"cPageBreakCondition":"L.id == 3",
      "hSections":{"detail":{"aLines":[{}]}}})");
  const Recorrido rec = Paginar(*t, Registros(6));
  ASSERT_EQ(rec.paginas.size(), 2u);
  // The first page ends before record 3. On the second page record 3 is already at the top, so its
  // true condition does not break again and records 3..5 print together.
  EXPECT_EQ(RegistrosImpresos(rec.paginas[0]), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(RegistrosImpresos(rec.paginas[1]), (std::vector<int64_t>{3, 4, 5}));
}

// ---- Grouping

// Two grouping levels: header and footer line 0 on L.a, line 1 on L.b.
std::string DosNiveles(double alto) {
  return R"({"cId":"T","nWidth":100,"nHeight":)" + JsonEncode(Value(alto)) +
         R"(,"hSections":{
      "header":{"aLines":[{"nHeight":6}]},
      "detail":{"aLines":[{"nHeight":5,"aCells":[)" +
         Celda(100, "L.id") + R"(]}]},
      "footer":{"aLines":[{"nHeight":6,"aCells":[)" +
         Celda(100, "SUM.importe") + R"(]}]},
      "groupHeader":{"aLines":[{"nHeight":4,"cGroupExpression":"L.a","lRepeatAsHeader":true},
                               {"nHeight":4,"cGroupExpression":"L.b"}]},
      "groupFooter":{"aLines":[{"nHeight":4,"cGroupExpression":"L.a"},
                               {"nHeight":4,"cGroupExpression":"L.b"}]}}})";
}

TEST(TTable, TwoGroupingLevelsPrintOnlyTheLevelsThatChange) {
  auto t = Tabla(DosNiveles(500));
  const Value registros = JsonDecode(R"([{"L.id":0,"L.a":"a1","L.b":"b1"},
      {"L.id":1,"L.a":"a1","L.b":"b2"},{"L.id":2,"L.a":"a2","L.b":"b3"}])");
  ObjectTestContext ctx(Opciones(registros));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(Lineas(out),
            (std::vector<std::string>{
                "T_header_line_0", "T_groupHeader_r0_line_0", "T_groupHeader_r0_line_1",
                "T_detail_r0_line_0", "T_groupFooter_r0_line_1", "T_groupHeader_r1_line_1",
                "T_detail_r1_line_0", "T_groupFooter_r1_line_0", "T_groupFooter_r1_line_1",
                "T_groupHeader_r2_line_0", "T_groupHeader_r2_line_1", "T_detail_r2_line_0",
                "T_groupFooter_r2_line_0", "T_groupFooter_r2_line_1", "T_footer_line_0"}));
}

Value RegistrosDosNiveles(int n) {
  return Registros(n, [](int i, Value& r) {
    // Numbers: group values need not be texts.
    r.Set("L.a", Value(static_cast<int64_t>(i / 7)));
    // With i / 7 and i / 3 the boundaries cross. Record 7 starts L.a = 1 while L.b stays 2 from
    // record 6, so an outer change meets a repeated inner value.
    r.Set("L.b", Value(static_cast<int64_t>(i / 3)));
  });
}

// The body lines of a run (no table header or footer, no repeated group header).
std::vector<std::string> Cuerpo(const std::vector<Value>& paginas) {
  // "_header_" and "_footer_" are lower case, so they match only the table's own header and footer
  // lines, never "_groupHeader_" or "_groupFooter_". "Repeat" drops group header lines repeated at
  // a page top.
  std::vector<std::string> ids;
  for (const Value& p : paginas)
    for (const std::string& id : Lineas(p))
      if (id.find("_header_") == std::string::npos && id.find("_footer_") == std::string::npos &&
          id.find("Repeat") == std::string::npos)
        ids.push_back(id);
  return ids;
}

TEST(TTable, TwoGroupingLevelsAcrossPageBoundaries) {
  const Value registros = RegistrosDosNiveles(30);
  auto larga = Tabla(DosNiveles(2000));
  ObjectTestContext ctx(Opciones(registros));
  // A 2000 mm table holds all 30 records on one page, and its body lines are the reference every
  // paged run must reproduce.
  const std::vector<std::string> esperado = Cuerpo({larga->GenerarRenderizable(*ctx.contexto)});

  // Heights that end pages at different points, including fractions of a millimetre.
  for (double alto : {40.0, 47.5, 61.0, 80.0}) {
    auto t = Tabla(DosNiveles(alto));
    const Recorrido rec = Paginar(*t, registros);
    EXPECT_EQ(Cuerpo(rec.paginas), esperado) << alto;
    EsperarCadaRegistroUnaVez(rec, 30);
    int64_t total = 0;
    for (size_t p = 0; p < rec.paginas.size(); ++p) {
      const Value& pagina = rec.paginas[p];
      // Adds record r's importe, r + 1, to the total of everything printed so far.
      for (int64_t r : RegistrosImpresos(pagina)) total += r + 1;
      // Each page's footer shows the sum of the records printed so far.
      EXPECT_EQ(TextoDe(pagina, "T_footer_0_0_text"), std::to_string(total)) << alto << " " << p;
      // A page that starts inside an L.a group repeats that group's flagged header line first.
      const std::vector<std::string> lineas = Lineas(pagina);
      // lineas[0] is the table header. When the next line is not a newly opened group header, the
      // page continues a group and must begin with a repeated header.
      if (p > 0 && lineas.size() > 1 && lineas[1].find("_groupHeader_r") == std::string::npos) {
        EXPECT_NE(lineas[1].find("_groupHeaderRepeat_r"), std::string::npos) << alto << " " << p;
      }
    }
  }
}

TEST(TTable, GroupValuesCompareByKindButSignaturesByText) {
  // 10 and 10.00 are one value for the line filter but different signatures: the second record
  // starts a group, and its header line on that expression is filtered out.
  auto t = Tabla(R"({"cId":"T","nHeight":500,"hSections":{"detail":{"aLines":[{}]},
      "groupHeader":{"aLines":[{"cGroupExpression":"L.g"},{"cGroupExpression":"L.g"}]}}})");
  // The third record holds the string "10", a value of another kind. It opens a group and both its
  // header lines print.
  Value registros = JsonDecode(R"([{"L.g":10},{"L.g":10.00},{"L.g":"10"}])");
  ObjectTestContext ctx(Opciones(registros));
  EXPECT_EQ(Lineas(t->GenerarRenderizable(*ctx.contexto)),
            (std::vector<std::string>{"T_groupHeader_r0_line_0", "T_groupHeader_r0_line_1",
                                      "T_detail_r0_line_0", "T_detail_r1_line_0",
                                      "T_groupHeader_r2_line_0", "T_groupHeader_r2_line_1",
                                      "T_detail_r2_line_0"}));
}

TEST(TTable, ARecordStartsAGroupWhenTheExpressionTextOfItsValuesChanges) {
  // Two break expressions over values of every plain kind, repeated and mixed at random: a
  // group starts exactly where the expression text of the record's values differs from the
  // previous record's (2 and "2" differ, 2.5 and 2.5 do not).
  auto t = Tabla(R"({"cId":"T","nHeight":100000,"hGroup":{"aBreakExpressions":["L.g","L.h"]},
      "hSections":{"detail":{"aLines":[{}]},"groupHeader":{"aLines":[{}]}}})");
  // firmas holds one signature per record. The expectation comes from those signatures alone: a
  // header line for record 0 and wherever a signature differs from the previous one, then each
  // record's detail line.
  const GruposAlAzar grupos = RegistrosDeGruposAlAzar(7, 400);
  const Value& registros = grupos.registros;
  std::vector<std::string> esperado;
  for (size_t i = 0; i < grupos.firmas.size(); ++i) {
    if (i == 0 || grupos.firmas[i] != grupos.firmas[i - 1])
      esperado.push_back("T_groupHeader_r" + std::to_string(i) + "_line_0");
    esperado.push_back("T_detail_r" + std::to_string(i) + "_line_0");
  }
  ObjectTestContext ctx(Opciones(registros));
  EXPECT_EQ(Lineas(t->GenerarRenderizable(*ctx.contexto)), esperado);
}

TEST(TTable, EmptyGroupValuesAreSkippedWhenAsked) {
  // %F marks where the group footer object opens; the lambda below replaces it with that opening
  // plus lAlsoOnEmptyGroup.
  const std::string secciones = R"(,"hSections":{"detail":{"aLines":[{}]},
      "groupHeader":{"aLines":[{}]},"groupFooter":%F,"aLines":[{}]}}})";
  auto plantilla = [&](bool tambien) {
    std::string s = std::string(R"({"cId":"T","nHeight":500,"hGroup":{"cBreakExpression":"L.g",
        "lSkipEmptyValues":true})") +
                    secciones;
    s.replace(s.find("%F"), 2,
              tambien ? R"({"lAlsoOnEmptyGroup":true)" : R"({"lAlsoOnEmptyGroup":false)");
    return s;
  };
  // Two records in group "x", then two whose value is a single space, which counts as empty.
  const Value registros = JsonDecode(R"([{"L.g":"x"},{"L.g":"x"},{"L.g":" "},{"L.g":" "}])");
  {
    auto t = Tabla(plantilla(false));
    ObjectTestContext ctx(Opciones(registros));
    // The blank group gets no header, and without lAlsoOnEmptyGroup no footer either, so records 2
    // and 3 print bare.
    EXPECT_EQ(Lineas(t->GenerarRenderizable(*ctx.contexto)),
              (std::vector<std::string>{"T_groupHeader_r0_line_0", "T_detail_r0_line_0",
                                        "T_detail_r1_line_0", "T_groupFooter_r1_line_0",
                                        "T_detail_r2_line_0", "T_detail_r3_line_0"}));
  }
  {
    auto t = Tabla(plantilla(true));
    ObjectTestContext ctx(Opciones(registros));
    // With the flag the blank group still has no header, but its footer prints after record 3.
    EXPECT_EQ(Lineas(t->GenerarRenderizable(*ctx.contexto)),
              (std::vector<std::string>{"T_groupHeader_r0_line_0", "T_detail_r0_line_0",
                                        "T_detail_r1_line_0", "T_groupFooter_r1_line_0",
                                        "T_detail_r2_line_0", "T_detail_r3_line_0",
                                        "T_groupFooter_r3_line_0"}));
  }
}

TEST(TTable, GroupExpressionsMayBeFormulas) {
  // The break expression is a comparison that is false for records 0 and 1 and true for 2 and 3,
  // which makes two groups. Only footers are defined, so each group shows just its footer after
  // its last record.
  auto t = Tabla(R"json({"cId":"T","nHeight":500,"hGroup":{"cBreakExpression":"L.id > 1"},
      "hSections":{"detail":{"aLines":[{}]},"groupFooter":{"aLines":[{}]}}})json");
  ObjectTestContext ctx(Opciones(Registros(4)));
  EXPECT_EQ(Lineas(t->GenerarRenderizable(*ctx.contexto)),
            (std::vector<std::string>{"T_detail_r0_line_0", "T_detail_r1_line_0",
                                      "T_groupFooter_r1_line_0", "T_detail_r2_line_0",
                                      "T_detail_r3_line_0", "T_groupFooter_r3_line_0"}));
}

// ---- Nested grouping levels

// A group line of one text cell: its level (blank: the break expression), what it shows and
// the sum it resets.
std::string LineaDeNivel(std::string_view nivel, std::string_view texto,
                         std::string_view reinicia = "", std::string_view claves = "") {
  // Every level line is 4 mm with one 100 mm cell. A blank nivel leaves out cGroupExpression.
  // reinicia names a single accumulator to reset. claves is spliced in raw and must start with a
  // comma.
  std::string s = R"({"nHeight":4)";
  if (!nivel.empty()) s += R"(,"cGroupExpression":)" + JsonEncode(Value(nivel));
  if (!reinicia.empty()) s += R"(,"aResetAcumuladores":[")" + std::string(reinicia) + R"("])";
  return s + std::string(claves) + R"(,"aCells":[)" + Celda(100, texto) + "]}";
}

std::string TablaDeNiveles(std::string_view grupo, const std::vector<std::string>& cabeceras,
                           const std::vector<std::string>& pies, double alto = 1000) {
  // Joins the lines with commas into an {"aLines":[...]} section.
  auto seccion = [](const std::vector<std::string>& lineas) {
    std::string s = R"({"aLines":[)";
    for (size_t k = 0; k < lineas.size(); ++k) s += (k ? "," : "") + lineas[k];
    return s + "]}";
  };
  // grupo is raw JSON for hGroup. nTop is 0, and the default 1000 mm height leaves room for every
  // line on one page.
  return R"({"cId":"T","nWidth":100,"nTop":0,"nHeight":)" + JsonEncode(Value(alto)) +
         R"(,"hGroup":)" + std::string(grupo) + R"(,"hSections":{"detail":)" +
         seccion({LineaDeNivel("", "'D ' + L.v")}) + R"(,"groupHeader":)" + seccion(cabeceras) +
         R"(,"groupFooter":)" + seccion(pies) + "}}";
}

// The texts a page shows, in order; a repeated group header line's marked with '*'.
std::string TextosDeNiveles(const Value& out) {
  std::string s;
  for (const Value& o : out.AsList()) {
    // Only text objects are read, so line rectangles and borders do not appear. A repeated
    // header's text gets a leading *.
    if (o.Get("tipo").Str() != "texto") continue;
    if (!s.empty()) s += " | ";
    if (ValueString(o.Get("id")).find("groupHeaderRepeat") != std::string::npos) s += "*";
    s += ValueString(o.Get("texto"));
  }
  return s;
}

// Three sums over the same amount, one per level, each reset by the lines that name it.
const char* kSumasDeNiveles = R"({"REG":{"formula":"L.v"},"PAI":{"formula":"L.v"},
    "CIU":{"formula":"L.v"}})";

// Region, country and city of each record, and the amount it adds.
Value RegistrosDeNiveles(const std::vector<std::array<const char*, 3>>& lugares) {
  Value lista = Value::NewList();
  int64_t v = 1;
  for (const auto& [r, p, c] : lugares) {
    lista.Push(Value::NewMap({{"L.r", r}, {"L.p", p}, {"L.c", c}, {"L.v", v}}));
    // Amounts double: 1, 2, 4, 8, 16. Any sum therefore names its records, e.g. 12 = 4 + 8 is
    // records 2 and 3.
    v *= 2;
  }
  return lista;
}

// A change of a level starts every level inside it: the inner lines print and the inner sums
// restart there, even where an inner value repeats across the change. Which level is inside
// which follows the layout of the group lines.
TEST(TTable, ALevelThatChangesStartsEveryLevelInsideIt) {
  const std::string pais = "L.p", ciudad = "L.c";
  const std::string cabP = LineaDeNivel(pais, "'P ' + L.p", "PAI");
  const std::string cabC = LineaDeNivel(ciudad, "'C ' + L.c", "CIU");
  const std::string pieC = LineaDeNivel(ciudad, "'c ' + L.c + '=' + SUM.CIU");
  const std::string pieP = LineaDeNivel(pais, "'p ' + L.p + '=' + SUM.PAI");
  // Record 2 (PT, Vigo) changes country while the city repeats. The full output prints a new city
  // header there and restarts SUM.CIU, so the second "c Vigo" shows 4, not 6.
  const Value vigo = RegistrosDeNiveles(
      {{"", "ES", "Lugo"}, {"", "ES", "Vigo"}, {"", "PT", "Vigo"}, {"", "PT", "Porto"}});
  const std::string vigoEntero =
      "P ES | C Lugo | D 1 | c Lugo=1 | C Vigo | D 2 | c Vigo=2 | p ES=3 | P PT | C Vigo | "
      "D 4 | c Vigo=4 | C Porto | D 8 | c Porto=8 | p PT=12";
  struct Caso {
    const char* nombre;
    std::string tabla;
    Value registros;
    std::string esperado;
  };
  // Footer lines alone order the levels by their own order, and a lone inner header relies on the
  // footers to place the outer level. An unnamed break expression adds no country lines, yet a
  // country change still reopens the city. A break expression in blank-level lines nests inside
  // the country level and gives the full output. 10 against an equal Real value is no change, so
  // Vigo continues across it.
  const std::vector<Caso> casos = {
      {"two levels: a new country whose first city is the last one's",
       TablaDeNiveles("{}", {cabP, cabC}, {pieC, pieP}), vigo, vigoEntero},
      {"three levels: a new region whose country and city repeat",
       TablaDeNiveles("{}", {LineaDeNivel("L.r", "'R ' + L.r", "REG"), cabP, cabC},
                      {pieC, pieP, LineaDeNivel("L.r", "'r ' + L.r + '=' + SUM.REG")}),
       RegistrosDeNiveles({{"N", "ES", "Vigo"}, {"S", "ES", "Vigo"}, {"S", "PT", "Vigo"}}),
       "R N | P ES | C Vigo | D 1 | c Vigo=1 | p ES=1 | r N=1 | R S | P ES | C Vigo | D 2 | "
       "c Vigo=2 | p ES=2 | P PT | C Vigo | D 4 | c Vigo=4 | p PT=4 | r S=6"},
      {"footer lines alone: the inner level's stands above the outer's",
       TablaDeNiveles("{}", {},
                      {LineaDeNivel(ciudad, "'c ' + L.c + '=' + SUM.CIU", "CIU"),
                       LineaDeNivel(pais, "'p ' + L.p + '=' + SUM.PAI", "PAI")}),
       vigo,
       "D 1 | c Lugo=1 | D 2 | c Vigo=2 | p ES=3 | D 4 | c Vigo=4 | D 8 | c Porto=8 | p PT=12"},
      {"the inner level's header alone: the footer lines place the outer level",
       TablaDeNiveles("{}", {cabC},
                      {pieC, LineaDeNivel(pais, "'p ' + L.p + '=' + SUM.PAI", "PAI")}),
       vigo,
       "C Lugo | D 1 | c Lugo=1 | C Vigo | D 2 | c Vigo=2 | p ES=3 | C Vigo | D 4 | c Vigo=4 | "
       "C Porto | D 8 | c Porto=8 | p PT=12"},
      {"a break expression that no line names is outside the lines' levels",
       TablaDeNiveles(R"({"cBreakExpression":"L.p"})", {cabC}, {pieC}), vigo,
       "C Lugo | D 1 | c Lugo=1 | C Vigo | D 2 | c Vigo=2 | C Vigo | D 4 | c Vigo=4 | C Porto | "
       "D 8 | c Porto=8"},
      {"a break expression inside the level whose header stands above its lines",
       TablaDeNiveles(R"({"cBreakExpression":"L.p + '/' + L.c"})",
                      {cabP, LineaDeNivel("", "'C ' + L.c", "CIU")},
                      {LineaDeNivel("", "'c ' + L.c + '=' + SUM.CIU"), pieP}),
       vigo, vigoEntero},
      {"an outer value of another kind but equal starts no inner level",
       TablaDeNiveles("{}", {cabP, cabC}, {pieC, pieP}),
       Value::NewList({Value::NewMap({{"L.p", 10}, {"L.c", "Vigo"}, {"L.v", 1}}),
                       Value::NewMap({{"L.p", Value::Real(10, 2)}, {"L.c", "Vigo"}, {"L.v", 2}}),
                       Value::NewMap({{"L.p", Value::Real(10, 2)}, {"L.c", "Lugo"}, {"L.v", 4}})}),
       "P 10 | C Vigo | D 1 | D 2 | c Vigo=3 | C Lugo | D 4 | c Lugo=4 | p 10=7"},
  };
  for (const Caso& c : casos) {
    auto t = Tabla(c.tabla);
    ObjectTestContext ctx(Opciones(c.registros, 0, kSumasDeNiveles));
    EXPECT_EQ(TextosDeNiveles(t->GenerarRenderizable(*ctx.contexto)), c.esperado) << c.nombre;
    // Every case must also render without warnings.
    EXPECT_EQ(ctx.Avisos(), std::vector<std::string>{}) << c.nombre;
  }
}

// A page that begins inside both levels repeats both; one that begins a new country whose
// first city is the last one's repeats nothing and prints both headers as new.
TEST(TTable, APageThatBeginsANewOuterGroupRepeatsNoInnerLevel) {
  // Spliced in through claves, this flag makes both header lines repeat at a page top.
  const std::string repite = R"(,"lRepeatAsHeader":true)";
  auto t = Tabla(TablaDeNiveles("{}",
                                {LineaDeNivel("L.p", "'P ' + L.p", "PAI", repite),
                                 LineaDeNivel("L.c", "'C ' + L.c", "CIU", repite)},
                                {LineaDeNivel("L.c", "'c ' + L.c + '=' + SUM.CIU"),
                                 LineaDeNivel("L.p", "'p ' + L.p + '=' + SUM.PAI")},
                                20));
  const Value registros = RegistrosDeNiveles({{"", "ES", "Vigo"},
                                              {"", "ES", "Vigo"},
                                              {"", "ES", "Vigo"},
                                              {"", "PT", "Vigo"},
                                              {"", "PT", "Vigo"}});
  const Recorrido rec = Paginar(*t, registros, kSumasDeNiveles);
  std::vector<std::string> paginas;
  for (const Value& p : rec.paginas) paginas.push_back(TextosDeNiveles(p));
  // Page 2 begins inside ES/Vigo and repeats both headers (marked *), and its footers show 1 + 2 +
  // 4 = 7. Page 3 begins a new country whose first city is again Vigo, so both headers print as
  // new. Page 4 repeats both and closes with 8 + 16 = 24.
  EXPECT_EQ(paginas, (std::vector<std::string>{
                         "P ES | C Vigo | D 1 | D 2", "*P ES | *C Vigo | D 4 | c Vigo=7 | p ES=7",
                         "P PT | C Vigo | D 8", "*P PT | *C Vigo | D 16 | c Vigo=24 | p PT=24"}));
}

// ---- Line and cell rendering

TEST(TTable, IdsNameSectionRecordLineAndCell) {
  auto t = Tabla(R"({"cId":"T1","nWidth":100,"nHeight":500,"hSections":{
      "header":{"aLines":[{}]},
      "detail":{"aLines":[{},{},{"aCells":[)" +
                 Celda(40, "\"a\"") + "," + Celda(60, "\"b\"") + R"(]}]}}})");
  // Base 41 of 50, so the first record's ids carry r41. Cell text ids add the line and cell index,
  // and vertical separator ids add "_v_" plus line and cell. Header ids have no record part.
  ObjectTestContext ctx(Opciones(Registros(50), 41));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  for (const char* id : {"T1_header_line_0", "T1_header_line_0_border", "T1_detail_r41_line_2",
                         "T1_detail_r41_line_2_border", "T1_detail_r41_2_0_text",
                         "T1_detail_r41_2_1_text", "T1_detail_r41_v_2_1"})
    EXPECT_TRUE(Buscar(out, id)) << id;
}

TEST(TTable, LinePositionsBackgroundsAndZebra) {
  auto t = Tabla(R"({"cId":"T","nLeft":10,"nTop":5,"nWidth":100,"nHeight":500,"nZIndex":3,
      "hSections":{
      "detail":{"aLines":[{"aCells":[{"nWidth":60}],"hZebraPattern":{"lEnabled":true},
                            "hBackground":{"cColor":"#ABCDEF"}},
                          {"aCells":[{"nWidth":60}],"hReservedSpace":{"nLeft":3},
                           "hBackground":{"cColor":"red"}}]},
      "groupHeader":{"aLines":[{"aCells":[{"nWidth":60,"hBackground":{"cColor":"#00FF00",
                      "nFillOpacity":2}}],"hBackground":{"cColor":"#ABCDEF"}}]}},
      "hGroup":{"cBreakExpression":"L.id"}})");
  // Base 30 is an even record, so the zebra pattern starts on its first colour.
  ObjectTestContext ctx(Opciones(Registros(40), 30));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  const Value* detalle = Buscar(out, "T_detail_r30_line_0");
  ASSERT_TRUE(detalle);
  EXPECT_DOUBLE_EQ(detalle->Get("x").Double(), 30.0);      // centred: 10 + (100 - 60) / 2
  EXPECT_EQ(detalle->Get("colorFondo").Str(), "#ffffff");  // zebra, even record
  EXPECT_EQ(Buscar(out, "T_detail_r31_line_0")->Get("colorFondo").Str(), "#f3f4f6");
  EXPECT_DOUBLE_EQ(Buscar(out, "T_detail_r30_line_1")->Get("x").Double(), 13.0);
  EXPECT_EQ(Buscar(out, "T_detail_r30_line_1")->Get("colorFondo").Str(), "transparent");
  const Value* cabecera = Buscar(out, "T_groupHeader_r30_line_0");
  EXPECT_DOUBLE_EQ(cabecera->Get("x").Double(), 10.0);  // group headers are not centred
  EXPECT_EQ(cabecera->Get("colorFondo").Str(), "#abcdef");
  const Value* fondo = Buscar(out, "T_groupHeader_r30_0_0_cell_bg");
  ASSERT_TRUE(fondo);
  EXPECT_EQ(fondo->Get("colorFondo").Str(), "#00ff00");
  // A fill opacity of 2 comes out as 1.
  EXPECT_EQ(fondo->Get("opacidadRelleno").Int(), 1);
  // Cell backgrounds sit at the table's nZIndex 3 plus 0.02, lines at 3 plus 0.01.
  EXPECT_DOUBLE_EQ(fondo->Get("zIndex").Double(), 3.02);
  EXPECT_DOUBLE_EQ(detalle->Get("zIndex").Double(), 3.01);
  EXPECT_FALSE(Buscar(out, "T_detail_r30_0_0_cell_bg"));  // a transparent cell has none
  std::vector<std::string> claves;
  for (const Map::Entry& e : detalle->AsMap()) claves.push_back(std::string(e.key.Str()));
  // 28 keys in a fixed order, with redondeoMm as the 19th.
  EXPECT_EQ(claves.size(), 28u);
  EXPECT_EQ(claves[18], "redondeoMm");
}

TEST(TTable, ColourFormulasOfLinesAreStrict) {
  // The background formula yields "transparent", which is refused with a warning and drawn as
  // #000000. The border formula's #A0B0C0 is accepted and lower-cased.
  auto t = Tabla(R"({"cId":"T","nHeight":500,"hSections":{"detail":{"aLines":[
      {"hBackground":{"cColorFormula":"\"transparent\""},
       "hBorder":{"cColorFormula":"\"#A0B0C0\""}}]}}})");
  ObjectTestContext ctx(Opciones(Registros(1)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  const Value* linea = Buscar(out, "T_detail_r0_line_0");
  EXPECT_EQ(linea->Get("colorFondo").Str(), "#000000");
  EXPECT_EQ(linea->Get("colorBorde").Str(), "#a0b0c0");
  EXPECT_EQ(ctx.Avisos(), (std::vector<std::string>{"Color no valido en T: \"transparent\""}));
}

TEST(TTable, TextCellsLoseTrailingSpaces) {
  // The literal ends in three spaces, and the text object shows only abc.
  auto t = Tabla(R"({"cId":"T","nHeight":500,"hSections":{"detail":{"aLines":[{"aCells":[)" +
                 Celda(80, "\"abc   \"") + "]}]}}}");
  ObjectTestContext ctx(Opciones(Registros(1)));
  EXPECT_EQ(TextoDe(t->GenerarRenderizable(*ctx.contexto), "T_detail_r0_0_0_text"), "abc");
}

TEST(TTable, CellTextsAreRenderedOncePerRecord) {
  // The ignore-empty test pre-renders the cell; the printed line reuses that result.
  auto t = Tabla(R"({"cId":"T","nHeight":500,"hSections":{"detail":{"aLines":[{"lIgnoreEmpty":true,
      "aCells":[)" +
                 Celda(80, "L.id") + "]}]}}}");
  ObjectTestContext ctx(Opciones(Registros(3)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  const Value* texto = Buscar(out, "T_detail_r2_0_0_text");
  ASSERT_TRUE(texto);
  EXPECT_EQ(texto->Get("texto").Str(), "2");
  // Two 8 mm records stand above it, so record 2 starts at 16 mm.
  EXPECT_DOUBLE_EQ(texto->Get("y").Double(), 16.0);
  // One cell object serves all three records, and nothing is left in the render cache after the
  // page.
  EXPECT_EQ(t->hCellObjectCache.Len(), 1u);
  EXPECT_EQ(t->hCellRenderCache.Len(), 0u);
}

// ---- Borders and separators

TEST(TTable, AdjacentLinesShareOneBorder) {
  auto t = Tabla(R"({"cId":"T","nWidth":100,"nHeight":500,"hSections":{"detail":{"aLines":[
      {},{},{"aCells":[{"nWidth":50}]},{},{"hBorder":{"lTop":false,"lBottom":false,"lLeft":false,
      "lRight":false}}]}}})");
  ObjectTestContext ctx(Opciones(Registros(1)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  auto superior = [&](const char* id) { return Buscar(out, id)->Get("bordeSuperior").Bool(); };
  EXPECT_TRUE(superior("T_detail_r0_line_0"));
  EXPECT_FALSE(superior("T_detail_r0_line_1"));
  EXPECT_FALSE(superior("T_detail_r0_line_1_border"));
  EXPECT_TRUE(superior("T_detail_r0_line_2"));  // narrower, centred elsewhere
  // The full-width line after the narrow one: the nearest full-width bottom border is two
  // lines up, not at its top.
  EXPECT_TRUE(superior("T_detail_r0_line_3"));
  // A line with no sides gets no border overlay at all.
  EXPECT_FALSE(Buscar(out, "T_detail_r0_line_4_border"));
  // Border width 0 is drawn at 0.1 mm.
  EXPECT_DOUBLE_EQ(Buscar(out, "T_detail_r0_line_0")->Get("grosorBorde").Double(), 0.1);
}

TEST(TTable, BorderRoundingAndSeparators) {
  // Four 20 mm cells in 80 mm; cells 1 and 2 turn off the sides they share.
  auto t = Tabla(R"({"cId":"T","nWidth":80,"nHeight":500,"hSections":{"detail":{"aLines":[
      {"hBorder":{"nRounded":50},"aCells":[{"nWidth":20},{"nWidth":20,"hBorder":{"lRight":false}},
        {"nWidth":20,"hBorder":{"lLeft":false}},{"nWidth":20}]},
      {"hBorder":{"nRounded":150,"nWidth":0.5}}]}}})");
  ObjectTestContext ctx(Opciones(Registros(1)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  // nRounded 50 gives 2 mm and 150 gives 4 mm.
  EXPECT_DOUBLE_EQ(Buscar(out, "T_detail_r0_line_0")->Get("redondeoMm").Double(), 2.0);
  EXPECT_DOUBLE_EQ(Buscar(out, "T_detail_r0_line_1")->Get("redondeoMm").Double(), 4.0);
  EXPECT_TRUE(Buscar(out, "T_detail_r0_v_0_1"));
  // No separator between cells 1 and 2, since neither draws that side.
  EXPECT_FALSE(Buscar(out, "T_detail_r0_v_0_2"));
  const Value* trazo = Buscar(out, "T_detail_r0_v_0_3");
  ASSERT_TRUE(trazo);
  // The boundary after the third cell is at 60 mm. The 0.1 mm stroke is centred on it, so x = 60 -
  // 0.05.
  EXPECT_DOUBLE_EQ(trazo->Get("x").Double(), 59.95);
  EXPECT_EQ(trazo->AsMap().size(), 27u);
}

TEST(TTable, FixedSeparatorsSpanTheBody) {
  auto t = Tabla(R"({"cId":"T","nLeft":10,"nWidth":100,"nHeight":100,"lFixedSeparators":true,
      "hSections":{"header":{"aLines":[{"nHeight":10}]},
      "detail":{"aLines":[{"aCells":[{"nWidth":30},{"nWidth":30},{"nWidth":40}]}]},
      "footer":{"aLines":[{"nHeight":10}]}}})");
  // The body runs from below the 10 mm header to the 10 mm footer of the 100 mm box.
  ObjectTestContext ctx(Opciones(Registros(3)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  const Value* bordes = Buscar(out, "T_fixed_sep_edges");
  ASSERT_TRUE(bordes);
  EXPECT_DOUBLE_EQ(bordes->Get("x").Double(), 10.0);
  // The edges start 10 mm down, just below the header line.
  EXPECT_DOUBLE_EQ(bordes->Get("y").Double(), 10.0);
  EXPECT_DOUBLE_EQ(bordes->Get("ancho").Double(), 100.0);
  EXPECT_DOUBLE_EQ(bordes->Get("alto").Double(), 80.2);  // down to the footer, a little below
  EXPECT_EQ(bordes->AsMap().size(), 23u);
  // Separators sit at the inner boundaries 10 + 30 and 10 + 60, less half the 0.1 mm stroke. The
  // table's right edge gets none.
  EXPECT_DOUBLE_EQ(Buscar(out, "T_fixed_sep_0")->Get("x").Double(), 39.95);
  EXPECT_DOUBLE_EQ(Buscar(out, "T_fixed_sep_1")->Get("x").Double(), 69.95);
  EXPECT_FALSE(Buscar(out, "T_fixed_sep_2"));
  EXPECT_FALSE(Buscar(out, "T_detail_r0_v_0_1"));  // detail lines draw no strokes of their own
  EXPECT_FALSE(Buscar(out, "T_detail_r0_line_0")->Get("bordeIzquierdo").Bool());
  // After the body, before the footer.
  const std::vector<std::string> ids = Ids(out);
  const auto pos = [&](const char* id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  // Draw order: the separators come after the last detail line's border and before the footer.
  EXPECT_GT(pos("T_fixed_sep_edges"), pos("T_detail_r2_line_0_border"));
  EXPECT_LT(pos("T_fixed_sep_1"), pos("T_footer_line_0"));
}

// ---- The page algorithm

// Header, detail and footer; the footer shows the running sum.
std::string Lista(double alto, std::string_view detalle = R"({"nHeight":8,"aCells":[%C]})") {
  // %C marks where a cell showing L.id goes. nTop is 10 and header and footer are 8 mm each, so
  // the body is the height minus 16: Lista(100) leaves 84 mm.
  std::string d(detalle);
  const std::string celda = Celda(100, "L.id");
  // Replaces every %C, not just the first; p is assigned in the loop condition before each use.
  for (size_t p; (p = d.find("%C")) != std::string::npos;) d.replace(p, 2, celda);
  return R"({"cType":"TTable","cId":"T","nTop":10,"nWidth":100,"nHeight":)" +
         JsonEncode(Value(alto)) +
         R"(,"hSections":{"header":{"aLines":[{"nHeight":8}]},
      "detail":{"aLines":[)" +
         d + R"(]},"footer":{"aLines":[{"nHeight":8,"aCells":[)" + Celda(100, "SUM.importe") +
         "]}]}}}";
}

TEST(TTable, MultiPageListPrintsEveryRecordOnceWithRunningSums) {
  auto t = Tabla(Lista(100));  // body of 84 mm: 10 records a page
  // 95 records at 10 a page give nine full pages and one of five.
  const Recorrido rec = Paginar(*t, Registros(95));
  ASSERT_EQ(rec.paginas.size(), 10u);
  EsperarCadaRegistroUnaVez(rec, 95);
  int64_t total = 0;
  // Each footer shows the total of every record printed up to and including that page. The footer
  // stays at y 102 = 10 + 100 - 8.
  for (const Value& p : rec.paginas) {
    for (int64_t r : RegistrosImpresos(p)) total += r + 1;
    EXPECT_EQ(TextoDe(p, "T_footer_0_0_text"), std::to_string(total));
    // The footer sits at the bottom of the box, also on the short last page.
    EXPECT_DOUBLE_EQ(Buscar(p, "T_footer_line_0")->Get("y").Double(), 102.0);
  }
  // 95 * 96 / 2 = 4560, the sum of importe over 1..95.
  EXPECT_EQ(total, 95 * 96 / 2);
}

TEST(TTable, FooterFollowsTheBodyWhenNotAtTheBottom) {
  std::string plantilla = Lista(100);
  // Inserted right after the opening brace, so it becomes the template's first key.
  plantilla.insert(1, R"("lFooterOnBottom":false,)");
  auto t = Tabla(plantilla);
  ObjectTestContext ctx(Opciones(Registros(3)));
  // Footer right after the body: 10 top + 8 header + 3 records of 8 = 42.
  EXPECT_DOUBLE_EQ(
      Buscar(t->GenerarRenderizable(*ctx.contexto), "T_footer_line_0")->Get("y").Double(), 42.0);
}

TEST(TTable, SplitRecordContinuesOnTheNextPage) {
  // Body of 84 mm: a 4 mm group header and records 0 to 7 of 8 mm take 68 mm; record 8 starts a
  // group (4 mm) and has five 6 mm lines, of which 2 fit in the 12 mm left.
  const std::string detalle = R"({"nHeight":8,"cConditionFormula":"L.id <> 8","aCells":[%C]},
      {"nHeight":6,"lKeepTogether":false,"cConditionFormula":"L.id == 8","aCells":[%C]},
      {"nHeight":6,"cConditionFormula":"L.id == 8"},{"nHeight":6,"cConditionFormula":"L.id == 8"},
      {"nHeight":6,"cConditionFormula":"L.id == 8"},{"nHeight":6,"cConditionFormula":"L.id == 8"})";
  std::string plantilla = Lista(100, detalle);
  // A replace of length 0 inserts the group header section just before the "footer" key. Its
  // expression is false for every record but 8, so records 0, 8 and 9 each open a group.
  plantilla.replace(plantilla.find(R"("footer")"), 0,
                    R"("groupHeader":{"aLines":[{"nHeight":4,"cGroupExpression":"L.id == 8"}]},)");
  auto t = Tabla(plantilla);
  const Recorrido rec = Paginar(*t, Registros(12));
  ASSERT_GE(rec.paginas.size(), 2u);
  const std::vector<std::string> primera = Lineas(rec.paginas[0]);
  EXPECT_NE(std::find(primera.begin(), primera.end(), "T_detail_r8_line_2"), primera.end());
  EXPECT_NE(std::find(primera.begin(), primera.end(), "T_detail_r8_line_1"), primera.end());
  EXPECT_EQ(std::find(primera.begin(), primera.end(), "T_detail_r8_line_3"), primera.end());
  // Not summed, not consumed: the footer shows records 0 to 7, the continuation holds 2 lines.
  EXPECT_EQ(TextoDe(rec.paginas[0], "T_footer_0_0_text"), "36");
  // The continuation names record 8 with nLinea 2.
  EXPECT_EQ(JsonEncode(rec.continuaciones[0]), R"({"T":{"nRegistro":8,"nLinea":2}})");
  const std::vector<std::string> segunda = Lineas(rec.paginas[1]);
  ASSERT_GE(segunda.size(), 4u);
  // The second page starts with the table header and goes straight on with record 8's remaining
  // lines, and record 8's group header is not printed again.
  EXPECT_EQ(std::vector<std::string>(segunda.begin(), segunda.begin() + 4),
            (std::vector<std::string>{"T_header_line_0", "T_detail_r8_line_3", "T_detail_r8_line_4",
                                      "T_detail_r8_line_5"}));
  for (const std::string& id : segunda) EXPECT_EQ(id.find("groupHeader_r8"), std::string::npos);
  // The second page finishes the run: its footer holds all twelve amounts, 12 * 13 / 2 = 78, and
  // no continuation remains.
  EXPECT_EQ(TextoDe(rec.paginas[1], "T_footer_0_0_text"), std::to_string(12 * 13 / 2));
  EXPECT_EQ(rec.continuaciones[1].Len(), 0u);
}

// A record that keeps together but is taller than any body is laid out line by line, also on
// the last page; there it waits for a page that is not the last only when last-page lines
// take the room it would have on any other page.
TEST(TTable, KeepTogetherTallerThanTheBodyIsLaidOutLineByLine) {
  auto t = Tabla(Lista(30, R"({"nHeight":8},{"nHeight":8})"));  // body of 12 mm
  ObjectTestContext ctx(Opciones(Registros(3)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(RegistrosImpresos(out), (std::vector<int64_t>{0}));
  EXPECT_FALSE(Buscar(out, "T_detail_r0_line_1"));
  EXPECT_EQ(ctx.contexto->GetRegistrosDetalleConsumidosRuntime(), 0);
  EXPECT_EQ(JsonEncode(ctx.contexto->GetContinuacionesTabla()),
            R"({"T":{"nRegistro":0,"nLinea":1}})");
  EXPECT_TRUE(Buscar(out, "T_footer_line_0"));
}

TEST(TTable, LinesThatMaySplitAlwaysMakeProgress) {
  // Lines taller than the body are forced one per page at the top of the body; a record whose
  // only remaining line is forced is printed, summed and consumed, so the run never stalls.
  auto t = Tabla(Lista(30, R"({"nHeight":20,"lKeepTogether":false,"aCells":[%C]},{"nHeight":20})"));
  // Body of 12 mm with two 20 mm lines per record, so each line gets a page of its own: six pages
  // for three records. The last footer shows 1 + 2 + 3 = 6.
  const Recorrido rec = Paginar(*t, Registros(3));
  EsperarCadaRegistroUnaVez(rec, 3);
  EXPECT_EQ(rec.paginas.size(), 6u);
  EXPECT_EQ(TextoDe(rec.paginas.back(), "T_footer_0_0_text"), "6");
}

TEST(TTable, PageBreakAfterEndsThePageAfterEachRecord) {
  auto t =
      Tabla(R"({"cId":"T","nHeight":500,"hSections":{"detail":{"aLines":[{"lPageBreakAfter":true}]},
      "groupFooter":{"aLines":[{"cGroupExpression":"L.g"}]}}})");
  // L.g is 0 for records 0..2 and 1 for records 3 and 4, so group footers fall after record 2 and
  // after record 4.
  const Value registros = Registros(5, [](int i, Value& r) { r.Set("L.g", Value(i < 3 ? 0 : 1)); });
  const Recorrido rec = Paginar(*t, registros);
  std::vector<std::vector<int64_t>> paginas;
  for (const Value& p : rec.paginas) paginas.push_back(RegistrosImpresos(p));
  // Not after record 2, which is followed by its group footer, nor after the last record.
  EXPECT_EQ(paginas, (std::vector<std::vector<int64_t>>{{0}, {1}, {2, 3}, {4}}));
}

TEST(TTable, ProgressCancelKeepsWhatThePagePrinted) {
  auto t = Tabla(Lista(500));
  Value opciones = Opciones(Registros(20));
  opciones.Set("lProgressActive", Value(true));
  // Returns false only when called with the single argument 8, and that false cancels the run.
  opciones.Set("bProgressRecord", Value::Function([](std::span<const Value> a) {
                 return Value(!(a.size() == 1 && a[0].Int() == 8));  // cancel at index 7
               }));
  ObjectTestContext ctx(opciones);
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  // Records 0..6 print and are consumed. The eighth record, whose progress call cancelled, counts
  // as examined but does not print, and the footer still closes the page.
  EXPECT_EQ(RegistrosImpresos(out), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ctx.contexto->GetRegistrosDetalleConsumidosRuntime(), 7);
  EXPECT_TRUE(Buscar(out, "T_footer_line_0"));
  EXPECT_EQ(t->GetPerformanceDiagnostics().Get("nRecordsExamined").Int(), 8);
}

TEST(TTable, ContentHeightTableGrowsWithItsRecords) {
  std::string plantilla = Lista(20);
  // Content mode lets the box grow past the 20 mm it was given.
  plantilla.insert(1, R"("cHeightMode":"content",)");
  auto t = Tabla(plantilla);
  ObjectTestContext ctx(Opciones(Registros(50)));
  const Value out = t->GenerarRenderizable(*ctx.contexto);
  EXPECT_EQ(RegistrosImpresos(out).size(), 50u);
  const Value& marco = out.AsList()[0];
  // Frame height = 8 header + 50 × 8 records + 8 footer = 416. The frame is the first object, and
  // modoAlto is its last key.
  EXPECT_DOUBLE_EQ(marco.Get("alto").Double(), 8 + 50 * 8 + 8);
  EXPECT_EQ(marco.AsMap().KeyAt(marco.AsMap().size() - 1), "modoAlto");
  // Footer y = 10 top + 8 header + 400 body = 418.
  EXPECT_DOUBLE_EQ(Buscar(out, "T_footer_line_0")->Get("y").Double(), 10 + 8 + 400);
}

TEST(TTable, HiddenTableAnswersNothingAndTimesNothing) {
  auto t = Tabla(R"({"cId":"T","lVisible":false})");
  ObjectTestContext ctx;
  // A hidden table yields nil. Its performance map still holds nine entries, with a total time of
  // 0.
  EXPECT_TRUE(t->GenerarRenderizable(*ctx.contexto).IsNil());
  const Value perf = t->GetPerformanceDiagnostics();
  EXPECT_EQ(perf.Len(), 9u);
  EXPECT_EQ(perf.Get("nTotalMs").Double(), 0.0);
}

// ---- Faults the page algorithm must not have

TEST(TTable, PageBreakBeforeCountsFromWhereTheRecordBegan) {
  // A record at the top of a page prints its group header first; its detail lines or its kept
  // group footer asking for a page break before are then still at the start of the record, so
  // the break is already honoured and every page makes progress.
  struct Caso {
    // detalle and pie are raw keys put into the single detail line and the single group footer
    // line. tamanoGrupo sets how many records share an L.g value.
    const char* detalle;
    const char* pie;
    int tamanoGrupo;
    std::vector<std::vector<std::string>> paginas;
  } casos[] = {
      {R"("lPageBreakBefore":true)",
       "",
       2,
       {{"T_groupHeader_r0_line_0", "T_detail_r0_line_0"},
        {"T_detail_r1_line_0", "T_groupFooter_r1_line_0"},
        {"T_groupHeader_r2_line_0", "T_detail_r2_line_0"},
        {"T_detail_r3_line_0", "T_groupFooter_r3_line_0"}}},
      {"",
       R"("lPageBreakBefore":true)",
       1,
       {{"T_groupHeader_r0_line_0", "T_detail_r0_line_0", "T_groupFooter_r0_line_0"},
        {"T_groupHeader_r1_line_0", "T_detail_r1_line_0", "T_groupFooter_r1_line_0"},
        {"T_groupHeader_r2_line_0", "T_detail_r2_line_0", "T_groupFooter_r2_line_0"},
        {"T_groupHeader_r3_line_0", "T_detail_r3_line_0", "T_groupFooter_r3_line_0"}}},
  };
  for (const Caso& c : casos) {
    auto t = Tabla(std::string(R"({"cId":"T","nHeight":500,"hGroup":{"cBreakExpression":"L.g"},
        "hSections":{"detail":{"aLines":[{)") +
                   c.detalle + R"(}]},"groupHeader":{"aLines":[{}]},"groupFooter":{"aLines":[{)" +
                   c.pie + "}]}}}");
    const int tamano = c.tamanoGrupo;
    const Value registros = Registros(
        4, [&](int i, Value& r) { r.Set("L.g", Value(static_cast<int64_t>(i / tamano))); });
    // First case, groups of two with a break before every detail line: record 1 goes to a new page
    // and closes its group there, and record 2 opens a new page with its group header. Second
    // case, one-record groups with a break before each footer: every group fills a page of its
    // own.
    const Recorrido rec = Paginar(*t, registros);
    EsperarCadaRegistroUnaVez(rec, 4);
    std::vector<std::vector<std::string>> paginas;
    for (const Value& p : rec.paginas) paginas.push_back(Lineas(p));
    EXPECT_EQ(paginas, c.paginas) << c.detalle << c.pie;
  }
}

TEST(TTable, GroupHeaderMovesWithARecordThatDoesNotFit) {
  // Body of 84 mm. Groups of 3 records, header 8 mm: 8 + 3 * 8 = 32 per group; after two
  // groups (64 mm) the third group's header fits (72) but its first record does not (80 + 8).
  std::string plantilla = Lista(100, R"({"nHeight":8,"aCells":[%C]})");
  // The group header line resets the accumulator grupo, and the footer reads SUM.grupo in place of
  // the 11-character SUM.importe.
  plantilla.replace(plantilla.find(R"("footer")"), 0,
                    R"("groupHeader":{"aLines":[{"nHeight":12,"cGroupExpression":"L.g",
                        "aResetAcumuladores":["grupo"]}]},)");
  plantilla.replace(plantilla.find("SUM.importe"), 11, "SUM.grupo");
  auto t = Tabla(plantilla);
  const Value registros =
      Registros(12, [](int i, Value& r) { r.Set("L.g", Value(static_cast<int64_t>(i / 3))); });
  const Recorrido rec = Paginar(*t, registros, R"({"grupo":{"tipo":"N","formula":"L.importe"}})");
  EsperarCadaRegistroUnaVez(rec, 12);
  std::map<std::string, int> cabeceras;
  for (const Value& p : rec.paginas) {
    const std::vector<std::string> lineas = Lineas(p);
    // The line above the footer is never a group header.
    ASSERT_GE(lineas.size(), 2u);
    // The last line is the footer, so the one before it is the page's last body line.
    EXPECT_EQ(lineas[lineas.size() - 2].find("_groupHeader_"), std::string::npos);
    for (const std::string& id : lineas)
      if (id.find("_groupHeader_") != std::string::npos) ++cabeceras[id];
  }
  // Four groups in all, and each header prints once across the whole run.
  EXPECT_EQ(cabeceras.size(), 4u);
  for (const auto& [id, veces] : cabeceras) EXPECT_EQ(veces, 1) << id;
  // The first page ends with the second group, whose sum its footer shows: the third group's
  // header went to the next page and took its reset along.
  EXPECT_EQ(TextoDe(rec.paginas[0], "T_footer_0_0_text"), std::to_string(4 + 5 + 6));
}

TEST(TTable, SameHeightTestsDoNotDisagreeThroughRounding) {
  // 8 mm of header, records of 1 mm with 0.3 mm reserved above, each its own group with a
  // 2.5 mm footer, in a box of 34.35 mm: record 6 ends exactly at the tolerance, where the sum
  // of the record's heights and the position after printing it differ in the last bits.
  auto t = Tabla(R"({"cId":"T","nWidth":100,"nHeight":34.35,"hSections":{
      "header":{"aLines":[{"nHeight":8}]},
      "detail":{"aLines":[{"nHeight":1,"hReservedSpace":{"nTop":0.3}}]},
      "groupFooter":{"aLines":[{"nHeight":2.5,"cGroupExpression":"L.id"}]}}})");
  const Recorrido rec = Paginar(*t, Registros(20));
  EsperarCadaRegistroUnaVez(rec, 20);
  int64_t total = 0;
  for (const Value& p : rec.paginas)
    for (int64_t r : RegistrosImpresos(p)) total += r + 1;
  EXPECT_EQ(total, 20 * 21 / 2);
  // Records 0 to 6 fill the first page; the record that ends at the tolerance stays on it.
  EXPECT_EQ(RegistrosImpresos(rec.paginas[0]).size(), 7u);
}

// ---- Through the execution engine, as the page loop drives it

TEST(TTable, PageLoopThroughTheExecutionEngine) {
  const std::string tabla = Lista(100);
  // A whole template: A4 paper, the kSumas accumulators and the Lista table as its only object.
  const std::string plantillaJson = R"({"nPaperWidth":210,"nPaperHeight":297,"hAcumVars":)" +
                                    std::string(kSumas) + R"(,"aObjects":[)" + tabla + "]}";
  auto plantilla = MakeRef<TPlantilla>();
  plantilla->SetData(JsonDecode(plantillaJson));
  plantilla->Create();
  auto composicion = MakeRef<TMotorComposicion>();
  auto paginacion = MakeRef<TMotorPaginacion>();
  composicion->Create();
  paginacion->Create();
  ObjectTestContext ctx;
  // The engine shares the test's connector and context, so each step's options reach it through
  // ctx.contexto.
  auto motor =
      MakeRef<TMotorEjecucion>(plantilla, ctx.conector, composicion, paginacion, ctx.contexto);
  motor->Create();

  const Value registros = Registros(42);
  int64_t base = 0;
  Value sumas = Value::NewMap();
  Value continuaciones = Value::NewMap();
  std::vector<int64_t> impresos;
  std::vector<std::string> totales;
  int pasos = 0;
  // At most 20 steps; at 10 records a page the 42 records take five.
  while (base < 42 && pasos++ < 20) {
    Value opciones = Opciones(registros, base);
    // The accumulator definitions are taken from the loaded template instead of the raw kSumas
    // text.
    opciones.Set("hAcumVars", plantilla->GetAcumVars());
    opciones.Set("hAcumuladoresIniciales", sumas);
    opciones.Set("hContinuacionesTabla", continuaciones);
    opciones.Set("lOmitirResetInicialAcumuladores", Value(sumas.Len() > 0));
    ctx.contexto->SetOpciones(opciones);
    ctx.contexto->Create();
    // Each Ejecutar renders one page from the current options, and the page's objects are read
    // before the document is ended.
    Ref<TDocumentoRenderizable> doc = motor->Ejecutar();
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->TotalPaginas(), 1);
    const Value pagina = doc->GetPagina(Value(1)).Get("objetos");
    for (int64_t r : RegistrosImpresos(pagina)) impresos.push_back(r);
    totales.push_back(TextoDe(pagina, "T_footer_0_0_text"));
    EXPECT_GT(motor->GetPerformanceDiagnostics().Get("nTableRecordsExamined").Int(), 0);
    doc->End();
    sumas = DeepClone(ctx.contexto->GetAcumuladores());
    continuaciones = ctx.contexto->GetContinuacionesTabla();
    const int64_t consumidos = ctx.contexto->GetRegistrosDetalleConsumidosRuntime();
    // Every step must consume something; a zero here stops the test instead of looping.
    ASSERT_GT(consumidos, 0);
    base += consumidos;
  }
  std::vector<int64_t> esperado;
  for (int64_t i = 0; i < 42; ++i) esperado.push_back(i);
  EXPECT_EQ(impresos, esperado);
  // Running totals at 10, 20, 30, 40 and 42 records: k(k+1)/2 gives 55, 210, 465, 820 and 903.
  EXPECT_EQ(totales, (std::vector<std::string>{"55", "210", "465", "820", "903"}));
  // Ended in the reverse of the order they were created.
  motor->End();
  paginacion->End();
  composicion->End();
  plantilla->End();
}

}  // namespace
}  // namespace kx
