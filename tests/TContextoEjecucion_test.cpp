/*
 * Drives TContextoEjecucion through GoogleTest cases, with every input and expected result written
 * as JSON text. The context joins a data connector, a formula evaluator and an options map. The
 * helpers below build a context over a connector that answers a fixed variable map and call Create
 * on it. The cases cover the life cycle, page and record state, the layered variable set, the
 * change overlay, accumulators and their resets, table states, evaluation results with errors,
 * warnings and progress callbacks. Most cases push a detail record, act on it and pop it again,
 * because record state lives in one slot.
 */
#include "TContextoEjecucion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Json.h"
#include "TConectorDatosReg.h"

namespace kx {
namespace {

// Decodes JSON text into a Value; every fixture, option map and record below is built through it.
Value J(std::string_view json) {
  return JsonDecode(json);
}
// Encodes a Value back to JSON text. Assertions compare these strings, so key order counts as well
// as values, which several cases rely on.
std::string E(const Value& v) {
  return JsonEncode(v);
}

// A connector answering a fixed variable map.
class ConectorFijo : public TConectorDatos {
 public:
  // Keeps the decoded map so that every call to GetVariables answers the same variables for the
  // whole case.
  explicit ConectorFijo(Value variables) : hVariables(std::move(variables)) {}
  Value GetVariables() override { return hVariables; }
  Value hVariables;
};

// Calls Create on the evaluator before handing it over, so each context gets a ready evaluator of
// its own.
Ref<TEvaluadorFormulas> Evaluador() {
  auto ev = MakeRef<TEvaluadorFormulas>();
  ev->Create();
  return ev;
}

Ref<TContextoEjecucion> Contexto(std::string_view variables, std::string_view opciones,
                                 bool conEvaluador = true) {
  auto ctx = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J(variables)),
                                         conEvaluador ? Evaluador() : nullptr, J(opciones));
  if (conEvaluador) {
    // A successful Create answers non-null. Contexts built by this helper are therefore always
    // created when an evaluator is given.
    EXPECT_NE(ctx->Create(), nullptr);
  }
  return ctx;
}

// ---------------------------------------------------------------------------
// Lifecycle and state

TEST(TContextoEjecucion, CreateNeedsConnectorAndEvaluator) {
  // Create needs both parts. With either one missing it answers null and lCreated stays false.
  // Without a connector GetData still reads as an empty map.
  auto sinEvaluador = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J("{}")), nullptr, J("{}"));
  EXPECT_EQ(sinEvaluador->Create(), nullptr);
  EXPECT_FALSE(sinEvaluador->lCreated);
  auto sinConector = MakeRef<TContextoEjecucion>(nullptr, Evaluador(), J("{}"));
  EXPECT_EQ(sinConector->Create(), nullptr);
  EXPECT_EQ(E(sinConector->GetData()), "{}");

  // The page options are read as whole numbers: 7.9 pages is stored as 7. PAGE() and PAGES() then
  // report the stored values.
  auto ctx = Contexto("{}", R"({"nPaginaActualRuntime":3,"nTotalPaginasRuntime":7.9})");
  EXPECT_TRUE(ctx->lCreated);
  EXPECT_EQ(ctx->nPaginaActual, 3);
  EXPECT_EQ(ctx->nTotalPaginas, 7);
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("PAGE()"))), "3");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("PAGES()"))), "7");
  // End undoes Create: the created flag drops, the evaluator is released and the options read back
  // as an empty map.
  ctx->End();
  EXPECT_FALSE(ctx->lCreated);
  EXPECT_FALSE(ctx->oEvaluador);
  EXPECT_EQ(E(ctx->GetOpciones()), "{}");
}

TEST(TContextoEjecucion, PageStateAndRecordSlot) {
  struct Row {
    Value pagina, total;
    int64_t p, t;
  };
  // Each row shows how a value is turned into a page number. Page 0 and a nil total both become 1.
  // A real 3.7 becomes 3. The text "5" is read as 5, and a total of -4 becomes 1. A total smaller
  // than the page (2 under page 3) is kept as given.
  Row rows[] = {{0, Value(), 1, 1}, {Value(3.7), 2, 3, 2}, {Value("5"), -4, 5, 1}};
  auto ctx = Contexto("{}", "{}");
  for (const Row& r : rows) {
    ctx->SetEstadoPagina(r.pagina, r.total);
    EXPECT_EQ(ctx->nPaginaActual, r.p);
    EXPECT_EQ(ctx->nTotalPaginas, r.t);
  }

  // The record is at index 4 of 10, so RECNO() reports 5. The previous record is given as the
  // number 3, which is not a map, so it reads back as an empty map. NEXT(L.a) reads the following
  // record passed last, which gives 2.
  ctx->PushRegistroDetalle(J(R"({"L.a":1})"), 4, 10, Value(3), J(R"({"L.a":2})"));
  EXPECT_EQ(ctx->nIndiceRegistro, 4);
  EXPECT_EQ(E(ctx->hRegistroAnterior), "{}");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("RECNO()"))), "5");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("NEXT(L.a)"))), "2");
  // The record state is one slot: the inner pop leaves no current record,
  // while the outer frame stays visible.
  ctx->PushRegistroDetalle(J(R"({"L.b":7})"), -2, 10);
  // A negative index is stored as 0.
  EXPECT_EQ(ctx->nIndiceRegistro, 0);
  // The pop leaves no current record (index -1, total 0), so RECNO() gives 0. The variables pushed
  // by the outer record are still in the set.
  ctx->PopRegistroDetalle();
  EXPECT_EQ(ctx->nIndiceRegistro, -1);
  EXPECT_EQ(ctx->nTotalRegistros, 0);
  EXPECT_EQ(E(ctx->GetVariables()), R"({"L.a":1})");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("RECNO()"))), "0");
  ctx->PopRegistroDetalle();
  // The second pop empties the frame stack. A pop on an empty stack changes nothing.
  ctx->PopRegistroDetalle();  // an empty stack stays empty
  EXPECT_EQ(ctx->aVariablesLocales.Len(), 0u);
}

// ---------------------------------------------------------------------------
// The variable set

TEST(TContextoEjecucion, LayersInOrderWithCaseInsensitiveMerges) {
  // One layering case: the connector variables, the options, the local frames to push and the set
  // expected from GetVariables.
  struct Row {
    const char* name;
    const char* variables;
    const char* opciones;
    const char* marcos;  // frames pushed bottom first
    const char* expected;
  };
  // Key order in the expected maps shows how layers merge. A key that overrides another with a
  // different spelling, such as "g.A" over "G.a" or " a.X " over "A.x", removes the old key and
  // goes to the end. An exact match is updated in place. User variables map to their formula text
  // under "VAR." and to their value under the bare name. Option entries that are not maps ("x":5,
  // "raro":3) are skipped. A formula that reads a later user variable (c reads d) gets the
  // not-found text.
  Row rows[] = {
      {"a change overrides in its own spelling", R"({"G.a":1,"G.b":2})",
       R"({"aDataVarChangesRuntime":[{"nIndiceDetalle":0,"hVariables":{"g.A":2}}]})", "[]",
       R"({"G.b":2,"g.A":2})"},
      {"user variables: text under VAR., value under the bare name", R"({"G.a":3})",
       R"({"hUserVars":{"total":{"formula":"G.a*2"},"vacia":{"formula":"  "},"x":5}})", "[]",
       R"({"G.a":3,"VAR.total":"G.a*2","VAR.vacia":"  ","total":6,"vacia":""})"},
      {"a frame key equal to a bare name keeps the frame's value", R"({"G.a":3})",
       R"({"hUserVars":{"total":{"formula":"G.a*2"}}})", R"([{"total":9}])",
       R"({"G.a":3,"VAR.total":"G.a*2","total":9})"},
      {"another spelling of a bare name does not hide it", R"({"G.a":3})",
       R"({"hUserVars":{"total":{"formula":"G.a*2"}}})", R"([{"TOTAL":9}])",
       R"({"G.a":3,"VAR.total":"G.a*2","TOTAL":9,"total":6})"},
      {"accumulators read 0 until they have a value", "{}",
       R"({"hAcumVars":{"importe":{"formula":"L.x"},"raro":3}})", "[]", R"({"SUM.importe":0})"},
      {"frames merge bottom first; an overridden key moves to the end", R"({"A.x":1,"B.y":2})",
       "{}", R"([{" a.X ":5,"C.z":1},{"c.Z":6}])", R"({"B.y":2," a.X ":5,"c.Z":6})"},
      {"a later user variable sees the earlier ones, not the later ones", "{}",
       R"({"hUserVars":{"a":{"formula":"1"},"b":{"formula":"a + 1"},"c":{"formula":"d"},
           "d":{"formula":"2"}}})",
       "[]",
       R"({"VAR.a":"1","VAR.b":"a + 1","VAR.c":"d","VAR.d":"2","a":1,"b":2,)"
       R"("c":"[Variable no encontrada: d]","d":2})"},
      {"exact assignment keeps a connector key in its place", R"({"VAR.t":"old","Z.z":1})",
       R"({"hUserVars":{"t":{"formula":"5"}}})", "[]", R"({"VAR.t":"5","Z.z":1,"t":5})"},
  };
  for (const Row& r : rows) {
    auto ctx = Contexto(r.variables, r.opciones);
    Value marcos = J(r.marcos);
    // Frames are pushed in list order, so the last one in the row ends up on top.
    for (const Value& m : marcos.AsList()) ctx->PushVariablesLocales(m);
    EXPECT_EQ(E(ctx->GetVariables()), r.expected) << r.name;
  }

  // Without an evaluator the bare names are left out.
  auto sin = Contexto(R"({"G.a":3})", R"({"hUserVars":{"total":{"formula":"G.a*2"}}})", false);
  EXPECT_EQ(E(sin->GetVariables()), R"({"G.a":3,"VAR.total":"G.a*2"})");
}

