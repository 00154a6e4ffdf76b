/*
 * Tests the TKXEngine facade end to end: loading a template by name or by content, encodings,
 * gathering records and variables, analysing formulas, and running into a TDocumentoRenderizable.
 * The tests follow the call order the engine needs: the template, OpenJob, the Send calls while
 * the job is open, CloseJob, then RunEngine and the diagnostics maps. Helpers build list templates
 * as JSON text (Ledger, ListTable, Line, Lines, Cell) and run them (RunLedger, RunJob), keeping
 * each page's texts. kBothModes runs a template in one pass, then again forced into two passes by
 * a rectangle whose condition asks for the page total, and expects the same pages both times.
 */
#include "TKXEngine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "Json.h"
#include "LastPageOverflow.h"
#include "Platform.h"
#include "SpoolDamage.h"
#include "TKXEngineInterno.h"
#include "TestFolder.h"

namespace kx {
namespace {

// A label document whose hLabelLayout gives the column count as the text "3" and the rows as 7.9.
// The LabelPrintLayout test expects 21 labels a sheet, 7 rows of 3, so the text is read as a
// number and the fraction of the rows is dropped.
const char* kLabelTemplate =
    R"({"cFormatVersion":"1.0","cDocumentKind":"label","nPaperWidth":210,"nPaperHeight":297,
        "hLabelLayout":{"nColumns":"3","nRows":7.9},"aObjects":[]})";

// A default engine starts with no template, the mode "PlantillaName", Windows-1252 input and no
// open job. Its diagnostics maps already hold their full key sets with zero or "not-started"
// values, so a host may read them before any run.
TEST(TKXEngine, InitialState) {
  TKXEngine engine;
  engine.Create();
  EXPECT_EQ(engine.cPlantilla, "");
  EXPECT_EQ(engine.cPlantillaMode, "PlantillaName");
  EXPECT_EQ(engine.cInputEncoding, "WINDOWS-1252");
  EXPECT_FALSE(engine.lJobAbierto);
  EXPECT_EQ(engine.GetBuildId(), "20260830-logical-documents-v2");
  // The whole encoded string is compared, so both the key names and their order in the pagination
  // map are fixed by this test.
  EXPECT_EQ(
      JsonEncode(engine.GetPaginationDiagnostics()),
      R"({"nTotalDataLines":0,"nLastDataLine":0,"nPages":0,"cTerminationReason":"not-started",)"
      R"("lLastPageSplit":false,"nLastPageSplitPages":0})");
  Value perf = engine.GetPerformanceDiagnostics();
  // The map holds 21 keys, with cMode first and nTotalMs last; adding a performance counter means
  // updating this count and the index of the last key.
  ASSERT_EQ(perf.Len(), 21u);
  EXPECT_EQ(perf.AsMap().KeyAt(0), "cMode");
  EXPECT_EQ(perf.Get("cMode").Str(), "not-started");
  EXPECT_EQ(perf.AsMap().KeyAt(20), "nTotalMs");
  // The counters must be integer Values; a real number here fails IsInt.
  EXPECT_TRUE(perf.Get("nPageExecutions").IsInt());
  EXPECT_TRUE(perf.Get("nTableRecordsExamined").IsInt());
  EXPECT_EQ(JsonEncode(engine.GetInputDiagnostics()),
            R"({"nNormalizeMs":0.0,"nAccumulateMs":0.0,"nRecords":0,"nValues":0})");
  // Diagnostics are copies: changing one does not reach the engine.
  engine.GetPaginationDiagnostics().Set("nPages", 9);
  EXPECT_EQ(engine.hPaginationDiagnostics.Get("nPages").Int(), 0);
  // The runtime option aDataVarChangesRuntime is the very list aDataVarChanges, not a copy, so
  // changes that SendDataVarAt records later reach the runtime without being handed over again.
  EXPECT_TRUE(
      engine.hOpcionesRuntime.Get("aDataVarChangesRuntime").SameRef(engine.aDataVarChanges));
}

// Each row gives an input name, an output name, whether SetEncoding accepts the pair, and the
// encodings left in force. Names are matched after trimming and without regard to case, and
// "utf_8" counts as UTF-8. A pair with any unknown name is refused whole: "latin1" beside a valid
// "UTF-8" leaves both sides at WINDOWS-1252.
TEST(TKXEngine, EncodingNames) {
  struct Row {
    const char* input;
    const char* output;
    bool ok;
    const char* in;
    const char* out;
  };
  Row rows[] = {
      {"utf_8", "cp1252", true, "UTF-8", "WINDOWS-1252"},
      {" win ", "UTF8", true, "WINDOWS-1252", "UTF-8"},
      {"latin1", "UTF-8", false, "WINDOWS-1252", "WINDOWS-1252"},
      {"UTF-8", "ascii", false, "WINDOWS-1252", "WINDOWS-1252"},
  };
  for (const Row& r : rows) {
    TKXEngine engine;
    EXPECT_EQ(engine.SetEncoding(Value(r.input), Value(r.output)), r.ok) << r.input;
    EXPECT_EQ(engine.cInputEncoding, r.in) << r.input;
    EXPECT_EQ(engine.cOutputEncoding, r.out) << r.input;
    // cEncodingError is empty exactly when the call succeeded, so a host can test either the
    // return value or the message.
    EXPECT_EQ(engine.cEncodingError.empty(), r.ok) << r.input;
  }
  TKXEngine engine;
  EXPECT_FALSE(engine.SetEncoding(Value("x"), Value("UTF8")));
  // The message from SetEncoding lists every spelling it accepts.
  EXPECT_EQ(engine.cEncodingError,
            "Codificacion no admitida. Use WINDOWS-1252, CP1252, WIN, UTF-8 o UTF8.");
  // The one-sided setters name the side that failed and echo the rejected value; a value that is
  // not text, such as 5, is echoed as its text form.
  EXPECT_FALSE(engine.SetInputEncoding(Value("ebcdic")));
  EXPECT_EQ(engine.cEncodingError, "Codificacion de entrada no admitida: ebcdic");
  EXPECT_FALSE(engine.SetOutputEncoding(Value(5)));
  EXPECT_EQ(engine.cEncodingError, "Codificacion de salida no admitida: 5");
  // A successful call clears the message the earlier failure left.
  EXPECT_TRUE(engine.SetInputEncoding(Value("utf8")));
  EXPECT_EQ(engine.cEncodingError, "");
  EXPECT_EQ(engine.cInputEncoding, "UTF-8");
  // SetEncodingWIN and SetEncodingUTF8 take no argument and cannot fail; only the input side of
  // the first and the output side of the second are checked here.
  engine.SetEncodingWIN();
  EXPECT_EQ(engine.cInputEncoding, "WINDOWS-1252");
  engine.SetEncodingUTF8();
  EXPECT_EQ(engine.cOutputEncoding, "UTF-8");
}

// SetPlantillaContent keeps only what comes before a "[UserSection]" marker standing alone on its
// line, in that exact case and with nothing before or after it; the line ends just before the
// marker go too. Rows such as "{}\n [UserSection]\n" show that a marker with a blank beside it is
// ordinary text, and then the content is kept whole.
TEST(TKXEngine, UserSectionCut) {
  struct Row {
    const char* text;
    const char* content;
  };
  Row rows[] = {
      {"{\"a\":1}\r\n[UserSection]\r\nx=1", "{\"a\":1}"},
      {"{\"a\":1}\n\n[UserSection]", "{\"a\":1}"},
      {"[UserSection]\nrest", ""},
      {"{}\n [UserSection]\n", "{}\n [UserSection]\n"},              // a blank before the marker
      {"{}\n[UserSection] \n", "{}\n[UserSection] \n"},              // a blank after it
      {"{} [UserSection]\n", "{} [UserSection]\n"},                  // text before it on the line
      {"{}\n[usersection]\n", "{}\n[usersection]\n"},                // case-sensitive
      {"a\n[UserSection]x\n[UserSection]\nb", "a\n[UserSection]x"},  // the first that counts
  };
  for (const Row& r : rows) {
    TKXEngine engine;
    engine.SetPlantillaContent(Value(r.text));
    // Both the field and the getter give the cut text, and the mode switches to "PlantillaContent"
    // whatever the text holds.
    EXPECT_EQ(engine.cPlantillaContent, r.content) << r.text;
    EXPECT_EQ(engine.GetPlantillaContent(), r.content) << r.text;
    EXPECT_EQ(engine.cPlantillaMode, "PlantillaContent");
  }
  // A value that is not text leaves the content empty instead of storing its text form.
  TKXEngine engine;
  engine.SetPlantillaContent(Value(5));
  EXPECT_EQ(engine.cPlantillaContent, "");
}

// GetTipoPlantilla tells three kinds apart. KXTARVEX is valid UTF-8 JSON with a non-blank
// cFormatVersion, text or number, and a list under aObjects, even when other text follows the
// JSON. KX12 opens, after blank lines only, with "[List description]" or "[Label description]" and
// holds "[Description]" and "[Layout]" in that exact case, with a units line in any case. Anything
// else is DESCONOCIDO.
TEST(TKXEngine, TemplateKinds) {
  const char* kx12 =
      "\r\n  \r\n[List description]\r\n[Description]\r\nx=1\r\n[Layout]\r\n  units=scm-units  \r\n";
  struct Row {
    std::string text;
    const char* kind;
  };
  Row rows[] = {
      {R"({"cFormatVersion":"1.0","aObjects":[]})", "KXTARVEX"},
      {R"({"cFormatVersion":" ","aObjects":[]})", "DESCONOCIDO"},
      {R"({"cFormatVersion":"1.0","aObjects":{}})", "DESCONOCIDO"},
      {R"({"cFormatVersion":2,"aObjects":[]} trailing)", "KXTARVEX"},
      {"{\"cFormatVersion\":\"1.0\",\"aObjects\":[],\"x\":\"\xF1\"}", "DESCONOCIDO"},  // not UTF-8
      {kx12, "KX12"},
      {"[Label description]\n[Description]\n[Layout]\nUNITS=SCM-UNITS", "KX12"},
      {"[List description]\n[Description]\n[layout]\nUNITS=SCM-UNITS", "DESCONOCIDO"},
      {"x\n[List description]\n[Description]\n[Layout]\nUNITS=SCM-UNITS", "DESCONOCIDO"},
      {"", "DESCONOCIDO"},
  };
  TKXEngine engine;
  // One engine answers every row: the query reads the text it is given and does not depend on the
  // engine's own template.
  for (const Row& r : rows) EXPECT_EQ(engine.GetTipoPlantilla(Value(r.text)), r.kind) << r.text;
  // Arguments that are not text are refused rather than converted.
  EXPECT_FALSE(engine.IsPlantillaKXTarvex(Value(5)));
  EXPECT_FALSE(engine.IsPlantillaKX12(Value()));
}

// OpenJob with a bare file name reads it from "lbl/" under the working folder and records the path
// it resolved. CloseJob then answers a summary of ten keys in a fixed order. A name that resolves
// to nothing keeps the name as given and still builds a runtime with default page values, and
// OpenJob with no name builds an empty one.
TEST(TKXEngine, OpenJobResolvesTemplatesUnderLbl) {
  // A fresh working folder, so "lbl/" lookups are isolated.
  TempDir folder;
  WorkingFolder cwd(folder.path());
  folder.Write("lbl/solo.lbl", std::string(kLabelTemplate) + "\x1A");
  TKXEngine engine;
  engine.OpenJob(Value("solo.lbl"));
  EXPECT_EQ(engine.cPlantilla, "lbl/solo.lbl");
  EXPECT_TRUE(engine.lJobAbierto);
  EXPECT_TRUE(engine.oPlantillaRuntime->IsLabelDocument());
  EXPECT_EQ(engine.GetPlantillaContent(), kLabelTemplate);  // the final 0x1A is dropped
  Value summary = engine.CloseJob();
  EXPECT_FALSE(engine.lJobAbierto);
  EXPECT_EQ(summary.Get("cPlantilla").Str(), "lbl/solo.lbl");
  const char* keys[] = {"cPlantilla",  "aStructVar",      "aRegVar",  "aDataVarChanges",
                        "aStructLine", "aRegLine",        "aUsedVar", "aMissingVar",
                        "hAskStrings", "hOpcionesRuntime"};
  ASSERT_EQ(summary.Len(), 10u);
  // The summary's keys are compared by position, so their order is part of what the host receives.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(summary.AsMap().KeyAt(i), keys[i]);
  EXPECT_TRUE(summary.Get("aRegVar").IsList());
  EXPECT_EQ(summary.Get("aRegVar").Len(), 0u);                    // no variables were sent
  EXPECT_TRUE(summary.Get("aRegLine").SameRef(engine.aRegLine));  // handed out, not copied

  TKXEngine missing;
  // A template that cannot be found does not stop OpenJob from building a runtime: its page falls
  // back to a width of 210.
  missing.OpenJob(Value("nowhere.lbl"));
  EXPECT_EQ(missing.cPlantilla, "nowhere.lbl");
  EXPECT_EQ(missing.GetPlantillaContent(), "");
  EXPECT_EQ(missing.oPlantillaRuntime->GetPagina().Get("ancho").Double(), 210.0);

  TKXEngine unnamed;
  unnamed.OpenJob();
  // OpenJob without a name leaves cPlantilla empty and builds a runtime with no objects.
  EXPECT_EQ(unnamed.cPlantilla, "");
  EXPECT_TRUE(unnamed.oPlantillaRuntime->GetObjetos().empty());
}

TEST(TKXEngine, ContentModeTemplates) {
  TKXEngine engine;
  // The user section after the label JSON is cut before the JSON is parsed, so the runtime still
  // sees a label document; in content mode CloseJob reports an empty template name.
  engine.SetPlantillaContent(Value(std::string(kLabelTemplate) + "\r\n[UserSection]\r\nx"));
  engine.OpenJob();
  EXPECT_TRUE(engine.oPlantillaRuntime->IsLabelDocument());
  EXPECT_EQ(engine.CloseJob().Get("cPlantilla").Str(), "");
  engine.SetPlantillaContent(Value("[List description]\n[Description]\n[Layout]\nUNITS=SCM-UNITS"));
  engine.OpenJob();
  EXPECT_FALSE(
      engine.oPlantillaRuntime->IsLabelDocument());  // the foreign kind gives an empty report
  EXPECT_EQ(engine.oPlantillaRuntime->GetData().Len(), 0u);
}

// Print and Export answer a fixed refusal map with lOk false and cEstado "no_implementado"; Export
// echoes the format it was given, and a format that is not text as "".
TEST(TKXEngine, PrintAndExportAreNotAvailable) {
  TKXEngine engine;
  EXPECT_EQ(
      JsonEncode(engine.Print()),
      R"({"lOk":false,"cEstado":"no_implementado","cMensaje":"La impresion del Runtime se implementara en una fase posterior."})");
  EXPECT_EQ(
      JsonEncode(engine.Export(Value("PDF"))),
      R"({"lOk":false,"cEstado":"no_implementado","cFormato":"PDF","cMensaje":"La exportacion del Runtime se implementara en una fase posterior."})");
  EXPECT_EQ(engine.Export(Value(5)).Get("cFormato").Str(), "");
}

// For a report template the layout map holds only four keys, all false or zero. A label template
// answers sixteen keys, with nLabelWidth fifth and a capacity of rows times columns.
TEST(TKXEngine, LabelPrintLayout) {
  TKXEngine report;
  report.SetPlantillaContent(Value(R"({"cFormatVersion":"1.0","aObjects":[]})"));
  EXPECT_EQ(JsonEncode(report.GetLabelPrintLayout()),
            R"({"lLabelDocument":false,"nPaperWidth":0.0,"nPaperHeight":0.0,"nCapacity":0})");

  TKXEngine label;
  label.SetPlantillaContent(Value(kLabelTemplate));
  Value layout = label.GetLabelPrintLayout();
  ASSERT_EQ(layout.Len(), 16u);
  EXPECT_TRUE(layout.Get("lLabelDocument").Bool());
  EXPECT_EQ(layout.Get("nPaperWidth").Double(), 210.0);
  EXPECT_EQ(layout.Get("nCapacity").Int(), 21);  // 7 rows of 3
  EXPECT_EQ(layout.AsMap().KeyAt(4), "nLabelWidth");
}

