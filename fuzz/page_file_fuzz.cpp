// The page-file reader, at both of its layers: the page codec given any bytes
// answers a page or refuses them, a check of the bytes agrees, and a page it
// reads writes back to bytes that read the same; a spooled document whose
// spool file holds any bytes reads every page as a page map (the empty page
// and the read message when the bytes are damaged), checks each page as its
// read finds it, reads a page whole exactly when the bytes it was written as
// are still there (any change to them fails it), never crashes, and leaves
// no file behind.
//
// The document side knows nothing of the file format: it spools the fixture
// pages, noting where each page's bytes end in the file, replaces the spool
// file (the first the document made) with the input, and reads. Seeds in the
// current formats come from page_file_seeds.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "PageFile.h"
#include "PageFixture.h"
#include "Platform.h"
#include "TDocumentoRenderizable.h"

using namespace kx;

namespace {

std::vector<std::filesystem::path> PageFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(fuzz::PrivateFolder())) {
    if (e.path().filename().string().rfind("kxt_ir_", 0) == 0) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ReadAsPageFile(std::string_view bytes) {
  Value page;
  const bool read = ReadPageFile(bytes, page);
  // A check finds what a read finds, without making the page.
  KX_FUZZ_CHECK(CheckPageFile(bytes, "objetos") == (read && page.Get("objetos").IsList()));
  if (!read) return;
  std::string written;
  KX_FUZZ_CHECK(WritePageFile(page, written));
  Value again;
  KX_FUZZ_CHECK(ReadPageFile(written, again));
  KX_FUZZ_CHECK(ExprText(again) == ExprText(page));
}

// The length of the document's spool file, 0 before there is one.
uintmax_t SpoolLength() {
  const std::vector<std::filesystem::path> files = PageFiles();
  std::error_code ec;
  const uintmax_t length = files.empty() ? 0 : std::filesystem::file_size(files.front(), ec);
  return ec ? 0 : length;
}

void ReadAsSpoolFile(std::string_view bytes) {
  Ref<TDocumentoRenderizable> doc = MakeRef<TDocumentoRenderizable>(Value(210), Value(297));
  doc->EnablePageSpooling();
  // Where the bytes each page added end: page 3's hold the series it shares with page 4.
  std::vector<uintmax_t> ends{0};
  doc->AddPagina(fuzz::FixturePage(1));
  ends.push_back(SpoolLength());
  doc->AddPagina(fuzz::FixturePage(2));
  ends.push_back(SpoolLength());
  {
    // Two pages share one series: it is kept once, and read from the file once they alone hold it.
    const Value series = fuzz::FixtureSeries();
    doc->AddPagina(fuzz::FixtureChartPage(series));
    ends.push_back(SpoolLength());
    doc->AddPagina(fuzz::FixtureChartPage(series));
    ends.push_back(SpoolLength());
  }
  const std::vector<std::filesystem::path> files = PageFiles();
  KX_FUZZ_CHECK(!files.empty());
  std::string written;
  KX_FUZZ_CHECK(platform::ReadFile(files.front().string(), written));
  KX_FUZZ_CHECK(platform::WriteFile(files.front().string(), bytes));
  // The input holds the bytes page n added where they were written.
  auto unchanged = [&](int64_t n) {
    const size_t from = static_cast<size_t>(ends[static_cast<size_t>(n - 1)]);
    const size_t to = static_cast<size_t>(ends[static_cast<size_t>(n)]);
    return bytes.size() >= to && bytes.substr(from, to - from) == written.substr(from, to - from);
  };
  for (int64_t n = 1; n <= doc->TotalPaginas(); ++n) {
    doc->cSpoolError.clear();
    const bool whole = doc->ComprobarPagina(Value(n));
    KX_FUZZ_CHECK(whole != doc->HasPageSpoolError());
    // A change to the page's own bytes fails it; with them (and, for page 4,
    // page 3's, which hold the series it names) as written, it reads.
    if (!unchanged(n)) KX_FUZZ_CHECK(!whole);
    if (unchanged(n) && (n != 4 || unchanged(3))) KX_FUZZ_CHECK(whole);
    doc->cSpoolError.clear();
    const Value page = doc->GetPagina(Value(n));
    KX_FUZZ_CHECK(whole != doc->HasPageSpoolError());
    KX_FUZZ_CHECK(page.IsMap());
    if (page.Has("objetos")) KX_FUZZ_CHECK(page.Get("objetos").IsList());
    fuzz::Touch(page);
  }
  // A page map that reads back is rewritten and patched like any other.
  doc->SetParchesTextoPagina(Value(1), JsonDecode(R"([{"nIndex":1,"uTexto":"Hoja 1 de 1"}])"));
  fuzz::Touch(doc->GetPagina(Value(1)));
  doc->SetPagina(Value(2), doc->GetPagina(Value(1)));
  fuzz::Touch(doc->GetPaginas());
  doc->End();
  KX_FUZZ_CHECK(fuzz::PageFileCount() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrivateFolder();
  ReadAsPageFile(fuzz::Text(data, size));
  ReadAsSpoolFile(fuzz::Text(data, size));
  return 0;
}
