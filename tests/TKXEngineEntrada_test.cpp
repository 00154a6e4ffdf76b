// Values a host builds and sends through the input operations, however odd,
// reach the run without harm.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Json.h"
#include "LastPageOverflow.h"
#include "TKXEngine.h"
#include "TestFolder.h"

namespace kx {
namespace {

// A template with one text object whose formula is CAB.f, so the rendered text is whatever the run
// makes of field f of the header group CAB.
const char* kTextOfVariable =
    R"({"cFormatVersion":"1.0","aObjects":[{"cType":"TText","cId":"t","nLeft":10,"nTop":10,
        "nWidth":80,"nHeight":6,"cText":"CAB.f"}]})";

// The text the template's one text object shows for the variable's value.
std::string Rendered(const Value& value) {
  // Each call builds a fresh engine, so one date's rendering cannot carry into the next, and the
  // steps run in the order a job needs: template, OpenJob, data, CloseJob, RunEngine.
  TKXEngine engine;
  // The template goes in before OpenJob; a later test shows a SetPlantillaContent after OpenJob
  // changes nothing and is reported.
  engine.SetPlantillaContent(Value(kTextOfVariable));
  engine.OpenJob();
  // The value travels as the only field of a CAB map, the same group and field the template's
  // formula reads.
  engine.SendDataVar(Value("CAB"), Value::NewMap({{"f", value}}));
  engine.CloseJob();
  // A failed run gives no document and leaves its reason in cLastError, which the expectation
  // prints.
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  EXPECT_TRUE(doc) << engine.cLastError;
  // Returns before page 1 is read from a missing document; the expectation above has already
  // recorded the failure.
  if (!doc) return "";
  // Page 1's first object is the template's only one, and its "texto" holds the rendered value.
  std::string text(doc->GetPagina(Value(1)).Get("objetos").AsList()[0].Get("texto").Str());
  // The document is released before End, the same order the other tests keep.
  doc.reset();
  engine.End();
  return text;
}

TEST(TKXEngineEntrada, HostDatesOfAnyDayNumberRender) {
  // An ordinary date renders as month/day/two-digit year: 2025-01-31 gives "01/31/25".
  EXPECT_EQ(Rendered(Value::DateYMD(2025, 1, 31)), "01/31/25");
  // The empty date's rendering is taken as the reference rather than written out, so the
  // out-of-range cases only need to match it.
  const std::string empty = Rendered(Value::EmptyDate());
  // Day numbers past the year 9999 (their year overflowed the calendar) and
  // before the year 1 are the empty date.
  EXPECT_EQ(Rendered(Value::Date(600000000)), empty);
  // One past kLastDateJdn must render like the empty date.
  EXPECT_EQ(Rendered(Value::Date(kLastDateJdn + 1)), empty);
  // A negative day number falls before year 1 and renders the same.
  EXPECT_EQ(Rendered(Value::Date(-7)), empty);
}

// Builds depth + 1 levels in a loop, each pass wrapping the value so far as the only element of a
// new map under "k" or a new list; depth 2 with maps gives {"k":{"k":{}}}.
Value DeeplyNested(bool maps, int depth) {
  Value v = maps ? Value::NewMap() : Value::NewList();
  for (int i = 0; i < depth; ++i) v = maps ? Value::NewMap({{"k", v}}) : Value::NewList({v});
  return v;
}

