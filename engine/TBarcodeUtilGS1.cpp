// The GS1 Application Identifier rules a GS1-128 content is read against:
// which AIs exist, how long their data is, which characters it may hold and
// where a check digit stands. The symbol is encoded as written whatever they
// say; they only tell what a scanner's GS1 parser will make of it.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "TBarcodeUtil.h"

namespace kx {

namespace {

// The characters a part of an AI's data may hold.
enum class Juego : uint8_t {
  kDigitos,  // 0-9
  k82,       // GS1's set of 82 characters: letters, digits and !"%&'()*+,-./:;<=>?_
  k39,       // GS1's set of 39: upper-case letters, digits and #-/
  k64,       // GS1's set of 64: letters, digits, - and _ (and = as padding)
  kMenos,    // an optional minus sign
};

// One part of an AI's data: its characters, its length and whether its last digit is a GS1
// check digit.
struct Tramo {
  Juego juego;
  uint8_t minimo;
  uint8_t maximo;
  bool control = false;
};

// An AI, or a run of them that differ in their last digit only (310n: n from 0 to 5), and the
// parts of its data (one to three).
struct ReglaAI {
  std::string_view codigo;
  char desde = 0;  // with `hasta`: the AI is `codigo` and one more digit in this range
  char hasta = 0;
  std::array<Tramo, 3> tramos{};
  uint8_t nTramos = 1;
};

constexpr Tramo N(uint8_t n, bool control = false) {
  return {Juego::kDigitos, n, n, control};
}
constexpr Tramo NHasta(uint8_t n) {
  return {Juego::kDigitos, 1, n};
}
constexpr Tramo XHasta(uint8_t n) {
  return {Juego::k82, 1, n};
}
constexpr ReglaAI Uno(std::string_view codigo, Tramo t) {
  return {codigo, 0, 0, {t}, 1};
}
constexpr ReglaAI Dos(std::string_view codigo, Tramo a, Tramo b) {
  return {codigo, 0, 0, {a, b}, 2};
}
constexpr ReglaAI Serie(std::string_view codigo, char desde, char hasta, Tramo t) {
  return {codigo, desde, hasta, {t}, 1};
}

// The AIs GS1 defines, in order. A 13 or 14-digit key with a check digit
// is N13 or N14 with `control`; a part of data that may be absent (a serial after a key) is
// written with a minimum of 0.
constexpr ReglaAI kReglas[] = {
    Uno("00", N(18, true)),
    Uno("01", N(14, true)),
    Uno("02", N(14, true)),
    Uno("03", N(14, true)),
    Uno("10", XHasta(20)),
    Uno("11", N(6)),
    Uno("12", N(6)),
    Uno("13", N(6)),
    Uno("15", N(6)),
    Uno("16", N(6)),
    Uno("17", N(6)),
    Uno("20", N(2)),
    Uno("21", XHasta(20)),
    Uno("22", XHasta(20)),
    Uno("235", XHasta(28)),
    Uno("240", XHasta(30)),
    Uno("241", XHasta(30)),
    Uno("242", NHasta(6)),
    Uno("243", XHasta(20)),
    Uno("250", XHasta(30)),
    Uno("251", XHasta(30)),
    Dos("253", N(13, true), Tramo{Juego::k82, 0, 17}),
    Uno("254", XHasta(20)),
    Dos("255", N(13, true), Tramo{Juego::kDigitos, 0, 12}),
    Uno("30", NHasta(8)),
    // Measures: the last digit of the AI places the decimal point.
    Serie("310", '0', '5', N(6)),
    Serie("311", '0', '5', N(6)),
    Serie("312", '0', '5', N(6)),
    Serie("313", '0', '5', N(6)),
    Serie("314", '0', '5', N(6)),
    Serie("315", '0', '5', N(6)),
    Serie("316", '0', '5', N(6)),
    Serie("320", '0', '5', N(6)),
    Serie("321", '0', '5', N(6)),
    Serie("322", '0', '5', N(6)),
    Serie("323", '0', '5', N(6)),
    Serie("324", '0', '5', N(6)),
    Serie("325", '0', '5', N(6)),
    Serie("326", '0', '5', N(6)),
    Serie("327", '0', '5', N(6)),
    Serie("328", '0', '5', N(6)),
    Serie("329", '0', '5', N(6)),
    Serie("330", '0', '5', N(6)),
    Serie("331", '0', '5', N(6)),
    Serie("332", '0', '5', N(6)),
    Serie("333", '0', '5', N(6)),
    Serie("334", '0', '5', N(6)),
    Serie("335", '0', '5', N(6)),
    Serie("336", '0', '5', N(6)),
    Serie("337", '0', '5', N(6)),
    Serie("340", '0', '5', N(6)),
    Serie("341", '0', '5', N(6)),
    Serie("342", '0', '5', N(6)),
    Serie("343", '0', '5', N(6)),
    Serie("344", '0', '5', N(6)),
    Serie("345", '0', '5', N(6)),
    Serie("346", '0', '5', N(6)),
    Serie("347", '0', '5', N(6)),
    Serie("348", '0', '5', N(6)),
    Serie("349", '0', '5', N(6)),
    Serie("350", '0', '5', N(6)),
    Serie("351", '0', '5', N(6)),
    Serie("352", '0', '5', N(6)),
    Serie("353", '0', '5', N(6)),
    Serie("354", '0', '5', N(6)),
    Serie("355", '0', '5', N(6)),
    Serie("356", '0', '5', N(6)),
    Serie("357", '0', '5', N(6)),
    Serie("360", '0', '5', N(6)),
    Serie("361", '0', '5', N(6)),
    Serie("362", '0', '5', N(6)),
    Serie("363", '0', '5', N(6)),
    Serie("364", '0', '5', N(6)),
    Serie("365", '0', '5', N(6)),
    Serie("366", '0', '5', N(6)),
    Serie("367", '0', '5', N(6)),
    Serie("368", '0', '5', N(6)),
    Serie("369", '0', '5', N(6)),
    Uno("37", NHasta(8)),
    // Amounts: the last digit places the decimal point; 391n and 393n begin with a currency.
    Serie("390", '0', '9', NHasta(15)),
    {"391", '0', '9', {N(3), NHasta(15)}, 2},
    Serie("392", '0', '9', NHasta(15)),
    {"393", '0', '9', {N(3), NHasta(15)}, 2},
    Serie("394", '0', '3', N(4)),
    Serie("395", '0', '5', N(6)),
    Uno("400", XHasta(30)),
    Uno("401", XHasta(30)),
    Uno("402", N(17, true)),
    Uno("403", XHasta(30)),
    Uno("410", N(13, true)),
    Uno("411", N(13, true)),
    Uno("412", N(13, true)),
    Uno("413", N(13, true)),
    Uno("414", N(13, true)),
    Uno("415", N(13, true)),
    Uno("416", N(13, true)),
    Uno("417", N(13, true)),
    Uno("420", XHasta(20)),
    Dos("421", N(3), XHasta(9)),
    Uno("422", N(3)),
    Dos("423", N(3), Tramo{Juego::kDigitos, 0, 12}),
    Uno("424", N(3)),
    Dos("425", N(3), Tramo{Juego::kDigitos, 0, 12}),
    Uno("426", N(3)),
    Uno("427", XHasta(3)),
    // Addresses and handling of a parcel.
    Uno("4300", XHasta(35)),
    Uno("4301", XHasta(35)),
    Serie("430", '2', '6', XHasta(70)),
    Uno("4307", Tramo{Juego::k82, 2, 2}),
    Uno("4308", XHasta(30)),
    Uno("4309", N(20)),
    Uno("4310", XHasta(35)),
    Uno("4311", XHasta(35)),
    Serie("431", '2', '6', XHasta(70)),
    Uno("4317", Tramo{Juego::k82, 2, 2}),
    Uno("4318", XHasta(20)),
    Uno("4319", XHasta(30)),
    Uno("4320", XHasta(35)),
    Serie("432", '1', '3', N(1)),
    Serie("432", '4', '5', N(10)),
    Uno("4326", N(6)),
    {"433", '0', '3', {N(6), Tramo{Juego::kMenos, 0, 1}}, 2},
    Uno("7001", N(13)),
    Uno("7002", XHasta(30)),
    Uno("7003", N(10)),
    Uno("7004", NHasta(4)),
    Uno("7005", XHasta(12)),
    Uno("7006", N(6)),
    Dos("7007", N(6), Tramo{Juego::kDigitos, 0, 6}),
    Uno("7008", XHasta(3)),
    Uno("7009", XHasta(10)),
    Uno("7010", XHasta(2)),
    Dos("7011", N(6), Tramo{Juego::kDigitos, 0, 4}),
    Uno("7020", XHasta(20)),
    Uno("7021", XHasta(20)),
    Uno("7022", XHasta(20)),
    Uno("7023", XHasta(30)),
    {"703", '0', '9', {N(3), Tramo{Juego::k82, 0, 27}}, 2},
    Dos("7040", N(1), Tramo{Juego::k82, 3, 3}),
    Serie("71", '0', '6', XHasta(20)),
    {"723", '0', '9', {Tramo{Juego::k82, 2, 2}, Tramo{Juego::k82, 0, 28}}, 2},
    Uno("7240", XHasta(20)),
    Uno("7241", N(2)),
    Uno("7242", XHasta(25)),
    Uno("7250", N(8)),
    Uno("7251", N(12)),
    Uno("7252", N(1)),
    Uno("7253", XHasta(40)),
    Uno("7254", XHasta(40)),
    Uno("7255", XHasta(10)),
    Uno("7256", XHasta(90)),
    Uno("7257", XHasta(70)),
    {"7258", 0, 0, {N(1), Tramo{Juego::k82, 1, 1}, N(1)}, 3},
    Uno("7259", XHasta(40)),
    Uno("8001", N(14)),
    Uno("8002", XHasta(20)),
    Dos("8003", N(14, true), Tramo{Juego::k82, 0, 16}),
    Uno("8004", XHasta(30)),
    Uno("8005", N(6)),
    Dos("8006", N(14, true), N(4)),
    Uno("8007", XHasta(34)),
    Dos("8008", N(8), Tramo{Juego::kDigitos, 0, 4}),
    Uno("8009", XHasta(50)),
    Uno("8010", Tramo{Juego::k39, 1, 30}),
    Uno("8011", NHasta(12)),
    Uno("8012", XHasta(20)),
    Uno("8013", XHasta(25)),
    Uno("8014", XHasta(25)),
    Uno("8017", N(18, true)),
    Uno("8018", N(18, true)),
    Uno("8019", NHasta(10)),
    Uno("8020", XHasta(25)),
    Dos("8026", N(14, true), N(4)),
    Uno("8030", Tramo{Juego::k64, 1, 90}),
    Uno("8110", XHasta(70)),
    Uno("8111", N(4)),
    Uno("8112", XHasta(70)),
    Uno("8200", XHasta(70)),
    Uno("90", XHasta(30)),
    Serie("9", '1', '9', XHasta(90)),
};

// The AIs whose data length a scanner knows by their first two digits: only these may be
// followed by another AI without a GS.
constexpr std::string_view kLongitudPredefinida[] = {"00", "01", "02", "03", "04", "11", "12", "13",
                                                     "14", "15", "16", "17", "18", "19", "20", "31",
                                                     "32", "33", "34", "35", "36", "41"};

constexpr char kGS = 29;

bool EsDigito(char c) {
  return c >= '0' && c <= '9';
}

bool EnJuego(Juego juego, char c) {
  const bool letra = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  switch (juego) {
    case Juego::kDigitos:
      return EsDigito(c);
    case Juego::k82:
      return letra || EsDigito(c) ||
             std::string_view("!\"%&'()*+,-./:;<=>?_").find(c) != std::string_view::npos;
    case Juego::k39:
      return (c >= 'A' && c <= 'Z') || EsDigito(c) || c == '#' || c == '-' || c == '/';
    case Juego::k64:
      return letra || EsDigito(c) || c == '-' || c == '_' || c == '=';
    case Juego::kMenos:
      return c == '-';
  }
  return false;
}

// The AI whose digits stand at the start of the text, or nothing.
const ReglaAI* BuscarAI(std::string_view texto, std::string& codigo) {
  for (const ReglaAI& r : kReglas) {
    const size_t n = r.codigo.size() + (r.desde ? 1 : 0);
    if (texto.size() < n || texto.substr(0, r.codigo.size()) != r.codigo) continue;
    if (r.desde && (texto[n - 1] < r.desde || texto[n - 1] > r.hasta)) continue;
    codigo = std::string(texto.substr(0, n));
    return &r;
  }
  return nullptr;
}

bool Predefinida(std::string_view codigo) {
  for (std::string_view p : kLongitudPredefinida)
    if (codigo.substr(0, 2) == p) return true;
  return false;
}

// The AI at the start of the text and its rule, in the form the readers of a content use.
std::optional<barcode::AIGS1> AIDe(std::string_view texto, const ReglaAI*& regla) {
  std::string codigo;
  regla = BuscarAI(texto, codigo);
  if (!regla) return std::nullopt;
  barcode::AIGS1 ai;
  ai.cCodigo = std::move(codigo);
  for (uint8_t i = 0; i < regla->nTramos; ++i) {
    ai.nLargo += regla->tramos[i].maximo;
    ai.lVariable = ai.lVariable || regla->tramos[i].minimo != regla->tramos[i].maximo;
  }
  ai.lHastaGS = ai.lVariable || !Predefinida(ai.cCodigo);
  return ai;
}

// The GS1 modulo-10 check digit of the digits before the last is the last.
bool ControlValido(std::string_view digitos) {
  int suma = 0;
  const size_t n = digitos.size() - 1;
  for (size_t i = 0; i < n; ++i) suma += (digitos[n - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return (10 - suma % 10) % 10 == digitos[n] - '0';
}

// Data of a 14-digit key that begins with a whole GTIN-13, its check digit right.
bool EsGtin13EnGtin14(const ReglaAI& r, std::string_view datos) {
  if (r.nTramos != 1 || r.tramos[0].maximo != 14 || !r.tramos[0].control || datos.size() < 13 ||
      datos.size() > 14)
    return false;
  const std::string_view gtin13 = datos.substr(0, 13);
  return std::all_of(gtin13.begin(), gtin13.end(), EsDigito) && ControlValido(gtin13);
}

bool SoloDigitos(const ReglaAI& r) {
  for (uint8_t i = 0; i < r.nTramos; ++i)
    if (r.tramos[i].juego != Juego::kDigitos) return false;
  return true;
}

// The faults of one AI's data: its length, then each part's characters and check digit.
void ComprobarDatos(const ReglaAI& r, const std::string& ai, std::string_view datos,
                    std::vector<std::string>& faltas) {
  size_t minimo = 0, maximo = 0;
  for (uint8_t i = 0; i < r.nTramos; ++i) {
    minimo += r.tramos[i].minimo;
    maximo += r.tramos[i].maximo;
  }
  const std::string unidad = SoloDigitos(r) ? " digitos" : " caracteres";
  const std::string tiene = " y tiene " + std::to_string(datos.size());
  if (minimo == maximo && datos.size() != minimo) {
    faltas.push_back("el AI " + ai + " lleva " + std::to_string(minimo) + unidad + tiene);
    return;
  }
  if (datos.empty()) {
    faltas.push_back("el AI " + ai + " no tiene datos");
    return;
  }
  if (datos.size() < minimo) {
    faltas.push_back("el AI " + ai + " lleva al menos " + std::to_string(minimo) + unidad + tiene);
    return;
  }
  if (datos.size() > maximo) {
    faltas.push_back("el AI " + ai + " admite hasta " + std::to_string(maximo) + unidad + tiene);
    return;
  }
  // Fixed parts take their length, a variable one what the others leave it.
  size_t at = 0;
  for (uint8_t i = 0; i < r.nTramos; ++i) {
    const Tramo& t = r.tramos[i];
    size_t resto = 0;
    for (uint8_t j = i + 1; j < r.nTramos; ++j) resto += r.tramos[j].minimo;
    const size_t largo = std::min<size_t>(t.maximo, datos.size() - at - resto);
    const std::string_view parte = datos.substr(at, largo);
    at += largo;
    for (char c : parte) {
      if (EnJuego(t.juego, c)) continue;
      switch (t.juego) {
        case Juego::kDigitos:
          faltas.push_back("el AI " + ai + " admite solo digitos" +
                           (r.nTramos > 1 ? std::string(" en esa parte") : ""));
          break;
        case Juego::k82:
          faltas.push_back("el AI " + ai + " admite solo el juego de 82 caracteres de GS1 " +
                           "(letras, cifras y !\"%&'()*+,-./:;<=>?_, sin blancos)");
          break;
        case Juego::k39:
          faltas.push_back("el AI " + ai + " admite solo mayusculas, cifras y #-/");
          break;
        case Juego::k64:
          faltas.push_back("el AI " + ai + " admite solo letras, cifras, - y _");
          break;
        case Juego::kMenos:
          faltas.push_back("el AI " + ai + " admite tras sus cifras solo un signo -");
          break;
      }
      return;
    }
    if (t.control && !ControlValido(parte)) {
      faltas.push_back("digito de control no valido en el AI " + ai);
      return;
    }
  }
}

}  // namespace

namespace barcode {

std::optional<AIGS1> AIAlPrincipio(std::string_view texto) {
  const ReglaAI* regla = nullptr;
  return AIDe(texto, regla);
}

std::vector<std::string> ReglasGS1(std::string_view texto) {
  std::vector<std::string> faltas;
  std::string anterior;
  size_t at = 0;
  while (at < texto.size()) {
    if (texto[at] == kGS) {  // a separator more than needed reads as nothing
      ++at;
      continue;
    }
    const ReglaAI* r = nullptr;
    const std::optional<AIGS1> ai = AIDe(texto.substr(at), r);
    if (!ai) {
      faltas.push_back(anterior.empty() ? "no empieza por un AI conocido"
                                        : "tras el AI " + anterior + " no sigue un AI conocido");
      break;
    }
    at += ai->cCodigo.size();
    // A fixed field takes its length (up to a GS); a variable one runs to a GS or the end.
    size_t fin = texto.find(kGS, at);
    if (fin == std::string_view::npos) fin = texto.size();
    if (!ai->lVariable) fin = std::min(fin, at + ai->nLargo);
    const std::string_view datos = texto.substr(at, fin - at);
    const size_t antes = faltas.size();
    ComprobarDatos(*r, ai->cCodigo, datos, faltas);
    // A GTIN-13 written where a GTIN-14 goes: the AI takes the next AI's first digit, and
    // what follows is read from the wrong place.
    if (faltas.size() > antes && EsGtin13EnGtin14(*r, datos)) {
      faltas.back() =
          "el AI " + ai->cCodigo + " lleva 14 digitos: un GTIN-13 se escribe con un 0 delante";
      break;
    }
    at = fin;
    if (ai->lHastaGS && !ai->lVariable && at < texto.size() && texto[at] != kGS)
      faltas.push_back("falta Chr(29) tras el AI " + ai->cCodigo);
    anterior = ai->cCodigo;
  }
  return faltas;
}

}  // namespace barcode
}  // namespace kx
