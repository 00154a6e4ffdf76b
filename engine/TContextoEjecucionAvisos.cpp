// The execution context's warnings: the texts report objects and tables add,
// the notes among them, and the one road by which every evaluation of a
// template formula reports what it met.
#include "FormulaSyntax.h"
#include "TContextoEjecucion.h"
#include "TContextoEjecucionInterno.h"

namespace kx {

// Every warning passes through here. A value that is not text is stored as its formula text, so
// the warning list holds only texts.
void TContextoEjecucion::AddAviso(const Value& texto) {
  Sanear();
  aAvisos.Push(texto.IsText() ? texto : Value(FormulaString(texto)));
}

void TContextoEjecucion::AvisarErrorFormula(const Value& formula) {
  if (!oEvaluador) return;
  std::string texto = FormulaString(formula);
  std::string error;
  // A warning is added only when the evaluator's result is an error, or when variable errors are
  // on and the formula reads a variable with a remembered error. Otherwise the function returns
  // without adding anything.
  if (oEvaluador->EsResultadoError()) {
    error = FormulaString(Value(oEvaluador->GetLastError()));
  } else if (const std::string* deVariable =
                 lErroresDeVariables_ ? ErrorDeVariableLeida(texto) : nullptr) {
    error = *deVariable;
  } else {
    return;
  }
  AddAviso(Value("Error de formula: " + texto + " -> " + error));
}

void TContextoEjecucion::AvisarEvaluacionYa(const Value& formula, bool errores) {
  TEvaluadorFormulas& ev = *oEvaluador;
  if (ev.HayLiteralMalCerrado()) {
    const Value atomo = ev.TomarLiteralMalCerrado();
    AddAviso(Value("Literal mal cerrado en formula: " + FormulaString(formula) + " -> " +
                   std::string(atomo.Str()) +
                   " (una comilla dentro de un texto se escribe doble: " +
                   ConComillasDobladas(atomo.Str()) + ")"));
  }
  // The badly closed literal is reported before the formula's error, so the two warnings keep that
  // order.
  if (errores) AvisarErrorFormula(formula);
  if (ev.HayOrdenFrenteATexto()) {
    const Value comparacion = ev.TomarOrdenFrenteATexto();
    std::string texto = FormulaString(formula);
    // The insert succeeds only the first time this formula text is met, so each never-true
    // comparison is reported once until DeshacerAvisos forgets it.
    if (hOrdenesAvisadas_.insert(texto).second) {
      AddAvisoUnaVez(Value("Comparacion que nunca se cumple en formula: " + texto + " -> " +
                           std::string(comparacion.Str())));
      // The position of the warning just added lets DeshacerAvisos match this record against its
      // mark.
      aOrdenesAvisadas_.emplace_back(aAvisos.Len() - 1, std::move(texto));
    }
  }
}

const std::string* TContextoEjecucion::ErrorDeVariableLeida(std::string_view formula) const {
  const std::vector<std::pair<std::string, std::string>>& errores =
      oEstado_->oCompleto.ErroresDesnudas();
  const std::string* encontrado = nullptr;
  AlgunNombreDeFormula(formula, [&](std::string_view nombre, bool llamada) {
    // Calls are skipped, and only plain names are looked up. The first case-insensitive key match
    // supplies the error, and the callback answers true.
    if (llamada) return false;
    for (const auto& [clave, error] : errores) {
      if (!CoincideSinMayusculas(nombre, clave)) continue;
      encontrado = &error;
      return true;
    }
    return false;
  });
  return encontrado;
}

void TContextoEjecucion::AddNota(const Value& texto) {
  AddAviso(texto);
  // Each note keeps its warning's index. Indices only grow, so undoing pops from the back.
  aNotas_.push_back(aAvisos.Len() - 1);
}

void TContextoEjecucion::AddAvisoUnaVez(const Value& texto) {
  AddAviso(texto);
  aUnaVez_.push_back(aAvisos.Len() - 1);
}

void TContextoEjecucion::DeshacerAvisos(size_t marca) {
  if (!aAvisos.IsList()) return;
  List& avisos = aAvisos.AsList();
  // The mark is the count of warnings to keep. With a mark of 3 and five warnings, indices 0 to 2
  // stay, and a note at index 4 is popped below.
  if (avisos.size() > marca) avisos.Resize(marca);
  while (!aNotas_.empty() && aNotas_.back() >= marca) aNotas_.pop_back();
  while (!aUnaVez_.empty() && aUnaVez_.back() >= marca) aUnaVez_.pop_back();
  // A formula whose report is taken back reports again where it is evaluated again.
  while (!aOrdenesAvisadas_.empty() && aOrdenesAvisadas_.back().first >= marca) {
    hOrdenesAvisadas_.erase(aOrdenesAvisadas_.back().second);
    aOrdenesAvisadas_.pop_back();
  }
}

}  // namespace kx