TEST(TKXEngineEntrada, DeeplyNestedHostValuesRunAndGo) {
  TKXEngine engine;
  // The detail line shows LIN.lista and LIN.n, so the deeply nested value is reached by a formula
  // while the pages are built.
  engine.SetPlantillaContent(Value(
      R"({"cFormatVersion":"1.0","aObjects":[{"cType":"TTable","cId":"T","nLeft":10,"nTop":20,
          "nWidth":100,"nHeight":60,"hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[
          {"nWidth":50,"hContent":{"cType":"TText","hObject":{"cText":"LIN.lista"}}},
          {"nWidth":50,"hContent":{"cType":"TText","hObject":{"cText":"LIN.n"}}}]}]}}}]})"));
  engine.OpenJob();
  // CAB.f carries a 200,000-deep map although the template never reads CAB; the engine must still
  // hold it and let it go.
  engine.SendDataVar(Value("CAB"), Value::NewMap({{"f", DeeplyNested(true, 200000)}}));
  // The three records alternate: i = 0 and 2 send nested maps, i = 1 a nested list.
  for (int i = 0; i < 3; ++i) {
    // The engine holds the only reference once the call returns.
    engine.SendDetalle(Value("LIN"),
                       Value::NewMap({{"lista", DeeplyNested(i % 2 == 0, 200000)}, {"n", i}}));
  }
  engine.CloseJob();
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  ASSERT_TRUE(doc) << engine.cLastError;
  // nLastDataLine 3 means all three records were printed despite their nested values.
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("nLastDataLine").Int(), 3);
  // Encoding page 1 walks the cells that show the nested values; the test asks only that it finish
  // with some output.
  EXPECT_FALSE(JsonEncode(doc->GetPagina(Value(1))).empty());
  doc.reset();
  engine.End();  // releases every record: nested 200,000 deep, without recursion
  // An empty aRegLine after End shows the records were dropped.
  EXPECT_EQ(engine.aRegLine.Len(), 0u);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// A table listing the LIN records' ids and amounts, and a text of a header variable.
std::string Listado(const std::string& extra = "") {
  // extra is spliced right after cFormatVersion, so callers pass further top-level keys starting
  // with a comma, such as hAcumVars or hLogicalDocumentBreak.
  return R"J({"cFormatVersion":"1.0")J" + extra + R"J(,"aObjects":[
    {"cType":"TText","cId":"cab","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":"CAB.titulo"},
    {"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":60,
     "hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[
      {"nWidth":50,"hContent":{"cType":"TText","hObject":{"cText":"LIN.id"}}},
      {"nWidth":50,"hContent":{"cType":"TText","hObject":{"cText":"LIN.importe"}}}]}]}}}]})J";
}

// Builds a map by calling Set once per pair, in the order the pairs are given.
Value Campos(std::initializer_list<std::pair<std::string_view, Value>> fields) {
  Value map = Value::NewMap();
  for (const auto& [key, value] : fields) map.Set(key, value);
  return map;
}

// The records id R1, R2, ... with the amounts given, under LIN.
void Registros(TKXEngine& engine, std::initializer_list<Value> amounts) {
  // Ids count from 1, the same numbering the warnings use for records ("el registro 3").
  int i = 0;
  for (const Value& amount : amounts) {
    std::string id = "R";
    id.append(std::to_string(++i));
    engine.SendDetalle(Value("LIN"), Campos({{"id", id}, {"importe", amount}}));
  }
}

// Warnings as GetAvisos answers them, in JSON.
std::string Avisos(std::initializer_list<std::pair<std::string_view, int>> avisos) {
  // Builds the list in the order given; tests compare it with GetAvisos as JSON text, so the order
  // of the notes matters.
  Value lista = Value::NewList();
  for (const auto& [texto, veces] : avisos)
    lista.Push(Value::NewMap({{"cAviso", Value(texto)}, {"nVeces", veces}}));
  return JsonEncode(lista);
}

// One case: name labels failures, send adds the case's input after the CAB title, and expected is
// the JSON GetAvisos must give.
struct CasoTipo {
  const char* name;
  std::function<void(TKXEngine&)> send;
  std::string expected;
};

