/*
 * Implements the barcode report object: storing and reading its keys, and building the map a
 * renderer draws at each execution. Load and Save walk two member-pointer tables, so each key
 * keeps the same name and order both ways. GenerarRenderizable first checks visibility and
 * evaluates the content formula, trimming spaces if asked. It then turns the result into a
 * descriptor, either by encoding it with TBarcodeUtil or by taking over a ready one that can be
 * drawn. Avisar warns from that descriptor's "error", "barcodeTipo" and "texto" keys before the
 * box, colour, font and padding keys are added to it.
 */
#include "TBarcode.h"

#include <cmath>
#include <string>
#include <vector>

#include "TBarcodeUtil.h"
#include "TContextoEjecucion.h"

namespace kx {

namespace {

// Keys read as they stand, in declaration order.
struct PlainKey {
  std::string_view key;
  Value TKXBarcode::*member;
};
// Load copies these five Values unchanged by member pointer; Save writes the same keys itself, one
// by one.
constexpr PlainKey kPlainKeys[] = {
    {"cContent", &TKXBarcode::cContent},   {"cBarcodeType", &TKXBarcode::cBarcodeType},
    {"cColor", &TKXBarcode::cColor},       {"cColorFormula", &TKXBarcode::cColorFormula},
    {"nFontSize", &TKXBarcode::nFontSize},
};

// A style flag and the formula over it.
struct StyleKey {
  std::string_view flagKey;
  bool TKXBarcode::*flag;
  std::string_view formulaKey;
  std::string TKXBarcode::*formula;
};
// Shared by Save and Load, so each flag key is written just before its formula key and both are
// read under the same names.
constexpr StyleKey kStyleKeys[] = {
    {"lFontBold", &TKXBarcode::lFontBold, "cFontBoldFormula", &TKXBarcode::cFontBoldFormula},
    {"lFontItalic", &TKXBarcode::lFontItalic, "cFontItalicFormula",
     &TKXBarcode::cFontItalicFormula},
    {"lFontUnderline", &TKXBarcode::lFontUnderline, "cFontUnderlineFormula",
     &TKXBarcode::cFontUnderlineFormula},
    {"lFontStrikeout", &TKXBarcode::lFontStrikeout, "cFontStrikeoutFormula",
     &TKXBarcode::cFontStrikeoutFormula},
};

// Only a map whose "tipo" is the text "barcode" counts as a descriptor; anything else is a value
// to encode.
bool IsDescriptor(const Value& value) {
  const Value& tipo = value.Get("tipo");
  return value.IsMap() && tipo.IsText() && tipo.Str() == "barcode";
}

bool ModuleText(const Value& v) {
  // An empty text is not a pattern, so "" fails just as "102" does.
  if (!v.IsText() || v.Len() == 0) return false;
  for (char c : v.Str())
    if (c != '0' && c != '1') return false;
  return true;
}

// A quiet zone a renderer can draw: none given (the renderer's own), or a
// finite number of modules, 0 or more.
bool Margin(const Map& descriptor, std::string_view key) {
  const Value* v = descriptor.Find(key);
  // A missing key passes, as do 0 and 4.5; -1, NaN, infinity and a text such as "2" fail.
  return !v || (v->IsNumber() && std::isfinite(v->Double()) && v->Double() >= 0.0);
}

// A renderer can draw the descriptor's pattern as it stands: modules of 0 and 1,
// the rows of a matrix of one width. A host that builds its own pattern need not
// give the quiet zones.
bool DrawablePattern(const Map& descriptor) {
  if (const Value* bits = descriptor.Find("bits")) {
    if (!ModuleText(*bits) || !Margin(descriptor, "margenIzquierdoModulos") ||
        !Margin(descriptor, "margenDerechoModulos"))
      return false;
  }
  if (const Value* matriz = descriptor.Find("matriz")) {
    const List* rows = matriz->ListPtr();
    if (!rows || rows->empty() || !Margin(descriptor, "margenModulos")) return false;
    // All rows must match the first row's length: ["101","10"] gives width 3, and the second row
    // fails.
    const size_t width = (*rows)[0].Len();
    for (const Value& row : *rows)
      if (!ModuleText(row) || row.Len() != width) return false;
  }
  return true;
}

Value CopyOf(const Value& map) {
  // Builds a new Map from the given one, so the keys GenerarRenderizable sets later land on it and
  // not on the formula's value.
  return Value(MakeRef<Map>(map.AsMap()));
}

// A GS1-128 text written as it is printed, "(00)...": the parentheses are data to the
// encoder, so a scanner reads other GS1 data than the line under the bars says.
bool AIEntreParentesis(const Value& descriptor) {
  if (descriptor.Get("barcodeTipo").Str() != "EAN128") return false;
  const std::string_view text = descriptor.Get("texto").Str();
  // Scans digits from index 1: "(01)123" stops at end 3 on ')' and is flagged; "()12" leaves end
  // at 1 and is not.
  size_t end = 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return !text.empty() && text[0] == '(' && end > 1 && end < text.size() && text[end] == ')';
}

}  // namespace

TKXBarcode& TKXBarcode::Init(TReportNode* parent) {
  // Runs from the constructor after the base defaults; the content is a formula, so the default
  // number is quoted to stay literal.
  oParent = parent;
  cName = Value("Código de barras");
  cType = Value("TBarcode");
  lBorderTop = Value(false);
  lBorderRight = Value(false);
  lBorderBottom = Value(false);
  lBorderLeft = Value(false);
  cContent = Value("\"123456789012\"");
  return *this;
}

Value TKXBarcode::Save() {
  Value map = TObjectBase::Save();
  Map& out = map.AsMap();
  auto add = [&](std::string_view key, Value v) { out.Append(KeyText(key), std::move(v)); };
  add("cContent", cContent);
  add("cBarcodeType", cBarcodeType);
  add("lShowText", Value(lShowText));
  add("lTrimSpaces", Value(lTrimSpaces));
  add("cColor", cColor);
  add("cColorFormula", cColorFormula);
  add("cFontFamily", cFontFamily);
  add("nFontSize", nFontSize);
  add("cFontSizeFormula", Value(cFontSizeFormula));
  for (const StyleKey& k : kStyleKeys) {
    // Each style writes its flag and then its formula, the same pairing that Load reads back.
    add(k.flagKey, Value(this->*k.flag));
    add(k.formulaKey, Value(this->*k.formula));
  }
  return map;
}

TKXBarcode& TKXBarcode::Load(const Value& map) {
  TObjectBase::Load(map);
  const Map* in = map.MapPtr();
  if (!in) return *this;
  for (const PlainKey& k : kPlainKeys)
    if (const Value* v = in->Find(k.key)) this->*k.member = *v;
  if (const Value* v = in->Find("lShowText")) lShowText = ValorALogico(*v);
  if (const Value* v = in->Find("lTrimSpaces")) lTrimSpaces = ValorALogico(*v);
  // "cFontFamily" wins when both keys are present; "cFontName" is read only when it is absent.
  if (const Value* v = in->Find("cFontFamily")) {
    cFontFamily = *v;
  } else if (const Value* n = in->Find("cFontName")) {
    cFontFamily = *n;
  }
  // The style formulas are always assigned: a template without one clears it.
  cFontSizeFormula = ValorAString(in->Get("cFontSizeFormula"));
  for (const StyleKey& k : kStyleKeys) {
    if (const Value* v = in->Find(k.flagKey)) this->*k.flag = ValorALogico(*v);
    this->*k.formula = ValorAString(in->Get(k.formulaKey));
  }
  return *this;
}

Value TKXBarcode::Descriptor(const Value& value) const {
  const TBarcodeUtil util;
  // A plain value is encoded in the object's own symbology.
  if (!IsDescriptor(value)) return util.Crear(value, cBarcodeType);
  const Map& in = value.AsMap();
  // An error descriptor is passed on as it is, so Avisar can warn with its message.
  if (in.Has("error")) return CopyOf(value);
  // A pattern is taken only after every module row and margin passes DrawablePattern; one that
  // fails is encoded again below.
  if ((in.Has("bits") || in.Has("matriz")) && DrawablePattern(in)) return CopyOf(value);
  // No pattern, or one that cannot be drawn as it stands: its text in its own symbology.
  const Value* tipo = in.Find("barcodeTipo");
  // A descriptor without "texto" encodes "", which TBarcodeUtil answers with its error form.
  return util.Crear(in.Get("texto", Value("")), tipo ? *tipo : cBarcodeType);
}

void TKXBarcode::Avisar(TContextoEjecucion& context, const Value& descriptor) const {
  // The checks exclude one another: an error, then parentheses, then the AI rules, so at most one
  // warning is added per render.
  if (const Value* error = descriptor.AsMap().Find("error")) {
    context.AddAviso(
        Value("Codigo de barras no valido en " + NombreEnAvisos() + ": " + ValorAString(*error)));
  } else if (AIEntreParentesis(descriptor)) {
    context.AddAviso(Value("Codigo GS1-128 con parentesis en " + NombreEnAvisos() +
                           ": los parentesis se codifican como datos; escriba los AI sin "
                           "parentesis, con Chr(29) tras un campo de longitud variable"));
  } else if (descriptor.Get("barcodeTipo").Str() == "EAN128") {
    // Drawn as written all the same: the warning tells what a scanner will read.
    const std::vector<std::string> faltas = barcode::ReglasGS1(descriptor.Get("texto").Str());
    if (faltas.empty()) return;
    std::string aviso = "Codigo GS1-128 no valido en " + NombreEnAvisos() + ": ";
    // Faults are joined with "; ", so two faults a and b give "...: a; b".
    for (size_t i = 0; i < faltas.size(); ++i) aviso += (i ? "; " : "") + faltas[i];
    context.AddAviso(Value(aviso));
  }
}

Value TKXBarcode::GenerarRenderizable(TContextoEjecucion& context) {
  bool lError = false;
  Value cError("");
  // Checked before the formula is evaluated, so a hidden object evaluates nothing and answers an
  // empty Value.
  if (!EsVisibleEnEjecucion(context)) return Value();

  Value valor;
  // Fills lError and cError, which end up in "formulaError" and "formulaErrorMessage".
  context.EvaluarPlanFormulaConEstado(Value(), cContent, valor, lError, cError);
  if (lTrimSpaces) {
    // A descriptor is copied before its "texto" is trimmed, so the evaluated map is not changed;
    // numbers are not trimmed.
    if (valor.IsMap() && valor.AsMap().Has("texto")) {
      valor = CopyOf(valor);
      valor.Set("texto", Value(AllTrim(ValorAString(valor.Get("texto")))));
    } else if (valor.IsText()) {
      valor = Value(AllTrim(valor.Str()));
    }
  }

  Value rendered = Descriptor(valor);
  Avisar(context, rendered);
  const std::string color = EvaluarColor(context, cColorFormula, cColor, Value(true));
  const std::string fondo = EvaluarColor(context, cBackgroundColorFormula, cBackgroundColor);
  auto style = [&](bool stored, const std::string& formula) {
    // A blank formula keeps the stored flag; otherwise the formula's result alone decides the
    // style.
    return IsBlank(formula) ? stored : ValorALogico(context.EvaluarFormula(Value(formula)));
  };
  Value tamano = nFontSize;
  if (!IsBlank(cFontSizeFormula)) {
    const Value size = ValorANumero(context.EvaluarFormula(Value(cFontSizeFormula)));
    // Anything not above 1 becomes 1: a formula giving 0.5, -3 or NaN yields size 1, while 14
    // stays 14.
    tamano = size.Double() > 1.0 ? size : Value(1);
  }
  const bool negrita = style(lFontBold, cFontBoldFormula);
  const bool cursiva = style(lFontItalic, cFontItalicFormula);
  const bool subrayado = style(lFontUnderline, cFontUnderlineFormula);
  const bool tachado = style(lFontStrikeout, cFontStrikeoutFormula);

  // A key the descriptor holds keeps its place; the others follow it in this order.
  Map& out = rendered.AsMap();
  // Room for the 21 keys set below and the padding keys after them.
  out.Reserve(out.size() + 25);
  out.Set("id", cId);
  out.Set("formula", cContent);
  out.Set("formulaError", Value(lError));
  out.Set("formulaErrorMessage", cError);
  out.Set("x", nLeft);
  out.Set("y", nTop);
  out.Set("ancho", nWidth);
  out.Set("alto", nHeight);
  out.Set("color", Value(color));
  out.Set("colorFondo", Value(fondo));
  out.Set("mostrarTexto", Value(lShowText));
  out.Set("optimizarEspacios", Value(lTrimSpaces));
  out.Set("fuente", cFontFamily);
  out.Set("tamano", tamano);
  out.Set("negrita", Value(negrita));
  out.Set("cursiva", Value(cursiva));
  out.Set("subrayado", Value(subrayado));
  out.Set("tachado", Value(tachado));
  out.Set("rotacion", nRotation);
  out.Set("opacidad", nOpacity);
  out.Set("zIndex", nZIndex);
  const Value padding = PaddingRenderizable();
  // Padding keys are added last; one the descriptor already holds is overwritten where it stands.
  for (const Map::Entry& e : padding.AsMap()) out.Set(e.key.Str(), e.value);
  return rendered;
}

}  // namespace kx