// When one record replaces another with the same fields, GetVariables answers the same map object
// with the same key version, and only its values are refreshed. After the first push, "L.a" from
// the record takes over the connector's "L.a" and moves behind "VAR.u". The user variable u is
// computed again for each record: 1+1=2, then 5+1=6.
TEST(TContextoEjecucion, RecordsWithTheSameFieldsKeepTheKeyLayout) {
  auto ctx = Contexto(R"({"L.a":0,"G.v":1})", R"({"hUserVars":{"u":{"formula":"L.a + 1"}}})");
  ctx->PushRegistroDetalle(J(R"({"L.a":1,"L.b":"x"})"), 0, 2);
  Value primero = ctx->GetVariables();
  uint64_t version = primero.AsMap().KeyVersion();
  EXPECT_EQ(E(primero), R"({"G.v":1,"VAR.u":"L.a + 1","L.a":1,"L.b":"x","u":2})");
  ctx->PopRegistroDetalle();
  ctx->PushRegistroDetalle(J(R"({"L.a":5,"L.b":"y"})"), 1, 2);
  Value segundo = ctx->GetVariables();
  EXPECT_TRUE(segundo.SameRef(primero));
  EXPECT_EQ(segundo.AsMap().KeyVersion(), version);
  EXPECT_EQ(E(segundo), R"({"G.v":1,"VAR.u":"L.a + 1","L.a":5,"L.b":"y","u":6})");
  // A record with other fields gives another layout.
  ctx->PopRegistroDetalle();
  // This record lacks "L.a", so the layout is built again. The connector's "L.a":0 returns to its
  // place and u becomes 0+1=1.
  ctx->PushRegistroDetalle(J(R"({"L.b":"z"})"), 1, 2);
  EXPECT_EQ(E(ctx->GetVariables()), R"({"L.a":0,"G.v":1,"VAR.u":"L.a + 1","L.b":"z","u":1})");
}

// Builds the same state in a fresh context, whose set is built from nothing.
std::string FullRebuild(TContextoEjecucion& ctx) {
  // A new context with a new evaluator shares the connector and options and copies the
  // accumulators, the record index, the last consumed record and the frames. Its set is built with
  // no earlier layout, so it serves as the reference for the incremental set.
  auto fresh = MakeRef<TContextoEjecucion>(ctx.oConectorDatos, Evaluador(), ctx.hOpciones);
  fresh->hAcumuladores = ctx.hAcumuladores;
  fresh->nIndiceRegistro = ctx.nIndiceRegistro;
  fresh->nUltimoRegistroConsumido = ctx.nUltimoRegistroConsumido;
  for (const Value& m : ctx.aVariablesLocales.AsList()) fresh->aVariablesLocales.Push(m);
  return E(fresh->GetVariables());
}

// Random mixes of record pushes and pops, frames, accumulations, consumed marks and option edits.
// After every step the set must equal a full rebuild. Two runs are made: one where the change
// indices rise (i/2, an ordered list) and one with random indices.
TEST(TContextoEjecucion, IncrementalSetEqualsAFullRebuild) {
  for (bool ordenada : {true, false}) {
    std::mt19937 rng(ordenada ? 7 : 11);
    Value cambios = Value::NewList();
    for (int i = 0; i < 40; ++i) {
      // In the ordered run, i/2 gives 0,0,1,1,…,19,19, so the indices never fall. The random run
      // draws from 0 to 19 in any order.
      int indice = ordenada ? i / 2 : static_cast<int>(rng() % 20);
      Value vars = Value::NewMap();
      vars.Set(std::string("G.") + static_cast<char>('a' + rng() % 5), Value(i));
      if (rng() % 3 == 0) vars.Set("g.A", Value(-i));
      cambios.Push(Value::NewMap({{"nIndiceDetalle", indice}, {"hVariables", vars}}));
      // A bare number placed in the change list must be passed over by the overlay.
      if (rng() % 9 == 0) cambios.Push(Value(5));  // entries that are not maps are passed over
    }
    Value opciones =
        Value::NewMap({{"aDataVarChangesRuntime", cambios},
                       {"hUserVars", J(R"({"u":{"formula":"G.a"},"w":{"formula":"u"}})")},
                       {"hAcumVars", J(R"({"n":{"formula":"1"}})")}});
    auto ctx = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J(R"({"G.a":0,"L.k":0})")),
                                           Evaluador(), opciones);
    ctx->Create();
    for (int paso = 0; paso < 300; ++paso) {
      int64_t registro = rng() % 22;
      switch (rng() % 7) {
        case 0:
        case 1:
          // One record in four uses the other spelling "l.K", which exercises the case-insensitive
          // replacement of the connector's "L.k".
          ctx->PushRegistroDetalle(J(rng() % 4 ? R"({"L.k":1,"L.v":2})" : R"({"l.K":3})"), registro,
                                   22);
          break;
        case 2:
          ctx->PopRegistroDetalle();
          break;
        case 3:
          ctx->PushVariablesLocales(Value::NewMap({{"G.c", Value(paso)}}));
          break;
        case 4:
          ctx->AcumularDetalle();
          break;
        case 5:
          ctx->MarcarRegistroDetalleConsumido(registro);
          break;
        // Editing hUserVars in place must reach the next set. The frame pushed right after makes
        // that set be built.
        case 6:  // options changed in place are read again
          ctx->hOpciones.Set("hUserVars",
                             rng() % 2 ? J(R"({"w":{"formula":"G.b"}})")
                                       : J(R"({"u":{"formula":"G.a"},"w":{"formula":"u"}})"));
          ctx->PushVariablesLocales(J("{}"));
          break;
      }
      // Keeps at most four frames so the stack stays small over 300 steps.
      if (ctx->aVariablesLocales.Len() > 4) ctx->PopVariablesLocales();
      ASSERT_EQ(E(ctx->GetVariables()), FullRebuild(*ctx))
          << "step " << paso << " ordered " << ordenada;
    }
    // After the run the context has classified the change list: ordered for the i/2 list and
    // unordered for the random one.
    EXPECT_EQ(ctx->lDataVarChangesOrdered, std::optional<bool>(ordenada));
  }
}

// ---------------------------------------------------------------------------
// The change overlay

Value Cambios(std::initializer_list<std::pair<int, const char*>> entradas) {
  // Builds the aDataVarChangesRuntime list from pairs of a record index and the JSON text of its
  // variables.
  Value lista = Value::NewList();
  for (auto [indice, vars] : entradas) {
    lista.Push(Value::NewMap({{"nIndiceDetalle", indice}, {"hVariables", J(vars)}}));
  }
  return lista;
}

