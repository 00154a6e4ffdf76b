/*
 * Turns formula texts into plan trees and evaluates them against a map of variables, making every
 * error into a bracketed text value recorded by ErrorValue in cLastError. Init sets up constants,
 * state and empty caches, and Create adds the function library; without Create, EvaluarFuncion
 * answers "[Funcion no implementada: ...]". The text entry points normalise the text, fetch its
 * plan through RutaNormalizada and hand it to EvaluarNodo, which dispatches on the node type.
 * Formula variables are evaluated through ResolveVariableValue, with hVariablesResolviendo marking
 * those in progress, and the Nivel guard counts nesting in nProfundidad. Two side reports, an
 * unclosed literal and an ordering against text, are kept until the caller takes them.
 */
#include "TEvaluadorFormulas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "FormulaSyntax.h"
#include "RuntimeOptions.h"
#include "TEvaluadorFormulasInterno.h"

namespace kx {

using namespace evaluador;

namespace {

// The text of a value in a text result or a concatenation.
std::string ValorATexto(const Value& v) {
  // Logicals are spelled out here so text results read "true"/"false"; every other kind goes
  // through FormulaString.
  if (v.IsLogical()) return v.Bool() ? "true" : "false";
  return FormulaString(v);
}

// Appends a value's text for a concatenation, and a Nil operand adds nothing. Integers are written
// with to_chars into a 24-byte buffer, which holds the decimal form of any 64-bit integer, sign
// included, without a temporary string.
void AgregarValorATexto(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
      return;
    case Kind::Text:
      out.append(v.Str());
      return;
    case Kind::Logical:
      out.append(v.Bool() ? "true" : "false");
      return;
    case Kind::Integer: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.Int());
      out.append(buf, res.ptr);
      return;
    }
    default:
      out.append(FormulaString(v));
      return;
  }
}

// A library answer that is an argument or unknown-function error.
bool EsErrorDeFuncion(const Value& v) {
  if (!v.IsText()) return false;
  std::string_view t = v.Str();
  // The length of at least 10 covers the 9-character prefix plus the closing bracket. "[Funcion no
  // implementada: X]" matches because the prefix is compared ignoring case.
  return t.size() >= 10 && EqualsIgnoreCase(t.substr(0, 9), "[funcion ") && t.back() == ']';
}

// Truthiness of plan values: logicals, truth words, else not empty.
bool Verdadero(const Value& v) {
  // Numbers are true when nonzero, so 2.5 is true and 0 false. Texts are true or false by
  // ValorBooleanoCondicion when it knows the word, otherwise when not blank.
  switch (v.kind()) {
    case Kind::Logical:
      return v.Bool();
    case Kind::Integer:
    case Kind::Real:
      return v.Double() != 0.0;  // only 1 and 0 are truth words among numbers
    case Kind::Nil:
      return false;
    case Kind::Text: {
      std::optional<bool> b = ValorBooleanoCondicion(v.Str());
      return b ? *b : !IsBlank(v.Str());
    }
    default: {
      std::optional<bool> b = ValorBooleanoCondicion(ValorAString(v));
      return b ? *b : !IsEmpty(v);
    }
  }
}

// Keeps the evaluation nesting counted while a node is evaluated.
class Nivel {
 public:
  // n_ refers to the shared counter: the constructor raises it and the destructor lowers it, so
  // every return path of the guarded evaluation restores the depth. Copying is deleted so the
  // decrement happens exactly once.
  explicit Nivel(int& n) : n_(++n) {}
  ~Nivel() { --n_; }
  Nivel(const Nivel&) = delete;
  Nivel& operator=(const Nivel&) = delete;
  // Past kMaxProfundidadEvaluacion (400) the caller answers an error value instead of recursing
  // further.
  bool Excedido() const { return n_ > kMaxProfundidadEvaluacion; }

 private:
  int& n_;
};

}  // namespace

// Builds a new map on each call, so Init can add its own constants to the result without touching
// any other copy.
Value KXCOLORCONSTANTS() {
  return Value::NewMap({
      {"KX.COLOR.ALICEBLUE", "#f0f8ff"},
      {"KX.COLOR.BEIGE", "#f5f5dc"},
      {"KX.COLOR.BLACK", "#000000"},
      {"KX.COLOR.BLUE", "#0000ff"},
      {"KX.COLOR.CHOCOLATE", "#d2691e"},
      {"KX.COLOR.DARKGRAY", "#a9a9a9"},
      {"KX.COLOR.DARKGREY", "#a9a9a9"},
      {"KX.COLOR.GAINSBORO", "#dcdcdc"},
      {"KX.COLOR.GRAY", "#808080"},
      {"KX.COLOR.GREEN", "#008000"},
      {"KX.COLOR.KHAKI", "#f0e68c"},
      {"KX.COLOR.LIGHTYELLOW", "#ffffe0"},
      {"KX.COLOR.RED", "#ff0000"},
      {"KX.COLOR.WHITE", "#ffffff"},
      {"KX.COLOR.WHITESMOKE", "#f5f5f5"},
      {"KX.COLOR.YELLOW", "#ffff00"},
  });
}

