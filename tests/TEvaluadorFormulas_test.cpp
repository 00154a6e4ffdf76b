/*
 * Exercises the formula evaluator through gtest: parsing texts into plan nodes, evaluating
 * arithmetic, comparisons, atoms and conditions, running engine functions such as SUM, PAGEBY or
 * ASKSTRING, and setting the compiled-plan road against the interpreter. Most tests are tables of
 * rows evaluated against the fixture's variable map, with each result rendered by ExprText so that
 * numbers, decimals, logicals and texts compare as strings. The fixture creates the evaluator
 * before each test and ends it after. Eval clears the last error before each call, so a row's
 * error check sees only that row. Engine tests give page and record state through
 * SetEstadoEjecucion and record lists through SetOpciones before evaluating.
 */
#include "TEvaluadorFormulas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "FormulaSyntax.h"
#include "Json.h"

namespace kx {

// Runs the interpreter on a text that would take the compiled road.
class TEvaluadorFormulasPrueba {
 public:
  // Forwards to EvaluarInterpretado, so a test can get the interpreter's result for a formula that
  // EvaluarFormula would otherwise send through a compiled plan.
  static Value Interpretar(TEvaluadorFormulas& ev, const Value& formula, const Value& vars) {
    return ev.EvaluarInterpretado(formula, vars);
  }
};

namespace {

// Decodes the JSON fixtures into Values; maps whose keys are written like "DET.IMPORTE" serve as
// variable maps.
Value J(const char* json) {
  return JsonDecode(json);
}

// The value's expression text, which also tells numbers' decimals apart.
std::string X(const Value& v) {
  // The expected columns are written in this rendering: ".T." and ".F." for logicals, NIL for nil,
  // and quoted text for strings.
  return ExprText(v);
}

class Evaluador : public ::testing::Test {
 protected:
  // Each test gets a freshly created evaluator, and End runs after it; LifecycleAndOptions shows
  // that after End, library calls such as UPPER are reported as unimplemented.
  void SetUp() override { ev.Create(); }
  void TearDown() override { ev.End(); }

  // The reset is needed because the last error survives later evaluations (see
  // LatestErrorFlowsUntilCleared); without it, a row would inherit the previous row's error. vars
  // defaults to nil.
  Value Eval(const char* formula, const Value& vars = Value()) {
    ev.ResetLastError();
    return ev.EvaluarFormula(formula, vars);
  }

