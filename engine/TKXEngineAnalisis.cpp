// The engine's template analysis: the variables the template's formulas use,
// the ask-string prompts, and the validation of the job's data against them.
#include <algorithm>
#include <vector>

#include "RuntimeOptions.h"
#include "TEvaluadorFormulas.h"
#include "TKXEngineInterno.h"

namespace kx {

namespace {

// Template walks stop here: deeper nesting than any real template has is not
// scanned rather than exhausting the stack.
constexpr int kMaxTemplateDepth = 256;

// Group names that RegistrarVariable never records. They are compared exactly, but the group
// arrives upper-cased from NormalizarVariable, so "upper.x" becomes group UPPER and is dropped.
const char* const kReservedWords[] = {
    "AND",      "OR",        "NOT",          "TRUE",          "FALSE",        "NULL",
    "NIL",      "IF",        "IIF",          "COND",          "RGB",          "UPPER",
    "LOWER",    "FORMATNUM", "FORMATDATE",   "TRANSFORM",     "MAX",          "MIN",
    "SUM",      "AVG",       "COUNT",        "PAGE",          "PAGES",        "TOTALPAGES",
    "LASTPAGE", "PAGEBY",    "TOTALPAGESBY", "LASTPAGEBY",    "RECNO",        "RECCOUNT",
    "PREVIOUS", "NEXT",      "GROUPCHANGED", "ISFIRSTRECORD", "ISLASTRECORD", "BARCODE",
    "CRLF"};

bool IsReservedWord(std::string_view group) {
  for (const char* w : kReservedWords) {
    if (group == w) return true;
  }
  return false;
}

// Length of a dotted logical operator at `i` (".AND.", ".OR.", ".NOT.", and
// with `literals` also the logical literals ".T." and ".F."), or 0.
size_t DottedWordAt(std::string_view s, size_t i, bool literals) {
  // Matched case-insensitively, so ".and." and ".Or." count too.
  static const std::string_view kOperators[] = {".AND.", ".OR.", ".NOT."};
  for (std::string_view op : kOperators) {
    // Checking the remaining length first keeps substr from returning a shorter tail that could
    // never match; callers pass an `i` inside `s`.
    if (s.size() - i >= op.size() && EqualsIgnoreCase(s.substr(i, op.size()), op)) return op.size();
  }
  // A literal is a dot, one letter and a dot: ".t." answers 3. Without `literals`, as in the name
  // scan, "A.T.B" stays one name.
  if (literals && s.size() - i >= 3 && s[i + 2] == '.') {
    char c = s[i + 1];
    if (c == 'T' || c == 't' || c == 'F' || c == 'f') return 3;
  }
  return 0;
}

// The template analysis reads formulas by rules of its own, not by the
// formula syntax's (FormulaSyntax.h): there a quoted literal ends at the next
// quote of its kind and arguments split at "," and ";", while the analysis
// lets the call scan skip a quote after a backslash, ends the variable scan's
// literals at the next quote even after one, and splits ask-string arguments
// at "," only. The prompts and required variables it reports depend on
// exactly these rules, so they stay its own.

// Position just past a quoted literal opened at `i`; a quote after a backslash does not close it.
size_t SkipLiteral(std::string_view s, size_t i) {
  // An unterminated literal runs to the end of `s`. At k == i + 1 the char before is the opening
  // quote, so an empty literal "" closes at once.
  char quote = s[i];
  for (size_t k = i + 1; k < s.size(); ++k) {
    if (s[k] == quote && s[k - 1] != '\\') return k + 1;
  }
  return s.size();
}

}  // namespace

// Only the ASCII letters and '_' qualify, so a token never starts with a digit or a dot.
bool TKXEngine::EsInicioIdentificador(char c) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The dot is part of a name, so GROUP.FIELD scans as one token.
bool TKXEngine::EsCaracterIdentificador(char c) {
  return EsInicioIdentificador(c) || (c >= '0' && c <= '9') || c == '.';
}

// Trims and drops every space, then splits at the first dot: " cli . nombre " gives "CLI.NOMBRE",
// and "NOMBRE" gives "NOMBRE". An empty side (".X", "CLI.") answers "". VAR and SUM keep the
// field's case: "var.Total" stays "VAR.Total".
std::string TKXEngine::NormalizarVariable(const Value& name) {
  std::string s(AllTrim(ValueString(name)));
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  if (s.empty()) return "";
  size_t dot = s.find('.');
  if (dot == std::string::npos) return Upper(s);
  std::string g = Upper(s.substr(0, dot));
  std::string f = s.substr(dot + 1);
  if (g.empty() || f.empty()) return "";
  if (g == "VAR" || g == "SUM") return g + "." + f;
  return g + "." + Upper(f);
}

// Compared after trimming and lower-casing, and any key ending in "formula" also counts, e.g.
// "cTotalFormula".
bool TKXEngine::EsClaveExpresion(std::string_view key) {
  std::string k = Lower(AllTrim(key));
  static const char* const kKeys[] = {"ctext",      "ccontent",         "csource",
                                      "ccondition", "cbreakexpression", "cpagebreakcondition",
                                      "formula"};
  for (const char* known : kKeys) {
    if (k == known) return true;
  }
  return k.size() >= 7 && k.compare(k.size() - 7, 7, "formula") == 0;
}

void TKXEngine::AnalizarPlantilla(const Value& map) {
  // A root that is a list or a scalar yields no variables.
  if (map.IsMap()) AnalizarNodoPlantilla(map, 0);
}

// Recurses into maps and lists but reads text only under expression keys. A text element directly
// inside a list has no key and is never scanned, and nodes deeper than kMaxTemplateDepth are
// skipped silently.
void TKXEngine::AnalizarNodoPlantilla(const Value& node, int depth) {
  if (depth > kMaxTemplateDepth) return;
  if (const Map* m = node.MapPtr()) {
    for (const Map::Entry& e : *m) {
      if (e.value.IsMap() || e.value.IsList()) {
        AnalizarNodoPlantilla(e.value, depth + 1);
      } else if (e.value.IsText() && EsClaveExpresion(e.key.Str())) {
        AnalizarExpresion(e.value.Str());
      }
    }
  } else if (const List* l = node.ListPtr()) {
    for (const Value& element : *l) {
      if (element.IsMap() || element.IsList()) AnalizarNodoPlantilla(element, depth + 1);
    }
  }
}

void TKXEngine::AnalizarExpresion(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      // Unlike SkipLiteral, a backslash does not stop the literal here; an unterminated quote ends
      // the scan.
      size_t close = s.find(c, i + 1);
      i = close == std::string_view::npos ? s.size() : close + 1;
      continue;
    }
    if (!EsInicioIdentificador(c)) {
      // ".AND." and its kin are operators, ".T." and ".F." literals: never names.
      size_t word = c == '.' ? DottedWordAt(s, i, true) : 0;
      i += word ? word : 1;
      continue;
    }
    size_t start = i;
    while (i < s.size() && EsCaracterIdentificador(s[i])) {
      if (s[i] == '.' && DottedWordAt(s, i, false)) break;  // CLI.A.AND.CLI.B names two variables
      ++i;
    }
    std::string_view name = s.substr(start, i - start);
    // Only dotted names that do not end in a dot are variables. In "CLI.NOMBRE + TOTAL",
    // CLI.NOMBRE is registered and TOTAL is not.
    if (name.find('.') != std::string_view::npos && name.back() != '.') RegistrarVariable(name);
  }
}

