// Tables over whole jobs: where every line lands on the pages, how each table shows its
// last-page lines, and reports generated at random checked against the rules every layout
// must keep, in one pass and in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Json.h"
#include "TDocumentoRenderizable.h"
#include "TKXEngine.h"

namespace kx {
namespace {

// ---- Templates

std::string Q(const std::string& text) {
  return JsonEncode(Value(text));
}

std::string N(double n) {
  return JsonEncode(Value(n));
}

// One line of the height showing the formula; `extra` adds keys to the line.
std::string Line(double height, const std::string& formula, const std::string& extra = "") {
  return R"({"nHeight":)" + N(height) + extra +
         R"(,"aCells":[{"nWidth":60,"hContent":{"cType":"TText","hObject":{"cText":)" + Q(formula) +
         "}}}]}";
}

std::string Section(const std::string& name, const std::vector<std::string>& lines) {
  std::string out = Q(name) + R"(:{"aLines":[)";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + lines[i];
  return out + "]}";
}

// A table listing the job's LIN records; `sections` are Section()s joined by commas.
std::string Table(const std::string& id, double left, double top, double height,
                  const std::string& sections, const std::string& extra = "") {
  return R"({"cType":"TTable","cId":)" + Q(id) + R"(,"nLeft":)" + N(left) + R"(,"nTop":)" + N(top) +
         R"(,"nWidth":60,"nHeight":)" + N(height) + extra + R"(,"hSections":{)" + sections + "}}";
}

const std::string kPageText =
    R"J({"cType":"TText","cId":"pg","nLeft":150,"nTop":2,"nWidth":50,"nHeight":5,"cText":"'P' + PAGE() + '/' + TOTALPAGES()"})J";

// A rectangle whose condition asks for the page total: the run takes two passes.
const std::string kTwoPass =
    R"J({"cType":"TRectangle","cId":"dos","nLeft":0,"nTop":0,"nWidth":1,"nHeight":1,"cCondition":"TOTALPAGES() > 0"})J";

std::string Template(const std::vector<std::string>& objects, const std::string& sums, bool twoPass,
                     double paperHeight = 297, const std::string& extra = "") {
  std::string json = R"({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":)" +
                     N(paperHeight) + R"(,"hAcumVars":)" + sums + extra + R"(,"aObjects":[)";
  if (twoPass) json += kTwoPass + ",";
  for (const std::string& o : objects) json += o + ",";
  return json + kPageText + "]}";
}

// ---- Runs

struct Piece {
  std::string id, text;
  double y = 0, height = 0;
};
using Page = std::vector<Piece>;

struct Job {
  std::vector<Page> pages;
  std::string error, reason, mode, warnings;
};

// Records {id: "R0", ...} with the fields given per record.
std::vector<Value> Records(int n, const std::function<void(int, Value&)>& more = nullptr) {
  std::vector<Value> records;
  for (int i = 0; i < n; ++i) {
    Value r = Value::NewMap({{"id", std::string("R").append(std::to_string(i))}, {"v", i + 1}});
    if (more) more(i, r);
    records.push_back(r);
  }
  return records;
}

// `setup` sends what else the job needs (its header variables) after its records.
Job RunJob(const std::string& json, const std::vector<Value>& records,
           const std::function<void(TKXEngine&)>& setup = nullptr) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(json));
  engine.OpenJob();
  for (const Value& r : records) engine.SendDetalle(Value("LIN"), r);
  if (setup) setup(engine);
  engine.CloseJob();
  Job run;
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  run.error = engine.cLastError;
  run.reason = ValueString(engine.GetPaginationDiagnostics().Get("cTerminationReason"));
  run.mode = ValueString(engine.GetPerformanceDiagnostics().Get("cMode"));
  run.warnings = JsonEncode(engine.GetAvisos());
  for (int64_t p = 1; doc && p <= doc->TotalPaginas(); ++p) {
    Page page;
    const Value stored = doc->GetPagina(p);
    for (const Value& o : stored.Get("objetos").AsList()) {
      // The rectangle that makes a run take two passes is no part of the layout compared.
      if (ValueString(o.Get("id")) == "dos") continue;
      page.push_back({ValueString(o.Get("id")), o.Has("texto") ? ValueString(o.Get("texto")) : "",
                      ValueDouble(o.Get("y")), ValueDouble(o.Get("alto"))});
    }
    run.pages.push_back(std::move(page));
  }
  engine.End();
  return run;
}

// The texts of each page that begin with the prefix, pages joined with " | ".
std::string Texts(const Job& run, const std::string& prefix) {
  std::string out;
  for (size_t p = 0; p < run.pages.size(); ++p) {
    if (p > 0) out += " | ";
    bool first = true;
    for (const Piece& piece : run.pages[p]) {
      if (piece.text.rfind(prefix, 0) != 0) continue;
      out += (first ? "" : ", ") + piece.text;
      first = false;
    }
  }
  return out;
}

const Piece* Find(const Page& page, const std::string& text) {
  for (const Piece& p : page)
    if (p.text == text) return &p;
  return nullptr;
}

std::string PageTexts(size_t pages) {
  std::string out;
  for (size_t p = 1; p <= pages; ++p)
    out += (p > 1 ? " | P" : "P") + std::to_string(p) + "/" + std::to_string(pages);
  return out;
}

struct Mode {
  const char* name;
  bool twoPass;
};
const Mode kModes[] = {{"one pass", false}, {"two passes", true}};

const std::string kSum = R"({"TOT":{"formula":"LIN.v"}})";

// ---- A document never ends with a page that only its headers and footers fill

// A 10 mm body and records of 20 mm that keep together: each goes first on its page, taller
// than the body, and the last one goes on the last page as on any other; no page follows.
TEST(TTableRender, ARecordTallerThanTheBodyEndsTheDocumentOnItsOwnPage) {
  const std::string table = Table("T", 10, 20, 30,
                                  Section("header", {Line(10, "'H'")}) + "," +
                                      Section("detail", {Line(20, "'D ' + LIN.id")}) + "," +
                                      Section("footer", {Line(10, "'S' + SUM.TOT")}));
  for (const Mode& mode : kModes) {
    const Job run = RunJob(Template({table}, kSum, mode.twoPass), Records(3));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "D "), "D R0 | D R1 | D R2") << mode.name;
    EXPECT_EQ(Texts(run, "S"), "S1 | S3 | S6") << mode.name;
    EXPECT_EQ(Texts(run, "P"), PageTexts(3)) << mode.name;
    EXPECT_EQ(run.reason, "all-data-consumed") << mode.name;
  }
  // Logical documents of 2 and 1 records: each ends on its own last record.
  const std::string logical =
      R"(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":["doc"]})";
  const auto docs = Records(3, [](int i, Value& r) { r.Set("doc", i < 2 ? 1 : 2); });
  for (const Mode& mode : kModes) {
    const Job run = RunJob(Template({table}, kSum, mode.twoPass, 297, logical), docs);
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "D "), "D R0 | D R1 | D R2") << mode.name;
    EXPECT_EQ(Texts(run, "P"), "P1/2 | P2/2 | P1/1") << mode.name;
  }
}

// A record split over pages whose group header repeats: where the repeated header has no room
// (it is taller than the body), the record's last line goes on without it, on the last page.
TEST(TTableRender, ASplitRecordEndsTheDocumentWhereItsRepeatedHeaderHasNoRoom) {
  const std::string table = Table(
      "T", 10, 20, 30,
      Section("header", {Line(10, "'H'")}) + "," +
          Section("groupHeader", {Line(12, "'G ' + LIN.g", R"(,"lRepeatAsHeader":true)")}) + "," +
          Section("detail", {Line(6, "'D ' + LIN.id + '.0'", R"(,"lKeepTogether":false)"),
                             Line(6, "'D ' + LIN.id + '.1'")}) +
          "," + Section("footer", {Line(10, "'S' + SUM.TOT")}),
      R"(,"hGroup":{"cBreakExpression":"LIN.g"})");
  for (const Mode& mode : kModes) {
    const Job run = RunJob(Template({table}, kSum, mode.twoPass),
                           Records(1, [](int, Value& r) { r.Set("g", "x"); }));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "D "), " | D R0.0 | D R0.1") << mode.name;
    EXPECT_EQ(Texts(run, "G "), "G x |  | ") << mode.name;
    EXPECT_EQ(Texts(run, "P"), PageTexts(3)) << mode.name;
  }
}

// ---- Lines never fall on the last-page lines or the footer

// A 15 mm body, a footer line of 10 mm and one of 15 mm on the last page only: a record of
// 8 mm, whether it keeps together or not, prints on a first page and the last-page lines on
// a second one, never over each other.
TEST(TTableRender, ARecordNeverOverlapsTheLastPageLines) {
  for (const bool keep : {true, false}) {
    const std::string table = Table(
        "T", 10, 20, 35,
        Section("header", {Line(10, "'H'")}) + "," +
            Section("detail", {Line(8, "'D ' + LIN.id", keep ? "" : R"(,"lKeepTogether":false)")}) +
            "," +
            Section("footer",
                    {Line(10, "'S' + SUM.TOT"),
                     Line(15, "'RES ' + SUM.TOT", R"J(,"cConditionFormula":"LASTPAGE()")J")}));
    for (const Mode& mode : kModes) {
      const std::string name = std::string(mode.name) + (keep ? ", kept together" : "");
      const Job run = RunJob(Template({table}, kSum, mode.twoPass), Records(1));
      EXPECT_EQ(run.error, "") << name;
      EXPECT_EQ(Texts(run, "D "), "D R0 | ") << name;
      EXPECT_EQ(Texts(run, "RES"), " | RES 1") << name;
      EXPECT_EQ(Texts(run, "P"), PageTexts(2)) << name;
      ASSERT_EQ(run.pages.size(), 2u) << name;
      const Piece* record = Find(run.pages[0], "D R0");
      ASSERT_TRUE(record) << name;
      EXPECT_LE(record->y + record->height, Find(run.pages[0], "S1")->y + 0.001) << name;
    }
  }
}

