// The rules over a template as a whole that need a loaded document or the
// job's data: label sheets against their paper, group lines without a group,
// and numbers that arrive as texts the engine reads otherwise than meant.
#include <kxengine/Json.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ExampleHost.h"
#include "TemplateSchemaCheckInterno.h"

namespace kx::examples::check {

namespace {

// ---------------------------------------------------------------------------
// Label sheets

// A layout number below its least value: the engine takes the least.
struct Least {
  const char* key;
  double least;
  bool whole;  // the engine takes the integer part first
};
constexpr Least kLeast[] = {
    {"nLabelWidth", 1, false},    {"nLabelHeight", 1, false}, {"nColumns", 1, true},
    {"nRows", 1, true},           {"nMarginLeft", 0, false},  {"nMarginTop", 0, false},
    {"nGapHorizontal", 0, false}, {"nGapVertical", 0, false},
};

// One direction of a sheet: labels across the paper's width, or down its height.
struct Axis {
  const char* count;  // the layout's key of the labels in this direction
  const char* size;
  const char* margin;
  const char* gap;
  const char* paperKey;
  const char* one;  // "column"
  const char* edge;
};
constexpr Axis kAcross{"nColumns",    "nLabelWidth", "nMarginLeft", "nGapHorizontal",
                       "nPaperWidth", "column",      "right"};
constexpr Axis kDown{"nRows",        "nLabelHeight", "nMarginTop", "nGapVertical",
                     "nPaperHeight", "row",          "bottom"};

std::string Count(int64_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The labels of a direction that end beyond the paper: a finding that names them.
void Fits(const Value& layout, const Axis& axis, double paper, std::vector<std::string>& findings) {
  // Printers cut what lies beyond the paper: a hundredth of a millimetre is no label lost.
  constexpr double kTolerance = 0.01;
  const int64_t n = ValueInt(layout.Get(axis.count));
  const double size = ValueDouble(layout.Get(axis.size));
  const double margin = ValueDouble(layout.Get(axis.margin));
  const double gap = ValueDouble(layout.Get(axis.gap));
  const double need = margin + static_cast<double>(n) * size + static_cast<double>(n - 1) * gap;
  if (need <= paper + kTolerance) return;
  // Label k (from 1) ends at margin + k x size + (k - 1) x gap; sizes are at least 1 mm.
  const double fit = std::floor((paper + kTolerance - margin + gap) / (size + gap));
  const int64_t first = std::clamp<int64_t>(static_cast<int64_t>(std::max(fit, 0.0)) + 1, 1, n);
  const std::string which = first == n ? std::string(axis.one) + " " + std::to_string(n)
                                       : std::string(axis.one) + "s " + std::to_string(first) +
                                             " to " + std::to_string(n);
  findings.push_back("hLabelLayout: " + Count(n, axis.one) + " of " + Mm(size) + " mm need " +
                     Mm(need) + " mm (" + axis.margin + " " + Mm(margin) + ", " + axis.gap + " " +
                     Mm(gap) + "), more than the paper's " + Mm(paper) + " mm (" +
                     Quoted(axis.paperKey) + "): the labels of " + which +
                     " are printed beyond its " + axis.edge + " edge, where the printer cuts them");
}

// ---------------------------------------------------------------------------
// Numbers in the data

// A map's value under a key in any letter case, as formulas name fields.
const Value* FindAnyCase(const Value& map, std::string_view key) {
  if (const Map* m = map.MapPtr()) {
    for (const Map::Entry& e : *m)
      if (EqualsIgnoreCase(e.key.Str(), key)) return &e.value;
  }
  return nullptr;
}

// The number the engine takes from a text made of digits and marks that is
// no plain number (a sign, digits and one decimal mark), where a use reads a
// number: thousands marks or a second decimal mark ("1.809,32" is read as
// 1.809). A text with letters, a date or a time is no amount: a code that a
// condition compares ("7A") is not told. Transform passes a text with blanks
// over, a sum reads its first number ("1 809,32" adds 1).
std::optional<std::string> Misreads(std::string_view written, bool formatted) {
  const std::string_view text = AllTrim(written);
  if (text.empty() || IsNumberText(text)) return std::nullopt;
  std::string_view digits = text;
  if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  const bool amount = std::any_of(digits.begin(), digits.end(), digit) &&
                      std::all_of(digits.begin(), digits.end(), [&](char c) {
                        return digit(c) || c == '.' || c == ',' || (c == ' ' && !formatted);
                      });
  if (!amount) return std::nullopt;
  return PlainText(ValueNumber(Value(std::string(text))));
}

// The arguments of every Transform call of a formula (FStr is its other
// name), outside quoted literals: the value and the mask, as written.
std::vector<std::pair<std::string_view, std::string_view>> TransformCalls(std::string_view f) {
  std::vector<std::pair<std::string_view, std::string_view>> calls;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Past a literal opened at `at`: a doubled quote inside it closes and opens again.
  auto pastLiteral = [&](size_t at) {
    const size_t close = f.find(f[at], at + 1);
    return close == std::string_view::npos ? f.size() : close + 1;
  };
  for (size_t i = 0; i < f.size();) {
    if (f[i] == '\'' || f[i] == '"') {
      i = pastLiteral(i);
      continue;
    }
    if (!word(f[i]) || (i > 0 && (word(f[i - 1]) || f[i - 1] == '.'))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < f.size() && word(f[end])) ++end;
    const std::string name = Lower(f.substr(i, end - i));
    i = end;
    const size_t open = f.find_first_not_of(" \t\r\n", end);
    if ((name != "transform" && name != "fstr") || open == std::string_view::npos || f[open] != '(')
      continue;
    // Up to the closing parenthesis; the first "," or ";" at its level ends the value.
    size_t at = open + 1, comma = std::string_view::npos;
    for (int depth = 0; at < f.size(); ++at) {
      if (f[at] == '\'' || f[at] == '"') {
        at = pastLiteral(at) - 1;
      } else if (f[at] == '(') {
        ++depth;
      } else if (f[at] == ')' && depth-- == 0) {
        break;
      } else if ((f[at] == ',' || f[at] == ';') && depth == 0 && comma == std::string_view::npos) {
        comma = at;
      }
    }
    const size_t valueEnd = comma == std::string_view::npos ? at : comma;
    calls.emplace_back(
        f.substr(open + 1, valueEnd - open - 1),
        comma == std::string_view::npos ? std::string_view() : f.substr(comma + 1, at - comma - 1));
  }
  return calls;
}

// A mask that formats dates: a date text under it is no misread number.
bool DateMask(std::string_view mask) {
  std::string_view m = AllTrim(mask);
  if (m.size() >= 2 && (m[0] == '\'' || m[0] == '"') && m.back() == m[0])
    m = AllTrim(m.substr(1, m.size() - 2));
  return m == "99/99/99" || m == "99/99/9999";
}

}  // namespace

void LabelSheet(const Value& layout, const TDocument& document,
                std::vector<std::string>& findings) {
  if (!document.IsLabelDocument()) return;
  for (const Least& l : kLeast) {
    const Value& v = layout.Get(l.key);
    // A value of another type is told by the walk.
    if (!v.IsNumber()) continue;
    const double read = l.whole ? std::trunc(v.Double()) : v.Double();
    if (read >= l.least) continue;
    findings.push_back("hLabelLayout: " + Quoted(l.key) + " is " + PlainText(v) + ", less than " +
                       Mm(l.least) + ": the engine takes " + Mm(l.least));
  }
  Fits(document.hLabelLayout, kAcross, document.nPaperWidth, findings);
  Fits(document.hLabelLayout, kDown, document.nPaperHeight, findings);
}

void GroupLinesWithoutGroup(const std::string& where, const Value& table,
                            std::vector<std::string>& findings) {
  const Value& group = table.Get("hGroup");
  bool expression = !IsBlank(ValueString(group.Get("cBreakExpression")));
  if (const List* breaks = group.Get("aBreakExpressions").ListPtr())
    for (const Value& e : *breaks) expression = expression || !IsBlank(ValueString(e));
  std::string lines;
  for (const char* section : {"groupHeader", "groupFooter"}) {
    const List* list = table.Get("hSections").Get(section).Get("aLines").ListPtr();
    if (!list || list->empty()) continue;
    for (const Value& line : *list)
      expression = expression || !IsBlank(ValueString(line.Get("cGroupExpression")));
    lines += (lines.empty() ? "" : ", ") + std::to_string(list->size()) + " " + section +
             (list->size() == 1 ? " line" : " lines");
  }
  if (lines.empty() || expression) return;
  findings.push_back(where + ": its group lines (" + lines +
                     ") never print: the table has no group expression; write one in "
                     "\"hGroup\" (\"cBreakExpression\": \"GROUP.field\"), or in a line's "
                     "\"cGroupExpression\"");
}

void NumberFields::Accumulator(const std::string& name, std::string_view formula,
                               std::vector<std::string>& findings) {
  Tell("hAcumVars " + Shown(name) + ": \"formula\" adds ", "", FieldsRead(formula), false,
       findings);
}

void NumberFields::Transform(const std::string& where, std::string_view key,
                             std::string_view formula, std::vector<std::string>& findings) {
  // Only a formula that names the function is taken apart.
  const std::string lower = Lower(formula);
  if (lower.find("transform") == std::string::npos && lower.find("fstr") == std::string::npos)
    return;
  for (const auto& [value, mask] : TransformCalls(formula)) {
    if (DateMask(mask)) continue;
    std::vector<std::string> fields;
    for (const std::string& field : FieldsRead(value))
      if (told_.insert(Upper(field)).second) fields.push_back(field);
    Tell(where + ": " + Quoted(key) + " formats ", " with Transform", fields, true, findings);
  }
}

// The data fields a formula names, by the engine's own reading of a
// template's formulas: the formula alone in a template of its own.
const std::vector<std::string>& NumberFields::FieldsRead(std::string_view formula) {
  if (auto found = fieldsRead_.find(formula); found != fieldsRead_.end()) return found->second;
  Value holder = Value::NewMap();
  holder.Set("formula", Value(std::string(formula)));
  Value alone = Value::NewMap();
  alone.Set("aObjects", Value::NewList());
  alone.Set("hFormula", holder);
  return fieldsRead_.emplace(std::string(formula), TemplateFieldsRead(JsonEncode(alone)))
      .first->second;
}

std::optional<NumberFields::Misread> NumberFields::FirstMisread(const std::string& field,
                                                                bool formatted) {
  const size_t dot = field.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view group = std::string_view(field).substr(0, dot);
  const std::string_view name = std::string_view(field).substr(dot + 1);
  auto misread = [&](const Value& record, int64_t number) -> std::optional<Misread> {
    const Value* v = FindAnyCase(record, name);
    const Value value = v ? Plain(*v) : Value();
    if (!value.IsText()) return std::nullopt;
    const std::string_view text = value.Str();
    if (std::optional<std::string> read = Misreads(text, formatted))
      return Misread{number, std::string(text), *read};
    return std::nullopt;
  };
  if (const Value* records = FindAnyCase(data_.Get("DetalleVar"), group)) {
    if (const List* list = records->ListPtr()) {
      for (size_t i = 0; i < list->size(); ++i)
        if (auto found = misread((*list)[i], static_cast<int64_t>(i) + 1)) return found;
    }
    return std::nullopt;
  }
  if (const Value* header = FindAnyCase(data_.Get("DataVar"), group)) return misread(*header, 0);
  return std::nullopt;
}

void NumberFields::Tell(const std::string& before, const std::string& after,
                        const std::vector<std::string>& fields, bool formatted,
                        std::vector<std::string>& findings) {
  for (const std::string& field : fields) {
    const std::optional<Misread> m = FirstMisread(field, formatted);
    if (!m) continue;
    const std::string holder =
        m->record > 0 ? "record " + std::to_string(m->record) : std::string("the header data");
    findings.push_back(before + Shown(field) + after +
                       ", which the data sends as a text that is no plain number: " + holder +
                       " has " + Quoted(m->text) + ", " + (formatted ? "formatted" : "read") +
                       " as " + m->number +
                       "; send amounts as JSON numbers, or as texts of digits with one decimal "
                       "mark and no thousands marks");
  }
}

}  // namespace kx::examples::check