// With an ordered list, the cursor counts the entries applied so far. Moving forward applies only
// the new entries. Moving back (record 3, then 1) rebuilds from the first entry. With no record
// pushed, the record base (0 by default) picks the entries.
TEST(TContextoEjecucion, OrderedChangesMoveAForwardCursor) {
  Value opciones = Value::NewMap(
      {{"aDataVarChangesRuntime",
        Cambios({{0, R"({"G.a":"0"})"}, {2, R"({"G.a":"2","G.b":"2"})"}, {4, R"({"G.a":"4"})"}})}});
  auto ctx = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J("{}")), Evaluador(), opciones);
  ctx->Create();
  struct Row {
    int64_t registro;
    const char* expected;
    int64_t cursor;
  };
  // Record 4 applies the entries at 0, 2 and 4, giving cursor 3 and keeping "G.b" from the entry
  // at 2. Record 9 finds no further entries, so the cursor stays at 3.
  Row rows[] = {
      {-1, R"({"G.a":"0"})", 1},  // no record: the record base 0
      {3, R"({"G.a":"2","G.b":"2"})", 2},
      {1, R"({"G.a":"0"})", 1},  // back: rebuilt from the first entry only
      {4, R"({"G.a":"4","G.b":"2"})", 3},
      {9, R"({"G.a":"4","G.b":"2"})", 3},
  };
  for (const Row& r : rows) {
    if (r.registro >= 0) ctx->PushRegistroDetalle(J("{}"), r.registro, 10);
    EXPECT_EQ(E(ctx->GetVariables()), r.expected) << r.registro;
    EXPECT_EQ(ctx->nDataVarChangeCursor, r.cursor) << r.registro;
    if (r.registro >= 0) ctx->PopRegistroDetalle();
  }
  EXPECT_EQ(ctx->lDataVarChangesOrdered, std::optional<bool>(true));

  // Without a current record the consumed position counts, then the record base.
  ctx->MarcarRegistroDetalleConsumido(2);
  EXPECT_EQ(E(ctx->GetVariables()), R"({"G.a":"2","G.b":"2"})");
  // A fresh context with nRegistroBase 4 and no record applies all three entries.
  auto base = MakeRef<TContextoEjecucion>(
      MakeRef<ConectorFijo>(J("{}")), Evaluador(),
      Value::NewMap({{"nRegistroBase", 4},
                     {"aDataVarChangesRuntime", opciones.Get("aDataVarChangesRuntime")}}));
  base->Create();
  EXPECT_EQ(E(base->GetVariables()), R"({"G.a":"4","G.b":"2"})");
}

// The indices 0, 5, 3 do not rise, so every entry whose index is at most the record's is applied
// in list order. For record 5, the entry at 3 comes after the entry at 5, so "3" wins. Record 0
// applies only the first entry.
TEST(TContextoEjecucion, UnorderedChangesApplyInListOrder) {
  Value lista = Cambios({{0, R"({"G.a":"0","G.z":"0"})"},
                         {5, R"({"G.a":"5","G.b":"5"})"},
                         {3, R"({"G.b":"3","G.a":"3"})"}});
  auto ctx = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J("{}")), Evaluador(),
                                         Value::NewMap({{"aDataVarChangesRuntime", lista}}));
  ctx->Create();
  struct Row {
    int64_t registro;
    const char* expected;
  };
  Row rows[] = {
      {2, R"({"G.a":"0","G.z":"0"})"},
      {4, R"({"G.a":"3","G.z":"0","G.b":"3"})"},
      {5, R"({"G.a":"3","G.z":"0","G.b":"3"})"},  // the entry at 3 comes later in the list
      {0, R"({"G.a":"0","G.z":"0"})"},
  };
  for (const Row& r : rows) {
    ctx->PushRegistroDetalle(J("{}"), r.registro, 10);
    EXPECT_EQ(E(ctx->GetVariables()), r.expected) << r.registro;
    ctx->PopRegistroDetalle();
  }
  EXPECT_EQ(ctx->lDataVarChangesOrdered, std::optional<bool>(false));

  // A list that changes length starts over: here it becomes ordered again.
  lista.AsList().Items().erase(lista.AsList().begin() + 2);
  ctx->PushRegistroDetalle(J("{}"), 5, 10);
  EXPECT_EQ(E(ctx->GetVariables()), R"({"G.a":"5","G.z":"0","G.b":"5"})");
  EXPECT_EQ(ctx->lDataVarChangesOrdered, std::optional<bool>(true));
  EXPECT_EQ(ctx->nDataVarChangesCount, 2);
  // A change option that is not a list gives no overlay.
  ctx->hOpciones.Set("aDataVarChangesRuntime", Value("x"));
  ctx->PopRegistroDetalle();
  EXPECT_EQ(E(ctx->GetVariables()), "{}");
}

// ---------------------------------------------------------------------------
// Accumulators

// One record pushed, accumulated and popped.
void Acumular(TContextoEjecucion& ctx, const char* registro, int64_t indice = 0) {
  // Pushes the record as index `indice` of 10, adds it to the accumulators and pops it, so the
  // sums grow by exactly one record.
  ctx.PushRegistroDetalle(J(registro), indice, 10);
  ctx.AcumularDetalle();
  ctx.PopRegistroDetalle();
}

// Each formula is compiled once before any record exists. On every record a field-only plan is
// evaluated first, then the formula under test. The expected texts trace the four records. RECNO()
// gives 1 to 4. The IIf gives null (no previous record), then 0, then 1, then "fin" on the last
// record. The accumulator of RECNO() sums 1+2+3+4 = 10.
TEST(TContextoEjecucion, FormulasThatReadTheRecordStateSeeTheRecordPushedLast) {
  // Plans of fields alone leave the evaluator's state as it was; every formula that reads it
  // sees the current record: an engine function, a user variable (by "VAR." and by its bare
  // name, evaluated as the set is built) and an accumulator, each reached first after a plan
  // of fields only.
  struct Caso {
    const char* opciones;
    const char* formula;   // "" for the accumulator alone
    const char* esperado;  // the four records' values, or the sums at the end
  };
  const Caso casos[] = {
      {R"J({"hUserVars":{}})J", "RECNO()", "1234"},
      {R"J({"hUserVars":{}})J", "IIf(ISLASTRECORD(), 'fin', PREVIOUS(L.a))", R"J(null01"fin")J"},
      {R"J({"hUserVars":{"n":{"formula":"RECNO()"}}})J", "VAR.n", "1234"},
      {R"J({"hUserVars":{"n":{"formula":"RECNO()"}}})J", "n", "1234"},
      {R"J({"hUserVars":{},"hAcumVars":{"recnos":{"formula":"RECNO()"}}})J", "",
       R"J({"SUM.recnos":10})J"},
  };
  for (const Caso& c : casos) {
    auto ctx = Contexto("{}", c.opciones);
    const Value campo = ctx->CompilarPlanFormula(Value("L.a"));
    const Value plan = ctx->CompilarPlanFormula(Value(c.formula));
    std::string vistos;
    for (int64_t i = 0; i < 4; ++i) {
      // Record i is pushed with record i-1 as its previous record. The first record has none.
      const Value anterior = i > 0 ? J(R"({"L.a":)" + std::to_string(i - 1) + "}") : Value();
      ctx->PushRegistroDetalle(J(R"({"L.a":)" + std::to_string(i) + "}"), i, 4, anterior);
      EXPECT_EQ(E(ctx->EvaluarPlanFormula(campo, Value("L.a"))), std::to_string(i));
      if (*c.formula)
        vistos += E(ctx->EvaluarPlanFormula(plan, Value(c.formula)));
      else
        ctx->AcumularDetalle();
      ctx->PopRegistroDetalle();
    }
    EXPECT_EQ(*c.formula ? vistos : E(ctx->GetAcumuladores()), c.esperado) << c.formula;
  }
}

