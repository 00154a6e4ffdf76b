/*
 * Holds one job's template: a raw map, either read from the path set by Init or SetRuta or given
 * by SetData, and the TDocument that Create builds from that map. Create reads the file again
 * whenever a path is set, so a path replaces any map given by SetData. It then converts the older
 * flat form through NormalizarDocumento, ends any earlier document and loads a new one. Until
 * Create has run, the getters answer with fixed defaults. End clears the path, the map, the
 * document and the read status.
 */
#include "TPlantilla.h"

#include "Json.h"
#include "Platform.h"

namespace kx {

TPlantilla::~TPlantilla() {
  // End leaves fresh members behind, which allocates: a destructor that runs
  // while memory has run out must not throw, and they go with the template.
  try {
    End();
  } catch (...) {
  }
}

TPlantilla& TPlantilla::Init(const Value& path) {
  // A path that is not text leaves cRuta empty, so Create skips the file and builds from
  // hPlantilla.
  cRuta = path.IsText() ? std::string(path.Str()) : "";
  hPlantilla = Value::NewMap();
  oDocumento.reset();
  lFuenteValida = true;
  nErrorLectura = 0;
  return *this;
}

TPlantilla& TPlantilla::SetRuta(const Value& path) {
  cRuta = path.IsText() ? std::string(path.Str()) : "";
  return *this;
}

TPlantilla& TPlantilla::SetData(const Value& map) {
  // A map given here is kept only while no path is set, because Create reloads hPlantilla from
  // cRuta.
  hPlantilla = map.IsMap() ? map : Value::NewMap();
  lFuenteValida = map.IsMap();
  nErrorLectura = 0;
  return *this;
}

TPlantilla& TPlantilla::Create() {
  // CargarJson writes the validity flag and the read error straight into the members.
  if (!cRuta.empty()) hPlantilla = CargarJson(Value(cRuta), lFuenteValida, &nErrorLectura);
  Value document = NormalizarDocumento(hPlantilla);
  // The earlier document is ended before the reference to it is replaced.
  if (oDocumento) oDocumento->End();
  oDocumento = MakeRef<TDocument>();
  oDocumento->Create();
  oDocumento->Load(document);
  return *this;
}

void TPlantilla::End() {
  if (oDocumento) oDocumento->End();
  hPlantilla = Value::NewMap();
  oDocumento.reset();
  cRuta.clear();
  lFuenteValida = true;
  nErrorLectura = 0;
}

Value TPlantilla::CargarJson(const Value& path) {
  bool cargada = false;
  // The flag saying whether a map was read is dropped here.
  return CargarJson(path, cargada);
}

bool TPlantilla::LeerArchivo(std::string_view path, std::string& out, int* error) {
  // Only a completed read counts; any other outcome, including a file over kMaxBytesArchivo, gives
  // false.
  return platform::ReadRegularFile(path, kMaxBytesArchivo, out, nullptr, error) ==
         platform::FileRead::kRead;
}

Value TPlantilla::CargarJson(const Value& path, bool& cargada, int* error) {
  std::string p = ValueString(path);
  std::string content;
  Value decoded;
  // The error is cleared first, so a number from an earlier call never stays behind.
  if (error) *error = 0;
  // A missing file, a folder, a device or an unreadable path all give the empty template.
  if (!p.empty() && LeerArchivo(p, content, error)) {
    const std::string_view text = WithoutByteOrderMark(content);
    if (!IsBlank(text)) decoded = JsonDecode(text);
  }
  // A JSON array, a scalar or text that does not decode all give false and the empty map.
  cargada = decoded.IsMap();
  return cargada ? decoded : Value::NewMap();
}

Value TPlantilla::NormalizarDocumento(const Value& input) {
  const Value map = input.IsMap() ? input : Value::NewMap();
  // A map that already has an aObjects list is taken as the document form and returned unchanged.
  if (map.Get("aObjects").IsList()) return map;

  Value objects = Value::NewList();
  if (const List* older = map.Get("objetos").ListPtr()) {
    for (const Value& o : *older) {
      if (!o.IsMap()) continue;
      // The id becomes the name only when the "nombre" key is absent; an empty "nombre" stays
      // empty.
      std::string name = o.Has("nombre") ? ValueString(o.Get("nombre")) : ValueString(o.Get("id"));
      // Any tipo other than "TRectangle", including a missing one, becomes "TText".
      objects.Push(Value::NewMap({
          {"cId", ValueString(o.Get("id"))},
          {"cName", name},
          {"cType", ValueString(o.Get("tipo")) == "TRectangle" ? "TRectangle" : "TText"},
          {"nLeft", ValueNumber(o.Get("x"))},
          {"nTop", ValueNumber(o.Get("y"))},
          {"nWidth", ValueNumber(o.Get("ancho"))},
          {"nHeight", ValueNumber(o.Get("alto"))},
          {"cText", ValueString(o.Get("valor"))},
          {"cCondition", ValueString(o.Get("condicion"))},
      }));
    }
  }
  // Without a "pagina" map, Has fails on kNil and the defaults apply; {"pagina":{"ancho":100}}
  // gives 100 by 297.
  const Value& page = map.Get("pagina").IsMap() ? map.Get("pagina") : kNil;
  return Value::NewMap({
      {"cType", "TDocument"},
      {"cFormatVersion", "1.0"},
      {"cTemplateName", map.Has("nombre") ? ValueString(map.Get("nombre")) : "Documento"},
      {"nPaperWidth", page.Has("ancho") ? ValueNumber(page.Get("ancho")) : Value(210)},
      {"nPaperHeight", page.Has("alto") ? ValueNumber(page.Get("alto")) : Value(297)},
      {"aObjects", objects},
  });
}

Value TPlantilla::GetPagina() const {
  if (!oDocumento) {
    return Value::NewMap({{"ancho", 210.0},
                          {"alto", 297.0},
                          {"modoAlto", "fixed"},
                          {"altoDiseno", 250.0},
                          {"margenInferiorContinuo", 5.0},
                          {"unidad", "mm"}});
  }
  return Value::NewMap({{"ancho", oDocumento->nPaperWidth},
                        {"alto", oDocumento->nPaperHeight},
                        {"modoAlto", oDocumento->cPaperHeightMode},
                        {"altoDiseno", oDocumento->nDesignHeight},
                        {"margenInferiorContinuo", oDocumento->nContinuousBottomMargin},
                        {"unidad", "mm"}});
}

const std::vector<Ref<TObjectBase>>& TPlantilla::GetObjetos() const {
  // The static empty vector keeps the returned reference valid when there is no document.
  static const std::vector<Ref<TObjectBase>> kNone;
  return oDocumento ? oDocumento->aObjects : kNone;
}

Value TPlantilla::GetUserVars() const {
  return oDocumento ? oDocumento->hUserVars : Value::NewMap();
}

Value TPlantilla::GetAcumVars() const {
  return oDocumento ? oDocumento->hAcumVars : Value::NewMap();
}

bool TPlantilla::IsLabelDocument() const {
  return oDocumento && oDocumento->IsLabelDocument();
}

Value TPlantilla::GetLabelLayout() const {
  return oDocumento ? oDocumento->hLabelLayout : TDocument::DefaultLabelLayout();
}

}  // namespace kx