// ---------------------------------------------------------------------------
// Lifecycle

TEvaluadorFormulas::TEvaluadorFormulas(const Value& hOpcionesIniciales) {
  Init(hOpcionesIniciales);
}

TEvaluadorFormulas& TEvaluadorFormulas::Init(const Value& hOpcionesIniciales) {
  // The colour map becomes the constant table, then CRLF, NULL, TRUE and FALSE are added to it.
  hConstantes = KXCOLORCONSTANTS();
  hConstantes.Set("CRLF", "\r\n");
  hConstantes.Set("NULL", Value());
  hConstantes.Set("TRUE", true);
  hConstantes.Set("FALSE", false);
  hVariablesResolviendo = Value::NewMap();
  hEstadoPorDefecto = EstadoEjecucionPorDefecto();
  hEstadoEjecucion = EstadoEjecucionPorDefecto();
  // The state must already hold the defaults here, since DecodificarEstado reads hEstadoEjecucion
  // into oEstado.
  DecodificarEstado();
  hFormulaPlanCache = Value::NewMap();
  hExecutablePlanCache = Value::NewMap();
  hResolvedVariableCache = Value::NewMap();
  // SetOpciones ends by clearing hResolvedVariableCache through AsMap, so the caches must already
  // be maps before this call.
  SetOpciones(hOpcionesIniciales);
  hInterpretedPlanCache = Value::NewMap();
  // Dropping the library and resetting lCreated means Create must run again after Init before
  // library functions answer.
  oFuncFormulas.reset();
  cLastError.clear();
  vLiteralMalCerrado = Value();
  vOrdenFrenteATexto = Value();
  lCreated = false;
  oMemoSumas.clear();
  return *this;
}

TEvaluadorFormulas& TEvaluadorFormulas::Create() {
  // Create makes a library only once; later calls just set lCreated.
  if (!oFuncFormulas) {
    oFuncFormulas = MakeRef<TFuncFormulas>();
    oFuncFormulas->Create();
    oMemoSumas.clear();  // sums over library calls answer otherwise now
  }
  lCreated = true;
  return *this;
}

void TEvaluadorFormulas::End() {
  // The options map is the context's: it is let go, not emptied in place.
  hOpciones = Value::NewMap();
  nUltimaPagina = 0;
  nUltimaPaginaTabla = -1;
  hConstantes = Value::NewMap();
  hVariablesResolviendo = Value::NewMap();
  hEstadoEjecucion = Value::NewMap();
  hFormulaPlanCache = Value::NewMap();
  hExecutablePlanCache = Value::NewMap();
  hResolvedVariableCache = Value::NewMap();
  hInterpretedPlanCache = Value::NewMap();
  oMemoSumas.clear();
  vLiteralMalCerrado = Value();
  vOrdenFrenteATexto = Value();
  if (oFuncFormulas) {
    oFuncFormulas->End();
    oFuncFormulas.reset();
  }
  lCreated = false;
}

TEvaluadorFormulas& TEvaluadorFormulas::SetOpciones(const Value& hNuevasOpciones) {
  // Any non-map option value counts as an empty options map.
  hOpciones = hNuevasOpciones.IsMap() ? hNuevasOpciones : Value::NewMap();
  const Value& ultima = hOpciones.Get(opcion::nUltimaPaginaRuntime);
  // A non-number gives 0 and negatives are clamped: -3 becomes 0 and 12 stays 12.
  nUltimaPagina = ultima.IsNumber() ? std::max<int64_t>(0, EnteroDe(ultima, 0)) : 0;
  // Without a hUserVars map, every "VAR." and "SUM." text is treated as a formula (see
  // EsFormulaDeUsuario).
  lSumasFormula = !hOpciones.Get(opcion::hUserVars).IsMap();
  return ClearResolvedVariableCache();
}

TEvaluadorFormulas& TEvaluadorFormulas::SetUltimaPaginaTabla(int ultima) {
  // Only the sign is kept: -5 gives -1, 0 gives 0 and 7 gives 1.
  nUltimaPaginaTabla = ultima < 0 ? -1 : ultima > 0 ? 1 : 0;
  return ClearResolvedVariableCache();
}