void TKXEngine::RegistrarVariable(std::string_view name) {
  std::string n = NormalizarVariable(Value(name));
  // VAR.* and SUM.* names are template-side values, not host data, so they are never required.
  if (n.empty() || n.rfind("VAR.", 0) == 0 || n.rfind("SUM.", 0) == 0) return;
  if (Upper(n).rfind("KX.COLOR.", 0) == 0) return;
  std::string group = n.substr(0, n.find('.'));
  // The key is the normalized name and the value is the first spelling seen, so later spellings of
  // the same variable do not replace it.
  if (IsReservedWord(group) || hVariablesUsadas.Has(n)) return;
  hVariablesUsadas.Set(n, std::string(AllTrim(name)));
}

bool TKXEngine::IsUsedVar(const Value& name) const {
  std::string n = NormalizarVariable(name);
  return !n.empty() && hVariablesUsadas.Has(n);
}

// Answers the spellings as first written, not the normalized keys, sorted by plain byte order.
Value TKXEngine::GetVariablesUsadas() const {
  std::vector<std::string> names;
  for (const Map::Entry& e : hVariablesUsadas.AsMap()) names.emplace_back(e.value.Str());
  std::sort(names.begin(), names.end());
  Value out = Value::NewList();
  for (std::string& n : names) out.Push(Value(n));
  return out;
}

// Each spelling is normalized again for lookup. It counts as sent when that name is a key of
// hStructVarIndex or of hStructLineIndex.
Value TKXEngine::GetVariablesFaltantes() const {
  Value missing = Value::NewList();
  Value used = GetVariablesUsadas();
  for (const Value& name : used.AsList()) {
    std::string n = NormalizarVariable(name);
    if (!hStructVarIndex.Has(n) && !hStructLineIndex.Has(n)) missing.Push(name);
  }
  return missing;
}