  TEvaluadorFormulas ev;
  // Lookups in these tests ignore letter case (cliente.nombre finds CLIENTE.NOMBRE), @total reads
  // VAR.total and @acum reads SUM.acum; DET.NOTA holds a text with brackets and DET.VACIO a single
  // blank, which the condition and ordering tests rely on.
  Value vars = J(R"({"x": 5, "a": 10, "DET.IMPORTE": 12.5, "DET.TIPO": "A",
                     "CLIENTE.NOMBRE": "Ana", "VAR.total": 7, "SUM.acum": 9,
                     "DET.NOTA": "ver [1]", "DET.VACIO": " "})");
};

// PlanFormula builds only the top-level node, and its sub-texts stay strings. The rows show the
// order of splits: .or. before .AND., .AND. before NOT, NOT before a comparison, a comparison
// before +, and + before a chain of - and /. So "a == b + c" is a comparison whose right side is
// "b + c", and "a - b + c" is a suma of "a - b" and "c".
TEST_F(Evaluador, ParserTriesTheSplitsFromLoosestToTightest) {
  struct Row {
    const char* text;
    // The expected ExprText of the returned map; in an aritmetica chain each part pairs an operand
    // with the operator before it, so the first operand carries NIL.
    const char* node;
  } rows[] = {
      {"'It''s'", R"({"tipo"=>"literal"})"},
      {"-5", R"({"tipo"=>"literal"})"},
      {"1,5", R"({"tipo"=>"literal"})"},
      {"'abc", R"({"tipo"=>"argumento"})"},
      {"1e5", R"({"tipo"=>"argumento"})"},
      {"a = b", R"({"tipo"=>"argumento"})"},
      {"-x", R"({"tipo"=>"argumento"})"},
      {"'a' + 'b'", R"({"tipo"=>"suma", "partes"=>{"'a'", "'b'"}})"},
      {"(a) + (b)", R"~({"tipo"=>"suma", "partes"=>{"(a)", "(b)"}})~"},
      {"a +", R"({"tipo"=>"suma", "partes"=>{"a", ""}})"},
      {"NOT x .AND. y", R"({"tipo"=>"and", "partes"=>{"NOT x", "y"}})"},
      {"NOT x == y", R"({"tipo"=>"not", "expresion"=>"x == y"})"},
      {".not. x", R"({"tipo"=>"not", "expresion"=>"x"})"},
      {"!x", R"({"tipo"=>"not", "expresion"=>"x"})"},
      {"a .or. b .AND. c", R"({"tipo"=>"or", "partes"=>{"a", "b .AND. c"}})"},
      {"a .AND. b == c", R"({"tipo"=>"and", "partes"=>{"a", "b == c"}})"},
      {"a == b + c", R"({"tipo"=>"comparacion", "left"=>"a", "operator"=>"==", "right"=>"b + c"})"},
      {"a <> b", R"({"tipo"=>"comparacion", "left"=>"a", "operator"=>"<>", "right"=>"b"})"},
      {"a - b + c", R"({"tipo"=>"suma", "partes"=>{"a - b", "c"}})"},
      {"a + b - c", R"({"tipo"=>"suma", "partes"=>{"a", "b - c"}})"},
      {"a - b - c", R"({"tipo"=>"aritmetica", "partes"=>{{"a", NIL}, {"b", "-"}, {"c", "-"}}})"},
      {"10/3*3", R"({"tipo"=>"aritmetica", "partes"=>{{"10", NIL}, {"3", "/"}, {"3", "*"}}})"},
      {"a - b * c", R"({"tipo"=>"aritmetica", "partes"=>{{"a", NIL}, {"b * c", "-"}}})"},
      {"NOT(x)", R"({"tipo"=>"funcion", "funcion"=>"NOT", "argumentos"=>{"x"}, "clave"=>"NOT"})"},
      {"MID$(x, 1, 2)",
       R"({"tipo"=>"funcion", "funcion"=>"SUBSTR", "argumentos"=>{"x", "1", "2"}, "clave"=>"SUBSTR"})"},
      {"f(1;2)", R"({"tipo"=>"funcion", "funcion"=>"F", "argumentos"=>{"1", "2"}, "clave"=>"F"})"},
      {"f()", R"({"tipo"=>"funcion", "funcion"=>"F", "argumentos"=>{}, "clave"=>"F"})"},
      {"f(a, g(b, c))",
       R"~({"tipo"=>"funcion", "funcion"=>"F", "argumentos"=>{"a", "g(b, c)"}, "clave"=>"F"})~"},
  };
  // The row text is streamed into each expectation, so a failure names its formula.
  for (const Row& r : rows) EXPECT_EQ(X(ev.PlanFormula(r.text)), r.node) << r.text;
  // SameRef checks identity, so a second plan of the same text must be the cached map and not an
  // equal copy.
  EXPECT_TRUE(ev.PlanFormula("a == b").SameRef(ev.PlanFormula("a == b")));  // cached by text
}

// Plus concatenates once either side is text ('2' + 3 gives "23"). A lone or trailing plus yields
// the operand as text ("5"). Integral results drop decimals (1.5 + 1.5 gives 3), a division keeps
// two (10 / 4 gives 2.50), and 10/3*3 gives 9.99 because 10/3 is 3.33 before the multiplication.
// Dividing by zero yields 0, and two date texts subtract to a count of days.
TEST_F(Evaluador, ArithmeticAndConcatenation) {
  struct Row {
    const char* formula;
    const char* value;
    // The expected GetLastError after the row. An error is also embedded in a text result, as
    // "x[Variable no encontrada: NOSUCH]y" shows.
    const char* error;
  } rows[] = {
      {"'Total: ' + 5", R"("Total: 5")", ""},
      {"2 + 3", "5", ""},
      {"'2' + 3", R"("23")", ""},
      {"'a' + .T.", R"("atrue")", ""},
      {"1.5 + 1", "2.5", ""},
      {"1.5 + 1.5", "3", ""},
      {"+x", R"("5")", ""},
      {"x +", R"("5")", ""},
      {"(x) + (x)", "10", ""},
      {"9223372036854775807 + 1", "9223372036854776000", ""},  // 16 significant digits
      {"10/3*3", "9.99", ""},
      {"10/4*2", "5", ""},
      {"10 / 4", "2.50", ""},
      {"1.5 * 2.25", "3.375", ""},
      {"7 - 7.0", "0", ""},
      {"5/0", "0", ""},
      {"a - -3", "13", ""},
      {"a - 2 - 3", "5", ""},
      {"'01/03/2025' - '01/02/2025'", "28", ""},
      {"'abc' - 1", R"("[Expresion no valida: 1]")", "[Expresion no valida: 1]"},
      {"2*-3", R"("[Expresion no valida: 3]")", "[Expresion no valida: 3]"},
      {"x * 'b'", R"("[Expresion no valida: 'b']")", "[Expresion no valida: 'b']"},
      {"'x' + NOSUCH + 'y'", R"("x[Variable no encontrada: NOSUCH]y")",
       "[Variable no encontrada: NOSUCH]"},
  };
  // Eval cleared the error before evaluating, so both checks belong to this row alone.
  for (const Row& r : rows) {
    EXPECT_EQ(X(Eval(r.formula, vars)), r.value) << r.formula;
    EXPECT_EQ(ev.GetLastError(), r.error) << r.formula;
  }
}

// Texts compare character by character ('abc' > 'ab'), and trailing blanks count ('AB' == 'AB ').
// A text that reads as a number compares numerically with a number: '10' == 10, and '1,5' == 1
// because the comma ends the number. An unknown variable is unequal to 1 but not greater than it,
// and NULL equals only NULL.
TEST_F(Evaluador, Comparisons) {
  struct Row {
    const char* formula;
    bool expected;
  } rows[] = {
      {"'abc' > 'ab'", true}, {"'ab' >= 'abc'", false}, {"'ab' < 'abc'", true},
      {"'10' == 10", true},   {"5 != '5x'", true},      {".T. == '1'", false},
      {"'1,5' == 1", true},   {"10/3 == 3.33", true},   {"x <> 5", false},
      {"x >= 5", true},       {"'AB' == 'AB '", false}, {"NOSUCH != 1", true},
      {"NOSUCH > 1", false},  {"NULL == NULL", true},   {"NULL == ''", false},
  };
  // Every comparison yields a logical, so the expected column is just .T. or .F.
  for (const Row& r : rows)
    EXPECT_EQ(X(Eval(r.formula, vars)), r.expected ? ".T." : ".F.") << r.formula;
}

TEST_F(Evaluador, RealsAreReadBackFromTheirText) {
  // Value::Real carries a number and its count of decimals, and the rows show the evaluator uses
  // that rounded text. So 2.675 at 2 decimals acts as 2.68, 0.1 + 0.2 as 0.30, 0.05 at 1 decimal
  // as 0.1, and 2.5 at 0 decimals as 3.
  Value v = Value::NewMap({{"R", Value::Real(2.675, 2)},
                           {"S", Value::Real(0.1 + 0.2, 2)},
                           {"E", Value::Real(1234.25, 2)},
                           {"H", Value::Real(0.05, 1)},
                           {"C", Value::Real(2.5, 0)},
                           {"N", Value::Real(-7.125, 3)}});
  struct Row {
    const char* formula;
    const char* value;
  } rows[] = {
      {"R == 2.68", ".T."}, {"R + 0", "2.68"},    {"R * 1", "2.68"},     {"S == 0.3", ".T."},
      {"S + 0", "0.30"},    {"E + 0", "1234.25"}, {"E > 1234.2", ".T."}, {"H + 0", "0.1"},
      {"C == 3", ".T."},    {"N - 0", "-7.125"},  {"10/3 + 0", "3.33"},
  };
  // Each formula runs against the map of reals in place of the fixture's variables.
  for (const Row& r : rows) EXPECT_EQ(X(Eval(r.formula, v)), r.value) << r.formula;
}

// Unknown names, unsupported KX.Color constants, unknown functions and an IIF with two arguments
// each give a bracketed error text as the value and the same text as the last error. A leading
// minus on an atom is invalid, yet "1,5" reads as 1 and 12.50 keeps both decimals. An empty
// formula gives an empty text with no error.
TEST_F(Evaluador, AtomsConstantsVariablesAndErrors) {
  struct Row {
    const char* formula;
    const char* value;
    const char* error;
  } rows[] = {
      {"NOSUCHNAME", R"("[Variable no encontrada: NOSUCHNAME]")",
       "[Variable no encontrada: NOSUCHNAME]"},
      {"KX.COLOR.PINK", R"("[Constante KX.Color no soportada: KX.COLOR.PINK]")",
       "[Constante KX.Color no soportada: KX.COLOR.PINK]"},
      {"kx.color.red", R"("#ff0000")", ""},
      {"crlf", "\"\r\n\"", ""},
      {"NULL", "NIL", ""},
      {"si", ".T.", ""},
      {"@total", "7", ""},
      {"@acum", "9", ""},
      {"@nada", R"("[Expresion no valida: @nada]")", "[Expresion no valida: @nada]"},
      {"-x", R"("[Expresion no valida: -x]")", "[Expresion no valida: -x]"},
      {"cliente.nombre", R"("Ana")", ""},
      {" ((x)) ", "5", ""},
      {"1,5", "1", ""},
      {"12.50", "12.50", ""},
      {"'It''s'", R"("It's")", ""},
      {"\"a\\tb\"", "\"a\tb\"", ""},
      {"FOO(1)", R"("[Funcion no implementada: FOO]")", "[Funcion no implementada: FOO]"},
      {"IIF(1 > 0, 'a', 'b')", R"("a")", ""},
      {"IF(0, 'a', 'b')", R"("b")", ""},
      {"IIF(x, 'a')", R"("[Formula IIf no valida: IIF(x, 'a')]")",
       "[Formula IIf no valida: IIF(x, 'a')]"},
      {"IIF(DET.NOTA, 'a', 'b') * 1", R"("[Expresion no valida: 1]")", "[Expresion no valida: 1]"},
      {"", R"("")", ""},
  };
  // The value and the last error are checked together, so a row whose value merely looks like an
  // error must also leave no stored error.
  for (const Row& r : rows) {
    EXPECT_EQ(X(Eval(r.formula, vars)), r.value) << r.formula;
    EXPECT_EQ(ev.GetLastError(), r.error) << r.formula;
  }
  // Without a library every call is unknown.
  TEvaluadorFormulas sinLibreria;
  // This evaluator is used without Create and still answers, with the unimplemented-function error
  // text as its value.
  EXPECT_EQ(X(sinLibreria.Evaluar("LEFT('ab', 1)", Value())),
            R"("[Funcion no implementada: LEFT]")");
}

// A text is one call only when its first "(" is closed by its last character; a quoted
// atom that is no whole literal keeps its lenient reading and is noticed when evaluated.
TEST_F(Evaluador, OnlyATextClosedByItsFirstParenthesisIsACall) {
  // Two calls side by side, or a call followed by AND, form no single call and become an invalid
  // expression, as does an extra closing parenthesis. Parentheses inside quotes do not count. The
  // NOT row leaves the invalid sub-expression's error stored while its value is .T.
  struct Row {
    const char* formula;
    const char* value;
    const char* error;
    const char* malCerrado;  // the atom noticed, "" for none
  } rows[] = {
      {"Upper('a') Lower('B')", R"("[Expresion no valida: Upper('a') Lower('B')]")",
       "[Expresion no valida: Upper('a') Lower('B')]", ""},
      // NOT of a comparison whose left side is no call: an error, whatever NOT makes of it.
      {"NOT LASTPAGE() AND PAGE() > 0", ".T.", "[Expresion no valida: LASTPAGE() AND PAGE()]", ""},
      {"PAGE() AND 0", R"("[Expresion no valida: PAGE() AND 0]")",
       "[Expresion no valida: PAGE() AND 0]", ""},
      {"Upper(Left('abc', 2)) Lower('x')",
       R"("[Expresion no valida: Upper(Left('abc', 2)) Lower('x')]")",
       "[Expresion no valida: Upper(Left('abc', 2)) Lower('x')]", ""},
      {"Upper('a'))", R"("[Expresion no valida: Upper('a'))]")",
       "[Expresion no valida: Upper('a'))]", ""},
      {"Upper(Left('abc', 2))", R"("AB")", "", ""},
      {"Left((('abc')), 1 + 1)", R"("ab")", "", ""},
      {"Upper('a (b')", R"("A (B")", "", ""},
      {"Upper(')')", R"~(")")~", "", ""},
      {"Left('a)b', 2) + Upper(')(')", R"("a))(")", "", ""},
      {"Upper('It''s')", R"("IT'S")", "", ""},
      // Quotes left open: read as they always were, and noticed.
      {"Upper('L'Hospitalet')", R"("L'HOSPITALET")", "", "'L'Hospitalet'"},
      {"'a' 'b'", R"("a' 'b")", "", "'a' 'b'"},
      {"IIF(x > 1, \"say \"hi\"\", '')", R"('say "hi"')", "", "\"say \"hi\"\""},
      {"'a' + 'b'", R"("ab")", "", ""},
      {"\"It\"\"s\"", R"('It"s')", "", ""},
  };
  // TomarLiteralMalCerrado hands back the noticed atom and clears it, so each row sees only its
  // own; for rows with none, the taken value is expected to render as an empty string.
  for (const Row& r : rows) {
    EXPECT_EQ(X(Eval(r.formula, vars)), r.value) << r.formula;
    EXPECT_EQ(ev.GetLastError(), r.error) << r.formula;
    EXPECT_EQ(FormulaString(ev.TomarLiteralMalCerrado()), r.malCerrado) << r.formula;
  }
  // Noticed on every evaluation, not only the one that parsed it.
  Eval("'a' 'b'");
  EXPECT_TRUE(ev.HayLiteralMalCerrado());
  EXPECT_EQ(ev.TomarLiteralMalCerrado().Str(), "'a' 'b'");
  // Taking the noticed atom clears the flag.
  EXPECT_FALSE(ev.HayLiteralMalCerrado());
}

// EvaluarCondicion returns a map of lVisible and cMotivo. A blank condition is visible. 0, an
// empty text and 'no' are false, while any other number, such as 2, is true. A result that is an
// error or a text holding brackets ('[x]', DET.NOTA's "ver [1]") is reported as "condicion no
// valida".
TEST_F(Evaluador, Conditions) {
  struct Row {
    const char* condition;
    bool visible;
    const char* motivo;
  } rows[] = {
      {"", true, ""},
      {"   ", true, ""},
      {"T", true, ""},
      {"si", true, ""},
      {"1", true, ""},
      {"0", false, "condicion falsa"},
      {"''", false, "condicion falsa"},
      {"'no'", false, "condicion falsa"},
      {"2", true, ""},
      {"x > 3", true, ""},
      {"x > 7", false, "condicion falsa"},
      {"'[x]'", false, "condicion no valida"},
      {"DET.NOTA", false, "condicion no valida"},
      {"NOSUCH", false, "condicion no valida"},
  };
  for (const Row& r : rows) {
    Value res = ev.EvaluarCondicion(r.condition, vars);
    EXPECT_EQ(X(res), std::string("{\"lVisible\"=>") + (r.visible ? ".T." : ".F.") +
                          ", \"cMotivo\"=>\"" + r.motivo + "\"}")
        << r.condition;
    // CumpleCondicion must agree with lVisible on every row.
    EXPECT_EQ(ev.CumpleCondicion(r.condition, vars), r.visible) << r.condition;
  }
}

// Evaluar starts from a cleared error and EvaluarFormula does not. So after the failing Evaluar,
// an EvaluarFormula of x still reports an error, and only the next Evaluar clears it.
TEST_F(Evaluador, LatestErrorFlowsUntilCleared) {
  Value v = ev.Evaluar("'Total ' + NOSUCH", vars);
  EXPECT_EQ(v.Str(), "Total [Variable no encontrada: NOSUCH]");
  // The returned value embeds the error text, and the two-argument form reports it as an error
  // result.
  EXPECT_TRUE(ev.EsResultadoError("'Total ' + NOSUCH", v));
  ev.EvaluarFormula("x", vars);  // does not clear
  EXPECT_TRUE(ev.EsResultadoError());
  ev.Evaluar("x", vars);
  EXPECT_FALSE(ev.EsResultadoError());
  ev.EvaluarFormula("NOSUCH", vars);
  ev.ResetLastError();
  EXPECT_EQ(ev.GetLastError(), "");
  // EvaluarTexto renders the logical result as the word true; ResolverTexto renders x as 5.
  EXPECT_EQ(ev.EvaluarTexto("1 > 0", vars).Str(), "true");
  EXPECT_EQ(ev.ResolverTexto("x", vars).Str(), "5");
}

// A VAR. variable holding text is evaluated as a formula, and its result is cached until
// ClearResolvedVariableCache or SetEstadoEjecucion. VAR.a refers to itself: without circularity
// detection the inner reference yields its raw text, so the outer + 1 concatenates to "VAR.a +
// 11".
TEST_F(Evaluador, FormulaVariablesAreEvaluatedOncePerCacheLifetime) {
  Value v = J(R"({"VAR.a": "VAR.a + 1", "VAR.b": "DET.X * 2", "VAR.c": "VAR.b + 1",
                  "VAR.blank": "  ", "DET.X": 4})");
  EXPECT_EQ(X(Eval("VAR.a", v)), R"("VAR.a + 11")");
  // VAR.c resolves VAR.b first: 4 * 2 + 1 = 9.
  EXPECT_EQ(X(Eval("VAR.c", v)), "9");
  // A blank formula variable evaluates to an empty text.
  EXPECT_EQ(X(Eval("var.blank", v)), R"("")");
  v.Set("DET.X", 10);
  EXPECT_EQ(X(Eval("VAR.b", v)), "8");  // still the value of its first evaluation
  // With the cache cleared, VAR.b reads DET.X anew: 10 * 2 = 20.
  ev.ClearResolvedVariableCache();
  EXPECT_EQ(X(Eval("VAR.b", v)), "20");
  v.Set("DET.X", 1);
  // Setting the run state also drops the cached values, so VAR.b gives 1 * 2 = 2.
  ev.SetEstadoEjecucion(Value());
  EXPECT_EQ(X(Eval("VAR.b", v)), "2");

  // With detectarCircularidad in the constructor's options, the self-reference becomes an error
  // text, and the outer + 1 appends "1".
  TEvaluadorFormulas detecta(J(R"({"detectarCircularidad": true})"));
  detecta.Create();
  EXPECT_EQ(detecta.Evaluar("VAR.a", v).Str(), "[Referencia circular: VAR.a]1");
  EXPECT_EQ(detecta.GetLastError(), "");  // the circular reference is not stored
}

// A small fixed state for the engine functions.
class FuncionesMotor : public Evaluador {
 protected:
  // Replaces the whole run state; as shown above, this also drops cached formula variables.
  void Estado(const char* json) { ev.SetEstadoEjecucion(J(json)); }
  // Goes through Evaluar, so each call starts with a cleared error. A nil v falls back to the
  // fixture's variables.
  std::string F(const char* formula, const Value& v = Value()) {
    return X(ev.Evaluar(formula, v.IsNil() ? vars : v));
  }
};

// With no run state, the page functions answer one page of one, RECNO and RECCOUNT answer 0, and
// the PAGEBY family answers as for a single page.
TEST_F(FuncionesMotor, PagesAndRecordsWithTheDefaultState) {
  struct Row {
    const char* formula;
    const char* value;
  } rows[] = {
      {"PAGE()", "1"},
      {"PAGES()", "1"},
      {"TOTALPAGES()", "1"},
      {"LASTPAGE()", ".T."},
      {"RECNO()", "0"},
      {"RECCOUNT()", "0"},
      {"ISFIRSTRECORD()", ".F."},
      {"ISLASTRECORD()", ".F."},
      {"PAGEBY(x)", "1"},
      {"TOTALPAGESBY(x)", "1"},
      {"LASTPAGEBY(x)", ".T."},
      {"PROJECTPATH()", R"("")"},
      {"PROJECTPATH(.T.)", R"("")"},
  };
  for (const Row& r : rows) EXPECT_EQ(F(r.formula), r.value) << r.formula;
}

// With lTotalPaginasConocido false, LASTPAGE holds when the record index is the last one (index 4
// of 5 records). Without that flag the page numbers decide (page 5 of 5), unless
// lLastPageDisponible is false.
TEST_F(FuncionesMotor, LastPageWithAndWithoutAKnownTotal) {
  struct Row {
    const char* state;
    const char* lastPage;
  } rows[] = {
      {R"({"nPaginaActual": 2, "nTotalPaginas": 5, "lTotalPaginasConocido": false,
           "nIndiceRegistro": 4, "nTotalRegistros": 5})",
       ".T."},
      {R"({"nPaginaActual": 2, "nTotalPaginas": 5, "lTotalPaginasConocido": false,
           "nIndiceRegistro": 3, "nTotalRegistros": 5})",
       ".F."},
      {R"({"nPaginaActual": 2, "nTotalPaginas": 5, "nIndiceRegistro": 4, "nTotalRegistros": 5})",
       ".F."},
      {R"({"nPaginaActual": 5, "nTotalPaginas": 5})", ".T."},
      {R"({"nPaginaActual": 5, "nTotalPaginas": 5, "lLastPageDisponible": false})", ".F."},
      {R"({"nPaginaActual": 0, "nTotalPaginas": -3})", ".T."},  // both raised to 1
  };
  for (const Row& r : rows) {
    Estado(r.state);
    EXPECT_EQ(F("LASTPAGE()"), r.lastPage) << r.state;
  }
  // The fractional page 3.7 is cut to 3, and RECNO is the zero-based index plus one.
  Estado(
      R"({"nPaginaActual": 3.7, "nTotalPaginas": 9, "nIndiceRegistro": 0, "nTotalRegistros": 2})");
  EXPECT_EQ(F("'Pagina ' + PAGE() + ' de ' + TOTALPAGES()"), R"("Pagina 3 de 9")");
  EXPECT_EQ(F("RECNO()"), "1");
  EXPECT_EQ(F("ISFIRSTRECORD()"), ".T.");
  EXPECT_EQ(F("RECCOUNT()"), "2");
}