TEvaluadorFormulas& TEvaluadorFormulas::ClearResolvedVariableCache() {
  // Cleared for every record: mostly there is nothing in it.
  Map& cache = hResolvedVariableCache.AsMap();
  if (!cache.empty()) cache.Clear();
  return *this;
}

TEvaluadorFormulas& TEvaluadorFormulas::ResetLastError() {
  cLastError.clear();
  return *this;
}

Value TEvaluadorFormulas::TomarLiteralMalCerrado() {
  // The held report is returned and left Nil, so HayLiteralMalCerrado is false until another one
  // is met.
  return std::exchange(vLiteralMalCerrado, Value());
}

Value TEvaluadorFormulas::TomarOrdenFrenteATexto() {
  return std::exchange(vOrdenFrenteATexto, Value());
}

bool TEvaluadorFormulas::Comparar(const FormulaPlan* izquierda, Value a, OperadorComparacion op,
                                  const FormulaPlan* derecha, Value b) {
  // The report is taken before CompararValores consumes the moved values; the comparison's result
  // is the same either way.
  if (OrdenFrenteATexto(izquierda, a, op, derecha, b)) [[unlikely]]
    AnotarOrdenFrenteATexto(izquierda, a, op, derecha, b);
  return CompararValores(std::move(a), op, std::move(b));
}

void TEvaluadorFormulas::AnotarOrdenFrenteATexto(const FormulaPlan* izquierda, const Value& a,
                                                 OperadorComparacion op, const FormulaPlan* derecha,
                                                 const Value& b) {
  // Only the first such comparison is kept until TomarOrdenFrenteATexto empties it.
  if (!vOrdenFrenteATexto.IsNil()) return;
  // The text of an error value is reported as that error.
  if (!cLastError.empty() && (a.IsText() ? a : b).Str() == cLastError) return;
  // Both sides as the formula writes them, so the report is one for every record; then what
  // the side that is no text was.
  const Value& medida = a.IsText() ? b : a;
  // lado is the plan node of the side that is not text, so the report names what the formula wrote
  // there.
  const FormulaPlan* lado = a.IsText() ? derecha : izquierda;
  const std::string_view texto = lado ? lado->Texto() : std::string_view();
  // For SUM.x > '600000 €' with a number on the left, the report reads "SUM.x > '600000 €' (SUM.x
  // es un numero, que no se ordena frente a un texto que no es un numero)".
  vOrdenFrenteATexto =
      Value(std::string(izquierda ? izquierda->Texto() : std::string_view()) + " " +
            std::string(TextoOperadorComparacion(op)) + " " +
            std::string(derecha ? derecha->Texto() : std::string_view()) + " (" +
            std::string(texto) + (medida.IsNumber() ? " es un numero" : " es una fecha") +
            ", que no se ordena frente a un texto que no es un numero)");
}

bool TEvaluadorFormulas::EsResultadoError(const Value&, const Value&) const {
  return !cLastError.empty();
}

Value TEvaluadorFormulas::ErrorValue(const Value& texto) {
  // The text becomes the latest error and the count rises; the same value is returned so callers
  // can write return ErrorValue(...).
  cLastError.assign(texto.Str());
  ++nErrores;
  return texto;
}

// ---------------------------------------------------------------------------
// Parsing

Value TEvaluadorFormulas::PlanFormula(std::string_view text) {
  // The cache key is the exact text handed over, not a normalised one, so texts differing only in
  // spacing get separate entries.
  Map& cache = hFormulaPlanCache.AsMap();
  if (const Value* nodo = cache.Find(text)) return *nodo;
  Value nodo = ClasificarFormula(text);
  cache.Set(text, nodo);
  return nodo;
}

namespace {

Value ListaDeTextos(const std::vector<std::string_view>& partes) {
  Value lista = Value::NewList();
  lista.AsList().Reserve(partes.size());
  for (std::string_view p : partes) lista.Push(Value(p));
  return lista;
}

Value NodoConPartes(std::string_view tipo, const std::vector<std::string_view>& partes) {
  return Value::NewMap({{"tipo", tipo}, {"partes", ListaDeTextos(partes)}});
}

Value NodoAritmetico(const std::vector<ParAritmetico>& pares) {
  Value lista = Value::NewList();
  for (const auto& [cOperando, cOperador] : pares) {
    // A zero operator character becomes Nil in the operand/operator pair.
    Value op = cOperador ? Value(std::string_view(&cOperador, 1)) : Value();
    lista.Push(Value::NewList({Value(cOperando), op}));
  }
  return Value::NewMap({{"tipo", "aritmetica"}, {"partes", lista}});
}

// The operand of a NOT prefix, when the text has one.
std::optional<std::string_view> OperandoNot(std::string_view t) {
  // A zero prefix length means there is no NOT; otherwise the operand after the prefix is trimmed.
  if (size_t n = LongitudPrefijoNot(t)) return AllTrim(t.substr(n));
  return std::nullopt;
}

}  // namespace

