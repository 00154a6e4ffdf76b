/*
 * Tests for the formula text helpers that work on raw text: peeling outer parentheses, measuring
 * nesting, splitting on logical, arithmetic, comparison and argument separators, classifying
 * atoms, recognising function calls, repairing badly quoted literals, spotting paging functions,
 * unescaping literals and reading truth words. Most tests are tables of rows fed through one
 * helper, with each failure tagged by its input text. The two Unir overloads flatten a splitter's
 * result into one "|"-joined string, so a whole split is checked against a single literal and
 * empty pieces stay visible.
 */
#include "FormulaSyntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// Empty parts still leave their separator, so a trailing empty piece shows as "a|" rather than
// vanishing.
std::string Unir(const std::vector<std::string_view>& partes) {
  std::string out;
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i) out += "|";
    out += partes[i];
  }
  return out;
}

// Each pair's operator character (second) is written before its operand (first) and left out when
// it is zero, so the split of "10/3*3" reads "10|/3|*3".
std::string Unir(const std::vector<ParAritmetico>& pares) {
  std::string out;
  for (size_t i = 0; i < pares.size(); ++i) {
    if (i) out += "|";
    if (pares[i].second) out.push_back(pares[i].second);
    out += pares[i].first;
  }
  return out;
}

// Parentheses inside quotes do not count toward balance, so "(')')" peels to "')'". Unbalanced
// text such as "(a))" or "((a)" comes back unchanged, and "()" peels to nothing.
TEST(FormulaSyntax, QuitarParentesisExternos) {
  struct Row {
    const char* text;
    const char* expected;
  } rows[] = {
      {"((a))", "a"},
      {"  ( ( a ) )  ", "a"},
      {"(a) + (b)", "(a) + (b)"},
      {"(a))", "(a))"},
      {"((a)", "((a)"},
      {"(')')", "')'"},
      {"('(')", "'('"},
      {"(a + ')(')", "a + ')('"},
      {"(a\n)", "a\n"},  // the trailing trim removes spaces only
      {"()", ""},
      {"( )", ""},
      {"x", "x"},
  };
  for (const Row& r : rows) EXPECT_EQ(QuitarParentesisExternos(r.text), r.expected) << r.text;
  // This is true only when the first "(" is closed by the text's last character; "(a) + (b)"
  // closes it early.
  EXPECT_TRUE(ParentesisExternosEnvuelvenTodo("((a))"));
  EXPECT_FALSE(ParentesisExternosEnvuelvenTodo("(a) + (b)"));
  EXPECT_FALSE(ParentesisExternosEnvuelvenTodo("(a))"));
}

TEST(FormulaSyntax, PeelingManyParenthesesStaysLinear) {
  // Quadratic peeling would need 10^11 steps here.
  const size_t n = 300000;
  std::string t = std::string(n, '(') + "x" + std::string(n, ')');
  EXPECT_EQ(QuitarParentesisExternos(t), "x");
  // With one ")" fewer, the outer pair never balances, so nothing may be peeled and the length
  // must stay the same.
  std::string abierto = std::string(n, '(') + "x" + std::string(n - 1, ')');
  EXPECT_EQ(QuitarParentesisExternos(abierto).size(), abierto.size());
}