// SUM adds its argument over aRegistrosDetalleRuntime from the first record through
// nIndiceRegistro. Index 2 gives 1 + 2 + 3 = 6; an index past the end, or a negative one, covers
// all five records (15). An empty argument gives 0.
TEST_F(FuncionesMotor, SumRunsOverTheRecordsUpToTheCurrentOne) {
  ev.SetOpciones(J(R"({"aRegistrosDetalleRuntime": [{"DET.IMPORTE": 1}, {"DET.IMPORTE": 2},
                       {"DET.IMPORTE": 3}, {"DET.IMPORTE": 4}, {"DET.IMPORTE": 5}]})"));
  Estado(R"({"nIndiceRegistro": 2})");
  EXPECT_EQ(F("SUM(DET.IMPORTE)"), "6");
  Estado(R"({"nIndiceRegistro": 9})");
  EXPECT_EQ(F("SUM(DET.IMPORTE)"), "15");
  Estado(R"({"nIndiceRegistro": -1})");
  EXPECT_EQ(F("SUM(DET.IMPORTE)"), "15");
  EXPECT_EQ(F("SUM(DET.IMPORTE * 2)"), "30");
  EXPECT_EQ(F("SUM( )"), "0");
  ev.SetOpciones(J(R"({"aRegistrosDetalleRuntime": []})"));
  EXPECT_EQ(F("SUM(DET.IMPORTE)"), "12.5");  // no records: the current value
}