// MarcarSumasLeidas sets one flag per entry of aAccumulatorRuntimePlans for each sum the formula
// reaches. "VAR.a" reaches SUM.uno through a → b → sum.uno. "SUM.tres" reaches SUM.dos through
// tres's own formula. A quoted 'SUM.dos' and the call CUATRO(...) reach nothing.
TEST(TContextoEjecucion, SumsAFormulaCanRead) {
  // Through user variables (a and b read each other), other sums and "@" names, in any
  // letter case; quoted texts and called names read nothing.
  auto ctx = Contexto("{}", R"({"hUserVars":{"a":{"formula":"VAR.b + 1"},
      "b":{"formula":"a + sum.uno"},"c":{"formula":"'SUM.dos'"}},
      "hAcumVars":{"uno":{"formula":"L.x"},"dos":{"formula":"L.y"},
      "tres":{"formula":"SUM.dos"},"cuatro":{"formula":"L.z"}}})");
  const struct {
    const char* formula;
    const char* sumas;
  } casos[] = {
      {"L.x", ""},
      {"SUM.UNO", "SUM.uno "},
      {"VAR.a", "SUM.uno "},
      {"c", ""},
      {"SUM.tres", "SUM.dos SUM.tres "},
      {"@Cuatro", "SUM.cuatro "},
      {"Upper(L.x) + SUM.dos", "SUM.dos "},
      {"CUATRO(L.x)", ""},
  };
  for (const auto& c : casos) {
    std::vector<char> leidas;
    ctx->MarcarSumasLeidas(c.formula, leidas);
    std::string nombres;
    for (size_t k = 0; k < leidas.size(); ++k)
      if (leidas[k]) nombres += ctx->aAccumulatorRuntimePlans[k].cClave + " ";
    EXPECT_EQ(nombres, c.sumas) << c.formula;
    // NombraSumaLeida is true when a flagged sum is one of the listed names. A bare "dos" and
    // "SUM.uno" both count, but SUM.cuatro is not listed.
    EXPECT_EQ(ctx->NombraSumaLeida(J(R"(["dos","SUM.uno"])"), leidas),
              !nombres.empty() && nombres != "SUM.cuatro ")
        << c.formula;
  }
}

// A formula is fixed for the run when nothing it reads changes during the run. CAB.tipo changes
// only at the first record, so it counts as fixed. CAB.modo changes at index 5, record fields
// change per record, and page and record functions, sums and user variables also change, so none
// of these is fixed. One changing part, as in the last case, makes the whole formula not fixed.
TEST(TContextoEjecucion, FormulasFixedForTheRunReadNothingItChanges) {
  // The run's records have the fields LIN.x and LIN.v; CAB.modo changes at its sixth record,
  // CAB.tipo only at its first; "total" is a user variable, "T" a running sum.
  auto ctx = Contexto(R"({"CAB.tipo":"A","CAB.modo":"A"})",
                      R"({"aRegistrosDetalleRuntime":[{"LIN.x":1,"LIN.v":2},{"LIN.x":3,"LIN.v":4}],
      "aDataVarChangesRuntime":[{"nIndiceDetalle":0,"hVariables":{"CAB.tipo":"B"}},
                                {"nIndiceDetalle":5,"hVariables":{"CAB.modo":"B"}}],
      "hUserVars":{"total":{"formula":"1"}},"hAcumVars":{"T":{"formula":"LIN.v"}}})");
  const struct {
    const char* formula;
    bool fija;
  } casos[] = {
      {"", true},
      {".T.", true},
      {"CAB.tipo == 'A'", true},
      {"Upper(cab.TIPO) == 'B' .AND. Len(CAB.tipo) > 0", true},
      {"IIF(CAB.tipo == 'A', 1, 2) == 1", true},
      {"'LIN.x' == CAB.tipo", true},
      {"ASKSTRING('Formato', 'A') == 'A'", true},
      {"RECCOUNT() > 1 .AND. SUM(LIN.v) > 3", true},
      {"CAB.nada == 1", true},
      {"PAGE() > 1", false},
      {"NOT LASTPAGE()", false},
      {"TOTALPAGES() > 1", false},
      {"RECNO() > 1", false},
      {"PREVIOUS(LIN.x) == 1", false},
      {"LIN.x == 1", false},
      {"lin.X == 1", false},
      {"CAB.modo == 'B'", false},
      {"SUM.T > 3", false},
      {"@T > 3", false},
      {"VAR.total > 0", false},
      {"TOTAL > 0", false},
      {"CAB.tipo == 'A' .AND. PAGE() > 1", false},
  };
  for (const auto& c : casos) {
    // The second call must give the same answer, which the context keeps for the run.
    EXPECT_EQ(ctx->FormulaFijaEnEjecucion(c.formula), c.fija) << c.formula;
    // Asked again, the answer kept for the run.
    EXPECT_EQ(ctx->FormulaFijaEnEjecucion(c.formula), c.fija) << c.formula;
  }
}

// A null amount adds nothing: 10 + 2.5 = 12.5. The constant 1 counts all three records.
TEST(TContextoEjecucion, AccumulatorsAddTheirFormulasPerRecord) {
  auto ctx = Contexto(
      "{}", R"({"hAcumVars":{"importe":{"formula":"L.importe"},"cuenta":{"formula":"1"}}})");
  Acumular(*ctx, R"({"L.importe":10})");
  Acumular(*ctx, R"({"L.importe":2.5})");
  Acumular(*ctx, R"({"L.importe":null})");
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.importe":12.5,"SUM.cuenta":3})");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("SUM.importe"))), "12.5");
}

// Each addend is read back from its text. '7,5' gives 7 and ' 12x' gives 12, because reading stops
// at the first character that is not part of a number. Empty, non-numeric, blank and boolean
// results and evaluation errors add nothing, so no key is made. 10/3 is kept with two decimals
// (3.33), and 4.0 becomes the integer 4.
TEST(TContextoEjecucion, AddendsAreReadBackFromTheirText) {
  struct Row {
    const char* formula;
    const char* expected;  // the sum after one record, or "none"
  };
  Row rows[] = {
      {"'7'", "7"},       {"'7,5'", "7"},   {"''", "none"},   {"'abc'", "none"},
      {"NOSUCH", "none"}, {"10/3", "3.33"}, {"4.0", "4"},     {"L.t", "none"},
      {"L.n", "-2.25"},   {"0", "0"},       {"' 12x'", "12"}, {".T.", "none"},
  };
  for (const Row& r : rows) {
    Value opciones = Value::NewMap(
        {{"hAcumVars", Value::NewMap({{"x", Value::NewMap({{"formula", r.formula}})}})}});
    auto ctx = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J("{}")), Evaluador(), opciones);
    ctx->Create();
    Acumular(*ctx, R"({"L.t":"  ","L.n":-2.25})");
    const Value& suma = ctx->GetAcumuladores().Get("SUM.x");
    std::string got = ctx->GetAcumuladores().Has("SUM.x") ? E(suma) : "none";
    EXPECT_EQ(got, r.expected) << r.formula;
    if (std::string_view(r.formula) == "4.0") {
      EXPECT_TRUE(suma.IsInt());
    }
    if (std::string_view(r.formula) == "10/3") {
      EXPECT_EQ(suma.Decimals(), 2);
    }
  }
}

// Each row has a fresh context. "", "falso", "NO" and 0 count as false and add 1. "si", "1", 2 and
// the unknown text "x" count as true and add 10.
TEST(TContextoEjecucion, ConditionalAccumulators) {
  // IIF(L.c, ...) has a compiled plan but no simple form: its condition is
  // judged by the accumulator's truth words.
  struct Row {
    const char* condicion;  // JSON value of L.c
    int64_t expected;
  };
  Row rows[] = {{R"("")", 1},      {R"("si")", 10}, {R"("1")", 10}, {"2", 10},
                {R"("falso")", 1}, {R"("NO")", 1},  {R"("x")", 10}, {"0", 1}};
  for (const Row& r : rows) {
    auto ctx = Contexto("{}", R"j({"hAcumVars":{"x":{"formula":"IIF(L.c, 10, 1)"}}})j");
    ASSERT_EQ(ctx->aAccumulatorRuntimePlans.size(), 1u);
    const AccumulatorRuntimePlan& p = ctx->aAccumulatorRuntimePlans[0];
    EXPECT_TRUE(p.lCondicional && p.lPlanUsable && !p.lSimpleUsable);
    Acumular(*ctx, (std::string(R"({"L.c":)") + r.condicion + "}").c_str());
    EXPECT_EQ(ctx->GetAcumuladores().Get("SUM.x").Int(), r.expected) << r.condicion;
  }

  // The simple form: a false condition with a 0 branch leaves the sum alone.
  auto ctx = Contexto("{}", R"j({"hAcumVars":{
      "a":{"formula":"IIF(L.t == 'A', L.imp, 0)"},
      "b":{"formula":"IIF(L.t == 'A', 1, L.imp)"},
      "c":{"formula":"L.imp * 2"}}})j");
  // a and b test the same condition, so they share cCondicionClave. Only a has a 0 false branch.
  // With L.t "B", a adds nothing and gets no key, b adds L.imp (7) and c adds 7*2. With L.t "A",
  // a's key appears at the end with 5, b reaches 7+1 = 8 and c reaches 14+10 = 24.
  ASSERT_EQ(ctx->aAccumulatorRuntimePlans.size(), 3u);
  EXPECT_TRUE(ctx->aAccumulatorRuntimePlans[0].lFalsoEsCero);
  EXPECT_FALSE(ctx->aAccumulatorRuntimePlans[1].lFalsoEsCero);
  EXPECT_EQ(ctx->aAccumulatorRuntimePlans[0].cCondicionClave,
            ctx->aAccumulatorRuntimePlans[1].cCondicionClave);
  EXPECT_FALSE(ctx->aAccumulatorRuntimePlans[2].lPlanUsable);  // arithmetic does not compile
  Acumular(*ctx, R"({"L.t":"B","L.imp":7})");
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.b":7,"SUM.c":14})");
  Acumular(*ctx, R"({"L.t":"A","L.imp":5})");
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.b":8,"SUM.c":24,"SUM.a":5})");
}