// Splits are tried from loosest to tightest: literal, OR, AND, NOT, comparison, sum, subtraction,
// product, function call, then plain argument. A text with both OR and AND splits at OR first, so
// OR binds loosest.
Value TEvaluadorFormulas::ClasificarFormula(std::string_view t) {
  if (EsLiteralTextoCompleto(t) || EsNumerico(t)) return Value::NewMap({{"tipo", "literal"}});
  std::vector<std::string_view> aOr = SepararPorOperadorLogico(t, ".OR.");
  std::vector<std::string_view> aAnd = SepararPorOperadorLogico(t, ".AND.");
  if (aOr.size() == 1 && aAnd.size() == 1) {
    // NOT is taken only when neither OR nor AND split the text, so a NOT prefix before an .AND.
    // becomes an and node whose first part carries the NOT.
    if (auto operando = OperandoNot(t)) {
      return Value::NewMap({{"tipo", "not"}, {"expresion", *operando}});
    }
  }
  if (aOr.size() >= 2) return NodoConPartes("or", aOr);
  if (aAnd.size() >= 2) return NodoConPartes("and", aAnd);
  if (auto c = SepararComparacion(t)) {
    return Value::NewMap({{"tipo", "comparacion"},
                          {"left", c->cIzquierda},
                          {"operator", c->cOperador},
                          {"right", c->cDerecha}});
  }
  std::vector<std::string_view> aSuma = SepararPorSuma(t);
  if (aSuma.size() >= 2) return NodoConPartes("suma", aSuma);
  std::vector<ParAritmetico> aResta = SepararPorResta(t);
  if (aResta.size() >= 2) return NodoAritmetico(aResta);
  std::vector<ParAritmetico> aProducto = SepararPorOperadoresAritmeticos(t, "*/", false);
  if (aProducto.size() >= 2) return NodoAritmetico(aProducto);
  if (auto f = EsLlamadaFuncion(t)) {
    std::string cNombre = NormalizarNombreFuncion(f->cNombre);
    return Value::NewMap({{"tipo", "funcion"},
                          {"funcion", cNombre},
                          {"argumentos", ListaDeTextos(SepararArgumentos(f->cArgumentos))},
                          {"clave", cNombre}});
  }
  return Value::NewMap({{"tipo", "argumento"}});
}

// ---------------------------------------------------------------------------
// Evaluation entry points

Value TEvaluadorFormulas::Evaluar(const Value& formula, const Value& variables) {
  // Only this entry point clears the latest error; EvaluarFormula keeps the previous one unless a
  // new error is made.
  cLastError.clear();
  return EvaluarFormula(formula, variables);
}

Value TEvaluadorFormulas::EvaluarFormula(const Value& formula, const Value& variables) {
  const Map& vars = MapaVariables(variables);
  // A non-text formula is converted to its string form and evaluated like any other text.
  if (formula.IsText()) return EvaluarTextoFormula(formula.Str(), vars);
  std::string texto = ValorAString(formula);
  return EvaluarTextoFormula(texto, vars);
}

// The interpreter's answer for the text even when it compiles (its parts
// still take their own roads).
Value TEvaluadorFormulas::EvaluarInterpretado(const Value& formula, const Value& variables) {
  std::string texto = ValorAString(formula);
  std::string_view t = NormalizarFormula(texto);
  if (t.empty()) return Value("");
  // This always builds a fresh interpreted plan, bypassing the plan caches.
  Ref<FormulaPlan> plan = BuildInterpretedPlan(t);
  lConstruccionCortada = false;
  return EvaluarNodo(*plan, MapaVariables(variables));
}

Value TEvaluadorFormulas::EvaluarTextoFormula(std::string_view text, const Map& vars) {
  std::string_view t = NormalizarFormula(text);
  // An empty normalised text answers "" without counting a nesting level.
  if (t.empty()) return Value("");
  // This guard also bounds chains of formula variables, since ResolveVariableValue re-enters here
  // for each one.
  Nivel nivel(nProfundidad);
  if (nivel.Excedido()) return ErrorValue(ErrorExpresion(t));
  FormulaPlanRef ruta = RutaNormalizada(t);
  return EvaluarNodo(*ruta, vars);
}

