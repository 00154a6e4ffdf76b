/*
 * Decodes JSON text into Values with a recursive-descent Decoder and encodes Values back to
 * compact JSON. The Decoder walks one string_view with a single cursor `i_`. Each parse method
 * starts at the first byte of its construct, because its caller has already skipped blanks. The
 * method that meets the fault records what was expected and where. Decode runs the Decoder and
 * only afterwards turns byte offsets into lines and columns with Lugar, which counts forward only.
 * Encode recurses over kinds, and it caps nesting at the same depth the Decoder accepts.
 */
#include "Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kx {

namespace {

class Decoder {
 public:
  explicit Decoder(std::string_view text) : s_(text) {}

  // Stops right after the first complete value, so no byte after it is looked at.
  bool Parse(Value& out) {
    SkipBlanks();
    return ParseValue(out, 0);
  }

  // Where the first error stood and what was expected there.
  size_t ErrorOffset() const { return errorAt_; }
  JsonExpected Expected() const { return expected_; }

  // Keys written again in their object, with the offset of the later writing, when asked for.
  struct Repetida {
    const Map* map;
    std::string key;
    size_t offset;
  };
  // Collection stays off unless a vector is given; the vector must outlive Parse.
  void NotarRepetidas(std::vector<Repetida>* repetidas) { repetidas_ = repetidas; }

 private:
  // Notes the error at the current place. Only the innermost failure calls it;
  // the callers that pass the failure on return false without a word.
  [[gnu::cold]] bool Fail(JsonExpected expected) { return Fail(expected, i_); }
  [[gnu::cold]] bool Fail(JsonExpected expected, size_t at) {
    expected_ = expected;
    errorAt_ = std::min(at, s_.size());
    return false;
  }

  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  bool Literal(std::string_view word) {
    // Near the end of the text, substr gives fewer bytes, so a truncated "tru" compares unequal
    // and fails.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool ParseValue(Value& out, int depth) {
    if (i_ >= s_.size()) return Fail(JsonExpected::kValue);
    switch (s_[i_]) {
      case '{':
        // Depth counts containers: the outermost is 1, so the 513th nested one fails with
        // kLessNesting before its bracket is taken.
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"': {
        std::string text;
        if (!ParseString(text)) return false;
        out = Value(text);
        return true;
      }
      case 't':
        // `out` is set before the word is checked; on failure the whole parse fails and it is
        // discarded.
        out = Value(true);
        return Literal("true") || Fail(JsonExpected::kValue);
      case 'f':
        out = Value(false);
        return Literal("false") || Fail(JsonExpected::kValue);
      case 'n':
        out = Value();
        return Literal("null") || Fail(JsonExpected::kValue);
      default:
        // Anything else, a letter or a stray '}' included, lands here; ParseNumber reports kValue
        // when no '-' preceded it.
        return ParseNumber(out);
    }
  }