// A row is deeper when the nesting exceeds limit. Parentheses, chains of NOT and chains of
// comparisons each add a level: "NOT NOT x" reaches depth 2, so it exceeds 1 but not 2.
TEST(FormulaSyntax, AnidamientoExcede) {
  struct Row {
    const char* text;
    size_t limit;
    bool deeper;
  } rows[] = {
      {"f(a, g(b))", 2, false},
      {"f(a, g(b))", 1, true},
      {"((a))", 1, true},               // every parenthesis counts
      {"'((((' + \"))((\"", 0, false},  // quoted runs hold no nesting
      {"a) + (b", 1, false},            // the depth never falls below 0
      {"NOT NOT x", 1, true},
      {"NOT NOT x", 2, false},
      {".not. !x", 1, true},
      {"x + NOT y", 0, false},  // a NOT inside an operand starts no chain
      {"a < b < c", 1, true},
      {"a < b .AND. c < d", 1, false},  // each operand of .AND. is a chain of its own
      {"f(a < b, c < d)", 2, false},
      {"NOT f(NOT g(x))", 3, true},
      {"a != b", 1, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(AnidamientoExcede(r.text, r.limit), r.deeper) << r.text << " / " << r.limit;
  }
}

TEST(FormulaSyntax, Splitters) {
  // Logical operators match in any case and never inside quotes or parentheses. A trailing
  // operator leaves an empty last part.
  EXPECT_EQ(Unir(SepararPorOperadorLogico("a .or. b .Or. 'x .OR. y' .OR.", ".OR.")),
            "a|b|'x .OR. y'|");
  EXPECT_EQ(Unir(SepararPorOperadorLogico("f(a .AND. b)", ".AND.")), "f(a .AND. b)");
  EXPECT_EQ(Unir(SepararTopLevel("a + ", "+")), "a|");
  EXPECT_EQ(Unir(SepararTopLevel("'a+b' + (c + d)", "+")), "'a+b'|(c + d)");
  // ";" separates arguments as "," does, and blank text gives no arguments at all.
  EXPECT_EQ(Unir(SepararArgumentos("1;2")), "1|2");
  EXPECT_EQ(Unir(SepararArgumentos(",")), "|");
  EXPECT_EQ(Unir(SepararArgumentos("a,")), "a|");
  EXPECT_TRUE(SepararArgumentos("  ").empty());
  // Subtraction keeps each minus on its right operand. Text that only opens with a sign is no
  // subtraction, and in "2*-3" the minus starts a new operand after the "*".
  EXPECT_EQ(Unir(SepararPorResta("a - b - c")), "a|-b|-c");
  EXPECT_EQ(Unir(SepararPorResta("a - -3")), "a|--3");
  EXPECT_TRUE(SepararPorResta("-x").empty());
  EXPECT_TRUE(SepararPorResta("-5").empty());
  EXPECT_EQ(Unir(SepararPorResta("2*-3")), "2*|-3");
  EXPECT_EQ(Unir(SepararPorOperadoresAritmeticos("10/3*3", "*/", false)), "10|/3|*3");
  // An operator with nothing after it adds no part, so only "a" is left.
  EXPECT_EQ(Unir(SepararPorOperadoresAritmeticos("a *", "*/", false)), "a");
}

// The split is made at the first top-level operator, so "a < b < c" keeps "b < c" on the right.
// "=>" is no operator: the split falls at ">" and leaves "a =". A lone "=" gives no split, and
// neither does an operator inside parentheses.
TEST(FormulaSyntax, SepararComparacion) {
  struct Row {
    const char* text;
    const char* left;
    const char* op;
    const char* right;
  } rows[] = {
      {"a <= b", "a", "<=", "b"}, {"a < b < c", "a", "<", "b < c"}, {"a => b", "a =", ">", "b"},
      {"a <> b", "a", "<>", "b"}, {"a != b", "a", "!=", "b"},       {"'<' == x", "'<'", "==", "x"},
  };
  for (const Row& r : rows) {
    auto c = SepararComparacion(r.text);
    ASSERT_TRUE(c) << r.text;
    EXPECT_EQ(c->cIzquierda, r.left) << r.text;
    EXPECT_EQ(c->cOperador, r.op) << r.text;
    EXPECT_EQ(c->cDerecha, r.right) << r.text;
  }
  EXPECT_FALSE(SepararComparacion("a = b"));
  EXPECT_FALSE(SepararComparacion("f(a > b)"));
}

TEST(FormulaSyntax, AtomTests) {
  // Per these rows, a comma works as a decimal mark, a sign may lead, surrounding spaces are
  // allowed and "1.2.3" still passes. Exponents, an inner minus and a sign split from its digits
  // by a space are rejected.
  for (const char* t : {"12.50", "-3", "+.5", "1,5", "1.2.3", " 7 "})
    EXPECT_TRUE(EsNumerico(t)) << t;
  for (const char* t : {"1e5", "1-2", "- 5", "-", "", ".", "5-"}) EXPECT_FALSE(EsNumerico(t)) << t;
  for (const char* t : {"CLIENTE.NOMBRE", "KX.COLOR.RED", "1abc", "a$"}) {
    EXPECT_TRUE(IsIdentifier(t)) << t;
  }
  for (const char* t : {"@total", "a b", "-x", ""}) EXPECT_FALSE(IsIdentifier(t)) << t;
  for (const char* t : {"'It''s'", "''", "\"a\"", "'a\"b'"}) {
    EXPECT_TRUE(EsLiteralTextoCompleto(t)) << t;
  }
  for (const char* t : {"'a' + 'b'", "'abc", "'", "'''", "a'"}) {
    EXPECT_FALSE(EsLiteralTextoCompleto(t)) << t;
  }
}

// Normalising trims the name, ignores case, drops a trailing "$" and maps aliases to one canonical
// name, as mid$ and Mid both become SUBSTR. EsLlamadaFuncion keeps the name exactly as written.
TEST(FormulaSyntax, FunctionNamesAndCalls) {
  struct Row {
    const char* name;
    const char* expected;
  } rows[] = {
      {" mid$ ", "SUBSTR"}, {"Mid", "SUBSTR"}, {"atrim", "ALLTRIM"}, {"FStr$", "TRANSFORM"},
      {"date$", "DTOC"},    {"Date", "DATE"},  {"left$", "LEFT"},    {"hb_MemoRead", "HB_MEMOREAD"},
  };
  for (const Row& r : rows) EXPECT_EQ(NormalizarNombreFuncion(r.name), r.expected) << r.name;
  auto f = EsLlamadaFuncion("MID$(x, 1, 2)");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->cNombre, "MID$");
  EXPECT_EQ(f->cArgumentos, "x, 1, 2");
  EXPECT_FALSE(EsLlamadaFuncion("(a)"));
  EXPECT_FALSE(EsLlamadaFuncion("@f(a)"));
  EXPECT_FALSE(EsLlamadaFuncion("f(a) x"));
}

