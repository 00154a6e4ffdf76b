#include <gtest/gtest.h>

#include <span>
#include <string>

#include "Json.h"
#include "TDocumentoRenderizable.h"
#include "TKXEngine.h"

namespace kx {
namespace {

std::string Cell(const std::string& formula) {
  return R"J({"nWidth":50,"hContent":{"cType":"TText","hObject":{"cText":")J" + formula +
         R"J("}}})J";
}

std::string Texto(const std::string& id, const std::string& formula,
                  const std::string& extra = "") {
  return R"J({"cType":"TText","cId":")J" + id +
         R"J(","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":")J" + formula + "\"" + extra +
         "},";
}

// A table of LIN records, ten to a page: a header line, the detail line (with `detail`
// shown and `extra` keys) and a footer line (with `footer` keys); `detailCell`, when given,
// is the detail line's cell instead of a text showing `detail`.
std::string Tabla(const std::string& detail, const std::string& extra = "",
                  const std::string& header = "'Id'", const std::string& footer = "",
                  const std::string& detailCell = "") {
  return R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":60,
    "hSections":{"header":{"aLines":[{"nHeight":5,"aCells":[)J" +
         Cell(header) + R"J(]}]},
     "detail":{"aLines":[{"nHeight":5)J" +
         extra + R"J(,"aCells":[)J" + (detailCell.empty() ? Cell(detail) : detailCell) +
         R"J(]}]},
     "footer":{"aLines":[{"nHeight":5)J" +
         footer + R"J(,"aCells":[)J" + Cell("'Fin'") + R"J(]}]}}},)J";
}

// The template's objects, then a closing rectangle, on A4; `extra` adds template keys.
std::string Plantilla(const std::string& objects, const std::string& extra = "") {
  return R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297)J" + extra +
         R"J(,"aObjects":[)J" + objects +
         R"J({"cType":"TRectangle","cId":"r","nLeft":0,"nTop":0,"nWidth":1,"nHeight":1}]})J";
}

// Runs the template over `records` LIN records {"id": "R" n, "doc": (n - 1) / 4} and
// answers the run's warnings as JSON.
std::string Avisos(TKXEngine& engine, const std::string& json, int records) {
  engine.SetPlantillaContent(Value(json));
  engine.OpenJob();
  for (int i = 1; i <= records; ++i) {
    engine.SendDetalle(
        Value("LIN"),
        Value::NewMap({{"id", std::string("R").append(std::to_string(i))}, {"doc", (i - 1) / 4}}));
  }
  engine.CloseJob();
  engine.RunEngine();
  return JsonEncode(engine.GetAvisos());
}

std::string Avisos(const std::string& json, int records) {
  TKXEngine engine;
  return Avisos(engine, json, records);
}

// Warnings as GetAvisos answers them, in JSON.
std::string Lista(std::initializer_list<std::pair<std::string_view, int>> avisos) {
  Value lista = Value::NewList();
  for (const auto& [texto, veces] : avisos)
    lista.Push(Value::NewMap({{"cAviso", Value(texto)}, {"nVeces", veces}}));
  return JsonEncode(lista);
}

// Objects that make a run take its other ways: page counts served by one pass (the last
// page rendered again), and a page count in a condition (a counting pass first).
const char* const kModos[] = {
    "",
    R"J({"cType":"TText","cId":"hoja","nLeft":150,"nTop":5,"nWidth":40,"nHeight":5,"cText":"PAGE() + ' de ' + TOTALPAGES()"},)J",
    R"J({"cType":"TRectangle","cId":"dos","nLeft":0,"nTop":0,"nWidth":1,"nHeight":1,"cCondition":"TOTALPAGES() > 0"},)J",
};

// A template's objects, its records and the warnings (as GetAvisos answers them, in JSON)
// every way of running it must give.
struct Fila {
  const char* name;
  std::string objects;
  int records;
  std::string expected;
};

void EnCadaModo(std::span<const Fila> rows) {
  for (const Fila& row : rows) {
    for (const char* modo : kModos) {
      EXPECT_EQ(Avisos(Plantilla(std::string(modo) + row.objects), row.records), row.expected)
          << row.name << " " << modo;
    }
  }
}

// Each warning once, with how many times the pages the run keeps said it: a record that
// moves to the next page whole, a footer measured before it prints, the last page rendered
// again, a counting pass and the data export add nothing.
TEST(TKXEngineAvisos, EachTextOnceWithItsCount) {
  const Fila rows[] = {
      {"clean, a line hidden by its false condition",
       Tabla("LIN.id", R"J(,"cConditionFormula":"LIN.doc > 9")J"), 25, "[]"},
      {"condition without parentheses", Texto("t", "'a'", R"J(,"cCondition":"LASTPAGE")J"), 0,
       Lista({{"Condicion no valida en t: LASTPAGE", 1}})},
      // An empty first line takes the room; the second one's condition cannot be evaluated.
      {"line condition per record",
       Tabla("LIN.id", R"J(},{"nHeight":5,"cConditionFormula":"PAGE() = 1 AND .T.")J"), 25,
       Lista({{"Condicion no valida en linea de tabla detail T[1]: PAGE() = 1 AND .T.", 25}})},
      {"footer condition once a page",
       Tabla("LIN.id", "", "'Id'", R"J(,"cConditionFormula":"Nada")J"), 25,
       Lista({{"Condicion no valida en linea de tabla footer T[0]: Nada", 3}})},
      {"formula in a text", Texto("t", "'a' + Nada"), 0,
       Lista({{"Error de formula: 'a' + Nada -> [Variable no encontrada: Nada]", 1}})},
      {"formulas per page and per record", Tabla("LIN.id + Nada", "", "'Id' + Otra"), 25,
       Lista({{"Error de formula: 'Id' + Otra -> [Variable no encontrada: Otra]", 3},
              {"Error de formula: LIN.id + Nada -> [Variable no encontrada: Nada]", 25}})},
      {"colour", Texto("t", "'a'", R"J(,"cTextColorFormula":"'rojo'")J"), 2,
       Lista({{"Color no valido en t: 'rojo'", 1}})},
      {"a quote not doubled, per page and per record",
       Tabla("LIN.id + ' L'Hospitalet'", "", "Upper('C'an')"), 25,
       Lista({{"Literal mal cerrado en formula: Upper('C'an') -> 'C'an' (una comilla dentro de "
               "un texto se escribe doble: 'C''an')",
               3},
              {"Literal mal cerrado en formula: LIN.id + ' L'Hospitalet' -> ' L'Hospitalet' (una "
               "comilla dentro de un texto se escribe doble: ' L''Hospitalet')",
               25}})},
  };
  EnCadaModo(rows);
}

// An object that cannot be drawn as its template means it warns, naming the object (a
// table's cell without the record it was drawn for), counted as the other warnings are.
TEST(TKXEngineAvisos, ObjectsThatCannotBeDrawnWarn) {
  const std::string barcodeCell =
      R"J({"nWidth":50,"hContent":{"cType":"TBarcode","hObject":{"cContent":"'12'"}}})J";
  const std::string chart =
      R"J({"cType":"TChart","cId":"c","nLeft":120,"nTop":20,"nWidth":50,"nHeight":40,"hChartSpec":{"cCategoryFormula":"LIN.id","cValueFormula":"LIN.doc + Nada"}},)J";
  const Fila rows[] = {
      {"clean: an empty image source, symbols that encode",
       R"J({"cType":"TImage","cId":"i","nLeft":10,"nTop":5,"nWidth":9,"nHeight":9,"cSource":"''"},
          {"cType":"TBarcode","cId":"g","nLeft":30,"nTop":5,"nWidth":60,"nHeight":9,"cBarcodeType":"GS1-128","cContent":"'00123456789012345675' + '420' + '28001'"},)J" +
           Tabla("LIN.id"),
       25, "[]"},
      {"a barcode cell on every record", Tabla("", "", "'Id'", "", barcodeCell), 25,
       Lista({{"Codigo de barras no valido en T_detail_0_0_barcode: EAN-13 debe contener 12 o "
               "13 digitos.",
               25}})},
      {"a barcode on every page",
       R"J({"cType":"TBarcode","cId":"b","nLeft":150,"nTop":5,"nWidth":40,"nHeight":9,"cContent":"'4006381333932'"},)J" +
           Tabla("LIN.id"),
       25, Lista({{"Codigo de barras no valido en b: Digito de control EAN-13 no valido.", 3}})},
      {"GS1-128 written as printed",
       R"J({"cType":"TBarcode","cId":"g","nLeft":10,"nTop":5,"nWidth":90,"nHeight":9,"cBarcodeType":"GS1-128","cContent":"'(00)123456789012345675(420)28001'"},)J",
       0,
       Lista({{"Codigo GS1-128 con parentesis en g: los parentesis se codifican como datos; "
               "escriba los AI sin parentesis, con Chr(29) tras un campo de longitud variable",
               1}})},
      {"an image file that is not there",
       R"J({"cType":"TImage","cId":"logo","nLeft":10,"nTop":5,"nWidth":9,"nHeight":9,"cSource":"'no-such-logo.png'"},)J",
       0, Lista({{"Imagen no disponible en logo: 'no-such-logo.png'", 1}})},
      {"an image source that errs",
       R"J({"cType":"TImage","cId":"logo","nLeft":10,"nTop":5,"nWidth":9,"nHeight":9,"cSource":"RUTA_LOGO"},)J",
       0,
       Lista({{"Error de formula: RUTA_LOGO -> [Variable no encontrada: RUTA_LOGO]", 1},
              {"Imagen no disponible en logo: RUTA_LOGO", 1}})},
      {"a rich text's placeholder",
       R"J({"cType":"richText","cId":"r","nLeft":10,"nTop":5,"nWidth":90,"nHeight":9,"cContent":"'<p>Hola {{Nada}}</p>'"},)J",
       0, Lista({{"Error de formula: Nada -> [Variable no encontrada: Nada]", 1}})},
      {"a formatted text's run",
       R"J({"cType":"TFormattedText","cId":"f","nLeft":10,"nTop":5,"nWidth":90,"nHeight":9,"cText":"'a'","aRichTextRuns":[{"cExpression":"'a' + Nada"}]},)J",
       0, Lista({{"Error de formula: 'a' + Nada -> [Variable no encontrada: Nada]", 1}})},
      // Built once, the chart's data is shown on every page: each page says its warnings.
      {"a chart's formula on every page", chart + Tabla("LIN.id"), 25,
       Lista({{"Error de formula: LIN.doc + Nada -> [Variable no encontrada: Nada]", 75}})},
  };
  EnCadaModo(rows);
}

// What the engine places beyond the paper, or with a negative size, reaches the viewer as the
// template has it, and a word says so; a page that grows with its content has no bottom edge,
// and where a turned box lands is the viewer's.
TEST(TKXEngineAvisos, GeometryAViewerCannotDrawAsMeant) {
  std::string contenido = Tabla("LIN.id");
  contenido.replace(contenido.find("\"nHeight\":60,"), 13,
                    R"J("nHeight":60,"cHeightMode":"content",)J");
  const std::string a4 = " (papel de 210 x 297 mm)";
  const Fila rows[] = {
      {"clean: on the edges, a turned text",
       R"J({"cType":"TLine","cId":"l","nLeft":0,"nTop":296,"nWidth":210,"nHeight":1},
          {"cType":"TText","cId":"v","nLeft":200,"nTop":100,"nWidth":80,"nHeight":6,"cText":"'Copia'","nRotation":90},)J" +
           Tabla("LIN.id"),
       25, "[]"},
      {"a negative width on every page",
       R"J({"cType":"TText","cId":"pag","nLeft":150,"nTop":280,"nWidth":-40,"nHeight":-6,"cText":"PAGE()"},)J" +
           Tabla("LIN.id"),
       25, Lista({{"Tamano negativo en pag: nWidth -40, nHeight -6", 3}})},
      {"past the right edge and above the top",
       R"J({"cType":"TText","cId":"t","nLeft":150,"nTop":-3,"nWidth":80,"nHeight":6,"cText":"'x'"},)J",
       0,
       Lista(
           {{"Objeto fuera del papel en t: pasa del borde superior y del borde derecho" + a4, 1}})},
      {"a table as tall as its records", contenido, 60,
       Lista({{"Objeto fuera del papel en T: pasa del borde inferior" + a4, 1}})},
  };
  EnCadaModo(rows);
  // On paper as tall as its content the same table makes a taller page.
  EXPECT_EQ(Avisos(Plantilla(contenido, R"J(,"cPaperHeightMode":"content")J"), 60), "[]");
  // Labels where the layout puts them: the third column's frame is 6 mm beyond the right edge
  // (the printer's offset makes up for the printer's own shift, not for the layout).
  const std::string etiquetas =
      R"J({"cFormatVersion":"1.0","cDocumentKind":"label","nPaperWidth":210,"nPaperHeight":297,
          "hLabelLayout":{"nLabelWidth":72,"nLabelHeight":37,"nColumns":3,"nRows":8,"nPrintOffsetX":-10},
          "aObjects":[{"cType":"TRectangle","cId":"marco","nWidth":72,"nHeight":37},
                      {"cType":"TText","cId":"n","nLeft":5,"nTop":5,"nWidth":60,"nHeight":6,"cText":"LIN.id"}]})J";
  EXPECT_EQ(Avisos(etiquetas, 6),
            Lista({{"Objeto fuera del papel en marco: pasa del borde derecho" + a4, 2}}));
}

// Every road that evaluates a template formula reports an error value the way a text does,
// counted as the others: a table's group expressions and accumulators once a record it
// prints, style formulas once a page, a user variable where a formula reads it by its bare
// name; a cross table without its cell formula names the chart, a reset that names no
// accumulator and a logical-document break that cannot apply say so; an ordering against a text
// that is no number, which never holds, is listed once.
TEST(TKXEngineAvisos, EveryFormulaReportsItsError) {
  // The table over LIN with a group header line whose expression is `grupo`.
  auto agrupada = [](const std::string& grupo, const std::string& extra = "") {
    std::string tabla = Tabla("LIN.id");
    const size_t at = tabla.find("\"detail\"");
    return tabla.substr(0, at) + R"J("groupHeader":{"aLines":[{"nHeight":5,"cGroupExpression":")J" +
           grupo + "\"" + extra + R"J(,"aCells":[)J" + Cell("'Doc ' + LIN.doc") + "]}]}," +
           tabla.substr(at);
  };
  auto acumulador = [](const std::string& formula) {
    return R"J(,"hAcumVars":{"D":{"formula":")J" + formula + R"J("}})J";
  };
  const std::string barcode =
      R"J({"cType":"TBarcode","cId":"b","nLeft":150,"nTop":5,"nWidth":40,"nHeight":9,"cBarcodeType":"CODE128","cContent":"'12'","cFontSizeFormula":"Nada * 2","cFontBoldFormula":"Left('a')"},)J";
  const std::string cruzada =
      R"J({"cType":"TChart","cId":"c","nLeft":120,"nTop":20,"nWidth":50,"nHeight":40,"cChartKind":"crosstab","hChartSpec":{"aDefinitions":[{"cRowFormula":"LIN.doc","cCellFormula":"1"},{"nRowLevel":1,"lShowRowSummary":false},{"cRowFormula":"LIN.doc"}]}},)J";
  struct Caso {
    const char* name;
    std::string objects;
    std::string extra;
    int records;
    std::string expected;
  };
  const Caso casos[] = {
      {"clean: a group by a field, a sum's condition, orderings of texts and numbers",
       agrupada("LIN.doc") + Texto("t", "IIF(LIN.id > 'R1' .AND. PAGE() > '0', 'a', 'b')"),
       acumulador("IIF(LIN.doc == 1, 1, 0)"), 25, "[]"},
      {"a group expression without its group", agrupada("doc"), "", 25,
       Lista({{"Error de formula: doc -> [Variable no encontrada: doc]", 25}})},
      {"an accumulator with one =", Tabla("LIN.id"), acumulador("IIF(LIN.doc = 1, 1, 0)"), 25,
       Lista({{"Error de formula: IIF(LIN.doc = 1, 1, 0) -> [Formula IIf no valida: IIF(LIN.doc "
               "= 1, 1, 0)]",
               25}})},
      {"a text's style formulas",
       Texto("t", "'a'", R"J(,"cFontSizeFormula":"Nada + 1","cFontItalicFormula":"IIF(1)")J"), "",
       0,
       Lista({{"Error de formula: IIF(1) -> [Formula IIf no valida: IIF(1)]", 1},
              {"Error de formula: Nada + 1 -> [Variable no encontrada: Nada]", 1}})},
      {"a barcode's style formulas on every page", barcode + Tabla("LIN.id"), "", 25,
       Lista({{"Error de formula: Nada * 2 -> [Expresion no valida: 2]", 3},
              {"Error de formula: Left('a') -> [Funcion Left no valida]", 3}})},
      {"a colour found after an error",
       Texto("t", "'a'", R"J(,"cTextColorFormula":"IIF(Nada, '#ff0000', '#00ff00')")J"), "", 0,
       Lista({{"Error de formula: IIF(Nada, '#ff0000', '#00ff00') -> [Variable no encontrada: "
               "Nada]",
               1}})},
      {"a cross table's definition without its cell formula", cruzada + Tabla("LIN.id"), "", 25,
       Lista({{"Tabla cruzada sin cCellFormula en c: aDefinitions[2] no suma nada", 3}})},
      {"a reset that names no accumulator",
       agrupada("LIN.doc", R"J(,"aResetAcumuladores":["DD"])J"), acumulador("1"), 25,
       Lista({{"Acumulador sin definir en aResetAcumuladores: DD", 7}})},
      {"a user variable read by its bare name", Tabla("'N ' + neto"),
       R"J(,"hUserVars":{"neto":{"formula":"LIN.doc + Nada"}})J", 25,
       Lista({{"Error de formula: 'N ' + neto -> [Variable no encontrada: Nada]", 25}})},
      {"clean: a logical-document break left empty", Texto("t", "LIN.id"),
       R"J(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":[]})J", 5, "[]"},
      {"a logical-document field that cannot be one", Texto("t", "LIN.id"),
       R"J(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":["doc", "n doc"]})J", 5,
       Lista({{"Ruptura de documentos logicos no valida: cDetailGroup \"LIN\", campos "
               "{\"doc\", \"n doc\"} (una lista de nombres de A-Z, 0-9 y _): el trabajo es un "
               "solo documento",
               1}})},
      {"orderings against a text that is no number, once each",
       Tabla("LIN.id", R"J(,"cConditionFormula":"LIN.doc >= '1 doc'")J") +
           Texto("t", "IIF(PAGE() > 'uno', 'a', 'b')"),
       "", 25,
       Lista({{"Comparacion que nunca se cumple en formula: LIN.doc >= '1 doc' -> LIN.doc >= '1 "
               "doc' (LIN.doc es un numero, que no se ordena frente a un texto que no es un "
               "numero)",
               1},
              {"Comparacion que nunca se cumple en formula: IIF(PAGE() > 'uno', 'a', 'b') -> "
               "PAGE() > 'uno' (PAGE() es un numero, que no se ordena frente a un texto que no "
               "es un numero)",
               1}})},
  };
  for (const Caso& c : casos) {
    for (const char* modo : kModos) {
      EXPECT_EQ(Avisos(Plantilla(std::string(modo) + c.objects, c.extra), c.records), c.expected)
          << c.name << " " << modo;
    }
  }
}