// A group footer beside a record that went first on its page, with no room left under it,
// goes to the top of the next page; near the paper's edge as well.
TEST(TTableRender, AGroupFooterThatDoesNotFitGoesToTheNextPage) {
  struct Row {
    const char* name;
    double top, paper;
  } rows[] = {{"in the page", 20, 297}, {"at the paper's edge", 150, 180}};
  for (const Row& row : rows) {
    const std::string table = Table(
        "T", 10, row.top, 30,
        Section("header", {Line(10, "'H'")}) + "," +
            Section("groupHeader", {Line(2, "'G ' + LIN.g", R"(,"aResetAcumuladores":["GT"])")}) +
            "," + Section("groupFooter", {Line(8, "'F ' + LIN.g + ' ' + SUM.GT")}) + "," +
            Section("detail", {Line(6, "'D ' + LIN.id", R"(,"lKeepTogether":false)")}) + "," +
            Section("footer", {Line(10, "'S' + SUM.TOT")}),
        R"(,"hGroup":{"cBreakExpression":"LIN.g"})");
    const auto records = Records(4, [](int i, Value& r) { r.Set("g", i < 3 ? "g0" : "g1"); });
    for (const Mode& mode : kModes) {
      const std::string name = std::string(row.name) + ", " + mode.name;
      const Job run =
          RunJob(Template({table}, R"({"TOT":{"formula":"LIN.v"},"GT":{"formula":"LIN.v"}})",
                          mode.twoPass, row.paper),
                 records);
      EXPECT_EQ(run.error, "") << name;
      // R2 goes first on page 3 with no room under it for g0's footer, which opens page 4;
      // R3 and its group header then leave no room for g1's footer either.
      EXPECT_EQ(Texts(run, "D "), "D R0 | D R1 | D R2 |  | D R3 | ") << name;
      EXPECT_EQ(Texts(run, "F "), " |  |  | F g0 6 |  | F g1 4") << name;
      const double bodyEnd = row.top + 20;
      for (const Page& page : run.pages)
        for (const Piece& piece : page)
          if (piece.text.rfind("D ", 0) == 0 || piece.text.rfind("F ", 0) == 0) {
            EXPECT_LE(piece.y + piece.height, bodyEnd + 0.25) << name << " " << piece.text;
          }
    }
  }
}

// ---- Each table has a last page of its own

// TA lists all 10 records on page 1 and shows its total there, once; TB, beside it, runs to
// page 3 and shows its own there. On the pages after its last, TA draws nothing.
TEST(TTableRender, EveryListingTablePrintsItsLastPageLinesOnce) {
  auto table = [](const std::string& id, double left, double line) {
    return Table(id, left, 20, 60,
                 Section("detail", {Line(line, "'" + id + " ' + LIN.id")}) + "," +
                     Section("footer", {Line(5, "'TOTAL " + id + " ' + SUM.TOT",
                                             R"J(,"cConditionFormula":"LASTPAGE()")J")}));
  };
  for (const Mode& mode : kModes) {
    const Job run =
        RunJob(Template({table("A", 10, 5), table("B", 100, 15)}, kSum, mode.twoPass), Records(10));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "TOTAL A"), "TOTAL A 55 |  | ") << mode.name;
    EXPECT_EQ(Texts(run, "TOTAL B"), " |  | TOTAL B 55") << mode.name;
    EXPECT_EQ(Texts(run, "B R"), "B R0, B R1, B R2, B R3 | B R4, B R5, B R6, B R7 | B R8, B R9")
        << mode.name;
    EXPECT_EQ(Texts(run, "A R9"), "A R9 |  | ") << mode.name;
    for (size_t p = 1; p < run.pages.size(); ++p)
      for (const Piece& piece : run.pages[p])
        EXPECT_NE(piece.id.rfind("A", 0), 0u) << mode.name << " page " << p + 1 << " " << piece.id;
    EXPECT_EQ(Texts(run, "P"), PageTexts(3)) << mode.name;
  }
}

// A text that shows the page count is evaluated again once the count is known: in a table's
// lines its LASTPAGE still asks about that table's own last page.
TEST(TTableRender, PageCountTextsInATableReadItsOwnLastPage) {
  auto table = [](const std::string& id, double left, double line) {
    return Table(
        id, left, 20, 60,
        Section("detail", {Line(line, "'" + id + " ' + LIN.id")}) + "," +
            Section("footer", {Line(5, "IIF(LASTPAGE(), '" + id + " total ', '" + id +
                                           " sigue ') + SUM.TOT + ' de ' + TOTALPAGES()")}));
  };
  for (const Mode& mode : kModes) {
    const Job run =
        RunJob(Template({table("A", 10, 5), table("B", 100, 15)}, kSum, mode.twoPass), Records(10));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "A total"), "A total 55 de 4 |  |  | ") << mode.name;
    EXPECT_EQ(Texts(run, "B sigue"), "B sigue 6 de 4 | B sigue 21 de 4 | B sigue 45 de 4 | ")
        << mode.name;
    EXPECT_EQ(Texts(run, "B total"), " |  |  | B total 55 de 4") << mode.name;
  }
}

// TA holds its 10 records and its last-page line on page 1 whatever TB beside it does. TB
// holds 7 records a page; beside its 40 mm last-page line only 2: its second page shows R7
// and R8 as a page that is not its last, and R9 and the last-page line follow.
TEST(TTableRender, EachTableSplitsItsOwnLastPage) {
  auto table = [](const std::string& id, double left, double line, double last) {
    return Table(id, left, 20, 60,
                 Section("detail", {Line(line, "'" + id + " ' + LIN.id")}) + "," +
                     Section("footer", {Line(last, "'FIN " + id + " ' + SUM.TOT",
                                             R"J(,"cConditionFormula":"LASTPAGE()")J")}));
  };
  for (const Mode& mode : kModes) {
    const Job run = RunJob(
        Template({table("A", 10, 5, 5), table("B", 100, 8, 40)}, kSum, mode.twoPass), Records(10));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "A R"), "A R0, A R1, A R2, A R3, A R4, A R5, A R6, A R7, A R8, A R9 |  | ")
        << mode.name;
    EXPECT_EQ(Texts(run, "FIN A"), "FIN A 55 |  | ") << mode.name;
    EXPECT_EQ(Texts(run, "B R"), "B R0, B R1, B R2, B R3, B R4, B R5, B R6 | B R7, B R8 | B R9")
        << mode.name;
    EXPECT_EQ(Texts(run, "FIN B"), " |  | FIN B 55") << mode.name;
    EXPECT_EQ(run.reason, "all-data-consumed-after-lastpage-split") << mode.name;
  }
}

// ---- Repeated group headers

// Records of 60 mm in a 50 mm body: every page that begins inside the group, with a new
// record, a resumed one or one laid out line by line, shows the repeated header.
TEST(TTableRender, APageThatBeginsInsideAGroupRepeatsItsHeader) {
  struct Row {
    const char* name;
    std::vector<std::string> detail;
  } rows[] = {
      {"three lines of 20 mm",
       {Line(20, "'D ' + LIN.id + '.0'"), Line(20, "'D ' + LIN.id + '.1'"),
        Line(20, "'D ' + LIN.id + '.2'")}},
      {"one line of 60 mm", {Line(60, "'D ' + LIN.id + '.0'")}},
  };
  for (const Row& row : rows) {
    const std::string table = Table(
        "T", 10, 20, 70,
        Section("header", {Line(10, "'H'")}) + "," +
            Section("groupHeader", {Line(5, "'G ' + LIN.g", R"(,"lRepeatAsHeader":true)")}) + "," +
            Section("detail", row.detail) + "," + Section("footer", {Line(10, "'S' + SUM.TOT")}),
        R"(,"hGroup":{"cBreakExpression":"LIN.g"})");
    for (const Mode& mode : kModes) {
      const std::string name = std::string(row.name) + ", " + mode.name;
      const Job run = RunJob(Template({table}, kSum, mode.twoPass),
                             Records(3, [](int, Value& r) { r.Set("g", "g0"); }));
      EXPECT_EQ(run.error, "") << name;
      ASSERT_GE(run.pages.size(), 3u) << name;
      for (size_t p = 0; p < run.pages.size(); ++p) {
        // The first page starts the group; every other one repeats its header at the top.
        const Piece* header = Find(run.pages[p], "G g0");
        ASSERT_TRUE(header) << name << " page " << p + 1;
        EXPECT_NEAR(header->y, 30.0, 0.01) << name << " page " << p + 1;
      }
    }
  }
}

// ---- Nothing a table owes is lost in silence

const std::string kLogical = R"(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":["doc"]})";

