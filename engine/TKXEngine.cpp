/*
 * Implements the engine's public surface: lifecycle (Init, End, OpenJob, CloseJob), encoding
 * setters, template source selection and type detection, the label print layout, and the initial
 * diagnostics maps. Most public calls first ask the internal part whether a run is under way and,
 * if so, return without changing anything; the bool setters then answer false with a message. Init
 * resets the fields, including a fresh image cache. OpenJob builds a template from the chosen name
 * or content, analyses its variables and ask strings, and opens the job; CloseJob stops input and
 * returns a summary. The runtime template is ended on release only when the engine owns it rather
 * than borrowing it from a parent.
 */
#include "TKXEngine.h"

#include <algorithm>
#include <vector>

#include "Json.h"
#include "Platform.h"
#include "RuntimeOptions.h"
#include "TImageCache.h"
#include "TKXEngineInterno.h"

namespace kx {

using namespace facade;

namespace {

// The names listed match what NormalizarEncoding accepts, where case is ignored and "_" counts as
// "-".
constexpr std::string_view kEncodingRefused =
    "Codificacion no admitida. Use WINDOWS-1252, CP1252, WIN, UTF-8 o UTF8.";

// lOk is false and cEstado is "no_implementado". cFormato is set only when a format is passed, and
// a non-text format becomes "".
Value OperationResult(std::string_view message, const Value* format) {
  Value result = Value::NewMap({{"lOk", false}, {"cEstado", "no_implementado"}});
  if (format) result.Set("cFormato", format->IsText() ? *format : Value(""));
  result.Set("cMensaje", message);
  return result;
}

// Lines of a text split at LF, each without CR, leading blanks and trailing spaces.
std::vector<std::string> TrimmedLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view raw : Split(text, "\n")) {
    std::string line;
    line.reserve(raw.size());
    for (char c : raw) {
      // A CR is removed anywhere in the line, not only at its end. For example, "A\r\n  B\r" gives
      // the lines "A" and "B".
      if (c != '\r') line.push_back(c);
    }
    // No CR or LF is left, so the trim takes leading tabs and spaces, trailing spaces.
    lines.emplace_back(AllTrim(line));
  }
  return lines;
}

// An encoding setter called while a run is under way: it answers false, and
// its message says why, as the run's warnings do.
bool RefusedDuringRun(Llamada llamada, std::string& error) noexcept {
  // An exception from building the message is swallowed, so the refusal itself never throws from
  // this noexcept function.
  try {
    error = TextoDuranteRun(llamada);
  } catch (...) {
  }
  return false;
}

// One encoding setter: the accepted name into `member`, or the refusal message.
bool SetOneEncoding(const std::string& accepted, const std::string& refusal, std::string& member,
                    std::string& error) {
  // An empty accepted name means the normaliser rejected it; the member keeps its previous
  // encoding.
  if (accepted.empty()) {
    error = refusal;
    return false;
  }
  member = accepted;
  // A success clears the message of any earlier refusal.
  error.clear();
  return true;
}

}  // namespace

namespace facade {

Value InitialInputDiagnostics() {
  return Value::NewMap({{"nNormalizeMs", Value::Real(0.0, 1)},
                        {"nAccumulateMs", Value::Real(0.0, 1)},
                        {"nRecords", 0},
                        {"nValues", 0}});
}

Value InitialPaginationDiagnostics() {
  return Value::NewMap({{"nTotalDataLines", 0},
                        {"nLastDataLine", 0},
                        {"nPages", 0},
                        {"cTerminationReason", TextoTerminacion(Terminacion::kNoIniciada)},
                        {"lLastPageSplit", false},
                        {"nLastPageSplitPages", 0}});
}

// Timings start as reals and counters as integers; the table timing keys come from kClavesTablaMs.
Value InitialPerformanceDiagnostics() {
  Value d = Value::NewMap({{"cMode", TextoModo(ModoEjecucion::kNoIniciado)}});
  const char* realKeys[] = {"nValidateMs",         "nTemplateMs",       "nMeasurementMs",
                            "nDefinitiveMs",       "nPageEngineMs",     "nPageCompositionMs",
                            "nPageReflowMs",       "nPagePaginationMs", "nPageOverheadMs",
                            "nSelectiveFinalizeMs"};
  for (const char* k : realKeys) d.Set(k, Value::Real(0.0, 1));
  d.Set("nPageExecutions", 0);
  for (const char* k : kClavesTablaMs) d.Set(k, Value::Real(0.0, 1));
  d.Set("nTableRecordsExamined", 0);
  d.Set("nTotalMs", Value::Real(0.0, 1));
  return d;
}

}  // namespace facade