// GROUPCHANGED compares the current value with the previous record's. 'ABC' and 'AB ' both differ
// from 'AB', and the previous record's keys match in any letter case. The first record (index 0)
// and a previous record lacking the field count as changed.
TEST_F(FuncionesMotor, GroupChangedPreviousAndNext) {
  Value actual = J(R"({"DET.CLIENTE": "AB", "DET.X": 1})");
  struct Row {
    const char* state;
    const char* current;
    const char* changed;
  } rows[] = {
      {R"({"nIndiceRegistro": 1, "hRegistroAnterior": {"DET.CLIENTE": "AB"}})", "ABC", ".T."},
      {R"({"nIndiceRegistro": 1, "hRegistroAnterior": {"DET.CLIENTE": "AB"}})", "AB ", ".T."},
      {R"({"nIndiceRegistro": 1, "hRegistroAnterior": {"det.cliente": "AB"}})", "AB", ".F."},
      {R"({"nIndiceRegistro": 0, "hRegistroAnterior": {"DET.CLIENTE": "AB"}})", "AB", ".T."},
      {R"({"nIndiceRegistro": 3, "hRegistroAnterior": {}})", "AB", ".T."},
  };
  for (const Row& r : rows) {
    Estado(r.state);
    actual.Set("DET.CLIENTE", r.current);
    EXPECT_EQ(F("GROUPCHANGED(DET.CLIENTE)", actual), r.changed) << r.state << r.current;
  }
  // With no argument there is nothing to compare, and the answer is .F.
  EXPECT_EQ(F("GROUPCHANGED()", actual), ".F.");

  // PREVIOUS and NEXT evaluate their argument against hRegistroAnterior or hRegistroSiguiente,
  // whose keys match in any letter case.
  Estado(R"({"nIndiceRegistro": 0, "hRegistroSiguiente": {"det.x": 2}})");
  EXPECT_EQ(F("PREVIOUS(DET.X)", actual), "NIL");  // the first record has none
  EXPECT_EQ(F("NEXT(DET.X + 10)", actual), "12");  // the record's field wins in any case
  Estado(R"({"nIndiceRegistro": 1, "hRegistroAnterior": {"DET.X": 0}})");
  EXPECT_EQ(F("PREVIOUS(DET.X)", actual), "0");
  // There is no hRegistroSiguiente in this state, so NEXT answers NIL.
  EXPECT_EQ(F("NEXT(DET.X)", actual), "NIL");
}

// Per the rows: for key A, page 2 answers position 2 of 3 pages; a key whose list lacks the
// current page (B) answers position 1; an unknown key ('z') answers 1 of 1; and the logical from 1
// > 0 is looked up as the key "true". The name zona is not a variable, but the user variable
// VAR.zona evaluates to 'B' and is used as the key.
TEST_F(FuncionesMotor, PagesByKey) {
  Value v = J(R"({"grupo": "A", "VAR.zona": "'B'"})");
  Estado(R"({"nPaginaActual": 2, "hPaginacionPorClave":
              {"A": [3, 1, 2, 2, 0, "x"], "B": {"aPaginas": [7, 5]}, "true": [1, 2]}})");
  struct Row {
    const char* formula;
    const char* value;
  } rows[] = {
      {"PAGEBY(grupo)", "2"},       {"TOTALPAGESBY(grupo)", "3"}, {"LASTPAGEBY(grupo)", ".F."},
      {"PAGEBY('B')", "1"},         {"TOTALPAGESBY('B')", "2"},   {"PAGEBY(zona)", "1"},
      {"TOTALPAGESBY(zona)", "2"},  {"PAGEBY('z')", "1"},         {"TOTALPAGESBY('z')", "1"},
      {"TOTALPAGESBY(1 > 0)", "2"}, {"PAGEBY(a)", "1"},
  };
  for (const Row& r : rows) EXPECT_EQ(F(r.formula, v), r.value) << r.formula;
  // A key found through the user variable still leaves the lookup's error.
  EXPECT_EQ(ev.Evaluar("TOTALPAGESBY(zona)", v).Int(), 2);
  // The key comes through VAR.zona, yet the failed lookup of the plain name stays as the last
  // error.
  EXPECT_EQ(ev.GetLastError(), "[Variable no encontrada: zona]");
  Estado(R"({"nPaginaActual": 3, "hPaginacionPorClave": {"A": [3, 1, 2]}})");
  // At page 3, key A's list of pages 1 to 3 makes this the last page.
  EXPECT_EQ(F("LASTPAGEBY(grupo)", v), ".T.");
}