// Every real addend must sum exactly to the value of its text form. Whole values are taken as
// their integer part; other values are read from PlainText. The result is checked both as
// expression text and as a double.
TEST(TContextoEjecucion, RealAddendsReadBackAsTheirText) {
  // The accumulation reads a real back from its text form without making the
  // text when it can; the answer must be the text's in every case.
  auto ctx = Contexto("{}", R"({"hAcumVars":{"x":{"formula":"L.v"}}})");
  std::mt19937_64 rng(3);
  std::vector<Value> valores = {
      Value::Real(2.675, 2), Value::Real(-0.125, 2),        Value::Real(1e15 + 0.5, 1),
      Value::Real(0.1, 20),  Value::Real(123456789.123, 3), Value::Real(2.5, 0),
      Value(0.1 + 0.2)};
  for (int i = 0; i < 3000; ++i) {
    // The magnitude is a power of ten from 1e-4 to 1e13. The value is spread over [-1, 1] times
    // it, with 0 to 8 decimals.
    double magnitud = std::pow(10.0, static_cast<int>(rng() % 18) - 4);
    double d = (static_cast<double>(rng() % 2000001) - 1000000.0) / 1000000.0 * magnitud;
    valores.push_back(Value::Real(d, static_cast<int>(rng() % 9)));
  }
  for (const Value& v : valores) {
    ctx->ResetAcumuladores();
    ctx->PushRegistroDetalle(Value::NewMap({{"L.v", v}}), 0, 1);
    ctx->AcumularDetalle();
    ctx->PopRegistroDetalle();
    Value esperado =
        Add(Value(0), v.Double() == std::trunc(v.Double()) ? IntPart(v) : ReadNumber(PlainText(v)));
    ASSERT_EQ(ExprText(ctx->GetAcumuladores().Get("SUM.x")), ExprText(esperado))
        << PlainText(v) << " " << v.Decimals();
    ASSERT_EQ(ctx->GetAcumuladores().Get("SUM.x").Double(), esperado.Double()) << PlainText(v);
  }
}

// With lOmitirResetInicialAcumuladores set, the first reset is skipped and the flag in the
// caller's options is turned to false. The sums start from the caller's hAcumuladoresIniciales map
// itself, so one record takes it from 5 to 6. After a full reset, SUM.t reads 0.
TEST(TContextoEjecucion, AccumulatorResetsAndCarriedSums) {
  Value carried = J(R"({"SUM.t":5})");
  Value opciones = Value::NewMap({{"hAcumVars", J(R"({"t":{"formula":"1"}})")},
                                  {"hAcumuladoresIniciales", carried},
                                  {"lOmitirResetInicialAcumuladores", true}});
  auto ctx = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J("{}")), Evaluador(), opciones);
  ctx->Create();
  ctx->ResetAcumuladores();  // skipped once
  EXPECT_EQ(E(opciones.Get("lOmitirResetInicialAcumuladores")), "false");
  Acumular(*ctx, "{}");
  EXPECT_EQ(E(carried), R"({"SUM.t":6})");  // the caller's map grows
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("SUM.t"))), "6");
  ctx->ResetAcumuladores();
  EXPECT_EQ(E(ctx->GetAcumuladores()), "{}");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("SUM.t"))), "0");

  // Each usable name in the list is zeroed. "" and 5 are skipped. A name already starting with
  // "SUM." is kept as it is, and others get that prefix, so "sum.x" becomes "SUM.sum.x" when no
  // accumulator matches it.
  ctx->ResetAcumuladoresSeleccionados(J(R"(["total","SUM.neto","",5,"sum.x"])"));
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.total":0,"SUM.neto":0,"SUM.sum.x":0})");
  ctx->ResetAcumuladoresSeleccionados(Value("total"));  // not a list: nothing
  EXPECT_EQ(ctx->GetAcumuladores().Len(), 3u);
}

// ClaveReset prefers an exact name ("a" → SUM.a, "A" → SUM.A). Otherwise it matches an accumulator
// in any letter case, with or without a "SUM." prefix written in any case. A name that matches no
// accumulator still gets a key ("nada" → SUM.nada).
TEST(TContextoEjecucion, ResetNamesFindTheirAccumulatorInAnyLetterCase) {
  auto ctx = Contexto("{}", R"({"hAcumVars":{"REGION":{"formula":"1"},"a":{"formula":"1"},
      "A":{"formula":"1"},"sum.x":{"formula":"1"},"x":{"formula":"1"}}})");
  const struct {
    const char* nombre;
    const char* clave;
  } casos[] = {
      {"region", "SUM.REGION"},     {"Region", "SUM.REGION"}, {"SUM.region", "SUM.REGION"},
      {"sum.Region", "SUM.REGION"}, {"a", "SUM.a"},           {"A", "SUM.A"},
      {"sum.x", "SUM.sum.x"},       {"SUM.X", "SUM.x"},       {"nada", "SUM.nada"},
      {"SUM.nada", "SUM.nada"},
  };
  for (const auto& c : casos) EXPECT_EQ(ctx->ClaveReset(c.nombre), c.clave) << c.nombre;
  Acumular(*ctx, "{}");
  ctx->ResetAcumuladoresSeleccionados(J(R"(["region","nada"])"));
  EXPECT_EQ(E(ctx->GetAcumuladores()),
            R"({"SUM.REGION":0,"SUM.a":1,"SUM.A":1,"SUM.sum.x":1,"SUM.x":1,"SUM.nada":0})");
  // New options bring other accumulators: the names are found again.
  ctx->SetOpciones(J(R"({"hAcumVars":{"Region":{"formula":"1"}}})"));
  ctx->Create();
  EXPECT_EQ(ctx->ClaveReset("REGION"), "SUM.Region");
}

// GuardarEstadoTexto keeps the sums as they stand under the text's id. Later additions leave the
// kept states unchanged: c keeps 4, not 5. An id that is not text keeps nothing.
TEST(TContextoEjecucion, TextStatesKeepTheSumsOfTheirMoment) {
  auto ctx = Contexto("{}", R"({"hAcumVars":{"t":{"formula":"L.n"}}})");
  auto text = [](std::string_view id) { return Value::NewMap({{"id", id}, {"texto", ""}}); };
  ctx->GuardarEstadoTexto(text("a"));
  ctx->GuardarEstadoTexto(text("b"));
  Acumular(*ctx, R"({"L.n":4})");
  ctx->GuardarEstadoTexto(text("c"));
  ctx->GuardarEstadoTexto(Value::NewMap({{"id", 7}}));  // no text id: nothing kept
  Acumular(*ctx, R"({"L.n":1})");
  const Value& states = ctx->GetEstadosTexto();
  EXPECT_EQ(E(states), R"({"a":{},"b":{},"c":{"SUM.t":4}})");
  EXPECT_TRUE(states.Get("a").SameRef(states.Get("b")));  // unchanged sums share one copy

  // The page-number pass shows a kept state: adopted as it is, and read by the formulas.
  ctx->SetAcumuladores(states.Get("c"));
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("SUM.t"))), "4");
  ctx->Create();
  EXPECT_EQ(E(ctx->GetEstadosTexto()), "{}");
}