// SetEtiquetaInicial stores a whole number of at least 1: 3.7 is cut to 3, -2 becomes 1, and a
// text or nil gives 1 rather than being read as a number. End then undoes what the test set up:
// the template name, the input encoding, the runtime, the document and this option all return to
// their empty or default state.
TEST(TKXEngine, EtiquetaInicialAndEndReset) {
  TKXEngine engine;
  struct Row {
    Value in;
    int64_t out;
  };
  Row rows[] = {{Value(3.7), 3}, {Value(-2), 1}, {Value("5"), 1}, {Value(), 1}};
  for (const Row& r : rows) {
    engine.SetEtiquetaInicial(r.in);
    EXPECT_EQ(engine.hOpcionesRuntime.Get("nEtiquetaInicial").Int(), r.out);
  }
  engine.SetEncodingUTF8();
  engine.OpenJob(Value("x.lbl"));
  engine.End();
  EXPECT_EQ(engine.cPlantilla, "");
  EXPECT_EQ(engine.cInputEncoding, "WINDOWS-1252");
  EXPECT_FALSE(engine.oPlantillaRuntime);
  EXPECT_FALSE(engine.GetDocumento());
  EXPECT_FALSE(engine.hOpcionesRuntime.Has("nEtiquetaInicial"));
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Builds the field map that SendDetalle and SendDataVar take, from pairs of name and value.
Value Fields(std::initializer_list<std::pair<std::string_view, Value>> items) {
  return Value::NewMap(items);
}

// Input that reaches the engine outside an open job is dropped without error, and so is a blank
// group name, a record that is not a map or a schema that is not a map: no column, row or variable
// appears. After CloseJob, SendDataVarAt and SendDetalle are ignored the same way.
TEST(TKXEngineInput, GuardsIgnoreInputOutsideAnOpenJob) {
  TKXEngine engine;
  engine.SendDetalle(Value("LIN"), Fields({{"a", 1}}));  // before OpenJob
  engine.OpenJob();
  engine.SendDetalle(Value(""), Fields({{"a", 1}}));
  engine.SendDetalle(Value("   "), Fields({{"a", 1}}));
  engine.SendDetalle(Value("LIN"), Value::NewList({1}));
  engine.SendDataVar(Value(" "), Fields({{"a", 1}}));
  engine.SendDetalleSchema(Value("LIN"), Value(5));
  EXPECT_EQ(engine.aRegLine.Len(), 0u);
  EXPECT_EQ(engine.aStructVar.Len(), 0u);
  engine.CloseJob();
  engine.SendDataVarAt(Value(1), Value("CAB"), Fields({{"a", 1}}));
  engine.SendDetalle(Value("LIN"), Fields({{"a", 1}}));
  EXPECT_EQ(engine.aRegLine.Len(), 0u);
  EXPECT_EQ(engine.aDataVarChanges.Len(), 0u);
}

TEST(TKXEngineInput, NamesAreNormalisedAndFolded) {
  TKXEngine engine;
  engine.OpenJob();
  // The group name is trimmed and upper-cased. Field names keep their case, are trimmed, and are
  // converted from Windows-1252, with some accented letters folded to their plain letter and
  // others kept. The literal is split after "\xDC" because a hex escape takes every hex digit that
  // follows it, and "b" and "e" are hex digits.
  engine.SendDetalle(Value(" cli "), Fields({{"Nombre", "Ana"},
                                             {"Direcci\xF3n", "x"},
                                             {"\xDC"
                                              "ber",
                                              1},
                                             {"A\xF1o", 2025},
                                             {" Trim ", "t"}}));
  const List& cols = engine.aStructLine.AsList();
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].Get("grupo").Str(), "CLI");
  EXPECT_EQ(cols[0].Get("nombre").Str(), "Nombre");     // case kept
  EXPECT_EQ(cols[1].Get("nombre").Str(), "Direccion");  // 0xF3 is an acute o in Windows-1252
  EXPECT_EQ(cols[2].Get("nombre").Str(), "Uber");
  EXPECT_EQ(cols[3].Get("nombre").Str(), "A\xC3\xB1o");  // the n with tilde stays
  EXPECT_EQ(cols[4].Get("nombre").Str(), "Trim");        // trimmed, so records and tables agree
  // The column index is keyed by GROUP.FIELD in upper case, so a lookup does not depend on the
  // case a record used.
  EXPECT_TRUE(engine.hStructLineIndex.Has("CLI.NOMBRE"));
  EXPECT_TRUE(engine.hStructLineIndex.Has("CLI.TRIM"));

  TKXEngine utf8;
  // With UTF-8 input the field name is still folded to plain letters, while the value passes
  // through unchanged.
  utf8.SetEncodingUTF8();
  utf8.OpenJob();
  utf8.SendDetalle(Value("g"), Fields({{"Direcci\xC3\xB3n", "\xC3\xB1"}}));
  EXPECT_EQ(utf8.aStructLine.AsList()[0].Get("nombre").Str(), "Direccion");
  EXPECT_EQ(utf8.aRegLine.AsList()[0].AsList()[0].Str(), "\xC3\xB1");

  TKXEngine win;  // a UTF-8 text sent as Windows-1252 is converted again, byte by byte
  win.OpenJob();
  win.SendDetalle(Value("g"), Fields({{"v", "\xC3\xB1"}}));
  EXPECT_EQ(win.aRegLine.AsList()[0].AsList()[0].Str(), "\xC3\x83\xC2\xB1");

  TKXEngine group;  // group names are converted too, never left as invalid UTF-8
  group.OpenJob();
  group.SendDetalle(Value("l\xEDnea"), Fields({{"v", 1}}));
  EXPECT_EQ(group.aStructLine.AsList()[0].Get("grupo").Str(), "L\xC3\xADNEA");
  EXPECT_TRUE(IsValidUtf8(JsonEncode(group.CloseJob())));
}

// The first value sent for a field fixes the column's type, length and decimals; the second
// record, whose value is a text, never changes them. Numbers give "numerico", logicals "logico" of
// length 1, dates "fecha" of length 8, texts "texto" with their length after conversion (a
// two-byte Windows-1252 text measures 3), a list "texto" of length 0, and nil "texto" with no
// length at all.
TEST(TKXEngineInput, StructureInference) {
  struct Row {
    Value value;
    const char* json;
  };
  Row rows[] = {
      {Value(12), R"({"grupo":"G","nombre":"f","tipo":"numerico","longitud":2,"decimales":0})"},
      {Value::Real(12.5, 2),
       R"({"grupo":"G","nombre":"f","tipo":"numerico","longitud":5,"decimales":1})"},
      {Value::Real(0.125, 3),
       R"({"grupo":"G","nombre":"f","tipo":"numerico","longitud":5,"decimales":3})"},
      {Div(1, 3), R"({"grupo":"G","nombre":"f","tipo":"numerico","longitud":4,"decimales":10})"},
      {Value::Real(0.00000000001, 11),
       R"({"grupo":"G","nombre":"f","tipo":"numerico","longitud":13,"decimales":0})"},
      {Value(true), R"({"grupo":"G","nombre":"f","tipo":"logico","longitud":1})"},
      {Value::DateYMD(2024, 1, 2), R"({"grupo":"G","nombre":"f","tipo":"fecha","longitud":8})"},
      {Value("a\xF1"), R"({"grupo":"G","nombre":"f","tipo":"texto","longitud":3})"},
      {Value::NewList({1}), R"({"grupo":"G","nombre":"f","tipo":"texto","longitud":0})"},
      {Value(), R"({"grupo":"G","nombre":"f","tipo":"texto"})"},
  };
  for (const Row& r : rows) {
    TKXEngine engine;
    engine.OpenJob();
    engine.SendDetalle(Value("g"), Fields({{"f", r.value}}));
    engine.SendDetalle(Value("g"), Fields({{"f", "later values never change it"}}));
    EXPECT_EQ(JsonEncode(engine.aStructLine.AsList()[0]), r.json) << ExprText(r.value);
  }
}

// SendDetalleSchema declares columns from a sample record without adding a row, and the sample
// sets the columns' types. Records are then stored as lists by column position, and every row is
// padded with nil up to the current column count. Field names that differ only in case share one
// column, named by its first spelling, and the later value wins. A new group adds its columns
// after all earlier ones.
TEST(TKXEngineInput, RecordsByPosition) {
  TKXEngine engine;
  engine.OpenJob();
  engine.SendDetalleSchema(Value("LIN"), Fields({{"id", 0}, {"importe", Value::Real(0, 2)}}));
  EXPECT_EQ(engine.aRegLine.Len(), 0u);
  for (int i = 1; i <= 3; ++i)
    engine.SendDetalle(Value("LIN"), Fields({{"id", i}, {"importe", "x"}}));
  engine.SendDetalle(
      Value("LIN"),
      Fields({{"Nombre", "a"}, {"NOMBRE", "b"}, {"id", 4}}));  // one column, later value
  engine.SendDetalle(Value("OTRO"), Fields({{"id", 5}}));
  const List& cols = engine.aStructLine.AsList();
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[1].Get("tipo").Str(), "numerico");  // from the schema's sample
  EXPECT_EQ(cols[2].Get("nombre").Str(), "Nombre");
  const List& rows = engine.aRegLine.AsList();
  ASSERT_EQ(rows.size(), 5u);
  for (const Value& row : rows) EXPECT_EQ(row.Len(), 4u);  // earlier rows padded
  EXPECT_TRUE(rows[0].AsList()[2].IsNil());
  EXPECT_EQ(rows[3].AsList()[2].Str(), "b");
  EXPECT_EQ(rows[3].AsList()[0].Int(), 4);
  EXPECT_TRUE(rows[4].AsList()[0].IsNil());
  EXPECT_EQ(rows[4].AsList()[3].Int(), 5);
  // hStructLineIndex holds positions counted from 1: OTRO.ID is the fourth column, at index 3 in
  // the row lists, and the index answers 4.
  EXPECT_EQ(engine.hStructLineIndex.Get("OTRO.ID").Int(), 4);
}

// Variable groups and fields match without regard to case, a field with an empty name is skipped,
// and a later value replaces an earlier one, so "Otra" is kept. SendDataVarAt records one change
// per call at a detail index: the rows show -3 stored as 0, 2.9 as 2 and the text "7" as 0.
TEST(TKXEngineInput, VariablesAndChanges) {
  TKXEngine engine;
  engine.OpenJob();
  engine.SendDataVar(Value("cab"), Fields({{"Empresa", "ACME"}, {"", "skipped"}}));
  engine.SendDataVar(Value("CAB"), Fields({{"EMPRESA", "Otra"}}));
  ASSERT_EQ(engine.aStructVar.Len(), 1u);
  EXPECT_EQ(engine.aRegVar.AsList()[0].AsList()[0].Str(), "Otra");
  struct Row {
    Value index;
    int64_t stored;
  };
  Row rows[] = {{Value(-3), 0}, {Value(2.9), 2}, {Value("7"), 0}};
  for (const Row& r : rows) engine.SendDataVarAt(r.index, Value("cab"), Fields({{"Saldo", 10}}));
  // A change whose only field has an empty name records nothing, so three changes remain.
  engine.SendDataVarAt(Value(1), Value("cab"), Fields({{"", 1}}));  // no change
  ASSERT_EQ(engine.aDataVarChanges.Len(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(engine.aDataVarChanges.AsList()[i].Get("nIndiceDetalle").Int(), rows[i].stored);
  }
  // The change map keys the variable by its upper-cased group joined to the field as it was sent.
  EXPECT_EQ(JsonEncode(engine.aDataVarChanges.AsList()[0]),
            R"({"nIndiceDetalle":0,"hVariables":{"CAB.Saldo":10}})");
  // A variable first seen in a change is declared with that value before the index too.
  ASSERT_EQ(engine.aStructVar.Len(), 2u);
  EXPECT_EQ(engine.aRegVar.AsList()[0].AsList()[1].Int(), 10);
  EXPECT_TRUE(
      engine.hOpcionesRuntime.Get("aDataVarChangesRuntime").SameRef(engine.aDataVarChanges));
  // ReleaseInputData empties the gathered structures but leaves the job open, and the runtime
  // option still points at the same list of changes.
  engine.ReleaseInputData();
  EXPECT_EQ(engine.aStructVar.Len(), 0u);
  EXPECT_TRUE(engine.lJobAbierto);
  EXPECT_TRUE(
      engine.hOpcionesRuntime.Get("aDataVarChangesRuntime").SameRef(engine.aDataVarChanges));
}

// With diagnostics on, only SendDetalle records are counted: three records of five fields give 3
// and 15, and the data variable and the schema add nothing, even though the schema named only one
// field. Setting the option with any value but the logical true switches timing off, and the
// counters read 0 afterwards.
TEST(TKXEngineInput, TimingCountsOnlyDetailRecords) {
  TKXEngine engine;
  engine.SetInputDiagnostics(Value(true));
  engine.OpenJob();
  engine.SendDataVar(Value("C"), Fields({{"a", 1}}));
  engine.SendDetalleSchema(Value("L"), Fields({{"a", 1}}));
  for (int i = 0; i < 3; ++i) {
    engine.SendDetalle(Value("L"), Fields({{"a", i}, {"b", i}, {"c", i}, {"d", i}, {"e", i}}));
  }
  Value d = engine.GetInputDiagnostics();
  EXPECT_EQ(d.Get("nRecords").Int(), 3);
  EXPECT_EQ(d.Get("nValues").Int(), 15);
  EXPECT_GE(d.Get("nAccumulateMs").Double(), 0.0);
  engine.SetInputDiagnostics(Value("yes"));  // only the logical true switches timing on
  engine.SendDetalle(Value("L"), Fields({{"a", 1}}));
  EXPECT_EQ(engine.GetInputDiagnostics().Get("nRecords").Int(), 0);
}

// The same field name spelled in Windows-1252, and then in UTF-8 after the encoding changes,
// reaches one column, and the second record lands in it. Group names are converted again under
// each encoding, so the same bytes read twice give two different groups.
TEST(TKXEngineInput, CachedKeysFollowEncodingChanges) {
  TKXEngine engine;
  engine.OpenJob();
  engine.SendDetalle(Value("G"), Fields({{"Pa\xEDs", 1}}));
  engine.SetInputEncoding(Value("UTF-8"));
  engine.SendDetalle(Value("G"), Fields({{"Pa\xC3\xADs", 2}}));
  ASSERT_EQ(engine.aStructLine.Len(), 1u);  // both spellings reach the one column "Pais"
  EXPECT_EQ(engine.aRegLine.AsList()[1].AsList()[0].Int(), 2);

  // A group name read under one encoding is read again under the next.
  TKXEngine groups;
  groups.OpenJob();
  groups.SendDetalle(Value("L\xEDnea"), Fields({{"a", 1}}));
  groups.SetInputEncoding(Value("UTF-8"));
  groups.SendDetalle(Value("L\xEDnea"), Fields({{"a", 2}}));
  ASSERT_EQ(groups.aStructLine.Len(), 2u);
  EXPECT_EQ(groups.aStructLine.AsList()[0].Get("grupo").Str(), "L\xC3\xADNEA");
  EXPECT_EQ(groups.aStructLine.AsList()[1].Get("grupo").Str(), "L\xEDNEA");
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Sets the template text and opens the job, and returns the engine so that analysis queries can
// follow at once.
TKXEngine& Opened(TKXEngine& engine, std::string_view json) {
  engine.SetPlantillaContent(Value(json));
  engine.OpenJob();
  return engine;
}

// GetVariablesUsadas collects GROUP.FIELD names from the text, condition and color formula of each
// object and from nested table cells, sorted by byte value, with one spelling each. Names inside
// quotes, the VAR and SUM prefixes in any case, PAGE and Kx, and the .AND., .or. and .T. operators
// are not variables. A name stops at its first non-ASCII byte, so "Dom.Direcci" is kept cut.
// cSuppressCondition, cGroupExpression and aBreakExpressions are not read, so Supp.A is not used.
TEST(TKXEngineAnalysis, UsedVariables) {
  TKXEngine engine;
  Opened(engine, R"J({"cFormatVersion":"1.0","aObjects":[
    {"cType":"TText","cText":"Cli.Nombre + CLI.NOMBRE + cli . nombre"},
    {"cType":"TText","cText":"VAR.total + var.x + SUM.s + Kx.Color.Red + PAGE.x + sum.y + Total.Neto"},
    {"cType":"TText","cText":"'Lit.Quoted' + \"Dq.Quoted\" + Pag.Num + CO.Codigo + G1x.F + Ends.With."},
    {"cType":"TText","cCondition":"CLI.ACTIVO.AND.CLI.SALDO>0 .or. X.Y == .T. .AND.Z.W"},
    {"cType":"TText","cSuppressCondition":"Supp.A","cGroupExpression":"Grp.B","aBreakExpressions":["Brk.C"]},
    {"cType":"TText","cColorFormula":"Col.Formula","cText":"Dom.Direcci\u00f3n"},
    {"cType":"TTable","hData":{"aRows":[{"cCONTENT":"Nested.Deep"}]}}]})J");
  EXPECT_EQ(
      JsonEncode(engine.GetVariablesUsadas()),
      R"(["CLI.ACTIVO","CLI.SALDO","CO.Codigo","Cli.Nombre","Col.Formula","Dom.Direcci","G1x.F",)"
      R"("Nested.Deep","Pag.Num","Total.Neto","X.Y","Z.W"])");
  // IsUsedVar compares without regard to case or to blanks around the dot, and an empty name is
  // never used.
  EXPECT_TRUE(engine.IsUsedVar(Value("cli . NOMBRE")));
  EXPECT_TRUE(engine.IsUsedVar(Value("CLI.nombre")));
  EXPECT_FALSE(engine.IsUsedVar(Value("Supp.A")));
  EXPECT_FALSE(engine.IsUsedVar(Value("")));
}

TEST(TKXEngineAnalysis, MissingVariablesAndValidation) {
  TKXEngine engine;
  Opened(
      engine,
      R"J({"cFormatVersion":"1.0","aObjects":[{"cType":"TText","cText":"Cli.Nombre + Lin.Importe + B.X + A.Y"}]})J");
  engine.SendDataVar(Value("CLI"), Value::NewMap({{"nombre", "Ana"}}));
  engine.SendDetalle(Value("lin"), Value::NewMap({{"importe", 1}}));
  EXPECT_EQ(JsonEncode(engine.GetVariablesFaltantes()), R"(["A.Y","B.X"])");
  Value v = engine.ValidarDatos();
  EXPECT_FALSE(v.Get("lOk").Bool());
  EXPECT_EQ(v.Get("cMensaje").Str(),
            "Faltan variables requeridas por la plantilla:\r\n- A.Y\r\n- B.X");
  engine.SendDataVar(Value("a"), Value::NewMap({{"y", 1}, {"x", 2}}));
  engine.SendDataVar(Value("b"), Value::NewMap({{"X", 1}}));
  // Once every name has been sent, ValidarDatos succeeds with an empty message, and the list of
  // missing names is the map's second key.
  Value ok = engine.ValidarDatos();
  EXPECT_TRUE(ok.Get("lOk").Bool());
  EXPECT_EQ(ok.Get("cMensaje").Str(), "");
  EXPECT_EQ(ok.AsMap().KeyAt(1), "aVariablesFaltantes");
}