// Table TA is shown only where its condition lets it be; its 20 mm record fills a 28 mm body,
// so its 10 mm last-page line waits for the next page. Where TA is hidden on that page, the
// run fails and says which table lost what; where it shows again later, the line prints there.
TEST(TTableRender, ATableHiddenWhereItsLinesWaitFailsTheRunAndNamesIt) {
  auto ta = [](const std::string& condition) {
    return Table("TA", 10, 20, 28,
                 Section("detail", {Line(20, "'A ' + LIN.id")}) + "," +
                     Section("footer", {Line(10, "'TOTAL A ' + SUM.TOT",
                                             R"J(,"cConditionFormula":"LASTPAGE()")J")}),
                 R"(,"cCondition":)" + Q(condition));
  };
  // TB: one record of eight 5 mm lines that may split, over two pages.
  std::vector<std::string> eight;
  for (int k = 0; k < 8; ++k)
    eight.push_back(
        Line(5, "'B ' + LIN.id + '." + std::to_string(k) + "'", R"(,"lKeepTogether":false)"));
  const std::string tb = Table("TB", 100, 20, 25, Section("detail", eight));
  const std::string waiting =
      "La tabla TA no ha impreso sus lineas de ultima pagina (su condicion o su capa la oculta en "
      "la pagina 2, donde esperaban).";
  struct Row {
    const char* name;
    std::vector<std::string> objects;
    int records;
    std::string error;  // "" for a run that prints TA's total
  } rows[] = {
      {"alone", {ta("PAGE() == 1")}, 1, waiting},
      {"beside a longer table", {ta("PAGE() == 1"), tb}, 1, waiting},
      {"hidden with records left",
       {ta("PAGE() == 1"), tb},
       3,
       "La tabla TA no ha impreso todos sus registros: 1 de 3 (su condicion o su capa la oculta "
       "en la pagina 2, donde seguia)."},
      {"shown again after the page it skips", {ta("PAGE() <> 2"), tb}, 1, ""},
  };
  for (const Row& row : rows) {
    for (const Mode& mode : kModes) {
      const std::string name = std::string(row.name) + ", " + mode.name;
      const Job run = RunJob(Template(row.objects, kSum, mode.twoPass), Records(row.records));
      EXPECT_EQ(run.error, row.error) << name;
      if (!row.error.empty()) {
        EXPECT_TRUE(run.pages.empty()) << name;
        // In logical documents the job names the document and what its run lost.
        const auto docs = Records(row.records, [](int, Value& r) { r.Set("doc", 1); });
        const Job logical = RunJob(Template(row.objects, kSum, mode.twoPass, 297, kLogical), docs);
        EXPECT_EQ(logical.error, "No se ha podido generar el documento logico 1: " + row.error)
            << name;
        EXPECT_TRUE(logical.pages.empty()) << name;
        continue;
      }
      EXPECT_EQ(Texts(run, "TOTAL A"), " |  | TOTAL A 1") << name;
      EXPECT_EQ(Texts(run, "A R"), "A R0 |  | ") << name;
    }
  }
}

// ---- A table that begins on a later page keeps every record

// "B R0, B R1, ..." for the records from..to of the table whose lines begin with `prefix`.
std::string Ids(const std::string& prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? ", " : "") + prefix + "R" + std::to_string(i);
  return out;
}

// Records of amount 1: what a table prints is also what its own sum counts.
std::vector<Value> Ones(int n, const std::function<void(int, Value&)>& more = nullptr) {
  return Records(n, [&](int i, Value& r) {
    r.Set("v", 1);
    if (more) more(i, r);
  });
}

// A table of 5 mm records with its own total under them: `height` 30 holds five a page.
std::string Listing(const std::string& id, double left, double height, const std::string& extra) {
  return Table(id, left, 20, height,
               Section("detail", {Line(5, "'" + id + " ' + LIN.id")}) + "," +
                   Section("footer", {Line(5, "'T" + id + " ' + SUM.TOT")}),
               extra);
}

const std::string kLayerAfterPage1 = R"(,"hLayers":[{},{"nId":1,"cCondition":"PAGE() > 1"}])";

// Table B lists the records beside table A (or alone, after a cover page) but is hidden on
// its first pages, by its condition or by its layer's: where it first shows it begins at its
// own first record with its own sums, and the run goes on until it has printed them all.
// Hidden, it is waited for up to ten pages in a row; one that never shows fails the run.
TEST(TTableRender, ATableThatBeginsOnALaterPageKeepsEveryRecord) {
  const std::string a = Listing("A", 10, 30, "");
  auto b = [](const std::string& condition) {
    return Listing("B", 100, 30, R"(,"cCondition":)" + Q(condition));
  };
  const std::string onLayer = Listing("B", 100, 30, R"(,"nLayerId":1)");
  const std::string bPages = Ids("B ", 0, 4) + " | " + Ids("B ", 5, 9) + " | " + Ids("B ", 10, 11);
  const std::string totals = "TB 5 | TB 10 | TB 12";
  std::string tenCovers, tenEmpty;
  for (int p = 0; p < 10; ++p) tenCovers += " | ";
  struct Row {
    const char* name;
    std::vector<std::string> objects;
    std::string layers, records, sums, error;
  } rows[] = {
      {"beside a table, from page 2", {a, b("PAGE() > 1")}, "", " | " + bPages, " | " + totals, ""},
      {"beside a table, from page 3",
       {a, b("PAGE() > 2")},
       "",
       " |  | " + bPages,
       " |  | " + totals,
       ""},
      {"beside a table, on a layer",
       {a, onLayer},
       kLayerAfterPage1,
       " | " + bPages,
       " | " + totals,
       ""},
      {"after the other table has finished",
       {Listing("A", 10, 80, ""), b("PAGE() > 1")},
       "",
       " | " + bPages,
       " | " + totals,
       ""},
      {"alone, after a cover page", {b("PAGE() > 1")}, "", " | " + bPages, " | " + totals, ""},
      {"alone, on a layer", {onLayer}, kLayerAfterPage1, " | " + bPages, " | " + totals, ""},
      {"alone, after ten pages",
       {b("PAGE() > 10")},
       "",
       tenCovers + bPages,
       tenCovers + totals,
       ""},
      {"alone, never shown within ten pages",
       {b("PAGE() > 11")},
       "",
       "",
       "",
       "La tabla B no ha impreso todos sus registros: 0 de 12 (su condicion o su capa la oculta "
       "en la pagina 1, donde empezaba)."},
      {"beside a table, never shown",
       {a, b("PAGE() > 30")},
       "",
       "",
       "",
       "La tabla B no ha impreso todos sus registros: 0 de 12 (su condicion o su capa la oculta "
       "en la pagina 1, donde empezaba)."},
  };
  for (const Row& row : rows) {
    for (const Mode& mode : kModes) {
      const std::string name = std::string(row.name) + ", " + mode.name;
      const Job run = RunJob(Template(row.objects, kSum, mode.twoPass, 297, row.layers), Ones(12));
      EXPECT_EQ(run.error, row.error) << name;
      EXPECT_EQ(Texts(run, "B "), row.records) << name;
      EXPECT_EQ(Texts(run, "TB "), row.sums) << name;
      if (!row.error.empty()) continue;
      EXPECT_EQ(run.warnings, "[]") << name;
      EXPECT_EQ(run.reason, "all-data-consumed") << name;
      EXPECT_EQ(Texts(run, "P"), PageTexts(run.pages.size())) << name;
    }
  }
}

// In logical documents of 7 and 5 records, B is hidden on each document's first page: each
// document prints all its records in B, from its own first one, with B's own sums.
TEST(TTableRender, ATableThatBeginsOnALaterPageKeepsEveryRecordOfEachDocument) {
  const std::string b = Listing("B", 100, 30, R"(,"cCondition":"PAGE() > 1")");
  const std::string onLayer = Listing("B", 100, 30, R"(,"nLayerId":1)");
  const std::string records =
      " | " + Ids("B ", 0, 4) + " | " + Ids("B ", 5, 6) + " |  | " + Ids("B ", 7, 11);
  struct Row {
    const char* name;
    std::vector<std::string> objects;
    std::string layers;
  } rows[] = {
      {"beside a table", {Listing("A", 10, 30, ""), b}, ""},
      {"beside a table, on a layer", {Listing("A", 10, 30, ""), onLayer}, kLayerAfterPage1},
      {"alone, after a cover page", {b}, ""},
      {"alone, on a layer", {onLayer}, kLayerAfterPage1},
  };
  const auto docs = Ones(12, [](int i, Value& r) { r.Set("doc", i < 7 ? 1 : 2); });
  for (const Row& row : rows) {
    for (const Mode& mode : kModes) {
      const std::string name = std::string(row.name) + ", " + mode.name;
      const Job run =
          RunJob(Template(row.objects, kSum, mode.twoPass, 297, row.layers + kLogical), docs);
      EXPECT_EQ(run.error, "") << name;
      EXPECT_EQ(Texts(run, "B "), records) << name;
      EXPECT_EQ(Texts(run, "TB "), " | TB 5 | TB 7 |  | TB 5") << name;
      EXPECT_EQ(Texts(run, "P"), "P1/3 | P2/3 | P3/3 | P1/2 | P2/2") << name;
      EXPECT_EQ(run.warnings, "[]") << name;
    }
  }
  // One that never shows in a document fails the job, which names the document and the table.
  const Job never = RunJob(Template({Listing("B", 100, 30, R"(,"cCondition":"PAGE() > 11")")}, kSum,
                                    false, 297, kLogical),
                           docs);
  EXPECT_EQ(never.error,
            "No se ha podido generar el documento logico 1: La tabla B no ha impreso todos sus "
            "registros: 0 de 7 (su condicion o su capa la oculta en la pagina 1, donde empezaba).");
}