// Before any set is cached, SUM.a has no value and so is not 0, and the IIF adds 1 each time (4
// records give 4). The bare name u is not available, so b adds nothing, while VAR.u gives "2" for
// each record (8). After EvaluarFormula caches a set, the next record reads it: a becomes 5, c
// becomes 10 and b gets 2.
TEST(TContextoEjecucion, AccumulationWithoutACachedSetReadsTheReducedSet) {
  // Without a cached set the accumulation reads the accumulators under their
  // own keys (an accumulator without a value is absent, not 0) and no bare
  // user variables; with a cached set it reads that set.
  auto ctx = Contexto("{}", R"j({"hUserVars":{"u":{"formula":"2"}},
      "hAcumVars":{"a":{"formula":"IIF(SUM.a == 0, 5, 1)"},"b":{"formula":"u"},
                   "c":{"formula":"VAR.u"}}})j");
  for (int i = 0; i < 4; ++i) Acumular(*ctx, "{}", i);
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.a":4,"SUM.c":8})");
  ctx->PushRegistroDetalle(J("{}"), 4, 10);
  ctx->EvaluarFormula(Value("1"));
  ctx->AcumularDetalle();
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.a":5,"SUM.c":10,"SUM.b":2})");
}

// SetContinuacionTabla stores the record clamped to 0 and the line as a whole number (2.9 → 2). An
// unknown table reads as an empty map, and clearing it changes nothing. Changes never reach the
// options' own map, and the map answered by GetContinuacionesTabla can be edited without effect on
// the context.
TEST(TContextoEjecucion, ContinuationsAndConsumedRecords) {
  auto ctx =
      Contexto("{}", R"({"nRegistroBase":40,"hContinuacionesTabla":{"T0":{"nRegistro":1}}})");
  ctx->SetContinuacionTabla(Value("T1"), Value(-3), Value(2.9));
  EXPECT_EQ(E(ctx->GetContinuacionTabla(Value("T1"))), R"({"nRegistro":0,"nLinea":2})");
  EXPECT_EQ(E(ctx->GetContinuacionTabla(Value("T2"))), "{}");
  ctx->ClearContinuacionTabla(Value("T2"));
  ctx->SetContinuacionTabla(Value("T0"), 12, 1);
  EXPECT_EQ(E(ctx->hOpciones.Get("hContinuacionesTabla")), R"({"T0":{"nRegistro":1}})");
  Value copia = ctx->GetContinuacionesTabla();
  copia.Set("T1", Value(1));
  EXPECT_EQ(E(ctx->GetContinuacionesTabla()),
            R"({"T0":{"nRegistro":12,"nLinea":1},"T1":{"nRegistro":0,"nLinea":2}})");
  ctx->ClearContinuacionTabla(Value("T0"));
  EXPECT_EQ(ctx->GetContinuacionesTabla().Len(), 1u);

  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 0);
  // Records 40 to 44 over base 40 count as 5 consumed. Marking 43 again leaves the count at 5.
  for (int i = 40; i <= 44; ++i) ctx->MarcarRegistroDetalleConsumido(i);
  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 5);
  ctx->MarcarRegistroDetalleConsumido(43);
  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 5);
  ctx->Create();  // a new execution starts afresh
  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 0);
  EXPECT_EQ(E(ctx->GetContinuacionesTabla()), R"({"T0":{"nRegistro":1}})");
}

// Tables at different places in the records: the page consumed what the one furthest
// behind printed, whatever the others marked; the states travel as deep copies.
TEST(TContextoEjecucion, TableStatesCountTheTableFurthestBehind) {
  // Records 8 to 19 over base 8 count as 12 consumed. Table L at record 16 brings the count down
  // to 16-8 = 8, because the table furthest behind sets it. Table R at 20 does not raise it again.
  auto ctx = Contexto("{}", R"({"nRegistroBase":8,"hEstadosTabla":{"R":{"nRegistro":20}}})");
  EXPECT_EQ(E(ctx->GetEstadoTabla(Value("R"))), R"({"nRegistro":20})");
  EXPECT_TRUE(ctx->GetEstadoTabla(Value("L")).IsNil());
  for (int i = 8; i < 20; ++i) ctx->MarcarRegistroDetalleConsumido(i);
  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 12);
  Value sumas = J(R"({"SUM.N":16})");
  ctx->SetEstadoTabla(Value("L"), 16, sumas);
  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 8);
  ctx->SetEstadoTabla(Value("R"), 20, J("{}"));
  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 8);
  // Kept as given: the table's live sums.
  EXPECT_TRUE(ctx->GetEstadoTabla(Value("L")).Get("hAcumuladores").SameRef(sumas));
  // The states map answered here is a deep copy, so zeroing its SUM.N leaves the stored sums at
  // 16.
  Value copia = ctx->GetEstadosTabla();
  Value copiadas = copia.Get("L").Get("hAcumuladores");
  copiadas.Set("SUM.N", Value(0));
  EXPECT_EQ(
      E(ctx->GetEstadosTabla()),
      R"({"R":{"nRegistro":20,"hAcumuladores":{}},"L":{"nRegistro":16,"hAcumuladores":{"SUM.N":16}}})");
  ctx->Create();  // a new execution takes the option's states again
  EXPECT_EQ(ctx->GetRegistrosDetalleConsumidosRuntime(), 0);
  EXPECT_EQ(E(ctx->GetEstadosTabla()), R"({"R":{"nRegistro":20}})");
}

// GuardarAcumuladores records the sums. After one record, SUM.a = 4+3 and SUM.b = 1, so the
// formula gives 8. RestaurarAcumuladores puts 4 back, removes SUM.b, which then reads 0, and the
// next accumulation starts from there: 4+3 = 7.
TEST(TContextoEjecucion, AnAdditionTriedIsTakenBack) {
  auto ctx = Contexto("{}", R"({"hAcumVars":{"a":{"formula":"L.x"},"b":{"formula":"1"}},
      "hAcumuladoresIniciales":{"SUM.a":4}})");
  std::vector<Value> guardadas;
  ctx->GuardarAcumuladores(guardadas);
  ctx->PushRegistroDetalle(J(R"({"L.x":3})"), 0, 1);
  ctx->AcumularDetalle();
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("SUM.a + SUM.b"))), "8");
  ctx->RestaurarAcumuladores(guardadas);
  // The value changed in place is put back, the accumulator the addition made is gone, and
  // formulas see it at once.
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.a":4})");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("SUM.a + SUM.b"))), "4");
  ctx->AcumularDetalle();
  EXPECT_EQ(E(ctx->GetAcumuladores()), R"({"SUM.a":7,"SUM.b":1})");
}

// The last page is known when the total is taken as known (absent, or exactly true; the number 1
// does not count) and the page equals it, or when nUltimaPaginaRuntime names the current page.
// LASTPAGE() must agree with EsUltimaPagina.
TEST(TContextoEjecucion, TheLastPageIsKnownOnlyWithTheTotal) {
  struct Row {
    const char* opciones;
    bool ultima;
  } rows[] = {
      {R"({})", true},  // page 1 of 1, the total taken as known
      {R"({"nPaginaActualRuntime":2,"nTotalPaginasRuntime":3})", false},
      {R"({"nPaginaActualRuntime":3,"nTotalPaginasRuntime":3})", true},
      {R"({"nPaginaActualRuntime":3,"nTotalPaginasRuntime":3,"lTotalPaginasConocido":false})",
       false},
      {R"({"nPaginaActualRuntime":3,"nTotalPaginasRuntime":3,"lTotalPaginasConocido":1})", false},
      {R"({"nPaginaActualRuntime":2,"nTotalPaginasRuntime":3,"nUltimaPaginaRuntime":2})", true},
      {R"({"nPaginaActualRuntime":1,"nTotalPaginasRuntime":3,"nUltimaPaginaRuntime":2})", false},
  };
  for (const Row& r : rows) {
    auto ctx = Contexto("{}", r.opciones);
    EXPECT_EQ(ctx->EsUltimaPagina(), r.ultima) << r.opciones;
    EXPECT_EQ(ctx->EvaluarFormula(Value("LASTPAGE()")).Bool(), r.ultima) << r.opciones;
  }
}

// ---------------------------------------------------------------------------
// Evaluation entry points