// GetAskStrings finds AskString calls in user variables and objects, in any letter case and with a
// blank allowed before the parenthesis. Each is keyed by its variable, by its literal prompt, or
// by "AskString_" and a number. A call inside a quoted text, AskStringX, or a call whose
// parenthesis never closes is not collected. The maximum length is the fourth argument cut to a
// whole number, and a third argument in quotes becomes the default.
TEST(TKXEngineAnalysis, AskStrings) {
  TKXEngine engine;
  Opened(engine, R"J({"cFormatVersion":"1.0",
    "hUserVars":{"desde":{"formula":"AskString('Fecha desde', .T., '01/01', 2.9) + ASKSTRING('otra')"}},
    "aObjects":[
      {"cType":"TText","cText":"AskString ('Sucursal', .F., 'Centro', -5)"},
      {"cType":"TText","cText":"AskString()"},
      {"cType":"TText","cText":"AskString\t('tab')"},
      {"cType":"TText","cText":"AskStringX('no') + 'AskString(\"quoted\")'"},
      {"cType":"TText","cText":"ASKSTRING$('Sucursal', .F., 'a,b', (1+2))"},
      {"cType":"TText","cText":"AskString(CLI.Nombre, .T.) + AskString('[x]') + AskString('open'"}]})J");
  Value asks = engine.GetAskStrings();
  ASSERT_EQ(asks.Len(), 5u);
  const char* keys[] = {"VAR.desde", "Sucursal", "AskString_3", "AskString_4", "AskString_5"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(asks.AsMap().KeyAt(i), keys[i]);
  Value desde = asks.Get("VAR.desde");  // both calls of one variable: the later one stays
  EXPECT_EQ(desde.Get("cPrompt").Str(), "otra");
  EXPECT_EQ(desde.Get("cVariable").Str(), "VAR.desde");
  Value suc =
      asks.Get("Sucursal");  // the later call with the same prompt replaces the first, in place
  EXPECT_EQ(suc.Get("cFormula").Str(), "ASKSTRING$('Sucursal', .F., 'a,b', (1+2))");
  // Commas inside the quoted default and inside the parenthesised expression do not split
  // arguments, and each argument keeps its quotes.
  EXPECT_EQ(JsonEncode(suc.Get("aArguments")), R"J(["'Sucursal'",".F.","'a,b'","(1+2)"])J");
  EXPECT_EQ(suc.Get("cDefault").Str(), "a,b");
  EXPECT_EQ(suc.Get("nMaxLength").Int(), 3);
  EXPECT_EQ(asks.Get("AskString_3").Get("cPrompt").Str(), "");
  // A prompt naming a variable, or one that begins with "[", takes the default "".
  EXPECT_EQ(asks.Get("AskString_4").Get("cPrompt").Str(), "");
  EXPECT_TRUE(asks.Get("AskString_4").Get("lAskEveryRecord").Bool());
  EXPECT_EQ(asks.Get("AskString_5").Get("cPrompt").Str(), "");

  TKXEngine first;
  Opened(
      first,
      R"J({"cFormatVersion":"1.0","aObjects":[{"cType":"TText","cText":"AskString('P', .T., 'd', 2.9)"}]})J");
  Value firstAsks = first.GetAskStrings();
  Value p = firstAsks.Get("P");
  ASSERT_TRUE(p.IsMap());
  EXPECT_TRUE(p.Get("lAskEveryRecord").Bool());
  EXPECT_EQ(p.Get("nMaxLength").Int(), 2);
  // aArguments is an entry's eighth key, so the order of an entry's keys is fixed.
  EXPECT_EQ(JsonEncode(p.AsMap().KeyAt(7)), R"("aArguments")");

  // SetAskStringValue keeps answers of any type under the prompt's name, whether or not a matching
  // AskString exists; a blank name is dropped.
  first.SetAskStringValue(Value("P"), Value("respuesta"));
  first.SetAskStringValue(Value("sin entrada"), Value(1));
  first.SetAskStringValue(Value("  "), Value(2));
  EXPECT_EQ(JsonEncode(first.hOpcionesRuntime.Get("hAskStringValues")),
            R"({"P":"respuesta","sin entrada":1})");
  first.OpenJob();  // answers survive a new job
  EXPECT_TRUE(first.hOpcionesRuntime.Get("hAskStringValues").Has("P"));
}

// The argument splitter honours both kinds of quote and a backslash-escaped double quote, so
// neither "a," nor b\"c,d is cut at its comma.
TEST(TKXEngineAnalysis, ArgumentSplit) {
  TKXEngine engine;
  Opened(engine, R"J({"cFormatVersion":"1.0","aObjects":[
    {"cType":"TText","cText":"AskString('a,', \"b\\\"c,d\")"}]})J");
  Value asks = engine.GetAskStrings();
  Value a = asks.AsMap().ValueAt(0);
  EXPECT_EQ(JsonEncode(a.Get("aArguments")), R"(["'a,'","\"b\\\"c,d\""])");
}

// Analysis queries read the current template source each time: after SetPlantillaContent, with no
// new OpenJob, the old prompt is gone and the label layout follows the new kind.
TEST(TKXEngineAnalysis, QueriesFollowTheCurrentTemplateSource) {
  TKXEngine engine;
  Opened(
      engine,
      R"J({"cFormatVersion":"1.0","aObjects":[{"cType":"TText","cText":"AskString('vieja')"}]})J");
  EXPECT_TRUE(engine.GetAskStrings().Has("vieja"));
  engine.SetPlantillaContent(Value(R"J({"cFormatVersion":"1.0","cDocumentKind":"label",
      "aObjects":[{"cType":"TText","cText":"AskString('nueva')"}]})J"));
  Value asks = engine.GetAskStrings();
  EXPECT_TRUE(asks.Has("nueva"));
  EXPECT_FALSE(asks.Has("vieja"));
  EXPECT_TRUE(engine.GetLabelPrintLayout().Get("lLabelDocument").Bool());
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// A template of rectangles only: nothing consumes detail records.
std::string Rectangles(std::string_view extra, std::string_view condition = "") {
  // `extra` goes in raw after cFormatVersion and must start with a comma; `condition` goes
  // unescaped into the rectangle's cCondition.
  return std::string(R"J({"cFormatVersion":"1.0")J") + std::string(extra) +
         R"J(,"aObjects":[{"cType":"TRectangle","cId":"r1","nLeft":10,"nTop":10,"nWidth":20,"nHeight":5,"cCondition":")J" +
         std::string(condition) + R"J("}]})J";
}

// One ModeSelection row: the template text, how many LIN records to send, and the cMode the run
// must report.
struct RunCase {
  std::string name;
  std::string templateText;
  int records;
  const char* mode;
};

// The run mode follows where the page counts appear. Labels, or a job with no detail records, take
// one pass; PAGE() alone needs no pre-pagination; LASTPAGE() alone, or TOTALPAGES() only in the
// template's name, is settled by finalising selected texts after one pass. TOTALPAGES() in a
// condition, or compared in a user variable, forces two passes.
TEST(TKXEngineRun, ModeSelection) {
  RunCase cases[] = {
      {"no detail", Rectangles(""), 0, "single-pass-label-or-no-detail"},
      {"label", Rectangles(R"J(,"cDocumentKind":"label")J"), 3, "single-pass-label-or-no-detail"},
      {"no page count", Rectangles("", "PAGE() > 0"), 2, "single-pass-no-prepagination"},
      {"name only", Rectangles(R"J(,"cTemplateName":"TOTALPAGES()")J"), 2,
       "single-pass-selective-finalization"},
      {"condition", Rectangles("", "TOTALPAGES() > 0"), 2, "two-pass"},
      {"lone last page in a variable",
       Rectangles(R"J(,"hUserVars":{"u":{"formula":"LASTPAGE()"}})J"), 2,
       "single-pass-selective-finalization"},
      {"compared total in a variable",
       Rectangles(R"J(,"hUserVars":{"u":{"formula":"TOTALPAGES() == 1"}})J"), 2, "two-pass"},
  };
  for (const RunCase& c : cases) {
    TKXEngine engine;
    engine.SetPlantillaContent(Value(c.templateText));
    engine.OpenJob();
    for (int i = 0; i < c.records; ++i) engine.SendDetalle(Value("LIN"), Value::NewMap({{"n", i}}));
    engine.CloseJob();
    engine.RunEngine();
    EXPECT_EQ(engine.cLastError, "") << c.name;
    EXPECT_EQ(engine.GetPerformanceDiagnostics().Get("cMode").Str(), c.mode) << c.name;
  }
}

// A run with no detail records composes its single page directly: the page loop never starts, so
// its termination reason stays "not-started" and no page execution is counted.
TEST(TKXEngineRun, SingleExecutionLeavesThePageLoopUntouched) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(Rectangles("")));
  engine.OpenJob();
  engine.CloseJob();
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->TotalPaginas(), 1);
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("cTerminationReason").Str(), "not-started");
  EXPECT_EQ(engine.GetPerformanceDiagnostics().Get("nPageExecutions").Int(), 0);
}

// Validation comes before composition: a variable the template uses and nobody sent makes
// RunEngine answer no document, with the message of missing names and the mode "validation-error".
TEST(TKXEngineRun, MissingVariablesBlockTheRun) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(Rectangles("", "CLI.ACTIVO")));
  engine.OpenJob();
  engine.CloseJob();
  EXPECT_FALSE(engine.RunEngine());
  EXPECT_EQ(engine.cLastError, "Faltan variables requeridas por la plantilla:\r\n- CLI.ACTIVO");
  EXPECT_EQ(engine.GetPerformanceDiagnostics().Get("cMode").Str(), "validation-error");
}

// A short run calls the host twice, at its start and at its end; the arguments are printed as
// plain text, and only the third changes, from 0 to 1.
TEST(TKXEngineRun, AShortRunCallsTheHostAtTheStartAndTheEnd) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(Rectangles("")));
  engine.OpenJob();
  engine.SendDataVar(Value("CAB"), Value::NewMap({{"x", 1}}));
  engine.CloseJob();
  std::vector<std::string> calls;
  engine.SetProgressCallback(Value::Function([&calls](std::span<const Value> a) {
    calls.push_back(PlainText(a[0]) + "," + PlainText(a[1]) + "," + PlainText(a[2]));
    return Value();  // nothing never cancels
  }));
  engine.SetProgressCallback(Value(5));  // not a callable: the callback in force stays
  ASSERT_TRUE(engine.RunEngine());
  EXPECT_EQ(calls, (std::vector<std::string>{"0,0,0", "0,0,1"}));
  EXPECT_FALSE(engine.WasCanceled());
}

// Only a logical false returned by the callback cancels: 0 is not false, and an exception thrown
// by the host is caught and taken as go on. A cancelled run answers no document and leaves
// cLastError empty.
TEST(TKXEngineRun, CancelAndThrowingCallbacks) {
  struct Row {
    const char* name;
    Callable::Fn fn;
    bool document;
    bool canceled;
  };
  Row rows[] = {
      {"false cancels", [](std::span<const Value>) { return Value(false); }, false, true},
      {"zero does not", [](std::span<const Value>) { return Value(0); }, true, false},
      {"a throw counts as go on",
       [](std::span<const Value>) -> Value { throw std::runtime_error("host failure"); }, true,
       false},
  };
  for (const Row& r : rows) {
    TKXEngine engine;
    engine.SetPlantillaContent(Value(Rectangles("")));
    engine.OpenJob();
    engine.CloseJob();
    engine.SetProgressCallback(Value::Function(r.fn));
    Ref<TDocumentoRenderizable> doc = engine.RunEngine();
    EXPECT_EQ(static_cast<bool>(doc), r.document) << r.name;
    EXPECT_EQ(engine.WasCanceled(), r.canceled) << r.name;
    EXPECT_EQ(engine.cLastError, "") << r.name;
  }
}

// Three records and no object that consumes them: the loop runs one step, sees that no record was
// consumed and stops as stalled, keeping its one page, with nLastDataLine at 0 of 3.
TEST(TKXEngineRun, ATemplateWithoutTablesStallsAfterOneStep) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(Rectangles("")));
  engine.OpenJob();
  for (int i = 0; i < 3; ++i) engine.SendDetalle(Value("LIN"), Value::NewMap({{"n", i}}));
  engine.CloseJob();
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->TotalPaginas(), 1);
  Value d = engine.GetPaginationDiagnostics();
  EXPECT_EQ(d.Get("cTerminationReason").Str(), "stalled-without-consuming-data");
  EXPECT_EQ(d.Get("nTotalDataLines").Int(), 3);
  EXPECT_EQ(d.Get("nLastDataLine").Int(), 0);
  EXPECT_EQ(d.Get("nPages").Int(), 1);
  EXPECT_EQ(engine.GetPerformanceDiagnostics().Get("nPageExecutions").Int(), 1);
}