// ---- Alternative layouts

// The pieces of two runs differ: where first, or "" when they are the same.
std::string Difference(const Job& a, const Job& b) {
  if (a.pages.size() != b.pages.size())
    return std::to_string(a.pages.size()) + " pages vs " + std::to_string(b.pages.size());
  for (size_t p = 0; p < a.pages.size(); ++p) {
    if (a.pages[p].size() != b.pages[p].size()) return "page " + std::to_string(p + 1) + " size";
    for (size_t o = 0; o < a.pages[p].size(); ++o) {
      const Piece& x = a.pages[p][o];
      const Piece& y = b.pages[p][o];
      if (x.id != y.id || x.text != y.text || x.y != y.y || x.height != y.height)
        return "page " + std::to_string(p + 1) + ": " + x.id + " " + x.text + " vs " + y.id + " " +
               y.text;
    }
  }
  return "";
}

// Two tables over the same records, one chosen per job by a header variable (by their own
// conditions, by their layers', or by a variable changed only at the first record): the
// other is hidden for the whole run, so the pages are those of the report without it, with no
// wait and no warning. A table whose condition reads a variable that changes later in the run
// may show where it changes, and is waited for.
TEST(TTableRender, AlternativeLayoutsChosenByAHeaderVariableStayAsTheyAre) {
  auto listing = [](const std::string& id, const std::string& extra) {
    return Listing(id, 10, 30, extra);
  };
  const std::string byCondition[] = {listing("A", R"(,"cCondition":"CAB.tipo == 'A'")"),
                                     listing("B", R"(,"cCondition":"CAB.tipo == 'B'")")};
  const std::string byLayer[] = {listing("A", R"(,"nLayerId":1)"),
                                 listing("B", R"(,"nLayerId":2)")};
  const std::string layers =
      R"(,"hLayers":[{},{"nId":1,"cCondition":"CAB.tipo == 'A'"},)"
      R"J({"nId":2,"cCondition":"Upper(CAB.tipo) == 'B' .AND. Len(CAB.tipo) > 0"}])J";
  auto header = [](const std::string& tipo) {
    return [tipo](TKXEngine& e) { e.SendDataVar(Value("CAB"), Value::NewMap({{"tipo", tipo}})); };
  };
  auto atFirstRecord = [](const std::string& tipo) {
    return [tipo](TKXEngine& e) {
      e.SendDataVar(Value("CAB"), Value::NewMap({{"tipo", "?"}}));
      e.SendDataVarAt(Value(0), Value("CAB"), Value::NewMap({{"tipo", tipo}}));
    };
  };
  struct Row {
    const char* name;
    const std::string* tables;
    std::string layers;
    bool changedAtFirst;
  } rows[] = {
      {"by their conditions", byCondition, "", false},
      {"by their layers", byLayer, layers, false},
      {"by a change at the first record", byCondition, "", true},
  };
  for (const Row& row : rows) {
    for (const bool logical : {false, true}) {
      for (const Mode& mode : kModes) {
        for (const int chosen : {0, 1}) {
          const std::string tipo = chosen ? "B" : "A";
          const std::string name = std::string(row.name) + ", " + tipo + ", " + mode.name +
                                   (logical ? ", logical documents" : "");
          const std::string extra = row.layers + (logical ? kLogical : "");
          const auto records = Ones(12, [](int i, Value& r) { r.Set("doc", i < 7 ? 1 : 2); });
          const auto setup = row.changedAtFirst
                                 ? std::function<void(TKXEngine&)>(atFirstRecord(tipo))
                                 : header(tipo);
          const Job both =
              RunJob(Template({row.tables[0], row.tables[1]}, kSum, mode.twoPass, 297, extra),
                     records, setup);
          const Job alone = RunJob(Template({row.tables[chosen]}, kSum, mode.twoPass, 297, extra),
                                   records, setup);
          EXPECT_EQ(both.error, "") << name;
          EXPECT_EQ(both.warnings, "[]") << name;
          EXPECT_EQ(Difference(both, alone), "") << name;
          EXPECT_EQ(Texts(both, tipo + " R").empty(), false) << name;
          EXPECT_EQ(both.pages.size(), 3u) << name;
        }
      }
    }
  }
  // A variable the run changes after its first record may show the table later: it is waited
  // for, and where the change shows it (A has printed record 5 on page 2) it begins at its
  // own first record.
  const Job changed = RunJob(
      Template({byCondition[0], listing("B", R"(,"cCondition":"CAB.modo == 'B'")")}, kSum, false),
      Ones(12), [](TKXEngine& e) {
        e.SendDataVar(Value("CAB"), Value::NewMap({{"tipo", "A"}, {"modo", "A"}}));
        e.SendDataVarAt(Value(5), Value("CAB"), Value::NewMap({{"modo", "B"}}));
      });
  EXPECT_EQ(changed.error, "");
  EXPECT_EQ(Texts(changed, "B "),
            " | " + Ids("B ", 0, 4) + " | " + Ids("B ", 5, 9) + " | " + Ids("B ", 10, 11));
  EXPECT_EQ(Texts(changed, "TB "), " | TB 5 | TB 10 | TB 12");
}

// ---- The footer as drawn never covers the page's records

// 5 mm records of amount 1 in a 30 mm box whose footer shows a second line once the sum
// passes a bound: the records are laid out against the footer the page's final sums show,
// whether it stands at the bottom of the box or under the records. A line shown only at one
// sum, which comes and goes as records move, ends the layout all the same.
TEST(TTableRender, AFooterLineThatASumShowsNeverCoversARecord) {
  struct Row {
    const char* name;
    std::string condition, extra, records, shown;
  } rows[] = {
      {"above a bound", "SUM.TOT > 2", "", "D R0, D R1, D R2, D R3 | D R4, D R5",
       "S4, X4 | S6, X6"},
      {"above a bound, under the records", "SUM.TOT > 2", R"(,"lFooterOnBottom":false)",
       "D R0, D R1, D R2, D R3 | D R4, D R5", "S4, X4 | S6, X6"},
      {"at one sum only", "SUM.TOT == 5", "", "D R0, D R1, D R2, D R3 | D R4, D R5", "S4 | S6"},
  };
  for (const Row& row : rows) {
    const std::string table = Table(
        "T", 10, 20, 30,
        Section("detail", {Line(5, "'D ' + LIN.id")}) + "," +
            Section("footer",
                    {Line(5, "'S' + SUM.TOT"),
                     Line(5, "'X' + SUM.TOT", R"(,"cConditionFormula":)" + Q(row.condition))}),
        row.extra);
    for (const Mode& mode : kModes) {
      const std::string name = std::string(row.name) + ", " + mode.name;
      const Job run = RunJob(Template({table}, kSum, mode.twoPass),
                             Records(6, [](int, Value& r) { r.Set("v", 1); }));
      EXPECT_EQ(run.error, "") << name;
      EXPECT_EQ(Texts(run, "D "), row.records) << name;
      std::string shown;
      for (size_t p = 0; p < run.pages.size(); ++p) {
        double footerTop = 1e9, lowest = 0;
        std::string texts;
        for (const Piece& piece : run.pages[p]) {
          if (piece.id.rfind("T_footer_", 0) == 0 && piece.id.find("_text") != std::string::npos) {
            footerTop = std::min(footerTop, piece.y);
            texts += (texts.empty() ? "" : ", ") + piece.text;
          }
          if (piece.text.rfind("D ", 0) == 0) lowest = std::max(lowest, piece.y + piece.height);
        }
        EXPECT_LE(lowest, footerTop + 0.001) << name << " page " << p + 1;
        shown += (p ? " | " : "") + texts;
      }
      EXPECT_EQ(shown, row.shown) << name;
    }
  }
}

// ---- A line its own sums make taller than the body