TKXEngine::Interno::Interno(TKXEngine& engine) : e(engine) {}

TKXEngine::Interno::~Interno() = default;

// oInterno_ is built in the initialiser list because Init immediately asks it whether a run is
// under way.
TKXEngine::TKXEngine(const Value& cTemplate) : oInterno_(std::make_unique<Interno>(*this)) {
  Init(cTemplate);
}

TKXEngine::~TKXEngine() {
  // What End releases, without its resets: they would allocate in a
  // destructor, which may run while memory has run out.
  oDocumento.reset();
  // Ends the template only when it is owned, not borrowed from a parent engine.
  oInterno_->SoltarPlantilla();
}

TKXEngine& TKXEngine::Init(const Value& cTemplate) {
  // During a run, Init leaves the whole engine untouched.
  if (oInterno_->DuranteRun(Llamada::kInit)) return *this;
  // Both directions go back to WINDOWS-1252. The template name is then set, which also clears the
  // content and ask strings.
  SetEncodingWIN();
  SetPlantillaName(cTemplate);
  lJobAbierto = false;
  cLastError.clear();
  hOpcionesRuntime = Value::NewMap();
  hVariablesUsadas = Value::NewMap();
  hAskStrings = Value::NewMap();
  lAskStringsAnalizados = false;
  lInputDiagnostics = false;
  hInputDiagnostics = InitialInputDiagnostics();
  hPaginationDiagnostics = InitialPaginationDiagnostics();
  oInterno_->eTerminacion = Terminacion::kNoIniciada;
  hPerformanceDiagnostics = InitialPerformanceDiagnostics();
  oPlantillaRuntime.reset();
  oDocumento.reset();
  bProgressCallback = Value();
  hLogicalDocumentBreak = Value::NewMap();
  lLogicalDocumentBreakDisabled = false;
  oInterno_->lPlantillaPrestada = false;
  oInterno_->lDocumentoLogico = false;
  // A new cache on every Init, so images resolved before Init or End are read again.
  oInterno_->oCacheImagenes = MakeRef<TImageCache>();
  oInterno_->OlvidarNotas();
  oInterno_->EmpezarAvisos();
  ResetProgress();
  ResetBuffersDatos();
  return *this;
}

void TKXEngine::End() {
  if (oInterno_->DuranteRun(Llamada::kEnd)) return;
  // The result document is shared with the host: dropping the engine's hold
  // ends it (and erases its page files) once no host handle remains.
  oDocumento.reset();
  oInterno_->SoltarPlantilla();
  // End finishes with Init(""), which leaves no template name.
  Init(Value(""));
}

TKXEngine& TKXEngine::OpenJob(const Value& cTemplate) {
  if (oInterno_->DuranteRun(Llamada::kOpenJob)) return *this;
  // A job whose template could not be built and analysed (memory ran out)
  // takes no input and fails its run.
  oInterno_->EntradaProtegida([&] {
    // A non-text or empty argument keeps the name or content chosen earlier.
    if (cTemplate.IsText() && !cTemplate.Str().empty()) SetPlantillaName(cTemplate);
    // Only a name is resolved to a path: as named if it exists, else under "lbl", else unchanged.
    if (cPlantillaMode == "PlantillaName") cPlantilla = RutaPlantilla(Value(cPlantilla));
    oInterno_->SoltarPlantilla();
    // The old template is released before the new one is built and analysed.
    oInterno_->AbrirTrabajo(CrearPlantilla(), nullptr);
  });
  return *this;
}