// lOk is true exactly when nothing is missing; cMensaje is then "", otherwise one CRLF-separated
// line per missing name.
Value TKXEngine::ValidarDatos() const {
  Value missing = GetVariablesFaltantes();
  std::string message;
  if (missing.Len() > 0) {
    message = "Faltan variables requeridas por la plantilla:";
    for (const Value& name : missing.AsList()) {
      message += "\r\n- " + std::string(name.Str());
      // A variable the host did send, by a call the job's lifecycle left without effect.
      const std::string_view cuando = oInterno_->CampoIgnorado(NormalizarVariable(name));
      if (cuando.empty()) continue;
      message.append(" (enviada ").append(cuando);
      // Only the text "tras CloseJob" gets the closed-input wording; any other non-empty answer
      // gets the empty-input one.
      message.append(cuando == "tras CloseJob" ? ", con la entrada del trabajo ya cerrada)"
                                               : ", que empieza la entrada vacia)");
    }
  }
  return Value::NewMap(
      {{"lOk", missing.Len() == 0}, {"aVariablesFaltantes", missing}, {"cMensaje", message}});
}

// Under a "huservars" or "uservar" key (any case) holding a map, the formulas of each entry are
// tied to "VAR.<entry key>". Elsewhere the caller's variable is passed down, and at the root it is
// "", so the prompt text becomes the key.
void TKXEngine::AnalizarAskStringsNodo(const Value& node, const std::string& variable, int depth) {
  if (depth > kMaxTemplateDepth) return;
  if (const Map* m = node.MapPtr()) {
    for (const Map::Entry& e : *m) {
      std::string key = Lower(AllTrim(e.key.Str()));
      if ((key == "huservars" || key == "uservar") && e.value.IsMap()) {
        for (const Map::Entry& var : e.value.AsMap()) {
          AnalizarAskStringsNodo(var.value, "VAR." + std::string(var.key.Str()), depth + 1);
        }
      } else if (e.value.IsMap() || e.value.IsList()) {
        AnalizarAskStringsNodo(e.value, variable, depth + 1);
      } else if (e.value.IsText() && EsClaveExpresion(e.key.Str())) {
        ExtraerAskStrings(e.value.Str(), variable);
      }
    }
  } else if (const List* l = node.ListPtr()) {
    for (const Value& element : *l) {
      if (element.IsMap() || element.IsList()) AnalizarAskStringsNodo(element, variable, depth + 1);
    }
  }
}

// Finds ASKSTRING( and ASKSTRING$( in any case, with spaces allowed before the parenthesis. A name
// with a dotted prefix such as "X.ASKSTRING" scans as one token and does not match.
void TKXEngine::ExtraerAskStrings(std::string_view s, const std::string& variable) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      i = SkipLiteral(s, i);
      continue;
    }
    if (!EsInicioIdentificador(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < s.size() && (EsCaracterIdentificador(s[i]) || s[i] == '$')) ++i;
    std::string name = Upper(s.substr(start, i - start));
    if (name != "ASKSTRING" && name != "ASKSTRING$") continue;
    size_t open = i;
    while (open < s.size() && s[open] == ' ') ++open;
    if (open >= s.size() || s[open] != '(') continue;
    // Counting starts at the opening parenthesis itself, so depth is 1 there, and a ')' inside
    // quotes is skipped. An unbalanced call is ignored, and the scan resumes just past its name.
    int depth = 0;
    size_t close = std::string_view::npos;
    for (size_t k = open; k < s.size();) {
      if (s[k] == '"' || s[k] == '\'') {
        k = SkipLiteral(s, k);
        continue;
      }
      if (s[k] == '(') ++depth;
      if (s[k] == ')' && --depth == 0) {
        close = k;
        break;
      }
      ++k;
    }
    if (close == std::string_view::npos) continue;
    // The recorded formula spans from the name through its closing parenthesis.
    RegistrarAskString(s.substr(start, close - start + 1),
                       SepararArgumentosAskString(s.substr(open + 1, close - open - 1)), variable);
    i = close + 1;
  }
}

// Splits at commas outside quotes and outside nested parentheses, trimming each piece: "a, f(b,c)"
// gives ["a", "f(b,c)"].
std::vector<std::string> TKXEngine::SepararArgumentosAskString(std::string_view s) {
  std::vector<std::string> args;
  char quote = 0;
  int depth = 0;
  size_t from = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (quote) {
      if (c == quote && s[k - 1] != '\\') quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      args.emplace_back(AllTrim(s.substr(from, k - from)));
      from = k + 1;
    }
  }
  // Empty or blank text gives no arguments, while "a," gives ["a", ""] and "," gives ["", ""].
  if (!AllTrim(s).empty() || !args.empty()) args.emplace_back(AllTrim(s.substr(from)));
  return args;
}