// A 50 mm box: a 5 mm header, records of one 30 mm line and amount 6, a footer line "S" of
// 5 mm and one of 15 mm shown once the sum passes 5. Each record fits the 40 mm body the
// plain footer leaves, but not the 25 mm one beside the line its own sum switches on: it
// counts as taller than the body, so it goes first on its page over the footer, under its
// group's header lines (its own or the repeated ones), and never beside the last-page line.
TEST(TTableRender, ALineItsOwnSumsMakeTallerThanTheBodyGoesFirstOnItsPage) {
  const std::string footer = R"("footer":{"aLines":[)" + Line(5, "'S' + SUM.TOT") + "," +
                             Line(15, "'X' + SUM.TOT", R"(,"cConditionFormula":"SUM.TOT > 5")");
  const std::string last =
      "," + Line(5, "'FIN ' + SUM.TOT", R"J(,"cConditionFormula":"LASTPAGE()")J");
  const std::string group =
      Section("groupHeader", {Line(5, "'G ' + LIN.g", R"(,"lRepeatAsHeader":true)")}) + ",";
  struct Row {
    const char* name;
    std::string sections, extra, details, groups, fins, sums;
    double top;  // of each record's line
  } rows[] = {
      {"alone", footer + "]}", "", "D R0 | D R1 | D R2", " |  | ", " |  | ", "X6 | X12 | X18", 15},
      {"under its group's header lines", group + footer + "]}",
       R"(,"hGroup":{"cBreakExpression":"LIN.g"})", "D R0 | D R1 | D R2", "G x | G x | G x",
       " |  | ", "X6 | X12 | X18", 20},
      {"before the last-page line", footer + last + "]}", "", "D R0 | D R1 | D R2 | ", " |  |  | ",
       " |  |  | FIN 18", "X6 | X12 | X18 | X18", 15},
  };
  for (const Row& row : rows) {
    for (const bool bottom : {true, false}) {
      const std::string table =
          Table("T", 10, 10, 50,
                Section("header", {Line(5, "'H'")}) + "," +
                    Section("detail", {Line(30, "'D ' + LIN.id")}) + "," + row.sections,
                row.extra + (bottom ? "" : R"(,"lFooterOnBottom":false)"));
      for (const Mode& mode : kModes) {
        const std::string name =
            std::string(row.name) + (bottom ? "" : ", under the records") + ", " + mode.name;
        const Job run = RunJob(Template({table}, kSum, mode.twoPass), Records(3, [](int, Value& r) {
                                 r.Set("v", 6);
                                 r.Set("g", "x");
                               }));
        EXPECT_EQ(run.error, "") << name;
        EXPECT_EQ(Texts(run, "D "), row.details) << name;
        EXPECT_EQ(Texts(run, "G "), row.groups) << name;
        EXPECT_EQ(Texts(run, "FIN"), row.fins) << name;
        EXPECT_EQ(Texts(run, "X"), row.sums) << name;
        for (size_t p = 0; p < 3 && p < run.pages.size(); ++p) {
          const Piece* d = Find(run.pages[p], "D R" + std::to_string(p));
          ASSERT_TRUE(d) << name;
          EXPECT_EQ(d->y, row.top) << name;
        }
      }
    }
  }
}

// ---- Last-page lines never stand over a line taller than the body

// A 37 mm box with a 6 mm header, a 9 mm footer line and a 17 mm one on the last page only
// (a 22 mm body): a line of 26 mm goes first on its page, over the plain footer, and the
// last-page lines go on the page after it.
TEST(TTableRender, ALineTallerThanTheBodyLeavesTheLastPageLinesToTheNextPage) {
  const std::string header = Section("header", {Line(6, "'H'")});
  const std::string footer =
      Section("footer", {Line(9, "'S' + SUM.TOT"),
                         Line(17, "'RES ' + SUM.TOT", R"J(,"cConditionFormula":"LASTPAGE()")J")});
  struct Row {
    const char* name;
    std::string sections, extra, details, groupFooters, lastPageLines;
  } rows[] = {
      {"a detail line", Section("detail", {Line(26, "'D ' + LIN.id")}), "", "D R0 | ", " | ",
       " | RES 1"},
      {"after a line on the page before, under the records",
       Section("detail", {Line(9, "'D ' + LIN.id + '.0'"), Line(26, "'D ' + LIN.id + '.1'")}),
       R"(,"lFooterOnBottom":false)", "D R0.0 | D R0.1 | ", " |  | ", " |  | RES 1"},
      {"a group footer line",
       Section("detail", {Line(5, "'D ' + LIN.id")}) + "," +
           Section("groupFooter", {Line(26, "'F ' + LIN.g")}),
       R"(,"hGroup":{"cBreakExpression":"LIN.g"})", "D R0 |  | ", " | F x | ", " |  | RES 1"},
  };
  for (const Row& row : rows) {
    const std::string table =
        Table("T", 10, 20, 37, header + "," + row.sections + "," + footer, row.extra);
    for (const Mode& mode : kModes) {
      const std::string name = std::string(row.name) + ", " + mode.name;
      const Job run = RunJob(Template({table}, kSum, mode.twoPass),
                             Records(1, [](int, Value& r) { r.Set("g", "x"); }));
      EXPECT_EQ(run.error, "") << name;
      EXPECT_EQ(Texts(run, "D "), row.details) << name;
      EXPECT_EQ(Texts(run, "F "), row.groupFooters) << name;
      EXPECT_EQ(Texts(run, "RES"), row.lastPageLines) << name;
      EXPECT_EQ(run.reason, "all-data-consumed-after-lastpage-split") << name;
    }
  }
}

// ---- Repeated group headers

// A 29 mm box: an 8 mm header, a 3 mm repeated group header, 2 mm records, a 9 mm group
// footer, a 10 mm footer and a 6 mm last-page line. The record's group footer does not fit
// beside it; on the next page it does not fit the last page's 5 mm body, so it goes first on
// a page that is not the last (without the repeated header, for which there is no room), and
// the last-page line follows on its own page.
TEST(TTableRender, AGroupFooterThatDoesNotFitTheLastPageGoesToThePageBefore) {
  const std::string table =
      Table("T", 10, 12, 29,
            Section("header", {Line(8, "'H'")}) + "," +
                Section("groupHeader", {Line(3, "'G ' + LIN.g", R"(,"lRepeatAsHeader":true)")}) +
                "," + Section("detail", {Line(2, "'D ' + LIN.id")}) + "," +
                Section("groupFooter", {Line(9, "'F ' + LIN.g")}) + "," +
                Section("footer",
                        {Line(10, "'S' + SUM.TOT"),
                         Line(6, "'RES ' + SUM.TOT", R"J(,"cConditionFormula":"LASTPAGE()")J")}),
            R"(,"hGroup":{"cBreakExpression":"LIN.g"})");
  for (const Mode& mode : kModes) {
    const Job run = RunJob(Template({table}, kSum, mode.twoPass),
                           Records(1, [](int, Value& r) { r.Set("g", "g0"); }));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "G "), "G g0 |  | ") << mode.name;
    EXPECT_EQ(Texts(run, "F "), " | F g0 | ") << mode.name;
    EXPECT_EQ(Texts(run, "RES"), " |  | RES 1") << mode.name;
    for (const Page& page : run.pages) {
      const Piece* f = Find(page, "F g0");
      const Piece* footer = Find(page, "S1");
      if (f && footer) {
        EXPECT_LE(f->y + f->height, footer->y + 0.001) << mode.name;
      }
    }
  }
}

// Two levels whose header lines both repeat: a page that begins a new inner group inside an
// outer one that goes on shows the outer level's line above the inner group's own.
TEST(TTableRender, APageThatBeginsAnInnerGroupRepeatsTheOuterHeader) {
  const std::string repeat = R"(,"lRepeatAsHeader":true,"cGroupExpression":)";
  const std::string table =
      Table("T", 10, 20, 60,
            Section("header", {Line(6, "'H'")}) + "," +
                Section("groupHeader", {Line(5, "'P ' + LIN.g", repeat + Q("LIN.g")),
                                        Line(5, "'G ' + LIN.h", repeat + Q("LIN.h"))}) +
                "," + Section("detail", {Line(10, "'D ' + LIN.id")}) + "," +
                Section("footer", {Line(6, "'S' + SUM.TOT")}),
            R"(,"hGroup":{"aBreakExpressions":["LIN.g","LIN.h"]})");
  for (const Mode& mode : kModes) {
    const Job run = RunJob(Template({table}, kSum, mode.twoPass), Records(6, [](int i, Value& r) {
                             r.Set("g", "x");
                             r.Set("h", i < 3 ? "g1" : "g2");
                           }));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "P ") + " / " + Texts(run, "G "), "P x | P x / G g1 | G g2") << mode.name;
    ASSERT_EQ(run.pages.size(), 2u) << mode.name;
    const Piece* outer = Find(run.pages[1], "P x");
    const Piece* inner = Find(run.pages[1], "G g2");
    ASSERT_TRUE(outer && inner) << mode.name;
    EXPECT_LT(outer->y, inner->y) << mode.name;
    EXPECT_EQ(Texts(run, "D "), "D R0, D R1, D R2 | D R3, D R4, D R5") << mode.name;
  }
}

// ---- Tables that list no records

// A table whose detail section is misnamed lists no record: its LASTPAGE is the document's
// last page, in its line conditions as in its cells, in a run of one document or of several.
TEST(TTableRender, ATableThatListsNoRecordsReadsTheDocumentsLastPage) {
  const std::string table = Table(
      "T", 10, 20, 60,
      Section("header", {Line(6, "'H ' + IIF(LASTPAGE(), 'ultima', 'no')")}) + "," +
          Section("details", {Line(10, "'D ' + LIN.id")}) + "," +
          Section(
              "footer",
              {Line(6, "'Suma y sigue ' + SUM.TOT", R"J(,"cConditionFormula":"NOT LASTPAGE()")J"),
               Line(6, "'TOTAL ' + SUM.TOT", R"J(,"cConditionFormula":"LASTPAGE()")J")}));
  for (const Mode& mode : kModes) {
    const Job run = RunJob(Template({table}, kSum, mode.twoPass), Records(3));
    EXPECT_EQ(run.error, "") << mode.name;
    EXPECT_EQ(Texts(run, "H ") + " / " + Texts(run, "TOTAL") + " / " + Texts(run, "Suma"),
              "H ultima / TOTAL 0 / ")
        << mode.name;
    const Job logical = RunJob(Template({table}, kSum, mode.twoPass, 297, kLogical),
                               Records(3, [](int i, Value& r) { r.Set("doc", i < 2 ? 1 : 2); }));
    EXPECT_EQ(logical.error, "") << mode.name;
    EXPECT_EQ(Texts(logical, "TOTAL") + " / " + Texts(logical, "Suma"), "TOTAL 0 | TOTAL 0 /  | ")
        << mode.name;
  }
}

// ---- Generated reports