// Each RunEngine answers a new document. End drops the engine's own reference, but documents the
// host holds through a Ref stay readable.
TEST(TKXEngineRun, TwoRunsAnswerTwoDocumentsAndHostHandlesOutliveEnd) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(Rectangles("")));
  engine.OpenJob();
  engine.CloseJob();
  Ref<TDocumentoRenderizable> first = engine.RunEngine();
  Ref<TDocumentoRenderizable> second = engine.RunEngine();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  engine.End();
  EXPECT_FALSE(engine.GetDocumento());
  EXPECT_EQ(second->TotalPaginas(), 1);  // the host's handle stays usable
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// EsPasoEstancado takes the records a step consumed, the continuation state after and before the
// step, and a counter of steps without consumption that it updates. A step that consumed a record
// is never stalled and resets the counter. With nothing consumed, an empty or unchanged
// continuation is stalled at once, while one that keeps changing is allowed more than 100 steps
// here before it counts as stalled.
TEST(TKXEngineRun, StepsThatNeverConsumeEndTheLoop) {
  Value empty = Value::NewMap();
  Value split = Value::NewMap({{"t1", Value::NewMap({{"nRegistro", 4}, {"nLinea", 2}})}});
  int64_t without = 0;
  EXPECT_FALSE(facade::EsPasoEstancado(3, empty, empty, without));
  EXPECT_TRUE(
      facade::EsPasoEstancado(0, empty, empty, without));  // nothing consumed, no continuation
  EXPECT_TRUE(
      facade::EsPasoEstancado(0, split, DeepClone(split), without));  // continuation unchanged
  // Starts the bound from zero, since the calls above could have left the counter raised.
  without = 0;
  // A continuation that keeps moving without consuming is given a generous bound, then stopped.
  int steps = 0;
  bool stalled = false;
  while (!stalled && steps < 100000) {
    // Each step moves nLinea by one under the same nRegistro, so the continuation differs from the
    // one before while no record is consumed.
    Value moved = Value::NewMap({{"t1", Value::NewMap({{"nRegistro", 4}, {"nLinea", steps + 1}})}});
    Value before = Value::NewMap({{"t1", Value::NewMap({{"nRegistro", 4}, {"nLinea", steps}})}});
    stalled = facade::EsPasoEstancado(0, moved, before, without);
    ++steps;
  }
  EXPECT_TRUE(stalled);
  EXPECT_GT(steps, 100);
  EXPECT_LT(steps, 100000);
  // The same split state twice is not stalled once a record was consumed, and the counter reads 0
  // afterwards.
  EXPECT_FALSE(facade::EsPasoEstancado(1, split, split, without));  // consuming resets the count
  EXPECT_EQ(without, 0);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// A list report: a page-number text, a table of LIN records with a running
// total in its footer, and summary lines printed on the last page only.
struct Ledger {
  // 60 mm holds a 5 mm header, ten 5 mm records and a 5 mm footer: 5 + 50 + 5 = 60, so 10 records
  // a page.
  int tableHeight = 60;
  // Each summary line is 5 mm tall, shows only on the last page, and prints the whole job's
  // SUM.TOTAL.
  int summaryLines = 2;
  // Formula of the text at the top of each page; tests replace it to print more of the page's
  // data.
  std::string pageText = "PAGE() + ' de ' + TOTALPAGES()";
  // JSON text inserted raw after the page text, so it must start with a comma.
  std::string extraObjects;
  // When not empty, a 1×1 rectangle with this condition is added before the table; a page count
  // there forces two passes.
  std::string rectangleCondition;
  // Formula of the detail line's first cell; the second cell shows LIN.importe.
  std::string idCell = "LIN.id";

  // Builds the ledger as JSON text. Formulas go between double quotes without escaping, so they
  // must hold no double quote or backslash, and the literals inside them use single quotes.
  std::string Json() const {
    auto cell = [](const std::string& formula) {
      return R"J({"nWidth":50,"hContent":{"cType":"TText","hObject":{"cText":")J" + formula +
             R"J("}}})J";
    };
    std::string summary;
    // Adds summaryLines lines after the footer's total line, each with a LASTPAGE() condition; 0
    // adds none.
    for (int i = 0; i < summaryLines; ++i) {
      summary += R"J(,{"nHeight":5,"cConditionFormula":"LASTPAGE()","aCells":[)J" +
                 cell("'RESUMEN ' + SUM.TOTAL") + "]}";
    }
    std::string condition =
        rectangleCondition.empty()
            ? ""
            : R"J(,{"cType":"TRectangle","nLeft":0,"nTop":0,"nWidth":1,"nHeight":1,"cCondition":")J" +
                  rectangleCondition + R"J("})J";
    // The accumulator TOTAL sums LIN.importe, and both the footer and the summary read it as
    // SUM.TOTAL.
    return R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,
      "hAcumVars":{"TOTAL":{"formula":"LIN.importe"}},
      "aObjects":[{"cType":"TText","cId":"hoja","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":")J" +
           pageText + R"J("})J" + extraObjects + condition +
           R"J(,{"cType":"TTable","cId":"libro","nLeft":10,"nTop":20,"nWidth":100,"nHeight":)J" +
           std::to_string(tableHeight) + R"J(,
        "hSections":{"header":{"aLines":[{"nHeight":5,"aCells":[)J" +
           cell("'Id'") + R"J(]}]},
          "detail":{"aLines":[{"nHeight":5,"aCells":[)J" +
           cell(idCell) + "," + cell("LIN.importe") + R"J(]}]},
          "footer":{"aLines":[{"nHeight":5,"aCells":[)J" +
           cell("'Total ' + SUM.TOTAL") + "]}" + summary + R"J(]}}}]})J";
  }
};

struct RunResult {
  Ref<TDocumentoRenderizable> doc;
  std::vector<std::string> pages;  // compact JSON of each page
  // The pagination diagnostics, read from the engine after the run.
  Value pagination;
  Value performance;
};

// Runs a ledger through a fresh engine with `records` LIN records whose ids are "R", the number
// and "X" (R1X, R2X, ...) and whose importe is the same for all, then keeps each page as compact
// JSON. An error from the run fails the calling test through the EXPECT inside.
RunResult RunLedger(const Ledger& ledger, int records, int importe = 1) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(ledger.Json()));
  engine.OpenJob();
  for (int i = 1; i <= records; ++i) {
    engine.SendDetalle(
        Value("LIN"), Value::NewMap({{"id", std::string("R").append(std::to_string(i)).append("X")},
                                     {"importe", importe}}));
  }
  engine.CloseJob();
  RunResult r;
  r.doc = engine.RunEngine();
  EXPECT_EQ(engine.cLastError, "");
  for (int64_t p = 1; r.doc && p <= r.doc->TotalPaginas(); ++p)
    r.pages.push_back(JsonEncode(r.doc->GetPagina(p)));
  r.pagination = engine.GetPaginationDiagnostics();
  r.performance = engine.GetPerformanceDiagnostics();
  return r;
}

// How many times each record's id is printed over the whole document.
std::map<std::string, int> RecordCounts(const RunResult& r) {
  // Counts how often each record id is printed, by searching the page JSON.
  std::map<std::string, int> counts;
  for (const std::string& page : r.pages) {
    for (size_t at = page.find("\"texto\":\"R"); at != std::string::npos;
         at = page.find("\"texto\":\"R", at + 1)) {
      // Skips the 9 characters of "texto":" so that `from` points at the R that opens the text.
      size_t from = at + 9;
      std::string text = page.substr(from, page.find('"', from) - from);
      // A digit as the second character tells record ids such as R12X from other texts that start
      // with R, such as RESUMEN.
      if (text.size() > 1 && text[1] >= '0' && text[1] <= '9') counts[text]++;  // record ids only
    }
  }
  return counts;
}

// Each id must appear once, and there must be as many ids as records, so a missing or doubled
// record fails.
void ExpectEveryRecordOnce(const RunResult& r, int records) {
  std::map<std::string, int> counts = RecordCounts(r);
  EXPECT_EQ(counts.size(), static_cast<size_t>(records));
  for (const auto& [id, n] : counts) EXPECT_EQ(n, 1) << id;
}

bool Has(const std::string& page, const std::string& text) {
  return page.find(text) != std::string::npos;
}

// With importe 2, SUM(LIN.importe) includes the record's own value: R1X shows 2, R11X 22 and R25X
// 50. PREVIOUS on the first record and NEXT on the last give empty text, and the PREVIOUS of R11X
// reaches R10X on the page before.
TEST(TKXEngineRun, RecordsSeeTheirNeighboursAndRunningSumsAcrossPages) {
  Ledger ledger;
  ledger.idCell = "LIN.id + '|' + PREVIOUS(LIN.id) + '|' + NEXT(LIN.id) + '|' + SUM(LIN.importe)";
  RunResult r = RunLedger(ledger, 25, 2);  // 10 records a page
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_TRUE(Has(r.pages[0], "\"R1X||R2X|2\""));
  EXPECT_TRUE(Has(r.pages[1], "\"R11X|R10X|R12X|22\""));  // the previous page's last record
  EXPECT_TRUE(Has(r.pages[2], "\"R25X|R24X||50\""));
}

// A table of header lines alone lists no records: beside the ledger, its
// SUM(...) cells show totals of the whole job from the first page on.
TEST(TKXEngineRun, AHeaderOnlyTableShowsTheWholeJobsTotalsOnEveryPage) {
  // The header-only table sums over the whole job: of R1X to R25X only R5X, R15X and R25X end in
  // "5X", giving 3 × 2 = 6, and all 25 give 50, the same on each of the three pages.
  Ledger ledger;
  ledger.extraObjects =
      R"J(,{"cType":"TTable","cId":"resumen","nLeft":120,"nTop":20,"nWidth":80,"nHeight":10,
       "hSections":{"header":{"aLines":[{"nHeight":5,"aCells":[{"nWidth":80,"hContent":{"cType":"TText",
        "hObject":{"cText":"'en 5: ' + SUM(IIF(Right(LIN.id, 2) == '5X', LIN.importe, 0)) + ' de ' + SUM(LIN.importe)"}}}]}]}}})J";
  RunResult r = RunLedger(ledger, 25, 2);  // 10 records a page
  ASSERT_EQ(r.pages.size(), 3u);
  for (size_t p = 0; p < r.pages.size(); ++p)
    EXPECT_TRUE(Has(r.pages[p], "\"en 5: 6 de 50\"")) << "page " << p + 1;
  ExpectEveryRecordOnce(r, 25);
}

// With Ledger's defaults the run takes one pass and then finalises the page-count texts and
// last-page lines: 25 records give pages of 10, 10 and 5, the third with room for its two summary
// lines. The footer's SUM.TOTAL is the running total at each page's end, 10 on the first page.
TEST(TKXEngineFinalisation, PageTotalsAndLastPageContentInOnePass) {
  RunResult r =
      RunLedger(Ledger{}, 25);  // 10 records a page; the last page holds 5 and its summary
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_EQ(r.performance.Get("cMode").Str(), "single-pass-selective-finalization");
  EXPECT_TRUE(Has(r.pages[0], "\"1 de 3\""));
  EXPECT_TRUE(Has(r.pages[1], "\"2 de 3\""));
  EXPECT_TRUE(Has(r.pages[2], "\"3 de 3\""));
  EXPECT_FALSE(Has(r.pages[1], "RESUMEN"));
  EXPECT_TRUE(Has(r.pages[2], "RESUMEN 25"));
  EXPECT_TRUE(Has(r.pages[0], "Total 10"));  // the running total of each page
  EXPECT_EQ(r.pagination.Get("cTerminationReason").Str(), "all-data-consumed");
  EXPECT_FALSE(r.pagination.Get("lLastPageSplit").Bool());
  EXPECT_EQ(r.performance.Get("nPageExecutions").Int(), 3);
  ExpectEveryRecordOnce(r, 25);
}

// 30 records fill the third page with R21X to R30X, and its two summary lines no longer fit, so
// the last page is split once: a fourth page holds the summary and the final total, and every page
// reads "of 4".
TEST(TKXEngineFinalisation, ALastPageThatOverflowsIsSplit) {
  RunResult r =
      RunLedger(Ledger{}, 30);  // the third page is full: with its summary it cannot hold its ten
  ASSERT_EQ(r.pages.size(), 4u);
  EXPECT_EQ(
      JsonEncode(r.pagination),
      R"({"nTotalDataLines":30,"nLastDataLine":30,"nPages":4,)"
      R"("cTerminationReason":"all-data-consumed-after-lastpage-split","lLastPageSplit":true,)"
      R"("nLastPageSplitPages":1})");
  EXPECT_TRUE(Has(r.pages[3], "\"4 de 4\""));
  EXPECT_TRUE(Has(r.pages[0], "\"1 de 4\""));
  EXPECT_FALSE(Has(r.pages[2], "RESUMEN"));
  EXPECT_TRUE(Has(r.pages[3], "RESUMEN 30"));  // every record summed exactly once
  EXPECT_TRUE(Has(r.pages[3], "Total 30"));
  ExpectEveryRecordOnce(r, 30);
}

// The 60 mm table keeps 50 mm between header and footer, and ten 5 mm summary lines fill it all.
// So the third page stays as the loop made it, with R21X to R25X, and a fourth page holds the
// summary alone.
TEST(TKXEngineFinalisation, ALastPageWithNoRoomForRecordsHoldsTheSummaryAlone) {
  Ledger ledger;
  ledger.summaryLines = 10;  // as the last page, the summary leaves no room for any record
  RunResult r = RunLedger(ledger, 25);
  ASSERT_EQ(r.pages.size(), 4u);
  EXPECT_EQ(r.pagination.Get("cTerminationReason").Str(), "all-data-consumed-after-lastpage-split");
  EXPECT_FALSE(Has(r.pages[2], "RESUMEN"));
  EXPECT_TRUE(Has(r.pages[2], "\"R25X\""));  // the third page as the loop made it
  EXPECT_TRUE(Has(r.pages[3], "RESUMEN 25"));
  EXPECT_TRUE(Has(r.pages[3], "\"4 de 4\""));
  ExpectEveryRecordOnce(r, 25);
}

// The page text reads LIN.id and SUM.TOTAL as they stand at its page's start, the page's first
// record and the total before it: page 2 shows R11X and 10.
TEST(TKXEngineFinalisation, PageNumberTextsShowTheirOwnPagesData) {
  Ledger ledger;
  ledger.pageText = "PAGE() + ' de ' + TOTALPAGES() + ' desde ' + LIN.id + ' llevado ' + SUM.TOTAL";
  RunResult r = RunLedger(ledger, 25);
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_TRUE(Has(r.pages[0], "\"1 de 3 desde R1X llevado 0\"")) << r.pages[0].substr(0, 300);
  EXPECT_TRUE(Has(r.pages[1], "\"2 de 3 desde R11X llevado 10\"")) << r.pages[1].substr(0, 300);
  EXPECT_TRUE(Has(r.pages[2], "\"3 de 3 desde R21X llevado 20\"")) << r.pages[2].substr(0, 300);
}

// 20000 records make a document that spools its pages; the page counts and the summary still reach
// the stored pages, and the last one shows the summary of all 20000.
TEST(TKXEngineFinalisation, SpooledDocumentsGetTheirTotalsAsPatches) {
  Ledger ledger;
  ledger.tableHeight = 250;  // 46 records a page
  RunResult r = RunLedger(ledger, 20000);
  ASSERT_TRUE(r.doc);
  EXPECT_TRUE(r.doc->IsPageSpooling());
  const std::string total = std::to_string(r.pages.size());
  EXPECT_TRUE(Has(r.pages.front(), "\"1 de " + total + "\""));
  EXPECT_TRUE(Has(r.pages.back(), "\"" + total + " de " + total + "\""));
  EXPECT_TRUE(Has(r.pages.back(), "RESUMEN 20000"));
  EXPECT_EQ(r.pagination.Get("nLastDataLine").Int(), 20000);
}

// A condition with the page total makes the run take two passes; the counts and the last-page
// split come out as in the one-pass run of 30 records, with four pages and the summary on the
// fourth only.
TEST(TKXEngineFinalisation, TwoPassRunsStateTheCountTheyMake) {
  Ledger ledger;
  ledger.rectangleCondition =
      "TOTALPAGES() > 0";  // a page count outside a text's content: two passes
  RunResult r = RunLedger(ledger, 30);
  EXPECT_EQ(r.performance.Get("cMode").Str(), "two-pass");
  ASSERT_EQ(r.pages.size(), 4u);
  EXPECT_TRUE(Has(r.pages[0], "\"1 de 4\""));
  EXPECT_TRUE(Has(r.pages[3], "\"4 de 4\""));
  EXPECT_TRUE(Has(r.pages[3], "RESUMEN 30"));
  EXPECT_FALSE(Has(r.pages[2], "RESUMEN"));
  ExpectEveryRecordOnce(r, 30);
}

// A 4000-character text in a 60 mm box wraps into many lines and breaks over pages; the records
// must still print once each, and the first page must state the final count.
TEST(TKXEngineFinalisation, ALastChunkOfSeveralPagesIsReplacedWhole) {
  Ledger ledger;
  std::string longText(4000, 'x');
  // Blanks at 50, 100, and so on give the text places to wrap.
  for (size_t i = 50; i < longText.size(); i += 50) longText[i] = ' ';
  // A breakable text on every page spills onto a second page in each chunk.
  ledger.extraObjects =
      R"J(,{"cType":"TText","cId":"largo","nLeft":120,"nTop":20,"nWidth":60,"nHeight":200,)J"
      R"J("lAllowPageBreak":true,"cText":"')J" +
      longText + R"J('"})J";
  RunResult r = RunLedger(ledger, 25);
  ASSERT_FALSE(r.pages.empty());
  ExpectEveryRecordOnce(r, 25);
  const std::string total = std::to_string(r.pages.size());
  EXPECT_TRUE(Has(r.pages.front(), "\"1 de " + total + "\""));
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// An unparseable page-break condition on table "libro" stops the run: no document, a message that
// starts with the table's name and the formula, the termination "composition-error" and no pages.
TEST(TKXEngineRun, ACriticalCompositionErrorEndsTheRun) {
  Ledger ledger;
  ledger.extraObjects = "";
  // The replace below overwrites the 13 characters of "cId":"libro" with the same key followed by
  // the bad condition.
  std::string json = ledger.Json();
  // An invalid page-break condition in the table is a critical composition error.
  json.replace(json.find(R"("cId":"libro")"), 13,
               R"("cId":"libro","cPageBreakCondition":"1 +* 2")");
  TKXEngine engine;
  engine.SetPlantillaContent(Value(json));
  engine.OpenJob();
  for (int i = 0; i < 5; ++i)
    engine.SendDetalle(Value("LIN"), Value::NewMap({{"id", i}, {"importe", 1}}));
  engine.CloseJob();
  EXPECT_FALSE(engine.RunEngine());
  EXPECT_EQ(engine.cLastError.rfind("Condicion de salto no valida en tabla libro: 1 +* 2", 0), 0u)
      << engine.cLastError;
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("cTerminationReason").Str(), "composition-error");
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("nPages").Int(), 0);
}

// A ledger job of 20000 records, 46 a page: it spools from its first page.
void SendSpooledLedger(TKXEngine& engine) {
  // Only sends the job; RunEngine is left to each test, so that TMPDIR or process limits can be
  // changed around the run alone.
  Ledger ledger;
  ledger.tableHeight = 250;
  engine.SetPlantillaContent(Value(ledger.Json()));
  engine.OpenJob();
  for (int i = 0; i < 20000; ++i)
    engine.SendDetalle(Value("LIN"), Value::NewMap({{"id", i}, {"importe", 1}}));
  engine.CloseJob();
}

// A spool folder where no file can be created fails the run: no document, a message that names the
// folder, TMPDIR and the system's reason, and the termination "page-spool-error".
TEST(TKXEngineRun, APageThatCannotBeSpooledEndsTheRun) {
  TKXEngine engine;
  SendSpooledLedger(engine);
  Ref<TDocumentoRenderizable> doc;
  {
    TmpDirAs tmp("/proc");  // even root cannot create files there
    doc = engine.RunEngine();
  }
  EXPECT_FALSE(doc);
  EXPECT_EQ(engine.cLastError,
            "No se ha podido guardar una pagina temporal del informe: no se ha podido crear un "
            "archivo en la carpeta temporal /proc (TMPDIR): No such file or directory.");
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("cTerminationReason").Str(), "page-spool-error");
}

// The common start of the message for a spool file that cannot be created; the folder, "(TMPDIR)"
// and the system's reason follow it.
const std::string kNoSeCreaSpool =
    "No se ha podido guardar una pagina temporal del informe: no se ha podido crear un archivo "
    "en la carpeta temporal ";

