// The execution context's accumulators, table continuations and consumed records.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "FormulaSyntax.h"
#include "RegistrosDetalle.h"
#include "RuntimeOptions.h"
#include "TContextoEjecucion.h"
#include "TContextoEjecucionInterno.h"

namespace kx {

using contexto::Entero;

namespace {

// The truth of an accumulator condition's value.
bool VerdadCondicion(const Value& v) {
  // Logical values are returned as they are. Any other value is judged by its trimmed, upper-cased
  // text, so " si " and "Yes" both count as true. The true words are checked before the false
  // words.
  if (v.IsLogical()) return v.Bool();
  std::string palabra = Upper(AllTrim(FormulaString(v)));
  static constexpr std::array<std::string_view, 6> kVerdad = {".T.", "TRUE", "VERDADERO",
                                                              "SI",  "YES",  "1"};
  static constexpr std::array<std::string_view, 5> kFalso = {".F.", "FALSE", "FALSO", "NO", "0"};
  for (std::string_view w : kVerdad) {
    if (palabra == w) return true;
  }
  for (std::string_view w : kFalso) {
    if (palabra == w) return false;
  }
  // Text that is in neither word list, such as "2" or "abc", is true unless IsEmpty judges the
  // value empty.
  return !IsEmpty(v);
}

// The number an accumulator adds for a value, read back from its text form;
// nothing for a value that adds nothing.
bool Sumando(const Value& v, Value& out) {
  // Integers are added exactly as they are.
  if (v.IsInt()) {
    out = v;
    return true;
  }
  if (v.IsReal()) {
    double d = v.Double();
    // A whole real such as 3.0 is added as the integer 3.
    if (d == std::trunc(d)) {
      out = IntPart(v);
      return true;
    }
    // When the value is the double nearest to a decimal of at most 15
    // significant digits and its decimals count, its text is that decimal and
    // reads back as the value itself: no text needs to be made.
    static constexpr double kPotencias[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // For example, d = 0.1 with 2 decimals gives escala 100 and digitos 10; since 10 / 100 == 0.1,
    // the real is kept with its 2 decimals. The 1e15 bound keeps digitos within the range where
    // doubles hold integers exactly.
    int decimales = v.Decimals();
    if (decimales >= 1 && decimales <= 15) {
      double escala = kPotencias[decimales];
      double digitos = std::nearbyint(d * escala);
      if (std::fabs(digitos) < 1e15 && digitos / escala == d) {
        out = Value::Real(d, decimales);
        return true;
      }
    }
    // Any other real is added as the number its plain text reads back as, so the sum matches what
    // the text shows.
    out = ReadNumber(PlainText(v));
    return true;
  }
  // Non-blank text is parsed as a number. Text that reads as zero adds nothing, so it creates no
  // key.
  if (v.IsText() && !IsBlank(v.Str())) {
    Value n = ReadNumber(v.Str());
    if (n.Double() == 0.0) return false;
    out = n;
    return true;
  }
  // Logicals, blank text and every other kind of value add nothing, and the map is left untouched.
  return false;
}

// hAcumuladores[key] := its value (0 when absent) + the addend of the value.
void Sumar(Map& acumuladores, const std::string& clave, PosicionClave& posicion,
           const Value& valor) {
  Value sumando;
  // A value that adds nothing neither creates a key nor changes one, so an accumulator whose
  // values never add anything stays absent.
  if (!Sumando(valor, sumando)) return;
  if (Value* actual = posicion.Buscar(acumuladores, clave)) {
    *actual = Add(*actual, sumando);
  } else {
    // The first addend for a key appends it at the end of the map. RestaurarAcumuladores relies on
    // this append order.
    acumuladores.Append(KeyText(clave), Add(Value(0), sumando));
  }
}

// The key of the plan a reset name stands for; the name's own key when it names none.
std::string ResolverClaveReset(const std::vector<AccumulatorRuntimePlan>& planes,
                               std::string_view nombre) {
  // An exact match against a plan key wins first. Next comes a case-insensitive match of that key.
  // Last, for a name already written with the SUM. prefix, a case-insensitive match of the name's
  // own key is tried.
  std::string clave = contexto::ClaveAcumulador(nombre);
  for (const AccumulatorRuntimePlan& p : planes)
    if (p.cClave == clave) return clave;
  // Formulas read SUM.region and sum.REGION alike: so does a reset.
  const std::string mayusculas = ClaveSinMayusculas(clave);
  for (const AccumulatorRuntimePlan& p : planes)
    if (CoincideSinMayusculas(p.cClave, mayusculas)) return p.cClave;
  if (nombre.size() > 4 && EqualsIgnoreCase(nombre.substr(0, 4), "SUM.")) {
    const std::string propia = ClaveSinMayusculas(nombre);
    for (const AccumulatorRuntimePlan& p : planes)
      if (CoincideSinMayusculas(p.cClave, propia)) return p.cClave;
  }
  // An unmatched name keeps its own key. ResetAcumuladoresSeleccionados then warns about it.
  return clave;
}

}  // namespace

const std::string& TContextoEjecucion::ClaveReset(std::string_view nombre) const {
  Estado& e = *oEstado_;
  // Plans are rebuilt from the options, so resolutions made under an older options version are
  // dropped before any lookup.
  if (e.nVersionClavesReset != e.nVersionOpciones) {
    e.aClavesReset.clear();
    e.nVersionClavesReset = e.nVersionOpciones;
  }
  // Resolutions are cached per name exactly as given, so "sum.x" and "SUM.X" are resolved and
  // stored separately.
  for (const auto& [dado, clave] : e.aClavesReset)
    if (dado == nombre) return clave;
  e.aClavesReset.emplace_back(std::string(nombre),
                              ResolverClaveReset(aAccumulatorRuntimePlans, nombre));
  return e.aClavesReset.back().second;
}

void TContextoEjecucion::PrepareAccumulatorRuntimePlans() {
  // The cached key positions are indexed by plan, so they are cleared together with the plans.
  aAccumulatorRuntimePlans.clear();
  oEstado_->aPosicionesAcumuladores.clear();
  const Map* acumVars = hOpciones.Get(opcion::hAcumVars).MapPtr();
  if (!acumVars) return;
  for (const Map::Entry& def : *acumVars) {
    // Definitions that are not maps produce no plan.
    if (!def.value.IsMap()) continue;
    AccumulatorRuntimePlan p;
    // Each plan's key is "SUM." followed by the definition's name; this is the key that Sumar
    // writes into hAcumuladores.
    p.cClave = "SUM." + std::string(def.key.Str());
    p.cFormula = FormulaString(def.value.Get("formula"));
    // The cache is keyed by formula text. An object there is a compiled plan, and logical false
    // marks a compilation that failed, which is not retried.
    const Value& enCache = hAccumulatorFormulaPlans.Get(p.cFormula);
    if (enCache.IsObject()) {
      p.oPlan = FormulaPlan::FromValue(enCache);
    } else if (!enCache.IsLogical() && oEvaluador) {
      p.oPlan = oEvaluador->CompileFormulaPlan(Value(p.cFormula));
      hAccumulatorFormulaPlans.Set(p.cFormula,
                                   p.oPlan ? FormulaPlan::AsValue(p.oPlan) : Value(false));
    }
    // Without both a plan and an evaluator, AcumularDetalle falls back to evaluating the formula
    // text.
    p.lPlanUsable = p.oPlan && oEvaluador;
    // Only plans whose type text is "if" are conditional, and only conditional plans get a
    // compiled simple plan and a condition key.
    p.lCondicional = p.lPlanUsable && p.oPlan->TipoTexto() == "if";
    if (p.lCondicional) {
      p.cCondicionClave = p.oPlan->Condition() ? p.oPlan->Condition()->ExprKey() : std::string();
      p.oPlanSimple = oEvaluador->CompileSimpleAccumulatorPlan(p.oPlan);
    }
    p.lSimpleUsable = static_cast<bool>(p.oPlanSimple);
    // When this flag is set, a false condition lets AcumularDetalle skip evaluating and adding the
    // value.
    p.lFalsoEsCero = p.lSimpleUsable && oEvaluador->SimpleAccumulatorFalseIsZero(p.oPlanSimple);
    aAccumulatorRuntimePlans.push_back(std::move(p));
  }
}

TContextoEjecucion& TContextoEjecucion::AcumularDetalle(const std::vector<char>* solo) {
  // With no evaluator, nothing is added and the accumulator version is not bumped.
  if (!oEvaluador) return *this;
  Sanear();
  // A null selection chooses every plan. Indexes past the end of the selection vector are not
  // chosen.
  auto elegido = [solo](size_t i) { return !solo || (i < solo->size() && (*solo)[i]); };
  for (size_t i = 0; i < aAccumulatorRuntimePlans.size(); ++i) {
    const AccumulatorRuntimePlan& p = aAccumulatorRuntimePlans[i];
    // The evaluator state is synchronised once, before any evaluation, if any chosen plan is
    // unusable or reads state.
    if (elegido(i) && (!p.lPlanUsable || oEvaluador->PlanLeeEstado(*p.oPlan))) {
      SincronizarEstadoEvaluador();
      break;
    }
  }
  const Value& variables = VariablesAcumulacion();
  oEstado_->lResueltasSucias = true;
  TEvaluadorFormulas& ev = *oEvaluador;
  // Accumulators that share a condition decide it once per record.
  std::vector<std::pair<const std::string*, bool>> condiciones;
  auto enCache = [&](const std::string& clave, bool& out) {
    for (const auto& [k, v] : condiciones) {
      if (*k == clave) {
        out = v;
        return true;
      }
    }
    return false;
  };
  std::vector<PosicionClave>& posiciones = oEstado_->aPosicionesAcumuladores;
  // The positions are reset whenever the plan count no longer matches, so posiciones[i] always
  // belongs to plan i.
  if (posiciones.size() != aAccumulatorRuntimePlans.size()) {
    posiciones.assign(aAccumulatorRuntimePlans.size(), PosicionClave());
  }
  for (size_t i = 0; i < aAccumulatorRuntimePlans.size(); ++i) {
    if (!elegido(i)) continue;
    const AccumulatorRuntimePlan& p = aAccumulatorRuntimePlans[i];
    Value valor;
    // Clearing the last error before each formula means that any warning raised belongs to that
    // formula alone.
    ev.ResetLastError();
    if (p.lSimpleUsable) {
      bool condicion;
      if (!enCache(p.cCondicionClave, condicion)) {
        condicion = ev.EvaluateSimpleAccumulatorCondition(p.oPlanSimple, variables);
        condiciones.push_back({&p.cCondicionClave, condicion});
      }
      // A false condition with lFalsoEsCero skips both evaluation and addition, but the warnings
      // already raised are still reported.
      if (!condicion && p.lFalsoEsCero) {
        if (ev.HayAlgoQueAvisar()) AvisarEvaluacionYa(Value(p.cFormula), true);
        continue;
      }
      valor = ev.EvaluateSimpleAccumulatorValue(p.oPlanSimple, condicion, variables);
    } else if (p.lPlanUsable && p.lCondicional && !p.cCondicionClave.empty()) {
      bool condicion;
      if (!enCache(p.cCondicionClave, condicion)) {
        condicion = VerdadCondicion(ev.EvaluateFormulaPlan(p.oPlan->Condition(), variables));
        condiciones.push_back({&p.cCondicionClave, condicion});
      }
      valor = ev.EvaluateFormulaPlan(condicion ? p.oPlan->TrueBranch() : p.oPlan->FalseBranch(),
                                     variables);
    } else if (p.lPlanUsable) {
      valor = ev.EvaluateFormulaPlan(p.oPlan, variables);
    } else {
      // This is the slowest path: the formula text itself is evaluated.
      valor = ev.EvaluarFormula(Value(p.cFormula), variables);
    }
    // An accumulator's formula reports what it met like every formula, once per record.
    if (ev.HayAlgoQueAvisar() || lErroresDeVariables_) AvisarEvaluacionYa(Value(p.cFormula), true);
    Sumar(hAcumuladores.AsMap(), p.cClave, posiciones[i], valor);
  }
  // Bumping the version makes GuardarEstadoTexto take a fresh snapshot of the sums.
  ++oEstado_->nVersionAcumuladores;
  InvalidarVariables();
  return *this;
}

TContextoEjecucion& TContextoEjecucion::ResetAcumuladores() {
  // This flag skips one reset: the first call that finds it true clears it and keeps the sums.
  const Value& omitir = hOpciones.Get(opcion::lOmitirResetInicialAcumuladores);
  if (omitir.IsLogical() && omitir.Bool()) {
    hOpciones.Set(opcion::lOmitirResetInicialAcumuladores, Value(false));
    return *this;
  }
  // The sums are replaced with a new empty map, not cleared in place.
  hAcumuladores = Value::NewMap();
  ++oEstado_->nVersionAcumuladores;
  InvalidarVariables();
  return *this;
}

TContextoEjecucion& TContextoEjecucion::ResetAcumuladoresSeleccionados(const Value& nombres) {
  const List* lista = nombres.ListPtr();
  // A value that is not a list resets nothing and bumps no version.
  if (!lista) return *this;
  Sanear();
  for (const Value& nombre : *lista) {
    if (!nombre.IsText() || nombre.Str().empty()) continue;
    const std::string& clave = ClaveReset(nombre.Str());
    // The key is set to 0 even for an unknown name; the warning below reports the unknown name.
    hAcumuladores.Set(clave, Value(0));
    // A name that is no accumulator makes a sum nothing reads, and the one meant is never reset.
    const bool definido =
        std::any_of(aAccumulatorRuntimePlans.begin(), aAccumulatorRuntimePlans.end(),
                    [&](const AccumulatorRuntimePlan& p) { return p.cClave == clave; });
    if (!definido)
      AddAviso(Value("Acumulador sin definir en aResetAcumuladores: " + std::string(nombre.Str())));
  }
  ++oEstado_->nVersionAcumuladores;
  InvalidarVariables();
  return *this;
}

TContextoEjecucion& TContextoEjecucion::SetAcumuladores(const Value& sumas) {
  // Anything that is not a map leaves the accumulators empty.
  hAcumuladores = sumas.IsMap() ? sumas : Value::NewMap();
  ++oEstado_->nVersionAcumuladores;
  InvalidarVariables();
  return *this;
}

void TContextoEjecucion::GuardarAcumuladores(std::vector<Value>& valores) const {
  // Only the values are saved, in map order, without keys. RestaurarAcumuladores matches them back
  // by position.
  valores.clear();
  if (const Map* sumas = hAcumuladores.MapPtr())
    for (const Map::Entry& e : *sumas) valores.push_back(e.value);
}

TContextoEjecucion& TContextoEjecucion::RestaurarAcumuladores(const std::vector<Value>& valores) {
  // This assumes no key has been removed or reordered since the save.
  Sanear();
  // An addition changes values in place and appends the accumulators it meets first.
  Map& sumas = hAcumuladores.AsMap();
  while (sumas.size() > valores.size()) sumas.PopBack();
  // For example, if 3 values were saved and a fourth accumulator was appended since, the fourth is
  // popped and the first three are restored. If fewer sums remain than saved values, the extra
  // saved values are ignored.
  for (size_t i = 0; i < sumas.size(); ++i) sumas.ValueAt(i) = valores[i];
  ++oEstado_->nVersionAcumuladores;
  InvalidarVariables();
  return *this;
}

TContextoEjecucion& TContextoEjecucion::GuardarEstadoTexto(const Value& renderizable) {
  const Value& id = renderizable.Get("id");
  // Renderables without a text id record nothing.
  if (!id.IsText()) return *this;
  Sanear();
  Estado& e = *oEstado_;
  // While the accumulator version is unchanged, every text shares one snapshot.
  if (!e.hUltimasSumas.IsMap() || e.nVersionUltimasSumas != e.nVersionAcumuladores) {
    // A copy per page at most: it shares the key table of the sums, and
    // copies only what is not a plain value.
    auto copia = MakeRef<Map>(hAcumuladores.AsMap());
    for (size_t i = 0; i < copia->size(); ++i) {
      Value& v = copia->ValueAt(i);
      if (v.IsList() || v.IsMap()) v = DeepClone(v);
    }
    e.hUltimasSumas = Value(std::move(copia));
    e.nVersionUltimasSumas = e.nVersionAcumuladores;
  }
  e.hEstadosTexto.Set(id.Str(), e.hUltimasSumas);
  // A negative nUltimaPaginaTabla records nothing. Otherwise the text stores whether that value
  // equals 1.
  if (nUltimaPaginaTabla >= 0) e.hUltimaPaginaTextos.Set(id.Str(), nUltimaPaginaTabla == 1);
  return *this;
}

const Value& TContextoEjecucion::GetEstadosTexto() const {
  return oEstado_->hEstadosTexto;
}

const Value& TContextoEjecucion::GetUltimaPaginaTextos() const {
  return oEstado_->hUltimaPaginaTextos;
}

TContextoEjecucion& TContextoEjecucion::SetContinuacionTabla(const Value& idTabla,
                                                             const Value& registro,
                                                             const Value& lineas) {
  Value continuacion = Value::NewMap();
  // Negative record and line counts are clamped to 0.
  continuacion.AsMap().Append(KeyText("nRegistro"), Value(std::max<int64_t>(0, Entero(registro))));
  continuacion.AsMap().Append(KeyText("nLinea"), Value(std::max<int64_t>(0, Entero(lineas))));
  Sanear();
  hContinuacionesTabla.Set(ValueString(idTabla), continuacion);
  return *this;
}

Value TContextoEjecucion::GetContinuacionTabla(const Value& idTabla) const {
  const Value& entrada = hContinuacionesTabla.Get(ValueString(idTabla));
  // A table with no continuation yields a new empty map rather than an empty value.
  return entrada.IsMap() ? entrada : Value::NewMap();
}

TContextoEjecucion& TContextoEjecucion::ClearContinuacionTabla(const Value& idTabla) {
  Sanear();
  hContinuacionesTabla.AsMap().Remove(ValueString(idTabla));
  return *this;
}

Value TContextoEjecucion::GetContinuacionesTabla() const {
  // A deep clone is returned, so changes made by callers do not reach the stored continuations.
  return DeepClone(hContinuacionesTabla);
}

TContextoEjecucion& TContextoEjecucion::MarcarRegistroDetalleConsumido(const Value& indice) {
  // The consumed index only moves forward, so marking an earlier record changes nothing.
  nUltimoRegistroConsumido = std::max(nUltimoRegistroConsumido, Entero(indice));
  InvalidarVariables();
  return *this;
}

int64_t TContextoEjecucion::GetRegistrosDetalleConsumidosRuntime() const {
  // The base is clamped to at least 0.
  int64_t base = std::max<int64_t>(0, Entero(hOpciones.Get(opcion::nRegistroBase)));
  // Once any table state is set, the count is the lowest waiting record minus the base. For
  // example, with base 10 and tables waiting at 14 and 12, it is 2, never below 0.
  if (nMenorRegistroTabla >= 0) {
    // A table that did not print here (hidden) still waits where its state says.
    int64_t menor = nMenorRegistroTabla;
    for (const Map::Entry& e : hEstadosTabla.AsMap())
      menor = std::min(menor, Entero(e.value.Get("nRegistro")));
    return std::max<int64_t>(0, menor - base);
  }
  // Otherwise the count is the last consumed index relative to the base, plus one. For example,
  // base 10 and last 12 gives 3, and a last index below the base gives 0.
  return nUltimoRegistroConsumido >= base ? nUltimoRegistroConsumido - base + 1 : 0;
}

const Value& TContextoEjecucion::GetEstadoTabla(const Value& idTabla) const {
  return hEstadosTabla.Get(ValueString(idTabla));
}

TContextoEjecucion& TContextoEjecucion::SetEstadoTabla(const Value& idTabla, int64_t registro,
                                                       const Value& sumas, bool pendiente) {
  Sanear();
  // Negative records are stored as 0.
  registro = std::max<int64_t>(0, registro);
  Value estado = Value::NewMap();
  estado.AsMap().Append(KeyText("nRegistro"), Value(registro));
  estado.AsMap().Append(KeyText("hAcumuladores"), sumas.IsMap() ? sumas : Value::NewMap());
  // The pending flag is present only when it is true.
  if (pendiente) estado.AsMap().Append(KeyText("lUltimasPendientes"), Value(true));
  hEstadosTabla.Set(ValueString(idTabla), estado);
  // The lowest record only goes down: a later, higher state for the same table does not raise it.
  nMenorRegistroTabla =
      nMenorRegistroTabla < 0 ? registro : std::min(nMenorRegistroTabla, registro);
  return *this;
}

TContextoEjecucion& TContextoEjecucion::AnotarTablaOculta(const Value& idTabla, bool sinEmpezar) {
  Sanear();
  ++nTablasOcultas;
  const std::string id = ValueString(idTabla);
  // A table that never started gets a state at record 0 with empty sums, and only when it has no
  // state yet.
  if (sinEmpezar && !hEstadosTabla.Get(id).IsMap()) {
    Value estado = Value::NewMap();
    estado.AsMap().Append(KeyText("nRegistro"), Value(0));
    estado.AsMap().Append(KeyText("hAcumuladores"), Value::NewMap());
    estado.AsMap().Append(KeyText("lSinEmpezar"), Value(true));
    hEstadosTabla.Set(id, estado);
  }
  // An existing nPaginaOculta is kept, so the page stored is the first one on which the table was
  // hidden.
  Value estado = hEstadosTabla.Get(id);
  if (estado.IsMap() && !estado.AsMap().Has("nPaginaOculta"))
    estado.AsMap().Append(KeyText("nPaginaOculta"), Value(nPaginaActual));
  return *this;
}

bool TContextoEjecucion::FormulaFijaEnEjecucion(std::string_view formula) const {
  // A blank formula counts as fixed.
  if (IsBlank(formula)) return true;
  const Value& registros = hOpciones.Get(opcion::aRegistrosDetalleRuntime);
  Value& juzgadas = oEstado_->hFormulasFijas;
  // Judgments are tied to the identity of the records list: a different list object, even one with
  // equal content, clears them.
  if (!registros.SameRef(oEstado_->hRegistrosFijas) || !juzgadas.IsMap()) {
    oEstado_->hRegistrosFijas = registros;
    juzgadas = Value::NewMap();
  }
  if (const Value* fija = juzgadas.AsMap().Find(formula)) return fija->Bool();
  const bool fija = JuzgarFormulaFija(formula);
  juzgadas.Set(formula, fija);
  return fija;
}

bool TContextoEjecucion::JuzgarFormulaFija(std::string_view formula) const {
  std::vector<std::string> nombres;
  // A formula is not fixed when there is no evaluator or when it reads anything besides fixed
  // variables.
  if (!oEvaluador || !oEvaluador->LeeSoloVariablesFijas(formula, nombres)) return false;
  // A formula that reads no variables at all is fixed.
  if (nombres.empty()) return true;
  // Names are found as the variable set finds them: exactly, else trimmed in any letter case.
  auto nombrado = [&](std::string_view clave) {
    for (const std::string& n : nombres)
      if (n == clave || CoincideSinMayusculas(clave, ClaveSinMayusculas(n))) return true;
    return false;
  };
  auto algunaClave = [&](const Value& mapa) {
    if (const Map* m = mapa.MapPtr())
      for (const Map::Entry& e : *m)
        if (nombrado(e.key.Str())) return true;
    return false;
  };
  // A user variable's bare name reads its formula, evaluated afresh on every page.
  if (algunaClave(HGet(hOpciones, opcion::hUserVars))) return false;
  // Every record has the same fields: the page's first record gives them their values.
  const ListaRegistros registros(hOpciones.Get(opcion::aRegistrosDetalleRuntime));
  if (!registros.empty() && algunaClave(registros[0])) return false;
  // A data-variable change with an index above 0 that names any of the variables makes the formula
  // vary within the run.
  if (const List* cambios = hOpciones.Get(opcion::aDataVarChangesRuntime).ListPtr())
    for (const Value& cambio : *cambios)
      if (IndiceCambio(cambio) > 0 && algunaClave(cambio.Get("hVariables"))) return false;
  return true;
}

Value TContextoEjecucion::GetEstadosTabla() const {
  // A deep clone is returned, so callers cannot change the stored table states.
  return DeepClone(hEstadosTabla);
}

}  // namespace kx
