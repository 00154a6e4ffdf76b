/*
 * Builds a formatted text: the text's setup, save and load, plus a list of run maps kept in
 * "aRichTextRuns". Rendering takes the text's rendered map, tags it "texto_formateado" and adds
 * the runs, each copied with its formula evaluated into "cText".
 */
#include "TFormattedText.h"

#include "TContextoEjecucion.h"

namespace kx {

TFormattedText& TFormattedText::Init(TReportNode* parent) {
  TText::Init(parent);
  cName = Value("Texto formateado");
  cType = Value("TFormattedText");
  aRichTextRuns = Value::NewList();
  return *this;
}

void TFormattedText::End() {
  aRichTextRuns = Value::NewList();
  TText::End();
}

Value TFormattedText::Save() {
  Value map = TText::Save();
  map.Set("cType", Value("TFormattedText"));
  map.AsMap().Set("aRichTextRuns", aRichTextRuns);
  return map;
}

TFormattedText& TFormattedText::Load(const Value& map) {
  TText::Load(map);
  cType = Value("TFormattedText");
  const Value& runs = HGet(map, "aRichTextRuns");
  // Any non-list value gives an empty list, so EvaluarRuns always finds a list.
  aRichTextRuns = runs.IsList() ? runs : Value::NewList();
  return *this;
}

Value TFormattedText::GenerarRenderizable(TContextoEjecucion& context) {
  Value map = TText::GenerarRenderizable(context);
  // When the text yields no map, nothing is rendered and the runs are not evaluated.
  if (!map.IsMap()) return Value();
  map.Set("tipo", Value("texto_formateado"));
  map.Set("runs", EvaluarRuns(context));
  return map;
}

Value TFormattedText::EvaluarRuns(TContextoEjecucion& context) const {
  Value rendered = Value::NewList();
  if (const List* runs = aRichTextRuns.ListPtr()) {
    rendered.AsList().Reserve(runs->size());
    for (const Value& run : *runs) {
      // Non-map entries are skipped, so the rendered list can be shorter than the template's.
      if (!run.IsMap()) continue;
      // A deep copy, so setting "cText" leaves the template's run unchanged.
      Value copy = DeepClone(run);
      const Value* expression = run.AsMap().Find("cExpression");
      // A run with no "cExpression" is given the quoted empty literal as its formula.
      const Value formula = expression ? Value(ValorAString(*expression)) : Value("\"\"");
      // In place when the run already has a "cText", else as its last key.
      copy.Set("cText", Value(ValorAString(EvaluarFormulaConAviso(context, formula))));
      rendered.Push(std::move(copy));
    }
  }
  return rendered;
}

}  // namespace kx