TKXEngine& TKXEngine::Interno::AbrirTrabajo(const Ref<TPlantilla>& plantilla,
                                            const TKXEngine* parent) {
  e.hVariablesUsadas = Value::NewMap();
  e.hAskStrings = Value::NewMap();
  e.lAskStringsAnalizados = false;
  // SoltarPlantilla clears lPlantillaPrestada, so the borrowed flag must be set after it.
  SoltarPlantilla();
  e.oPlantillaRuntime = plantilla;
  lPlantillaPrestada = parent != nullptr;
  e.hLogicalDocumentBreak = Value::NewMap();
  e.lLogicalDocumentBreakDisabled = false;
  // The logical document break map is reset just above, so loading starts from an empty map.
  e.LoadLogicalDocumentBreak(plantilla);
  // A child job borrows the parent's template, so it takes deep copies of the parent's analysis
  // instead of analysing again. The copies keep the parent's maps from being changed through the
  // child.
  if (parent) {
    e.hVariablesUsadas = DeepClone(parent->hVariablesUsadas);
    e.hAskStrings = DeepClone(parent->hAskStrings);
  } else {
    e.AnalizarPlantilla(plantilla->GetData());
    e.AnalizarAskStringsNodo(plantilla->GetData(), "");
  }
  e.lAskStringsAnalizados = true;
  // From here on, PlantillaActual answers this template, until the source is changed again.
  lPlantillaRuntimeActual = true;
  EmpezarNotasTrabajo();
  e.ResetBuffersDatos();
  e.lJobAbierto = true;
  return e;
}

void TKXEngine::Interno::SoltarPlantilla() {
  // A borrowed template belongs to the parent, which ends it itself.
  if (e.oPlantillaRuntime && !lPlantillaPrestada) TerminarSinExcepcion(*e.oPlantillaRuntime);
  e.oPlantillaRuntime.reset();
  lPlantillaPrestada = false;
}

Value TKXEngine::CloseJob() {
  // Inside a run the job stays as it is: no summary says it closed.
  if (oInterno_->DuranteRun(Llamada::kCloseJob)) return Value();
  // Input from now on changes nothing, and the job's runs say so.
  if (lJobAbierto) oInterno_->lTrabajoCerrado = true;
  lJobAbierto = false;
  // A summary that memory ran out for is nothing, the reason in cLastError;
  // the job's data stand as they were.
  Value summary;
  oInterno_->EntradaProtegida(
      [&] {
        summary = Value::NewMap({
            {"cPlantilla", cPlantilla},
            {"aStructVar", aStructVar},
            {"aRegVar", aStructVar.Len() > 0 ? aRegVar : Value::NewList()},
            {"aDataVarChanges", aDataVarChanges},
            {"aStructLine", aStructLine},
            {"aRegLine", aRegLine},
            {"aUsedVar", GetVariablesUsadas()},
            {"aMissingVar", GetVariablesFaltantes()},
            {"hAskStrings", GetAskStrings()},
            {"hOpcionesRuntime", hOpcionesRuntime},
        });
      },
      false);
  return summary;
}

TKXEngine& TKXEngine::ReleaseInputData() {
  if (oInterno_->DuranteRun(Llamada::kReleaseInputData)) return *this;
  // Releasing the data buffers can allocate; EntradaProtegida catches memory running out, as in
  // OpenJob.
  oInterno_->EntradaProtegida([&] { ResetBuffersDatos(); });
  return *this;
}

TKXEngine& TKXEngine::SetProgressCallback(const Value& callback) {
  // The callback in force may be the one running now.
  if (oInterno_->DuranteRun(Llamada::kSetProgressCallback)) return *this;
  // Nothing removes the callback; any other value that is not one keeps it, and is told.
  if (callback.IsCallable() || callback.IsNil()) {
    bProgressCallback = callback;
  } else {
    oInterno_->CallbackNoValido();
  }
  return *this;
}

// Print and Export always answer the not-implemented map and change nothing.
Value TKXEngine::Print() const {
  return OperationResult("La impresion del Runtime se implementara en una fase posterior.",
                         nullptr);
}

Value TKXEngine::Export(const Value& format) const {
  return OperationResult("La exportacion del Runtime se implementara en una fase posterior.",
                         &format);
}

// ---------------------------------------------------------------------------
// Encodings

std::string TKXEngine::NormalizarEncoding(const Value& name) {
  // Examples: " utf_8 " becomes "UTF-8", "win" becomes "WINDOWS-1252", and "latin1" becomes "",
  // which callers take as a refusal.
  std::string n = Upper(ReplaceAll(AllTrim(ValueString(name)), "_", "-"));
  if (n == "WIN" || n == "WINDOWS-1252" || n == "CP1252") return "WINDOWS-1252";
  if (n == "UTF8" || n == "UTF-8") return "UTF-8";
  return "";
}

