/*
 * Builds the layered variable set incrementally, and keeps the overlay of an unordered change
 * list. Construir tests the base level with BaseVigente and rebuilds it with ConstruirBase when a
 * source map's identity or key version moved. It then rebuilds each frame level only when its
 * frame's keys or the level below changed, and rebuilds the output map only when the top level,
 * the depth or the evaluator's presence changed. Otherwise RefrescarValores writes values in place
 * at positions recorded per source kind, and bare user variables are evaluated last.
 * CambiosDesordenados indexes a list once in Preparar, then Aplicar moves the applied set forward
 * or back by binary search over entries sorted by index.
 */
#include "CapasVariables.h"

#include <algorithm>
#include <unordered_set>

#include "FormulaSyntax.h"
#include "TEvaluadorFormulas.h"

namespace kx {

namespace {

// The integer part of a number, or of the number a text reads as; 0 otherwise.
int64_t Entero(const Value& v) {
  return v.IsNumber() ? v.Int() : ValueInt(v);
}

// The form in which keys are compared case-insensitively: trimmed, upper-cased.
std::string Normalizada(std::string_view clave) {
  return Upper(AllTrim(clave));
}

// The map now held has the keys of the one seen before (the same map with the
// same key version, or another map with the same keys in the same order).
bool MismasClavesQue(const Value& antes, uint64_t versionAntes, const Value& ahora) {
  // The very map seen before is judged by its key version alone. A different map falls back to
  // comparing keys in order, so a fresh copy of a frame with the same keys keeps its level.
  if (antes.SameRef(ahora)) return ahora.AsMap().KeyVersion() == versionAntes;
  return MismasClaves(antes.AsMap(), ahora.AsMap());
}

// The "formula" of a user variable's definition; false for one that is no map.
Value FormulaDe(const Value& definicion) {
  // The false stands in for a non-map definition, so FormulasDe still yields one element per
  // definition.
  return definicion.IsMap() ? definicion.Get("formula") : Value(false);
}

}  // namespace

// Order matters, not just membership: entries record positions (nPos) in their source map, so the
// same keys in another order must count as different.
bool MismasClaves(const Map& a, const Map& b) {
  // Copies of one map (every detail record of a run) share their key table.
  if (&a == &b || a.KeyTableIdentity() == b.KeyTableIdentity()) return true;
  // Different sizes can never hold the same keys in the same order.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Value& x = a.EntryAt(i).key;
    const Value& y = b.EntryAt(i).key;
    // Short keys are held inline and long ones pooled: equal keys are mostly the same bits.
    if (!x.SameRef(y) && x.Str() != y.Str()) return false;
  }
  return true;
}

int64_t IndiceCambio(const Value& entrada) {
  // An entry without "nIndiceDetalle" gets index 0, so it is in force from position 0 on.
  return entrada.Has("nIndiceDetalle") ? Entero(entrada.Get("nIndiceDetalle")) : 0;
}

void AplicarCambio(const Value& entrada, Map& overlay) {
  if (const Map* vars = entrada.Get("hVariables").MapPtr()) {
    // When "hVariables" is no map, nothing is copied; a key already in the overlay takes the later
    // entry's value.
    for (const Map::Entry& e : *vars) overlay.SetKey(e.key, e.value);
  }
}

// ---------------------------------------------------------------------------
// The layered variable set

// The value of an entry's source now.
const Value& CapasVariables::ValorDe(const Entrada& e, const Fuentes& f) {
  // Static so the returned reference outlives the call; an accumulator key not found reads as 0,
  // as layer 4 requires.
  static const Value kCero(0);
  switch (e.origen) {
    case Origen::kConector:
      return f.hConector.AsMap().ValueAt(e.nPos);
    case Origen::kCambios:
      return f.hCambios.AsMap().ValueAt(e.nPos);
    case Origen::kFijo:
      return e.fijo;
    case Origen::kAcumulador: {
      // The position is cached per key version of the accumulators, so lookup only hashes again
      // when their keys change.
      const Value* v = e.oPosicion.Buscar(f.hAcumuladores.AsMap(), e.clave.Str());
      return v ? *v : kCero;
    }
    case Origen::kAcumuladorDirecto:
      // A fixed position is valid because the reduced base is rebuilt whenever the accumulators'
      // key version moves.
      return f.hAcumuladores.AsMap().ValueAt(e.nPos);
    case Origen::kMarco:
      // Frame index and position stay valid because a level is rebuilt whenever its frame's keys
      // change.
      return f.aMarcos->Items()[e.nMarco].AsMap().ValueAt(e.nPos);
  }
  // Reached only by an Origen value outside the enumerators handled above.
  return kNil;
}

