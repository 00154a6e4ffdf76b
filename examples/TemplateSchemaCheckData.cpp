// The job's data against what the template reads, where the engine takes the
// data as sent and the pages come out otherwise than meant: a field that
// only some records hold and no formula reads, near a field the template
// reads (a misspelt field: the read one is empty in those records); values
// of a group or logical-document field that differ only by blanks or letter
// case (each makes a group, or a document, of its own); and records of one
// logical document sent apart (each run of them is a document of its own).
#include <kxengine/Json.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ExampleHost.h"
#include "TemplateSchemaCheckInterno.h"

namespace kx::examples::check {

namespace {

// Logical documents sent apart and groups of look-alike values are told up to
// this many each; one more finding says how many more there are.
constexpr size_t kMaxTold = 5;

// One detail record of the data as the engine is sent it: its group (as
// written) and its fields, with its number among all the job's records.
struct Record {
  std::string group;
  const Map* fields = nullptr;
  int64_t number = 0;
};

// The data's detail records in the order a host sends them: group after group.
std::vector<Record> Records(const Value& data) {
  std::vector<Record> records;
  if (const Map* groups = data.Get("DetalleVar").MapPtr()) {
    for (const Map::Entry& g : *groups) {
      const List* rows = g.value.ListPtr();
      if (!rows) continue;
      for (const Value& row : *rows)
        if (const Map* fields = row.MapPtr())
          records.push_back(
              {std::string(g.key.Str()), fields, static_cast<int64_t>(records.size()) + 1});
    }
  }
  return records;
}

// A field's value in a record, its name in any letter case and blanks around it,
// as the engine matches columns; nothing when the record lacks it.
const Value* FieldOf(const Record& r, std::string_view field) {
  for (const Map::Entry& e : *r.fields)
    if (EqualsIgnoreCase(AllTrim(e.key.Str()), field)) return &e.value;
  return nullptr;
}

bool SameGroup(const Record& r, std::string_view group) {
  return EqualsIgnoreCase(AllTrim(r.group), group);
}

// "record 5", "records 5-8".
std::string RecordSpan(int64_t first, int64_t last) {
  return first == last ? "record " + std::to_string(first)
                       : "records " + std::to_string(first) + "-" + std::to_string(last);
}

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The group and the field of GROUP.field.
bool SplitField(std::string_view name, std::string& group, std::string& field) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  group = std::string(name.substr(0, dot));
  field = std::string(name.substr(dot + 1));
  return true;
}

// ---------------------------------------------------------------------------
// Misspelt fields

void MisspeltFields(const std::vector<Record>& records, const std::vector<std::string>& read,
                    std::vector<std::string>& findings) {
  // Per group (upper-cased): the records, and each field the records hold,
  // by its upper-cased name, with its first spelling, its first record and how many hold it.
  struct Held {
    std::string spelling;
    int64_t first = 0;
    int64_t count = 0;
  };
  struct Group {
    std::string name;
    int64_t records = 0;
    std::map<std::string, Held> fields;
  };
  std::map<std::string, Group> groups;
  for (const Record& r : records) {
    Group& g = groups[Upper(AllTrim(r.group))];
    if (g.name.empty()) g.name = std::string(AllTrim(r.group));
    ++g.records;
    std::set<std::string> seen;  // a field written twice in one record counts once
    for (const Map::Entry& e : *r.fields) {
      const std::string key = Upper(AllTrim(e.key.Str()));
      if (key.empty() || !seen.insert(key).second) continue;
      Held& h = g.fields[key];
      if (h.count++ == 0) {
        h.spelling = std::string(AllTrim(e.key.Str()));
        h.first = r.number;
      }
    }
  }
  // What the template reads, per group.
  std::map<std::string, std::vector<std::string>> readIn;
  std::set<std::string> readUpper;
  for (const std::string& name : read) {
    std::string group, field;
    if (!SplitField(name, group, field)) continue;
    readIn[Upper(group)].push_back(field);
    readUpper.insert(Upper(group) + "." + Upper(field));
  }
  for (const auto& [groupKey, g] : groups) {
    const auto candidates = readIn.find(groupKey);
    if (candidates == readIn.end()) continue;
    const std::vector<std::string_view> words(candidates->second.begin(), candidates->second.end());
    for (const auto& [fieldKey, h] : g.fields) {
      if (h.count == g.records || readUpper.count(groupKey + "." + fieldKey)) continue;
      const std::string near = Nearest(h.spelling, words);
      if (near.empty()) continue;
      std::string lacks;
      for (const Record& r : records) {
        if (r.number != h.first) continue;
        if (!FieldOf(r, near)) lacks = ", where the template's " + Quoted(near) + " is empty";
        break;
      }
      findings.push_back("data " + Shown(g.name) + ": the field " + Quoted(h.spelling) +
                         " is held by " + std::to_string(h.count) + " of " +
                         Count(g.records, "record", "records") + " (first record " +
                         std::to_string(h.first) + lacks + ") and read by no formula" +
                         DidYouMean(near));
    }
  }
}

// ---------------------------------------------------------------------------
// Values that differ only by blanks or letter case

// A text without its blanks, in upper case: what look-alike values share.
std::string LookAlike(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out.push_back(c);
  return Upper(out);
}

// The fields an expression reads when it is nothing but fields (GROUP.field
// alone, or several joined by "+"); none for any other formula, whose
// functions may trim or change the case of what they read.
std::vector<std::string> PlainFields(std::string_view expression) {
  std::vector<std::string> fields;
  for (std::string_view part : Split(expression, "+")) {
    const std::string_view f = AllTrim(part);
    std::string group, field;
    const bool word = !f.empty() && std::all_of(f.begin(), f.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    });
    if (!word || !SplitField(f, group, field) || field.find('.') != std::string::npos ||
        std::isdigit(static_cast<unsigned char>(group[0])))
      return {};
    fields.emplace_back(f);
  }
  return fields;
}