TKXEngine& TKXEngine::SetEncodingWIN() {
  if (oInterno_->DuranteRun(Llamada::kSetEncodingWIN)) return *this;
  // One call sets both directions and clears any earlier encoding error.
  cInputEncoding = cOutputEncoding = "WINDOWS-1252";
  cEncodingError.clear();
  return *this;
}

TKXEngine& TKXEngine::SetEncodingUTF8() {
  if (oInterno_->DuranteRun(Llamada::kSetEncodingUTF8)) return *this;
  cInputEncoding = cOutputEncoding = "UTF-8";
  cEncodingError.clear();
  return *this;
}

bool TKXEngine::SetEncoding(const Value& input, const Value& output) {
  if (oInterno_->DuranteRun(Llamada::kSetEncoding))
    return RefusedDuringRun(Llamada::kSetEncoding, cEncodingError);
  std::string in = NormalizarEncoding(input);
  std::string out = NormalizarEncoding(output);
  // Both names are checked before either is assigned. So ("UTF8", "latin1") changes neither
  // encoding and leaves the general refusal message.
  if (in.empty() || out.empty()) {
    cEncodingError = kEncodingRefused;
    return false;
  }
  cInputEncoding = in;
  cOutputEncoding = out;
  cEncodingError.clear();
  return true;
}

bool TKXEngine::SetInputEncoding(const Value& name) {
  if (oInterno_->DuranteRun(Llamada::kSetInputEncoding))
    return RefusedDuringRun(Llamada::kSetInputEncoding, cEncodingError);
  return SetOneEncoding(NormalizarEncoding(name),
                        "Codificacion de entrada no admitida: " + ValueString(name), cInputEncoding,
                        cEncodingError);
}

bool TKXEngine::SetOutputEncoding(const Value& name) {
  if (oInterno_->DuranteRun(Llamada::kSetOutputEncoding))
    return RefusedDuringRun(Llamada::kSetOutputEncoding, cEncodingError);
  return SetOneEncoding(NormalizarEncoding(name),
                        "Codificacion de salida no admitida: " + ValueString(name), cOutputEncoding,
                        cEncodingError);
}

Value TKXEngine::ConvertirEntradaUtf8(const Value& value) const {
  // The value is returned unchanged when it is not text, when input is already UTF-8, or when it
  // is pure ASCII, whose bytes are the same in both encodings.
  if (!value.IsText() || cInputEncoding == "UTF-8") return value;
  if (IsAscii(value.Str())) return value;
  return Value(Cp1252ToUtf8(value.Str()));
}

// ---------------------------------------------------------------------------
// Template source

TKXEngine& TKXEngine::SetPlantillaName(const Value& name) {
  if (oInterno_->DuranteRun(Llamada::kSetPlantillaName)) return *this;
  oInterno_->PlantillaTrasOpenJob(Llamada::kSetPlantillaName);
  cPlantilla = name.IsText() ? std::string(name.Str()) : "";
  cPlantillaContent.clear();
  cPlantillaMode = "PlantillaName";
  // A new source makes the earlier ask strings stale. PlantillaActual answers null until a job is
  // opened on it.
  hAskStrings = Value::NewMap();
  lAskStringsAnalizados = false;
  oInterno_->lPlantillaRuntimeActual = false;
  return *this;
}

TKXEngine& TKXEngine::SetPlantillaContent(const Value& text) {
  if (oInterno_->DuranteRun(Llamada::kSetPlantillaContent)) return *this;
  oInterno_->PlantillaTrasOpenJob(Llamada::kSetPlantillaContent);
  cPlantilla.clear();
  cPlantillaContent = ExtraerJsonPlantilla(text);
  cPlantillaMode = "PlantillaContent";
  hAskStrings = Value::NewMap();
  lAskStringsAnalizados = false;
  oInterno_->lPlantillaRuntimeActual = false;
  return *this;
}

