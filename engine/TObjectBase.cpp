/*
 * Implements the base report object. The table of key names and member pointers drives both `Save`
 * and `Load` over the 46 base keys, so their order and coverage live in one place. Colour formulas
 * resolve to a colour or fall back to the stored one, warning on the way. The run-time visibility
 * test checks the flag, then the layer's condition, then the object's own, then whether the layer
 * is active. The layer condition comes from the document, found by walking parents, and is cached
 * per layer id and parent.
 */
#include "TObjectBase.h"

#include <iterator>

#include "TContextoEjecucion.h"
#include "ValoresObjeto.h"

namespace kx {

namespace {

// One base key: its exact text in the template map and the member that holds its value, so one
// loop serves every key.
struct BaseKey {
  std::string_view key;
  Value TObjectBase::*member;
};

// The base keys in declaration order: the order `Load` reads and `Save` writes them.
const BaseKey kBaseKeys[] = {
    {"cId", &TObjectBase::cId},
    {"cName", &TObjectBase::cName},
    {"cType", &TObjectBase::cType},
    {"nLeft", &TObjectBase::nLeft},
    {"nTop", &TObjectBase::nTop},
    {"nWidth", &TObjectBase::nWidth},
    {"nHeight", &TObjectBase::nHeight},
    {"lVisible", &TObjectBase::lVisible},
    {"lLocked", &TObjectBase::lLocked},
    {"lSelected", &TObjectBase::lSelected},
    {"nLayerId", &TObjectBase::nLayerId},
    {"nZIndex", &TObjectBase::nZIndex},
    {"cBorderColor", &TObjectBase::cBorderColor},
    {"cBorderColorFormula", &TObjectBase::cBorderColorFormula},
    {"nBorderWidth", &TObjectBase::nBorderWidth},
    {"lBorderTop", &TObjectBase::lBorderTop},
    {"lBorderRight", &TObjectBase::lBorderRight},
    {"lBorderBottom", &TObjectBase::lBorderBottom},
    {"lBorderLeft", &TObjectBase::lBorderLeft},
    {"cBackgroundColor", &TObjectBase::cBackgroundColor},
    {"cBackgroundColorFormula", &TObjectBase::cBackgroundColorFormula},
    {"cFillStyle", &TObjectBase::cFillStyle},
    {"nPattern", &TObjectBase::nPattern},
    {"cFillColor2", &TObjectBase::cFillColor2},
    {"cFillColor2Formula", &TObjectBase::cFillColor2Formula},
    {"cFillColor3", &TObjectBase::cFillColor3},
    {"cFillColor3Formula", &TObjectBase::cFillColor3Formula},
    {"nFillOpacity", &TObjectBase::nFillOpacity},
    {"nFillGradientFactor", &TObjectBase::nFillGradientFactor},
    {"nRounded", &TObjectBase::nRounded},
    {"nShadowSize", &TObjectBase::nShadowSize},
    {"nShadowTransparency", &TObjectBase::nShadowTransparency},
    {"cShadowColor", &TObjectBase::cShadowColor},
    {"cShadowColorFormula", &TObjectBase::cShadowColorFormula},
    {"nRotation", &TObjectBase::nRotation},
    {"nOpacity", &TObjectBase::nOpacity},
    {"cCondition", &TObjectBase::cCondition},
    {"nPaddingTop", &TObjectBase::nPaddingTop},
    {"nPaddingRight", &TObjectBase::nPaddingRight},
    {"nPaddingBottom", &TObjectBase::nPaddingBottom},
    {"nPaddingLeft", &TObjectBase::nPaddingLeft},
    {"nKx12LinkID", &TObjectBase::nKx12LinkID},
    {"nKx12LinkToID", &TObjectBase::nKx12LinkToID},
    {"nKx12LinkMode", &TObjectBase::nKx12LinkMode},
    {"nKx12GroupId", &TObjectBase::nKx12GroupId},
    {"lKx12WrapBefore", &TObjectBase::lKx12WrapBefore},
};
// Only the count is checked: a key added to the header must be added both to the table and to this
// number.
static_assert(std::size(kBaseKeys) == 46);

// A parent chain is a document and at most a table or two; the bound only
// keeps a miswired cycle from hanging the run.
constexpr int kMaxParentWalk = 64;

// The larger of 0.0 and the number: a value of 0 or less gives the real 0.0.
Value NotBelowZero(const Value& n) {
  // A positive number is returned as it came in; zero or a negative one, say -2, becomes 0.0.
  return n.Double() > 0.0 ? n : Value::Real(0.0, 1);
}

}  // namespace

TObjectBase& TObjectBase::Init(TReportNode* parent) {
  oParent = parent;
  return *this;
}

double TObjectBase::NRight() const {
  // Members hold values as the template gave them, so each is converted to a number here rather
  // than at load.
  return ValorANumero(nLeft).Double() + ValorANumero(nWidth).Double();
}

double TObjectBase::NBottom() const {
  return ValorANumero(nTop).Double() + ValorANumero(nHeight).Double();
}

Value TObjectBase::Save() {
  Value map = Value::NewMap();
  Map& out = map.AsMap();
  // Appending in table order makes the saved map's key order the declaration order.
  out.Reserve(std::size(kBaseKeys));
  for (const BaseKey& k : kBaseKeys) out.Append(KeyText(k.key), this->*k.member);
  return map;
}

TObjectBase& TObjectBase::Load(const Value& map) {
  const Map* in = map.MapPtr();
  // Keys the map lacks keep their current value, whether a default or one from an earlier load.
  if (!in) return *this;
  for (const BaseKey& k : kBaseKeys)
    if (const Value* v = in->Find(k.key)) this->*k.member = *v;
  return *this;
}

Value TObjectBase::GenerarRenderizable(TContextoEjecucion& context) {
  (void)context;
  return Value();
}

std::string TObjectBase::EvaluarColor(TContextoEjecucion& context, const Value& formula,
                                      const Value& stored, const Value& strict) {
  const std::string cFormula(AllTrim(ValorAString(formula)));
  const std::string cStored = ValorAString(stored);
  const bool lStrict = ValorALogico(strict);
  // A blank formula (after trimming) gives the stored colour, normalised only when strict: stored
  // "#FFF" gives "#000000" strict and "#FFF" as is when lenient.
  if (cFormula.empty()) return lStrict ? NormalizarColorTexto(cStored) : cStored;

  // A formula that gives no colour says so in the colour's words; one that gives a colour
  // after an error made on its way reports that error as any formula does.
  bool error = false;
  const std::string cValue(AllTrim(ValorAString(context.EvaluarFormula(Value(cFormula), &error))));
  // "transparent" is accepted in any case, but only when lenient; strict callers get the
  // invalid-colour path for it.
  const bool transparente = !lStrict && Lower(cValue) == "transparent";
  if (EsColorHex(cValue) || transparente) {
    // The formula's error is reported only when a usable colour still came out; otherwise the
    // invalid-colour warning below stands alone.
    if (error) context.AvisarErrorFormula(Value(cFormula));
    // A hex result is lower-cased: " #AbCdEf " gives "#abcdef".
    return transparente ? "transparent" : Lower(cValue);
  }
  context.AddAviso(Value("Color no valido en " + NombreEnAvisos() + ": " + cFormula));
  return lStrict ? NormalizarColorTexto(cStored) : cStored;
}

std::string TObjectBase::NombreEnAvisos() const {
  std::string id = ValorAString(cId);
  // An object without an id is named by its name.
  if (IsBlank(id)) return ValorAString(cName);
  // A cell's id is its table's id, its section, "_r" and the record's index, then its place.
  const auto* table = dynamic_cast<const TObjectBase*>(oParent);
  // The parent must be a report object whose type is the text "TTable"; anything else keeps the id
  // whole.
  if (!table || !table->cType.IsText() || table->cType.Str() != "TTable") return id;
  const std::string prefix = ValorAString(table->cId);
  if (id.compare(0, prefix.size(), prefix) != 0) return id;
  const size_t at = id.find("_r", prefix.size());
  if (at == std::string::npos) return id;
  size_t end = at + 2;
  while (end < id.size() && id[end] >= '0' && id[end] <= '9') ++end;
  // With table id "T1", "T1_r12_3" finds "_r" at 2, digits end at 6 where "_" stands, and "_r12"
  // is erased, giving "T1_3"; "_r" without digits or without a following "_" leaves the id
  // unchanged.
  if (end > at + 2 && end < id.size() && id[end] == '_') id.erase(at, end - at);
  return id;
}

Value TObjectBase::EvaluarFormulaConAviso(TContextoEjecucion& context, const Value& formula) {
  Value value, error;
  bool failed = false;
  // The failure flag and error value are not read here; the caller gets only the value.
  context.EvaluarPlanFormulaConEstado(Value(), formula, value, failed, error);
  return value;
}

bool TObjectBase::EsVisibleEnEjecucion(TContextoEjecucion& context) {
  // Each exit that leaves the object out records it with its reason and yields false.
  auto discard = [&](const std::string& reason) {
    context.DescartarObjeto(this, Value(reason));
    return false;
  };
  if (!ValorALogico(lVisible)) return discard("visible=false");

  // Designer mode never evaluates conditions; it only needs the layer shown in design and active.
  if (context.EsModoDisenador()) {
    // The designer shows what its layers show; conditions wait for a real run.
    if (!EsVisiblePorCapaEnDisenador()) return discard("capa no visible en diseno");
    if (!context.CapaActiva(this)) return discard("capa no activa");
    return true;
  }

  // The layer condition goes first: when it hides the object, the object's own condition is never
  // evaluated.
  const std::string& cLayerCondition = CondicionCapa();
  if (!cLayerCondition.empty()) {
    const Value result = context.EvaluarCondicion(Value(cLayerCondition));
    // A result that is not a map or lacks "lVisible" counts as hidden.
    if (!HashVisible(result)) {
      std::string reason = ValorAString(result.Get("cMotivo"));
      if (reason.empty()) reason = "condicion de capa falsa";
      discard("capa: " + reason);
      // Only an invalid condition adds a warning on top of the recorded reason; a plain false one
      // is just recorded.
      if (reason == "condicion no valida")
        context.AddAviso(
            Value("Condicion de capa no valida en " + ValorAString(cId) + ": " + cLayerCondition));
      return false;
    }
  }

  // Most objects have no condition: a blank text is settled without a copy.
  std::string owned;
  std::string_view cObjectCondition;
  // A text condition is viewed in place; any other value is converted into `owned`, which must
  // outlive the view.
  if (cCondition.IsText()) {
    cObjectCondition = cCondition.Str();
  } else {
    owned = ValorAString(cCondition);
    cObjectCondition = owned;
  }
  if (!IsBlank(cObjectCondition)) {
    const Value result = context.EvaluarCondicion(Value(cObjectCondition));
    if (!HashVisible(result)) {
      std::string reason = ValorAString(result.Get("cMotivo"));
      if (reason.empty()) reason = "condicion falsa";
      discard(reason);
      if (reason == "condicion no valida")
        context.AddAviso(Value("Condicion no valida en " + ValorAString(cId) + ": " +
                               std::string(cObjectCondition)));
      return false;
    }
  }

  // Even with both conditions true, an inactive layer still leaves the object out.
  if (!context.CapaActiva(this)) return discard("capa no activa");
  return true;
}

bool TObjectBase::VisibilidadFijaEnEjecucion(const TContextoEjecucion& context) const {
  // The designer shows what the layers show, whatever the conditions say.
  if (!ValorALogico(lVisible) || context.EsModoDisenador()) return true;
  return context.FormulaFijaEnEjecucion(CondicionCapa()) &&
         context.FormulaFijaEnEjecucion(ValorAString(cCondition));
}

Value TObjectBase::PaddingRenderizable() const {
  Value map = Value::NewMap();
  Map& out = map.AsMap();
  out.Reserve(4);
  // Each padding is converted, then raised to 0.0 when not positive.
  out.Append(KeyText("paddingSuperior"), NotBelowZero(ValorANumero(nPaddingTop)));
  out.Append(KeyText("paddingDerecho"), NotBelowZero(ValorANumero(nPaddingRight)));
  out.Append(KeyText("paddingInferior"), NotBelowZero(ValorANumero(nPaddingBottom)));
  out.Append(KeyText("paddingIzquierdo"), NotBelowZero(ValorANumero(nPaddingLeft)));
  return map;
}

Value TObjectBase::RenderizableFigura(TContextoEjecucion& context, std::string_view tipo,
                                      const Value& redondeo) {
  // Colours first, in this order, so their warnings come in it too.
  const std::string fondo = EvaluarColor(context, cBackgroundColorFormula, cBackgroundColor);
  const std::string relleno2 = EvaluarColor(context, cFillColor2Formula, cFillColor2);
  const std::string relleno3 = EvaluarColor(context, cFillColor3Formula, cFillColor3);
  const std::string borde = EvaluarColor(context, cBorderColorFormula, cBorderColor);
  const std::string sombra = EvaluarColor(context, cShadowColorFormula, cShadowColor);

  Value map = Value::NewMap();
  Map& out = map.AsMap();
  // Twenty keys added here, six from `EmitirClavesSombra` and three from `EmitirClavesOrden` make
  // the 29.
  out.Reserve(29);
  auto add = [&](std::string_view key, Value v) { out.Append(KeyText(key), std::move(v)); };
  add("id", cId);
  add("tipo", Value(tipo));
  add("x", nLeft);
  add("y", nTop);
  add("ancho", nWidth);
  add("alto", nHeight);
  add("colorBorde", Value(borde));
  add("grosorBorde", nBorderWidth);
  add("bordeSuperior", lBorderTop);
  add("bordeDerecho", lBorderRight);
  add("bordeInferior", lBorderBottom);
  add("bordeIzquierdo", lBorderLeft);
  add("colorFondo", Value(fondo));
  add("estiloRelleno", cFillStyle);
  add("patronRelleno", nPattern);
  add("colorRelleno2", Value(relleno2));
  add("colorRelleno3", Value(relleno3));
  add("opacidadRelleno", nFillOpacity);
  add("factorGradienteRelleno", nFillGradientFactor);
  add("redondeo", redondeo);
  EmitirClavesSombra(add, *this, Value(sombra));
  EmitirClavesOrden(add, *this);
  return map;
}

bool TObjectBase::EsColorHexValido(const Value& value) {
  return EsColorHex(AllTrim(ValorAString(value)));
}

std::string TObjectBase::NormalizarColorTexto(const Value& value) {
  std::string color = Lower(AllTrim(ValorAString(value)));
  // Anything not a valid colour after trimming and lower-casing becomes "#000000".
  return EsColorHex(color) ? color : "#000000";
}

const TReportNode* TObjectBase::Documento() const {
  const TReportNode* node = oParent;
  // The first node answering layer queries wins; a table answers no and passes on to its parent. A
  // chain longer than `kMaxParentWalk`, such as a cycle, gives nothing.
  for (int step = 0; node && step < kMaxParentWalk; ++step) {
    if (node->AnswersLayerQueries()) return node;
    node = node->ParentNode();
  }
  return nullptr;
}

const std::string& TObjectBase::CondicionCapa() const {
  const int64_t layer = ValorAEntero(nLayerId);
  // The cache is refetched when the layer id or the parent changes, as when a table moves a cell
  // from layer 2 to layer 3; the initial INT64_MIN forces the first fetch for any ordinary id.
  if (layer != nCapaCache_ || oParent != pCapaPadre_) {
    const TReportNode* document = Documento();
    // Without a document the layer has no condition, so only the object's own condition applies.
    cCapaCache_ = document ? document->GetLayerCondition(Value(layer)) : "";
    nCapaCache_ = layer;
    pCapaPadre_ = oParent;
  }
  return cCapaCache_;
}

bool TObjectBase::EsVisiblePorCapaEnDisenador() const {
  const TReportNode* document = Documento();
  // Without a document every layer counts as shown in the designer.
  return document ? document->IsLayerVisibleInDesign(Value(ValorAEntero(nLayerId))) : true;
}

bool TObjectBase::HashVisible(const Value& result) {
  const Map* map = result.MapPtr();
  const Value* visible = map ? map->Find("lVisible") : nullptr;
  // Only a present "lVisible" that converts to true means visible.
  return visible && ValorALogico(*visible);
}

}  // namespace kx