// The text values of a field that differ only by blanks or letter case, each
// with where it first stands and how often; what `what` each of them makes.
void LookAlikeValues(const std::vector<Record>& records, const std::string& where,
                     const std::string& name, const char* what,
                     std::vector<std::string>& findings) {
  std::string group, field;
  if (!SplitField(name, group, field)) return;
  struct Seen {
    int64_t first = 0;
    int64_t count = 0;
  };
  // Look-alike form -> each text as written, in the order first seen.
  std::map<std::string, std::vector<std::pair<std::string, Seen>>> forms;
  for (const Record& r : records) {
    if (!SameGroup(r, group)) continue;
    const Value* v = FieldOf(r, field);
    const Value value = v ? Plain(*v) : Value();
    if (!value.IsText()) continue;
    auto& texts = forms[LookAlike(value.Str())];
    auto at = std::find_if(texts.begin(), texts.end(),
                           [&](const auto& t) { return t.first == value.Str(); });
    if (at == texts.end()) {
      texts.push_back({std::string(value.Str()), {r.number, 0}});
      at = texts.end() - 1;
    }
    ++at->second.count;
  }
  size_t sets = 0;
  for (const auto& [form, texts] : forms) {
    if (texts.size() < 2 || sets++ >= kMaxTold) continue;
    std::string list;
    for (size_t i = 0; i < texts.size() && i < 4; ++i) {
      const auto& [text, seen] = texts[i];
      list += (i == 0                  ? ""
               : i + 1 == texts.size() ? " and "
                                       : ", ") +
              Quoted(text) + " (" +
              (seen.count == 1 ? "record " + std::to_string(seen.first)
                               : Count(seen.count, "record", "records") + " from record " +
                                     std::to_string(seen.first)) +
              ")";
    }
    if (texts.size() > 4) list += " and " + std::to_string(texts.size() - 4) + " more";
    findings.push_back(where + ": " + Shown(name) + " has values that differ only by blanks or " +
                       "letter case, " + list + ": each makes " + what + " of its own");
  }
  if (sets > kMaxTold)
    findings.push_back(where + ": " + Shown(name) + " has " + std::to_string(sets - kMaxTold) +
                       " more such sets of values");
}

// The group expressions of a table as written: the break expressions, then
// the group lines' own.
std::vector<std::string> GroupExpressions(const Value& table) {
  std::vector<std::string> out;
  auto add = [&](const Value& e) {
    const std::string text(AllTrim(ValueString(e)));
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  };
  const Value& group = table.Get("hGroup");
  add(group.Get("cBreakExpression"));
  if (const List* breaks = group.Get("aBreakExpressions").ListPtr())
    for (const Value& e : *breaks) add(e);
  for (const char* section : {"groupHeader", "groupFooter"})
    if (const List* lines = table.Get("hSections").Get(section).Get("aLines").ListPtr())
      for (const Value& line : *lines) add(line.Get("cGroupExpression"));
  return out;
}

// ---------------------------------------------------------------------------
// Logical documents

