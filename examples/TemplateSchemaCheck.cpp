#include "TemplateSchemaCheck.h"

#include <kxengine/Json.h>
#include <kxengine/TKXEngine.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TemplateSchema.h"
#include "TemplateSchemaCheckInterno.h"

namespace kx::examples {

namespace {

using schema::Below;
using schema::Key;
using schema::Place;
using schema::Type;
using namespace check;

// The text of a formula that is one quoted literal ('Total', "It""s"), or
// nothing: a quote inside it is doubled.
std::optional<std::string> QuotedLiteral(std::string_view formula) {
  const std::string_view f = AllTrim(formula);
  if (f.size() < 2 || (f[0] != '\'' && f[0] != '"') || f.back() != f[0]) return std::nullopt;
  std::string text;
  for (size_t i = 1; i + 1 < f.size(); ++i) {
    if (f[i] == f[0]) {
      if (i + 2 >= f.size() || f[i + 1] != f[0]) return std::nullopt;  // the literal ends here
      ++i;
    }
    text.push_back(f[i]);
  }
  return text;
}

// A formula that opens with a quoted text whose first characters are an AI in
// parentheses, "(00)", as the line under a GS1-128 symbol prints it.
bool OpensWithAIInParentheses(std::string_view formula) {
  const std::string_view f = AllTrim(formula);
  if (f.size() < 4 || (f[0] != '\'' && f[0] != '"') || f[1] != '(') return false;
  size_t end = 2;
  while (end < f.size() && std::isdigit(static_cast<unsigned char>(f[end]))) ++end;
  return end > 2 && end < f.size() && f[end] == ')';
}

// ---------------------------------------------------------------------------
// The schema's places

template <typename F>
void ForEachKey(const Place& place, F&& f) {
  for (const auto* group : {&place.keys, &place.more, &place.evenMore})
    for (const Key& k : *group) f(k);
}

const Key* FindKey(const Place& place, std::string_view name) {
  const Key* found = nullptr;
  ForEachKey(place, [&](const Key& k) {
    if (!found && k.name == name) found = &k;
  });
  return found;
}

std::vector<std::string_view> KeyNames(const Place& place) {
  std::vector<std::string_view> names;
  ForEachKey(place, [&](const Key& k) { names.push_back(k.name); });
  return names;
}

const schema::Kind* FindKind(const Value& type, bool inCell) {
  if (!type.IsText()) return nullptr;
  for (const schema::Kind& kind : schema::kKinds)
    if (kind.type == type.Str() && (kind.inCell || !inCell)) return &kind;
  return nullptr;
}

// The place of the map beneath a key, as far as it is known without the
// map itself: a cell's object takes the kind its content names.
const Place* PlaceBelow(const Key& key, const Value& holder) {
  switch (key.below) {
    case Below::kPlace:
    case Below::kNamed:
      return key.place;
    case Below::kContentObject: {
      const schema::Kind* kind = FindKind(holder.Get("cType"), true);
      return kind ? kind->place : nullptr;
    }
    default:
      return nullptr;
  }
}

std::string SectionNames(unsigned sections) {
  std::string names;
  const std::pair<unsigned, const char*> all[] = {{schema::kHeader, "header"},
                                                  {schema::kDetail, "detail"},
                                                  {schema::kFooter, "footer"},
                                                  {schema::kGroupHeader, "groupHeader"},
                                                  {schema::kGroupFooter, "groupFooter"}};
  for (const auto& [bit, name] : all) {
    if (!(sections & bit)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// What a value is, for a finding.
std::string Describe(const Value& v) {
  if (v.IsText()) return "a text (" + Quoted(v.Str()) + ")";
  if (v.IsNumber()) return "a number (" + PlainText(v) + ")";
  if (v.IsLogical()) return v.Bool() ? "a logical (true)" : "a logical (false)";
  if (v.IsList()) return "a list";
  if (v.IsMap()) return "a map";
  return "null";
}

bool OfType(Type type, const Value& v) {
  switch (type) {
    case Type::kText:
      return v.IsText();
    case Type::kNumber:
    case Type::kInteger:
      return v.IsNumber();
    case Type::kLogical:
      return v.IsLogical();
    case Type::kList:
      return v.IsList();
    case Type::kMap:
      return v.IsMap();
    case Type::kMapOrList:
      return v.IsMap() || v.IsList();
  }
  return false;
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::kText:
      return "a text";
    case Type::kNumber:
      return "a number";
    case Type::kInteger:
      return "a whole number";
    case Type::kLogical:
      return "a logical";
    case Type::kList:
      return "a list";
    case Type::kMap:
      return "a map";
    case Type::kMapOrList:
      return "a map or a list";
  }
  return "";
}

// How to write a value of the wrong type as the type the key has.
std::string Rewrite(Type type, const Value& v) {
  const std::string text = v.IsText() ? Lower(AllTrim(v.Str())) : "";
  switch (type) {
    case Type::kLogical:
      if (text == "true" || text == "false") return "write " + text + " without quotes";
      return "write true or false";
    case Type::kNumber:
    case Type::kInteger:
      if (v.IsText() && IsNumberText(text)) {
        std::string number(AllTrim(v.Str()));
        std::replace(number.begin(), number.end(), ',', '.');
        return "write " + number + " without quotes";
      }
      return "write a number";
    case Type::kList:
      if (v.IsText() || v.IsNumber() || v.IsLogical())
        return "write a list: [" + Shown(JsonEncode(v)) + "]";
      return "write a list";
    case Type::kText:
      if (v.IsNumber()) return "write " + Quoted(PlainText(v));
      return "write a text";
    default:
      return "";
  }
}

// How the engine reads an enumerated value before it compares it.
std::string ReadAs(schema::Reading reading, std::string_view value) {
  switch (reading) {
    case schema::Reading::kExact:
      return std::string(value);
    case schema::Reading::kFolded:
      return Lower(AllTrim(value));
    case schema::Reading::kLowered:
      return Lower(value);
    case schema::Reading::kAlnum: {
      std::string letters;
      for (char c : value)
        if (std::isalnum(static_cast<unsigned char>(c))) letters.push_back(c);
      return Upper(letters);
    }
  }
  return std::string(value);
}

// A data field's name: GROUP.field, each part letters, digits and "_".
bool IsFieldName(std::string_view text, std::string& group, std::string& field) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
  auto word = [](std::string_view w) {
    if (std::isdigit(static_cast<unsigned char>(w[0]))) return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
  };
  if (!word(text.substr(0, dot)) || !word(text.substr(dot + 1))) return false;
  group = Upper(text.substr(0, dot));
  field = Upper(text.substr(dot + 1));
  return true;
}

// ---------------------------------------------------------------------------
// The walk

// One template's walk along the schema: its findings, and the names its
// formulas may read, which the rules on formulas and resets need.
class SchemaCheck {
 public:
  std::vector<std::string> findings;
  const std::set<std::string>* guide = nullptr;  // the guide's words, when asked for

  void Problem(std::string text) { findings.push_back(std::move(text)); }

  void SetRepeated(const std::vector<JsonRepeatedKey>& repeated) {
    for (const JsonRepeatedKey& k : repeated) repeated_.emplace(k.map, &k);
  }

  void Check(const std::string& text, const Value& raw, const Value& data) {
    KnowNames(text, raw, data);
    numbers_.SetData(data);
    if (!raw.Get("aObjects").IsList()) Problem("the template has no \"aObjects\" list");
    Walk("", raw, schema::kDocument, {});
    // Keys repeated where the walk does not go (under a key nobody reads): by their line.
    for (const auto& [map, k] : repeated_)
      Problem("line " + std::to_string(k->nLine) + ", column " + std::to_string(k->nColumn) + ": " +
              Quoted(k->key) +
              " is written a second time in its object: the engine reads "
              "only the last value");
    TDocument document;
    document.Create();
    Value settings = DeepClone(raw);
    settings.Set("aObjects", Value::NewList());
    document.Load(settings);
    LabelSheet(raw.Get("hLabelLayout"), document, findings);
    for (const Map::Entry& sum : document.hAcumVars.AsMap())
      numbers_.Accumulator(std::string(sum.key.Str()), sum.value.Get("formula").Str(), findings);
    if (const List* objects = raw.Get("aObjects").ListPtr()) {
      std::map<std::string, size_t> ids;
      std::vector<ObjectUse> uses;
      for (size_t i = 0; i < objects->size(); ++i) {
        const Value& object = (*objects)[i];
        bool listsRecords = false;
        Value saved = SavedObject(document, object, listsRecords);
        if (!saved.IsMap()) continue;
        const std::string where = ObjectPlace(i, object);
        uses.push_back({where, listsRecords, formulas_[i]});
        OwnId(where, i, saved, ids);
        OnThePaper(where, document, saved);
        if (ValueString(saved.Get("cType")) == "TTable") {
          RecordFits(where, saved);
          GroupLinesWithoutGroup(where, saved, findings);
          CellsWiderThanTable(where, object, findings);
        }
      }
      SumsBeforeTheTables(uses, accumulators_, findings);
    }
    document.End();
  }

 private:
  // Where the walk stands: the table section a part belongs to, and whether the part is a
  // cell's object.
  struct Scope {
    unsigned section = 0;
    bool inCell = false;
  };

  // Names formulas may read: the job's groups, and the template's accumulators
  // and user variables (upper-cased, as formulas find them in any case).
  std::set<std::string> groups_, accumulators_, userVars_;
  std::vector<std::string_view> accumulatorNames_;
  NumberFields numbers_;
  // The object of "aObjects" the walk is in, and the formulas of each object.
  static constexpr size_t kNoObject = SIZE_MAX;
  size_t object_ = kNoObject;
  std::map<size_t, std::vector<std::string>> formulas_;
  // Keys written twice in one object, by the object; told once, where the walk meets it.
  std::multimap<const Map*, const JsonRepeatedKey*> repeated_;

  static std::string At(const std::string& where) { return where.empty() ? "the template" : where; }
  static std::string Join(const std::string& where, const std::string& part) {
    return where.empty() ? part : where + " " + part;
  }
  static std::string ObjectPlace(size_t index, const Value& object) {
    std::string where = "object " + std::to_string(index + 1);
    if (!object.Get("cId").Str().empty()) where += " (" + Shown(object.Get("cId").Str()) + ")";
    return where;
  }

  void KnowNames(const std::string& text, const Value& raw, const Value& data) {
    for (const char* part : {"DataVar", "DetalleVar"})
      if (const Map* named = data.Get(part).MapPtr())
        for (const Map::Entry& g : *named) groups_.insert(Upper(g.key.Str()));
    // The groups of the fields the template reads outside quotes.
    TKXEngine engine;
    engine.Create();
    engine.SetEncodingUTF8();
    engine.SetPlantillaContent(Value(text));
    engine.OpenJob();
    const Value used = engine.GetVariablesUsadas();
    if (const List* names = used.ListPtr()) {
      for (const Value& name : *names) {
        const size_t dot = name.Str().find('.');
        if (dot != std::string_view::npos) groups_.insert(Upper(name.Str().substr(0, dot)));
      }
    }
    engine.End();
    if (const Map* sums = raw.Get("hAcumVars").MapPtr()) {
      for (const Map::Entry& e : *sums) {
        accumulators_.insert(Upper(AllTrim(e.key.Str())));
        accumulatorNames_.push_back(e.key.Str());
      }
    }
    if (const Map* vars = raw.Get("hUserVars").MapPtr())
      for (const Map::Entry& e : *vars) userVars_.insert(Upper(AllTrim(e.key.Str())));
  }

  // Every key of a map against its place of the schema, and what lies beneath.
  void Walk(const std::string& where, const Value& map, const Place& place, Scope scope) {
    const Map* m = map.MapPtr();
    if (!m) return;
    Repeated(where, *m);
    std::set<std::string> told;  // keys a missing level was told with
    ForEachKey(place, [&](const Key& k) {
      if (k.required && !m->Find(k.name)) Missing(where, map, place, k, told);
    });
    for (const Map::Entry& e : *m) {
      const std::string key(e.key.Str());
      const Key* k = FindKey(place, key);
      if (!k) {
        if (!told.count(key)) Unknown(where, map, place, key);
        continue;
      }
      if (scope.section && !(k->sections & scope.section)) {
        Problem(At(where) + ": " + Quoted(key) + " is read only in " + SectionNames(k->sections) +
                (&place == &schema::kSection ? " sections" : " lines") + ": here it is ignored");
        continue;
      }
      if (guide && !guide->count(key))
        Problem(At(where) + ": " + Quoted(key) + " is not named in the guide");
      CheckValue(where, *k, e.value, map, scope);
    }
    if (&place == &schema::kBarcodeObject) {
      Gs1Parentheses(where, map);
      BarcodeContent(where, map);
    }
  }

  // What a barcode's content formula brings into the symbol that was not meant.
  void BarcodeContent(const std::string& where, const Value& barcode) {
    const Value& content = barcode.Get("cContent");
    if (!content.IsText()) return;
    const std::string type =
        ReadAs(schema::Reading::kAlnum, ValueString(barcode.Get("cBarcodeType")));
    if ((type == "EAN128" || type == "GS1128") && !OpensWithAIInParentheses(content.Str()))
      Gs1Separators(At(where), content.Str(), findings);
    const Value& trim = barcode.Get("lTrimSpaces");
    PaddingInBarcode(At(where), content.Str(), trim.IsLogical() && trim.Bool(), findings);
  }

  // A GS1-128 content written as it is printed, its AIs in parentheses: the symbol holds
  // the parentheses as data, and a scanner reads other GS1 data than the line under it.
  void Gs1Parentheses(const std::string& where, const Value& barcode) {
    const std::string type =
        ReadAs(schema::Reading::kAlnum, ValueString(barcode.Get("cBarcodeType")));
    const Value& content = barcode.Get("cContent");
    if ((type != "EAN128" && type != "GS1128") || !content.IsText() ||
        !OpensWithAIInParentheses(content.Str()))
      return;
    Problem(At(where) + ": \"cContent\" is " + std::string(AllTrim(content.Str())) +
            ": a GS1-128 content writes its AIs without parentheses (the symbol would hold "
            "them as data, and a scanner read other GS1 data than the line under the bars); "
            "write '00' + ... for (00) ..., with Chr(29) after a field of variable length "
            "that another AI follows");
  }

  // A key the place requires is missing: the keys written where it should
  // have opened a level belong in it.
  void Missing(const std::string& where, const Value& map, const Place& place, const Key& k,
               std::set<std::string>& told) {
    std::string text = At(where) + ": no " + Quoted(k.name);
    if (const Place* below = PlaceBelow(k, map)) {
      std::string keys, first;
      for (const Map::Entry& e : map.AsMap()) {
        const std::string key(e.key.Str());
        if (FindKey(place, key) || !FindKey(*below, key)) continue;
        told.insert(key);
        if (first.empty()) first = key;
        keys += (keys.empty() ? "" : ", ") + Quoted(key);
      }
      if (!keys.empty()) {
        text += ": " + keys + " belong one level down, in it (" + Quoted(k.name) + ": {" +
                Quoted(first) + ": ...})";
      }
    }
    if (!k.otherwise.empty()) text += "; " + std::string(k.otherwise);
    Problem(text);
  }

  // Where a key the place does not have belongs: a level or two below.
  static std::string BelongsBelow(const Place& place, const std::string& key, const Value& map,
                                  int depth) {
    std::string found;
    ForEachKey(place, [&](const Key& k) {
      if (!found.empty() || k.enters ||
          (k.below != Below::kPlace && k.below != Below::kContentObject))
        return;
      std::vector<const Place*> below;
      if (const Place* p = PlaceBelow(k, map)) {
        below.push_back(p);
      } else if (k.below == Below::kContentObject) {
        for (const schema::Kind& kind : schema::kKinds)
          if (kind.inCell) below.push_back(kind.place);
      }
      for (const Place* p : below) {
        if (!found.empty()) break;
        if (FindKey(*p, key)) {
          found = Quoted(k.name);
        } else if (depth > 1) {
          const std::string deeper = BelongsBelow(*p, key, map.Get(k.name), depth - 1);
          if (!deeper.empty()) found = Quoted(k.name) + " > " + deeper;
        }
      }
    });
    return found;
  }

  void Unknown(const std::string& where, const Value& map, const Place& place,
               const std::string& key) {
    const std::string near = Nearest(key, KeyNames(place));
    if (place.open) {
      // The viewer's own keys pass; one a slip away from the engine's is the engine's.
      if (!near.empty())
        Problem(At(where) + ": " + Quoted(key) +
                " is not read by the engine (it goes to the viewer as it is)" + DidYouMean(near));
      return;
    }
    std::string text =
        At(where) + ": " + Quoted(key) + " is no key of it (misspelt, or in the wrong place)";
    if (!near.empty()) {
      text += DidYouMean(near);
    } else if (const std::string below = BelongsBelow(place, key, map, 2); !below.empty()) {
      text += "; it belongs in " + below;
    }
    Problem(text);
  }

  void CheckValue(const std::string& where, const Key& k, const Value& value, const Value& holder,
                  Scope scope) {
    const std::string name = Quoted(k.name);
    if (!OfType(k.type, value)) {
      const std::string rewrite = Rewrite(k.type, value);
      Problem(At(where) + ": " + name + " is " + Describe(value) + ", not " + TypeName(k.type) +
              (rewrite.empty() ? "" : "; " + rewrite));
      return;
    }
    if (k.type == Type::kInteger && !value.IsInt() &&
        value.Double() != static_cast<int64_t>(value.Double()))
      Problem(At(where) + ": " + name + " is " + PlainText(value) +
              ", not a whole number: the engine takes its whole part");
    if (k.formula) {
      if (value.IsText() && object_ != kNoObject) formulas_[object_].emplace_back(value.Str());
      if (value.IsText()) numbers_.Transform(At(where), k.name, value.Str(), findings);
      if (value.IsText()) Formula(where, k.name, value.Str());
      if (const List* list = value.ListPtr()) {
        for (const Value& item : *list) {
          if (item.IsText()) Formula(where, k.name, item.Str());
        }
      }
    }
    if (!k.values.empty() && value.IsText()) Enumerated(where, k, value.Str());
    if (k.rule == schema::Rule::kResetNames) ResetNames(where, value);
    if (k.rule == schema::Rule::kBreakFields) BreakFields(where, value);
    // A cell's object takes the cell's box: its own size is never read.
    if (k.rule == schema::Rule::kNotNegative && !scope.inCell) NotNegative(where, k, value);
    Colour(where, k, value);
    Beneath(where, k, value, holder, scope);
  }

  void Enumerated(const std::string& where, const Key& k, std::string_view value) {
    const std::string read = ReadAs(k.reading, value);
    std::vector<std::string_view> values(k.values.begin(), k.values.end());
    for (std::string_view documented : values)
      if (ReadAs(k.reading, documented) == read) return;
    const std::string near = Nearest(value, values);
    if (k.openValues) {
      // Other words are the viewer's; a slip away from a documented one is that one.
      if (!near.empty())
        Problem(At(where) + ": " + Quoted(k.name) + " is " + Quoted(value) + DidYouMean(near));
      return;
    }
    std::string all;
    for (std::string_view v : values) all += (all.empty() ? "" : ", ") + Quoted(v);
    std::string text =
        At(where) + ": " + Quoted(k.name) + " is " + Quoted(value) + ", none of " + all;
    if (!k.otherwise.empty()) text += " (" + std::string(k.otherwise) + ")";
    Problem(text + DidYouMean(near));
  }

  // A formula that is only a quoted data field name shows the name's words.
  void Formula(const std::string& where, std::string_view key, std::string_view formula) {
    const std::optional<std::string> literal = QuotedLiteral(formula);
    std::string group, field;
    if (!literal || !IsFieldName(*literal, group, field)) return;
    const std::string& text = *literal;
    const bool named = (group == "SUM" && accumulators_.count(field)) ||
                       (group == "VAR" && userVars_.count(field)) ||
                       (group != "SUM" && group != "VAR" && groups_.count(group));
    if (!named) return;
    Problem(At(where) + ": " + Quoted(key) + " is " + Shown(AllTrim(formula)) +
            ", a text in quotes: it shows the words " + Quoted(text) + "; did you mean the field " +
            Shown(text) + " (without quotes)?");
  }

  // A reset names an accumulator of "hAcumVars", in any letter case, with or without "SUM.".
  void ResetNames(const std::string& where, const Value& list) {
    const List* names = list.ListPtr();
    if (!names) return;
    std::string all;
    for (std::string_view n : accumulatorNames_) all += (all.empty() ? "" : ", ") + Shown(n);
    for (size_t i = 0; i < names->size(); ++i) {
      const Value& name = (*names)[i];
      if (!name.IsText()) {
        Problem(At(where) + ": \"aResetAcumuladores\" element " + std::to_string(i + 1) + " is " +
                Describe(name) + ", not a text: it is dropped");
        continue;
      }
      std::string_view bare = AllTrim(name.Str());
      if (bare.size() > 4 && EqualsIgnoreCase(bare.substr(0, 4), "SUM.")) bare.remove_prefix(4);
      if (accumulators_.count(Upper(bare))) continue;
      Problem(At(where) + ": \"aResetAcumuladores\" names " + Quoted(name.Str()) +
              ", no accumulator of \"hAcumVars\" in any letter case (" +
              (all.empty() ? "it has none" : all) +
              "): the reset starts a sum that nothing adds to" +
              DidYouMean(Nearest(bare, accumulatorNames_)));
    }
  }

  // A key written twice in the map: the earlier value is lost.
  void Repeated(const std::string& where, const Map& map) {
    const auto [first, last] = repeated_.equal_range(&map);
    for (auto at = first; at != last; ++at) {
      const JsonRepeatedKey& k = *at->second;
      Problem(At(where) + ": " + Quoted(k.key) + " is written a second time (line " +
              std::to_string(k.nLine) + ", column " + std::to_string(k.nColumn) +
              "): the engine reads only the last value, " + Shown(JsonEncode(map.Get(k.key))) +
              ", and the earlier one is lost");
    }
    repeated_.erase(first, last);
  }

  // A size below 0: the engine reads it as `otherwise` says.
  void NotNegative(const std::string& where, const Key& k, const Value& value) {
    if (!value.IsNumber() || value.Double() >= 0) return;
    Problem(At(where) + ": " + Quoted(k.name) + " is " + PlainText(value) +
            ", less than 0: " + std::string(k.otherwise));
  }

  // A colour key whose text is no colour the engine takes there.
  void Colour(const std::string& where, const Key& k, const Value& value) {
    using schema::Rule;
    if (!value.IsText() || (k.rule != Rule::kColour && k.rule != Rule::kColourOrBlank &&
                            k.rule != Rule::kHexColour && k.rule != Rule::kHexOrBlank))
      return;
    const std::string_view text = AllTrim(value.Str());
    const bool hex =
        text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        });
    const bool transparent = k.rule == Rule::kColour || k.rule == Rule::kColourOrBlank;
    const bool blank = k.rule == Rule::kColourOrBlank || k.rule == Rule::kHexOrBlank;
    if (hex || (transparent && Lower(text) == "transparent") || (blank && text.empty())) return;
    Problem(At(where) + ": " + Quoted(k.name) + " is " + Quoted(value.Str()) + ", no colour (" +
            (transparent ? "\"#rrggbb\" or \"transparent\"" : "\"#rrggbb\"") +
            "): " + std::string(k.otherwise));
  }