TEST(TContextoEjecucion, FormulaResultsWithTheirErrors) {
  // The result map keeps the error text in both valor and cError, and adds an "Error de formula"
  // warning.
  auto ctx = Contexto(R"({"G.a":2})", "{}");
  Value ok = ctx->EvaluarFormulaConEstado(Value("G.a + 1"));
  EXPECT_EQ(E(ok), R"({"valor":3,"lError":false,"cError":""})");
  Value err = ctx->EvaluarFormulaConEstado(Value("NOSUCH"));
  EXPECT_EQ(E(err), R"({"valor":"[Variable no encontrada: NOSUCH]","lError":true,)"
                    R"("cError":"[Variable no encontrada: NOSUCH]"})");
  EXPECT_EQ(E(ctx->GetAvisos()),
            R"(["Error de formula: NOSUCH -> [Variable no encontrada: NOSUCH]"])");

  // A plain field compiles to a plan object, and evaluating that plan ignores the text given with
  // it. A nil plan falls back to the text, and arithmetic gives no plan. EvaluarTexto answers the
  // result as text.
  Value plan = ctx->CompilarPlanFormula(Value("G.a"));
  EXPECT_TRUE(plan.IsObject());
  EXPECT_EQ(E(ctx->EvaluarPlanFormula(plan, Value("ignored"))), "2");
  EXPECT_EQ(E(ctx->EvaluarPlanFormula(Value(), Value("G.a + 2"))), "4");
  EXPECT_TRUE(ctx->CompilarPlanFormula(Value("G.a * 2")).IsNil());
  EXPECT_EQ(E(ctx->EvaluarPlanFormulaConEstado(plan, Value("G.a"))),
            R"({"valor":2,"lError":false,"cError":""})");
  EXPECT_EQ(E(ctx->EvaluarTexto(Value("G.a > 1"))), R"("true")");
}

// With no evaluator, every formula answers its own text, no plan is compiled, and every condition
// counts as met, even ".F.".
TEST(TContextoEjecucion, WithoutAnEvaluatorFormulasAnswerTheirText) {
  auto ctx = MakeRef<TContextoEjecucion>(MakeRef<ConectorFijo>(J("{}")), nullptr, J("{}"));
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("1+1"))), R"("1+1")");
  EXPECT_EQ(E(ctx->EvaluarTexto(Value("x"))), R"("x")");
  EXPECT_TRUE(ctx->CompilarPlanFormula(Value("x")).IsNil());
  EXPECT_EQ(E(ctx->EvaluarPlanFormula(Value(), Value("x"))), R"("x")");
  EXPECT_EQ(E(ctx->EvaluarFormulaConEstado(Value("1+1"))),
            R"({"valor":"1+1","lError":false,"cError":""})");
  EXPECT_EQ(E(ctx->EvaluarCondicion(Value(".F."))),
            R"({"lVisible":true,"cMotivo":"","lError":false,"cError":""})");
  EXPECT_TRUE(ctx->CumpleCondicion(Value(".F.")));
  EXPECT_TRUE(ctx->CumpleCondicionConEstado(Value(".F."), J("{}")));
}

// An empty or true condition shows the object. False gives "condicion falsa". A result that is not
// boolean, such as the text "a[b", gives "condicion no valida" without an error. A failing formula
// gives the same reason with the error.
TEST(TContextoEjecucion, ConditionResultsWithTheirReasons) {
  struct Row {
    const char* condicion;
    const char* expected;
  };
  Row rows[] = {
      {"", R"({"lVisible":true,"cMotivo":"","lError":false,"cError":""})"},
      {"G.a > 1", R"({"lVisible":true,"cMotivo":"","lError":false,"cError":""})"},
      {"G.a > 5", R"({"lVisible":false,"cMotivo":"condicion falsa","lError":false,"cError":""})"},
      {"G.t", R"({"lVisible":false,"cMotivo":"condicion no valida","lError":false,"cError":""})"},
      {"NOSUCH", R"({"lVisible":false,"cMotivo":"condicion no valida","lError":true,)"
                 R"("cError":"[Variable no encontrada: NOSUCH]"})"},
  };
  auto ctx = Contexto(R"({"G.a":2,"G.t":"a[b"})", "{}");
  for (const Row& r : rows) {
    EXPECT_EQ(E(ctx->EvaluarCondicion(Value(r.condicion))), r.expected) << r.condicion;
  }
  EXPECT_TRUE(ctx->CumpleCondicion(Value("G.a > 1")));
  EXPECT_FALSE(ctx->CumpleCondicionConEstado(Value("NOSUCH"), Value()));
}

// The extra state holds only while its own condition is evaluated. Afterwards the plain state is
// sent again, so LASTPAGE() is true once more on this single page.
TEST(TContextoEjecucion, ExtraStateHoldsForOneConditionOnly) {
  auto ctx = Contexto("{}", R"j({"hUserVars":{"ultima":{"formula":"LASTPAGE()"}}})j");
  Value sinUltima = J(R"({"lLastPageDisponible":false})");
  EXPECT_FALSE(ctx->CumpleCondicionConEstado(Value("LASTPAGE()"), sinUltima));
  EXPECT_TRUE(ctx->lEvaluatorStateSynchronized);  // the plain state was sent again
  EXPECT_TRUE(ctx->CumpleCondicion(Value("LASTPAGE()")));
  // The variable set taken for the condition holds the plain state's values,
  // so later formulas do not see the last-page test disabled.
  ctx->PushRegistroDetalle(J("{}"), 0, 1);
  EXPECT_EQ(E(ctx->EvaluarCondicionConEstado(Value("ultima"), sinUltima).Get("lVisible")), "true");
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("ultima"))), "true");
  EXPECT_EQ(E(ctx->GetVariables().Get("ultima")), "true");
  // The formula text itself, evaluated under the extra state, still sees it.
  EXPECT_FALSE(ctx->CumpleCondicionConEstado(Value("VAR.ultima"), sinUltima));
  EXPECT_TRUE(ctx->CumpleCondicion(Value("VAR.ultima")));
}

// With the record connector, the context shares the connector's hDatos, and the set shows the
// group variables and the first detail line.
TEST(TContextoEjecucion, WorksOverTheRecordConnector) {
  auto conector = MakeRef<TConectorDatosReg>();
  conector->SendDataVar(J(R"([{"grupo":"CLIENTE","nombre":"nombre"}])"), J(R"([["Ana"]])"));
  conector->SendDataLine(J(R"([{"grupo":"L","nombre":"f"}])"), J(R"([["r1"],["r2"]])"));
  auto ctx = MakeRef<TContextoEjecucion>(conector, Evaluador(), J("{}"));
  ASSERT_NE(ctx->Create(), nullptr);
  EXPECT_TRUE(ctx->GetData().SameRef(conector->hDatos));
  EXPECT_EQ(E(ctx->GetVariables()), R"({"CLIENTE.nombre":"Ana","L.f":"r1"})");
  Value registros = conector->GetRegistrosDetalle();
  // Record 1 of 2 with record 0 as its previous record, so PREVIOUS(L.f) reads "r1".
  ctx->PushRegistroDetalle(registros.AsList()[1], 1, 2, registros.AsList()[0]);
  EXPECT_EQ(E(ctx->EvaluarFormula(Value("L.f + '/' + PREVIOUS(L.f)"))), R"("r2/r1")");
  ctx->PopRegistroDetalle();
  // A new send reaches the next set built.
  conector->SendDataLine(J(R"([{"grupo":"L","nombre":"f"}])"), J(R"([["r9"]])"));
  // After a new send, pushing a frame makes the next set show the new first line "r9".
  ctx->PushVariablesLocales(J("{}"));
  EXPECT_EQ(E(ctx->GetVariables()), R"({"CLIENTE.nombre":"Ana","L.f":"r9"})");
}

// Members replaced with values of the wrong kind are treated as empty. The pop does nothing, the
// accumulation starts a new map (SUM.n = 1) and the warning list starts fresh with "w".
TEST(TContextoEjecucion, MembersOfTheWrongKindCountAsEmpty) {
  auto ctx = Contexto("{}", R"({"hAcumVars":{"n":{"formula":"1"}}})");
  ctx->hAcumuladores = Value(5);
  ctx->aVariablesLocales = Value("x");
  ctx->hContinuacionesTabla = Value();
  ctx->aAvisos = Value(1);
  ctx->PopVariablesLocales();
  ctx->PushRegistroDetalle(J(R"({"L.a":1})"), 0, 1);
  ctx->AcumularDetalle();
  ctx->ClearContinuacionTabla(Value("T"));
  ctx->AddAviso(Value("w"));
  EXPECT_EQ(E(ctx->GetVariables()), R"({"SUM.n":1,"L.a":1})");
  EXPECT_EQ(E(ctx->GetAvisos()), R"(["w"])");
}

