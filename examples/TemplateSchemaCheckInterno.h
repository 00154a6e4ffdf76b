// What the sources of the template check share (TemplateSchemaCheck.cpp walks
// the schema): the words of a finding, and the rules over a template as a
// whole that need the job's data or a loaded document.
//  - TemplateSchemaCheckWords.cpp: what was probably meant, how a finding quotes;
//  - TemplateSchemaCheckRules.cpp: label sheets, group lines, numbers in the data;
//  - TemplateSchemaCheckData.cpp: the job's data against what the template reads;
//  - TemplateSchemaCheckObjects.cpp: barcode contents, sums read before the
//    tables, cells wider than their table.
#pragma once

#include <kxengine/TKXEngine.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kx::examples::check {

// ---- Words

// The documented word nearest to one written, or "" when none is near: the
// same word in other letter case, one or two slips away, or one it shortens.
std::string Nearest(std::string_view written, const std::vector<std::string_view>& words);
std::string DidYouMean(const std::string& near);
// What a finding shows of a text it quotes: its first characters, so that a
// finding stays a line whatever the template holds.
std::string Shown(std::string_view text);
// A word in double quotes, shown as above.
std::string Quoted(std::string_view word);
// A number of millimetres as a reader writes it: 12, 12.5, 12.25.
std::string Mm(double mm);
// A number written as a text: digits, one decimal point or comma, a sign.
bool IsNumberText(std::string_view text);

// ---- Rules

// A label sheet that does not fit its paper, and layout numbers below their
// minimum (`layout` as written; `document` loaded from the template).
void LabelSheet(const Value& layout, const TDocument& document, std::vector<std::string>& findings);

// A table's group header and footer lines that never print: the table has no
// group expression (`table` as the engine writes it back).
void GroupLinesWithoutGroup(const std::string& where, const Value& table,
                            std::vector<std::string>& findings);

// A GS1-128 content formula that joins a literal AI ('17') right after the data of a field
// that runs to a GS (of variable length, or of a length a scanner does not know) without
// Chr(29) between them: a scanner reads the AI as that field's data.
void Gs1Separators(const std::string& where, std::string_view formula,
                   std::vector<std::string>& findings);

// A barcode content formula whose Transform (a numeric mask) or Str pads a number with blanks
// that nothing trims: the symbol holds them. `trimmed`: the object trims its content's ends.
void PaddingInBarcode(const std::string& where, std::string_view formula, bool trimmed,
                      std::vector<std::string>& findings);

// One object of "aObjects": its place in a finding, whether it lists the job's records (a
// table with detail lines), and every formula it holds.
struct ObjectUse {
  std::string where;
  bool listsRecords = false;
  std::vector<std::string> formulas;
};
// Objects that read an accumulator (SUM.x of `accumulators`, upper-cased) and stand before
// every table that lists the records: a page draws them before its records are added.
void SumsBeforeTheTables(const std::vector<ObjectUse>& objects,
                         const std::set<std::string>& accumulators,
                         std::vector<std::string>& findings);

// A table's lines (as written) whose cells are wider than the room the table gives them: the
// engine narrows them in proportion, out of line with the other lines.
void CellsWiderThanTable(const std::string& where, const Value& table,
                         std::vector<std::string>& findings);

// Fields of the job's data that a formula reads as numbers, sent as texts that
// are no plain number: an accumulator adds the number such a text begins with,
// Transform formats it.
class NumberFields {
 public:
  void SetData(const Value& data) { data_ = data; }
  // An accumulator's formula, every field it reads.
  void Accumulator(const std::string& name, std::string_view formula,
                   std::vector<std::string>& findings);
  // Any formula: the value of each of its Transform calls.
  void Transform(const std::string& where, std::string_view key, std::string_view formula,
                 std::vector<std::string>& findings);

 private:
  // The first value of a field that the use reads wrongly: its record (0 for
  // the header data), the text and the number the engine takes.
  struct Misread {
    int64_t record = 0;
    std::string text;
    std::string number;
  };
  const std::vector<std::string>& FieldsRead(std::string_view formula);
  std::optional<Misread> FirstMisread(const std::string& field, bool formatted);
  // A finding for each field that the use misreads: what comes before the
  // field's name and after it, then its first such value.
  void Tell(const std::string& before, const std::string& after,
            const std::vector<std::string>& fields, bool formatted,
            std::vector<std::string>& findings);

  Value data_;
  std::map<std::string, std::vector<std::string>, std::less<>> fieldsRead_;
  std::set<std::string> told_;  // fields told for Transform: once, at their first place
};

// The fields a template's formulas read (its text), by the engine's own
// analysis: GROUP.field as written.
std::vector<std::string> TemplateFieldsRead(const std::string& text);

// The job's data (a data file's form) against the template (its text, and
// decoded): a field that only some records hold and no formula reads, near a
// field the template reads; values of a table's group fields, or of the
// logical-document break's, that differ only by blanks or letter case; and
// records of one logical document sent apart.
void DataRules(const std::string& text, const Value& raw, const Value& data,
               std::vector<std::string>& findings);

}  // namespace kx::examples::check