  // Break fields are detail field names: A-Z, 0-9 and "_", after an optional "GROUP.".
  void BreakFields(const std::string& where, const Value& list) {
    const List* fields = list.ListPtr();
    if (!fields) return;
    for (const Value& field : *fields) {
      if (!field.IsText()) {
        Problem(At(where) + ": \"aFields\" holds " + Describe(field) +
                ", not a text: it is skipped");
        continue;
      }
      std::string_view name = AllTrim(field.Str());
      if (const size_t dot = name.rfind('.'); dot != std::string_view::npos)
        name = AllTrim(name.substr(dot + 1));
      const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      });
      if (!plain)
        Problem(At(where) + ": \"aFields\" holds " + Quoted(field.Str()) +
                ", no field name (A-Z, 0-9 and \"_\"): the break is void and the job is one "
                "document");
    }
  }

  // What lies beneath a key: its map, its list's elements, its named maps, its objects.
  void Beneath(const std::string& where, const Key& k, const Value& value, const Value& holder,
               Scope scope) {
    if (k.enters) scope.section = k.enters;
    const std::string label(k.name);
    const std::string element(k.element.empty() ? k.name : k.element);
    switch (k.below) {
      case Below::kNothing:
        return;
      case Below::kPlace:
        if (value.IsMap()) Walk(Join(where, label), value, *k.place, scope);
        if (const List* list = value.ListPtr()) {
          for (size_t i = 0; i < list->size(); ++i) {
            const std::string at = Join(where, element + " " + std::to_string(i + 1));
            if (!(*list)[i].IsMap())
              Problem(at + ": is " + Describe((*list)[i]) + ", not a map");
            else
              Walk(at, (*list)[i], *k.place, scope);
          }
        }
        return;
      case Below::kNamed:
        if (const Map* named = value.MapPtr()) {
          for (const Map::Entry& e : *named) {
            const std::string at = Join(where, label + " " + Shown(e.key.Str()));
            if (!e.value.IsMap())
              NotAMap(at, *k.place, e.value);
            else
              Walk(at, e.value, *k.place, scope);
          }
        }
        if (const List* list = value.ListPtr()) {
          for (size_t i = 0; i < list->size(); ++i)
            Walk(Join(where, element + " " + std::to_string(i + 1)), (*list)[i], *k.place, scope);
        }
        return;
      case Below::kObject:
        if (const List* objects = value.ListPtr())
          for (size_t i = 0; i < objects->size(); ++i) Object(i, (*objects)[i]);
        return;
      case Below::kContentObject:
        // An object in a cell: its own keys, whatever section holds the cell.
        if (const Place* place = PlaceBelow(k, holder)) {
          Scope cell;
          cell.inCell = true;
          Walk(Join(where, label), value, *place, cell);
        }
        return;
    }
  }

  // A named entry (a variable) that is a bare value: it belongs under the place's formula.
  void NotAMap(const std::string& at, const Place& place, const Value& value) {
    std::string text = at + ": is " + Describe(value) + ", not a map: it defines nothing";
    const Key* formula = nullptr;
    ForEachKey(place, [&](const Key& k) {
      if (!formula && k.formula) formula = &k;
    });
    if (formula && value.IsText())
      text += "; write {" + Quoted(formula->name) + ": " + Shown(JsonEncode(value)) + "}";
    Problem(text);
  }

  void Object(size_t index, const Value& object) {
    // The formulas met from here on are this object's.
    object_ = index;
    const std::string where = ObjectPlace(index, object);
    if (!object.IsMap()) {
      Problem(where + ": is " + Describe(object) + ", not a map: it is skipped");
      return;
    }
    const Value& type = object.Get("cType");
    const schema::Kind* kind = FindKind(type, false);
    if (!kind) {
      const Key& typeKey = schema::kObjectType;
      if (!object.Has("cType"))
        Problem(where + ": no \"cType\"; " + std::string(typeKey.otherwise));
      else
        CheckValue(where, typeKey, type, object, {});
      return;
    }
    Walk(where, object, *kind->place, {});
  }

  // An object of a kind, loaded from the raw map, as the engine writes it back; whether it
  // lists the job's records.
  static Value SavedObject(TDocument& document, const Value& raw, bool& listsRecords) {
    if (!raw.IsMap()) return Value();
    Ref<TObjectBase> object = document.CreateObjectByType(Value(ValueString(raw.Get("cType"))));
    if (!object) return Value();
    object->Load(raw);
    object->Create();
    Value saved = object->Save();
    listsRecords = object->ListaRegistrosDelTrabajo();
    object->End();
    return saved;
  }

  // Two objects with one id: a viewer, and a table's pieces, tell objects apart by it.
  void OwnId(const std::string& where, size_t index, const Value& saved,
             std::map<std::string, size_t>& ids) {
    const Value& id = saved.Get("cId");
    if (!id.IsText() || id.Str().empty()) return;
    auto [first, isNew] = ids.emplace(std::string(id.Str()), index);
    if (!isNew)
      Problem(where + ": \"cId\" " + Quoted(id.Str()) + " is object " +
              std::to_string(first->second + 1) +
              "'s id too: give each object an id of its own (a viewer tells objects apart by it)");
  }

  // An object partly or wholly off its paper (a label's objects: off the label).
  void OnThePaper(const std::string& where, const TDocument& document, const Value& saved) {
    const Value& x = saved.Get("nLeft");
    const Value& y = saved.Get("nTop");
    const Value& w = saved.Get("nWidth");
    const Value& h = saved.Get("nHeight");
    if (!x.IsNumber() || !y.IsNumber() || !w.IsNumber() || !h.IsNumber()) return;
    // A negative size is told as such; where a turned box lands is the viewer's to decide.
    if (w.Double() < 0 || h.Double() < 0) return;
    if (const Value& turn = saved.Get("nRotation");
        turn.IsNumber() && std::fmod(std::trunc(turn.Double()), 360.0) != 0)
      return;
    const bool label = document.IsLabelDocument();
    const double width = label ? ValueNumber(document.hLabelLayout.Get("nLabelWidth")).Double()
                               : document.nPaperWidth;
    const double height = label ? ValueNumber(document.hLabelLayout.Get("nLabelHeight")).Double()
                                : document.nPaperHeight;
    // A page as tall as its content has no bottom edge.
    const bool bottom = label || document.cPaperHeightMode != "content";
    const double left = x.Double(), top = y.Double();
    const double right = left + w.Double(), lower = top + h.Double();
    const std::string area = std::string(label ? "label" : "paper") + " (" + Mm(width) + " x " +
                             Mm(height) + " mm): its box is nLeft " + Mm(left) + ", nTop " +
                             Mm(top) + ", " + Mm(w.Double()) + " x " + Mm(h.Double()) + " mm";
    constexpr double kTolerance = 0.01;
    if (right <= 0 || lower <= 0 || left >= width || (bottom && top >= height)) {
      Problem(where + ": lies wholly off the " + area);
      return;
    }
    std::string edges;
    auto edge = [&](bool beyond, const char* name) {
      if (beyond) edges += (edges.empty() ? "" : ", ") + std::string(name);
    };
    edge(top < -kTolerance, "top");
    edge(right > width + kTolerance, "right");
    edge(bottom && lower > height + kTolerance, "bottom");
    edge(left < -kTolerance, "left");
    if (!edges.empty()) Problem(where + ": reaches beyond the " + edges + " edge of the " + area);
  }

  // The height a section's lines take on every page: lines under a condition may not print.
  static double FixedHeight(const Value& sections, const char* name) {
    double height = 0;
    if (const List* lines = sections.Get(name).Get("aLines").ListPtr()) {
      for (const Value& line : *lines) {
        if (!IsBlank(ValueString(line.Get("cConditionFormula"))) ||
            !IsBlank(ValueString(line.Get("cSuppressCondition"))) ||
            line.Get("lIgnoreEmpty").Bool())
          continue;
        height += ValueNumber(line.Get("nHeight")).Double() +
                  ValueNumber(line.Get("hReservedSpace").Get("nTop")).Double() +
                  ValueNumber(line.Get("hReservedSpace").Get("nBottom")).Double();
      }
    }
    return height;
  }

  // A table's box must hold its header, its footer and a record between them:
  // else every page prints a line or two of one record, over hundreds of pages.
  void RecordFits(const std::string& where, const Value& table) {
    if (ValueString(table.Get("cHeightMode")) == "content" || !table.Get("nHeight").IsNumber())
      return;
    const Value& sections = table.Get("hSections");
    const double detail = FixedHeight(sections, "detail");
    if (detail <= 0) return;
    const double box = table.Get("nHeight").Double();
    const double header = FixedHeight(sections, "header"), footer = FixedHeight(sections, "footer");
    const double body = box - header - footer;
    const Value& group = table.Get("hGroup");
    const bool groups = group.Get("aBreakExpressions").Len() > 0;
    const double groupLines =
        groups ? FixedHeight(sections, "groupHeader") + FixedHeight(sections, "groupFooter") : 0;
    constexpr double kTolerance = 0.25;
    const std::string leave = where + ": its box is " + Mm(box) + " mm tall: the header (" +
                              Mm(header) + " mm) and footer (" + Mm(footer) + " mm) leave " +
                              Mm(body) + " mm, and ";
    if (detail > body + kTolerance) {
      Problem(leave + "one record's detail lines need " + Mm(detail) +
              " mm: every page would print a line or two of one record; make \"nHeight\" at "
              "least " +
              Mm(header + footer + detail + groupLines));
    } else if (detail + groupLines > body + kTolerance) {
      Problem(leave + "a record with its group header and footer lines needs " +
              Mm(detail + groupLines) +
              " mm: such records are split line by line over pages; make \"nHeight\" at least " +
              Mm(header + footer + detail + groupLines));
    }
  }
};