// Notes stay in the list in their order, but RecorrerAvisos passes them over. DeshacerAvisos cuts
// the list back to the position taken by MarcaAvisos, which removes "b" and "otra". Create clears
// the list.
TEST(TContextoEjecucion, NotesStayInTheListButAreNoWarnings) {
  auto ctx = Contexto("{}", "{}");
  auto avisos = [&] {
    std::string out;
    ctx->RecorrerAvisos([&](std::string_view t) { out.append(t).append(";"); });
    return out;
  };
  ctx->AddAviso(Value("a"));
  ctx->AddNota(Value("nota"));
  const size_t marca = ctx->MarcaAvisos();
  ctx->AddAviso(Value("b"));
  ctx->AddNota(Value("otra"));
  EXPECT_EQ(E(ctx->GetAvisos()), R"(["a","nota","b","otra"])");
  EXPECT_EQ(avisos(), "a;b;");
  ctx->DeshacerAvisos(marca);
  ctx->AddAviso(Value("c"));
  EXPECT_EQ(E(ctx->GetAvisos()), R"(["a","nota","c"])");
  EXPECT_EQ(avisos(), "a;c;");
  ctx->Create();
  ctx->AddAviso(Value("d"));
  EXPECT_EQ(avisos(), "d;");
}

// An ordering that never holds is reported once per formula, and the run lists it once,
// over executions of one context; a report taken back (a record moved to the next page)
// comes again where the formula is evaluated again.
TEST(TContextoEjecucion, AnOrderingThatNeverHoldsIsReportedOncePerFormula) {
  // PAGE() > 'uno' compares a number with a text, so the comparison never holds and the IIF gives
  // 'b'. A second evaluation adds no report. These reports come with unaVez true, while formula
  // errors come with false. After an undo, evaluating again reports again. After Create the run
  // still remembers the report, so none is listed.
  auto ctx = Contexto("{}", "{}");
  auto avisos = [&] {
    std::string out;
    ctx->RecorrerAvisos([&](std::string_view t, bool unaVez) {
      // Only the first 47 characters of each text are compared, so the long messages fit in the
      // expected string.
      out.append(unaVez ? "1:" : "n:").append(t.substr(0, 47)).append(";");
    });
    return out;
  };
  const Value mala("IIF(PAGE() > 'uno', 'a', 'b')");
  const size_t marca = ctx->MarcaAvisos();
  EXPECT_EQ(E(ctx->EvaluarFormula(mala)), R"("b")");
  ctx->EvaluarFormula(mala);
  EXPECT_EQ(avisos(), "1:Comparacion que nunca se cumple en formula: IIF;");
  ctx->DeshacerAvisos(marca);
  EXPECT_EQ(avisos(), "");
  ctx->EvaluarFormula(Value("PAGE() > 'dos'"));
  ctx->EvaluarFormula(mala);
  ctx->EvaluarFormula(Value("NOSUCH"));
  EXPECT_EQ(avisos(),
            "1:Comparacion que nunca se cumple en formula: PAG;"
            "1:Comparacion que nunca se cumple en formula: IIF;"
            "n:Error de formula: NOSUCH -> [Variable no encont;");
  ctx->Create();
  ctx->EvaluarFormula(mala);
  EXPECT_EQ(avisos(), "");  // the run has it from the execution before
}

// GetModoEjecucion answers the mode text as given and "real" for a value that is not text.
// EsModoDisenador matches only "disenador" exactly, so "DISENADOR" does not count.
TEST(TContextoEjecucion, BookkeepingModeAndProgress) {
  auto ctx = Contexto("{}", R"({"modoEjecucion":"DISENADOR"})");
  EXPECT_EQ(ctx->GetModoEjecucion(), "DISENADOR");
  EXPECT_FALSE(ctx->EsModoDisenador());
  ctx->hOpciones.Set("modoEjecucion", Value("disenador"));
  EXPECT_TRUE(ctx->EsModoDisenador());
  ctx->hOpciones.Set("modoEjecucion", Value(1));
  EXPECT_EQ(ctx->GetModoEjecucion(), "real");
  EXPECT_TRUE(ctx->CapaActiva(nullptr));

  // A blank critical error is ignored. The first one that is not blank is kept trimmed ("A") and
  // added to the warnings; later ones are ignored.
  ctx->SetErrorCriticoComposicion(Value("  "));
  EXPECT_FALSE(ctx->HasErrorCriticoComposicion());
  ctx->SetErrorCriticoComposicion(Value(" A "));
  ctx->SetErrorCriticoComposicion(Value("B"));
  EXPECT_EQ(ctx->GetErrorCriticoComposicion(), "A");
  EXPECT_EQ(E(ctx->GetAvisos()), R"(["A"])");
  // With no object, the discarded entry has empty id, type, name and condition, and only the
  // reason.
  ctx->DescartarObjeto(nullptr, Value("condicion falsa"));
  EXPECT_EQ(E(ctx->GetDescartados()),
            R"([{"id":"","tipo":"","nombre":"","motivo":"condicion falsa","condicion":""}])");

  EXPECT_FALSE(ctx->TieneProgreso());
  // With no progress callback, the run goes on.
  EXPECT_TRUE(ctx->InformarRegistroExaminado(1));  // no callable: go on
  struct Row {
    Value answer;
    bool goOn;
  };
  // Only the boolean false stops the run. Nil, 0, the text "false" and true all let it go on. The
  // callback receives the record or page number as its first argument.
  Row rows[] = {{Value(), true},
                {Value(0), true},
                {Value("false"), true},
                {Value(false), false},
                {Value(true), true}};
  for (const Row& r : rows) {
    int64_t seen = -1;
    Value answer = r.answer;
    ctx->hOpciones.Set("bProgressRecord", Value::Function([&](std::span<const Value> args) {
                         seen = args.empty() ? -2 : args[0].Int();
                         return answer;
                       }));
    ctx->hOpciones.Set("bProgressPage", ctx->hOpciones.Get("bProgressRecord"));
    EXPECT_EQ(ctx->InformarRegistroExaminado(7), r.goOn) << E(r.answer);
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(ctx->InformarPaginaGenerada(3), r.goOn);
    EXPECT_EQ(seen, 3);
  }
  ctx->hOpciones.Set("lProgressActive", Value(true));
  EXPECT_TRUE(ctx->TieneProgreso());
  // Create clears the warnings and the critical error.
  ctx->Create();
  EXPECT_EQ(ctx->GetAvisos().Len(), 0u);
  EXPECT_FALSE(ctx->HasErrorCriticoComposicion());
}

// CompartirClaves keeps the first map with a given key list as it is. Later maps with the same
// keys in the same order share its key table but keep their own values, including 2.50 as written.
// A different key order or key list gets its own table, and a value that is not a map is answered
// unchanged.
TEST(TContextoEjecucion, PrototypesOfTheSameKeysShareOneKeyTable) {
  auto ctx = Contexto("{}", "{}");
  const Value first = J(R"({"id":"a","x":1,"texto":"uno"})");
  EXPECT_TRUE(ctx->CompartirClaves(first).SameRef(first));  // the first of its keys stays itself
  const Value same = ctx->CompartirClaves(J(R"({"id":"b","x":2.50,"texto":"dos"})"));
  EXPECT_EQ(same.AsMap().KeyTableIdentity(), first.AsMap().KeyTableIdentity());
  EXPECT_EQ(E(same), R"({"id":"b","x":2.50,"texto":"dos"})");
  EXPECT_EQ(E(first), R"({"id":"a","x":1,"texto":"uno"})");
  // Other keys, or the same keys in another order, keep a table of their own.
  for (std::string_view other : {R"({"x":1,"id":"a","texto":"uno"})", R"({"id":"a","x":1})"}) {
    const Value map = ctx->CompartirClaves(J(other));
    EXPECT_NE(map.AsMap().KeyTableIdentity(), first.AsMap().KeyTableIdentity()) << other;
    EXPECT_EQ(E(map), E(J(other)));
  }
  EXPECT_EQ(E(ctx->CompartirClaves(Value(3))), "3");
}

}  // namespace
}  // namespace kx
