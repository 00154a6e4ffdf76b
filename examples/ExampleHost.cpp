#include "ExampleHost.h"

#include <kxengine/Platform.h>

#include <cmath>
#include <sstream>

namespace kx::examples {

namespace {

Value PlainFields(const Value& fields) {
  Value out = Value::NewMap();
  if (const Map* m = fields.MapPtr()) {
    for (const Map::Entry& e : *m) out.Set(e.key.Str(), Plain(e.value));
  }
  return out;
}

// Millimetres with at most two decimals, without trailing zeros.
std::string Mm(const Value& v) {
  double d = std::round(ValueDouble(v) * 100.0) / 100.0;
  std::string s = FormatFixed(d, 2);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// A value's text as it may reach a terminal.
std::string Safe(const Value& v) {
  return Escaped(ValueString(v));
}

// A text on one line, quoted: line breaks as \n, a quote as \", long texts cut, and
// everything else escaped as Escaped does (a backslash of the text too, so that the \n
// written here cannot be told from one the text holds).
std::string Quoted(std::string_view text, size_t limit = 70) {
  const std::string cut = Cut(text, limit);
  std::string out = "\"";
  size_t from = 0;
  for (size_t i = 0; i <= cut.size(); ++i) {
    const char c = i < cut.size() ? cut[i] : '\0';
    if (i < cut.size() && c != '\n' && c != '\r' && c != '"') continue;
    out += Escaped(std::string_view(cut).substr(from, i - from));
    if (i < cut.size()) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\\"";
    from = i + 1;
  }
  return out + "\"";
}

std::string Sides(const Value& o) {
  std::string s;
  if (o.Get("bordeSuperior").Bool()) s += 'T';
  if (o.Get("bordeDerecho").Bool()) s += 'R';
  if (o.Get("bordeInferior").Bool()) s += 'B';
  if (o.Get("bordeIzquierdo").Bool()) s += 'L';
  return s.empty() ? "-" : s;
}

// Bytes a base64 data URI carries.
size_t DataUriBytes(std::string_view uri) {
  size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return 0;
  std::string_view payload = uri.substr(comma + 1);
  size_t pad = 0;
  while (!payload.empty() && payload.back() == '=') {
    payload.remove_suffix(1);
    ++pad;
  }
  return (payload.size() + pad) / 4 * 3 - pad;
}

std::string Barcode(const Value& o) {
  std::string s = Safe(o.Get("barcodeTipo")) + " " + Quoted(o.Get("texto").Str());
  if (o.Has("error")) return s + " error=" + Quoted(o.Get("error").Str());
  if (o.Has("bits")) {
    return s + " " + std::to_string(o.Get("bits").Str().size()) + " modules + quiet " +
           Mm(o.Get("margenIzquierdoModulos")) + "/" + Mm(o.Get("margenDerechoModulos"));
  }
  const Value& rows = o.Get("matriz");
  size_t width = rows.Len() > 0 ? rows.AsList()[0].Str().size() : 0;
  return s + " " + std::to_string(rows.Len()) + "x" + std::to_string(width) + " modules + quiet " +
         Mm(o.Get("margenModulos"));
}

// A cross table's rows, each its label and its sums in column order ("-"
// for a cell no record reached).
std::string CrossTable(const Value& o) {
  const Map* rows = o.Get("filas").MapPtr();
  const Map* columns = o.Get("columnas").MapPtr();
  if (!rows || !columns) return "";
  std::string s =
      std::to_string(rows->size()) + " rows x " + std::to_string(columns->size()) + " columns:";
  const char* separator = " ";
  for (const Map::Entry& row : *rows) {
    s += separator + Quoted(ValueString(row.value));
    separator = ", ";
    const Value& cells = o.Get("celdas").Get(row.key.Str());
    for (const Map::Entry& column : *columns) {
      const Value& sum = cells.Get(column.key.Str());
      s += ' ' + (sum.IsNil() ? std::string("-") : Escaped(PlainText(sum)));
    }
  }
  return s;
}

std::string Shows(const Value& o) {
  std::string kind = ValueString(o.Get("tipo"));
  if (kind == "texto" || kind == "texto_formateado") {
    std::string s = Quoted(ValueString(o.Get("texto")));
    if (o.Get("negrita").Bool()) s += " bold";
    if (o.Get("formulaError").Bool()) s += " error=" + Quoted(o.Get("formulaErrorMessage").Str());
    return s;
  }
  if (kind == "texto_enriquecido") {
    return Safe(o.Get("contentFormat")) + " " + Quoted(o.Get("plainContent").Str(), 160);
  }
  if (kind == "rectangulo" || kind == "elipse") {
    return "fill=" + Safe(o.Get("colorFondo")) + " border=" + Safe(o.Get("colorBorde")) + " " +
           Sides(o);
  }
  if (kind == "linea") {
    return Safe(o.Get("color")) + " " + Mm(o.Get("grosor")) + "mm " + Safe(o.Get("orientacion"));
  }
  if (kind == "imagen") {
    if (!o.Get("error").Str().empty()) return "error=" + Quoted(o.Get("error").Str());
    return Safe(o.Get("mime")) + " " + std::to_string(DataUriBytes(o.Get("dataUri").Str())) +
           " bytes";
  }
  if (kind == "barcode") return Barcode(o);
  if (o.Has("puntos")) return std::to_string(o.Get("puntos").Len()) + " points";
  if (o.Has("celdas")) return CrossTable(o);
  return "";
}

// A character that steers how a terminal shows the text rather than showing itself: a C0 or
// C1 control, DEL, the marks and embeddings that change the direction of what follows (a
// text could show other than it holds), and the line and paragraph separators.
bool Steers(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string Cut(std::string_view text, size_t chars) {
  size_t counted = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Count characters, not bytes, so a cut never splits one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++counted > chars)
      return std::string(text.substr(0, i)) + "...";
  }
  return std::string(text);
}

std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t codePoint = 0;
    size_t length = Utf8SequenceAt(text, i, codePoint);
    // A backslash is escaped too: "\x1b" in a text then never reads as an escaped ESC.
    const bool control = Steers(codePoint) || codePoint == '\\';
    if (length > 0 && !control) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    // A control character is escaped byte by byte, as is a byte that begins no character.
    for (size_t end = i + (length > 0 ? length : 1); i < end; ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

Value Plain(const Value& v) {
  return v.IsMap() && v.Has("valor") ? v.Get("valor") : v;
}

bool ReadFile(const std::string& path, std::string& text, std::string* why) {
  // Only a regular file, and not a huge one: a FIFO would hold the open until
  // a writer came, a device or a file of the system that never ends would be
  // read until memory runs out.
  constexpr size_t kMaxBytes = size_t{64} << 20;
  int error = 0;
  const bool read = platform::ReadRegularFile(path, kMaxBytes, text, nullptr, &error) ==
                    platform::FileRead::kRead;
  if (why) *why = error != 0 ? platform::SystemMessage(error) : std::string();
  return read;
}

void SendData(TKXEngine& engine, const Value& data) {
  if (const Map* groups = data.Get("DataVar").MapPtr()) {
    for (const Map::Entry& g : *groups) engine.SendDataVar(g.key, PlainFields(g.value));
  }
  if (const Map* groups = data.Get("DetalleVar").MapPtr()) {
    for (const Map::Entry& g : *groups) {
      if (const List* rows = g.value.ListPtr()) {
        for (const Value& row : *rows) engine.SendDetalle(g.key, PlainFields(row));
      }
    }
  }
}

std::string DescribeObject(const Value& o) {
  // Ids and texts come from the template and its data: each piece is escaped where it is
  // written, so that the line's own \n and \" stay as they are.
  std::ostringstream line;
  line << Safe(o.Get("tipo"));
  line.width(0);
  std::string kind = line.str();
  if (kind.size() < 17) line << std::string(17 - kind.size(), ' ');
  line << ' ' << Safe(o.Get("id")) << " @" << Mm(o.Get("x")) << ',' << Mm(o.Get("y")) << ' '
       << Mm(o.Get("ancho")) << 'x' << Mm(o.Get("alto"));
  std::string shows = Shows(o);
  if (!shows.empty()) line << ' ' << shows;
  return line.str();
}

std::string DescribePages(TDocumentoRenderizable& document) {
  std::string out;
  const int64_t pages = document.TotalPaginas();
  for (int64_t n = 1; n <= pages; ++n) {
    Value page = document.GetPagina(Value(n));
    const Value& objects = page.Get("objetos");
    out += "page " + std::to_string(n) + " of " + std::to_string(pages) + ", " +
           Mm(Value(document.nAncho)) + "x" + Mm(Value(document.nAlto)) + " mm, " +
           std::to_string(objects.Len()) + " objects\n";
    if (const List* list = objects.ListPtr()) {
      for (const Value& o : *list) out += "  " + DescribeObject(o) + "\n";
    }
  }
  return out;
}

}  // namespace kx::examples