// The page conditions a generated table may have: on which pages it shows, and whether it
// stays hidden from a page on.
struct PageCondition {
  const char* formula;
  bool (*shown)(int64_t page);
  bool forGood;  // hidden on one page, hidden on every page after it
};
const PageCondition kPageConditions[] = {
    {"PAGE() <> 2", [](int64_t p) { return p != 2; }, false},
    {"PAGE() <> 3", [](int64_t p) { return p != 3; }, false},
    {"PAGE() == 1", [](int64_t p) { return p == 1; }, true},
    {"PAGE() < 3", [](int64_t p) { return p < 3; }, true},
    // Hidden on the first pages: the table begins on a later page.
    {"PAGE() > 1", [](int64_t p) { return p > 1; }, false},
    {"PAGE() > 2", [](int64_t p) { return p > 2; }, false},
};

// One generated table and what its pages must show.
struct GenTable {
  std::string id;
  double top = 20, height = 0;
  std::vector<double> detail;           // detail line heights
  int levels = 0;                       // group levels: 0, 1 (LIN.g) or 2 (LIN.g, then LIN.h)
  double headers[2] = {0, 0};           // group header line heights, outer level first
  bool repeats[2] = {false, false};     // which of them repeat
  bool outerShownAbove3 = false;        // the outer footer shows only for a group total above 3
  bool sumLine = false;                 // a footer line "<id>S <sum>"
  int shownBySum = 0;                   // a footer line "<id>X <sum>": 0 none; shown when the
  int bound = 0;                        // sum is 1: above the bound, 2: a multiple of it
  double shownHeight = 0;               // its height
  bool lastPageLine = false;            // a footer line "<id>FIN <sum>" under LASTPAGE()
  const PageCondition* page = nullptr;  // the table's own condition, if any

  bool ShownBySum(int64_t sum) const { return shownBySum == 1 ? sum > bound : sum % bound == 0; }
};

// Where a piece stands, read from its id: the table, the kind of line and its record.
struct LineRect {
  std::string kind;  // "header", "footer", "detail", "groupHeader", "groupFooter", ...
  double y, height;
  int64_t record;  // -1 for the header and footer
};

// The table, the section and the record of a line's rectangle, from its id
// "T_section[_rN]_line_K".
bool LineOf(const std::string& id, std::string& table, std::string& section, int64_t& record) {
  const size_t at = id.find("_line_");
  if (id.size() < 3 || id[1] != '_' || at == std::string::npos ||
      id.find_first_not_of("0123456789", at + 6) != std::string::npos)
    return false;
  table = id.substr(0, 1);
  section = id.substr(2, at - 2);
  record = -1;
  if (const size_t r = section.find("_r"); r != std::string::npos) {
    record = std::stoll(section.substr(r + 2));
    section.resize(r);
  }
  return true;
}

// The line rectangles of each table on a page, top to bottom.
std::map<std::string, std::vector<LineRect>> LinesOf(const Page& page) {
  std::map<std::string, std::vector<LineRect>> lines;
  std::string table, section;
  int64_t record = -1;
  for (const Piece& piece : page)
    if (LineOf(piece.id, table, section, record))
      lines[table].push_back({section, piece.y, piece.height, record});
  for (auto& [id, rects] : lines)
    std::stable_sort(rects.begin(), rects.end(),
                     [](const LineRect& a, const LineRect& b) { return a.y < b.y; });
  return lines;
}

// A table's body on a page, from the header and footer lines drawn there.
struct Body {
  double start, limit, footer;
};
Body BodyOf(const GenTable& t, const std::vector<LineRect>& rects) {
  Body b{t.top, 0, 0};
  for (const LineRect& r : rects) {
    if (r.kind == "header") b.start = std::max(b.start, r.y + r.height);
    if (r.kind == "footer") b.footer += r.height;
  }
  b.limit = std::max(b.start, t.top + t.height - b.footer);
  return b;
}

bool OnPage(const Page& page, const std::string& prefix) {
  for (const Piece& piece : page)
    if (piece.text.rfind(prefix, 0) == 0) return true;
  return false;
}

// Every body line of each table lies between its header and its footer; a line taller than
// the body may pass below it only where it goes first on its page (under group header lines
// alone), and never on the page that shows the table's last-page line.
void ExpectLinesInsideTheirBodies(const Job& run, const std::vector<GenTable>& tables,
                                  const std::string& name) {
  constexpr double kTol = 0.26;
  for (size_t p = 0; p < run.pages.size(); ++p) {
    auto lines = LinesOf(run.pages[p]);
    for (const GenTable& t : tables) {
      const std::vector<LineRect>& rects = lines[t.id];
      const Body body = BodyOf(t, rects);
      const bool last = OnPage(run.pages[p], t.id + "FIN");
      bool onlyHeaders = true;
      for (const LineRect& r : rects) {
        if (r.kind == "header" || r.kind == "footer") continue;
        const std::string where = name + " page " + std::to_string(p + 1) + " table " + t.id + " " +
                                  r.kind + " at " + std::to_string(r.y);
        EXPECT_GE(r.y, body.start - kTol) << where;
        const bool tallFirst = onlyHeaders && !last && r.height > body.limit - body.start + kTol;
        if (!tallFirst) {
          EXPECT_LE(r.y + r.height, body.limit + kTol) << where;
        }
        if (r.kind != "groupHeader" && r.kind != "groupHeaderRepeat") onlyHeaders = false;
      }
    }
  }
}

// The page's number in its document, from its text "P<number>/<total>".
int64_t PageNumber(const Page& page) {
  for (const Piece& piece : page)
    if (piece.id == "pg") return std::stoll(piece.text.substr(1));
  return 0;
}

// The footer line a sum shows is there exactly when the page's final sum, which the line
// beside it shows, calls for it; a table is drawn only on the pages its condition allows.
void ExpectFootersAndPagesAsShown(const Job& run, const std::vector<GenTable>& tables,
                                  const std::string& name) {
  for (size_t p = 0; p < run.pages.size(); ++p) {
    const Page& page = run.pages[p];
    for (const GenTable& t : tables) {
      const std::string where = name + " page " + std::to_string(p + 1) + " table " + t.id;
      if (t.page && !t.page->shown(PageNumber(page))) {
        for (const Piece& piece : page)
          EXPECT_FALSE(piece.id == t.id || piece.id.rfind(t.id + "_", 0) == 0)
              << where << ": " << piece.id;
      }
      if (!t.sumLine || !t.shownBySum) continue;
      std::string sum, shown;
      for (const Piece& piece : page) {
        if (piece.text.rfind(t.id + "S ", 0) == 0) sum = piece.text.substr(3);
        if (piece.text.rfind(t.id + "X ", 0) == 0) shown = piece.text.substr(3);
      }
      if (sum.empty()) continue;
      EXPECT_EQ(shown, t.ShownBySum(std::stoll(sum)) ? sum : "") << where;
    }
  }
}

// A page that begins inside a group shows its repeated header lines above its first record
// where they fit beside that record's own group header lines and its first line: every
// level's lines where every level goes on, the outer level's above a new inner group. A
// record's line taller than the body beside the footer its page ends with goes first on its
// page all the same, under the header lines that belong above it (its group's own, the
// repeated ones) where those fit.
// `firsts`: per page, the index in the job of its document's first record (the ids of a
// logical document's pieces count its records from its first).
void ExpectRepeatedHeaders(const Job& run, const std::vector<GenTable>& tables,
                           const std::vector<Value>& records, const std::vector<int64_t>& firsts,
                           const std::string& name) {
  // Each table's lines on the last page it was drawn on.
  std::map<std::string, std::vector<LineRect>> before;
  for (size_t p = 0; p < run.pages.size(); ++p) {
    auto lines = LinesOf(run.pages[p]);
    for (auto& [id, rects] : lines)
      for (LineRect& r : rects)
        if (r.record >= 0) r.record += firsts[p];
    for (const GenTable& t : tables) {
      const std::vector<LineRect>& rects = lines[t.id];
      if (rects.empty()) continue;
      std::vector<LineRect> body;
      for (const LineRect& r : rects)
        if (r.kind != "header" && r.kind != "footer") body.push_back(r);
      const int64_t r = body.empty() ? -1 : body.front().record;
      // A record resumed from the table's page before goes on as it began there.
      bool resumed = false;
      for (const LineRect& b : before[t.id]) resumed = resumed || b.record == r;
      before[t.id] = rects;
      if (t.levels == 0 || r < 0 || resumed) continue;
      const Value& cur = records[static_cast<size_t>(r)];
      const Value* prev = r > firsts[p] ? &records[static_cast<size_t>(r - 1)] : nullptr;
      const bool outer = prev && ValueString(prev->Get("g")) == ValueString(cur.Get("g"));
      const bool inner =
          outer && (t.levels == 1 || ValueString(prev->Get("h")) == ValueString(cur.Get("h")));
      const bool every = outer && inner;
      const bool repeat =
          outer && (every ? t.repeats[0] || t.repeats[1] : static_cast<bool>(t.repeats[0]));
      const double repeated =
          repeat ? t.headers[0] + (every && t.levels == 2 ? t.headers[1] : 0) : 0;
      const double own = !outer  ? t.headers[0] + (t.levels == 2 ? t.headers[1] : 0)
                         : every ? 0
                                 : t.headers[1];
      const Body drawn = BodyOf(t, rects);
      Body room = drawn;
      // The footer its records were laid out against may have held the line a sum shows.
      if (t.shownBySum && !OnPage(run.pages[p], t.id + "X ")) room.limit -= t.shownHeight;
      // The line is the record's whole detail, printed here: the page ends with its sums.
      const double first = t.detail.front();
      bool printed = false;
      for (const LineRect& b : body) printed = printed || (b.kind == "detail" && b.record == r);
      const bool tall = t.detail.size() == 1 && printed && first > drawn.limit - drawn.start + 0.26;
      if (!repeat && !(tall && own > 0)) continue;
      if (repeated + own + (tall ? 0 : first) > room.limit - room.start + 0.2) continue;
      const std::string where = name + " page " + std::to_string(p + 1) + " table " + t.id;
      const Piece* outerLine = Find(run.pages[p], t.id + "H" + ValueString(cur.Get("g")));
      const Piece* innerLine =
          t.levels == 2 ? Find(run.pages[p], t.id + "H" + ValueString(cur.Get("h"))) : nullptr;
      if (repeat || !outer) {
        ASSERT_TRUE(outerLine) << where;
      }
      if (t.levels == 2) {
        ASSERT_TRUE(innerLine) << where;
        if (outerLine) {
          EXPECT_LT(outerLine->y, innerLine->y) << where;
        }
      }
    }
  }
}