// The template's logical-document break as the engine reads it: its group and
// fields; false when it has none (or one the engine does not take).
bool LogicalDocumentBreak(const Value& raw, std::string& group, std::vector<std::string>& fields) {
  const Value& ruptura = raw.Get("hLogicalDocumentBreak");
  if (!ruptura.IsMap()) return false;
  group = ruptura.Has("cDetailGroup") ? Upper(AllTrim(ValueString(ruptura.Get("cDetailGroup"))))
                                      : "OMEMQUERY";
  Value items = ruptura.Get("aFields");
  if (!items.IsList() || items.Len() == 0) items = ruptura.Get("cSourceExpression");
  std::vector<std::string> names;
  if (const List* list = items.ListPtr()) {
    for (const Value& v : *list)
      if (v.IsText()) names.emplace_back(v.Str());
  } else if (items.IsText()) {
    for (std::string_view part : Split(items.Str(), "+")) names.emplace_back(part);
  }
  for (std::string& n : names) {
    std::string_view f = AllTrim(n);
    if (const size_t dot = f.rfind('.'); dot != std::string_view::npos) f = f.substr(dot + 1);
    const std::string name = Upper(AllTrim(f));
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        }))
      return false;
    if (std::find(fields.begin(), fields.end(), name) == fields.end()) fields.push_back(name);
  }
  return !group.empty() && !fields.empty() && Upper(AllTrim(ValueString(items))) != "DOCUMENTO";
}

// Keys that come back after another key: the records of one document sent apart.
void DocumentsSentApart(const std::vector<Record>& records, const std::string& group,
                        const std::vector<std::string>& fields,
                        std::vector<std::string>& findings) {
  struct Run {
    int64_t first, last;
  };
  std::map<std::string, std::vector<Run>> runs;
  std::vector<std::string> order;  // keys in the order they come back
  std::string previous;
  std::map<std::string, std::string> shown;
  for (const Record& r : records) {
    std::string key, show;
    for (const std::string& f : fields) {
      const Value* v = SameGroup(r, group) ? FieldOf(r, f) : nullptr;
      const std::string part = ExprText(v ? Plain(*v) : Value());
      key += part + '\x1E';
      show += (show.empty() ? "" : ", ") + part;
    }
    std::vector<Run>& mine = runs[key];
    if (!previous.empty() && key == previous) {
      mine.back().last = r.number;
      continue;
    }
    if (!mine.empty() && mine.size() == 1) order.push_back(key);
    mine.push_back({r.number, r.number});
    shown.emplace(key, show);
    previous = key;
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == kMaxTold) {
      findings.push_back("hLogicalDocumentBreak: " + std::to_string(order.size() - kMaxTold) +
                         " more documents have their records sent apart");
      break;
    }
    const std::vector<Run>& r = runs[order[i]];
    findings.push_back(
        "hLogicalDocumentBreak: the records of the document " + Shown(shown[order[i]]) +
        " come back after another document's (" + RecordSpan(r[0].first, r[0].last) + ", then " +
        RecordSpan(r[1].first, r[1].last) + "): they make " + std::to_string(r.size()) +
        " logical documents, each with part of its records; send each "
        "document's records together");
  }
}

}  // namespace

std::vector<std::string> TemplateFieldsRead(const std::string& text) {
  TKXEngine engine;
  engine.Create();
  engine.SetEncodingUTF8();
  engine.SetPlantillaContent(Value(text));
  engine.OpenJob();
  std::vector<std::string> fields;
  const Value used = engine.GetVariablesUsadas();
  if (const List* names = used.ListPtr())
    for (const Value& n : *names) fields.emplace_back(n.Str());
  engine.End();
  return fields;
}

void DataRules(const std::string& text, const Value& raw, const Value& data,
               std::vector<std::string>& findings) {
  const std::vector<Record> records = Records(data);
  if (records.empty()) return;
  MisspeltFields(records, TemplateFieldsRead(text), findings);
  if (const List* objects = raw.Get("aObjects").ListPtr()) {
    for (size_t i = 0; i < objects->size(); ++i) {
      const Value& table = (*objects)[i];
      if (ValueString(table.Get("cType")) != "TTable") continue;
      std::string where = "object " + std::to_string(i + 1);
      if (!table.Get("cId").Str().empty()) where += " (" + Shown(table.Get("cId").Str()) + ")";
      std::set<std::string> told;
      for (const std::string& e : GroupExpressions(table))
        for (const std::string& f : PlainFields(e))
          if (told.insert(Upper(f)).second)
            LookAlikeValues(records, where + " group expression " + Quoted(e), f, "a group",
                            findings);
    }
  }
  std::string group;
  std::vector<std::string> fields;
  if (LogicalDocumentBreak(raw, group, fields)) {
    for (const std::string& f : fields)
      LookAlikeValues(records, "hLogicalDocumentBreak", group + "." + f, "a logical document",
                      findings);
    DocumentsSentApart(records, group, fields, findings);
  }
}

}  // namespace kx::examples::check