// A call's first "(" is closed by its last character, quoted runs respected.
TEST(FormulaSyntax, ACallIsClosedByItsLastCharacter) {
  struct Row {
    const char* text;
    const char* arguments;  // nullptr: no call
  } rows[] = {
      {"f()", ""},
      {" f(a, g(b, c)) ", "a, g(b, c)"},
      {"f((a))", "(a)"},
      {"f('(')", "'('"},
      {"f(')')", "')'"},
      {"f(\"a)\", ')')", "\"a)\", ')'"},
      {"f('It''s)')", "'It''s)'"},
      {"Upper('a') Lower('B')", nullptr},
      {"LASTPAGE() AND PAGE()", nullptr},
      {"f(a)(b)", nullptr},
      {"f(a))", nullptr},
      {"f((a)", nullptr},
      {"f(a) + g(')')", nullptr},
      // A quote left open leaves the last ")" to the call.
      {"Upper('L'Hospitalet')", "'L'Hospitalet'"},
      {"f('a)", "'a"},
      {"Upper('a') Lower('it's')", nullptr},
  };
  // A row with a null arguments pointer expects no call, so the arguments are compared only when
  // both sides hold one.
  for (const Row& r : rows) {
    auto call = EsLlamadaFuncion(r.text);
    EXPECT_EQ(call.has_value(), r.arguments != nullptr) << r.text;
    if (call && r.arguments) {
      EXPECT_EQ(call->cArgumentos, r.arguments) << r.text;
    }
  }
}