// A report of one to three tables listing the job's records side by side, and its records.
struct GenReport {
  std::vector<GenTable> tables;
  std::vector<std::string> objects;
  std::string sums;
  std::string layers;  // the template's "hLayers", with the layers that hide tables
  bool docLast = false;
  // Now and then a table that the header variable hides for the whole run (an alternative
  // layout not chosen), at its place among the objects.
  std::string alternative;
  size_t alternativeAt = 0;
  bool logical = false;  // the records form logical documents, each of whole outer groups
  std::vector<Value> records;
  std::vector<std::pair<std::string, int>> outer, inner;  // group names and totals, in order
  std::vector<int> documents;                             // each logical document's total
  std::vector<int64_t> firsts;                            // and its first record
  int total = 0;
};

GenReport GenerateReport(std::mt19937& rng) {
  auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
  GenReport report;
  report.tables.resize(static_cast<size_t>(pick(1, 3)));
  std::string& sums = report.sums;
  std::string layers;
  for (size_t t = 0; t < report.tables.size(); ++t) {
    GenTable& g = report.tables[t];
    g.id = std::string(1, static_cast<char>('A' + t));
    g.height = pick(20, 90);
    const std::string& id = g.id;
    const std::string total = "SUM." + id + "T";
    // The footer first: a record's line may be made to fit only without the line its sums show.
    std::vector<std::string> footer;
    g.shownBySum = pick(0, 2);
    g.sumLine = g.shownBySum > 0 || pick(0, 2) > 0;
    const int sumHeight = g.sumLine ? pick(2, 10) : 0;
    if (g.sumLine) footer.push_back(Line(sumHeight, "'" + id + "S ' + " + total));
    if (g.shownBySum) {
      g.bound = g.shownBySum == 1 ? pick(2, 20) : pick(2, 5);
      const std::string b = std::to_string(g.bound);
      const std::string condition = g.shownBySum == 1
                                        ? total + " > " + b
                                        : "INT(" + total + " / " + b + ") * " + b + " == " + total;
      g.shownHeight = pick(0, 3) ? pick(2, 10) : pick(11, 25);
      footer.push_back(Line(g.shownHeight, "'" + id + "X ' + " + total,
                            R"(,"cConditionFormula":)" + Q(condition)));
    }
    g.lastPageLine = pick(0, 1);
    if (g.lastPageLine)
      footer.push_back(Line(pick(2, 25), "'" + id + "FIN ' + " + total,
                            R"J(,"cConditionFormula":"LASTPAGE()")J"));

    std::vector<std::string> sections;
    const int headerHeight = pick(0, 2) > 0 ? pick(2, 10) : 0;
    if (headerHeight > 0) sections.push_back(Section("header", {Line(headerHeight, "'H'")}));
    const std::string keep = pick(0, 1) ? R"(,"lKeepTogether":false)" : "";
    std::vector<double> heights;
    if (g.shownBySum && pick(0, 1) == 0) {
      // One line that fits the body beside the plain footer, not beside the line its sums show.
      const double plain = g.height - headerHeight - sumHeight;
      heights.push_back(
          std::max(2.0, plain - g.shownHeight + pick(1, static_cast<int>(g.shownHeight))));
    } else {
      for (int d = pick(1, 3); d > 0; --d) heights.push_back(pick(2, 40));
    }
    std::vector<std::string> detail;
    for (const double h : heights) {
      g.detail.push_back(h);
      detail.push_back(
          Line(h, "'" + id + "D' + LIN.id + '." + std::to_string(g.detail.size() - 1) + "'", keep));
    }
    sections.push_back(Section("detail", detail));
    g.levels = pick(0, 2);
    std::string group;
    if (g.levels > 0) {
      std::vector<std::string> header, groupFooter;
      for (int l = 1; l <= g.levels; ++l) {
        const std::string field = l == 1 ? "LIN.g" : "LIN.h";
        const std::string sum = "SUM." + id + "G" + std::to_string(l);
        g.repeats[l - 1] = pick(0, 1);
        g.headers[l - 1] = pick(2, 15);
        header.push_back(Line(g.headers[l - 1], "'" + id + "H' + " + field,
                              R"(,"cGroupExpression":")" + field + R"(","aResetAcumuladores":[")" +
                                  id + "G" + std::to_string(l) + "\"]" +
                                  (g.repeats[l - 1] ? R"(,"lRepeatAsHeader":true)" : "")));
        std::string shown;
        if (l == 1 && pick(0, 2) == 0) {
          g.outerShownAbove3 = true;
          shown = R"(,"cConditionFormula":")" + sum + R"( > 3")";
        }
        // Now and then a group footer line taller than most bodies.
        groupFooter.push_back(
            Line(pick(0, 4) ? pick(2, 15) : pick(16, 45),
                 "'" + id + "F" + std::to_string(l) + " ' + " + field + " + '=' + " + sum,
                 R"(,"cGroupExpression":")" + field + "\"" + shown));
      }
      sections.push_back(Section("groupHeader", header));
      sections.push_back(Section("groupFooter", groupFooter));
      group = R"(,"hGroup":{"aBreakExpressions":["LIN.g","LIN.h"]})";
    }
    if (!footer.empty()) sections.push_back(Section("footer", footer));
    std::string joined;
    for (size_t i = 0; i < sections.size(); ++i) joined += (i ? "," : "") + sections[i];
    std::string extra = group + (pick(0, 1) ? R"(,"lFooterOnBottom":false)" : "");
    if (pick(0, 3) == 0) {
      // Hidden on some pages by its own condition or by its layer's.
      g.page = &kPageConditions[pick(0, 5)];
      if (pick(0, 1)) {
        const std::string layer = std::to_string(t + 1);
        extra += R"(,"nLayerId":)" + layer;
        layers += R"(,{"nId":)" + layer + R"(,"cCondition":)" + Q(g.page->formula) + "}";
      } else {
        extra += R"(,"cCondition":)" + Q(g.page->formula);
      }
    }
    report.objects.push_back(
        Table(id, 5 + 68 * static_cast<double>(t), g.top, g.height, joined, extra));
    for (const char* s : {"T", "G1", "G2"})
      sums += std::string(sums.empty() ? "" : ",") + "\"" + id + s + R"(":{"formula":"LIN.v"})";
  }
  if (pick(0, 3) == 0) {
    // The job's header variable CAB.tipo is "A": a table for "B", by its condition or its layer.
    const bool onLayer = pick(0, 1);
    if (onLayer) layers += R"(,{"nId":9,"cCondition":"CAB.tipo == 'B'"})";
    report.alternative = Table("Z", 5, 20, pick(20, 90),
                               Section("detail", {Line(pick(2, 20), "'ZD' + LIN.id")}) + "," +
                                   Section("footer", {Line(pick(2, 10), "'ZS ' + SUM.ZT")}),
                               onLayer ? R"(,"nLayerId":9)" : R"(,"cCondition":"CAB.tipo == 'B'")");
    report.alternativeAt = static_cast<size_t>(pick(0, static_cast<int>(report.objects.size())));
  }
  if (!layers.empty()) report.layers = R"(,"hLayers":[{})" + layers + "]";
  report.docLast = pick(0, 1);
  if (report.docLast)
    report.objects.push_back(
        R"J({"cType":"TText","cId":"fin","nLeft":10,"nTop":285,"nWidth":50,"nHeight":5,"cCondition":"LASTPAGE()","cText":"'DOCFIN'"})J");
  report.logical = pick(0, 3) == 0;

  // Records in outer groups g and inner groups h, numbered anew in every outer group (c1,
  // c2, ...): a new outer group often begins with the inner value the one before ended with,
  // and starts a new inner group all the same. Inner groups are named "g.h" here. Logical
  // documents begin with outer groups.
  for (int i = pick(1, 30), g = 0, h = 0; i > 0; --i) {
    if (report.outer.empty() || pick(0, 3) == 0) {
      report.outer.emplace_back(std::to_string(++g), 0);
      h = 0;
      report.inner.emplace_back(std::to_string(g) + ".c" + std::to_string(++h), 0);
      if (report.documents.empty() || pick(0, 1)) {
        report.documents.push_back(0);
        report.firsts.push_back(static_cast<int64_t>(report.records.size()));
      }
    } else if (pick(0, 2) == 0) {
      report.inner.emplace_back(std::to_string(g) + ".c" + std::to_string(++h), 0);
    }
    const int v = pick(1, 3);
    report.outer.back().second += v;
    report.inner.back().second += v;
    report.documents.back() += v;
    report.total += v;
    report.records.push_back(Value::NewMap({{"id", "R" + std::to_string(report.records.size())},
                                            {"g", std::to_string(g)},
                                            {"h", "c" + std::to_string(h)},
                                            {"doc", static_cast<int>(report.documents.size())},
                                            {"v", v}}));
  }
  if (!report.logical) {
    report.documents = {report.total};
    report.firsts = {0};
  }
  return report;
}

