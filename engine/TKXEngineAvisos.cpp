// The warnings of a run: what the execution contexts of the run said, each
// distinct text counted once per occurrence in the work that made the pages,
// after the job's notes: the host's calls that changed nothing, and values
// of another kind than their column's, which every run of the job lists.
#include <algorithm>
#include <functional>
#include <utility>

#include "TContextoEjecucion.h"
#include "TKXEngineInterno.h"

namespace kx {

namespace facade {

namespace {

constexpr std::string_view kSinEfecto = "Llamada sin efecto: ";

uint64_t HashTexto(std::string_view texto) {
  return static_cast<uint64_t>(std::hash<std::string_view>{}(texto));
}

}  // namespace

void RegistroAvisos::Vaciar() {
  aEntradas_.clear();
  hPosiciones_.clear();
}

RegistroAvisos::Entrada& RegistroAvisos::Buscar(uint64_t hash, std::string_view texto) {
  auto [at, nueva] = hPosiciones_.try_emplace(hash, aEntradas_.size());
  if (!nueva) return aEntradas_[at->second];
  Entrada& e = aEntradas_.emplace_back();
  e.nHash = hash;
  if (aEntradas_.size() <= kMaxListados) e.cTexto = texto;
  return e;
}

void RegistroAvisos::Anadir(std::string_view texto, int64_t veces, bool unaVez) {
  Entrada& e = Buscar(HashTexto(texto), texto);
  e.nVeces += veces;
  e.lUnaVez = e.lUnaVez || unaVez;
}

void RegistroAvisos::AnadirContexto(const TContextoEjecucion& contexto) {
  contexto.RecorrerAvisos(
      [&](std::string_view texto, bool unaVez) { Anadir(texto, 1, unaVez); });
}

void RegistroAvisos::Fusionar(const RegistroAvisos& otro, bool repaso) {
  for (const Entrada& e : otro.aEntradas_) {
    const int64_t veces = e.Veces();
    if (veces <= 0) continue;
    Entrada& propia = Buscar(e.nHash, e.cTexto);
    propia.lUnaVez = propia.lUnaVez || e.lUnaVez;
    if (repaso) {
      propia.nRepetido = std::max(propia.nRepetido, veces);
    } else {
      propia.nVeces += veces;
    }
  }
}

Value RegistroAvisos::Lista() const {
  Value lista = Value::NewList();
  const size_t listados = std::min(aEntradas_.size(), kMaxListados);
  for (size_t i = 0; i < listados; ++i) {
    const Entrada& e = aEntradas_[i];
    lista.Push(Value::NewMap({{"cAviso", Value(e.cTexto)}, {"nVeces", e.Veces()}}));
  }
  if (aEntradas_.size() > listados) {
    int64_t veces = 0;
    for (size_t i = listados; i < aEntradas_.size(); ++i) veces += aEntradas_[i].Veces();
    const std::string texto =
        "Otros " + std::to_string(aEntradas_.size() - listados) + " avisos distintos";
    lista.Push(Value::NewMap({{"cAviso", Value(texto)}, {"nVeces", veces}}));
  }
  return lista;
}

std::string_view NombreLlamada(Llamada llamada) {
  static constexpr std::string_view kNombres[kLlamadas] = {
      "SendDataVar",
      "SendDataVarAt",
      "SendDetalleSchema",
      "SendDetalle",
      "SetLogicalDocumentBreak",
      "DisableLogicalDocumentBreak",
      "SetPlantillaName",
      "SetPlantillaContent",
      "Init",
      "End",
      "OpenJob",
      "CloseJob",
      "RunEngine",
      "ReleaseInputData",
      "SetProgressCallback",
      "SetEncodingWIN",
      "SetEncodingUTF8",
      "SetEncoding",
      "SetInputEncoding",
      "SetOutputEncoding",
      "SetInputDiagnostics",
      "SetAskStringValue",
      "SetAskStringValues",
      "SetEtiquetaInicial",
  };
  return kNombres[static_cast<size_t>(llamada)];
}

std::string TextoDuranteRun(Llamada llamada) {
  std::string texto(kSinEfecto);
  return texto.append(NombreLlamada(llamada)).append(" durante RunEngine");
}

}  // namespace facade

using namespace facade;

namespace {

constexpr std::string_view kAntesDeOpenJob = "antes de OpenJob";
constexpr std::string_view kTrasCloseJob = "tras CloseJob";
// The variables and columns that ignored calls brought are kept up to this
// many: enough to tell every missing variable of a real template.
constexpr size_t kMaxCamposSinEfecto = 4096;

bool EsRuptura(Llamada llamada) {
  return llamada == Llamada::kSetLogicalDocumentBreak ||
         llamada == Llamada::kDisableLogicalDocumentBreak;
}

// Why a call noted while no job was open changed nothing.
std::string_view PorQue(Llamada llamada, std::string_view cuando) {
  if (EsRuptura(llamada)) return "OpenJob vuelve a la ruptura de la plantilla";
  return cuando == kTrasCloseJob ? "la entrada del trabajo estaba cerrada"
                                 : "OpenJob empieza la entrada vacia";
}

}  // namespace

void TKXEngine::Interno::SinEfecto(Llamada llamada, const std::string& group,
                                   const Value& fields) noexcept {
  ++aSinEfecto[static_cast<size_t>(llamada)];
  // The names a data call brought, so that a missing variable can say where
  // it went. Memory running out here loses names, never the job's input.
  const Map* m = fields.MapPtr();
  if (!m || group.empty()) return;
  try {
    for (const Map::Entry& f : *m) {
      if (hCamposSinEfecto.size() >= kMaxCamposSinEfecto) return;
      const std::string field = NormalizarNombre(NormalizarClaveEntrada(f.key.Str()));
      if (!field.empty()) hCamposSinEfecto.insert(group + "." + field);
    }
  } catch (...) {
  }
}

void TKXEngine::Interno::SinEfectoEnTrabajo(Llamada llamada, std::string_view why) noexcept {
  // Memory running out here loses the note, never the job's input.
  try {
    std::string texto(kSinEfecto);
    texto.append(NombreLlamada(llamada)).append(" ").append(why);
    oNotasTrabajo.Anadir(texto);
  } catch (...) {
  }
}

void TKXEngine::Interno::TomarSinEfecto(std::string_view cuando) {
  for (size_t i = 0; i < kLlamadas; ++i) {
    if (aSinEfecto[i] == 0) continue;
    const Llamada llamada = static_cast<Llamada>(i);
    std::string texto(kSinEfecto);
    texto.append(NombreLlamada(llamada)).append(" ").append(cuando);
    texto.append(" (").append(PorQue(llamada, cuando)).append(")");
    oNotasTrabajo.Anadir(texto, aSinEfecto[i]);
    aSinEfecto[i] = 0;
  }
  for (const std::string& key : hCamposSinEfecto) hCamposIgnorados.emplace(key, cuando);
  hCamposSinEfecto.clear();
}

void TKXEngine::Interno::NotarDuranteRun(Llamada llamada) noexcept {
  // A warning of the run under way, whose registry the run started; memory
  // running out here loses the warning, never the run.
  try {
    oAvisos.Anadir(TextoDuranteRun(llamada));
  } catch (...) {
  }
}

void TKXEngine::Interno::EmpezarNotasTrabajo() {
  // A job still open whose input no run has used loses it now: as if it had
  // come before this OpenJob.
  if (e.lJobAbierto) {
    for (size_t i = 0; i < kLlamadas; ++i) aSinEfecto[i] += aAceptadas[i];
    for (const Value* index : {&e.hStructVarIndex, &e.hStructLineIndex}) {
      if (const Map* m = index->MapPtr()) {
        for (const Map::Entry& k : *m) {
          if (hCamposSinEfecto.size() >= kMaxCamposSinEfecto) break;
          hCamposSinEfecto.emplace(k.key.Str());
        }
      }
    }
  }
  // A break set before OpenJob gives way to the template's.
  for (size_t i = 0; i < kLlamadas; ++i) aSinEfecto[i] += aRupturas[i];
  aAceptadas.fill(0);
  aRupturas.fill(0);
  aPlantillas.fill(0);
  oNotasTrabajo.Vaciar();
  hCamposIgnorados.clear();
  TomarSinEfecto(kAntesDeOpenJob);
  lTrabajoCerrado = false;
}

void TKXEngine::Interno::OlvidarNotas() {
  nCallbacksNoValidos = 0;
  aSinEfecto.fill(0);
  hCamposSinEfecto.clear();
  aAceptadas.fill(0);
  aRupturas.fill(0);
  aPlantillas.fill(0);
  oNotasTrabajo.Vaciar();
  hCamposIgnorados.clear();
  lTrabajoCerrado = false;
}

void TKXEngine::Interno::PlantillaTrasOpenJob(Llamada llamada) {
  if (e.oPlantillaRuntime && (e.lJobAbierto || lTrabajoCerrado))
    ++aPlantillas[static_cast<size_t>(llamada)];
}

void TKXEngine::Interno::NotarPlantillaTrasOpenJob() {
  if (lPlantillaRuntimeActual || !e.oPlantillaRuntime) return;
  for (const Llamada llamada : {Llamada::kSetPlantillaName, Llamada::kSetPlantillaContent}) {
    const int64_t veces = aPlantillas[static_cast<size_t>(llamada)];
    if (veces == 0) continue;
    std::string texto(kSinEfecto);
    texto.append(NombreLlamada(llamada))
        .append(" tras OpenJob (la ejecucion usa la plantilla que abrio OpenJob)");
    pAvisos->Anadir(texto, veces);
  }
}

void TKXEngine::Interno::EmpezarAvisosDeRun() {
  // What no job took is this run's: after CloseJob, or with no job opened at all.
  TomarSinEfecto(lTrabajoCerrado ? kTrasCloseJob : kAntesDeOpenJob);
  EmpezarAvisos();
  aAceptadas.fill(0);
  aRupturas.fill(0);
  // The callback this run reports to was not replaced by them.
  if (nCallbacksNoValidos > 0) {
    std::string texto(kSinEfecto);
    texto.append(NombreLlamada(Llamada::kSetProgressCallback)).append(" sin una funcion");
    oAvisos.Anadir(texto, nCallbacksNoValidos);
    nCallbacksNoValidos = 0;
  }
}

std::string_view TKXEngine::Interno::CampoIgnorado(const std::string& indexKey) const {
  if (auto at = hCamposIgnorados.find(indexKey); at != hCamposIgnorados.end()) return at->second;
  if (hCamposSinEfecto.count(indexKey)) return lTrabajoCerrado ? kTrasCloseJob : kAntesDeOpenJob;
  return "";
}

TKXEngine::Interno::AvisosAparte::~AvisosAparte() {
  in_.pAvisos = pPrevio_;
  // Memory running out here loses these warnings, never the run.
  try {
    pPrevio_->Fusionar(oPropio_, !lPaginas);
  } catch (...) {
  }
}

void TKXEngine::Interno::EmpezarAvisos() {
  oAvisos.Vaciar();
  pAvisos = &oAvisos;
  oAvisos.Fusionar(oNotasTrabajo, false);
  for (const NotaTipo& nota : aNotasTipo) oAvisos.Anadir(nota.cTexto, nota.nVeces);
}

Value TKXEngine::GetAvisos() const {
  return oInterno_->oAvisos.Lista();
}

}  // namespace kx