Value TEvaluadorFormulas::EvaluarTexto(const Value& formula, const Value& variables) {
  return Value(ValorATexto(EvaluarFormula(formula, variables)));
}

Value TEvaluadorFormulas::ResolverTexto(const Value& formula, const Value& variables) {
  return EvaluarTexto(formula, variables);
}

Value TEvaluadorFormulas::EvaluarCondicion(const Value& condition, const Value& variables) {
  EstadoCondicion e = CondicionDeTexto(condition, MapaVariables(variables));
  // Holds gives an empty reason, false gives "condicion falsa" and invalid gives "condicion no
  // valida".
  std::string_view cMotivo = e == EstadoCondicion::kCumple  ? ""
                             : e == EstadoCondicion::kFalsa ? "condicion falsa"
                                                            : "condicion no valida";
  return Value::NewMap({{"lVisible", e == EstadoCondicion::kCumple}, {"cMotivo", cMotivo}});
}

bool TEvaluadorFormulas::CumpleCondicion(const Value& condition, const Value& variables) {
  return CondicionDeTexto(condition, MapaVariables(variables)) == EstadoCondicion::kCumple;
}

namespace {

// A condition's value judged: a text holding "[" is invalid, then logicals,
// truth words and emptiness decide.
bool EsTextoConCorchete(const Value& v) {
  // Error values made here are bracketed texts, so any text holding '[' counts as an invalid
  // condition rather than false.
  return v.IsText() && v.Str().find('[') != std::string_view::npos;
}

}  // namespace

TEvaluadorFormulas::EstadoCondicion TEvaluadorFormulas::CondicionDeTexto(const Value& condition,
                                                                         const Map& vars) {
  std::string cTemporal;
  // cTemporal owns the converted text so that the view t stays valid for the rest of the call.
  std::string_view t = condition.IsText() ? condition.Str() : (cTemporal = ValorAString(condition));
  t = AllTrim(t);
  // A blank condition holds, and a truth word decides without any evaluation.
  if (t.empty()) return EstadoCondicion::kCumple;
  if (std::optional<bool> b = ValorBooleanoCondicion(t)) {
    return *b ? EstadoCondicion::kCumple : EstadoCondicion::kFalsa;
  }
  Value v = EvaluarTextoFormula(t, vars);
  if (EsTextoConCorchete(v)) return EstadoCondicion::kInvalida;
  return Verdadero(v) ? EstadoCondicion::kCumple : EstadoCondicion::kFalsa;
}

Value TEvaluadorFormulas::EvaluateFormulaPlan(const FormulaPlanRef& plan, const Value& variables) {
  // A null plan answers Nil.
  if (!plan) return Value();
  return EvaluarNodo(*plan, MapaVariables(variables));
}

Value TEvaluadorFormulas::EvaluateFormulaPlan(const Value& plan, const Value& variables) {
  return EvaluateFormulaPlan(FormulaPlan::FromValue(plan), variables);
}

// ---------------------------------------------------------------------------
// Evaluating plans