  bool ParseObject(Value& out, int depth) {
    if (depth > kJsonMaxDepth) return Fail(JsonExpected::kLessNesting);
    ++i_;
    auto map = MakeRef<Map>();
    SkipBlanks();
    // An empty object is taken before the loop, so "{}" and "{ }" need no key.
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out = Value(std::move(map));
      return true;
    }
    std::string key;
    for (bool first = true;; first = false) {
      SkipBlanks();
      if (i_ >= s_.size() || s_[i_] != '"')
        return Fail(first ? JsonExpected::kKeyOrBrace : JsonExpected::kKey);
      key.clear();
      // The offset of the key's opening quote, reported later as the place of a repeated key.
      const size_t keyAt = i_;
      if (!ParseString(key)) return false;
      SkipBlanks();
      if (i_ >= s_.size() || s_[i_] != ':') return Fail(JsonExpected::kColon);
      ++i_;
      SkipBlanks();
      Value v;
      // The same depth is passed on; ParseValue adds one only when the value is itself a
      // container.
      if (!ParseValue(v, depth)) return false;
      const size_t before = map->size();
      map->Set(key, std::move(v));
      // A size unchanged by Set means the key was already there. The pointer names a map inside
      // the result, and entries are kept only when the whole parse succeeds.
      if (repetidas_ && map->size() == before) repetidas_->push_back({map.get(), key, keyAt});
      SkipBlanks();
      // A text ending after a member reports kCommaOrBrace at the text's length.
      if (i_ >= s_.size()) return Fail(JsonExpected::kCommaOrBrace);
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        out = Value(std::move(map));
        return true;
      }
      return Fail(JsonExpected::kCommaOrBrace);
    }
  }

  bool ParseArray(Value& out, int depth) {
    if (depth > kJsonMaxDepth) return Fail(JsonExpected::kLessNesting);
    ++i_;
    auto list = MakeRef<List>();
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      out = Value(std::move(list));
      return true;
    }
    for (;;) {
      SkipBlanks();
      Value v;
      // A trailing comma as in "[1,]" sends ']' to ParseNumber, which reports kValue there.
      if (!ParseValue(v, depth)) return false;
      list->Add(std::move(v));
      SkipBlanks();
      if (i_ >= s_.size()) return Fail(JsonExpected::kCommaOrBracket);
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        out = Value(std::move(list));
        return true;
      }
      return Fail(JsonExpected::kCommaOrBracket);
    }
  }

  // Builds the code point one nibble at a time: "00e9" gives 0, 0, 0xe, 0xe9 = 233. It fails at
  // the first non-hex byte or at the end of the text.
  bool Hex4(uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return Fail(JsonExpected::kHexDigits);
      char c = s_[i_];
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return Fail(JsonExpected::kHexDigits);
      ++i_;
      cp = (cp << 4) | d;
    }
    return true;
  }

  bool ParseString(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      // Copies runs of plain bytes with one append. Bytes from 0x80 up pass unchanged, and their
      // UTF-8 is not checked.
      size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' &&
             static_cast<unsigned char>(s_[i_]) >= 0x20) {
        ++i_;
      }
      out.append(s_.substr(start, i_ - start));
      if (i_ >= s_.size()) return Fail(JsonExpected::kQuote);
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return Fail(JsonExpected::kEscapedControl);  // a raw control character
      // A backslash at the very end reports kEscape at the text's length.
      if (++i_ >= s_.size()) return Fail(JsonExpected::kEscape);
      char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            size_t save = i_;
            i_ += 2;
            uint32_t low;
            if (!Hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;  // the lone high surrogate becomes U+FFFD below
            }
          }
          // A lone surrogate never becomes invalid UTF-8.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          AppendUtf8(out, cp);
          break;
        }
        default:
          // The offset points at the bad escape letter, not past it.
          return Fail(JsonExpected::kEscape, i_ - 1);
      }
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Follows JSON's grammar: an optional '-', then either a single 0 or a run of digits, then an
  // optional fraction with digits and an optional exponent. "01" therefore reads 0 and leaves '1'
  // for the caller to refuse.
  bool ParseNumber(Value& out) {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !IsDigit(s_[i_]))
      return Fail(i_ == start ? JsonExpected::kValue : JsonExpected::kDigit);
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    size_t fracDigits = 0;
    bool isReal = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      isReal = true;
      ++i_;
      size_t f = i_;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
      fracDigits = i_ - f;
      if (fracDigits == 0) return Fail(JsonExpected::kDigit);
    }
    int64_t exponent = 0;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      isReal = true;
      ++i_;
      bool negExp = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) negExp = s_[i_++] == '-';
      if (i_ >= s_.size() || !IsDigit(s_[i_])) return Fail(JsonExpected::kDigit);
      while (i_ < s_.size() && IsDigit(s_[i_])) {
        // Saturates: the exact magnitude of a huge exponent does not matter.
        exponent = std::min<int64_t>(exponent * 10 + (s_[i_] - '0'), 1000000);
        ++i_;
      }
      if (negExp) exponent = -exponent;
    }
    std::string_view text = s_.substr(start, i_ - start);
    // An integer too large for int64, such as 9223372036854775808, fails from_chars here and is
    // read as a double below.
    if (!isReal) {
      int64_t v = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), v);
      if (res.ec == std::errc()) {
        out = Value(v);
        return true;
      }
    }
    double d = 0.0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    // "1e400" becomes the largest double. "1e-400" becomes zero, and a leading '-' gives -0.0.
    if (res.ec == std::errc::result_out_of_range) {
      bool negative = text[0] == '-';
      // Overflow saturates at the largest double, underflow gives zero.
      bool tiny = exponent < 0;
      d = tiny ? 0.0 : std::numeric_limits<double>::max();
      if (negative) d = -d;
    }
    // Decimals are the fraction digits plus a negative exponent: "1.25" gives 2, "1.5e-3" gives 1
    // + 3 = 4, "2.5e3" gives 1. The result is capped at kMaxDecimals.
    int64_t decimals = static_cast<int64_t>(fracDigits) + (exponent < 0 ? -exponent : 0);
    out = Value::Real(d, static_cast<int>(std::min<int64_t>(decimals, kMaxDecimals)));
    return true;
  }

  // A view only: the text must outlive the Decoder.
  std::string_view s_;
  size_t i_ = 0;
  size_t errorAt_ = 0;
  JsonExpected expected_ = JsonExpected::kNothing;
  std::vector<Repetida>* repetidas_ = nullptr;
};

bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