// "Suma y sigue" meant for every page but the last, with AND written for .AND.: the
// condition is no call of LASTPAGE but an invalid expression, so the line is left out on
// every page, with a warning, instead of printing above the closing balance.
TEST(TKXEngineAvisos, AFooterConditionThatIsNoCallIsInvalid) {
  auto run = [](const std::string& condicion, std::string& avisos) {
    std::string tabla = Tabla("LIN.id", "", "'Id'", ",\"cConditionFormula\":\"" + condicion + "\"");
    tabla.replace(tabla.find("'Fin'"), 5, "'Suma y sigue'");
    TKXEngine engine;
    avisos = Avisos(engine, Plantilla(tabla), 25);
    std::string paginas;
    const Ref<TDocumentoRenderizable> doc = engine.GetDocumento();
    for (int64_t n = 1; doc && n <= doc->TotalPaginas(); ++n) {
      bool suma = false;
      for (const Value& o : doc->GetPagina(Value(n)).Get("objetos").AsList())
        suma = suma || o.Get("texto").Str() == "Suma y sigue";
      paginas += suma ? "S" : "-";
    }
    return paginas;
  };
  std::string avisos;
  EXPECT_EQ(run(".NOT. LASTPAGE() .AND. PAGE() > 0", avisos), "SS-");
  EXPECT_EQ(avisos, "[]");
  EXPECT_EQ(run("NOT LASTPAGE() AND PAGE() > 0", avisos), "---");
  EXPECT_EQ(avisos, Lista({{"Condicion no valida en linea de tabla footer T[0]: NOT LASTPAGE() "
                            "AND PAGE() > 0",
                            3}}));
}