// The entries of `previas` whose keys the layer does not name in any letter
// case, then the layer's own entries.
std::vector<CapasVariables::Entrada> CapasVariables::Fusionar(const std::vector<Entrada>& previas,
                                                              const Map& capa, Origen origen,
                                                              uint32_t nMarco) {
  std::vector<Entrada> out;
  out.reserve(previas.size() + capa.size());
  std::vector<std::string> normas;
  normas.reserve(capa.size());
  std::unordered_set<std::string_view> indice;
  indice.reserve(capa.size() * 2);
  // Normalized once per layer key. The set holds string_views into normas, so every push happens
  // before any insert and no reallocation can dangle a view.
  for (const Map::Entry& e : capa) {
    normas.push_back(Normalizada(e.key.Str()));
  }
  for (const std::string& n : normas) indice.insert(n);
  // Earlier entries whose normalized key the layer also has are dropped. For example, "Total"
  // below and "TOTAL " in the layer both give "TOTAL", so only the layer's "TOTAL " survives,
  // keeping its own spelling.
  for (const Entrada& e : previas) {
    if (!indice.contains(e.norma)) out.push_back(e);
  }
  // Layer entries are appended in the layer's order, with nPos recording their place so values are
  // later read by index. Two layer keys that normalize alike are both kept.
  for (size_t p = 0; p < capa.size(); ++p) {
    Entrada e;
    e.clave = capa.EntryAt(p).key;
    // Moving out of normas leaves the set's views dangling, which is harmless since the set is not
    // read again.
    e.norma = std::move(normas[p]);
    e.origen = origen;
    e.nMarco = nMarco;
    e.nPos = static_cast<uint32_t>(p);
    out.push_back(std::move(e));
  }
  return out;
}

// Exact assignment: an exactly equal key keeps its place, any other is appended.
void CapasVariables::Asignar(std::vector<Entrada>& entradas,
                             std::unordered_map<std::string, size_t>& indice, Entrada nueva) {
  // The match is exact and case-sensitive: "VAR.x" from the connector is replaced in place, while
  // "var.x" stays and "VAR.x" is appended. The index must cover every key in entradas, and this
  // keeps it so.
  auto it = indice.find(std::string(nueva.clave.Str()));
  if (it != indice.end()) {
    entradas[it->second] = std::move(nueva);
    return;
  }
  indice.emplace(std::string(nueva.clave.Str()), entradas.size());
  entradas.push_back(std::move(nueva));
}

void CapasVariables::Olvidar() {
  // With no levels, BaseVigente fails at the next build; with hM5_ no map, the output is rebuilt.
  // The generation counter is kept, so new generations never repeat old ones.
  aNiveles_.clear();
  hM5_ = Value();
  hM_ = Value();
}