TEST(FormulaSyntax, QuotedAtomsThatAreNoWholeLiteral) {
  struct Row {
    const char* atom;
    const char* doubled;  // nullptr: a whole literal, or no quoted atom
  } rows[] = {
      {"'L'Hospitalet'", "'L''Hospitalet'"},
      {"'a' 'b'", "'a'' ''b'"},
      {"'It''s L'H'", "'It''s L''H'"},
      {"\"say \"hi\"\"", "\"say \"\"hi\"\"\""},
      {"'", "''"},
      {"'It''s'", nullptr},
      {"\"a'b\"", nullptr},
      {"''", nullptr},
      {"'abc", nullptr},
      {"'a' + 'b\"", nullptr},
      {"x", nullptr},
  };
  // A quoted atom that is not one whole literal gets each inner quote of its outer kind doubled.
  // The doubled form must then read as a whole literal, which closes the loop with
  // EsLiteralTextoCompleto.
  for (const Row& r : rows) {
    EXPECT_EQ(EsLiteralMalCerrado(r.atom), r.doubled != nullptr) << r.atom;
    if (r.doubled) {
      EXPECT_EQ(ConComillasDobladas(r.atom), r.doubled) << r.atom;
      EXPECT_TRUE(EsLiteralTextoCompleto(ConComillasDobladas(r.atom))) << r.atom;
    }
  }
}

// Only functions that need the page count are found, in any case and with blanks between their
// letters; PAGE() and a tab break the match.
TEST(FormulaSyntax, PagingFunctionsAreFoundInAnyCaseAndSpacing) {
  const struct {
    const char* formula;
    bool uses;
  } cases[] = {
      {"'Hoja ' + PAGE() + ' de ' + TOTALPAGES()", true},
      {"totalpages()", true},
      {"T O T A L P A G E S ( )", true},
      {"LastPageBy('x')", true},
      {"Pages ()", true},
      {"Transform(SUM.TOTAL, '99,999,999.99')", false},
      {"PAGE()", false},  // the current page needs no count
      {"pageX(1)", false},
      {"'pages' + 1", false},
      {"P\tAGES()", false},  // only blanks are skipped
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UsaFuncionPaginacion(c.formula), c.uses) << c.formula;
}

// Backslash escapes such as \', \\, \n and \t are read, and a doubled quote collapses only when it
// matches the delimiter. A lone trailing backslash stays as it is.
TEST(FormulaSyntax, LiteralUnescaping) {
  struct Row {
    const char* body;
    char quote;
    const char* expected;
  } rows[] = {
      {"It\\'s", '\'', "It's"}, {"a\\\\b", '\'', "a\\b"},   {"line\\nnext", '\'', "line\nnext"},
      {"It''s", '\'', "It's"},  {"a\"\"b", '\'', "a\"\"b"}, {"a\"\"b", '"', "a\"b"},
      {"tab\\t", '"', "tab\t"}, {"end\\", '"', "end\\"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(KXTARUNESCAPEFORMULALITERAL(r.body, r.quote), r.expected) << r.body;
  }
}

// The answer has three states: words that are not recognised give nullopt rather than false, while
// empty or blank text reads as false.
TEST(FormulaSyntax, TruthWords) {
  for (const char* t : {"TRUE", " .t. ", "T", "yes", "Si", "S\xC3\x8D", "1"}) {
    EXPECT_EQ(ValorBooleanoCondicion(t), true) << t;
  }
  for (const char* t : {"false", ".F.", "f", "No", "0", "", "  "}) {
    EXPECT_EQ(ValorBooleanoCondicion(t), false) << t;
  }
  for (const char* t : {"S", "Y", "N", "TR", "s\xC3\xAD", "2"}) {
    EXPECT_EQ(ValorBooleanoCondicion(t), std::nullopt) << t;
  }
}

}  // namespace
}  // namespace kx