void EncodeString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    // Characters that stand for themselves go out in runs.
    size_t run = i;
    while (run < s.size() && !NeedsEscape(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // A run reaching the end leaves nothing to escape; otherwise s[i] is an escapable byte, and
      // the loop's ++i moves past it.
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// At top level depth is 0, so containers at depths 0 to 511 are written and deeper ones become
// null. That is 512 levels, the number the Decoder accepts. Nil and every kind not listed also
// give null.
void Encode(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Kind::Logical:
      out += v.Bool() ? "true" : "false";
      return;
    case Kind::Integer:
    case Kind::Real:
      out += PlainText(v);
      return;
    case Kind::Text:
      EncodeString(out, v.Str());
      return;
    case Kind::Date:
      EncodeString(out, DateCompact(v));
      return;
    case Kind::List: {
      if (depth >= kJsonMaxDepth) {
        out += "null";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.AsList()) {
        if (!first) out.push_back(',');
        first = false;
        Encode(out, e, depth + 1);
      }
      out.push_back(']');
      return;
    }
    case Kind::Map: {
      if (depth >= kJsonMaxDepth) {
        out += "null";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Map::Entry& e : v.AsMap()) {
        if (!first) out.push_back(',');
        first = false;
        // Keys are Values; their text is escaped like any string.
        EncodeString(out, e.key.Str());
        out.push_back(':');
        Encode(out, e.value, depth + 1);
      }
      out.push_back('}');
      return;
    }
    default:
      out += "null";
      return;
  }
}

// Counts lines and columns (from 1; columns in characters) up to offsets given in order.
class Lugar {
 public:
  // Position and counters persist between calls, so offsets given in rising order cost one pass
  // over the text in all. An offset below the last one answers the last place. Each
  // non-continuation byte is one column: "é" is two bytes and one column, and a tab counts one.
  explicit Lugar(std::string_view text) : text_(text) {}
  void Hasta(size_t offset, size_t& line, size_t& column) {
    for (; at_ < offset && at_ < text_.size(); ++at_) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else if ((c & 0xC0) != 0x80) {  // a UTF-8 continuation byte is no new character
        ++column_;
      }
    }
    line = line_;
    column = column_;
  }

 private:
  std::string_view text_;
  size_t at_ = 0, line_ = 1, column_ = 1;
};

// Repeated keys are appended to the caller's vector, which is not cleared, and only when decoding
// succeeds.
Value Decode(std::string_view text, JsonError& error, std::vector<JsonRepeatedKey>* repeated) {
  Decoder decoder(text);
  std::vector<Decoder::Repetida> repetidas;
  if (repeated) decoder.NotarRepetidas(&repetidas);
  Value out;
  // Reset first, so a successful decode leaves kNothing and zero offsets.
  error = JsonError();
  if (decoder.Parse(out)) {
    // Places are counted only when asked for: decoding pays nothing for them. An object's
    // key is noted after the keys of its value, which the text writes later.
    std::stable_sort(repetidas.begin(), repetidas.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    Lugar lugar(text);
    for (Decoder::Repetida& r : repetidas) {
      JsonRepeatedKey& k = repeated->emplace_back();
      k.map = r.map;
      k.key = std::move(r.key);
      lugar.Hasta(r.offset, k.nLine, k.nColumn);
    }
    return out;
  }
  error.expected = decoder.Expected();
  error.nOffset = decoder.ErrorOffset();
  // A fresh Lugar is enough: only one offset is wanted.
  Lugar(text).Hasta(error.nOffset, error.nLine, error.nColumn);
  return Value();
}

}  // namespace

// The error is computed and thrown away; a failure just gives the nil Value.
Value JsonDecode(std::string_view text) {
  JsonError ignored;
  return JsonDecode(text, ignored);
}

Value JsonDecode(std::string_view text, JsonError& error) {
  return Decode(text, error, nullptr);
}

Value JsonDecode(std::string_view text, JsonError& error, std::vector<JsonRepeatedKey>& repeated) {
  return Decode(text, error, &repeated);
}

// Gives an empty string when there was no error; otherwise line, column and the expectation, in
// that order.
std::string JsonErrorMessage(const JsonError& error) {
  std::string expected;
  switch (error.expected) {
    case JsonExpected::kNothing:
      return "";
    case JsonExpected::kValue:
      expected = "se esperaba un valor";
      break;
    case JsonExpected::kKeyOrBrace:
      expected = "se esperaba una clave entre comillas o '}'";
      break;
    case JsonExpected::kKey:
      expected = "se esperaba una clave entre comillas";
      break;
    case JsonExpected::kColon:
      expected = "se esperaba ':'";
      break;
    case JsonExpected::kCommaOrBrace:
      expected = "se esperaba ',' o '}'";
      break;
    case JsonExpected::kCommaOrBracket:
      expected = "se esperaba ',' o ']'";
      break;
    case JsonExpected::kQuote:
      expected = "se esperaba '\"' para cerrar la cadena";
      break;
    case JsonExpected::kEscapedControl:
      expected = "se esperaba '\"' o un escape (\\n, \\t) en lugar de un caracter de control";
      break;
    case JsonExpected::kEscape:
      expected = "se esperaba un escape valido tras '\\'";
      break;
    case JsonExpected::kHexDigits:
      expected = "se esperaban cuatro cifras hexadecimales tras \\u";
      break;
    case JsonExpected::kDigit:
      expected = "se esperaba una cifra";
      break;
    case JsonExpected::kLessNesting:
      expected = "se esperaban como mucho " + std::to_string(kJsonMaxDepth) +
                 " niveles de listas y objetos anidados";
      break;
  }
  return "linea " + std::to_string(error.nLine) + ", columna " + std::to_string(error.nColumn) +
         ": " + expected;
}

// Starts at depth 0 so the nesting cap matches the Decoder's.
std::string JsonEncode(const Value& v) {
  std::string out;
  Encode(out, v, 0);
  return out;
}

}  // namespace kx