Value TEvaluadorFormulas::EvaluarNodo(const FormulaPlan& n, const Map& vars) {
  Nivel nivel(nProfundidad);
  if (nivel.Excedido()) return ErrorValue(ErrorExpresion(n.Texto()));
  const std::vector<FormulaPlanRef>& h = n.aHijos_;
  switch (n.eTipo_) {
    case TipoPlan::kValue:
      return n.vValor_;
    case TipoPlan::kVariable:
    case TipoPlan::kAtomo:
      return EvaluarVariable(n, vars);
    case TipoPlan::kComparison: {
      // Both sides are evaluated, left first, before Comparar may report an ordering against text.
      Value izquierda = EvaluarNodo(*h[0], vars);
      Value derecha = EvaluarNodo(*h[1], vars);
      return Comparar(h[0].get(), std::move(izquierda), n.eOperador_, h[1].get(),
                      std::move(derecha));
    }
    case TipoPlan::kNot:
      return !Verdadero(EvaluarNodo(*h[0], vars));
    case TipoPlan::kAnd:
      // AND and OR stop at the first operand that decides the result, so later operands are not
      // evaluated and make no errors.
      for (const FormulaPlanRef& c : h) {
        if (!Verdadero(EvaluarNodo(*c, vars))) return false;
      }
      return true;
    case TipoPlan::kOr:
      for (const FormulaPlanRef& c : h) {
        if (Verdadero(EvaluarNodo(*c, vars))) return true;
      }
      return false;
    case TipoPlan::kSum:
      return EvaluarSuma(n, vars);
    case TipoPlan::kIf:
      // Only the branch chosen by the condition is evaluated.
      return EvaluarNodo(Verdadero(EvaluarNodo(*h[0], vars)) ? *h[1] : *h[2], vars);
    case TipoPlan::kEngineFunction:
      return ResolverFuncionInternaMotor(n, vars);
    case TipoPlan::kFunction:
      return EvaluarFuncion(n, vars);
    case TipoPlan::kNoCondicion:
      // An invalid condition counts as not holding, so the NOT of an invalid condition is true.
      return EvaluarCondicionNodo(*h[0], vars) != EstadoCondicion::kCumple;
    case TipoPlan::kYCondiciones:
      for (const FormulaPlanRef& c : h) {
        if (EvaluarCondicionNodo(*c, vars) != EstadoCondicion::kCumple) return false;
      }
      return true;
    case TipoPlan::kOCondiciones:
      for (const FormulaPlanRef& c : h) {
        if (EvaluarCondicionNodo(*c, vars) == EstadoCondicion::kCumple) return true;
      }
      return false;
    case TipoPlan::kAritmetica:
      return EvaluarOperacionAritmetica(n, vars);
    case TipoPlan::kIIfCondicion:
      switch (EvaluarCondicionNodo(*h[0], vars)) {
        case EstadoCondicion::kInvalida:
          // An invalid condition in this form makes the node's own error instead of choosing a
          // branch.
          return ErrorValue(n.cError_);
        case EstadoCondicion::kCumple:
          return EvaluarNodo(*h[1], vars);
        case EstadoCondicion::kFalsa:
          return EvaluarNodo(*h[2], vars);
      }
      return Value();
    case TipoPlan::kCondicion:
      return EvaluarCondicionNodo(n, vars) == EstadoCondicion::kCumple;
    case TipoPlan::kError:
      return ErrorValue(n.vValor_);
    case TipoPlan::kLiteralMalCerrado:
      // Only the first unclosed literal is recorded; the node still answers its value so
      // evaluation goes on.
      if (vLiteralMalCerrado.IsNil()) vLiteralMalCerrado = n.cTexto_;
      return n.vValor_;
  }
  return Value();
}

TEvaluadorFormulas::EstadoCondicion TEvaluadorFormulas::EvaluarCondicionNodo(const FormulaPlan& n,
                                                                             const Map& vars) {
  // A condition with no children is a fixed answer: code 1 holds and any other code is false.
  if (n.eTipo_ == TipoPlan::kCondicion && n.aHijos_.empty()) {
    return n.nCodigo_ == 1 ? EstadoCondicion::kCumple : EstadoCondicion::kFalsa;
  }
  const FormulaPlan& valor = n.eTipo_ == TipoPlan::kCondicion ? *n.aHijos_[0] : n;
  Value v = EvaluarNodo(valor, vars);
  if (EsTextoConCorchete(v)) return EstadoCondicion::kInvalida;
  return Verdadero(v) ? EstadoCondicion::kCumple : EstadoCondicion::kFalsa;
}

// The key position of the node's name in the map: remembered per node and
// valid while the map's keys stay as they were; an exact hit is also tried
// at the remembered position of a map with another key version (a map
// rebuilt with the same layout).
const Value* TEvaluadorFormulas::BuscarVariable(const FormulaPlan& n, const Map& vars) const {
  const size_t nPos = PosicionVariable(n, vars);
  return nPos == Map::npos ? nullptr : &vars.ValueAt(nPos);
}

// The cached position lives in the node, through a const reference. A matching KeyVersion returns
// it at once, including a remembered npos, so a miss is not searched again for the same keys.
size_t TEvaluadorFormulas::PosicionVariable(const FormulaPlan& n, const Map& vars) const {
  FormulaPlan::CachePosicion& c = n.oPosicion_;
  const uint64_t nVersion = vars.KeyVersion();
  if (c.nVersion == nVersion) return c.nPos;
  std::string_view cNombre = n.vValor_.Str();
  // With another key version, only an exact hit is trusted and only when the same key is still at
  // that position, as in a map rebuilt with the same layout.
  if (c.lExacta && c.nPos < vars.size() && vars.KeyAt(c.nPos) == cNombre) {
    c.nVersion = nVersion;
    return c.nPos;
  }
  size_t nPos = vars.IndexOf(cNombre);
  bool lExacta = nPos != Map::npos;
  // The case-insensitive fallback takes the first key matching cClave_. For node "Total" over keys
  // {"id","total"}, IndexOf misses, the scan finds position 1, and the cache holds {version, 1,
  // false}, so a new version searches again.
  if (!lExacta) {
    for (size_t i = 0; i < vars.size(); ++i) {
      if (CoincideSinMayusculas(vars.KeyAt(i), n.cClave_)) {
        nPos = i;
        break;
      }
    }
  }
  c = {nVersion, nPos, lExacta};
  return nPos;
}

