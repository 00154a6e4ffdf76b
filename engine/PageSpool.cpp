#include "PageSpool.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace kx {

namespace {

// Zstandard's first fast level: on the sample job's page files it makes
// segments 10 times smaller (7.6 with texts unique per record) at some
// 1.7 GB/s; level 1 makes them 12 (8.9) times smaller, a fifth slower.
constexpr int kNivel = -1;
// A Zstandard block holds at most 128 KiB of output and takes at least three
// bytes of input, so no valid frame of n bytes yields more than this.
uint64_t MaxFrameOutput(size_t n) {
  return (uint64_t{n} / 3 + 1) * (uint64_t{1} << 17);
}

// The segment's checksum: four lanes of 8-byte words, then the lanes, the
// words and bytes left over and the length, each taken in by a step that
// gives another result for another word and for another state (a sum and a
// multiplication by an odd number, a rotation), then an end mix that loses
// nothing either. So a change within one word (a flipped bit, a damaged
// byte) always changes the sum, and any other change (a segment swapped
// with another of the same length) slips by at odds of 2^-64.
constexpr uint64_t kPrimo1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrimo2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrimo3 = 0x165667B19E3779F9ULL;

uint64_t Paso(uint64_t estado, uint64_t palabra) {
  return std::rotl(estado + palabra * kPrimo2, 31) * kPrimo1;
}

uint64_t Palabra(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

uint64_t SumaSegmento(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const fin = p + bytes.size();
  uint64_t carriles[4] = {kPrimo1, kPrimo2, kPrimo3, kPrimo1 ^ kPrimo2};
  for (; fin - p >= 32; p += 32) {
    for (int i = 0; i < 4; ++i) carriles[i] = Paso(carriles[i], Palabra(p + 8 * i));
  }
  uint64_t suma = Paso(kPrimo3, bytes.size());
  for (uint64_t carril : carriles) suma = Paso(suma, carril);
  for (; fin - p >= 8; p += 8) suma = Paso(suma, Palabra(p));
  for (; p < fin; ++p) suma = Paso(suma, static_cast<uint8_t>(*p));
  suma ^= suma >> 33;
  suma *= kPrimo2;
  suma ^= suma >> 29;
  suma *= kPrimo3;
  return suma ^ (suma >> 32);
}

}  // namespace

PageSpool::~PageSpool() {
  Erase();
}

int64_t PageSpool::Append(std::string_view pageFile, int64_t objects) {
  oFalloCreacion = {};
  if (pageFile.size() > kMaxPageBytes) return -1;
  if (!oArchivo.IsOpen()) {
    if (!oArchivo.Create(cPrefijo, &oFalloCreacion)) return -1;
    nFin = 0;
  } else if (!oArchivo.StillNamed()) {
    // The file was removed or replaced under us: its pages are lost, and
    // a page appended now could never be read back.
    return -1;
  }
  if (!pCompresor) pCompresor = ZSTD_createCCtx();
  if (!pCompresor) return -1;
  cComprimido.resize(ZSTD_compressBound(pageFile.size()));
  const size_t n = ZSTD_compressCCtx(pCompresor, cComprimido.data(), cComprimido.size(),
                                     pageFile.data(), pageFile.size(), kNivel);
  if (ZSTD_isError(n) || n > UINT32_MAX) return -1;
  if (!oArchivo.WriteAt(nFin, std::string_view(cComprimido.data(), n))) {
    // Whatever part was written goes: the next segment starts at the old end.
    oArchivo.Truncate(nFin);
    return -1;
  }
  aSegmentos.push_back({nFin, static_cast<uint32_t>(n), static_cast<uint32_t>(pageFile.size()),
                        std::max<int64_t>(0, objects),
                        SumaSegmento(std::string_view(cComprimido.data(), n))});
  nFin += n;
  return static_cast<int64_t>(aSegmentos.size() - 1);
}

bool PageSpool::Read(int64_t segment, std::string& out) {
  out.clear();
  if (!HasSegment(segment) || !oArchivo.StillNamed()) return false;
  const Segmento& s = aSegmentos[static_cast<size_t>(segment)];
  if (!oArchivo.ReadAt(s.nOffset, s.nLongitud, cComprimido) || SumaSegmento(cComprimido) != s.nSuma)
    return false;
  // The length the frame declares must be the table's, and one that its
  // compressed bytes can hold, before anything is allocated for it.
  const unsigned long long declarada =
      ZSTD_getFrameContentSize(cComprimido.data(), cComprimido.size());
  if (declarada != s.nLongitudPlana || declarada > kMaxPageBytes ||
      declarada > MaxFrameOutput(cComprimido.size())) {
    return false;
  }
  if (!pDescompresor) pDescompresor = ZSTD_createDCtx();
  if (!pDescompresor) return false;
  out.resize(static_cast<size_t>(declarada));
  const size_t n = ZSTD_decompressDCtx(pDescompresor, out.data(), out.size(), cComprimido.data(),
                                       cComprimido.size());
  if (ZSTD_isError(n) || n != out.size()) {
    out.clear();
    return false;
  }
  return true;
}

int64_t PageSpool::Objects(int64_t segment) const {
  return HasSegment(segment) ? aSegmentos[static_cast<size_t>(segment)].nObjetos : 0;
}

void PageSpool::SoltarMemoria() {
  ZSTD_freeCCtx(pCompresor);
  pCompresor = nullptr;
  std::string().swap(cComprimido);
}

void PageSpool::Erase() {
  oArchivo.Erase();
  aSegmentos.clear();
  aSegmentos.shrink_to_fit();
  nFin = 0;
  SoltarMemoria();
  ZSTD_freeDCtx(pDescompresor);
  pDescompresor = nullptr;
}

}  // namespace kx