void TKXEngine::RegistrarAskString(std::string_view call, const std::vector<std::string>& arguments,
                                   const std::string& variable) {
  // Defaults for absent arguments, in order: prompt, ask-every-record, default answer, maximum
  // length.
  static const char* const kMissing[] = {"\"\"", ".F.", "\"\"", "0"};
  auto arg = [&](size_t i) {
    return i < arguments.size() ? arguments[i] : std::string(kMissing[i]);
  };
  std::string prompt = ValueString(EvaluarParametroAskString(arg(0), Value("")));
  Value every = EvaluarParametroAskString(arg(1), Value(false));
  std::string def = ValueString(EvaluarParametroAskString(arg(2), Value("")));
  Value max = EvaluarParametroAskString(arg(3), Value(0));
  // A non-number gives 0, a negative is clamped to 0 and a fraction is truncated: 12.7 gives 12.
  int64_t maxLength = max.IsNumber() ? std::max<int64_t>(0, IntPart(max).Int()) : 0;
  std::string key = IsBlank(variable) ? prompt : variable;
  // Fallback key from the current count: with two prompts stored, the next one is "AskString_3". A
  // call with a key already present replaces that entry.
  if (IsBlank(key)) key = "AskString_" + std::to_string(hAskStrings.Len() + 1);
  Value argumentList = Value::NewList();
  for (const std::string& a : arguments) argumentList.Push(Value(a));
  hAskStrings.Set(key, Value::NewMap({{"cKey", key},
                                      {"cVariable", variable},
                                      {"cPrompt", prompt},
                                      {"lAskEveryRecord", every.IsLogical() && every.Bool()},
                                      {"cDefault", def},
                                      {"nMaxLength", maxLength},
                                      {"cFormula", call},
                                      {"aArguments", argumentList}}));
}

// Each argument is evaluated with a fresh evaluator and an empty data map.
Value TKXEngine::EvaluarParametroAskString(const std::string& text, const Value& def) {
  TEvaluadorFormulas evaluator;
  evaluator.Create();
  Value result = evaluator.EvaluarFormula(Value(text), Value::NewMap());
  evaluator.End();
  // Any text result beginning with '[' is replaced by `def`, so a prompt literally starting with
  // '[' falls back too.
  if (result.IsText() && !result.Str().empty() && result.Str()[0] == '[') return def;
  return result;
}

Value TKXEngine::GetAskStrings() {
  if (!lAskStringsAnalizados) {
    // A prompt's arguments are formulas, and a LoadFile among them throws in
    // a process out of file descriptors: the prompts found so far are
    // answered, and the next call looks again (OpenJob, which looks too,
    // fails the job's input with the reason).
    try {
      Interno::PlantillaDeLaEjecucion actual(*this, oInterno_->PlantillaActual());
      // The map is emptied before the walk, so a walk that throws leaves the prompts found so far
      // and the flag still false, and the next call repeats the walk.
      hAskStrings = Value::NewMap();
      AnalizarAskStringsNodo(actual.plantilla->GetData(), "");
      lAskStringsAnalizados = true;
    } catch (...) {
    }
  }
  // A deep copy, so a caller changing the answer never alters the cached prompts.
  return DeepClone(hAskStrings);
}

bool TKXEngine::HasAskStrings() {
  // Not const, because asking may run the analysis and fill the cache.
  return GetAskStrings().Len() > 0;
}

// A blank key, or any call while a run is under way, changes nothing.
TKXEngine& TKXEngine::SetAskStringValue(const Value& key, const Value& answer) {
  if (oInterno_->DuranteRun(facade::Llamada::kSetAskStringValue)) return *this;
  std::string k(AllTrim(ValueString(key)));
  if (IsBlank(k)) return *this;
  Value answers = hOpcionesRuntime.Get(opcion::hAskStringValues);
  if (!answers.IsMap()) answers = Value::NewMap();
  Value entry = GetAskStrings().Get(k);
  // Answers are stored under the prompt text, not the key. Key "VAR.CLIENTE" with prompt
  // "Cliente?" sets answers["Cliente?"], and a key that matches no prompt is used as given.
  std::string prompt = entry.IsMap() ? ValueString(entry.Get("cPrompt")) : k;
  answers.Set(prompt, answer);
  // The map is written back because the answers live inside hOpcionesRuntime, which is cloned into
  // every run; a non-map stored there is replaced by a new map.
  hOpcionesRuntime.Set(opcion::hAskStringValues, answers);
  return *this;
}

TKXEngine& TKXEngine::SetAskStringValues(const Value& answers) {
  if (oInterno_->DuranteRun(facade::Llamada::kSetAskStringValues)) return *this;
  // Each entry goes through SetAskStringValue, so it follows the same prompt lookup; a non-map
  // argument is ignored.
  if (const Map* m = answers.MapPtr()) {
    for (const Map::Entry& e : *m) SetAskStringValue(e.key, e.value);
  }
  return *this;
}

}  // namespace kx