// The spool goes to the folder TMPDIR names, or to /tmp when TMPDIR is unset
// or empty. A TMPDIR that names no folder (none there, a regular file) fails
// the run with the spool error naming it: a host whose spool volume is gone
// does not fill /tmp instead.
TEST(TKXEngineRun, TheSpoolGoesWhereTmpDirSaysOrTheRunFailsNamingIt) {
  // The rows cover a folder, a missing path, a regular file, an empty TMPDIR and an unset one. The
  // first stored page of a successful run names its spool file, whose parent folder must be the
  // one TMPDIR gave, or /tmp.
  TempDir dir;
  const std::string missing = dir.path() + "/no-existe";
  const std::string file = dir.path() + "/archivo";
  // A plain file, for the row whose TMPDIR names something that is not a folder.
  ASSERT_TRUE(platform::WriteFile(file, "x"));
  struct Row {
    const char* name;
    const char* tmpDir;  // nullptr: unset
    std::string folder;  // where the spool went
    std::string error;
  } rows[] = {
      {"a folder", dir.path().c_str(), dir.path(), ""},
      {"no such folder", missing.c_str(), "",
       kNoSeCreaSpool + missing + " (TMPDIR): No such file or directory."},
      {"a regular file", file.c_str(), "", kNoSeCreaSpool + file + " (TMPDIR): Not a directory."},
      {"empty", "", "/tmp", ""},
      {"unset", nullptr, "/tmp", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TKXEngine engine;
    SendSpooledLedger(engine);
    Ref<TDocumentoRenderizable> doc;
    {
      TmpDirAs tmp(row.tmpDir);
      doc = engine.RunEngine();
    }
    EXPECT_EQ(engine.cLastError, row.error);
    ASSERT_EQ(static_cast<bool>(doc), row.error.empty());
    if (doc) {
      ASSERT_TRUE(doc->IsPageSpooling());
      // __kxPageFile on a stored page holds the path of the file it was spooled to.
      const Value& spool = doc->aPaginas.AsList()[0].Get("__kxPageFile");
      EXPECT_EQ(std::filesystem::path(std::string(spool.Str())).parent_path().string(), row.folder);
    } else {
      EXPECT_EQ(engine.GetPaginationDiagnostics().Get("cTerminationReason").Str(),
                "page-spool-error");
    }
  }
  // Once every run's document is gone, no spool file may be left in the folder.
  EXPECT_TRUE(SpoolFiles(dir.path()).empty());
}

// Holds every file descriptor the process may still open, for the life of the
// object, as a server that keeps many spooled documents comes to.
class SinDescriptores {
 public:
  // Opens /dev/null until open fails, after lowering the soft descriptor limit to at most 256 so
  // that this takes few calls. O_CLOEXEC keeps the descriptors out of any program the process
  // executes. The previous limits are kept in old_ for the destructor.
  SinDescriptores() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit limit = old_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // one back.
    limit.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Room for as many descriptors as the lowered limit allows.
    aDescriptores_.reserve(256);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
      aDescriptores_.push_back(fd);
  }
  // Closes every descriptor it holds and restores the limits kept in old_.
  ~SinDescriptores() {
    for (int fd : aDescriptores_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  // Copying is deleted because two owners would close the same descriptors twice.
  SinDescriptores(const SinDescriptores&) = delete;
  SinDescriptores& operator=(const SinDescriptores&) = delete;

 private:
  // The limits found at construction, which the destructor restores.
  rlimit old_{};
  std::vector<int> aDescriptores_;
};

// A process that has no file descriptor left fails its runs saying so, and
// blames no file that is fine: the template, the spool, an image, a file a
// formula reads.
TEST(TKXEngineRun, AProcessOutOfFileDescriptorsSaysSoOnEveryRoad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime opens a pipe to test memory it checks: with no
  // descriptor left it reports sound objects as bad. The plain build runs it.
  GTEST_SKIP();
#endif
  // A scratch folder serves as TMPDIR and holds the template, the image and the text file that the
  // rows read while no descriptor is free.
  TempDir dir;
  TmpDirAs tmp(dir.path());
  const std::string plantilla = dir.path() + "/plantilla.json";
  ASSERT_TRUE(platform::WriteFile(
      plantilla, R"({"cFormatVersion":"1.0","aObjects":[{"cType":"TText","cText":"'hola'"}]})"));
  const std::string logo = dir.path() + "/logo.png";
  ASSERT_TRUE(platform::WriteFile(logo, std::string("\x89PNG\r\n\x1A\n0000", 12)));
  const std::string conImagen =
      R"({"cFormatVersion":"1.0","aObjects":[{"cType":"TImage","cId":"IMG","cSource":)" +
      JsonEncode(Value("'" + logo + "'")) + "}]}";
  const std::string nota = dir.path() + "/nota.txt";
  ASSERT_TRUE(platform::WriteFile(nota, "nota"));
  const std::string conArchivo =
      R"({"cFormatVersion":"1.0","aObjects":[{"cType":"TText","cId":"T","cText":)" +
      JsonEncode(Value("LoadFile('" + nota + "', 'sin nota')")) + "}]}";
  const std::string conPregunta =
      R"({"cFormatVersion":"1.0","aObjects":[{"cType":"TText","cId":"T","cText":)" +
      JsonEncode(Value("AskString(hb_MemoRead('" + nota + "'))")) + "}]}";
  // Each row sends a job that needs one file, and gives the message RunEngine must leave: the
  // file's path with "Too many open files".
  struct Row {
    const char* name;
    std::function<void(TKXEngine&)> send;
    std::string error;
  } rows[] = {
      {"the template",
       [&](TKXEngine& e) {
         e.OpenJob(Value(plantilla));
         e.CloseJob();
       },
       "No se ha podido cargar la plantilla del informe: " + plantilla + " (Too many open files)"},
      {"the spool", SendSpooledLedger,
       kNoSeCreaSpool + dir.path() + " (TMPDIR): Too many open files."},
      {"an image",
       [&](TKXEngine& e) {
         e.SetPlantillaContent(Value(conImagen));
         e.OpenJob();
         e.CloseJob();
       },
       "No se ha podido leer la imagen de IMG: " + logo + " (Too many open files)"},
      {"a file a formula reads",
       [&](TKXEngine& e) {
         e.SetPlantillaContent(Value(conArchivo));
         e.OpenJob();
         e.CloseJob();
       },
       "No se ha podido leer el archivo de LoadFile: " + nota + " (Too many open files)"},
      {"a file a prompt's text reads, in OpenJob",
       [&](TKXEngine& e) {
         e.SetPlantillaContent(Value(conPregunta));
         e.GetAskStrings();  // before OpenJob: the host gets no exception
         e.OpenJob();
         e.CloseJob();
       },
       "No se ha podido leer el archivo de hb_MemoRead: " + nota + " (Too many open files)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TKXEngine engine;
    Ref<TDocumentoRenderizable> doc;
    {
      // Descriptors stay used up during both the sending and RunEngine, since the rows open their
      // files at different points: OpenJob for the template and the prompt, the run for the spool,
      // the image and LoadFile.
      SinDescriptores sin;
      row.send(engine);
      doc = engine.RunEngine();
    }
    // Every row must fail with no document and with exactly its message, naming the lack of
    // descriptors rather than a bad file.
    EXPECT_FALSE(doc);
    EXPECT_EQ(engine.cLastError, row.error);
    // With descriptors again, the same job runs.
    if (row.send) {
      TKXEngine again;
      row.send(again);
      EXPECT_TRUE(again.RunEngine()) << again.cLastError;
    }
  }
  // No row may leave a spool file behind, the spool row included.
  EXPECT_TRUE(SpoolFiles(dir.path()).empty());
}

// A page that cannot be read back after the run is the document's error: the
// run's outcome (cLastError, the diagnostics) stays as the run left it.
TEST(TKXEngineRun, APageLostAfterTheRunIsTheDocumentsErrorAlone) {
  // After a successful spooled run the last page's spool is deleted. Reading that page answers an
  // empty object list and records an error on the document, while the engine's cLastError,
  // pagination diagnostics and canceled flag stay as the run left them.
  TempDir tmp;
  TmpDirAs tmp_dir(tmp.path());
  TKXEngine engine;
  SendSpooledLedger(engine);
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->IsPageSpooling());
  const std::string diagnostics = JsonEncode(engine.GetPaginationDiagnostics());
  const int64_t last = doc->TotalPaginas();
  ASSERT_TRUE(DamageSpoolOfPage(*doc, last, SpoolDamage::kDeleted));

  EXPECT_EQ(JsonEncode(doc->GetPagina(Value(last))), R"({"objetos":[]})");
  EXPECT_TRUE(doc->HasPageSpoolError());
  EXPECT_EQ(doc->GetPageSpoolError(), "No se ha podido recuperar una pagina temporal del informe.");
  EXPECT_EQ(engine.cLastError, "");
  EXPECT_EQ(JsonEncode(engine.GetPaginationDiagnostics()), diagnostics);
  EXPECT_FALSE(engine.WasCanceled());
  // The document is released before End so that nothing holds the spool any more, and the folder
  // must then be empty.
  doc.reset();
  engine.End();
  EXPECT_TRUE(SpoolFiles(tmp.path()).empty());
}

// Three runs of the spooled ledger: one finishes, one the host cancels, and one whose writes fail
// past a file-size limit. Only the finished run answers a document, and in every case no spool
// file is left once the document and the engine are done.
TEST(TKXEngineRun, NoSpoolFileOutlivesAFinishedFailedOrCancelledRun) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  TmpDirAs tmp(dir.path());
  struct Row {
    const char* name;
    bool cancel;       // the host cancels after some pages
    rlim_t fileLimit;  // appends fail past this many bytes (0: no limit)
    bool answered;
  } rows[] = {
      {"finished", false, 0, true},
      {"cancelled", true, 0, false},
      {"failed", false, 256 * 1024, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TKXEngine engine;
    SendSpooledLedger(engine);
    size_t filesSeen = 0;
    // The callback records the most spool files seen at once and, in the cancel row, answers false
    // once its third argument reaches 50.
    engine.SetProgressCallback(Value::Function([&](std::span<const Value> a) {
      filesSeen = std::max(filesSeen, SpoolFiles(dir.path()).size());
      return Value(!(row.cancel && a.size() > 2 && a[2].Int() >= 50));
    }));
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // SIGXFSZ is ignored while the limit applies, so a write past RLIMIT_FSIZE returns an error
    // instead of ending the process; the old handler is put back after the run.
    auto handler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    if (row.fileLimit > 0) {
      rlimit limit = before;
      limit.rlim_cur = row.fileLimit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Only RunEngine runs under the lowered limit; the limit and the handler are restored before
    // any check.
    Ref<TDocumentoRenderizable> doc = engine.RunEngine();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(static_cast<bool>(doc), row.answered);
    // A failed append reports the spool's save message without a system reason; the runs that did
    // not fail must have spooled into a single file.
    if (row.fileLimit > 0) {
      EXPECT_EQ(engine.cLastError, "No se ha podido guardar una pagina temporal del informe.");
    } else {
      EXPECT_EQ(filesSeen, 1u);  // the run spooled, into one file
    }
    // A finished run keeps its single spool file until the document is released and End is called.
    if (doc) {
      EXPECT_EQ(SpoolFiles(dir.path()).size(), 1u);
      EXPECT_GT(doc->TotalPaginas(), 400);
      doc.reset();
      engine.End();
    }
    EXPECT_EQ(SpoolFiles(dir.path()).size(), 0u);
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// A label template of one rectangle, hidden for the record whose LIN.n is 2.
const std::string kLabels = Rectangles(R"J(,"cDocumentKind":"label")J", "LIN.n != 2");

// A label job does not spool here, even with 20000 records. With the first label on slot 5, the
// records need 20004 slots at 24 a sheet, so 834 sheets, and the hidden record leaves 19999
// objects. The first record's rectangle lands at x 80, its nLeft of 10 plus the slot's offset of
// 70, and the report's page loop never starts.
TEST(TKXEngineLabels, ALabelJobAnswersItsSheetsAndNeverSpools) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(kLabels));
  engine.OpenJob();
  // Enough records for a report's result to spool from its first page.
  for (int i = 1; i <= 20000; ++i) engine.SendDetalle(Value("LIN"), Value::NewMap({{"n", i}}));
  engine.CloseJob();
  engine.SetEtiquetaInicial(Value(5));
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  ASSERT_TRUE(doc);
  EXPECT_EQ(engine.cLastError, "");
  EXPECT_EQ(engine.GetPerformanceDiagnostics().Get("cMode").Str(),
            "single-pass-label-or-no-detail");
  EXPECT_FALSE(doc->IsPageSpooling());
  EXPECT_EQ(doc->TotalPaginas(), 834);  // ceiling((20000 + 4) / 24)
  EXPECT_EQ(doc->TotalObjetos(), 19999);
  const Value first = doc->GetPagina(Value(1)).Get("objetos").AsList()[0];
  EXPECT_EQ(JsonEncode(first.Get("debugEtiqueta")),
            R"({"nRegistro":1,"nSlot":5,"nOffsetX":70,"nOffsetY":37})");
  EXPECT_EQ(first.Get("x").Double(), 80.0);
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("cTerminationReason").Str(), "not-started");
}

// The first progress call sleeps 600 ms and answers true; the second answers false and cancels.
// The run then answers no document and no error text, the engine holds no document, and the run is
// marked canceled.
TEST(TKXEngineLabels, ACancelledLabelRunStaysSilent) {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(kLabels));
  engine.OpenJob();
  for (int i = 1; i <= 5; ++i) engine.SendDetalle(Value("LIN"), Value::NewMap({{"n", i}}));
  engine.CloseJob();
  int calls = 0;
  engine.SetProgressCallback(Value::Function([&calls](std::span<const Value>) {
    // The start goes on, slowly enough for the first label's report to reach
    // the host past the throttle; that one cancels.
    if (++calls == 1) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return Value(calls == 1);
  }));
  EXPECT_FALSE(engine.RunEngine());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(engine.WasCanceled());
  EXPECT_EQ(engine.cLastError, "");
  EXPECT_FALSE(engine.GetDocumento());
}

// The prefix followed by the number.
std::string Numbered(const char* prefix, int64_t n) {
  // Joins the prefix and the number: "R" and 7 give "R7".
  return std::string(prefix).append(std::to_string(n));
}

// The texts of every page, in page and object order.
using PageTexts = std::vector<std::vector<std::string>>;

// One run's outcome: the document, each page's texts in object order, the pagination diagnostics,
// the mode and the error message.
struct JobRun {
  Ref<TDocumentoRenderizable> doc;
  PageTexts texts;
  Value pagination;
  std::string mode;
  std::string error;
};

// Sends each record to `group` in a fresh engine with the given template, runs it, and collects
// the texts of every page's objects that have one.
JobRun RunJob(const std::string& json, const std::vector<Value>& records,
              const std::string& group = "LIN") {
  TKXEngine engine;
  engine.SetPlantillaContent(Value(json));
  engine.OpenJob();
  for (const Value& r : records) engine.SendDetalle(Value(group), r);
  engine.CloseJob();
  JobRun run;
  run.doc = engine.RunEngine();
  run.error = engine.cLastError;
  run.pagination = engine.GetPaginationDiagnostics();
  run.mode = ValueString(engine.GetPerformanceDiagnostics().Get("cMode"));
  for (int64_t p = 1; run.doc && p <= run.doc->TotalPaginas(); ++p) {
    std::vector<std::string> page;
    const Value stored = run.doc->GetPagina(p);  // a spooled page is a fresh copy: keep it
    for (const Value& o : stored.Get("objetos").AsList()) {
      if (o.Has("texto")) page.push_back(ValueString(o.Get("texto")));
    }
    run.texts.push_back(page);
  }
  return run;
}

// The texts of each page that start with the prefix, pages joined with " | ".
std::string Matching(const PageTexts& texts, const std::string& prefix) {
  // Joins the texts that start with `prefix`, with ", " inside a page and " | " between pages; a
  // page with none leaves an empty slot, so " |  | X" means that X stands on the third page only.
  std::string out;
  for (size_t p = 0; p < texts.size(); ++p) {
    if (p > 0) out += " | ";
    bool first = true;
    for (const std::string& t : texts[p]) {
      if (t.rfind(prefix, 0) != 0) continue;
      out += (first ? "" : ", ") + t;
      first = false;
    }
  }
  return out;
}

// Counts the texts on page `page`, counted from 0, that equal `text`.
int Occurrences(const PageTexts& texts, size_t page, const std::string& text) {
  int n = 0;
  for (const std::string& t : texts[page]) n += t == text;
  return n;
}

// A rectangle whose condition asks for the page total makes the run take two passes.
const std::string kTwoPassRectangle =
    R"J({"cType":"TRectangle","cId":"dos","nLeft":0,"nTop":0,"nWidth":1,"nHeight":1,"cCondition":"TOTALPAGES() > 0"})J";

// A template's objects run in one pass, and with that rectangle first in two.
struct RunMode {
  // The cMode the run must report, and the text put before the template's other objects.
  const char* mode;
  std::string extra;
};
// The two-pass entry prepends the rectangle with a comma, so templates add `extra` at the head of
// their object list; the one-pass entry adds nothing.
const RunMode kBothModes[] = {{"single-pass-selective-finalization", ""},
                              {"two-pass", kTwoPassRectangle + ","}};

// A template on A4 with the accumulators (its "hAcumVars" map) and the objects given.
std::string ConSumas(const std::string& acumVars, const std::string& objects) {
  // acumVars and objects go in raw, so each must be valid JSON text, and objects must not end with
  // a comma.
  return R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,"hAcumVars":)J" +
         acumVars + R"J(,"aObjects":[)J" + objects + "]}";
}

// A table cell `width` mm wide holding one text; the formula goes unescaped between double quotes.
std::string Cell(const std::string& formula, int width = 100) {
  return R"J({"nWidth":)J" + std::to_string(width) +
         R"J(,"hContent":{"cType":"TText","hObject":{"cText":")J" + formula + R"J("}}})J";
}