Value TEvaluadorFormulas::EvaluarVariable(const FormulaPlan& n, const Map& vars) {
  if (const Value* v = BuscarVariable(n, vars)) return ResolveVariableValue(n, *v, vars);
  for (const FormulaPlanRef& alternativa : n.aHijos_) {  // "@name": VAR.name, then SUM.name
    if (const Value* v = BuscarVariable(*alternativa, vars)) {
      return ResolveVariableValue(*alternativa, *v, vars);
    }
  }
  // A name found neither directly nor through its alternatives answers the node's prepared error.
  return ErrorValue(n.cError_);
}

Value TEvaluadorFormulas::ResolveVariableValue(const FormulaPlan& n, const Value& valor,
                                               const Map& vars) {
  // Only nodes flagged as formula variables, holding a text, are evaluated further; everything
  // else is returned as found.
  if (!n.lVariableFormula_ || !valor.IsText()) return valor;
  return ResolveVariableValue(n.vValor_.Str(), n.cClave_, valor, vars);
}

// A user variable or accumulator holding a formula text is evaluated once
// per cache lifetime; one met again while it is being evaluated answers its
// text (or the circular-reference error when the option asks for it).
Value TEvaluadorFormulas::ResolveVariableValue(std::string_view name, std::string_view clave,
                                               const Value& valor, const Map& vars) {
  if (!valor.IsText() || !TienePrefijoVariableFormula(name)) return valor;
  if (!EsFormulaDeUsuario(name, valor.Str())) return valor;
  Map& resueltas = hResolvedVariableCache.AsMap();
  // A cached result is returned before the blank check. A blank formula answers "" and is not
  // cached.
  if (const Value* v = resueltas.Find(name)) return *v;
  if (IsBlank(valor.Str())) return Value("");
  Map& resolviendo = hVariablesResolviendo.AsMap();
  if (resolviendo.Has(clave)) {
    // The circular-reference text is returned directly, not through ErrorValue, so cLastError is
    // left unchanged; without the option the raw formula text is answered.
    if (hOpciones.Get("detectarCircularidad").Bool()) {
      return Texto3("[Referencia circular: ", name, "]");
    }
    return valor;
  }
  resolviendo.Set(clave, true);
  const Value formula = valor;  // keeps the text while it is evaluated
  Value resultado = EvaluarTextoFormula(AllTrim(formula.Str()), vars);
  // The mark is removed after evaluating, so a later unrelated reference to the same variable is
  // not taken as circular. The result is cached under name, while the in-progress set uses clave.
  resolviendo.Remove(clave);
  hResolvedVariableCache.AsMap().Set(name, resultado);
  return resultado;
}

// With the template's user variables in the options, as every run has them,
// only the text of a user variable's own formula runs: a data text under a
// group the host named VAR or SUM stays data (it could call LoadFile). An
// evaluator without them, evaluating formulas on its own, takes every "VAR."
// and "SUM." text as a formula.
bool TEvaluadorFormulas::EsFormulaDeUsuario(std::string_view name, std::string_view texto) const {
  const Map* definiciones = hOpciones.Get(opcion::hUserVars).MapPtr();
  // With no user-variable definitions, every prefixed text is a formula.
  if (!definiciones) return true;
  std::string_view t = AllTrim(name);
  // With definitions present, only "VAR." names can be formulas, so "SUM." data texts stay data.
  if (!EqualsIgnoreCase(t.substr(0, 4), "VAR.")) return false;
  std::string_view nombre = t.substr(4);
  auto esSuFormula = [&](const Value& definicion) {
    if (!definicion.IsMap()) return false;
    const Value& formula = definicion.Get("formula");
    return formula.IsText() ? formula.Str() == texto : FormulaString(formula) == texto;
  };
  // An exact name is tried first, then a case-insensitive key. With hUserVars {"Iva": {"formula":
  // "BASE*0.21"}}, name "VAR.iva" and text "BASE*0.21", the exact lookup misses, the scan finds
  // "Iva", and the formulas match, so the answer is true.
  if (const Value* d = definiciones->Find(nombre)) return esSuFormula(*d);
  const std::string cClave = ClaveSinMayusculas(nombre);
  for (size_t i = 0; i < definiciones->size(); ++i) {
    if (CoincideSinMayusculas(definiciones->KeyAt(i), cClave) &&
        esSuFormula(definiciones->ValueAt(i))) {
      return true;
    }
  }
  return false;
}