// The set for the sources, built incrementally from the previous one.
const Value& CapasVariables::Construir(const Fuentes& f) {
  size_t n = f.aMarcos ? f.aMarcos->size() : 0;
  for (size_t j = 0; j < n; ++j) {
    // Frames enter as maps; one placed on the stack by other means counts as empty.
    if (!f.aMarcos->Items()[j].IsMap()) f.aMarcos->Items()[j] = Value::NewMap();
  }
  bool valoresConector = false;
  // valoresConector comes back true when the connector is a new map with the same keys, telling
  // the refresh to rewrite connector values.
  if (!BaseVigente(f, valoresConector)) ConstruirBase(f);
  // Levels only grow. Levels left over from deeper stacks stay, and their base-generation check
  // guards any reuse.
  if (aNiveles_.size() < n + 1) aNiveles_.resize(n + 1);
  for (size_t j = 1; j <= n; ++j) {
    const Value& marco = f.aMarcos->Items()[j - 1];
    Nivel& nivel = aNiveles_[j];
    // Generations come from one rising counter, so a rebuilt base or level gives every level above
    // a mismatch, and the rebuild cascades upward.
    bool vigente = nivel.nGeneracion != 0 &&
                   nivel.nGeneracionBase == aNiveles_[j - 1].nGeneracion &&
                   MismasClavesQue(nivel.hMarco, nivel.nClavesMarco, marco);
    if (vigente) {
      // The current frame is stored even when it is the same keys in another map, so the next
      // identity check compares against it.
      nivel.hMarco = marco;
      nivel.nClavesMarco = marco.AsMap().KeyVersion();
    } else {
      ConstruirNivel(j, marco);
    }
  }
  const Nivel& tope = aNiveles_[n];
  bool conEvaluador = f.oEvaluador != nullptr;
  // Popping a frame changes n even though that level is still valid, so depth is checked as well
  // as the top generation.
  if (!hM5_.IsMap() || nNivelSalida_ != n || nGeneracionSalida_ != tope.nGeneracion ||
      lSalidaConEvaluador_ != conEvaluador) {
    ConstruirSalida(f, n);
  } else {
    RefrescarValores(f, valoresConector);
  }
  // Recorded after refresh so the next build rewrites changes or sums only if their versions
  // moved; after ConstruirSalida every value was read fresh anyway.
  nVistoCambios_ = f.nVersionCambios;
  nVistoAcumuladores_ = f.nVersionAcumuladores;
  // Bare variables are evaluated on every build, since their formulas may read any value of the
  // set.
  EvaluarDesnudas(f);
  return hM_;
}

std::vector<Value> CapasVariables::FormulasDe(const Value& userVars) {
  std::vector<Value> formulas;
  if (const Map* m = userVars.MapPtr()) {
    formulas.reserve(m->size());
    // Non-map definitions yield false too, keeping positions aligned with MismasFormulas' index.
    for (const Map::Entry& def : *m) formulas.push_back(FormulaDe(def.value));
  }
  return formulas;
}

