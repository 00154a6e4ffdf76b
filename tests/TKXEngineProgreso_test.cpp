// What a host may do from inside its progress callback, which runs inside the
// run: a call that would change the job, its input, template, settings or
// result changes nothing while the run is under way, and the run says so.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Json.h"
#include "TKXEngine.h"

namespace kx {
namespace {

Value Campos(std::initializer_list<std::pair<std::string_view, Value>> fields) {
  Value map = Value::NewMap();
  for (const auto& [key, value] : fields) map.Set(key, value);
  return map;
}

std::string Celda(const std::string& formula) {
  return R"J({"nWidth":50,"hContent":{"cType":"TText","hObject":{"cText":")J" + formula +
         R"J("}}})J";
}

// A header variable and the page count at the top, then a table of the LIN
// records, three to a page, with their running total in its footer.
std::string Listado(const std::string& extra = "") {
  return R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297)J" + extra +
         R"J(,"hAcumVars":{"TOTAL":{"formula":"LIN.importe"}},"aObjects":[
    {"cType":"TText","cId":"cab","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,
     "cText":"CAB.titulo + ' ' + PAGE() + '/' + TOTALPAGES()"},
    {"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":25,
     "hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[)J" +
         Celda("LIN.id") + "," + Celda("LIN.importe") + R"J(]}]},
      "footer":{"aLines":[{"nHeight":5,"aCells":[)J" +
         Celda("'Total ' + SUM.TOTAL") + R"J(]}]}}}]})J";
}

// The run's kinds: a page loop, two passes (a condition counts the pages) and logical documents.
struct Clase {
  const char* name;
  std::string json;
};
const Clase kClases[] = {
    {"page loop", Listado()},
    {"two passes", Listado(R"J(,"hUserVars":{"u":{"formula":"TOTALPAGES() == 1"}})J")},
    {"logical documents",
     Listado(R"J(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":["doc"]})J")},
};

// Opens the job and sends its data: nine records, in two logical documents.
// The job stays open: RunEngine does not ask for CloseJob, so input calls would act.
void Trabajo(TKXEngine& e, const std::string& json) {
  e.SetPlantillaContent(Value(json));
  e.OpenJob();
  e.SendDataVar(Value("CAB"), Campos({{"titulo", "Ventas"}}));
  for (int i = 1; i <= 9; ++i) {
    std::string id = "R";
    id.append(std::to_string(i));
    e.SendDetalle(Value("LIN"), Campos({{"id", id}, {"importe", i}, {"doc", i <= 4 ? "A" : "B"}}));
  }
}

// Every page of the document, in JSON.
std::string Paginas(const Ref<TDocumentoRenderizable>& doc) {
  std::string out;
  if (!doc) return out;
  for (int64_t n = 1; n <= doc->TotalPaginas(); ++n) out += JsonEncode(doc->GetPagina(Value(n)));
  return out;
}

// What a run may not change, as a text to compare: the job's input, template
// source, settings and break, and the callback in force.
std::string Estado(const TKXEngine& e) {
  return JsonEncode(Campos({{"aStructVar", e.aStructVar},
                            {"aRegVar", e.aRegVar},
                            {"aDataVarChanges", e.aDataVarChanges},
                            {"aStructLine", e.aStructLine},
                            {"aRegLine", e.aRegLine},
                            {"hOpcionesRuntime", e.hOpcionesRuntime},
                            {"hLogicalDocumentBreak", e.hLogicalDocumentBreak},
                            {"lLogicalDocumentBreakDisabled", e.lLogicalDocumentBreakDisabled},
                            {"cPlantilla", e.cPlantilla},
                            {"cPlantillaContent", e.cPlantillaContent},
                            {"cPlantillaMode", e.cPlantillaMode},
                            {"cInputEncoding", e.cInputEncoding},
                            {"cOutputEncoding", e.cOutputEncoding},
                            {"lJobAbierto", e.lJobAbierto},
                            {"lInputDiagnostics", e.lInputDiagnostics},
                            {"lCallback", e.bProgressCallback.IsCallable()}}));
}

// One call a host makes from its callback, and what it answers there.
struct Caso {
  const char* call;  // its name, as the warning gives it; "" for the calls that only read
  std::function<void(TKXEngine&)> make;
};

// Every call from the callback of runs with records (a page loop, two passes,
// logical documents), at each report that reaches the host. Before, these
// crashed (Init, End, SetProgressCallback: the callback freed while it ran;
// RunEngine: endless recursion), changed the pages (the input calls, a break,
// a template source for the documents still to come) or lost the records and
// answered a document as if whole (OpenJob, ReleaseInputData).
TEST(TKXEngineProgreso, CallsFromTheCallbackChangeNothingAndSaySo) {
  const Value otra = Value(R"({"cFormatVersion":"1.0","aObjects":[]})");
  const Caso cases[] = {
      {"SendDataVar",
       [](TKXEngine& e) {
         e.SendDataVar(Value("CAB"), Campos({{"titulo", "Otro"}}));
       }},
      {"SendDataVarAt",
       [](TKXEngine& e) {
         e.SendDataVarAt(Value(0), Value("CAB"), Campos({{"titulo", "Otro"}}));
       }},
      {"SendDetalleSchema",
       [](TKXEngine& e) {
         e.SendDetalleSchema(Value("LIN"), Campos({{"nuevo", 1}}));
       }},
      {"SendDetalle",
       [](TKXEngine& e) {
         e.SendDetalle(Value("LIN"), Campos({{"id", "X"}, {"importe", 100}, {"doc", "A"}}));
       }},
      {"SetPlantillaName", [](TKXEngine& e) { e.SetPlantillaName(Value("no-such.json")); }},
      {"SetPlantillaContent", [&](TKXEngine& e) { e.SetPlantillaContent(otra); }},
      {"SetLogicalDocumentBreak",
       [](TKXEngine& e) { e.SetLogicalDocumentBreak(Value("LIN"), Value("id")); }},
      {"DisableLogicalDocumentBreak", [](TKXEngine& e) { e.DisableLogicalDocumentBreak(); }},
      {"OpenJob", [](TKXEngine& e) { e.OpenJob(); }},
      {"CloseJob", [](TKXEngine& e) { EXPECT_TRUE(e.CloseJob().IsNil()); }},
      {"ReleaseInputData", [](TKXEngine& e) { e.ReleaseInputData(); }},
      {"Init", [](TKXEngine& e) { e.Init(Value("")); }},
      {"End", [](TKXEngine& e) { e.End(); }},
      {"RunEngine",
       [](TKXEngine& e) {
         EXPECT_FALSE(e.RunEngine());
         EXPECT_EQ(e.cLastError, "");
       }},
      {"SetProgressCallback", [](TKXEngine& e) { e.SetProgressCallback(Value()); }},
      {"SetEncodingUTF8", [](TKXEngine& e) { e.SetEncodingUTF8(); }},
      {"SetEncodingWIN", [](TKXEngine& e) { e.SetEncodingWIN(); }},
      {"SetEncoding",
       [](TKXEngine& e) {
         EXPECT_FALSE(e.SetEncoding(Value("UTF-8"), Value("UTF-8")));
         EXPECT_EQ(e.cEncodingError, "Llamada sin efecto: SetEncoding durante RunEngine");
       }},
      {"SetInputEncoding", [](TKXEngine& e) { EXPECT_FALSE(e.SetInputEncoding(Value("UTF-8"))); }},
      {"SetOutputEncoding",
       [](TKXEngine& e) { EXPECT_FALSE(e.SetOutputEncoding(Value("UTF-8"))); }},
      {"SetInputDiagnostics", [](TKXEngine& e) { e.SetInputDiagnostics(Value(true)); }},
      {"SetAskStringValue", [](TKXEngine& e) { e.SetAskStringValue(Value("x"), Value("y")); }},
      {"SetAskStringValues",
       [](TKXEngine& e) {
         e.SetAskStringValues(Campos({{"x", "y"}}));
       }},
      {"SetEtiquetaInicial", [](TKXEngine& e) { e.SetEtiquetaInicial(Value(3)); }},
      {"",
       [](TKXEngine& e) {
         EXPECT_FALSE(e.WasCanceled());
         EXPECT_FALSE(e.GetDocumento());  // the run's document is not yet made
         EXPECT_EQ(JsonEncode(e.GetVariablesFaltantes()), "[]");
         EXPECT_TRUE(e.IsUsedVar(Value("CAB.titulo")));
         EXPECT_TRUE(e.ValidarDatos().Get("lOk").Bool());
         EXPECT_FALSE(e.HasAskStrings());
         EXPECT_FALSE(e.GetLabelPrintLayout().Get("lLabelDocument").Bool());
         EXPECT_EQ(e.GetTipoPlantilla(Value(e.GetPlantillaContent())), "KXTARVEX");
         e.GetAvisos();
         e.GetPaginationDiagnostics();
         e.GetPerformanceDiagnostics();
         e.GetInputDiagnostics();
         e.GetVariablesUsadas();
         e.GetAskStrings();
         e.Print();
         e.Export(Value("pdf"));
       }},
  };
  for (const Clase& clase : kClases) {
    // What the run gives when the callback calls nothing.
    TKXEngine base;
    Trabajo(base, clase.json);
    base.SetProgressCallback(Value::Function([](std::span<const Value>) { return Value(true); }));
    const Ref<TDocumentoRenderizable> baseDoc = base.RunEngine();
    ASSERT_TRUE(baseDoc) << clase.name << ": " << base.cLastError;
    const std::string paginas = Paginas(baseDoc);
    ASSERT_EQ(JsonEncode(base.GetAvisos()), "[]") << clase.name;
    for (const Caso& c : cases) {
      SCOPED_TRACE(std::string(clase.name) + ": " + (*c.call ? c.call : "reads"));
      TKXEngine engine;
      Trabajo(engine, clase.json);
      int llamadas = 0, tras = 0;
      bool activo = true;
      engine.SetProgressCallback(Value::Function([&](std::span<const Value>) {
        ++llamadas;
        if (activo) c.make(engine);
        ++tras;  // the callback goes on after the call, as a host's does
        return Value(true);
      }));
      const std::string antes = Estado(engine);
      Ref<TDocumentoRenderizable> doc = engine.RunEngine();
      activo = false;
      EXPECT_EQ(engine.cLastError, "");
      EXPECT_EQ(Paginas(doc), paginas);
      std::string avisos = "[]";
      if (*c.call) {
        avisos = JsonEncode(Value::NewList({Campos(
            {{"cAviso", std::string("Llamada sin efecto: ") + c.call + " durante RunEngine"},
             {"nVeces", llamadas}})}));
      }
      EXPECT_EQ(JsonEncode(engine.GetAvisos()), avisos);
      EXPECT_EQ(tras, llamadas);
      // The engine is as the run found it, and a second run says nothing of the calls.
      EXPECT_EQ(Estado(engine), antes);
      llamadas = 0;
      doc = engine.RunEngine();
      EXPECT_EQ(Paginas(doc), paginas);
      EXPECT_EQ(JsonEncode(engine.GetAvisos()), "[]");
      EXPECT_GT(llamadas, 0);
    }
  }
}

// A value that is no callable (nor nothing, which removes the callback) is
// ignored, and the next run says so, once per call.
TEST(TKXEngineProgreso, ACallbackThatIsNoFunctionIsTold) {
  TKXEngine engine;
  Trabajo(engine, Listado());
  engine.CloseJob();
  int llamadas = 0;
  engine.SetProgressCallback(Value::Function([&](std::span<const Value>) {
    ++llamadas;
    return Value(true);
  }));
  for (const Value& v : {Value(5), Value("f"), Value::NewList(), Value(false)})
    engine.SetProgressCallback(v);
  ASSERT_TRUE(engine.RunEngine()) << engine.cLastError;
  EXPECT_EQ(llamadas, 2);  // the callback in force stays
  EXPECT_EQ(JsonEncode(engine.GetAvisos()),
            R"([{"cAviso":"Llamada sin efecto: SetProgressCallback sin una funcion","nVeces":4}])");
  ASSERT_TRUE(engine.RunEngine());
  EXPECT_EQ(JsonEncode(engine.GetAvisos()), "[]");
  engine.SetProgressCallback(Value());  // nothing removes it, without a word
  ASSERT_TRUE(engine.RunEngine());
  EXPECT_EQ(llamadas, 4);
  EXPECT_EQ(JsonEncode(engine.GetAvisos()), "[]");
}

}  // namespace
}  // namespace kx