// ---------------------------------------------------------------------------
// The schema against the engine: every key the engine writes back is in it,
// and every key it has that the engine writes back (not one only read) is
// still written, so that the table stays true as the engine changes.

void Collect(const Value& map, const Place& place,
             std::map<const Place*, std::set<std::string>>& seen) {
  const Map* m = map.MapPtr();
  if (!m) return;
  std::set<std::string>& keys = seen[&place];
  for (const Map::Entry& e : *m) {
    keys.insert(std::string(e.key.Str()));
    const Key* k = FindKey(place, e.key.Str());
    if (!k) continue;
    auto each = [&](const Value& v, const Place& p) {
      if (v.IsMap()) Collect(v, p, seen);
      if (const List* list = v.ListPtr())
        for (const Value& item : *list) Collect(item, p, seen);
    };
    if (k->below == Below::kPlace) each(e.value, *k->place);
    if (k->below == Below::kNamed) {
      if (const Map* named = e.value.MapPtr())
        for (const Map::Entry& n : *named) Collect(n.value, *k->place, seen);
    }
    // A cell's object is kept as written, not written back: its kind is seen
    // among the document's objects.
    if (k->below == Below::kObject) {
      if (const List* objects = e.value.ListPtr())
        for (const Value& o : *objects)
          if (const schema::Kind* kind = FindKind(o.Get("cType"), false))
            Collect(o, *kind->place, seen);
    }
  }
}