TEST(TKXEngineAvisos, ManyTextsEndWithOneEntrySayingHowManyMore) {
  std::string objects;
  for (int i = 1; i <= 130; ++i)
    objects += Texto("t", std::string("N").append(std::to_string(i)).append(" + 1"));
  TKXEngine engine;
  Avisos(engine, Plantilla(objects + Texto("t", "N1 + 1")), 0);
  const Value avisos = engine.GetAvisos();
  ASSERT_EQ(avisos.Len(), 101u);
  const List& lista = avisos.AsList();
  EXPECT_EQ(JsonEncode(Value::NewList({lista[0], lista[99], lista[100]})),
            Lista({{"Error de formula: N1 + 1 -> [Variable no encontrada: N1]", 2},
                   {"Error de formula: N100 + 1 -> [Variable no encontrada: N100]", 1},
                   {"Otros 30 avisos distintos", 30}}));
}

TEST(TKXEngineAvisos, EachRunStartsAfresh) {
  TKXEngine engine;
  const std::string mala = Plantilla(Tabla("LIN.id + Nada"));
  const std::string dicho = Avisos(engine, mala, 12);
  EXPECT_EQ(dicho,
            Lista({{"Error de formula: LIN.id + Nada -> [Variable no encontrada: Nada]", 12}}));
  // The answer is a copy: a host that changes it changes nothing of the engine's.
  Value copia = engine.GetAvisos();
  copia.AsList().Clear();
  EXPECT_EQ(JsonEncode(engine.GetAvisos()), dicho);
  EXPECT_EQ(Avisos(engine, mala, 12), dicho);
  EXPECT_EQ(Avisos(engine, Plantilla(Tabla("LIN.id")), 12), "[]");
  EXPECT_EQ(Avisos(engine, mala, 12), dicho);
  // A run that stops before its first page (a variable not sent) met nothing.
  EXPECT_EQ(Avisos(engine, Plantilla(Texto("t", "FALTA.x + Nada")), 3), "[]");
  EXPECT_NE(engine.cLastError, "");
  EXPECT_EQ(Avisos(engine, mala, 12), dicho);
  engine.End();
  EXPECT_EQ(JsonEncode(engine.GetAvisos()), "[]");
}