TEST_F(FuncionesMotor, AskStringAndProjectPath) {
  // Without hAskStringValues, the third argument is the answer, and "x" is already within length
  // 2.
  EXPECT_EQ(F("ASKSTRING('Nombre', , 'x', 2)"), R"("x")");
  ev.SetOpciones(J(R"({"hAskStringValues": {" nombre ": "Pedro"},
                       "cProjectFilePath": " /srv/informes/ventas.rpt "})"));
  // The prompt 'Nombre' matches the key " nombre " after trimming and case-folding. The fourth
  // argument cuts "Pedro" to 2 characters, giving "Pe".
  EXPECT_EQ(F("ASKSTRING('Nombre', NOSUCH, 'x', 2)"), R"("Pe")");
  EXPECT_EQ(ev.GetLastError(), "");  // the second argument is never evaluated
  EXPECT_EQ(F("ASKSTRING('Nombre', , 'x')"), R"("Pedro")");
  // 'Otra' has no stored value, so the default "x" answers.
  EXPECT_EQ(F("ASKSTRING('Otra', , 'x', 1e300)"), R"("x")");
  // A length too large to hold leaves the stored text whole.
  EXPECT_EQ(F("ASKSTRING('Nombre', , 'x', 99999999999999999999)"), R"("Pedro")");
  // PROJECTPATH trims cProjectFilePath and answers its folder with a trailing slash; asked with
  // .T. or a true word such as 'si', it answers the full file path.
  EXPECT_EQ(F("PROJECTPATH()"), R"("/srv/informes/")");
  EXPECT_EQ(F("PROJECTPATH(.T.)"), R"("/srv/informes/ventas.rpt")");
  EXPECT_EQ(F("PROJECTPATH('si')"), R"("/srv/informes/ventas.rpt")");
  // Without cProjectFilePath, the folder is cProjectPath with its doubled trailing slash reduced
  // to one, and the file path joins cProjectFileName to it.
  ev.SetOpciones(J(R"({"cProjectPath": "/srv/x//", "cProjectFileName": "a.rpt"})"));
  EXPECT_EQ(F("PROJECTPATH()"), R"("/srv/x/")");
  EXPECT_EQ(F("PROJECTPATH(1)"), R"("/srv/x/")");  // only the logical true or a true word
  EXPECT_EQ(F("PROJECTPATH('1')"), R"("/srv/x/a.rpt")");
}

// State numbers beyond range saturate: page 1e300 becomes 4611686018427387904 (2^62), a negative
// total is raised to 1, and RECNO adds one to the saturated index.
TEST_F(FuncionesMotor, HugeStateNumbersSaturate) {
  Estado(R"({"nPaginaActual": 1e300, "nTotalPaginas": -1e300, "nIndiceRegistro": 1e300,
             "nTotalRegistros": 1e300})");
  EXPECT_EQ(F("PAGE()"), "4611686018427387904");
  EXPECT_EQ(F("TOTALPAGES()"), "1");
  EXPECT_EQ(F("RECNO()"), "4611686018427387905");
  EXPECT_EQ(F("ISLASTRECORD()"), ".F.");
  ev.SetOpciones(J(R"({"aRegistrosDetalleRuntime": [{"DET.IMPORTE": 1}]})"));
  // The saturated index is past the single record, so SUM covers it: 1.
  EXPECT_EQ(F("SUM(DET.IMPORTE)"), "1");
}

// Both roads, and where the rules of compiled plans differ from the
// interpreter's.
TEST_F(Evaluador, CompiledAgainstInterpretedResults) {
  // Where the roads differ: a compiled IIF takes an unknown variable or a bracketed text as a true
  // condition, where the interpreter calls the IIF invalid. Compiled ! and .OR. read an unknown
  // variable as true, where the interpreter reads it as false.
  struct Row {
    const char* formula;
    const char* compiled;
    const char* interpreted;  // nullptr: the same as compiled
  } rows[] = {
      {"x", "5", nullptr},
      {"DET.TIPO + ' ' + CLIENTE.NOMBRE", R"("A Ana")", nullptr},
      {"IIF(DET.IMPORTE > 10 .AND. DET.TIPO == 'A', 'Grande', 'Normal')", R"("Grande")", nullptr},
      {"IIF(x >= 5 .OR. NOSUCH, 1, 2)", "1", nullptr},
      {"'2' + 3", R"("23")", nullptr},
      {"NOT x == 5", ".F.", nullptr},
      {"x > 3 .AND. T", ".T.", nullptr},
      {"'Pagina ' + PAGE() + ' de ' + TOTALPAGES()", R"("Pagina 1 de 1")", nullptr},
      {"IIF(NOSUCHNAME, 'a', 'b')", R"("a")",
       R"("[Formula IIf no valida: IIF(NOSUCHNAME, 'a', 'b')]")"},
      {"IIF(DET.NOTA, 'a', 'b')", R"("a")",
       R"("[Formula IIf no valida: IIF(DET.NOTA, 'a', 'b')]")"},
      {"!NOSUCH", ".F.", ".T."},
      {"NOSUCH .OR. 0", ".T.", ".F."},
      {"x .AND. ", ".F.", ".T."},  // a blank part is "" compiled, a holding condition interpreted
      {"IIF('', 'a', 'b')", R"("b")", R"("b")"},
  };
  for (const Row& r : rows) {
    // The plan is evaluated from a cleared error, and that error is kept to compare with the
    // interpreter's wherever both roads agree.
    FormulaPlanRef plan = ev.CompileFormulaPlan(r.formula);
    ASSERT_TRUE(plan) << r.formula;
    ev.ResetLastError();
    EXPECT_EQ(X(ev.EvaluateFormulaPlan(plan, vars)), r.compiled) << r.formula;
    std::string errorCompilado = ev.GetLastError();
    EXPECT_EQ(X(Eval(r.formula, vars)), r.compiled) << r.formula;  // the text road compiles too
    ev.ResetLastError();
    // The interpreter also starts from a cleared error, so the two errors are comparable.
    Value interpretado = TEvaluadorFormulasPrueba::Interpretar(ev, r.formula, vars);
    EXPECT_EQ(X(interpretado), r.interpreted ? r.interpreted : r.compiled) << r.formula;
    if (!r.interpreted) {
      EXPECT_EQ(ev.GetLastError(), errorCompilado) << r.formula;
    }
  }
  ev.ResetLastError();
  // The compiled IIF picks the true branch for the unknown name, yet the lookup still records its
  // error.
  EXPECT_EQ(ev.EvaluateFormulaPlan(ev.CompileFormulaPlan("IIF(NOSUCHNAME, 'a', 'b')"), vars).Str(),
            "a");
  EXPECT_EQ(ev.GetLastError(), "[Variable no encontrada: NOSUCHNAME]");
  // An arithmetic condition on the unknown name makes the whole IIF invalid.
  EXPECT_EQ(ev.Evaluar("IIF(NOSUCHNAME * 1, 'a', 'b')", vars).Str(),
            "[Formula IIf no valida: IIF(NOSUCHNAME * 1, 'a', 'b')]");
}

// None of these texts gets a plan: a multiplication, an @ reference, a unary minus, parenthesized
// operands joined by .AND. or +, an IIF with two arguments, and an open quote.
TEST_F(Evaluador, WhatCompiles) {
  for (const char* f :
       {"a * b", "@total", "-x", "(a) .AND. (b)", "IIF(x, 'a')", "x + (y)", "'abc"}) {
    EXPECT_FALSE(ev.CompileFormulaPlan(f)) << f;
    EXPECT_FALSE(ev.CompileFormulaPlan(f)) << f;  // again, from the cache
  }
  // A blank text does compile, into a plan that yields an empty text.
  EXPECT_EQ(X(ev.EvaluateFormulaPlan(ev.CompileFormulaPlan("  "), vars)), R"("")");
  // Surrounding blanks and wrapping parentheses are stripped before the cache is consulted, so
  // both texts share one plan object.
  EXPECT_EQ(ev.CompileFormulaPlan("a == b").get(), ev.CompileFormulaPlan(" (a == b) ").get());
}

TEST_F(Evaluador, PlansAreEvaluatedThroughTheirHandles) {
  FormulaPlanRef plan = ev.CompileFormulaPlan("IIF(DET.TIPO == 'A', DET.IMPORTE, 0)");
  ASSERT_TRUE(plan);
  // A compiled IIF exposes its condition and branches as plans that can be evaluated alone.
  EXPECT_EQ(X(ev.EvaluateFormulaPlan(plan->Condition(), vars)), ".T.");
  EXPECT_EQ(X(ev.EvaluateFormulaPlan(plan->FalseBranch(), vars)), "0");
  // Carried in a Value, a plan is still a plan; other values are none.
  Value enValor = FormulaPlan::AsValue(plan);
  EXPECT_EQ(X(ev.EvaluateFormulaPlan(enValor, vars)), "12.5");
  // ToMap gives a describing map, which is no plan, so evaluating it answers NIL, just as an empty
  // handle does.
  EXPECT_EQ(X(ev.EvaluateFormulaPlan(plan->ToMap(), vars)), "NIL");
  EXPECT_EQ(X(ev.EvaluateFormulaPlan(FormulaPlanRef(), vars)), "NIL");
  // A plan answers alike in another evaluator.
  TEvaluadorFormulas otroEvaluador;
  otroEvaluador.Create();
  // Another created evaluator gets the same 12.5 from this plan.
  EXPECT_EQ(X(otroEvaluador.EvaluateFormulaPlan(plan, vars)), "12.5");
}

// A plan that reads DET.B finds it in whatever map it is given: adding, reordering or removing
// other keys, or changing its value in place, still yields the current value.
TEST_F(Evaluador, KeyPositionsFollowTheMapsKeys) {
  FormulaPlanRef plan = ev.CompileFormulaPlan("DET.B");
  Value m = J(R"({"DET.A": 1, "DET.B": 2})");
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, m).Int(), 2);
  m.Set("DET.B", 3);  // values change in place
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, m).Int(), 3);
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, J(R"({"DET.A": 1, "DET.B": 4})")).Int(), 4);
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, J(R"({"DET.B": 5, "DET.A": 1})")).Int(), 5);
  m.AsMap().Remove("DET.A");
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, m).Int(), 3);
  // The first key equal after trimming and upper-casing, in the map's order.
  Value ci = J(R"({" det.b ": 6, "Det.B": 7})");
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, ci).Int(), 6);
  ci.Set("DET.B", 8);
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, ci).Int(), 8);
  ci.AsMap().Remove("DET.B");
  ci.AsMap().Remove(" det.b ");
  // With the other two keys removed only "Det.B" matches, giving 7.
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, ci).Int(), 7);
  // An empty map, or a value that is no map, gives the not-found error text as the value.
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, Value::NewMap()).Str(), "[Variable no encontrada: DET.B]");
  EXPECT_EQ(ev.EvaluateFormulaPlan(plan, Value(3)).Str(), "[Variable no encontrada: DET.B]");
}