Value TEvaluadorFormulas::EvaluarSuma(const FormulaPlan& n, const Map& vars) {
  // Operands go onto the shared aPilaValores above nBase. Nested sums and calls evaluated
  // meanwhile push above them and truncate back to their own base, so this slice stays intact.
  const size_t nBase = aPilaValores.size();
  bool lNumeros = true;
  for (const FormulaPlanRef& c : n.aHijos_) {
    Value v = EvaluarNodo(*c, vars);
    lNumeros = lNumeros && v.IsNumber();
    aPilaValores.push_back(std::move(v));
  }
  Value resultado;
  if (lNumeros) {
    Value total(0);
    for (size_t i = nBase; i < aPilaValores.size(); ++i) {
      total = Add(total, LeerNumero(aPilaValores[i]));
    }
    // An all-numeric sum is added up and made an integer when integral: 2 + 3 gives 5. Any
    // non-number makes it a concatenation instead: "A" + 1 gives "A1".
    resultado = EnteroSiIntegral(total);
  } else {
    // The scratch text is cleared only after every operand is evaluated, because a nested sum uses
    // the same buffer.
    cConcatenacion.clear();
    for (size_t i = nBase; i < aPilaValores.size(); ++i) {
      AgregarValorATexto(cConcatenacion, aPilaValores[i]);
    }
    resultado = Value(cConcatenacion);
  }
  // Truncating back to nBase returns the stack to what the caller had.
  aPilaValores.resize(nBase);
  return resultado;
}

// "-" falls back on the difference of two dates when a side is no number;
// every operand is read back from its text, so 10/3*3 gives 9.99.
Value TEvaluadorFormulas::EvaluarOperacionAritmetica(const FormulaPlan& n, const Map& vars) {
  const std::vector<FormulaPlanRef>& h = n.aHijos_;
  // Operands combine left to right: 10-2-3 gives 5, and aOperadores_[i] is the operator before
  // operand i.
  Value actual = EvaluarNodo(*h[0], vars);
  for (size_t i = 1; i < h.size(); ++i) {
    Value v = EvaluarNodo(*h[i], vars);
    char op = n.aOperadores_[i];
    bool lNumeros = EsNumericoValor(actual) && EsNumericoValor(v);
    if (op == '-' && !lNumeros) {
      // Without a library, or when the difference is not numeric, the error names the i-th
      // operand's text.
      Value dias = oFuncFormulas ? oFuncFormulas->DateDifference(actual, v) : Value();
      if (!EsNumericoValor(dias))
        return ErrorValue(ErrorExpresion(n.aArgumentos_.AsList()[i].Str()));
      actual = dias;
      continue;
    }
    if (!lNumeros) return ErrorValue(ErrorExpresion(n.aArgumentos_.AsList()[i].Str()));
    Value a = LeerNumero(actual);
    Value b = LeerNumero(v);
    actual = op == '-' ? Sub(a, b) : op == '*' ? Mul(a, b) : Div(a, b);
  }
  // A result that is not numeric at the end, such as a non-numeric first operand alone, answers a
  // generic invalid-expression error.
  if (!EsNumericoValor(actual)) return ErrorValue(Value("[Expresion no valida]"));
  return EnteroSiIntegral(actual);
}

Value TEvaluadorFormulas::EvaluarFuncion(const FormulaPlan& n, const Map& vars) {
  const size_t nBase = aPilaValores.size();
  // Arguments are evaluated in order onto the shared stack, and the library reads them through a
  // span over that slice.
  for (const FormulaPlanRef& c : n.aHijos_) aPilaValores.push_back(EvaluarNodo(*c, vars));
  Value resultado;
  if (!oFuncFormulas) {
    resultado = ErrorValue(Texto3("[Funcion no implementada: ", n.Nombre(), "]"));
  } else {
    std::span<const Value> args(aPilaValores.data() + nBase, aPilaValores.size() - nBase);
    resultado = oFuncFormulas->Ejecutar(n.nCodigo_, n.Nombre(), args, n.vPlanMascara_);
    // Argument and unknown-function errors from the library are recorded as the latest error; the
    // value returned is already the same text.
    if (EsErrorDeFuncion(resultado)) ErrorValue(resultado);
  }
  // The arguments are dropped after the call, restoring the stack for the caller.
  aPilaValores.resize(nBase);
  return resultado;
}

}  // namespace kx