// A value of another kind than its column's (or variable's) first value keeps its
// reading, and the run names the field, the first such record and value, and how many.
TEST(TKXEngineEntrada, ValuesOfAnotherKindThanTheirColumnWarn) {
  // Every case sends this title, so the template's CAB.titulo is present and the run does not fail
  // for a missing variable.
  const Value titulo = Campos({{"titulo", "Ventas"}});
  const CasoTipo cases[] = {
      {"amounts of one month sent as texts of digits",
       [](TKXEngine& e) {
         // 10 types the column as numeric and the real 20.5 fits it; the texts "28753.85" (record
         // 3) and "3" (record 4) make one note with count 2 that quotes the first.
         Registros(e, {10, Value::Real(20.5, 1), "28753.85", "3", 7});
       },
       Avisos({{"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "3 trae \"28753.85\" (texto)",
                2}})},
      {"the reverse: a number in a column of texts",
       [](TKXEngine& e) {
         // "12,50" types the column as text and "3" fits it; 4 in record 3 is the single mismatch.
         Registros(e, {"12,50", "3", 4});
       },
       Avisos({{"Valor de tipo distinto al de su columna en LIN.importe (texto): el registro 3 "
                "trae 4 (numerico)",
                1}})},
      {"each other kind a note of its own",
       [](TKXEngine& e) {
         // Notes are grouped by the offending value's kind: the texts of records 2 and 4 share one
         // note (count 2), while the logical of record 3 and the date of record 5 each get their
         // own.
         Registros(e, {1, "a", true, "b", Value::DateYMD(2026, 1, 31)});
       },
       Avisos({{"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "2 trae \"a\" (texto)",
                2},
               {"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "3 trae .T. (logico)",
                1},
               {"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "5 trae 0d20260131 (fecha)",
                1}})},
      {"nothing first: the first value that is something types the column",
       [](TKXEngine& e) {
         // A nil value neither types the column nor warns: 5 in record 2 types it as numeric, and
         // "x" in record 4 is the mismatch.
         Registros(e, {Value(), 5, Value(), "x"});
       },
       Avisos({{"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "4 trae \"x\" (texto)",
                1}})},
      {"a schema's sample types the column",
       [](TKXEngine& e) {
         // The schema's sample 0 types importe as numeric before any record arrives, so the very
         // first record's "1.5" already warns as record 1.
         e.SendDetalleSchema(Value("LIN"), Campos({{"id", ""}, {"importe", 0}}));
         Registros(e, {"1.5"});
       },
       Avisos({{"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "1 trae \"1.5\" (texto)",
                1}})},
      {"a record that brings a new column takes the general road, checked as well",
       [](TKXEngine& e) {
         // Record 2 adds the column nuevo and record 3 also brings IMPORTE beside importe; the
         // count of 2 covers the texts of records 2 and 3, and the note quotes record 2's.
         Registros(e, {1});
         e.SendDetalle(Value("LIN"), Campos({{"id", "R2"}, {"importe", "2"}, {"nuevo", 1}}));
         e.SendDetalle(Value("LIN"), Campos({{"id", "R3"}, {"IMPORTE", 3}, {"importe", "4"}}));
       },
       Avisos({{"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "2 trae \"2\" (texto)",
                2}})},
      {"a long text is quoted by its first characters",
       [](TKXEngine& e) {
         // A 62-character text is quoted as its first 40 characters followed by "...".
         Registros(e, {1, std::string(60, 'x') + "yz"});
       },
       Avisos({{"Valor de tipo distinto al de su columna en LIN.importe (numerico): el registro "
                "2 trae \"" +
                    std::string(40, 'x') + "...\" (texto)",
                1}})},
      {"a header variable sent again with another kind",
       [](TKXEngine& e) {
         e.SendDataVar(Value("CAB"), Campos({{"saldo", 100}}));
         // The first send types CAB.saldo as numeric, so this text is reported under SendDataVar.
         e.SendDataVar(Value("CAB"), Campos({{"saldo", "1.234,50"}}));
         Registros(e, {1});
       },
       Avisos({{"Valor de tipo distinto al de su variable CAB.saldo (numerico): SendDataVar trae "
                "\"1.234,50\" (texto)",
                1}})},
      {"a change of another kind from a record on",
       [](TKXEngine& e) {
         e.SendDataVar(Value("CAB"), Campos({{"saldo", 100}}));
         // The change's index counts from zero: index 4 is reported as record 5.
         e.SendDataVarAt(Value(4), Value("CAB"), Campos({{"saldo", "x"}}));
         // 7 matches the variable's numeric kind and adds no note.
         e.SendDataVarAt(Value(6), Value("CAB"), Campos({{"saldo", 7}}));
         Registros(e, {1});
       },
       Avisos({{"Valor de tipo distinto al de su variable CAB.saldo (numerico): SendDataVarAt "
                "desde el registro 5 trae \"x\" (texto)",
                1}})},
      {"integers and reals, texts, lists and maps, and nothing are no other kind",
       [](TKXEngine& e) {
         // Integers and reals mix freely and nil is skipped; the map and list sent as ids on the
         // next lines warn no more than the nil and the real sent to CAB.saldo below.
         Registros(e, {1, Value::Real(2.5, 1), Value(), -3});
         e.SendDetalle(Value("LIN"), Campos({{"id", Value::NewMap({{"a", 1}})}}));
         e.SendDetalle(Value("LIN"), Campos({{"id", Value::NewList({1})}}));
         e.SendDataVar(Value("CAB"), Campos({{"saldo", Value()}}));
         e.SendDataVar(Value("CAB"), Campos({{"saldo", 5}}));
         e.SendDataVarAt(Value(1), Value("CAB"), Campos({{"saldo", Value::Real(6.5, 1)}}));
         e.SendDataVarAt(Value(2), Value("CAB"), Campos({{"saldo", Value()}}));
       },
       "[]"},
  };
  // Each case gets its own engine, so no warning carries from one case to the next.
  for (const CasoTipo& c : cases) {
    TKXEngine engine;
    engine.SetPlantillaContent(Value(Listado()));
    engine.OpenJob();
    // The title comes before c.send, so cases that send CAB.saldo add another field to the same
    // group.
    engine.SendDataVar(Value("CAB"), titulo);
    c.send(engine);
    engine.CloseJob();
    Ref<TDocumentoRenderizable> doc = engine.RunEngine();
    // ASSERT stops the whole test at the first case whose run fails.
    ASSERT_TRUE(doc) << c.name << ": " << engine.cLastError;
    EXPECT_EQ(JsonEncode(engine.GetAvisos()), c.expected) << c.name;
  }
}