TEST_F(Evaluador, SimpleAccumulatorEvaluation) {
  // The simple accumulator splits the IIF into a condition, a true value and a false value;
  // SimpleAccumulatorFalseIsZero reports whether the false branch is 0.
  SimpleAccumulatorPlanRef s = ev.CompileSimpleAccumulatorPlan(
      ev.CompileFormulaPlan("IIF(DET.TIPO == 'A', DET.IMPORTE, 0)"));
  EXPECT_TRUE(ev.SimpleAccumulatorFalseIsZero(s));
  EXPECT_TRUE(ev.EvaluateSimpleAccumulatorCondition(s, vars));
  EXPECT_EQ(X(ev.EvaluateSimpleAccumulatorValue(s, true, vars)), "12.5");
  // The value asked for is chosen by the flag passed, not by evaluating the condition again.
  EXPECT_EQ(X(ev.EvaluateSimpleAccumulatorValue(s, false, vars)), "0");
  Value otro = J(R"({"det.tipo": "B"})");
  EXPECT_FALSE(ev.EvaluateSimpleAccumulatorCondition(s, otro));
  EXPECT_EQ(X(ev.EvaluateSimpleAccumulatorValue(s, true, otro)), "NIL");  // no error value
  SimpleAccumulatorPlanRef s2 = ev.CompileSimpleAccumulatorPlan(
      ev.CompileFormulaPlan("IIF(DET.NADA != 1 .AND. DET.NADA > 1, 1, 'x')"));
  ev.ResetLastError();
  EXPECT_FALSE(ev.EvaluateSimpleAccumulatorCondition(s2, vars));  // nothing != 1, nothing > 1
  EXPECT_FALSE(ev.SimpleAccumulatorFalseIsZero(s2));
  // Comparing a missing field leaves no stored error.
  EXPECT_EQ(ev.GetLastError(), "");
  // A null plan answers false, NIL and false instead of failing.
  EXPECT_FALSE(ev.EvaluateSimpleAccumulatorCondition(nullptr, vars));
  EXPECT_EQ(X(ev.EvaluateSimpleAccumulatorValue(nullptr, true, vars)), "NIL");
  EXPECT_FALSE(ev.SimpleAccumulatorFalseIsZero(nullptr));
}

