// LoadFile and hb_MemoRead: a file's bytes as they stand, looked up as named
// and then under the folder "public". A file the system refuses to open gives
// an error that says why; a process out of file descriptors or memory throws
// SinRecursos, which fails the run: a formula has no other road to it.
#include <algorithm>

#include "Platform.h"
#include "TFuncFormulasLlamada.h"

namespace kx::funcformulas {

namespace {

// A larger file counts as unreadable: a formula never pulls a file of
// gigabytes into one text.
constexpr size_t kMaxBytesArchivo = size_t{64} << 20;

std::string ConSeparador(std::string path) {
  std::replace(path.begin(), path.end(), '/', platform::PathSeparator());
  return path;
}

// The content of the first candidate that names a file; "" when that file
// is too large; the fallback's text form when none names a file. When no
// candidate could be read and the system refused one for a reason other than
// there being none (a permission, an I/O error, a link that leads nowhere),
// the fallback would stand for a file that is there: `funcion` answers an
// error naming the first such file and what the system said. A process out of
// file descriptors or memory fails the run (SinRecursos).
Value CargarArchivo(std::string_view funcion, const Value& path, const Value& fallback) {
  std::string buffer;
  std::string_view p = AllTrim(VerTexto(path, buffer));
  int rechazo = 0;
  std::string rechazado;
  if (!p.empty()) {
    const std::string cPublic = std::string("public") + platform::PathSeparator();
    std::string candidatos[3] = {std::string(p), cPublic + std::string(p)};
    size_t n = 2;
    if (p.size() >= 7 && Lower(p.substr(0, 7)) == "public/") {
      candidatos[n++] = cPublic + std::string(p.substr(7));
    }
    std::string contenido;
    for (size_t i = 0; i < n; ++i) {
      const std::string candidato = ConSeparador(candidatos[i]);
      int error = 0;
      const platform::FileRead lectura =
          platform::ReadRegularFile(candidato, kMaxBytesArchivo, contenido, nullptr, &error);
      if (lectura == platform::FileRead::kRead) return Value(contenido);
      if (error != 0 && rechazo == 0) {
        rechazo = error;
        rechazado = candidato;
      }
      // A file that is there and could not be read ends the lookup.
      if (lectura == platform::FileRead::kUnreadable) {
        if (error == 0) return Value("");
        break;
      }
    }
  }
  if (rechazo == 0) return Value(Texto(fallback));
  std::string motivo = rechazado + " (" + platform::SystemMessage(rechazo) + ")";
  if (platform::IsResourceError(rechazo))
    throw platform::SinRecursos(std::string(funcion) + ": " + motivo);
  return Value("[Funcion " + std::string(funcion) + ": no se ha podido leer " + motivo + "]");
}

}  // namespace

Value FnLoadFile(const Llamada& c) {
  return CargarArchivo("LoadFile", c[0], c[1]);
}

Value FnMemoRead(const Llamada& c) {
  return CargarArchivo("hb_MemoRead", c[0], Value(""));
}

}  // namespace kx::funcformulas