bool CapasVariables::MismasFormulas(const Value& userVars) const {
  const Map* m = userVars.MapPtr();
  const size_t n = m ? m->size() : 0;
  if (n != aFormulasUserVars_.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (!FormulaDe(m->ValueAt(i)).SameRef(aFormulasUserVars_[i])) return false;
  return true;
}

bool CapasVariables::BaseVigente(const Fuentes& f, bool& valoresConector) {
  if (aNiveles_.empty() || aNiveles_[0].nGeneracion == 0) return false;
  // The definition maps must be the same objects with the same key versions as when the base was
  // built.
  if (!MismaDefinicion(hUserVars_, nClavesUserVars_, f.hUserVars) ||
      !MismaDefinicion(hAcumVars_, nClavesAcumVars_, f.hAcumVars)) {
    return false;
  }
  // New options (every chunk of the page loop brings its own) that hand the
  // same definitions over, with the same formulas, leave the base standing.
  if (nVersionOpciones_ != f.nVersionOpciones) {
    // Layer 3 holds formula text, so changed formulas rebuild the base. The version is stored only
    // when they match, so the next build skips the comparison.
    if (!MismasFormulas(f.hUserVars)) return false;
    nVersionOpciones_ = f.nVersionOpciones;
  }
  // The change overlay must be the same map with the same keys; its values alone are refreshed
  // through nVersionCambios.
  if (!hCambios_.SameRef(f.hCambios) || nClavesCambios_ != f.hCambios.AsMap().KeyVersion()) {
    return false;
  }
  // Only the reduced base holds accumulator positions; the full set reaches "SUM." entries through
  // PosicionClave instead.
  if (lReducido_ && (!hAcumuladores_.SameRef(f.hAcumuladores) ||
                     nClavesAcumuladores_ != f.hAcumuladores.AsMap().KeyVersion())) {
    return false;
  }
  if (hConector_.SameRef(f.hConector)) return nClavesConector_ == f.hConector.AsMap().KeyVersion();
  // A connector that answers a new map with the same keys changes values only.
  if (!MismasClaves(hConector_.AsMap(), f.hConector.AsMap())) return false;
  hConector_ = f.hConector;
  nClavesConector_ = f.hConector.AsMap().KeyVersion();
  valoresConector = true;
  return true;
}

void CapasVariables::ConstruirBase(const Fuentes& f) {
  hConector_ = f.hConector;
  nClavesConector_ = f.hConector.AsMap().KeyVersion();
  hCambios_ = f.hCambios;
  nClavesCambios_ = f.hCambios.AsMap().KeyVersion();
  hAcumuladores_ = f.hAcumuladores;
  nClavesAcumuladores_ = f.hAcumuladores.AsMap().KeyVersion();
  nVersionOpciones_ = f.nVersionOpciones;
  hUserVars_ = f.hUserVars;
  nClavesUserVars_ = ClavesDe(f.hUserVars);
  aFormulasUserVars_ = FormulasDe(f.hUserVars);
  hAcumVars_ = f.hAcumVars;
  nClavesAcumVars_ = ClavesDe(f.hAcumVars);

  // Layer 1, then layer 2 merged over it; an empty change overlay is skipped.
  std::vector<Entrada> entradas = Fusionar({}, f.hConector.AsMap(), Origen::kConector, 0);
  if (!f.hCambios.AsMap().empty()) {
    entradas = Fusionar(entradas, f.hCambios.AsMap(), Origen::kCambios, 0);
  }
  std::unordered_map<std::string, size_t> indice;
  indice.reserve(entradas.size() * 2);
  for (size_t i = 0; i < entradas.size(); ++i) {
    indice.emplace(std::string(entradas[i].clave.Str()), i);
  }
  if (const Map* userVars = f.hUserVars.MapPtr()) {
    for (const Map::Entry& def : *userVars) {
      if (!def.value.IsMap()) continue;
      Entrada e;
      // For example, user variable "tasa" enters as "VAR.tasa" with its formula text as a fixed
      // value. Non-map definitions were skipped just above, but FormulasDe still counts them.
      e.clave = Value("VAR." + std::string(def.key.Str()));
      e.norma = Normalizada(e.clave.Str());
      e.origen = Origen::kFijo;
      e.fijo = Value(FormulaString(def.value.Get("formula")));
      Asignar(entradas, indice, std::move(e));
    }
  }
  // The reduced set takes accumulators under their own keys by position; the full set adds "SUM."
  // + name, looked up by key at read time.
  if (lReducido_) {
    const Map& acumuladores = f.hAcumuladores.AsMap();
    for (size_t p = 0; p < acumuladores.size(); ++p) {
      Entrada e;
      e.clave = acumuladores.EntryAt(p).key;
      e.norma = Normalizada(e.clave.Str());
      e.origen = Origen::kAcumuladorDirecto;
      e.nPos = static_cast<uint32_t>(p);
      Asignar(entradas, indice, std::move(e));
    }
  } else if (const Map* acumVars = f.hAcumVars.MapPtr()) {
    for (const Map::Entry& def : *acumVars) {
      if (!def.value.IsMap()) continue;
      Entrada e;
      e.clave = Value("SUM." + std::string(def.key.Str()));
      e.norma = Normalizada(e.clave.Str());
      e.origen = Origen::kAcumulador;
      Asignar(entradas, indice, std::move(e));
    }
  }
  if (aNiveles_.empty()) aNiveles_.resize(1);
  aNiveles_[0].aEntradas = std::move(entradas);
  // A fresh generation makes every level above see a changed base.
  aNiveles_[0].nGeneracion = ++nGeneraciones_;
}

void CapasVariables::ConstruirNivel(size_t j, const Value& marco) {
  Nivel& nivel = aNiveles_[j];
  const Nivel& base = aNiveles_[j - 1];
  nivel.aEntradas =
      Fusionar(base.aEntradas, marco.AsMap(), Origen::kMarco, static_cast<uint32_t>(j - 1));
  nivel.hMarco = marco;
  nivel.nClavesMarco = marco.AsMap().KeyVersion();
  nivel.nGeneracionBase = base.nGeneracion;
  nivel.nGeneracion = ++nGeneraciones_;
}

void CapasVariables::ConstruirSalida(const Fuentes& f, size_t n) {
  const Nivel& tope = aNiveles_[n];
  nNivelSalida_ = n;
  nGeneracionSalida_ = tope.nGeneracion;
  lSalidaConEvaluador_ = f.oEvaluador != nullptr;
  hM5_ = Value::NewMap();
  Map& m5 = hM5_.AsMap();
  m5.Reserve(tope.aEntradas.size());
  aConector_.clear();
  aCambios_.clear();
  aAcumuladores_.clear();
  aMarcos_.clear();
  // Output positions equal the top level's entry positions, which Escribir relies on.
  for (uint32_t pos = 0; pos < tope.aEntradas.size(); ++pos) {
    const Entrada& e = tope.aEntradas[pos];
    m5.Append(e.clave, ValorDe(e, f));
    switch (e.origen) {
      case Origen::kConector:
        aConector_.push_back(pos);
        break;
      case Origen::kCambios:
        aCambios_.push_back(pos);
        break;
      case Origen::kAcumulador:
      case Origen::kAcumuladorDirecto:
        aAcumuladores_.push_back(pos);
        break;
      case Origen::kMarco:
        aMarcos_.push_back(pos);
        break;
      // Fixed entries need no position: their text changes only through a base rebuild, which
      // changes the top generation.
      case Origen::kFijo:
        break;
    }
  }
  aDesnudas_.clear();
  if (f.oEvaluador) {
    if (const Map* userVars = f.hUserVars.MapPtr()) {
      for (const Map::Entry& def : *userVars) {
        // A definition whose bare name is already an exact key gets no bare entry: a connector
        // "tasa" wins over user variable "tasa".
        if (!def.value.IsMap() || m5.Has(def.key.Str())) continue;
        Desnuda d;
        d.clave = def.key;
        d.formula = Value(FormulaString(def.value.Get("formula")));
        d.lVacia = IsBlank(d.formula.Str());
        // Plans are compiled once per output build; blank formulas are never compiled.
        if (!d.lVacia) d.oPlan = f.oEvaluador->CompileFormulaPlan(d.formula);
        aDesnudas_.push_back(std::move(d));
      }
    }
  }
  if (aDesnudas_.empty()) {
    // With no bare variables, hM_ shares hM5_ itself.
    hM_ = hM5_;
    return;
  }
  // Otherwise hM5_'s entries come first, then one placeholder per bare variable in order, so bare
  // variable k sits at m5.size() + k.
  hM_ = Value::NewMap();
  Map& m = hM_.AsMap();
  m.Reserve(m5.size() + aDesnudas_.size());
  for (const Map::Entry& e : m5) m.Append(e.key, e.value);
  for (const Desnuda& d : aDesnudas_) m.Append(d.clave, Value());
}

// Writes the sources' values at the positions (the output's positions are the
// top level's entry positions). `valor` reads an entry of the positions' one kind
// of source: a loop per kind, not a choice per entry, as it runs for every record.
template <class F>
void CapasVariables::Escribir(const std::vector<uint32_t>& posiciones, F valor) {
  const std::vector<Entrada>& entradas = aNiveles_[nNivelSalida_].aEntradas;
  Map& m5 = hM5_.AsMap();
  // m is null when hM_ is hM5_, so each value is written once.
  Map* m = hM_.SameRef(hM5_) ? nullptr : &hM_.AsMap();
  for (uint32_t pos : posiciones) {
    const Value& v = valor(entradas[pos]);
    m5.ValueAt(pos) = v;
    if (m) m->ValueAt(pos) = v;
  }
}

void CapasVariables::RefrescarValores(const Fuentes& f, bool valoresConector) {
  auto deFuente = [&f](const Entrada& e) -> const Value& { return ValorDe(e, f); };
  // Connector values are rewritten only when a new map was adopted.
  if (valoresConector) Escribir(aConector_, deFuente);
  if (nVistoCambios_ != f.nVersionCambios) Escribir(aCambios_, deFuente);
  if (nVistoAcumuladores_ != f.nVersionAcumuladores) Escribir(aAcumuladores_, deFuente);
  // Frames are read every time: a caller may have changed a pushed frame's values.
  Escribir(aMarcos_, [&f](const Entrada& e) -> const Value& {
    // The source kind is known here, so the frame is read directly rather than through ValorDe's
    // switch.
    return f.aMarcos->Items()[e.nMarco].AsMap().ValueAt(e.nPos);
  });
}

// Layer 6: each bare user variable sees the set built so far, the earlier
// bare variables included and the later ones absent.
void CapasVariables::EvaluarDesnudas(const Fuentes& f) {
  aErroresDesnudas_.clear();
  if (aDesnudas_.empty() || !f.oEvaluador) return;
  Map& m5 = hM5_.AsMap();
  Map& m = hM_.AsMap();
  // Bare variable k's value goes to hM_ at base + k, matching ConstruirSalida's placeholders.
  size_t base = m5.size();
  size_t agregadas = 0;
  for (size_t k = 0; k < aDesnudas_.size(); ++k) {
    const Desnuda& d = aDesnudas_[k];
    // Its error value is the reader's: each formula that reads the name reports it.
    f.oEvaluador->ResetLastError();
    Value v = d.lVacia  ? Value("")
              : d.oPlan ? f.oEvaluador->EvaluateFormulaPlan(d.oPlan, hM5_)
                        : f.oEvaluador->EvaluarFormula(d.formula, hM5_);
    if (f.oEvaluador->EsResultadoError())
      aErroresDesnudas_.emplace_back(ClaveSinMayusculas(d.clave.Str()),
                                     f.oEvaluador->GetLastError());
    if (f.pAvisar && !d.lVacia) f.pAvisar(f.pContexto, d.formula);
    // With bare variables A, B, C: A sees layers 1 to 5, B also sees A, C sees A and B. The last
    // needs no append, and the pops that follow return hM5_ to its layout, so its key caches
    // survive.
    if (k + 1 < aDesnudas_.size()) {
      m5.Append(d.clave, v);
      ++agregadas;
    }
    m.ValueAt(base + k) = std::move(v);
  }
  while (agregadas-- > 0) m5.PopBack();
}

// ---------------------------------------------------------------------------
// The change overlay

void CambiosDesordenados::Preparar(const Value& lista) {
  // The list is held so Preparado can test identity.
  hLista_ = lista;
  aEntradas_.clear();
  aClaves_.clear();
  oIndice_.clear();
  for (const Value& e : lista.AsList()) {
    // Non-map items are skipped, so entry numbers count maps only.
    if (!e.IsMap()) continue;
    EntradaCambio entrada;
    entrada.nIndice = IndiceCambio(e);
    entrada.hVariables = e.Get("hVariables");
    uint32_t i = static_cast<uint32_t>(aEntradas_.size());
    if (const Map* vars = entrada.hVariables.MapPtr()) {
      for (size_t off = 0; off < vars->size(); ++off) {
        std::string clave(vars->KeyAt(off));
        // Key ids are exact keys in first-seen order; entries are visited in list order, so each
        // key's occurrences are in list order.
        auto [it, nueva] = oIndice_.emplace(clave, static_cast<uint32_t>(aClaves_.size()));
        if (nueva) {
          ClaveCambio c;
          c.clave = vars->EntryAt(off).key;
          aClaves_.push_back(std::move(c));
        }
        aClaves_[it->second].aApariciones.push_back({i, static_cast<uint32_t>(off)});
        entrada.aClaves.push_back({it->second, static_cast<uint32_t>(off)});
      }
    }
    aEntradas_.push_back(std::move(entrada));
  }
  aOrden_.resize(aEntradas_.size());
  for (uint32_t i = 0; i < aOrden_.size(); ++i) aOrden_[i] = i;
  // A stable sort keeps list order among equal indices: indices [5, 2, 5] give order [1, 0, 2].
  std::stable_sort(aOrden_.begin(), aOrden_.end(), [&](uint32_t a, uint32_t b) {
    return aEntradas_[a].nIndice < aEntradas_[b].nIndice;
  });
  aAplicada_.assign(aEntradas_.size(), 0);
  nAplicadas_ = 0;
  // Pending forces the first Aplicar to write the overlay even when no entry applies.
  lPendiente_ = true;
}

bool CambiosDesordenados::Aplicar(int64_t posicion, Value& overlay) {
  // Counts entries with index at or below the position: sorted indices [2, 5, 5] give 3 at
  // position 5 and 1 at position 4.
  auto fin = std::upper_bound(aOrden_.begin(), aOrden_.end(), posicion,
                              [&](int64_t pos, uint32_t i) { return pos < aEntradas_[i].nIndice; });
  size_t nuevas = static_cast<size_t>(fin - aOrden_.begin());
  // The same count with nothing pending leaves the overlay untouched.
  if (nuevas == nAplicadas_ && !lPendiente_) return false;
  std::vector<uint32_t> afectadas;
  // A freshly indexed list starts from an overlay it has not written yet.
  bool orden = lPendiente_;
  lPendiente_ = false;
  // Entries apply out of list order, so a key's first occurrence can move earlier and its last is
  // a maximum, not the newest applied.
  if (nuevas > nAplicadas_) {
    for (size_t t = nAplicadas_; t < nuevas; ++t) {
      uint32_t i = aOrden_[t];
      aAplicada_[i] = 1;
      for (auto [k, off] : aEntradas_[i].aClaves) {
        ClaveCambio& c = aClaves_[k];
        if (!c.lPresente) {
          c.lPresente = true;
          c.nPrimera = {i, off};
          c.nUltima = i;
          orden = true;
        } else {
          // Pairs compare entry number, then position within the entry.
          if (std::pair(i, off) < c.nPrimera) {
            c.nPrimera = {i, off};
            orden = true;
          }
          c.nUltima = std::max(c.nUltima, i);
        }
        afectadas.push_back(k);
      }
    }
  } else {
    // Moving back, removed entries may have been a key's first or last occurrence, so each
    // affected key is recomputed from its occurrences; repeats in afectadas are harmless.
    for (size_t t = nuevas; t < nAplicadas_; ++t) {
      uint32_t i = aOrden_[t];
      aAplicada_[i] = 0;
      for (auto [k, off] : aEntradas_[i].aClaves) afectadas.push_back(k);
    }
    for (uint32_t k : afectadas) orden |= Recalcular(aClaves_[k]);
  }
  nAplicadas_ = nuevas;
  // Only a change of key places rebuilds order; otherwise values are written at the keys already
  // present.
  if (orden) {
    Reordenar(overlay);
  } else {
    for (uint32_t k : afectadas) {
      const ClaveCambio& c = aClaves_[k];
      if (Value* slot = overlay.AsMap().Find(c.clave.Str())) *slot = ValorActual(c);
    }
  }
  return true;
}

int64_t CambiosDesordenados::EntradaVigente(std::string_view clave) const {
  auto it = oIndice_.find(std::string(clave));
  // Unknown keys and keys with no applied entry give -1.
  if (it == oIndice_.end() || !aClaves_[it->second].lPresente) return -1;
  return aClaves_[it->second].nUltima;
}

bool CambiosDesordenados::Recalcular(ClaveCambio& c) {
  bool presente = false;
  std::pair<uint32_t, uint32_t> primera{0, 0};
  uint32_t ultima = 0;
  // Occurrences are in list order, so the first applied met is the first occurrence and the last
  // met is the last.
  for (auto [i, off] : c.aApariciones) {
    if (!aAplicada_[i]) continue;
    if (!presente) primera = {i, off};
    presente = true;
    ultima = i;
  }
  // Only presence or the first occurrence moves a key's place; a new last occurrence changes just
  // its value.
  bool mueve = presente != c.lPresente || (presente && primera != c.nPrimera);
  c.lPresente = presente;
  c.nPrimera = primera;
  c.nUltima = ultima;
  return mueve;
}

Value CambiosDesordenados::ValorActual(const ClaveCambio& c) const {
  return aEntradas_[c.nUltima].hVariables.Get(c.clave.Str());
}

void CambiosDesordenados::Reordenar(Value& overlay) {
  std::vector<const ClaveCambio*> presentes;
  for (const ClaveCambio& c : aClaves_) {
    if (c.lPresente) presentes.push_back(&c);
  }
  std::sort(presentes.begin(), presentes.end(),
            [](const ClaveCambio* a, const ClaveCambio* b) { return a->nPrimera < b->nPrimera; });
  Map& actual = overlay.AsMap();
  // When the overlay already has exactly these keys in order, values are written in place, keeping
  // the map and its key version. For example, with a first at (0, 1) and b at (0, 0), the order is
  // b, a.
  bool iguales = actual.size() == presentes.size();
  for (size_t i = 0; iguales && i < presentes.size(); ++i) {
    iguales = actual.KeyAt(i) == presentes[i]->clave.Str();
  }
  if (iguales) {
    for (size_t i = 0; i < presentes.size(); ++i) actual.ValueAt(i) = ValorActual(*presentes[i]);
    return;
  }
  Value nuevo = Value::NewMap();
  nuevo.AsMap().Reserve(presentes.size());
  for (const ClaveCambio* c : presentes) nuevo.AsMap().Append(c->clave, ValorActual(*c));
  // Otherwise a fresh map replaces the overlay.
  overlay = nuevo;
}

}  // namespace kx