// Builds the deeply nested and very long formulas below, reserving the whole size once.
std::string Repetir(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Matches the 22-character prefix of the invalid-expression error text.
bool EsExpresionNoValida(const Value& v) {
  return v.IsText() && v.Str().substr(0, 22) == "[Expresion no valida: ";
}

// Each row nests beyond what the evaluator accepts. The whole normalized formula must come back as
// one invalid-expression error, again on a second evaluation, with no compiled plan and a false
// condition.
TEST_F(Evaluador, HostileNestingAnswersAnInvalidExpression) {
  struct Row {
    std::string name;
    std::string formula;
  } rows[] = {
      {"nots", Repetir("!", 10000) + "x"},
      {"nested parentheses under not", Repetir("!(", 3000) + "x" + Repetir(")", 3000)},
      {"nested IIF", Repetir("IIF(T, ", 2000) + "1" + Repetir(", 0)", 2000)},
      {"nested calls", Repetir("LEFT(", 3000) + "x" + Repetir(")", 3000)},
      {"nested arithmetic", Repetir("1 - (", 2000) + "1" + Repetir(")", 2000)},
      {"nested comparisons", Repetir("(x == ", 2000) + "1" + Repetir(")", 2000) + " + 1"},
      // Nested 100,000 deep (the IIF text is 1.3 MB): judged before anything is built.
      {"IIF 100,000 deep", Repetir("IIF(.T., ", 100000) + "1" + Repetir(", 2)", 100000)},
      {"NOT words", Repetir("NOT ", 100000) + "x"},
      {"a chain of comparisons", Repetir("1 < ", 100000) + "2"},
      {"calls in a sum", Repetir("1 + UPPER(", 100000) + "x" + Repetir(")", 100000)},
      {"just past the height limit",
       Repetir("LEFT(", kMaxAlturaPlan + 1) + "x" + Repetir(")", kMaxAlturaPlan + 1)},
  };
  for (const Row& r : rows) {
    // The whole formula is the invalid expression, as a build cut at the limit makes it.
    const std::string expected =
        "[Expresion no valida: " + std::string(NormalizarFormula(r.formula)) + "]";
    Value v = ev.Evaluar(r.formula, vars);
    // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte-sized value; only its
    // first 80 characters are shown.
    EXPECT_TRUE(v.Str() == expected) << r.name << ": " << X(v).substr(0, 80);
    EXPECT_TRUE(ev.EsResultadoError()) << r.name;
    EXPECT_FALSE(ev.CompileFormulaPlan(r.formula)) << r.name;
    EXPECT_TRUE(ev.Evaluar(r.formula, vars).Str() == expected) << r.name;  // and again
    EXPECT_TRUE(ev.CumpleCondicion(r.formula, vars) == false) << r.name;
  }
  // Parentheses that wrap the whole formula are peeled, however many.
  EXPECT_EQ(X(ev.Evaluar(Repetir("(", 100000) + "x" + Repetir(")", 100000), vars)), "5");
  // Long flat formulas and moderate nesting are no problem.
  EXPECT_EQ(X(ev.Evaluar(Repetir("1 + ", 10000) + "1", vars)), "10001");
  // Sixty negations are an even count, so a nonzero x gives .T.
  EXPECT_EQ(X(ev.Evaluar(Repetir("!", 60) + "x", vars)), ".T.");
  // Thirty nested IIFs with true conditions each pick their first branch, 1.
  EXPECT_EQ(X(ev.Evaluar(Repetir("IIF(T, ", 30) + "1" + Repetir(", 0)", 30), vars)), "1");
  // Nesting 1 - ( … ) alternates between 0 and 1 at each level: one level gives 0, two give 1, so
  // 31 give 0.
  EXPECT_EQ(X(ev.Evaluar(Repetir("1 - (", 31) + "1" + Repetir(")", 31), vars)), "0");
  // A hundred LEFT(…, 1) calls keep only 'a'.
  EXPECT_EQ(X(ev.Evaluar(Repetir("LEFT(", 100) + "'ab'" + Repetir(", 1)", 100), vars)), R"("a")");
}

TEST_F(Evaluador, LongChainsOfFormulaVariablesStop) {
  // Builds VAR.v0 through VAR.vn, each referring to the next plus 0, with the last one equal to 1.
  auto cadena = [](int n) {
    Value v = Value::NewMap();
    for (int i = 0; i < n; ++i) {
      v.Set("VAR.v" + std::to_string(i), "VAR.v" + std::to_string(i + 1) + " + 0");
    }
    v.Set("VAR.v" + std::to_string(n), "1");
    return v;
  };
  // A chain of 5000 links goes past the limit and answers an invalid expression.
  Value larga = cadena(5000);
  Value v = ev.Evaluar("VAR.v0", larga);
  EXPECT_TRUE(EsExpresionNoValida(v)) << X(v);
  EXPECT_TRUE(ev.EsResultadoError());
  // The failed chain's cached results would otherwise answer for the same names in the shorter
  // chain.
  ev.ClearResolvedVariableCache();
  EXPECT_EQ(X(ev.Evaluar("VAR.v0", cadena(30))), "1");
  EXPECT_FALSE(ev.EsResultadoError());
}

// SUM over a run, record after record, against the sum each call would make
// from scratch with the variables and the record's fields.
TEST_F(FuncionesMotor, SumOverARunMatchesSummingEveryCallAfresh) {
  // The records mix integers (every seventh), the comma text "3,5" (every eleventh of the rest)
  // and reals with 1 to 3 decimals; two records lack DET.IMPORTE and entry 50 is not a map.
  const int n = 300;
  Value registros = Value::NewList();
  for (int k = 0; k < n; ++k) {
    Value r = Value::NewMap();
    if (k % 7 == 0) {
      r.Set("DET.IMPORTE", k);
    } else if (k % 11 == 0) {
      r.Set("DET.IMPORTE", "3,5");
    } else {
      r.Set("DET.IMPORTE", Value::Real(k * 0.25 + 0.005, 1 + k % 3));
    }
    r.Set("DET.OTRO", k);
    if (k == 120 || k == 200) r.AsMap().Remove("DET.IMPORTE");  // takes the variable's value
    // Entry 50 is the plain number 5; the reference sum skips entries that are no map.
    registros.Push(k == 50 ? Value(5) : r);
  }
  Value opciones = Value::NewMap({{"aRegistrosDetalleRuntime", registros}});
  ev.SetOpciones(opciones);
  Value actuales = J(R"({"DET.IMPORTE": 100.5, "FACTOR": 2})");
  // Reference sum from scratch: a missing field takes the variable's 100.5, values that are not
  // numeric are skipped, each value is read back from its formula text, and an optional FACTOR
  // multiplies it.
  auto esperado = [&](int i, bool conFactor) {
    Value total(0);
    for (int k = 0; k <= i; ++k) {
      const Value& r = registros.AsList()[k];
      if (!r.IsMap()) continue;
      Value v = r.Has("DET.IMPORTE") ? r.Get("DET.IMPORTE") : actuales.Get("DET.IMPORTE");
      if (!v.IsNumber() && !(v.IsText() && EsNumerico(v.Str()))) continue;
      Value x = ReadNumber(FormulaString(v));
      if (conFactor) x = Mul(x, actuales.Get("FACTOR"));
      total = Add(total, x);
    }
    // A real total with no fraction is rendered as its integer part, matching how the evaluator
    // shows such sums.
    return X(total.IsReal() && total.Double() == std::trunc(total.Double()) ? IntPart(total)
                                                                            : total);
  };
  // Forward one record at a time, checking every running total against the fresh sum.
  for (int i = 0; i < n; ++i) {
    Estado(("{\"nIndiceRegistro\": " + std::to_string(i) + "}").c_str());
    ASSERT_EQ(F("SUM(DET.IMPORTE)", actuales), esperado(i, false)) << i;
  }
  for (int i : {n - 1, 0, 130, 49, 199, 201}) {  // going back reads the kept totals
    Estado(("{\"nIndiceRegistro\": " + std::to_string(i) + "}").c_str());
    EXPECT_EQ(F("SUM(DET.IMPORTE)", actuales), esperado(i, false)) << i;
    EXPECT_EQ(F("SUM(DET.IMPORTE)", actuales), esperado(i, false)) << i;
  }
  // An expression that reads a variable is summed with the current value.
  Estado(R"({"nIndiceRegistro": 20})");
  // The inequality below shows the sum is recomputed with FACTOR 3, not read from totals kept
  // while FACTOR was 2.
  std::string conFactor = F("SUM(DET.IMPORTE * FACTOR)", actuales);
  actuales.Set("FACTOR", 3);
  ev.ClearResolvedVariableCache();
  EXPECT_NE(F("SUM(DET.IMPORTE * FACTOR)", actuales), conFactor);
  EXPECT_EQ(F("SUM(DET.IMPORTE * FACTOR)", actuales), esperado(20, true));
  // Another record list is summed anew.
  Value otros = J(R"([{"DET.IMPORTE": 1000}])");
  ev.SetOpciones(Value::NewMap({{"aRegistrosDetalleRuntime", otros}}));
  EXPECT_EQ(F("SUM(DET.IMPORTE)", actuales), "1000");
}

TEST_F(FuncionesMotor, SumKeepsTheErrorsOfTheRecordsItSums) {
  // The third record's "abc" * 1 fails and adds nothing, so index 3 sums 1 + 2 + 4 = 7.
  ev.SetOpciones(J(R"({"aRegistrosDetalleRuntime": [{"DET.I": 1}, {"DET.I": 2}, {"DET.I": "abc"},
                       {"DET.I": 4}]})"));
  struct Row {
    int i;
    const char* sum;
    const char* error;
  } rows[] = {
      {1, "3", ""}, {3, "7", "[Expresion no valida: 1]"}, {2, "3", "[Expresion no valida: 1]"},
      {0, "1", ""}, {3, "7", "[Expresion no valida: 1]"},
  };
  // From index 2 on, the error of the failed record stays, even when going back and reading kept
  // totals; indexes 0 and 1 report none.
  for (const Row& r : rows) {
    Estado(("{\"nIndiceRegistro\": " + std::to_string(r.i) + "}").c_str());
    EXPECT_EQ(F("SUM(DET.I * 1)"), r.sum) << r.i;
    EXPECT_EQ(ev.GetLastError(), r.error) << r.i;
  }
}