TEST(TKXEngineAvisos, AFailedRunKeepsWhatItMet) {
  TKXEngine engine;
  const std::string tabla = Tabla("LIN.id");
  const std::string salto = tabla.substr(0, tabla.find("\"hSections\"")) +
                            R"J("cPageBreakCondition":"Nada",)J" +
                            tabla.substr(tabla.find("\"hSections\""));
  EXPECT_EQ(Avisos(engine, Plantilla(Texto("t", "'a' + Otra") + salto), 5),
            Lista({{"Error de formula: 'a' + Otra -> [Variable no encontrada: Otra]", 1},
                   {"Condicion de salto no valida en tabla T: Nada -> [Variable no encontrada: "
                    "Nada]",
                    1}}));
  EXPECT_FALSE(engine.GetDocumento());
}

// A logical document's warnings join the job's, counted over every document; so do a
// label sheet's, one per label.
TEST(TKXEngineAvisos, LogicalDocumentsAndLabelsCountEveryPart) {
  const std::string documentos =
      Plantilla(Texto("t", "'a' + Nada") + Tabla("LIN.id + Otra"),
                R"J(,"hLogicalDocumentBreak":{"cDetailGroup":"LIN","aFields":["doc"]})J");
  EXPECT_EQ(Avisos(documentos, 10),
            Lista({{"Error de formula: 'a' + Nada -> [Variable no encontrada: Nada]", 3},
                   {"Error de formula: LIN.id + Otra -> [Variable no encontrada: Otra]", 10}}));
  const std::string etiquetas =
      Plantilla(Texto("t", "LIN.id + Nada"),
                R"J(,"cDocumentKind":"label","hLabelLayout":{"nColumns":2,"nRows":2})J");
  EXPECT_EQ(Avisos(etiquetas, 5),
            Lista({{"Error de formula: LIN.id + Nada -> [Variable no encontrada: Nada]", 5}}));
}

}  // namespace
}  // namespace kx
