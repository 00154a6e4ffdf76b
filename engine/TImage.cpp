/*
 * Turns an image object into the map the renderer draws. The source formula is evaluated unless
 * blank, and TImageUtil resolves the result through the execution context's image cache into a
 * descriptor. The descriptor's data URI, MIME type and error are then copied into a copy of a
 * fixed prototype map, next to the object's box, colours, borders, shadow and padding. Save and
 * Load add the four image keys after the base object's keys, and Init sets the image defaults. A
 * resolution refused for lack of descriptors or memory marks the composition as failed; any other
 * failure of a non-blank source becomes a warning.
 */
#include "TImage.h"

#include "Platform.h"
#include "TContextoEjecucion.h"
#include "TImageCache.h"
#include "TImageUtil.h"

namespace kx {

namespace {

// The rendered map's keys in their order; a render copies this map, which
// shares its key table, and fills the values by position.
enum : size_t {
  // Each enumerator is the position of the key of the same meaning in Prototipo. Reordering one
  // without the other would write values under the wrong keys.
  kId,
  kTipo,
  kX,
  kY,
  kAncho,
  kAlto,
  kDataUri,
  kMime,
  kError,
  kAjuste,
  kMantenerProporcion,
  kColorFondo,
  kColorBorde,
  kGrosorBorde,
  kBordeSuperior,
  kBordeDerecho,
  kBordeInferior,
  kBordeIzquierdo,
  kRedondeo,
  kRotacion,
  kOpacidad,
  kSombraTamano,
  kSombraTransparencia,
  kSombraColor,
  kZIndex,
  kPaddingSuperior,
  // The four padding slots follow paddingSuperior as top, right, bottom, left. So kClaves is 25 +
  // 4 = 29, the number of keys in Prototipo.
  kClaves = kPaddingSuperior + 4,
};

const Map& Prototipo() {
  // Built once per process. "tipo" is preset to "imagen" here, and no render writes that slot.
  static const Map& proto = ConstantMap({
      {"id", Value()},
      {"tipo", Value("imagen")},
      {"x", Value()},
      {"y", Value()},
      {"ancho", Value()},
      {"alto", Value()},
      {"dataUri", Value()},
      {"mime", Value()},
      {"error", Value()},
      {"ajuste", Value()},
      {"mantenerProporcion", Value()},
      {"colorFondo", Value()},
      {"colorBorde", Value()},
      {"grosorBorde", Value()},
      {"bordeSuperior", Value()},
      {"bordeDerecho", Value()},
      {"bordeInferior", Value()},
      {"bordeIzquierdo", Value()},
      {"redondeo", Value()},
      {"rotacion", Value()},
      {"opacidad", Value()},
      {"sombraTamano", Value()},
      {"sombraTransparencia", Value()},
      {"sombraColor", Value()},
      {"zIndex", Value()},
      {"paddingSuperior", Value()},
      {"paddingDerecho", Value()},
      {"paddingInferior", Value()},
      {"paddingIzquierdo", Value()},
  });
  return proto;
}

}  // namespace

TKXImage& TKXImage::Init(TReportNode* parent) {
  oParent = parent;
  cName = Value("Imagen");
  cType = Value("TImage");
  lBorderTop = Value(false);
  lBorderRight = Value(false);
  lBorderBottom = Value(false);
  lBorderLeft = Value(false);
  cSource = Value("RUTA_LOGO");
  cSourceType = Value("auto");
  lKeepRatio = Value(true);
  cFit = Value("contain");
  return *this;
}

Value TKXImage::Save() {
  Value map = TObjectBase::Save();
  Map& out = map.AsMap();
  out.Append(KeyText("cSource"), cSource);
  out.Append(KeyText("cSourceType"), cSourceType);
  out.Append(KeyText("lKeepRatio"), lKeepRatio);
  out.Append(KeyText("cFit"), cFit);
  return map;
}

TKXImage& TKXImage::Load(const Value& map) {
  TObjectBase::Load(map);
  if (const Map* in = map.MapPtr()) {
    if (const Value* v = in->Find("cSource")) cSource = *v;
    if (const Value* v = in->Find("cSourceType")) cSourceType = *v;
    // ValorALogico turns whatever was stored, text or number, into a logical, so the renderer
    // always gets one.
    if (const Value* v = in->Find("lKeepRatio")) lKeepRatio = Value(ValorALogico(*v));
    if (const Value* v = in->Find("cFit")) cFit = *v;
  }
  return *this;
}

Value TKXImage::GenerarRenderizable(TContextoEjecucion& context) {
  if (!EsVisibleEnEjecucion(context)) return Value();
  // A blank source is not evaluated. It reaches the resolver as it stands, yields the failure
  // descriptor, and the blank check below keeps it from being warned of.
  const Value fuente =
      IsBlank(ValorAString(cSource)) ? cSource : EvaluarFormulaConAviso(context, cSource);
  int errorSistema = 0;
  const Value descriptor = TImageUtil().Resolver(
      fuente, cSourceType, dynamic_cast<TImageCache*>(context.GetCacheImagenes()), &errorSistema);
  // An empty source asks for no image; any other that gives none is a fault of the page.
  const Value& error = descriptor.Get("error");
  // The resolver reports a system error only when the descriptor also carries an error, so an
  // image found on a later candidate never fails the run here.
  if (errorSistema != 0 && platform::IsResourceError(errorSistema)) {
    // The process ran out of descriptors or memory: the page would lose an image that may
    // well be there, so the run fails, saying what the system said.
    context.SetErrorCriticoComposicion(Value("No se ha podido leer la imagen de " +
                                             NombreEnAvisos() + ": " + ValorAString(fuente) + " (" +
                                             platform::SystemMessage(errorSistema) + ")"));
  } else if (error.IsText() && !error.Str().empty() && !IsBlank(ValorAString(fuente))) {
    // The warning names the source formula as written, not its evaluated value.
    std::string aviso =
        std::string(error.Str()) + " en " + NombreEnAvisos() + ": " + ValorAString(cSource);
    // Any other refusal, such as a permission or I/O error, is added so the warning does not blame
    // the file's content.
    if (errorSistema != 0) aviso += " (" + platform::SystemMessage(errorSistema) + ")";
    context.AddAviso(Value(aviso));
  }
  // Colours in this order, so that their warnings come in it too.
  const std::string fondo = EvaluarColor(context, cBackgroundColorFormula, cBackgroundColor);
  const std::string borde = EvaluarColor(context, cBorderColorFormula, cBorderColor);
  const std::string sombra = EvaluarColor(context, cShadowColorFormula, cShadowColor);

  // Fallback for descriptor keys that are absent, so those slots hold "" rather than nothing.
  static const Value kVacio("");
  Value rendered(MakeRef<Map>(Prototipo()));
  // Every slot but kTipo is overwritten below; a slot left out would stay Nil from the prototype.
  Map& m = rendered.AsMap();
  m.ValueAt(kId) = cId;
  m.ValueAt(kX) = nLeft;
  m.ValueAt(kY) = nTop;
  m.ValueAt(kAncho) = nWidth;
  m.ValueAt(kAlto) = nHeight;
  m.ValueAt(kDataUri) = HGet(descriptor, "dataUri", kVacio);
  m.ValueAt(kMime) = HGet(descriptor, "mime", kVacio);
  m.ValueAt(kError) = HGet(descriptor, "error", kVacio);
  m.ValueAt(kAjuste) = cFit;
  m.ValueAt(kMantenerProporcion) = lKeepRatio;
  m.ValueAt(kColorFondo) = Value(fondo);
  m.ValueAt(kColorBorde) = Value(borde);
  m.ValueAt(kGrosorBorde) = nBorderWidth;
  m.ValueAt(kBordeSuperior) = lBorderTop;
  m.ValueAt(kBordeDerecho) = lBorderRight;
  m.ValueAt(kBordeInferior) = lBorderBottom;
  m.ValueAt(kBordeIzquierdo) = lBorderLeft;
  m.ValueAt(kRedondeo) = nRounded;
  m.ValueAt(kRotacion) = nRotation;
  m.ValueAt(kOpacidad) = nOpacity;
  m.ValueAt(kSombraTamano) = nShadowSize;
  m.ValueAt(kSombraTransparencia) = nShadowTransparency;
  m.ValueAt(kSombraColor) = Value(sombra);
  m.ValueAt(kZIndex) = nZIndex;
  const Value padding = PaddingRenderizable();
  // The padding map's first four values are copied by position into the four padding slots.
  for (size_t i = 0; i < 4; ++i) m.ValueAt(kPaddingSuperior + i) = padding.AsMap().ValueAt(i);
  // Fails the build if a key is added to the prototype or the enum without the other.
  static_assert(kClaves == 29);
  return rendered;
}

}  // namespace kx