// SUM written in every way adds the records up to the current one, each summed as the
// current record: a name in another letter case than the records hold, an expression, nested
// sums (the running sums of the running sums) and the record's own position. Asked in a table
// line (the variables hold the current record's fields) and outside one (they do not), record
// after record and then back, it answers what summing every record afresh gives.
TEST_F(FuncionesMotor, SumWrittenInEveryWayAddsRecordByRecord) {
  // Six real amounts at two decimals; the lambdas below give the expected value of each formula at
  // each index.
  const double importes[] = {1, 2.5, 3, 4.25, 5, 6};
  const int n = 6;
  Value registros = Value::NewList();
  for (double x : importes) registros.Push(Value::NewMap({{"DET.IMPORTE", Value::Real(x, 2)}}));
  ev.SetOpciones(Value::NewMap({{"aRegistrosDetalleRuntime", registros}}));
  // The running sum S(k), and the sums of the formulas below up to record i.
  auto s = [&](int k) {
    double t = 0;
    for (int j = 0; j <= k; ++j) t += importes[j];
    return t;
  };
  // For i = 1: s(0) = 1 and s(1) = 3.5, so ss(1) = 4.5.
  auto ss = [&](int i) {
    double t = 0;
    for (int k = 0; k <= i; ++k) t += s(k);
    return t;
  };
  auto sss = [&](int i) {
    double t = 0;
    for (int k = 0; k <= i; ++k) t += ss(k);
    return t;
  };
  // In the IIF row the first record contributes 100 instead of its 1, hence 99 + s(i). The RECNO
  // row sums 1 through i + 1.
  struct Row {
    const char* formula;
    std::function<double(int)> sum;
  } rows[] = {
      {"SUM(det.importe)", s},
      {"SUM(Det.Importe * 2)", [&](int i) { return 2 * s(i); }},
      {"SUM(SUM(DET.IMPORTE))", ss},
      {"SUM(SUM(det.IMPORTE))", ss},
      {"SUM(SUM(SUM(det.importe)))", sss},
      {"SUM(RECNO())", [](int i) { return (i + 1) * (i + 2) / 2.0; }},
      {"SUM(IIF(ISFIRSTRECORD(), 100, DET.IMPORTE))", [&](int i) { return 99 + s(i); }},
  };
  // enTabla holds DET.IMPORTE as a table line's variables do; fuera starts without it.
  Value enTabla = J(R"({"CAB.X": 1, "DET.IMPORTE": 0})");
  Value fuera = J(R"({"CAB.X": 1})");
  // The order goes forward, jumps back and forth, and includes -1, which sums all six records.
  const int orden[] = {0, 1, 2, 3, 4, 5, 3, 0, 5, 2, -1, 4};
  for (const Row& r : rows) {
    for (int paso = 0; paso < 2; ++paso) {
      for (int i : orden) {
        Estado(("{\"nIndiceRegistro\": " + std::to_string(i) + "}").c_str());
        // The parity of index plus pass chooses the map, so across the two passes every index is
        // asked with both maps.
        Value& vars = (i + paso) % 2 ? fuera : enTabla;
        // For a valid index, the chosen map takes the current record's amount.
        if (i >= 0)
          vars.Set("DET.IMPORTE", registros.AsList()[static_cast<size_t>(i)].Get("DET.IMPORTE"));
        const Value v = ev.Evaluar(r.formula, vars);
        // A negative index is checked against the sum over all records, n - 1.
        EXPECT_NEAR(v.Double(), r.sum(i < 0 ? n - 1 : i), 1e-9) << r.formula << " at " << i;
        EXPECT_EQ(ev.GetLastError(), "") << r.formula;
      }
    }
  }

  // A record that lacks the summed field takes the variables' value, in whatever letter case
  // the formula writes it; a change of that value changes the sum, in a table line and out.
  ev.SetOpciones(J(R"({"aRegistrosDetalleRuntime": [{"DET.IMPORTE": 1}, {"DET.OTRO": 7},
                       {"DET.IMPORTE": 3}, {"DET.IMPORTE": 4}]})"));
  // Record 1 lacks DET.IMPORTE and takes the variables' value: at index 3 with 10, the sum is 1 +
  // 10 + 3 + 4 = 18. With no such variable it adds nothing: 1 + 3 + 4 = 8.
  struct Falta {
    int i;
    const char* vars;
    const char* sum;
  } faltas[] = {
      {3, R"({"DET.IMPORTE": 10})", "18"},
      {3, R"({"DET.IMPORTE": 20})", "28"},
      {1, R"({"DET.IMPORTE": 20})", "21"},
      {3, R"({"X": 1})", "8"},
      {2, R"({"X": 1})", "4"},
      {3, R"({"DET.IMPORTE": 10})", "18"},
  };
  for (const char* formula : {"SUM(DET.IMPORTE)", "SUM(det.importe)", "SUM(Det.Importe * 1)"}) {
    for (const Falta& r : faltas) {
      Estado(("{\"nIndiceRegistro\": " + std::to_string(r.i) + "}").c_str());
      // Each row passes fresh variables, so a changed value must show in the sum even at an index
      // asked before.
      EXPECT_EQ(F(formula, J(r.vars)), r.sum) << formula << " " << r.vars;
    }
  }
}

// An ordering of a number (or a date) against a text that is no number never holds, whether
// the formula or the data wrote the text: the evaluator notices it, on the compiled, the
// interpreted and the simple accumulator roads; equalities, texts read as numbers, a blank
// text the data sent and the text of an error (reported as that error) are no such mistake.
TEST_F(Evaluador, AnOrderingAgainstATextThatIsNoNumberIsNoticed) {
  struct Row {
    const char* formula;
    const char* value;
    // The message names the whole comparison and its numeric side; inside an IIF or an .AND. only
    // the offending comparison is named.
    const char* noticed;  // "" when nothing is noticed
  } rows[] = {
      {"SUM.acum > '600000 €'", ".F.",
       "SUM.acum > '600000 €' (SUM.acum es un numero, que no se ordena frente a un texto que no "
       "es un numero)"},
      {"'9 €' <= x", ".F.",
       "'9 €' <= x (x es un numero, que no se ordena frente a un texto que no es un numero)"},
      {"IIF(x >= '', 'si', 'no')", R"("no")",
       "x >= '' (x es un numero, que no se ordena frente a un texto que no es un numero)"},
      {"a - 1 < 'b'", ".F.",
       "a - 1 < 'b' (a - 1 es un numero, que no se ordena frente a un texto que no es un numero)"},
      {"x > 1 .AND. a > 'b'", ".F.",
       "a > 'b' (a es un numero, que no se ordena frente a un texto que no es un numero)"},
      {"SUM.acum > '600000'", ".F.", ""},
      {"SUM.acum == 'x'", ".F.", ""},
      {"DET.TIPO > 'A'", ".F.", ""},
      {"DET.NOTA > 5", ".F.",
       "DET.NOTA > 5 (5 es un numero, que no se ordena frente a un texto que no es un numero)"},
      {"DET.VACIO > 5", ".F.", ""},
      {"(NOSUCH) > 5", ".F.", ""},
      {"NOSUCH > 'a'", ".F.", ""},
  };
  // Each row checks the flag, then the message taken, then that taking cleared the flag.
  for (const Row& r : rows) {
    EXPECT_EQ(X(Eval(r.formula, vars)), r.value) << r.formula;
    EXPECT_EQ(ev.HayOrdenFrenteATexto(), *r.noticed != 0) << r.formula;
    EXPECT_EQ(X(ev.TomarOrdenFrenteATexto()), *r.noticed ? X(Value(r.noticed)) : "NIL")
        << r.formula;
    EXPECT_FALSE(ev.HayOrdenFrenteATexto()) << r.formula;  // taken
  }
  // The simple accumulator road notices the ordering too, when it evaluates the plan's condition.
  FormulaPlanRef plan = ev.CompileFormulaPlan("IIF(DET.IMPORTE > '10 €', DET.IMPORTE, 0)");
  SimpleAccumulatorPlanRef simple = ev.CompileSimpleAccumulatorPlan(plan);
  ASSERT_TRUE(simple);
  EXPECT_FALSE(ev.EvaluateSimpleAccumulatorCondition(simple, vars));
  EXPECT_EQ(X(ev.TomarOrdenFrenteATexto()),
            X(Value("DET.IMPORTE > '10 €' (DET.IMPORTE es un numero, que no se ordena frente a "
                    "un texto que no es un numero)")));
}

TEST_F(Evaluador, LifecycleAndOptions) {
  Value opciones = J(R"({"k": 1})");
  // Options are given at construction, and Create returns the evaluator, so it can be chained.
  TEvaluadorFormulas e(opciones);
  e.Create().Create();
  e.SetEstadoEjecucion(J(R"({"nPaginaActual": 4})"));
  // The run state set before evaluating answers PAGE() with 4.
  EXPECT_EQ(e.Evaluar("PAGE()", Value()).Int(), 4);
  e.End();
  EXPECT_EQ(opciones.Len(), 1u);  // the caller's options map is not emptied
  // After End, even UPPER answers as unimplemented.
  EXPECT_EQ(e.Evaluar("FOO()", Value()).Str(), "[Funcion no implementada: FOO]");
  EXPECT_EQ(e.Evaluar("UPPER('a')", Value()).Str(), "[Funcion no implementada: UPPER]");
  // Options that are no map are accepted. A formula that is no text answers with its own value: 12
  // as 12, a logical true read through Int as 1, and nil as an empty text.
  e.SetOpciones(Value(5));
  EXPECT_EQ(e.Evaluar(Value(12), Value()).Int(), 12);
  EXPECT_EQ(e.Evaluar(Value(true), Value()).Int(), 1);
  EXPECT_EQ(e.Evaluar(Value(), Value()).Str(), "");
}

}  // namespace
}  // namespace kx