std::vector<std::string> Drift() {
  std::string objects;
  for (const schema::Kind& kind : schema::kKinds)
    objects +=
        std::string(objects.empty() ? "" : ",") + "{\"cType\":\"" + std::string(kind.type) + "\"}";
  const std::string line = R"({"aCells":[{"hContent":{"cType":"TText","hObject":{}}}]})";
  std::string sections;
  for (const char* s : {"header", "detail", "footer", "groupHeader", "groupFooter"})
    sections +=
        std::string(sections.empty() ? "" : ",") + "\"" + s + "\":{\"aLines\":[" + line + "]}";
  objects += R"(,{"cType":"TTable","hSections":{)" + sections + "}}";
  TDocument document;
  document.Create();
  document.Load(JsonDecode("{\"aObjects\":[" + objects + "]}"));
  std::map<const Place*, std::set<std::string>> seen;
  Collect(document.Save(), schema::kDocument, seen);
  document.End();
  std::vector<std::string> drift;
  for (const auto& [place, keys] : seen) {
    for (const std::string& key : keys)
      if (!FindKey(*place, key))
        drift.push_back("the engine writes " + Quoted(key) + " in a " + std::string(place->name) +
                        ", which the schema lacks");
    if (place->open) continue;
    ForEachKey(*place, [&](const Key& k) {
      if (!k.readOnly && !keys.count(std::string(k.name)))
        drift.push_back("the schema has " + Quoted(k.name) + " in a " + std::string(place->name) +
                        ", which the engine does not write back");
    });
  }
  return drift;
}

}  // namespace

std::vector<std::string> CheckTemplateAgainstSchema(const std::string& text, const Value& raw,
                                                    const Value& data,
                                                    const std::set<std::string>* guide,
                                                    const std::vector<JsonRepeatedKey>* repeated) {
  SchemaCheck check;
  check.guide = guide;
  if (repeated) check.SetRepeated(*repeated);
  check.Check(text, raw, data);
  check::DataRules(text, raw, data, check.findings);
  return check.findings;
}

std::vector<std::string> SchemaAgainstEngine() {
  return Drift();
}

}  // namespace kx::examples
