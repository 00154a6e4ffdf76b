// The page of a table: its renderings, what each takes for granted, the corrections that
// lay it out again, and its footer.
#include "RuntimeOptions.h"
#include "TTableInterno.h"

namespace kx {

void TTableRender::AnotarOculta() {
  if (!SoloVerdadero(opciones.Get(opcion::lRegistrosDetalleGlobalRuntime))) return;
  const Value& runtime = opciones.Get(opcion::aRegistrosDetalleRuntime);
  const int64_t registros = static_cast<int64_t>(ListaRegistros(runtime).size());
  const Value& estado = ctx.GetEstadoTabla(t.cId);
  if (!estado.IsMap()) {
    // Not begun yet: it keeps its place from its first record, and is waited for like one
    // that has begun, unless nothing in the run can show it (an alternative layout chosen by
    // a header variable is hidden for the whole run).
    if (registros > 0 && t.ListaRegistrosDelTrabajo() && !t.VisibilidadFijaEnEjecucion(ctx))
      ctx.AnotarTablaOculta(t.cId, true);
    return;
  }
  if (NumValue(estado.Get("nRegistro")).Int() < registros ||
      SoloVerdadero(estado.Get("lUltimasPendientes")))
    ctx.AnotarTablaOculta(t.cId);
}

// A table with last-page lines has a last page of its own: the page where it prints its last
// record, when its last-page lines fit there beside the records left and no line taller than
// the body stands over them; else the page after, which shows them with the rest.
void TTableRender::Componer() {
  Supuesto s;
  s.lUltima = s.lProbadaUltima = lPendiente;
  // Only a footer whose lines may change, or a last page of its own, asks for another rendering.
  const bool repetible = lUsaUltima || plano->lPieTablaVariable;
  Inicio inicio;
  if (repetible) Guardar(inicio);
  Pagina(s);
  while (repetible && Corregir(s)) {
    // The host heard of these records once: the page rendered again reports none.
    lProgreso = false;
    Volver(inicio);
    Pagina(s);
  }
  const double reloj = Clock();
  DibujarPie();
  nTerminarMs += Clock() - reloj;
  lPendiente = !s.lUltima && s.lProbadaUltima && nSiguiente >= nCount;
}

void TTableRender::Pagina(const Supuesto& s) {
  const double reloj = Clock();
  // In a table that lists the job's records, LASTPAGE asks whether this is the table's last
  // page; the document's last page is for the objects outside tables.
  if (lConEstado) ctx.SetUltimaPaginaTabla(s.lUltima ? 1 : 0);
  lComoUltima = lConEstado ? lUsaUltima && s.lUltima : ctx.EsUltimaPagina();
  Items cabecera;
  PartitionSectionLines(kHeader, -1, cabecera, nullptr);
  // The footer is only measured here: ElegirPie chooses its lines again, and what their
  // conditions say is said there, once a page.
  const size_t avisos = ctx.MarcaAvisos();
  PartitionSectionLines(kFooter, -1, aPieTabla, nullptr);
  ctx.DeshacerAvisos(avisos);
  nAlturaPie = std::max(SectionLinesHeight(aPieTabla), s.aAlturaPie[lComoUltima ? 1 : 0]);
  y = RenderSectionLines(kHeader, cabecera, nTop, -1);
  nInicioCuerpo = y;
  const double techoPie = nTop + std::max(0.0, nAlto - nAlturaPie);
  nLimiteCuerpo = lContenido ? kSinLimite : std::max(nInicioCuerpo, techoPie);
  if (!lComoUltima)
    nCuerpoNoUltima =
        lContenido ? kSinLimite
                   : std::max(0.0, nAlto - (nInicioCuerpo - nTop) - AlturaPieFija(aPieTabla));
  nSiguiente = nBase;
  nRegistroCuerpoPropio = -1;
  lHayDetalle = false;
  nPrimerDetalle = 0.0;
  lRepeticionHecha = false;
  nTrasCabeceras = -1.0;
  nInicioForzada = -1.0;

  // Without records the loop takes no step: the page holds the header and footer only. So
  // it is on a page past the job's last record, on a page that shows only a table's
  // last-page lines, and for a table without lines to print records with; any other page
  // takes at least one record.
  const int64_t hasta = nCount == 0 || lTrasUltimoRegistro || lPendiente || !plano->lListaRegistros
                            ? nBase
                            : std::max(nBase + 1, nFin);
  for (int64_t i = nBase; i < hasta; ++i) {
    ++nRecordsExamined;
    if (lProgreso && !ctx.InformarRegistroExaminado(i + 1)) {
      lDetenida = true;
      break;
    }
    const Value registro = Registro(i < nCount ? i : 0);
    if (!PushRecordVariables(registro, i)) break;
    const size_t avisos = ctx.MarcaAvisos();
    const size_t piezas = aSalida->size();
    const bool seguir = ProcesarRegistro(registro, i, false);
    PopRecordVariables();
    if (seguir) continue;
    // A record left whole for the next page is tried there again: its warnings are said there.
    if (aSalida->size() == piezas && nSiguiente <= i) ctx.DeshacerAvisos(avisos);
    break;
  }
  const double finBucle = Clock();
  nBucleMs += finBucle - reloj;
  ElegirPie();
  nTerminarMs += Clock() - finBucle;
}

bool TTableRender::Corregir(Supuesto& s) {
  const int u = s.lUltima ? 1 : 0;
  // The footer the page ends with reaches into its records: the sums that grew with them
  // show lines that were not counted when they were placed. The page is laid out again
  // against the taller footer; the height only rises, to every footer line at the third time,
  // so a line that comes and goes with the sums ends it all the same. A line taller than any
  // body may stand over it; the group header lines above such a line may not.
  const double fin = Desborda() && nInicioForzada >= 0.0 ? nInicioForzada : y;
  const double techo = std::max(nInicioCuerpo, nTop + std::max(0.0, nAlto - nAlturaPieFinal));
  if (!lContenido && s.aSubidas[u] < 3 && fin > techo + kToleranciaMm + kRuidoMm) {
    double& altura = s.aAlturaPie[u];
    altura = ++s.aSubidas[u] == 3 ? plano->nAlturaPieCompleto : std::max(altura, nAlturaPieFinal);
    return true;
  }
  if (!lConEstado || !lUsaUltima || lDetenida) return false;
  if (!s.lUltima) {
    if (nSiguiente < nCount || s.lProbadaUltima) return false;
    // Finished: the page is tried as the table's last.
    s.lUltima = s.lProbadaUltima = true;
    return true;
  }
  // As the last, every record must be placed, and the last-page lines must not stand beside a
  // line taller than any body (it goes first on its page over the footer alone).
  if (nSiguiente >= nCount && !(Desborda() && PieUltimaTieneLineasPropias())) return false;
  // The page holds what it placed there, as a page that is not the table's last, and the
  // rest follows with the last-page lines.
  const int64_t cupo = nSiguiente;
  ctx.AnotarDivisionUltimaPagina();
  if (cupo > nBase) nFin = cupo;
  s.lUltima = false;
  return true;
}

void TTableRender::Guardar(Inicio& inicio) {
  inicio.nSalida = aSalida->size();
  inicio.aBordes = aBordes;
  ctx.GuardarAcumuladores(inicio.aSumas);
  const Value& continuacion = ctx.hContinuacionesTabla.Get(cId);
  inicio.hContinuacion = continuacion.IsMap() ? DeepClone(continuacion) : Value();
  inicio.nAvisos = ctx.MarcaAvisos();
}

void TTableRender::Volver(const Inicio& inicio) {
  aSalida->Items().resize(inicio.nSalida);
  aBordes = inicio.aBordes;
  ctx.RestaurarAcumuladores(inicio.aSumas);
  if (inicio.hContinuacion.IsMap())
    ctx.hContinuacionesTabla.Set(cId, DeepClone(inicio.hContinuacion));
  else
    ClearDetailContinuation();
  ctx.DeshacerAvisos(inicio.nAvisos);
  t.hCellRenderCache = Value::NewMap();
}

double TTableRender::CuerpoNoUltima() {
  if (nCuerpoNoUltima >= 0.0) return nCuerpoNoUltima;
  if (lContenido) return nCuerpoNoUltima = kSinLimite;
  // Measured with LASTPAGE false; what that says of the lines is no news to the host.
  const size_t avisos = ctx.MarcaAvisos();
  const int antes = ctx.GetUltimaPaginaTabla();
  ctx.SetUltimaPaginaTabla(0);
  Items cabecera, pie;
  PartitionSectionLines(kHeader, -1, cabecera, nullptr);
  PartitionSectionLines(kFooter, -1, pie, nullptr);
  ctx.SetUltimaPaginaTabla(antes);
  ctx.DeshacerAvisos(avisos);
  nCuerpoNoUltima = std::max(0.0, nAlto - AlturaPieFija(pie) - SectionLinesHeight(cabecera));
  return nCuerpoNoUltima;
}

double TTableRender::CuerpoConSumasPropias() {
  // Without footer lines that come and go, every footer is the one no sum switches off.
  if (lContenido || !plano->lPieTablaVariable) return CuerpoNoUltima();
  if (nRegistroCuerpoPropio == nRegistroActual && lCuerpoPropioSumado == lSumaPendiente)
    return nCuerpoPropio;
  // Measured aside, with LASTPAGE false: neither its warnings, nor its cells pre-rendered, nor
  // the addition tried stay.
  const size_t avisos = ctx.MarcaAvisos();
  const Value cache = t.hCellRenderCache;
  t.hCellRenderCache = Value::NewMap();
  const int antes = ctx.GetUltimaPaginaTabla();
  ctx.SetUltimaPaginaTabla(0);
  if (lSumaPendiente) {
    ctx.GuardarAcumuladores(aSumasPropias);
    AcumularDetalle();
  }
  Items cabecera, pie;
  PartitionSectionLines(kHeader, -1, cabecera, nullptr);
  PartitionSectionLines(kFooter, -1, pie, nullptr);
  if (lSumaPendiente) ctx.RestaurarAcumuladores(aSumasPropias);
  ctx.SetUltimaPaginaTabla(antes);
  t.hCellRenderCache = cache;
  ctx.DeshacerAvisos(avisos);
  nRegistroCuerpoPropio = nRegistroActual;
  lCuerpoPropioSumado = lSumaPendiente;
  nCuerpoPropio = std::max(0.0, nAlto - SectionLinesHeight(cabecera) - SectionLinesHeight(pie));
  return nCuerpoPropio;
}

double TTableRender::AlturaPieFija(const Items& pie) {
  double altura = 0.0;
  for (const TTableLinea* l : pie)
    if (!l->lIgnoreEmpty && !ctx.FormulaLeeSumaOVariable(l->cCondicion) &&
        !ctx.FormulaLeeSumaOVariable(l->cSupresion))
      altura += l->nAltura;
  return altura;
}

bool TTableRender::PieUltimaTieneLineasPropias() {
  // Measured aside: neither its warnings nor its cells pre-rendered with LASTPAGE false stay.
  const size_t avisos = ctx.MarcaAvisos();
  const Value cache = t.hCellRenderCache;
  t.hCellRenderCache = Value::NewMap();
  ctx.SetUltimaPaginaTabla(0);
  Items pie;
  PartitionSectionLines(kFooter, -1, pie, nullptr);
  ctx.SetUltimaPaginaTabla(1);
  t.hCellRenderCache = cache;
  ctx.DeshacerAvisos(avisos);
  for (const TTableLinea* l : aPieTabla)
    if (std::find(pie.begin(), pie.end(), l) == pie.end()) return true;
  return false;
}

void TTableRender::ElegirPie() {
  t.hCellRenderCache = Value::NewMap();
  // The footer shows the sums as they are now.
  PartitionSectionLines(kFooter, -1, aPieTabla, nullptr);
  nAlturaPieFinal = SectionLinesHeight(aPieTabla);
}

void TTableRender::DibujarPie() {
  const double techoPie = nTop + std::max(0.0, nAlto - nAlturaPieFinal);
  double yPie = y;
  if (!lContenido) yPie = t.lFooterOnBottom ? techoPie : std::min(y, techoPie);
  RenderFixedSeparators(lHayDetalle ? nPrimerDetalle : nInicioCuerpo, yPie);
  const double yFin = RenderSectionLines(kFooter, aPieTabla, yPie, -1);
  if (lContenido && marco.IsMap() && aSalida->size() > 0) {
    marco.Set("alto", Value(std::max(0.1, yFin - nTop)));
    marco.Set("modoAlto", Value("content"));
  }
}

}  // namespace kx