// The text is cut at the first "[UserSection]" that stands alone on a line, and the line breaks
// just before it are dropped too. For example, "{...}\r\n[UserSection]\r\nx" gives "{...}". A
// marker inside a line is skipped, and the search resumes one byte past it.
std::string TKXEngine::ExtraerJsonPlantilla(const Value& text) {
  if (!text.IsText()) return "";
  // Text handed over is read like a file: a leading byte-order mark is not template.
  std::string_view s = WithoutByteOrderMark(text.Str());
  if (s.empty()) return "";
  constexpr std::string_view kMarker = "[UserSection]";
  for (size_t from = 0;;) {
    size_t hit = s.find(kMarker, from);
    if (hit == std::string_view::npos) return std::string(s);
    size_t after = hit + kMarker.size();
    bool atLineStart = hit == 0 || s[hit - 1] == '\n';
    // Accepting CR after the marker lets files with CRLF line ends match.
    bool atLineEnd = after == s.size() || s[after] == '\r' || s[after] == '\n';
    if (atLineStart && atLineEnd) {
      size_t end = hit;
      while (end > 0 && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
      return std::string(s.substr(0, end));
    }
    from = hit + 1;
  }
}

std::string TKXEngine::RutaPlantilla(const Value& name) {
  std::string n = ValueString(name);
  // A name found neither as given nor under "lbl" comes back unchanged, so the later read reports
  // that name.
  if (!n.empty() && platform::FileExists(n)) return n;
  if (!n.empty()) {
    std::string inLbl = std::string("lbl") + platform::PathSeparator() + n;
    if (platform::FileExists(inLbl)) return inLbl;
  }
  return n;
}

std::string TKXEngine::GetPlantillaContent() const {
  if (cPlantillaMode == "PlantillaContent") return cPlantillaContent;
  std::string path = RutaPlantilla(Value(cPlantilla));
  std::string content;
  if (path.empty() || !TPlantilla::LeerArchivo(path, content)) return "";
  // A single trailing byte 0x1A is dropped before the text is used.
  if (!content.empty() && content.back() == '\x1A') content.pop_back();
  return content;
}

bool TKXEngine::IsPlantillaKXTarvex(const Value& text) const {
  const std::string_view s = WithoutByteOrderMark(text.Str());
  // A KXTARVEX template is valid UTF-8 that decodes to a map with a non-blank cFormatVersion and a
  // list under aObjects.
  if (!text.IsText() || s.empty() || !IsValidUtf8(s)) return false;
  Value map = JsonDecode(s);
  if (!map.IsMap() || !map.Has("cFormatVersion")) return false;
  if (AllTrim(ValueString(map.Get("cFormatVersion"))).empty()) return false;
  return map.Get("aObjects").IsList();
}

bool TKXEngine::IsPlantillaKX12(const Value& text) const {
  // The mark goes before the conversion, which would make it three characters.
  const std::string_view s = WithoutByteOrderMark(text.Str());
  if (!text.IsText() || s.empty()) return false;
  Value converted = ConvertirEntradaUtf8(Value(s));
  std::vector<std::string> lines = TrimmedLines(converted.Str());
  const std::string* header = nullptr;
  bool description = false, layout = false, units = false;
  for (const std::string& line : lines) {
    if (!header && !line.empty()) header = &line;
    description = description || line == "[Description]";
    layout = layout || line == "[Layout]";
    units = units || Upper(line) == "UNITS=SCM-UNITS";
  }
  // KX12 needs its first non-empty line to be one of the two headers. It also needs lines
  // "[Description]" and "[Layout]" and a "UNITS=SCM-UNITS" line in any case, each anywhere in the
  // text.
  bool headerOk = header && (*header == "[List description]" || *header == "[Label description]");
  return headerOk && description && layout && units;
}

std::string TKXEngine::GetTipoPlantilla(const Value& text) const {
  // The JSON check runs first, so text that passes both is reported as KXTARVEX.
  if (IsPlantillaKXTarvex(text)) return "KXTARVEX";
  if (IsPlantillaKX12(text)) return "KX12";
  return "DESCONOCIDO";
}

Ref<TPlantilla> TKXEngine::CrearPlantilla() const {
  if (cPlantillaMode == "PlantillaContent") {
    // No text is no source: the empty template. Text that is no JSON object is
    // handed on as it decodes, so the template knows its source gave none.
    Value map = cPlantillaContent.empty() ? Value::NewMap() : JsonDecode(cPlantillaContent);
    auto plantilla = MakeRef<TPlantilla>();
    plantilla->SetData(map);
    plantilla->Create();
    return plantilla;
  }
  auto plantilla = MakeRef<TPlantilla>(Value(cPlantilla));
  plantilla->Create();
  return plantilla;
}

Ref<TPlantilla> TKXEngine::Interno::PlantillaActual() const {
  // Nil while the source has changed since the last job opened, or before any job.
  return lPlantillaRuntimeActual ? e.oPlantillaRuntime : nullptr;
}

std::string TKXEngine::Interno::MotivoPlantillaNoValida(const TPlantilla& plantilla) const {
  std::string motivo(facade::kPlantillaNoCargada);
  // A file the system would not let be read is no fault of the file: say what the system said.
  if (plantilla.ErrorLectura() != 0) {
    return motivo.append(plantilla.cRuta)
        .append(" (")
        .append(platform::SystemMessage(plantilla.ErrorLectura()))
        .append(")");
  }
  // A template made from a file knows its path; one made from text has none.
  std::string texto;
  if (plantilla.cRuta.empty()) {
    texto = e.cPlantillaContent;
  } else {
    // The file is read again only to diagnose it; if that read fails, the text stays empty and no
    // JSON detail is added.
    TPlantilla::LeerArchivo(plantilla.cRuta, texto);
  }
  if (e.IsPlantillaKX12(Value(texto))) return motivo.append(facade::kPlantillaKX12);
  motivo.append(plantilla.cRuta.empty() ? facade::kContenidoNoValido : plantilla.cRuta);
  // Text that is no JSON says where it stops being JSON and what should stand there.
  const std::string_view json = WithoutByteOrderMark(texto);
  JsonError error;
  // The JSON detail is added only for non-blank text that does not decode to a map, and only when
  // the parser names what it expected.
  if (!IsBlank(json) && !JsonDecode(json, error).IsMap() &&
      error.expected != JsonExpected::kNothing)
    motivo.append(" (").append(JsonErrorMessage(error)).append(")");
  return motivo;
}

// ---------------------------------------------------------------------------
// Labels

TKXEngine& TKXEngine::SetEtiquetaInicial(const Value& label) {
  if (oInterno_->DuranteRun(Llamada::kSetEtiquetaInicial)) return *this;
  // A non-number means 1; a number is truncated, and anything below 1 becomes 1. For example, 3.7
  // gives 3 and 0 gives 1.
  int64_t n = label.IsNumber() ? IntPart(label).Int() : 1;
  hOpcionesRuntime.Set(opcion::nEtiquetaInicial, std::max<int64_t>(1, n));
  return *this;
}

Value TKXEngine::GetLabelPrintLayout() {
  Interno::PlantillaDeLaEjecucion actual(*this, oInterno_->PlantillaActual());
  const Ref<TPlantilla>& plantilla = actual.plantilla;
  // These defaults are the answer for a template that is not a label document.
  Value answer = Value::NewMap({{"lLabelDocument", false},
                                {"nPaperWidth", Value::Real(0.0, 1)},
                                {"nPaperHeight", Value::Real(0.0, 1)},
                                {"nCapacity", 0}});
  if (plantilla->IsLabelDocument()) {
    Value layout = plantilla->GetLabelLayout();
    // The layout's own keys are copied first, so the four fixed keys set below overwrite any
    // layout key of the same name.
    for (const Map::Entry& e : layout.AsMap()) answer.AsMap().SetKey(e.key, e.value);
    Value page = plantilla->GetPagina();
    answer.Set("lLabelDocument", true);
    answer.Set("nPaperWidth", ReadNumber(ValueString(page.Get("ancho"))));
    answer.Set("nPaperHeight", ReadNumber(ValueString(page.Get("alto"))));
    auto count = [&](std::string_view key) {
      // A missing row or column key counts as 1; a present one is read as a number and truncated.
      return layout.Has(key) ? IntPart(ReadNumber(ValueString(layout.Get(key)))).Int() : 1;
    };
    int64_t capacity;
    // An overflowing product saturates to INT64_MAX. The max below turns a zero or negative
    // product into 1; for example, nRows 0 with nColumns 4 gives a capacity of 1.
    if (__builtin_mul_overflow(count("nRows"), count("nColumns"), &capacity)) capacity = INT64_MAX;
    answer.Set("nCapacity", std::max<int64_t>(1, capacity));
  }
  return answer;
}

}  // namespace kx