TEST(TKXEngineFinalisation, PageCountTextsShowTheSumsInForceWhereTheyArePrinted) {
  const std::string table =
      R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":50,"hGroup":{"cBreakExpression":"LIN.grp"},
   "hSections":{
    "header":{"aLines":[{"nHeight":5,"aCells":[)J" +
      Cell("'Cab'") + R"J(]}]},
    "detail":{"aLines":[{"nHeight":5,"aCells":[)J" +
      Cell("LIN.id", 50) + "," + Cell("SUM.TOTAL + ' hoja ' + PAGE() + '/' + TOTALPAGES()", 50) +
      R"J(]}]},
    "groupHeader":{"aLines":[{"nHeight":5,"aResetAcumuladores":["G"],"aCells":[)J" +
      Cell("'GH ' + LIN.grp") + R"J(]}]},
    "groupFooter":{"aLines":[{"nHeight":5,"aCells":[)J" +
      Cell("'GF ' + LIN.grp + ' ' + SUM.G + ' hoja ' + PAGE() + '/' + TOTALPAGES()") + R"J(]}]},
    "footer":{"aLines":[{"nHeight":5,"aCells":[)J" +
      Cell("'Total ' + SUM.TOTAL + ' hoja ' + PAGE() + '/' + TOTALPAGES()") + R"J(]}]}}})J";
  std::vector<Value> records;
  for (int i = 1; i <= 12; ++i) {
    records.push_back(Value::NewMap(
        {{"id", Numbered("R", i)}, {"importe", i}, {"grp", Numbered("G", (i - 1) / 3)}}));
  }
  for (const RunMode& row : kBothModes) {
    const std::string json =
        ConSumas(R"J({"TOTAL":{"formula":"LIN.importe"},"G":{"formula":"LIN.importe"}})J",
                 row.extra + table);
    JobRun run = RunJob(json, records);
    EXPECT_EQ(run.mode, row.mode);
    ASSERT_EQ(run.texts.size(), 3u) << row.mode;
    EXPECT_EQ(Matching(run.texts, "GF "),
              "GF G0 6 hoja 1/3 | GF G1 15 hoja 2/3, GF G2 24 hoja 2/3 | GF G3 33 hoja 3/3")
        << row.mode;
    EXPECT_EQ(Matching(run.texts, "Total "),
              "Total 15 hoja 1/3 | Total 45 hoja 2/3 | Total 78 hoja 3/3")
        << row.mode;
    std::string details;
    for (size_t p = 0; p < run.texts.size(); ++p) {
      for (const std::string& t : run.texts[p]) {
        if (t.find(" hoja ") != std::string::npos && t[0] >= '0' && t[0] <= '9')
          details += t + "; ";
      }
    }
    EXPECT_EQ(details,
              "0 hoja 1/3; 1 hoja 1/3; 3 hoja 1/3; 6 hoja 1/3; 10 hoja 1/3; "
              "15 hoja 2/3; 21 hoja 2/3; 28 hoja 2/3; 36 hoja 2/3; "
              "45 hoja 3/3; 55 hoja 3/3; 66 hoja 3/3; ")
        << row.mode;
  }
}

// A group line's reset names its running sum in any letter case, as formulas do: the
// sum is the group's own, not a running total, on every page and in either pass.
TEST(TKXEngineRun, GroupResetsFindTheirSumInAnyLetterCase) {
  // Fourteen records, valued 1 to 14, in groups Z0, Z1 and Z2 of five, five and four.
  std::vector<Value> records;
  for (int i = 1; i <= 14; ++i) {
    records.push_back(Value::NewMap(
        {{"id", Numbered("R", i)}, {"importe", i}, {"reg", Numbered("Z", (i - 1) / 5)}}));
  }
  // The reset names the REGION sum by its bare name or with "sum.", in mixed case.
  const char* resets[] = {"region", "Region", "sum.region", "SUM.REGION"};
  for (const char* reset : resets) {
    const std::string table =
        R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":50,"hGroup":{"cBreakExpression":"LIN.reg"},
     "hSections":{
      "detail":{"aLines":[{"nHeight":5,"aCells":[)J" +
        Cell("LIN.id", 50) + "," + Cell("SUM.Region", 50) + R"J(]}]},
      "groupHeader":{"aLines":[{"nHeight":5,"aResetAcumuladores":[")J" +
        reset + R"J("],"aCells":[)J" + Cell("'Zona ' + LIN.reg") + R"J(]}]},
      "groupFooter":{"aLines":[{"nHeight":5,"aCells":[)J" +
        Cell("'Subtotal ' + LIN.reg + ' ' + SUM.region + ' de ' + SUM.Cuenta") + R"J(]}]}}})J";
    for (const RunMode& row : kBothModes) {
      const std::string json = ConSumas(
          R"J({"REGION":{"formula":"LIN.importe"},"cuenta":{"formula":"1"}})J", row.extra + table);
      JobRun run = RunJob(json, records);
      EXPECT_EQ(run.mode == "two-pass", !row.extra.empty()) << run.mode;
      ASSERT_GT(run.texts.size(), 1u) << reset << " " << run.mode;
      // Z0 sums 1 to 5 = 15, Z1 6 to 10 = 40 and Z2 11 to 14 = 50, while cuenta, never reset,
      // counts 5, 10 and 14.
      std::string subtotals;
      for (const auto& page : run.texts)
        for (const std::string& t : page)
          if (t.rfind("Subtotal ", 0) == 0) subtotals += t + "; ";
      // Only the named sum starts again with each group; the count runs on.
      EXPECT_EQ(subtotals, "Subtotal Z0 15 de 5; Subtotal Z1 40 de 10; Subtotal Z2 50 de 14; ")
          << reset << " " << run.mode;
      // The data table's rows show the sum before their own record, as the pages do.
      std::string sums;
      // The data table "T" keeps a row per record whose second cell is SUM.Region before that
      // record, so each group starts again from 0.
      for (const Value& r : run.doc->GetDataTable(Value("T")).Get("aRows").AsList())
        sums += ValueString(r.AsList()[1]) + " ";
      EXPECT_EQ(sums, "0 1 3 6 10 0 6 13 21 30 0 11 23 36 ") << reset << " " << run.mode;
    }
  }
}

// One record beside a breakable text of sixty words that runs over three pages: the table finishes
// on page 1, so LASTPAGE() is true there, and the summary, the "Total" cell and the count of 3 all
// print on page 1, while pages 2 and 3 carry no summary.
TEST(TKXEngineFinalisation, TheLastPageIsWhereTheTablesFinish) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += Numbered("w", i) + " ";
  const std::string objects =
      R"J({"cType":"TText","cId":"hoja","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":"'Pagina ' + PAGE() + ' de ' + TOTALPAGES()"},
   {"cType":"TText","cId":"notas","nLeft":120,"nTop":20,"nWidth":30,"nHeight":30,"lAllowPageBreak":true,"cText":"')J" +
      words + R"J('"},
   {"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":50,"hSections":{
    "header":{"aLines":[{"nHeight":5,"aCells":[)J" +
      Cell("'Cab'") + R"J(]}]},
    "detail":{"aLines":[{"nHeight":5,"aCells":[)J" +
      Cell("LIN.id", 50) + "," + Cell("LIN.importe", 50) + R"J(]}]},
    "footer":{"aLines":[{"nHeight":5,"aCells":[)J" +
      Cell("'Total ' + SUM.TOTAL", 50) + "," +
      Cell("IIf(LASTPAGE(), 'Total', 'Suma y sigue')", 50) +
      R"J(]},{"nHeight":5,"cConditionFormula":"LASTPAGE()","aCells":[)J" +
      Cell("'RESUMEN ' + SUM.TOTAL") + R"J(]}]}}})J";
  for (const RunMode& row : kBothModes) {
    const std::string json =
        R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,"hAcumVars":{"TOTAL":{"formula":"LIN.importe"}},"aObjects":[)J" +
        row.extra + objects + "]}";
    JobRun run = RunJob(json, {Value::NewMap({{"id", "R1"}, {"importe", 5}})});
    EXPECT_EQ(run.mode, row.mode);
    EXPECT_EQ(run.error, "") << row.mode;
    ASSERT_EQ(run.texts.size(), 3u) << row.mode;
    EXPECT_EQ(Occurrences(run.texts, 0, "RESUMEN 5"), 1) << row.mode;
    EXPECT_EQ(Matching(run.texts, "RESUMEN"), "RESUMEN 5 |  | ") << row.mode;
    EXPECT_EQ(Occurrences(run.texts, 0, "Pagina 1 de 3"), 1) << row.mode;
    EXPECT_EQ(Occurrences(run.texts, 0, "Total"), 1) << row.mode;
    EXPECT_EQ(Occurrences(run.texts, 0, "Suma y sigue"), 0) << row.mode;
    EXPECT_EQ(run.pagination.Get("cTerminationReason").Str(), "all-data-consumed") << row.mode;
  }
}

// A header line, a record of seven lines, and a footer that grows by two
// lines on the last page: a record never fits beside the summary.
std::string SevenLineRecords(bool keepTogether, const std::string& extra) {
  // Seven 5 mm lines make a 35 mm record, kept together unless keepTogether is false. The 50 mm
  // table leaves 40 mm between header and footer, and the two 5 mm last-page lines cut that to 30
  // mm, so a record never fits on the last page.
  std::string lines;
  for (int k = 1; k <= 7; ++k) {
    lines += std::string(k > 1 ? "," : "") + R"J({"nHeight":5,)J" +
             (keepTogether ? "" : R"J("lKeepTogether":false,)J") + R"J("aCells":[)J" +
             Cell("LIN.id + ' linea " + std::to_string(k) + "'") + "]}";
  }
  return R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,"hAcumVars":{"TOTAL":{"formula":"LIN.importe"}},
    "aObjects":[)J" +
         extra +
         R"J({"cType":"TText","cId":"hoja","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":"'Pagina ' + PAGE() + ' de ' + TOTALPAGES()"},
    {"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":50,"hSections":{
    "header":{"aLines":[{"nHeight":5,"aCells":[)J" +
         Cell("'Cab'") + R"J(]}]},
    "detail":{"aLines":[)J" +
         lines + R"J(]},
    "footer":{"aLines":[{"nHeight":5,"aCells":[)J" +
         Cell("'Total ' + SUM.TOTAL") +
         R"J(]},{"nHeight":5,"cConditionFormula":"LASTPAGE()","aCells":[)J" +
         Cell("'RESUMEN ' + SUM.TOTAL") +
         R"J(]},{"nHeight":5,"cConditionFormula":"LASTPAGE()","aCells":[)J" + Cell("'FIN'") +
         R"J(]}]}}}]})J";
}

// Each record fills a page of its own and the summary takes one page more: records + 1 pages, each
// with its page text and header, the last with RESUMEN, Total and FIN for the sum 1 + 2 + ... of
// the importes. Splittable lines and two passes give the same layout.
TEST(TKXEngineFinalisation, RecordsThatCannotSitBesideTheSummaryLeaveItAPageOfItsOwn) {
  struct Row {
    int records;
    bool keepTogether;
    const RunMode& mode;
  } rows[] = {{1, true, kBothModes[0]},
              {2, true, kBothModes[0]},
              {5, true, kBothModes[0]},
              {1, false, kBothModes[0]},
              {2, true, kBothModes[1]}};
  for (const Row& row : rows) {
    std::vector<Value> records;
    for (int i = 1; i <= row.records; ++i)
      records.push_back(Value::NewMap({{"id", Numbered("R", i)}, {"importe", i}}));
    JobRun run = RunJob(SevenLineRecords(row.keepTogether, row.mode.extra), records);
    const std::string name = std::to_string(row.records) +
                             (row.keepTogether ? " kept together, " : " splittable, ") +
                             row.mode.mode;
    EXPECT_EQ(run.mode, row.mode.mode) << name;
    EXPECT_EQ(run.error, "") << name;
    // records + 1, because the summary page holds no record.
    const size_t pages = static_cast<size_t>(row.records) + 1;
    ASSERT_EQ(run.texts.size(), pages) << name;
    int sum = 0;
    for (size_t p = 0; p < pages; ++p) {
      const std::string hoja = Numbered("Pagina ", static_cast<int64_t>(p) + 1) +
                               Numbered(" de ", static_cast<int64_t>(pages));
      EXPECT_EQ(Occurrences(run.texts, p, hoja), 1) << name << " page " << p + 1;
      EXPECT_EQ(Occurrences(run.texts, p, "Cab"), 1) << name << " page " << p + 1;
      if (p + 1 < pages) {
        sum += static_cast<int>(p) + 1;
        const std::string id = Numbered("R", static_cast<int64_t>(p) + 1);
        std::string lines;
        for (int k = 1; k <= 7; ++k) lines += (k > 1 ? ", " : "") + id + Numbered(" linea ", k);
        EXPECT_EQ(Matching({run.texts[p]}, id + " linea"), lines) << name << " page " << p + 1;
        EXPECT_EQ(Matching({run.texts[p]}, "RESUMEN"), "") << name;
      } else {
        // Matching with "R" catches any record line left on the summary page, so only the RESUMEN
        // text may be there.
        EXPECT_EQ(Matching({run.texts[p]}, "R"), Numbered("RESUMEN ", sum)) << name;
        EXPECT_EQ(Occurrences(run.texts, p, Numbered("Total ", sum)), 1) << name;
        EXPECT_EQ(Occurrences(run.texts, p, "FIN"), 1) << name;
      }
    }
    EXPECT_EQ(
        JsonEncode(run.pagination),
        R"({"nTotalDataLines":)" + std::to_string(row.records) + R"(,"nLastDataLine":)" +
            std::to_string(row.records) + R"(,"nPages":)" + std::to_string(pages) +
            R"(,"cTerminationReason":"all-data-consumed-after-lastpage-split","lLastPageSplit":true,)"
            R"("nLastPageSplitPages":1})")
        << name;
  }
}

// With cPaperHeightMode "content" the paper's height follows the tallest page, in these rows its
// lowest edge plus 5 mm. One record ends at 10 + 5 + 5 + 5 + 10 = 35, so 40; fifty end at 10 + 5 +
// 250 + 15 = 280, so 285. In the fixed-table row the mark on the later pages ends at 155, so 160.
TEST(TKXEngineFinalisation, ContentHeightPaperGrowsToHoldTheLastPage) {
  auto json = [](const std::string& heightMode, const std::string& extra) {
    return R"J({"cFormatVersion":"1.0","nPaperWidth":80,"nPaperHeight":297,"cPaperHeightMode":"content",
      "hAcumVars":{"TOTAL":{"formula":"LIN.importe"}},"aObjects":[)J" +
           extra +
           R"J({"cType":"TTable","cId":"T","nLeft":5,"nTop":10,"nWidth":70,"nHeight":50,"cHeightMode":")J" +
           heightMode + R"J(","lFooterOnBottom":false,"hSections":{
      "header":{"aLines":[{"nHeight":5,"aCells":[)J" +
           Cell("'Cab'", 70) + R"J(]}]},
      "detail":{"aLines":[{"nHeight":5,"aCells":[)J" +
           Cell("LIN.id", 70) + R"J(]}]},
      "footer":{"aLines":[{"nHeight":5,"aCells":[)J" +
           Cell("'Total ' + SUM.TOTAL", 70) +
           R"J(]},{"nHeight":5,"cConditionFormula":"LASTPAGE()","aCells":[)J" +
           Cell("'RESUMEN ' + SUM.TOTAL", 70) +
           R"J(]},{"nHeight":5,"cConditionFormula":"LASTPAGE()","aCells":[)J" + Cell("'FIN'", 70) +
           R"J(]}]}}}]})J";
  };
  // A mark low on every page after the first: the second page is the tallest.
  const std::string lowMark =
      R"J({"cType":"TRectangle","cId":"marca","nLeft":0,"nTop":150,"nWidth":5,"nHeight":5,"cCondition":"PAGE() > 1"},)J";
  struct Row {
    const char* name;
    std::string json;
    int records;
    size_t pages;
    double height;
  } rows[] = {
      {"content table, 1 record", json("content", ""), 1, 1, 40},
      {"content table, 5 records", json("content", ""), 5, 1, 60},
      {"content table, 50 records", json("content", ""), 50, 1, 285},
      {"fixed table on content paper, tallest page later", json("fixed", lowMark), 12, 2, 160},
  };
  for (const Row& row : rows) {
    std::vector<Value> records;
    for (int i = 1; i <= row.records; ++i)
      records.push_back(Value::NewMap({{"id", Numbered("R", i)}, {"importe", 1}}));
    JobRun run = RunJob(row.json, records);
    ASSERT_TRUE(run.doc) << row.name;
    ASSERT_EQ(run.texts.size(), row.pages) << row.name;
    EXPECT_EQ(Matching({run.texts.back()}, "RESUMEN"), Numbered("RESUMEN ", row.records))
        << row.name;
    EXPECT_DOUBLE_EQ(run.doc->nAlto, row.height) << row.name;
  }
}

// A page count under any formula key that can change what a page holds forces two passes: a run
// expression, a line's group expression, a break expression (PAGES() included), a line's suppress
// condition, or a breakable text. A text that does not break can be finalised after one pass.
TEST(TKXEngineFinalisation, PageCountsReachEveryFormulaThatCanUseThem) {
  // Each template puts a page count under one formula key; every one takes two passes.
  auto rectangles = [](const std::string& object) {
    return R"J({"cFormatVersion":"1.0","aObjects":[)J" + object + "]}";
  };
  struct Row {
    const char* name;
    std::string json;
    const char* mode;
  } rows[] = {
      {"run expression",
       rectangles(
           R"J({"cType":"TFormattedText","cId":"f","nLeft":1,"nTop":1,"nWidth":50,"nHeight":5,"cText":"''","aRichTextRuns":[{"cExpression":"PAGE() + ' de ' + TOTALPAGES()"}]})J"),
       "two-pass"},
      {"group expression of a line",
       rectangles(
           R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":50,"hSections":{"groupFooter":{"aLines":[{"nHeight":5,"cGroupExpression":"TOTALPAGES()","aCells":[]}]}}})J"),
       "two-pass"},
      {"break expressions",
       rectangles(
           R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":50,"hGroup":{"aBreakExpressions":["LIN.n","PAGES()"]}})J"),
       "two-pass"},
      {"line suppress condition",
       rectangles(
           R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":50,"hSections":{"footer":{"aLines":[{"nHeight":5,"cSuppressCondition":"LASTPAGE()","aCells":[]}]}}})J"),
       "two-pass"},
      {"breakable text",
       rectangles(
           R"J({"cType":"TText","cId":"t","nLeft":1,"nTop":1,"nWidth":50,"nHeight":5,"lAllowPageBreak":true,"cText":"'de ' + TOTALPAGES()"})J"),
       "two-pass"},
      {"text that does not break",
       rectangles(
           R"J({"cType":"TText","cId":"t","nLeft":1,"nTop":1,"nWidth":50,"nHeight":5,"cText":"'de ' + TOTALPAGES()"})J"),
       "single-pass-selective-finalization"},
  };
  // One record is enough for the mode to be chosen.
  for (const Row& row : rows) {
    JobRun run = RunJob(row.json, {Value::NewMap({{"n", 1}})});
    EXPECT_EQ(run.mode, row.mode) << row.name;
  }

  // Four pages of a ledger with a formatted run that shows the page count.
  Ledger ledger;
  ledger.extraObjects =
      R"J(,{"cType":"TFormattedText","cId":"pie","nLeft":120,"nTop":5,"nWidth":60,"nHeight":5,"cText":"''","aRichTextRuns":[{"cExpression":"'Pag ' + PAGE() + ' de ' + TOTALPAGES()"}]})J";
  // 35 records at 10 a page make four pages, and the formatted run on each shows its own page and
  // "de 4".
  RunResult r = RunLedger(ledger, 35);
  ASSERT_EQ(r.pages.size(), 4u);
  EXPECT_EQ(r.performance.Get("cMode").Str(), "two-pass");
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_TRUE(Has(r.pages[p], "\"" + Numbered("Pag ", p + 1) + " de 4\"")) << p + 1;
  }

  // A footer line suppressed before the last page shows on the last page only.
  Ledger suppressed;
  suppressed.summaryLines = 0;
  std::string json = suppressed.Json();
  const std::string footer = R"("footer":{"aLines":[)";
  // The ULTIMA line goes in as the footer's first line, suppressed while PAGE() < TOTALPAGES().
  json.insert(json.find(footer) + footer.size(),
              R"J({"nHeight":5,"cSuppressCondition":"PAGE() < TOTALPAGES()","aCells":[)J" +
                  Cell("'ULTIMA'", 50) + "]},");
  std::vector<Value> records;
  for (int i = 1; i <= 25; ++i) records.push_back(Value::NewMap({{"id", i}, {"importe", 1}}));
  JobRun run = RunJob(json, records);
  EXPECT_EQ(run.mode, "two-pass");
  ASSERT_EQ(run.texts.size(), 3u);
  EXPECT_EQ(Matching(run.texts, "ULTIMA"), " |  | ULTIMA");

  // A breakable text that states the count is composed with it, then cut:
  // its first fragment opens with the count, the others go on with the words.
  std::string words;
  for (int i = 0; i < 60; ++i) words += Numbered("w", i) + " ";
  // The text starts with "de ", the count and then sixty words; composed with the final count of
  // 3, its first fragment opens with the count and the third ends with w59.
  const std::string breakable =
      R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,"aObjects":[
      {"cType":"TText","cId":"notas","nLeft":120,"nTop":20,"nWidth":30,"nHeight":30,"lAllowPageBreak":true,"cText":"'de ' + TOTALPAGES() + ' )J" +
      words + R"J('"}]})J";
  JobRun split = RunJob(breakable, {Value::NewMap({{"n", 1}})});
  EXPECT_EQ(split.mode, "two-pass");
  ASSERT_EQ(split.texts.size(), 3u);
  EXPECT_EQ(split.texts[0][0].rfind("de 3 w0 ", 0), 0u) << split.texts[0][0];
  EXPECT_EQ(split.texts[2][0].find("de 3"), std::string::npos) << split.texts[2][0];
  EXPECT_NE(split.texts[2][0].find("w59"), std::string::npos) << split.texts[2][0];
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The sample VAT ledger with a group break on the invoice type: group
// footers show their subtotal beside the page count, the footer the running
// total beside it. Groups of 20 to 69 invoices break at every place of a page.
TEST(TKXEngineFinalisation, GroupedSampleLedgerShowsItsSubtotalsAndPageCounts) {
  // Loads the sample VAT ledger and its data from the source tree and changes the template in
  // memory: a GBASE sum, a group break on tipocomp with a header line that resets GBASE and a
  // footer line with the subtotal and the page count, and a table footer that shows SUM.BASE
  // beside the page count.
  const std::string folder = std::string(KX_SOURCE_DIR) + "/lbl/";
  std::string templateText, dataText;
  ASSERT_TRUE(platform::ReadTextFile(
      folder + "ivacli_Libro_de_Iva_de_Facturas_emitidas_importado_tarvex.lbl", templateText));
  ASSERT_TRUE(platform::ReadTextFile(
      folder + "demo/ivacli_Libro_de_Iva_de_Facturas_emitidas_importado_tarvex_sample_data.json",
      dataText));
  Value plantilla = JsonDecode(templateText);
  Value acumVars = plantilla.Get("hAcumVars");
  acumVars.Set("GBASE", JsonDecode(R"({"formula":"OMEMQUERY.base"})"));
  Value table;
  for (const Value& o : plantilla.Get("aObjects").AsList())
    if (o.Get("cType").Str() == "TTable") table = o;
  ASSERT_TRUE(table.IsMap());
  table.Set("hGroup", JsonDecode(R"({"cBreakExpression":"OMEMQUERY.tipocomp"})"));
  Value sections = table.Get("hSections");
  sections.Set("groupHeader",
               JsonDecode(R"({"aLines":[{"nHeight":6,"aResetAcumuladores":["GBASE"],"aCells":[)" +
                          Cell("'Tipo ' + OMEMQUERY.tipocomp", 190) + "]}]}"));
  sections.Set("groupFooter",
               JsonDecode(R"({"aLines":[{"nHeight":6,"aCells":[)" +
                          Cell("'Subtotal ' + OMEMQUERY.tipocomp + ' ' + SUM.GBASE + ' hoja ' + "
                               "PAGE() + ' de ' + TOTALPAGES()",
                               190) +
                          "]}]}"));
  Value footerCell = sections.Get("footer")
                         .Get("aLines")
                         .AsList()[0]
                         .Get("aCells")
                         .AsList()[0]
                         .Get("hContent")
                         .Get("hObject");
  footerCell.Set("cText", "'Acumulado ' + SUM.BASE + ' hoja ' + PAGE() + ' de ' + TOTALPAGES()");

  const Value data = JsonDecode(dataText);
  const List& rows = data.Get("DetalleVar").Get("OMEMQUERY").AsList();
  ASSERT_FALSE(rows.empty());
  const char* const types[] = {"FC", "NC", "ND"};
  const int records = 9328;
  // Indexed by invoice number from 1, so slot 0 is unused.
  std::vector<int> base(records + 1);
  std::vector<std::string> type(records + 1);
  std::vector<std::pair<std::string, int>> groups;  // invoice type and subtotal, in order
  TKXEngine engine;
  engine.SetInputEncoding(Value("UTF-8"));
  engine.SetPlantillaContent(Value(JsonEncode(plantilla)));
  engine.OpenJob();
  for (const Map::Entry& g : data.Get("DataVar").AsMap())
    engine.SendDataVar(g.key, SampleRecordLarge(g.value));
  // Group g gets 20 + (g × 13) mod 50 records (20, 33, 46, 59, 22, ...), between 20 and 69, and
  // the types cycle through FC, NC and ND.
  for (int i = 1, g = 0, left = 0; i <= records; ++i) {
    if (left == 0) {
      left = 20 + (g * 13) % 50;
      groups.emplace_back(types[g % 3], 0);
      ++g;
    }
    --left;
    // base is 100 + i mod 7, so the test can work out each subtotal and running total itself.
    base[i] = 100 + i % 7;
    type[i] = groups.back().first;
    groups.back().second += base[i];
    // Each record copies a sample row in turn and overrides its type, series, number, base and
    // tax.
    Value rec = SampleRecordLarge(rows[static_cast<size_t>(i - 1) % rows.size()]);
    rec.Set("tipocomp", type[i]);
    rec.Set("seriefac", "AA");
    rec.Set("numfac", i);
    rec.Set("base", base[i]);
    rec.Set("impiva", 21);
    engine.SendDetalle(Value("OMEMQUERY"), rec);
  }
  engine.CloseJob();
  Ref<TDocumentoRenderizable> doc = engine.RunEngine();
  ASSERT_TRUE(doc);
  EXPECT_EQ(engine.cLastError, "");
  // A break on tipocomp and page counts inside table lines still run in one pass.
  EXPECT_EQ(ValueString(engine.GetPerformanceDiagnostics().Get("cMode")),
            "single-pass-selective-finalization");
  EXPECT_EQ(engine.GetPaginationDiagnostics().Get("nLastDataLine").Int(), records);

  // Walks every page, counting its header text, footer and summary, checking each subtotal against
  // the groups in order and each footer against the running total of the invoices printed so far.
  const int64_t pages = doc->TotalPaginas();
  const std::string of = Numbered(" de ", pages);
  std::vector<int> printed(records + 1, 0);
  size_t group = 0;
  int running = 0;
  for (int64_t p = 1; p <= pages; ++p) {
    const std::string hoja = Numbered(" hoja ", p) + of;
    int header = 0, summary = 0, footer = 0;
    const Value page = doc->GetPagina(p);  // a spooled page is a fresh copy: keep it
    for (const Value& o : page.Get("objetos").AsList()) {
      if (!o.Has("texto")) continue;
      const std::string t = ValueString(o.Get("texto"));
      header += t == Numbered("Hoja ", p) + of;
      summary += t == "RESUMEN IMPORTES";
      size_t dash = t.find(" AA-");
      // An invoice line starts with its two-letter type and " AA-", so " AA-" at index 2 marks it
      // and the number begins at index 6.
      if (dash == 2 && t.size() > 6) {
        const int i = std::atoi(t.c_str() + 6);
        ASSERT_TRUE(i >= 1 && i <= records) << t;
        EXPECT_EQ(t.substr(0, 2), type[i]) << t;
        ++printed[i];
        running += base[i];
      } else if (t.rfind("Subtotal ", 0) == 0) {
        ASSERT_LT(group, groups.size()) << t;
        EXPECT_EQ(t,
                  "Subtotal " + groups[group].first + Numbered(" ", groups[group].second) + hoja);
        ++group;
      } else if (t.rfind("Acumulado ", 0) == 0) {
        EXPECT_EQ(t, Numbered("Acumulado ", running) + hoja);
        ++footer;
      }
    }
    EXPECT_EQ(header, 1) << "page " << p;
    EXPECT_EQ(footer, 1) << "page " << p;
    EXPECT_EQ(summary, p == pages ? 1 : 0) << "page " << p;
  }
  EXPECT_EQ(group, groups.size());
  // Every invoice must print exactly once.
  for (int i = 1; i <= records; ++i) ASSERT_EQ(printed[i], 1) << "record " << i;
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The ids "R0", "R1", ... of `count` records from `first` on, prefixed and joined as
// Matching joins the texts of one page.
std::string Ids(const std::string& prefix, int first, int count) {
  // Ids("L ", 0, 3) gives "L R0, L R1, L R2".
  std::string out;
  for (int i = first; i < first + count; ++i)
    out += (i > first ? ", " : "") + prefix + Numbered("R", i);
  return out;
}

// A table listing the job's records: a detail line and a footer with its running total,
// and a last-page line when asked.
std::string ListTable(const std::string& id, int left, int height, int line, bool lastPageLine) {
  // A 60 mm wide table at `left` listing the job's records, its detail and footer lines `line` mm
  // tall, its texts prefixed with `id`, its footer showing SUM.N, and, when asked, a 6 mm
  // LASTPAGE() line "<id>FIN".
  const std::string last = lastPageLine
                               ? R"J(,{"nHeight":6,"cConditionFormula":"LASTPAGE()","aCells":[)J" +
                                     Cell("'" + id + "FIN ' + SUM.N", 60) + "]}"
                               : "";
  return R"J({"cType":"TTable","cId":")J" + id + R"J(","nLeft":)J" + std::to_string(left) +
         R"J(,"nTop":20,"nWidth":60,"nHeight":)J" + std::to_string(height) +
         R"J(,"lFooterOnBottom":false,"hSections":{
    "detail":{"aLines":[{"nHeight":)J" +
         std::to_string(line) + R"J(,"aCells":[)J" + Cell("'" + id + " ' + LIN.id", 60) +
         R"J(]}]},
    "footer":{"aLines":[{"nHeight":)J" +
         std::to_string(line) + R"J(,"aCells":[)J" + Cell("'" + id + "T ' + SUM.N", 60) + "]}" +
         last + "]}}}";
}

// A grid of header lines only: it lists no record.
const std::string kGrid =
    R"J({"cType":"TTable","cId":"G","nLeft":10,"nTop":200,"nWidth":60,"nHeight":20,"hSections":{
    "header":{"aLines":[{"nHeight":6,"aCells":[)J" +
    Cell("'Grid'", 60) + "]}]}}}";

std::string Report(const std::string& objects) {
  // The page text is the last object, so `objects` must end with a comma.
  return R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,
    "hAcumVars":{"N":{"formula":"LIN.importe"}},"aObjects":[)J" +
         objects +
         R"J({"cType":"TText","cId":"hoja","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":"'Hoja ' + PAGE() + '/' + TOTALPAGES()"}]})J";
}

std::vector<Value> Records(int n) {
  // n records R0 to R(n-1), each with importe 1, so SUM.N counts them.
  std::vector<Value> records;
  for (int i = 0; i < n; ++i)
    records.push_back(Value::NewMap({{"id", Numbered("R", i)}, {"importe", 1}}));
  return records;
}

// Table L holds 8 records a page (48 mm of 6 mm lines), table R 24 (2 mm lines): each goes
// through all 20 records at its own pace, with its own running total, and R, done on the
// first page, draws nothing on the others. A grid without detail lines beside them takes
// no record; alone it leaves the run without progress, as a template without tables does.
TEST(TKXEngineRun, TablesOverTheJobsRecordsEachPrintEveryRecord) {
  // L holds 8 records of 6 mm above its 6 mm footer (54 − 6 = 48), and R holds 24 of 2 mm (50 − 2
  // = 48). On page 3, L's last four records and its 6 mm last-page line fit.
  const std::string tables =
      ListTable("L", 10, 54, 6, true) + "," + ListTable("R", 100, 50, 2, false) + ",";
  for (const bool grid : {false, true}) {
    for (const RunMode& mode : kBothModes) {
      const std::string name = std::string(mode.mode) + (grid ? ", with a grid" : "");
      JobRun run = RunJob(Report(mode.extra + tables + (grid ? kGrid + "," : "")), Records(20));
      EXPECT_EQ(run.error, "") << name;
      EXPECT_EQ(run.mode, mode.mode) << name;
      ASSERT_EQ(run.texts.size(), 3u) << name;
      EXPECT_EQ(Matching(run.texts, "L R"),
                Ids("L ", 0, 8) + " | " + Ids("L ", 8, 8) + " | " + Ids("L ", 16, 4))
          << name;
      // R finishes on page 1 and prints nothing afterwards, not even its footer.
      EXPECT_EQ(Matching(run.texts, "R R"), Ids("R ", 0, 20) + " |  | ") << name;
      EXPECT_EQ(Matching(run.texts, "LT "), "LT 8 | LT 16 | LT 20") << name;
      EXPECT_EQ(Matching(run.texts, "LFIN"), " |  | LFIN 20") << name;
      EXPECT_EQ(Matching(run.texts, "RT "), "RT 20 |  | ") << name;
      EXPECT_EQ(Matching(run.texts, "Hoja"), "Hoja 1/3 | Hoja 2/3 | Hoja 3/3") << name;
      EXPECT_EQ(Matching(run.texts, "Grid"), grid ? "Grid | Grid | Grid" : " |  | ") << name;
      EXPECT_EQ(JsonEncode(run.pagination),
                R"({"nTotalDataLines":20,"nLastDataLine":20,"nPages":3,)"
                R"("cTerminationReason":"all-data-consumed","lLastPageSplit":false,)"
                R"("nLastPageSplitPages":0})")
          << name;
    }
  }
  // A grid alone has no detail line, so nothing consumes the records: one page, stalled, none
  // consumed.
  JobRun alone = RunJob(Report(kGrid + ","), Records(20));
  EXPECT_EQ(alone.texts.size(), 1u);
  EXPECT_EQ(alone.pagination.Get("cTerminationReason").Str(), "stalled-without-consuming-data");
  EXPECT_EQ(alone.pagination.Get("nLastDataLine").Int(), 0);
}

// A table that lists the records but never shows prints none of them: the run
// fails and says so, where a template that lists no records keeps its pages
// (above). One whose condition may show it later is waited for and named; one
// hidden for the whole run leaves the records unprinted.
TEST(TKXEngineRun, RecordsThatAListingTableNeverPrintsFailTheRun) {
  // The replace puts the row's keys after the 9 characters of "cId":"L". A condition that hides L
  // on page 1, where its records start, stops the run with a message naming the table and the
  // page; lVisible false leaves the general message with the stalled reason. Both give no document
  // and no pages.
  struct Row {
    const char* name;
    std::string keys, error;
  } rows[] = {
      {"hidden on every page it could show", R"("cCondition":"PAGE() > 30")",
       "La tabla L no ha impreso todos sus registros: 0 de 5 (su condicion o su capa la oculta "
       "en la pagina 1, donde empezaba)."},
      {"hidden for the whole run", R"("lVisible":false)",
       "No se han impreso todos los registros del informe: 0 de 5 "
       "(stalled-without-consuming-data)."},
  };
  for (const Row& row : rows) {
    std::string hidden = ListTable("L", 10, 54, 6, false);
    hidden.replace(hidden.find(R"("cId":"L")"), 9, R"("cId":"L",)" + row.keys);
    for (const RunMode& mode : kBothModes) {
      const std::string name = std::string(row.name) + ", " + mode.mode;
      JobRun run = RunJob(Report(mode.extra + hidden + ","), Records(5));
      EXPECT_FALSE(run.doc) << name;
      EXPECT_EQ(run.error, row.error) << name;
      EXPECT_EQ(run.pagination.Get("cTerminationReason").Str(), "stalled-without-consuming-data")
          << name;
      EXPECT_EQ(run.pagination.Get("nPages").Int(), 0) << name;
    }
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The lowest bottom edge of the texts a page shows of table T (its pieces' ids begin with
// "T_"), over every page of the run; `bodyOnly` leaves its footer out.
double LowestTableText(const JobRun& run, bool bodyOnly = false) {
  // A bottom edge is y + alto, and the largest over all pages is answered.
  double lowest = 0.0;
  for (int64_t p = 1; run.doc && p <= run.doc->TotalPaginas(); ++p) {
    const Value page = run.doc->GetPagina(p);
    for (const Value& o : page.Get("objetos").AsList()) {
      const std::string id = ValueString(o.Get("id"));
      if (!o.Has("texto") || id.rfind("T_", 0) != 0) continue;
      if (bodyOnly && id.rfind("T_footer_", 0) == 0) continue;
      lowest = std::max(lowest, ValueDouble(o.Get("y")) + ValueDouble(o.Get("alto")));
    }
  }
  return lowest;
}

// A table T of 40 mm below a 10 mm header line (a body of 30 mm, 24 on the last page, where
// a 6 mm line shows the total), with the sections given.
std::string TallRecords(const std::string& group, const std::string& sections) {
  // T is 40 mm with a 10 mm header, leaving a 30 mm body, and its only footer line, 6 mm, shows on
  // the last page, leaving 24 mm there. The trailing comma lets another object follow.
  return R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":40,)J" +
         group + R"J("hSections":{"header":{"aLines":[{"nHeight":10,"aCells":[)J" + Cell("'Cab'") +
         R"J(]}]},)J" + sections +
         R"J(,"footer":{"aLines":[{"nHeight":6,"cConditionFormula":"LASTPAGE()","aCells":[)J" +
         Cell("'#FIN ' + SUM.N") + "]}]}}},";
}

std::string Lines(const std::string& section, const std::vector<std::string>& lines) {
  // Wraps lines into a section: "detail" and its lines give "detail":{"aLines":[...]}.
  std::string out = "\"" + section + "\":{\"aLines\":[";
  for (size_t k = 0; k < lines.size(); ++k) out += (k > 0 ? "," : "") + lines[k];
  return out + "]}";
}

// One line of the height, showing the formula; `more` adds keys to the line.
std::string Line(int height, const std::string& formula, const std::string& more = "") {
  // `more` is inserted right after the height, so it must begin with a comma.
  return R"J({"nHeight":)J" + std::to_string(height) + more + R"J(,"aCells":[)J" + Cell(formula) +
         "]}";
}

// Records with an id, a group and a flag that chooses the tall detail line.
std::vector<Value> Grouped(const std::vector<std::pair<const char*, int>>& rows) {
  // Ids R0, R1 and so on in order; "largo" chooses the 16 mm or the 4 mm detail line.
  std::vector<Value> records;
  for (size_t i = 0; i < rows.size(); ++i) {
    records.push_back(Value::NewMap({{"id", Numbered("R", static_cast<int64_t>(i))},
                                     {"g", rows[i].first},
                                     {"largo", rows[i].second},
                                     {"importe", 1}}));
  }
  return records;
}

// Each table has a last page of its own. L's last four records and its last-page line fit
// its third page, which is where it finishes. Beside its last-page lines R holds only 4
// records there: that page shows them as a page that is not R's last, and R's last two
// records and its last-page lines follow on a fourth page, where L draws nothing.
TEST(TKXEngineFinalisation, TablesAtTheirOwnPaceSplitTheirOwnLastPage) {
  // R is 48 mm with a 6 mm footer, so 42 mm and 7 records a page. Its FIN line and the two extra 6
  // mm last-page lines take 18 mm, leaving 24 mm and 4 records: page 3 holds R14 to R17 as an
  // ordinary page, and page 4 holds R18, R19 and the last-page lines while L draws nothing.
  std::string right = ListTable("R", 100, 48, 6, true);
  const std::string more = R"J(,{"nHeight":6,"cConditionFormula":"LASTPAGE()"})J";
  // rfind("]}}}") finds the end of R's footer line list, so the two lines go after RFIN.
  right.insert(right.rfind("]}}}"), more + more);
  const std::string tables = ListTable("L", 10, 54, 6, true) + "," + right + ",";
  for (const RunMode& mode : kBothModes) {
    JobRun run = RunJob(Report(mode.extra + tables), Records(20));
    EXPECT_EQ(run.error, "") << mode.mode;
    ASSERT_EQ(run.texts.size(), 4u) << mode.mode;
    EXPECT_EQ(Matching(run.texts, "L R"),
              Ids("L ", 0, 8) + " | " + Ids("L ", 8, 8) + " | " + Ids("L ", 16, 4) + " | ")
        << mode.mode;
    EXPECT_EQ(Matching(run.texts, "R R"), Ids("R ", 0, 7) + " | " + Ids("R ", 7, 7) + " | " +
                                              Ids("R ", 14, 4) + " | " + Ids("R ", 18, 2))
        << mode.mode;
    EXPECT_EQ(Matching(run.texts, "LT "), "LT 8 | LT 16 | LT 20 | ") << mode.mode;
    EXPECT_EQ(Matching(run.texts, "RT "), "RT 7 | RT 14 | RT 18 | RT 20") << mode.mode;
    EXPECT_EQ(Matching(run.texts, "LFIN"), " |  | LFIN 20 | ") << mode.mode;
    EXPECT_EQ(Matching(run.texts, "RFIN"), " |  |  | RFIN 20") << mode.mode;
    EXPECT_EQ(Matching(run.texts, "Hoja"), "Hoja 1/4 | Hoja 2/4 | Hoja 3/4 | Hoja 4/4")
        << mode.mode;
    EXPECT_EQ(run.pagination.Get("nLastDataLine").Int(), 20) << mode.mode;
    EXPECT_EQ(run.pagination.Get("cTerminationReason").Str(),
              "all-data-consumed-after-lastpage-split")
        << mode.mode;
  }
}

// A record that cannot stand whole at the top of an empty body, with the group lines that
// must stand beside it, is laid out line by line over as many pages as it needs; records
// and groups after it that fit are laid out as ever. Every line prints once, in order,
// inside the table's box, and the last page shows its last-page line, in both kinds of run.
TEST(TKXEngineRun, ARecordTallerThanTheBodyIsSplitNotDropped) {
  // Rows: two 16 mm lines kept together make a 32 mm record in a 30 mm body, so each line takes
  // its own page; 8 mm group lines that must stand beside a tall record; and a group header or
  // footer of three 12 mm lines, 36 mm.
  const std::string byGroup = R"J("hGroup":{"cBreakExpression":"LIN.g"},)J";
  const std::string detail =
      Lines("detail", {Line(16, "'#D ' + LIN.id", R"J(,"cConditionFormula":"LIN.largo == 1")J"),
                       Line(4, "'#D ' + LIN.id", R"J(,"cConditionFormula":"LIN.largo == 0")J")});
  const std::string groupHeader =
      Lines("groupHeader", {Line(8, "'#G ' + LIN.g", R"J(,"aResetAcumuladores":["S"])J")});
  const std::string groupFooter = Lines("groupFooter", {Line(8, "'#F ' + LIN.g + ' ' + SUM.S")});
  struct Row {
    const char* name;
    std::string table;
    std::vector<Value> records;
    const char* printed;
  } rows[] = {
      {"two lines kept together, 32 mm",
       TallRecords("", Lines("detail", {Line(16, "'#A ' + LIN.id"), Line(16, "'#B ' + LIN.id")})),
       Grouped({{"x", 1}, {"x", 1}, {"x", 1}, {"x", 1}}),
       "#A R0 | #B R0 | #A R1 | #B R1 | #A R2 | #B R2 | #A R3 | #B R3, #FIN 4"},
      {"with its group header and footer, 32 mm",
       TallRecords(byGroup, detail + "," + groupHeader + "," + groupFooter),
       Grouped({{"A", 1}, {"B", 0}, {"C", 1}, {"C", 0}, {"D", 0}}),
       "#G A, #D R0 | #F A 1, #G B, #D R1, #F B 1 | #G C, #D R2 | #D R3, #F C 2 | "
       "#G D, #D R4, #F D 1, #FIN 5"},
      {"a group header of 36 mm",
       TallRecords(byGroup, Lines("detail", {Line(5, "'#D ' + LIN.id")}) + "," +
                                Lines("groupHeader",
                                      {Line(12, "'#H1'"), Line(12, "'#H2'"), Line(12, "'#H3'")})),
       Grouped({{"A", 0}, {"A", 0}}), "#H1, #H2 | #H3, #D R0, #D R1, #FIN 2"},
      {"a group footer of 36 mm",
       TallRecords(byGroup,
                   Lines("detail", {Line(5, "'#D ' + LIN.id")}) + "," +
                       Lines("groupFooter", {Line(12, "'#F1 ' + SUM.N"), Line(12, "'#F2 ' + SUM.N"),
                                             Line(12, "'#F3 ' + SUM.N")})),
       Grouped({{"A", 0}}), "#D R0, #F1 1, #F2 1 | #F3 1, #FIN 1"},
  };
  for (const Row& row : rows) {
    for (const RunMode& mode : kBothModes) {
      const std::string name = std::string(row.name) + ", " + mode.mode;
      const std::string json =
          R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,
            "hAcumVars":{"N":{"formula":"LIN.importe"},"S":{"formula":"LIN.importe"}},"aObjects":[)J" +
          mode.extra + row.table +
          R"J({"cType":"TText","cId":"hoja","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":"'Hoja ' + PAGE() + '/' + TOTALPAGES()"}]})J";
      JobRun run = RunJob(json, row.records);
      EXPECT_EQ(run.error, "") << name;
      EXPECT_EQ(run.mode, mode.mode) << name;
      EXPECT_EQ(Matching(run.texts, "#"), row.printed) << name;
      std::string pages;
      for (size_t p = 1; p <= run.texts.size(); ++p)
        pages += (p > 1 ? " | " : "") + Numbered("Hoja ", p) + Numbered("/", run.texts.size());
      EXPECT_EQ(Matching(run.texts, "Hoja"), pages) << name;
      // The box ends at 20 + 40 = 60 mm; 0.25 mm allows for rounding.
      EXPECT_LE(LowestTableText(run), 60.0 + 0.25) << name;
      const int64_t n = static_cast<int64_t>(row.records.size());
      EXPECT_EQ(run.pagination.Get("nLastDataLine").Int(), n) << name;
      EXPECT_EQ(run.pagination.Get("cTerminationReason").Str(), "all-data-consumed") << name;
    }
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Groups a (6 + 6), b (20) and c (4): footer lines shown only above 10, suppressed up to 10,
// or empty up to 10 see the group's final total, as the plain total line beside them does.
// They keep their room beside the group's last record: in a short box that record moves to
// the next page with its footer, which never reaches the table's footer.
TEST(TKXEngineRun, GroupFooterLinesAreChosenWithTheGroupsFinalSums) {
  // Group a holds two records of 6, b one of 20 and c one of 4. The footer lines print SUM.S shown
  // only above 10, suppressed up to 10, or empty up to 10 and ignored, so with a at 12 and b at 20
  // all four show, and with c at 4 only #TOTAL.
  auto table = [](int height) {
    return R"J({"cType":"TTable","cId":"T","nLeft":10,"nTop":20,"nWidth":100,"nHeight":)J" +
           std::to_string(height) + R"J(,"hGroup":{"cBreakExpression":"LIN.g"},"hSections":{
      "header":{"aLines":[)J" +
           Line(5, "'Cab'") + "]}," + Lines("detail", {Line(5, "'#D ' + LIN.id")}) + "," +
           Lines("groupHeader", {Line(5, "'#G ' + LIN.g", R"J(,"aResetAcumuladores":["S"])J")}) +
           "," +
           Lines("groupFooter",
                 {Line(5, "'#TOTAL ' + SUM.S"),
                  Line(5, "'#COND ' + SUM.S", R"J(,"cConditionFormula":"SUM.S > 10")J"),
                  Line(5, "'#SUPR ' + SUM.S", R"J(,"cSuppressCondition":"SUM.S <= 10")J"),
                  Line(5, "IIF(SUM.S > 10, '#OVER ' + SUM.S, '')", R"J(,"lIgnoreEmpty":true)J")}) +
           "," + Lines("footer", {Line(5, "'Pie'")}) + "}},";
  };
  const std::string a = "#TOTAL 12, #COND 12, #SUPR 12, #OVER 12";
  const std::string b = "#TOTAL 20, #COND 20, #SUPR 20, #OVER 20";
  // In the 40 mm box six 5 mm lines fit between header and footer; a's four footer lines must
  // stand beside a2, so a2 moves to page 2 with them.
  struct Row {
    const char* name;
    int height;
    std::string printed;
  } rows[] = {
      {"one page", 120,
       "#G a, #D a1, #D a2, " + a + ", #G b, #D b1, " + b + ", #G c, #D c1, #TOTAL 4"},
      {"footers moving on", 40,
       "#G a, #D a1 | #D a2, " + a + " | #G b, #D b1, " + b + " | #G c, #D c1, #TOTAL 4"},
  };
  const std::vector<Value> records = {Value::NewMap({{"id", "a1"}, {"g", "a"}, {"importe", 6}}),
                                      Value::NewMap({{"id", "a2"}, {"g", "a"}, {"importe", 6}}),
                                      Value::NewMap({{"id", "b1"}, {"g", "b"}, {"importe", 20}}),
                                      Value::NewMap({{"id", "c1"}, {"g", "c"}, {"importe", 4}})};
  for (const Row& row : rows) {
    for (const RunMode& mode : kBothModes) {
      const std::string name = std::string(row.name) + ", " + mode.mode;
      const std::string json =
          R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,
            "hAcumVars":{"S":{"formula":"LIN.importe"}},"aObjects":[)J" +
          mode.extra + table(row.height) +
          R"J({"cType":"TText","cId":"hoja","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":"'Hoja ' + PAGE() + '/' + TOTALPAGES()"}]})J";
      JobRun run = RunJob(json, records);
      EXPECT_EQ(run.error, "") << name;
      EXPECT_EQ(run.mode, mode.mode) << name;
      EXPECT_EQ(Matching(run.texts, "#"), row.printed) << name;
      // The body ends where the table's footer line begins.
      EXPECT_LE(LowestTableText(run, true), 20.0 + row.height - 5 + 0.25) << name;
      EXPECT_EQ(run.pagination.Get("cTerminationReason").Str(), "all-data-consumed") << name;
    }
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Generated list reports, one or two tables side by side: boxes of any height, detail
// records of one to three lines kept together or not and often taller than the body,
// groups whose header and footer lines may be as well, a group footer line shown only
// above a total, and last-page lines. Whatever the layout, every detail line of every
// table prints once, records in order, every group footer line once with its group's
// total, every page states its number and the count, and one pass and two passes give
// the same pages.
TEST(TKXEngineRun, GeneratedListsPrintEveryLineOnceInBothKindsOfRun) {
  // A fixed seed draws 200 reports of one or two tables, A and B, with random heights, detail
  // lines, grouping, group footers and a last-page line.
  std::mt19937 rng(24);
  auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
  for (int k = 0; k < 200; ++k) {
    struct Layout {
      std::string id;
      int detailLines = 1;
      int footerLines = 0;  // group footer lines; 0 without groups
    };
    std::vector<Layout> layouts(static_cast<size_t>(pick(1, 2)));
    std::string objects;
    for (size_t t = 0; t < layouts.size(); ++t) {
      Layout& l = layouts[t];
      l.id = t == 0 ? "A" : "B";
      // One table in four has detail lines that may split between pages.
      const std::string keep = pick(0, 3) > 0 ? "" : R"J(,"lKeepTogether":false)J";
      std::vector<std::string> detail;
      l.detailLines = pick(1, 3);
      for (int d = 0; d < l.detailLines; ++d)
        detail.push_back(
            Line(pick(2, 30), "'" + l.id + "D' + LIN.id + '.' + " + Numbered("", d), keep));
      std::string sections =
          Lines("header", {Line(pick(1, 10), "'Cab'")}) + "," + Lines("detail", detail);
      std::string group;
      if (pick(0, 1)) {
        group = R"J("hGroup":{"cBreakExpression":"LIN.g"},)J";
        std::vector<std::string> header, footer;
        for (int h = pick(1, 2); h > 0; --h) header.push_back(Line(pick(2, 25), "'GH'"));
        // Inserting at 1, right after the opening brace, puts the reset key first in the first
        // group header line.
        header.front().insert(1, R"J("aResetAcumuladores":["G)J" + l.id + R"J("],)J");
        l.footerLines = pick(1, 3);
        for (int f = 0; f < l.footerLines; ++f) {
          // The second group footer line shows only when its group's total is above 3.
          const std::string shown =
              f == 1 ? R"J(,"cConditionFormula":"SUM.G)J" + l.id + R"J( > 3")J" : "";
          footer.push_back(
              Line(pick(2, 25),
                   "'" + l.id + "GF' + LIN.g + '.' + " + Numbered("", f) + " + '=' + SUM.G" + l.id,
                   shown));
        }
        sections += "," + Lines("groupHeader", header) + "," + Lines("groupFooter", footer);
      }
      std::vector<std::string> footer = {Line(pick(1, 8), "'Total'")};
      if (pick(0, 1))
        footer.push_back(Line(pick(2, 20), "'FIN'", R"J(,"cConditionFormula":"LASTPAGE()")J"));
      sections += "," + Lines("footer", footer);
      objects += R"J({"cType":"TTable","cId":")J" + l.id + R"J(","nLeft":)J" +
                 Numbered("", 10 + 90 * static_cast<int64_t>(t)) +
                 R"J(,"nTop":20,"nWidth":60,"nHeight":)J" + Numbered("", pick(20, 80)) + "," +
                 group + R"J("hSections":{)J" + sections + "}},";
    }
    std::vector<Value> records;
    std::vector<std::pair<int64_t, int64_t>> totals;  // group and its total, in order
    // 1 to 40 records; a new group opens with the first record and then with a chance of one in
    // three, and each record's v of 1 to 3 adds to its group's total.
    for (int i = pick(1, 40), g = 0; i > 0; --i) {
      if (totals.empty() || pick(0, 2) == 0) totals.emplace_back(++g, 0);
      const int v = pick(1, 3);
      totals.back().second += v;
      records.push_back(
          Value::NewMap({{"id", static_cast<int64_t>(records.size())}, {"g", g}, {"v", v}}));
    }
    const std::string sums = R"J({"GA":{"formula":"LIN.v"},"GB":{"formula":"LIN.v"}})J";
    std::vector<JobRun> runs;
    for (const RunMode& mode : kBothModes) {
      runs.push_back(RunJob(
          R"J({"cFormatVersion":"1.0","nPaperWidth":210,"nPaperHeight":297,"hAcumVars":)J" + sums +
              R"J(,"aObjects":[)J" + mode.extra + objects +
              R"J({"cType":"TText","cId":"hoja","nLeft":10,"nTop":5,"nWidth":80,"nHeight":5,"cText":"'Hoja ' + PAGE() + '/' + TOTALPAGES()"}]})J",
          records));
    }
    const JobRun& run = runs[0];
    const std::string name = "report " + std::to_string(k);
    // Both kinds of run must give the same pages, text for text.
    ASSERT_EQ(run.texts, runs[1].texts) << name;
    EXPECT_EQ(run.error, "") << name;
    EXPECT_NE(run.pagination.Get("cTerminationReason").Str().find("all-data-consumed"),
              std::string::npos)
        << name;
    EXPECT_EQ(run.pagination.Get("nLastDataLine").Int(), static_cast<int64_t>(records.size()))
        << name;
    for (const Layout& l : layouts) {
      std::string lines, wanted, footers, wantedFooters;
      for (const auto& page : run.texts)
        for (const std::string& t : page) {
          if (t.rfind(l.id + "D", 0) == 0) lines += t + " ";
          if (t.rfind(l.id + "GF", 0) == 0) footers += t + " ";
        }
      // Expected detail texts: the table's id, "D", the record number, "." and the line number,
      // for every record in order.
      for (size_t r = 0; r < records.size(); ++r)
        for (int d = 0; d < l.detailLines; ++d)
          wanted += l.id + "D" + std::to_string(r) + "." + std::to_string(d) + " ";
      for (const auto& [g, total] : totals)
        for (int f = 0; f < l.footerLines; ++f)
          if (f != 1 || total > 3)
            wantedFooters += l.id + "GF" + std::to_string(g) + "." + std::to_string(f) + "=" +
                             std::to_string(total) + " ";
      EXPECT_EQ(lines, wanted) << name << " table " << l.id;
      EXPECT_EQ(footers, wantedFooters) << name << " table " << l.id;
    }
    // Every page states its number and the count exactly once.
    for (size_t p = 0; p < run.texts.size(); ++p)
      EXPECT_EQ(
          Occurrences(run.texts, p, Numbered("Hoja ", p + 1) + Numbered("/", run.texts.size())), 1)
          << name << " page " << p + 1;
  }
}

}  // namespace
}  // namespace kx