// A run that fails names a table whose own condition hides it, for good, on the page where
// its records or last-page lines waited (in logical documents, after the document's number).
void ExpectAFailureNamesAHiddenTable(std::string error, const std::vector<GenTable>& tables,
                                     const std::string& name) {
  const std::string document = "No se ha podido generar el documento logico ";
  if (error.rfind(document, 0) == 0 && error.find(": ") != std::string::npos)
    error = error.substr(error.find(": ") + 2);
  const std::string table = "La tabla ", page = "en la pagina ";
  ASSERT_EQ(error.rfind(table, 0), 0u) << name << ": " << error;
  const std::string id = error.substr(table.size(), 1);
  const size_t at = error.find(page);
  ASSERT_NE(at, std::string::npos) << name << ": " << error;
  const int64_t hidden = std::stoll(error.substr(at + page.size()));
  for (const GenTable& t : tables)
    if (t.id == id) {
      ASSERT_TRUE(t.page) << name << ": " << error;
      EXPECT_TRUE(t.page->forGood && !t.page->shown(hidden)) << name << ": " << error;
    }
}

// The documents' pages, each numbered from 1 to its count ("P1/2 | P2/2 | P1/1 | ..."): the
// index of each document's last page, or nothing where the numbers are wrong.
std::vector<size_t> DocumentEnds(const Job& run) {
  std::vector<size_t> ends;
  size_t first = 0;
  for (size_t p = 0; p < run.pages.size(); ++p) {
    std::string text;
    for (const Piece& piece : run.pages[p])
      if (piece.id == "pg") text = piece.text;
    const size_t slash = text.find('/');
    if (text.size() < 4 || text[0] != 'P' || slash == std::string::npos) return {};
    const size_t number = std::stoul(text.substr(1)), count = std::stoul(text.substr(slash + 1));
    if (number != p - first + 1 || count < number) return {};
    if (number == count) {
      ends.push_back(p);
      first = p + 1;
    }
  }
  return first == run.pages.size() ? ends : std::vector<size_t>{};
}

// Reports with one to three tables listing the job's records side by side: detail lines
// often taller than their body, kept together or not, one or two group levels with sums and
// repeated headers, group footer lines taller than the body, footer lines that the running
// sum shows on some pages and not on others (and records whose line fits only without such a
// line), tables that their condition or their layer's hides on some pages (on their first
// ones too: they begin later), a table that the job's header variable hides for the whole
// run, last-page lines in tables and outside them, page x of y, one document or logical
// documents of whole groups. Whatever the layout: every record once and in order in every
// table, every group total once, each table's last-page line once per document with that
// document's sum, no line over a footer or outside its body (but a page's first line taller
// than the body beside the footer it ends with, not beside last-page lines), the footer lines
// the final sums call for, repeated headers where they fit, no closing page without data,
// the right page numbers, one pass equal to two, pages unchanged by the table hidden for the
// whole run, with no warning; or a run that fails and names the table its condition hid.
// KX_GENERATED_REPORTS and KX_GENERATED_SEED run more reports, or others, by hand.
TEST(TTableRender, GeneratedReportsKeepEveryLineInPlace) {
  const char* count = std::getenv("KX_GENERATED_REPORTS");
  const char* seed = std::getenv("KX_GENERATED_SEED");
  std::mt19937 rng(seed ? static_cast<uint32_t>(std::stoul(seed)) : 38);
  const int reports = count ? std::stoi(count) : 400;
  auto header = [](TKXEngine& e) { e.SendDataVar(Value("CAB"), Value::NewMap({{"tipo", "A"}})); };
  for (int k = 0; k < reports; ++k) {
    const std::string name = "report " + std::to_string(k);
    const GenReport report = GenerateReport(rng);
    const std::vector<GenTable>& tables = report.tables;
    const std::vector<Value>& records = report.records;
    const std::string extra = report.layers + (report.logical ? kLogical : "");
    std::vector<std::string> objects = report.objects;
    if (!report.alternative.empty())
      objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(report.alternativeAt),
                     report.alternative);

    std::vector<Job> runs;
    for (const Mode& mode : kModes)
      runs.push_back(RunJob(Template(objects, "{" + report.sums + "}", mode.twoPass, 297, extra),
                            records, header));
    const Job& run = runs[0];
    ASSERT_EQ(run.error, runs[1].error) << name;
    ASSERT_EQ(Difference(run, runs[1]), "") << name;
    if (!report.alternative.empty()) {
      const Job without = RunJob(
          Template(report.objects, "{" + report.sums + "}", false, 297, extra), records, header);
      EXPECT_EQ(run.error, without.error) << name;
      EXPECT_EQ(Difference(run, without), "") << name << ", without the hidden table";
      EXPECT_EQ(run.warnings, without.warnings) << name;
    }
    if (!run.error.empty()) {
      EXPECT_TRUE(run.pages.empty()) << name;
      ExpectAFailureNamesAHiddenTable(run.error, tables, name);
      continue;
    }
    EXPECT_EQ(run.warnings, "[]") << name;
    EXPECT_NE(
        run.reason.find(report.logical ? "all-logical-documents-consumed" : "all-data-consumed"),
        std::string::npos)
        << name;

    // Each document's pages are numbered from 1, and it closes with its own last records.
    const std::vector<size_t> ends = DocumentEnds(run);
    ASSERT_EQ(ends.size(), report.documents.size()) << name << ": " << Texts(run, "P");
    std::string docFins, wantedDocFins;
    for (size_t p = 0; p < run.pages.size(); ++p)
      for (const Piece& piece : run.pages[p])
        if (piece.text == "DOCFIN") docFins += std::to_string(p) + " ";
    for (const size_t end : ends) {
      if (report.docLast) wantedDocFins += std::to_string(end) + " ";
      bool hasData = false;
      for (const GenTable& t : tables)
        for (const Piece& piece : run.pages[end])
          for (const char* kind : {"D", "F", "H"})
            hasData = hasData || piece.text.rfind(t.id + kind, 0) == 0;
      EXPECT_TRUE(hasData) << name << ": page " << end + 1 << " closes a document without data";
    }
    EXPECT_EQ(docFins, wantedDocFins) << name;

    for (const GenTable& t : tables) {
      std::string printed, wanted, footers, wantedFooters, fins, wantedFins;
      for (const Page& page : run.pages)
        for (const Piece& piece : page) {
          if (piece.text.rfind(t.id + "D", 0) == 0) printed += piece.text + " ";
          if (piece.text.rfind(t.id + "F", 0) == 0 && piece.text.rfind(t.id + "FIN", 0) != 0)
            footers += piece.text + " ";
          if (piece.text.rfind(t.id + "FIN", 0) == 0) fins += piece.text + " ";
        }
      for (size_t r = 0; r < records.size(); ++r)
        for (size_t d = 0; d < t.detail.size(); ++d)
          wanted += t.id + "DR" + std::to_string(r) + "." + std::to_string(d) + " ";
      // Footer lines print in line order beside each record that ends groups: the inner
      // group's and, where the outer one ends too, the outer group's.
      const auto& outer = report.outer;
      const auto& inner = report.inner;
      size_t in = 0;
      for (size_t o = 0; o < outer.size() && t.levels > 0; ++o) {
        for (; in < inner.size() && inner[in].first.rfind(outer[o].first + ".", 0) == 0; ++in) {
          const bool outerEnds =
              in + 1 == inner.size() || inner[in + 1].first.rfind(outer[o].first + ".", 0) != 0;
          if (outerEnds && (!t.outerShownAbove3 || outer[o].second > 3))
            wantedFooters +=
                t.id + "F1 " + outer[o].first + "=" + std::to_string(outer[o].second) + " ";
          if (t.levels == 2)
            wantedFooters += t.id + "F2 " + inner[in].first.substr(outer[o].first.size() + 1) +
                             "=" + std::to_string(inner[in].second) + " ";
        }
      }
      for (const int sum : report.documents)
        if (t.lastPageLine) wantedFins += t.id + "FIN " + std::to_string(sum) + " ";
      EXPECT_EQ(printed, wanted) << name << " table " << t.id;
      EXPECT_EQ(footers, wantedFooters) << name << " table " << t.id;
      EXPECT_EQ(fins, wantedFins) << name << " table " << t.id;
    }
    ExpectLinesInsideTheirBodies(run, tables, name);
    ExpectFootersAndPagesAsShown(run, tables, name);
    std::vector<int64_t> firsts;
    for (size_t d = 0, p = 0; d < ends.size(); ++d)
      for (; p <= ends[d]; ++p) firsts.push_back(report.firsts[d]);
    ExpectRepeatedHeaders(run, tables, records, firsts, name);
  }
}

}  // namespace
}  // namespace kx
