// The rules over a template's objects that read their formulas or their
// table's lines as a whole: what a barcode's content brings into the symbol,
// sums read before any table has added the page's records, and cells wider
// than their table.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "ExampleHost.h"
#include "TBarcodeUtil.h"
#include "TemplateSchemaCheckInterno.h"

namespace kx::examples::check {

namespace {

bool Word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Past a literal opened at `at` (a doubled quote closes and opens it again).
size_t PastLiteral(std::string_view f, size_t at) {
  const size_t close = f.find(f[at], at + 1);
  return close == std::string_view::npos ? f.size() : close + 1;
}

// Past the parenthesis that closes the one at `open`.
size_t PastCall(std::string_view f, size_t open) {
  int depth = 0;
  for (size_t at = open; at < f.size(); ++at) {
    if (f[at] == '\'' || f[at] == '"') {
      at = PastLiteral(f, at) - 1;
    } else if (f[at] == '(') {
      ++depth;
    } else if (f[at] == ')' && --depth == 0) {
      return at + 1;
    }
  }
  return f.size();
}

// The terms a formula joins with "+" outside parentheses and literals, trimmed.
std::vector<std::string_view> Terms(std::string_view f) {
  std::vector<std::string_view> terms;
  size_t start = 0;
  for (size_t at = 0; at <= f.size();) {
    if (at == f.size() || f[at] == '+') {
      terms.push_back(AllTrim(f.substr(start, at - start)));
      start = ++at;
    } else if (f[at] == '\'' || f[at] == '"') {
      at = PastLiteral(f, at);
    } else if (f[at] == '(') {
      at = PastCall(f, at);
    } else {
      ++at;
    }
  }
  return terms;
}

// The text of a term that is one quoted literal (a doubled quote inside it is one quote).
std::optional<std::string> Literal(std::string_view term) {
  if (term.size() < 2 || (term[0] != '\'' && term[0] != '"')) return std::nullopt;
  std::string text;
  for (size_t i = 1; i < term.size(); ++i) {
    if (term[i] != term[0]) {
      text.push_back(term[i]);
      continue;
    }
    if (i + 1 == term.size()) return text;
    if (term[i + 1] != term[0]) return std::nullopt;  // the literal ends before the term does
    text.push_back(term[++i]);
  }
  return std::nullopt;
}

// Chr(29), the GS that ends a field of variable length.
bool IsGroupSeparator(std::string_view term) {
  std::string bare;
  for (char c : term)
    if (!std::isspace(static_cast<unsigned char>(c))) bare.push_back(c);
  return Lower(bare) == "chr(29)";
}

// A call in a formula: its name (lower case), where it stands and the names of the calls
// around it.
struct Call {
  std::string name;
  size_t at = 0;
  size_t end = 0;
  std::vector<std::string> around;
};

std::vector<Call> Calls(std::string_view f) {
  std::vector<Call> calls;
  std::vector<std::pair<std::string, size_t>> open;  // each open call and where it closes
  for (size_t i = 0; i < f.size();) {
    while (!open.empty() && i >= open.back().second) open.pop_back();
    if (f[i] == '\'' || f[i] == '"') {
      i = PastLiteral(f, i);
      continue;
    }
    if (!Word(f[i]) || (i > 0 && (Word(f[i - 1]) || f[i - 1] == '.'))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < f.size() && Word(f[end])) ++end;
    const size_t paren = f.find_first_not_of(" \t\r\n", end);
    if (paren == std::string_view::npos || f[paren] != '(') {
      i = end;
      continue;
    }
    Call call;
    call.name = Lower(f.substr(i, end - i));
    call.at = i;
    call.end = PastCall(f, paren);
    for (const auto& [name, close] : open) call.around.push_back(name);
    open.emplace_back(call.name, call.end);
    calls.push_back(std::move(call));
    i = paren + 1;
  }
  return calls;
}

// The second argument of a call (its text from the name on), as written: from the first comma
// (or semicolon) outside parentheses and literals to the next one, or to the call's end.
std::string_view SecondArgument(std::string_view call) {
  const size_t open = call.find('(');
  if (open == std::string_view::npos) return {};
  size_t from = std::string_view::npos;
  int depth = 0;
  for (size_t at = open + 1; at < call.size(); ++at) {
    const char c = call[at];
    if (c == '\'' || c == '"') {
      at = PastLiteral(call, at) - 1;
    } else if (c == '(') {
      ++depth;
    } else if (depth > 0 && c == ')') {
      --depth;
    } else if (depth == 0 && (c == ')' || c == ',' || c == ';')) {
      if (from != std::string_view::npos) return AllTrim(call.substr(from, at - from));
      if (c == ')') return {};
      from = at + 1;
    }
  }
  return {};
}

// A mask that writes a date or nothing pads nothing.
bool PadsNumbers(std::string_view mask) {
  const std::optional<std::string> text = Literal(mask);
  if (!text) return false;  // a mask from a variable: not known here
  const std::string m(AllTrim(*text));
  return !m.empty() && m != "99/99/99" && m != "99/99/9999";
}

}  // namespace

void Gs1Separators(const std::string& where, std::string_view formula,
                   std::vector<std::string>& findings) {
  enum class State { kAI, kFixed, kToGS, kAfterFixed };
  State state = State::kAI;
  barcode::AIGS1 field;
  size_t missing = 0;  // what a fixed field still needs
  bool afterData = false;
  for (std::string_view term : Terms(formula)) {
    if (IsGroupSeparator(term)) {
      state = State::kAI;
      afterData = false;
      continue;
    }
    const std::optional<std::string> literal = Literal(term);
    if (!literal) {
      // Data of the job: it fills the field it stands in; where an AI should come it may bring
      // its own, and what follows can no longer be told.
      if (state == State::kAI) return;
      if (state == State::kFixed) state = field.lHastaGS ? State::kAfterFixed : State::kAI;
      afterData = true;
      continue;
    }
    const std::string& text = *literal;
    if (afterData && (state == State::kToGS || state == State::kAfterFixed)) {
      const std::optional<barcode::AIGS1> next = barcode::AIAlPrincipio(text);
      const bool onlyAI =
          next && (text == next->cCodigo ||
                   (!next->lVariable && text.size() == next->cCodigo.size() + next->nLargo));
      if (onlyAI) {
        findings.push_back(where + ": \"cContent\" joins '" + Shown(text) + "' (AI " +
                           next->cCodigo + ") right after the field of AI " + field.cCodigo +
                           (field.lVariable ? ", which is of variable length,"
                                            : ", whose length a scanner does not know,") +
                           " without Chr(29) between them: a scanner reads AI " + next->cCodigo +
                           " and what follows as AI " + field.cCodigo +
                           "'s data; write ... + Chr(29) + '" + Shown(text) + "' + ...");
        state = State::kAI;
      }
    }
    afterData = false;
    for (size_t at = 0; at < text.size();) {
      if (text[at] == 29) {
        state = State::kAI;
        ++at;
      } else if (state == State::kAI || state == State::kAfterFixed) {
        const std::optional<barcode::AIGS1> ai = barcode::AIAlPrincipio(text.substr(at));
        if (!ai) return;  // no AI the engine knows: its warning tells at the run
        field = *ai;
        at += field.cCodigo.size();
        state = field.lVariable ? State::kToGS : State::kFixed;
        missing = field.nLargo;
      } else if (state == State::kFixed) {
        const size_t taken = std::min(missing, text.size() - at);
        at += taken;
        missing -= taken;
        if (missing == 0) state = field.lHastaGS ? State::kAfterFixed : State::kAI;
      } else {
        at = std::min(text.find('\x1d', at), text.size());
      }
    }
  }
}

void PaddingInBarcode(const std::string& where, std::string_view formula, bool trimmed,
                      std::vector<std::string>& findings) {
  const std::string_view f = AllTrim(formula);
  for (const Call& call : Calls(f)) {
    const bool transform = call.name == "transform" || call.name == "fstr";
    if (!transform && call.name != "str") continue;
    const std::string_view text = f.substr(call.at, call.end - call.at);
    if (transform && !PadsNumbers(SecondArgument(text))) continue;
    // A trim around it takes the blanks away, and so does the object's own trim at the start.
    const bool trims = std::any_of(call.around.begin(), call.around.end(), [](const auto& name) {
      return name == "alltrim" || name == "atrim" || name == "ltrim" || name == "strtran";
    });
    if (trims || (trimmed && call.at == 0)) continue;
    findings.push_back(where + ": \"cContent\" writes " + Shown(text) +
                       ", which pads a number narrower than its " + (transform ? "mask" : "width") +
                       " with blanks on the left: the symbol holds them, unseen where it shows "
                       "no text; write AllTrim(" +
                       Shown(text) + ")");
  }
}

void SumsBeforeTheTables(const std::vector<ObjectUse>& objects,
                         const std::set<std::string>& accumulators,
                         std::vector<std::string>& findings) {
  const auto first = std::find_if(objects.begin(), objects.end(),
                                  [](const ObjectUse& o) { return o.listsRecords; });
  if (first == objects.end()) return;
  for (auto o = objects.begin(); o != first; ++o) {
    std::string sums;
    for (const std::string& formula : o->formulas) {
      const std::string_view f = formula;
      for (size_t at = 0; at + 4 < f.size();) {
        if (f[at] == '\'' || f[at] == '"') {
          at = PastLiteral(f, at);
          continue;
        }
        const bool starts = (at == 0 || (!Word(f[at - 1]) && f[at - 1] != '.'));
        if (!starts || Lower(f.substr(at, 4)) != "sum.") {
          ++at;
          continue;
        }
        size_t end = at + 4;
        while (end < f.size() && Word(f[end])) ++end;
        const std::string name = Upper(f.substr(at + 4, end - at - 4));
        if (accumulators.count(name) && sums.find("SUM." + name) == std::string::npos)
          sums += (sums.empty() ? "" : ", ") + std::string("SUM.") + name;
        at = end;
      }
    }
    if (sums.empty()) continue;
    findings.push_back(o->where + ": reads " + sums + " and stands in \"aObjects\" before " +
                       first->where +
                       ", the first table that lists the records: each page draws it before "
                       "the table adds that page's records, so it sees only the sums carried "
                       "from the pages before (0 on the first page); put it after the table in "
                       "\"aObjects\", or in a line of the table's footer");
  }
}

void CellsWiderThanTable(const std::string& where, const Value& table,
                         std::vector<std::string>& findings) {
  const double tableWidth = ValueDouble(table.Get("nWidth"));
  auto lines = [&](const std::string& section, const Value& lineList) {
    const List* list = lineList.ListPtr();
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) {
      const Value& line = (*list)[i];
      const List* cells = line.Get("aCells").ListPtr();
      if (!cells || cells->empty()) continue;
      auto side = [&](const char* box, const char* key) {
        return std::max(0.0, ValueDouble(line.Get(box).Get(key)));
      };
      // The room the engine fits the cells in, and each cell's width as it reads it.
      const double room = std::max(5.0, tableWidth - side("hReservedSpace", "nLeft") -
                                            side("hReservedSpace", "nRight") -
                                            side("hPadding", "nLeft") - side("hPadding", "nRight"));
      double sum = 0;
      for (const Value& cell : *cells) {
        const double w = ValueDouble(cell.Get("nWidth"));
        sum += w > 0 ? std::max(0.1, w) : 5.0;
      }
      if (sum <= room + 0.01) continue;
      findings.push_back(
          where + " " + section + " line " + std::to_string(i + 1) + ": its cells are " + Mm(sum) +
          " mm wide, more than the " + Mm(room) +
          " mm the table gives them (its \"nWidth\" less the line's padding and reserved space): "
          "the engine narrows each in proportion (to " +
          std::to_string(static_cast<int>(std::floor(room / sum * 100))) +
          "%), so their columns no longer line up with those of other lines; make them add up "
          "to " +
          Mm(room) + " mm");
    }
  };
  const Value& sections = table.Get("hSections");
  for (const char* section : {"header", "detail", "footer", "groupHeader", "groupFooter"})
    lines("hSections " + std::string(section), sections.Get(section).Get("aLines"));
  // The older form's header, read when the sections have none.
  if (!sections.Get("header").IsMap()) lines("hHeader", table.Get("hHeader").Get("aLines"));
}

}  // namespace kx::examples::check