// The value keeps its reading: a running sum that meets a text of digits joins it, as before.
TEST(TKXEngineEntrada, AValueOfAnotherKindIsReadAsSent) {
  TKXEngine engine;
  // ACUM is a running sum of LIN.importe, fed by the number 1 and the text "2".
  engine.SetPlantillaContent(
      Value(Listado(R"J(,"hAcumVars":{"ACUM":{"formula":"LIN.importe"}})J")));
  engine.OpenJob();
  engine.SendDataVar(Value("CAB"), Campos({{"titulo", "SUM.ACUM"}}));
  Registros(engine, {1, "2"});
  engine.CloseJob();
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  ASSERT_TRUE(doc) << engine.cLastError;
  const std::string page = JsonEncode(doc->GetPagina(Value(1)));
  // Passes when page 1 holds any text object whose content is exactly "2".
  EXPECT_NE(page.find(R"("texto":"2")"), std::string::npos) << page;
  // Every run of the job says it; a new job of the same engine starts without it.
  for (int run = 0; run < 2; ++run) {
    // Runs again without a new job: the same note is reported by each run.
    ASSERT_TRUE(engine.RunEngine());
    EXPECT_EQ(engine.GetAvisos().Len(), 1u);
  }
  // A new OpenJob on the same engine starts a job whose records are all numeric, so its run
  // reports nothing.
  engine.OpenJob();
  engine.SendDataVar(Value("CAB"), Campos({{"titulo", "x"}}));
  Registros(engine, {1, 2});
  engine.CloseJob();
  ASSERT_TRUE(engine.RunEngine());
  EXPECT_EQ(JsonEncode(engine.GetAvisos()), "[]");
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Expected note texts; each case adds its count through Avisos.
constexpr const char* kTrasCloseJob =
    "Llamada sin efecto: SendDetalle tras CloseJob (la entrada del trabajo estaba cerrada)";
constexpr const char* kVarAntes =
    "Llamada sin efecto: SendDataVar antes de OpenJob (OpenJob empieza la entrada vacia)";
constexpr const char* kRupturaAntes =
    "Llamada sin efecto: SetLogicalDocumentBreak antes de OpenJob (OpenJob vuelve a la ruptura "
    "de la plantilla)";
// Missing variables are listed after "\r\n- "; cases append where the variable's data went
// instead.
constexpr const char* kFaltaTitulo =
    "Faltan variables requeridas por la plantilla:\r\n- CAB.titulo";

// Records R1..Rn of the logical documents `docs` (one letter each), amounts 1.
void Documentos(TKXEngine& engine, std::string_view docs) {
  // Each character becomes the record's doc field, so "AAB" sends three records that a break on
  // doc splits into two logical documents.
  int i = 0;
  for (char d : docs) {
    std::string id = "R";
    id.append(std::to_string(++i));
    engine.SendDetalle(Value("LIN"),
                       Campos({{"id", id}, {"importe", 1}, {"doc", std::string(1, d)}}));
  }
}

// The template is set before OpenJob, the order in which the job takes it.
void Abrir(TKXEngine& engine, const std::string& extra = "") {
  engine.SetPlantillaContent(Value(Listado(extra)));
  engine.OpenJob();
}

struct CasoLlamadas {
  const char* name;
  std::function<void(TKXEngine&)> host;  // everything before RunEngine
  std::string avisos;
  std::string error;      // cLastError of the run, "" for a document
  int64_t printed = 0;    // records the document printed
  int64_t documents = 0;  // logical documents made (0: no logical-document run)
};

// Calls a job's lifecycle ignores still change nothing, but the run says what
// was ignored and how often; data that came before OpenJob says so where it is missing.
TEST(TKXEngineEntrada, CallsThatChangeNothingSaySo) {
  const Value titulo = Campos({{"titulo", "Ventas"}});
  // A template-level break on the LIN field doc, which the engine applies unless a job's call
  // overrides it.
  const std::string rupturaPlantilla =
      R"J(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":["doc"]})J";
  const CasoLlamadas cases[] = {
      {"a clean job says nothing",
       [&](TKXEngine& e) {
         Abrir(e);
         e.SetLogicalDocumentBreak(Value("LIN"), Value("doc"));
         e.SendDataVar(Value("CAB"), titulo);
         Documentos(e, "AAB");
         e.CloseJob();
       },
       "[]", "", 3, 2},
      {"records after CloseJob",
       [&](TKXEngine& e) {
         Abrir(e);
         e.SendDataVar(Value("CAB"), titulo);
         Registros(e, {1, 2});
         e.CloseJob();
         // The three late records make one note counted 3, and the document still prints 2
         // records.
         Registros(e, {3, 4, 5});
       },
       Avisos({{kTrasCloseJob, 3}}), "", 2},
      {"every other input call after CloseJob",
       [&](TKXEngine& e) {
         Abrir(e);
         e.SendDataVar(Value("CAB"), titulo);
         Registros(e, {1});
         e.CloseJob();
         e.SendDataVar(Value("CAB"), Campos({{"otro", 1}}));
         e.SendDataVarAt(Value(0), Value("CAB"), titulo);
         // Repeated calls of one operation share a note, so this second SendDataVarAt raises its
         // count to 2.
         e.SendDataVarAt(Value(0), Value("CAB"), titulo);
         e.SendDetalleSchema(Value("LIN"), Campos({{"x", 1}}));
       },
       Avisos({{"Llamada sin efecto: SendDataVar tras CloseJob (la entrada del trabajo estaba "
                "cerrada)",
                1},
               {"Llamada sin efecto: SendDataVarAt tras CloseJob (la entrada del trabajo estaba "
                "cerrada)",
                2},
               {"Llamada sin efecto: SendDetalleSchema tras CloseJob (la entrada del trabajo "
                "estaba cerrada)",
                1}}),
       "", 1},
      {"a variable sent only after CloseJob is missing, and says where it went",
       [&](TKXEngine& e) {
         Abrir(e);
         Registros(e, {1});
         e.CloseJob();
         // The error still names CAB.titulo and says it was sent after CloseJob, so this late "
         // cab "/"Titulo" is matched to it despite the spaces and case.
         e.SendDataVar(Value(" cab "), Campos({{"Titulo", "x"}}));
       },
       Avisos({{"Llamada sin efecto: SendDataVar tras CloseJob (la entrada del trabajo estaba "
                "cerrada)",
                1}}),
       std::string(kFaltaTitulo) +
           " (enviada tras CloseJob, con la entrada del trabajo ya cerrada)"},
      {"data before OpenJob",
       [&](TKXEngine& e) {
         e.SetPlantillaContent(Value(Listado()));
         // OpenJob below starts the input empty, so the title is lost and the run fails naming it.
         e.SendDataVar(Value("CAB"), titulo);
         e.OpenJob();
         Registros(e, {1});
         e.CloseJob();
       },
       Avisos({{kVarAntes, 1}}),
       std::string(kFaltaTitulo) + " (enviada antes de OpenJob, que empieza la entrada vacia)"},
      {"data of an open job that OpenJob starts again",
       [&](TKXEngine& e) {
         Abrir(e);
         e.SendDataVar(Value("CAB"), titulo);
         // The second OpenJob restarts the input and drops the title sent after the first one.
         e.OpenJob();
         Registros(e, {1, 2});
         e.CloseJob();
       },
       Avisos({{kVarAntes, 1}}),
       std::string(kFaltaTitulo) + " (enviada antes de OpenJob, que empieza la entrada vacia)"},
      {"no OpenJob at all",
       [&](TKXEngine& e) {
         e.SetPlantillaContent(Value(Listado()));
         e.SendDataVar(Value("CAB"), titulo);
         Registros(e, {1});
       },
       // The template was never analysed: its text shows the error instead.
       Avisos({{kVarAntes, 1},
               {"Llamada sin efecto: SendDetalle antes de OpenJob (OpenJob empieza la entrada "
                "vacia)",
                1},
               {"Error de formula: CAB.titulo -> [Variable no encontrada: CAB.titulo]", 1}}),
       "", 0},
      {"a break before OpenJob: one document",
       [&](TKXEngine& e) {
         e.SetPlantillaContent(Value(Listado()));
         // This break is ignored: the run prints all 3 records without making logical documents.
         e.SetLogicalDocumentBreak(Value("LIN"), Value("doc"));
         e.OpenJob();
         e.SendDataVar(Value("CAB"), titulo);
         Documentos(e, "AAB");
         e.CloseJob();
       },
       Avisos({{kRupturaAntes, 1}}), "", 3},
      {"a break switched off before OpenJob: the template's applies",
       [&](TKXEngine& e) {
         e.SetPlantillaContent(Value(Listado(rupturaPlantilla)));
         // Switching the break off before OpenJob is ignored, so the template's break still splits
         // "AAB" into 2 documents.
         e.DisableLogicalDocumentBreak();
         e.OpenJob();
         e.SendDataVar(Value("CAB"), titulo);
         Documentos(e, "AAB");
         e.CloseJob();
       },
       Avisos({{"Llamada sin efecto: DisableLogicalDocumentBreak antes de OpenJob (OpenJob "
                "vuelve a la ruptura de la plantilla)",
                1}}),
       "", 3, 2},
      {"a break of a job that was never run, before the next OpenJob",
       [&](TKXEngine& e) {
         Abrir(e);
         e.CloseJob();
         // A break set after the previous job's CloseJob still counts as coming before the next
         // OpenJob and is ignored.
         e.SetLogicalDocumentBreak(Value("LIN"), Value("doc"));
         e.OpenJob();
         e.SendDataVar(Value("CAB"), titulo);
         Documentos(e, "AB");
         e.CloseJob();
       },
       Avisos({{kRupturaAntes, 1}}), "", 2},
      {"a break that is no break",
       [&](TKXEngine& e) {
         Abrir(e);
         // Only "num-doc" earns a note; "DOCUMENTO" and the empty list add none, and no logical
         // documents are made.
         e.SetLogicalDocumentBreak(Value("LIN"), Value("num-doc"));
         e.SetLogicalDocumentBreak(Value("LIN"), Value("DOCUMENTO"));
         e.SetLogicalDocumentBreak(Value("LIN"), Value::NewList());
         e.SendDataVar(Value("CAB"), titulo);
         Documentos(e, "AB");
         e.CloseJob();
       },
       Avisos({{"Llamada sin efecto: SetLogicalDocumentBreak con una ruptura no valida (LIN: "
                "\"num-doc\")",
                1}}),
       "", 2},
      {"input without a group or a map of fields",
       [&](TKXEngine& e) {
         Abrir(e);
         e.SendDataVar(Value("CAB"), titulo);
         // A group of only a space counts as no group; the list below is not a map, and a nil
         // group on SendDataVarAt counts as none.
         e.SendDetalle(Value(" "), Campos({{"id", 1}}));
         e.SendDetalle(Value("LIN"), Value::NewList({1}));
         e.SendDataVarAt(Value(1), Value(), titulo);
         Registros(e, {1});
         e.CloseJob();
       },
       Avisos({{"Llamada sin efecto: SendDetalle sin grupo", 1},
               {"Llamada sin efecto: SendDetalle sin un mapa de campos", 1},
               {"Llamada sin efecto: SendDataVarAt sin grupo", 1}}),
       "", 1},
      {"a new template source after OpenJob: the run keeps the job's",
       [&](TKXEngine& e) {
         Abrir(e);
         e.SendDataVar(Value("CAB"), titulo);
         Registros(e, {1});
         e.CloseJob();
         // A template with a break arrives after OpenJob, yet the run makes no logical documents:
         // it keeps the job's template.
         e.SetPlantillaContent(Value(Listado(rupturaPlantilla)));
       },
       Avisos({{"Llamada sin efecto: SetPlantillaContent tras OpenJob (la ejecucion usa la "
                "plantilla que abrio OpenJob)",
                1}}),
       "", 1},
  };
  for (const CasoLlamadas& c : cases) {
    TKXEngine engine;
    c.host(engine);
    Ref<TDocumentoRenderizable> doc = engine.RunEngine();
    EXPECT_EQ(JsonEncode(engine.GetAvisos()), c.avisos) << c.name;
    EXPECT_EQ(engine.cLastError, c.error) << c.name;
    // A document must exist exactly when no error is expected; on a mismatch the case is reported
    // and its pagination skipped.
    if (c.error.empty() != static_cast<bool>(doc)) {
      ADD_FAILURE() << c.name << ": " << engine.cLastError;
      continue;
    }
    if (!doc) continue;
    const Value pagination = engine.GetPaginationDiagnostics();
    EXPECT_EQ(pagination.Get("nLastDataLine").Int(), c.printed) << c.name;
    EXPECT_EQ(ValueInt(pagination.Get("nLogicalDocuments")), c.documents) << c.name;
  }
}

// Which run a call that changed nothing is told to: the runs of the job it
// came after CloseJob of, until another job opens; otherwise the next job's.
TEST(TKXEngineEntrada, CallsThatChangeNothingAreToldToTheirJob) {
  const Value titulo = Campos({{"titulo", "Ventas"}});
  auto job = [&](TKXEngine& e) {
    Abrir(e);
    e.SendDataVar(Value("CAB"), titulo);
    Registros(e, {1});
    e.CloseJob();
  };
  auto run = [](TKXEngine& e) {
    EXPECT_TRUE(e.RunEngine()) << e.cLastError;
    return JsonEncode(e.GetAvisos());
  };
  TKXEngine engine;
  job(engine);
  // Sent after the job's CloseJob, so the note belongs to that job's runs.
  Registros(engine, {2});  // late, for the closed job
  EXPECT_EQ(run(engine), Avisos({{kTrasCloseJob, 1}}));
  EXPECT_EQ(run(engine), Avisos({{kTrasCloseJob, 1}}));  // every run of that job
  // A new job on the same engine drops the previous job's notes.
  job(engine);
  EXPECT_EQ(run(engine), "[]");  // the next job starts without them

  // Sent after the run and before the next OpenJob, so it is reported to the next job.
  engine.SendDataVar(Value("CAB"), titulo);  // after the job's run: early, for the next job
  job(engine);
  EXPECT_EQ(run(engine), Avisos({{kVarAntes, 1}}));

  engine.SendDataVar(Value("CAB"), titulo);
  // End drops the pending note, so the following job reports nothing.
  engine.End();  // a new start forgets them
  job(engine);
  EXPECT_EQ(run(engine), "[]");
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Clean jobs give no note: the sample ledger with a variable change per record, and a job
// that hides one of two alternative tables by a header variable. A logical-document run
// tells the job's notes once, not once a document.
TEST(TKXEngineEntrada, CleanJobsSayNothingAndNotesAreToldOnce) {
  {
    WorkingFolder sources(KX_SOURCE_DIR);  // the sample lives under lbl/
    TKXEngine engine;
    // This OpenJob takes the template's path as its argument instead of a prior
    // SetPlantillaContent.
    engine.OpenJob(Value(SampleTemplatePath()));
    const Value data = ReadSampleData();
    ASSERT_TRUE(data.Get("DataVar").IsMap());
    for (const Map::Entry& g : data.Get("DataVar").AsMap())
      engine.SendDataVar(g.key, SampleRecordLarge(g.value));
    const Value rows = SampleLedgerRows(data.Get("DetalleVar").Get("OMEMQUERY"));
    // Before each of the 600 records, SendDataVarAt at index i - 1 changes RUPTURA.VALUE, and the
    // run still reports nothing.
    for (int64_t i = 1; i <= 600; ++i) {
      engine.SendDataVarAt(Value(i - 1), Value("RUPTURA"), Value::NewMap({{"VALUE", i}}));
      engine.SendDetalle(Value("OMEMQUERY"), SampleLedgerRecord(rows, i, 600));
    }
    engine.CloseJob();
    ASSERT_TRUE(engine.RunEngine()) << engine.cLastError;
    EXPECT_EQ(JsonEncode(engine.GetAvisos()), "[]");
  }
  // Two tables in the same place whose conditions on CAB.modo show only one; the hidden table's
  // fields give no note either way.
  const std::string alternativas = R"J({"cFormatVersion":"1.0","aObjects":[
    {"cType":"TTable","cId":"A","nLeft":10,"nTop":20,"nWidth":100,"nHeight":60,"cCondition":"CAB.modo == 'A'",
     "hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[
      {"nWidth":100,"hContent":{"cType":"TText","hObject":{"cText":"LIN.id"}}}]}]}}},
    {"cType":"TTable","cId":"B","nLeft":10,"nTop":20,"nWidth":100,"nHeight":60,"cCondition":"CAB.modo == 'B'",
     "hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[
      {"nWidth":100,"hContent":{"cType":"TText","hObject":{"cText":"LIN.importe"}}}]}]}}}]})J";
  for (const char* modo : {"A", "B"}) {
    TKXEngine engine;
    engine.SetPlantillaContent(Value(alternativas));
    engine.OpenJob();
    engine.SendDataVar(Value("CAB"), Campos({{"modo", modo}}));
    Registros(engine, {1, 2, 3});
    engine.CloseJob();
    ASSERT_TRUE(engine.RunEngine()) << engine.cLastError;
    EXPECT_EQ(JsonEncode(engine.GetAvisos()), "[]") << modo;
  }
  TKXEngine engine;
  Abrir(engine, R"J(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":["doc"]})J");
  engine.SendDataVar(Value("CAB"), Campos({{"titulo", "Ventas"}}));
  // Five records in documents A, B and C; R6 joins C with a text amount.
  Documentos(engine, "AABBC");
  engine.SendDetalle(Value("LIN"), Campos({{"id", "R6"}, {"importe", "1"}, {"doc", "C"}}));
  engine.CloseJob();
  // Sent after CloseJob, adding the late-call note.
  engine.SendDetalle(Value("LIN"), Campos({{"id", "R7"}}));
  ASSERT_TRUE(engine.RunEngine()) << engine.cLastError;
  // Three logical documents are made, yet each note appears once, counted for the job rather than
  // per document.
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("nLogicalDocuments").Int(), 3);
  EXPECT_EQ(JsonEncode(engine.GetAvisos()),
            Avisos({{kTrasCloseJob, 1},
                    {"Valor de tipo distinto al de su columna en LIN.importe (numerico): el "
                     "registro 6 trae \"1\" (texto)",
                     1}}));
}

}  // namespace
}  // namespace kx
