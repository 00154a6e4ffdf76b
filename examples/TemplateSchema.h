// The documented template schema, as one table: for every place of a
// template (the document, each object kind, a table's sections, lines and
// cells, the variable maps, the label layout, a chart's definition, ...) the
// keys the guide in docs/ names, each with its type, whether it is a formula,
// its documented values and what lies beneath it. check_templates walks a
// template along this table; it holds no knowledge of keys of its own.
#pragma once

#include <span>
#include <string_view>

namespace schema {

// What a key's value must be.
enum class Type { kText, kNumber, kInteger, kLogical, kList, kMap, kMapOrList };

// How the engine reads an enumerated value before it compares it.
enum class Reading {
  // The default reading of every Key, so a key that gives no reading compares as written. For
  // example, cTextAlign has none, so "Left" does not match "left" in kAligns.
  kExact,    // as written: "Column" is not "column"
  // For example, cDocumentKind " Label " reads as "label", which is one of kDocumentKinds.
  kFolded,   // trimmed and lower-cased
  // In this table only cOverflow uses it, so "HIDDEN" reads as "hidden", while " hidden" keeps its
  // space and matches nothing in kOverflows.
  kLowered,  // lower-cased, not trimmed
  // In this table only cBarcodeType uses it. For example, "gs1-128" reads as "GS1128" and "qr
  // code" as "QRCODE", both of which are listed in kBarcodeTypes.
  kAlnum,    // letters and digits only, any case ("ean-13" is "EAN13")
};

// What lies beneath a key: the place of its map (a list: of each element).
enum class Below {
  // The default. Maps such as hImportMetadata or a cross table's hRowStyle keep it, so this table
  // describes none of their contents.
  kNothing,
  // With a list type it describes each element. For example, every element of a section's aLines
  // is a map of kLine's keys.
  kPlace,          // a map of `place`'s keys
  // Used by hUserVars, hAcumVars and hLayers. hLayers is kMapOrList, so its entries may also come
  // as a list, each named "layer" in findings.
  kNamed,          // names the template chooses, each a map of `place`'s keys
  // Carried only by aObjects, which has no `place`. Each element's place comes from kKinds through
  // the object's own kObjectType key.
  kObject,         // report objects, each of the kind its own "cType" names
  // Carried only by a cell content's hObject, which has no `place`. Its sibling cType, limited to
  // kCellKinds, picks the kind from kKinds.
  kContentObject,  // an object of the kind its cell content's "cType" names
};

// A rule beyond type and values, checked where the key stands; `otherwise` says what the
// engine does with a value the rule refuses.
enum class Rule {
  // The default: the key has no check beyond its type and values.
  kNone,
  // Carried only by aResetAcumuladores, which is read in group header and footer lines. Its
  // elements are names, not maps, so nothing lies beneath it.
  kResetNames,     // names of accumulators of "hAcumVars"
  // Carried only by aFields of the logical-document break. For example, "CODE_1" keeps to it,
  // while "code-1" does not, since it has lower-case letters and a hyphen.
  kBreakFields,    // detail field names: A-Z, 0-9 and "_", after an optional "GROUP."
  // Every key with this rule has kAsWritten as its `otherwise`: object border, background, fill
  // and shadow colours, and a background's second and third fill colours.
  kColour,         // "#rrggbb" (either case) or "transparent"
  // Carried only by a background's cColor, where a refused value leaves the cell or line without
  // fill.
  kColourOrBlank,  // the same, or "" (none)
  // Carried by cTextColor, a barcode's cColor and a line's cBorderColor, all of which draw black
  // (kBlack) when refused. So "transparent" and "#fff" fail here.
  kHexColour,      // "#rrggbb" only
  // Carried by a line border's cColor and the two zebra colours. A refused value there falls back
  // to the table's border colour or the zebra defaults.
  kHexOrBlank,     // "#rrggbb", or "" (none)
  // Carried by the sizes of cells, table lines and objects. For example, a table line's nHeight of
  // -2 is refused, and that line is 1 mm tall.
  kNotNegative,    // a size of 0 or more
};

// The sections of a table, as bits: a line or section key is read in some.
inline constexpr unsigned kHeader = 1, kDetail = 2, kFooter = 4, kGroupHeader = 8,
                          kGroupFooter = 16, kAllSections = 31;

// Declared ahead because a Key points to the Place beneath it, while a Place holds spans of Key.
struct Place;

// One documented key. Every field after `type` has a default, so each entry names only what
// differs. Designated initializers must follow declaration order, so a new field's position
// decides where entries may name it.
struct Key {
  // The key as the template writes it. The same name may stand in several places with different
  // rules, as cColor does in backgrounds, borders, zebra patterns, layers and barcodes.
  std::string_view name;
  // kMapOrList is used only by hLayers.
  Type type;
  // Every formula key in this table is kText except aBreakExpressions, a list.
  bool formula = false;  // the value (of a list: each text of it) is a formula
  // Together with `place`, this decides what the checker walks into beneath the key's value.
  Below below = Below::kNothing;
  // Set for every kPlace and kNamed key in this table. It is null for kNothing, for aObjects
  // (kObject) and for hObject (kContentObject), whose place is found by kind instead.
  const Place* place = nullptr;
  // Set only on aCells, aLines, aDefinitions, aRichTextRuns, aObjects and the named map hLayers;
  // it is empty elsewhere.
  std::string_view element = {};  // a list's (or named map's) element in a finding ("line")
  // Non-zero only on the five section keys and a table's hHeader, each with one bit. The lines
  // beneath that key are then judged against their keys' `sections`.
  unsigned enters = 0;            // the section a table part beneath belongs to
  // A bit mask over kHeader to kGroupFooter; kAllSections (31) sets all five bits. For example,
  // lPageBreakAfter has kDetail | kGroupFooter = 18, so in a header line (bit 1) it falls outside
  // its sections.
  unsigned sections = kAllSections;
  // An empty span means the key has no enumerated values, as with cFillStyle, whose text is never
  // compared against a list.
  std::span<const std::string_view> values = {};  // the documented values, the usual first
  // Only matters when `values` is not empty.
  Reading reading = Reading::kExact;
  // Set on cLineStyle, cFit, cChartKind and cPaperFormat, none of which gives an `otherwise`.
  bool openValues = false;          // other words are the viewer's: only near misses are told
  // Also tells what happens to a value that `rule` refuses. For example, cTextColor "#fff" fails
  // kHexColour, so the engine draws black.
  std::string_view otherwise = {};  // what a value outside `values` does
  // In this table only a cell content's cType and hObject are required. Without either, the cell
  // is left empty.
  bool required = false;
  // Set only on a section's lShowGrid and the document's hLogicalDocumentBreak.
  bool readOnly = false;  // read by the engine, not written back by its Save
  // See Rule for which keys carry each rule and what a refusal means for them.
  Rule rule = Rule::kNone;
};

// The keys of a place, in groups (an object kind: the base keys, then its own).
struct Place {
  // For object kinds it is the cType itself, as in kTextObject's "TText".
  std::string_view name;  // in the checker's own messages about the table
  // The first group of keys. Since a kind's own keys may be listed before the base (as TLine
  // does), a name found here can stand in for a same-named key in a later group.
  std::span<const Key> keys;
  // TLine is the one place listing the base keys here rather than in `keys`.
  std::span<const Key> more = {};
  // Only TFormattedText uses a third group: base keys, text keys, then its runs.
  std::span<const Key> evenMore = {};
  // Set only on the cross-table definition, the chart definition and the formatted-text run.
  bool open = false;  // other keys are the viewer's: only near misses of known keys are told
};

// ---------------------------------------------------------------------------
// Table parts

inline constexpr Key kBoxKeys[] = {
    {.name = "nTop", .type = Type::kNumber},
    {.name = "nRight", .type = Type::kNumber},
    {.name = "nBottom", .type = Type::kNumber},
    {.name = "nLeft", .type = Type::kNumber},
};
// Shared by a table line's hPadding and hReservedSpace. No rule applies here, so a negative side
// is not refused.
inline constexpr Place kBox{"padding or reserved space", kBoxKeys};

// The `otherwise` of every kColour key: the refused text reaches the viewer unchanged.
inline constexpr std::string_view kAsWritten = "the viewer is given it as written";
// A cell's or a line's hBackground. cFillStyle has no values, so any text passes without
// enumeration.
inline constexpr Key kBackgroundKeys[] = {
    {.name = "cColor",
     .type = Type::kText,
     .otherwise = "it gives no fill",
     .rule = Rule::kColourOrBlank},
    {.name = "cColorFormula", .type = Type::kText, .formula = true},
    {.name = "cFillStyle", .type = Type::kText},
    {.name = "cFillColor2", .type = Type::kText, .otherwise = kAsWritten, .rule = Rule::kColour},
    {.name = "cFillColor3", .type = Type::kText, .otherwise = kAsWritten, .rule = Rule::kColour},
    {.name = "nFillOpacity", .type = Type::kNumber},
};
inline constexpr Place kBackground{"background", kBackgroundKeys};

// A table line's hBorder; its cColor falls back to the table's own border colour when refused.
inline constexpr Key kLineBorderKeys[] = {
    {.name = "lTop", .type = Type::kLogical},
    {.name = "lBottom", .type = Type::kLogical},
    {.name = "lLeft", .type = Type::kLogical},
    {.name = "lRight", .type = Type::kLogical},
    {.name = "lVerticalSeparators", .type = Type::kLogical},
    {.name = "cColor",
     .type = Type::kText,
     .otherwise = "the table's border colour is used",
     .rule = Rule::kHexOrBlank},
    {.name = "cColorFormula", .type = Type::kText, .formula = true},
    {.name = "nWidth", .type = Type::kNumber},
    {.name = "nRounded", .type = Type::kNumber},
};
inline constexpr Place kLineBorder{"line border", kLineBorderKeys};

// Unlike a line border, a cell border's cColor has no rule, so no colour text is refused here.
inline constexpr Key kCellBorderKeys[] = {
    {.name = "lTop", .type = Type::kLogical},    {.name = "lRight", .type = Type::kLogical},
    {.name = "lBottom", .type = Type::kLogical}, {.name = "lLeft", .type = Type::kLogical},
    {.name = "cColor", .type = Type::kText},     {.name = "nWidth", .type = Type::kNumber},
};
inline constexpr Place kCellBorder{"cell border", kCellBorderKeys};

// Only detail lines take it, because hZebraPattern is limited to kDetail. The two colours fall
// back to their defaults separately.
inline constexpr Key kZebraKeys[] = {
    {.name = "lEnabled", .type = Type::kLogical},
    {.name = "nPattern", .type = Type::kInteger},
    {.name = "cColor1",
     .type = Type::kText,
     .otherwise = "the default \"#ffffff\" is used",
     .rule = Rule::kHexOrBlank},
    {.name = "cColor2",
     .type = Type::kText,
     .otherwise = "the default \"#f3f4f6\" is used",
     .rule = Rule::kHexOrBlank},
    {.name = "nColor1Opacity", .type = Type::kNumber},
    {.name = "nColor2Opacity", .type = Type::kNumber},
};
inline constexpr Place kZebra{"zebra pattern", kZebraKeys};

// The same four kinds, in the same order, as the inCell entries of kKinds; the two lists must be
// kept in step.
inline constexpr std::string_view kCellKinds[] = {"TText", "richText", "TBarcode", "TImage"};
// Both keys are required, and a cType outside kCellKinds gives the same result as a missing key:
// an empty cell.
inline constexpr Key kContentKeys[] = {
    {.name = "cType",
     .type = Type::kText,
     .values = kCellKinds,
     .otherwise = "the cell is left empty",
     .required = true},
    {.name = "hObject",
     .type = Type::kMap,
     .below = Below::kContentObject,
     .otherwise = "the cell is left empty",
     .required = true},
};
inline constexpr Place kContent{"cell content", kContentKeys};

// Each element of a line's aCells. A width below zero is refused, and that cell is then 5 mm wide.
inline constexpr Key kCellKeys[] = {
    {.name = "nWidth",
     .type = Type::kNumber,
     .otherwise = "the cell is 5 mm wide",
     .rule = Rule::kNotNegative},
    {.name = "hContent", .type = Type::kMap, .below = Below::kPlace, .place = &kContent},
    {.name = "hBackground", .type = Type::kMap, .below = Below::kPlace, .place = &kBackground},
    {.name = "hBorder", .type = Type::kMap, .below = Below::kPlace, .place = &kCellBorder},
};
inline constexpr Place kCell{"cell", kCellKeys};

// kGroupHeader | kGroupFooter = 24. For example, lPageBreakBefore's kDetail | kGroupLines is 26,
// which leaves out the header and footer.
inline constexpr unsigned kGroupLines = kGroupHeader | kGroupFooter;
// Most keys are read in any section; the ones with `sections` are read only in the detail and
// group sections named beside them.
inline constexpr Key kLineKeys[] = {
    {.name = "cName", .type = Type::kText},
    {.name = "nHeight",
     .type = Type::kNumber,
     .otherwise = "the line is 1 mm tall",
     .rule = Rule::kNotNegative},
    {.name = "cConditionFormula", .type = Type::kText, .formula = true},
    {.name = "lKeepTogether", .type = Type::kLogical, .sections = kDetail},
    {.name = "lIgnoreEmpty", .type = Type::kLogical},
    {.name = "lPageBreakBefore", .type = Type::kLogical, .sections = kDetail | kGroupLines},
    {.name = "cSuppressCondition", .type = Type::kText, .formula = true},
    {.name = "lPageBreakAfter", .type = Type::kLogical, .sections = kDetail | kGroupFooter},
    {.name = "cGroupExpression", .type = Type::kText, .formula = true, .sections = kGroupLines},
    {.name = "lKeepWithPrevious", .type = Type::kLogical, .sections = kGroupLines},
    {.name = "aResetAcumuladores",
     .type = Type::kList,
     .sections = kGroupLines,
     .rule = Rule::kResetNames},
    {.name = "lRepeatAsHeader", .type = Type::kLogical, .sections = kGroupHeader},
    {.name = "lForceAccumulators", .type = Type::kLogical, .sections = kDetail},
    {.name = "hZebraPattern",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kZebra,
     .sections = kDetail},
    {.name = "hBackground", .type = Type::kMap, .below = Below::kPlace, .place = &kBackground},
    {.name = "hBorder", .type = Type::kMap, .below = Below::kPlace, .place = &kLineBorder},
    {.name = "hPadding", .type = Type::kMap, .below = Below::kPlace, .place = &kBox},
    {.name = "hReservedSpace", .type = Type::kMap, .below = Below::kPlace, .place = &kBox},
    {.name = "aCells",
     .type = Type::kList,
     .below = Below::kPlace,
     .place = &kCell,
     .element = "cell"},
};
inline constexpr Place kLine{"table line", kLineKeys};

// The keys of one section. lConcatNextDataLine and lAlsoOnEmptyGroup are read only beneath the
// section key whose `enters` matches.
inline constexpr Key kSectionKeys[] = {
    {.name = "aLines",
     .type = Type::kList,
     .below = Below::kPlace,
     .place = &kLine,
     .element = "line"},
    {.name = "lShowGrid", .type = Type::kLogical, .readOnly = true},
    {.name = "lConcatNextDataLine", .type = Type::kLogical, .sections = kGroupHeader},
    {.name = "lAlsoOnEmptyGroup", .type = Type::kLogical, .sections = kGroupFooter},
};
inline constexpr Place kSection{"table section", kSectionKeys};

// A table's hSections. Each key enters exactly one section bit, which the lines beneath are judged
// against.
inline constexpr Key kSectionsKeys[] = {
    {.name = "header",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kSection,
     .enters = kHeader},
    {.name = "detail",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kSection,
     .enters = kDetail},
    {.name = "footer",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kSection,
     .enters = kFooter},
    {.name = "groupHeader",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kSection,
     .enters = kGroupHeader},
    {.name = "groupFooter",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kSection,
     .enters = kGroupFooter},
};
inline constexpr Place kSections{"table sections", kSectionsKeys};

// A table's hGroup, with one break formula or a list of them.
inline constexpr Key kGroupKeys[] = {
    {.name = "cBreakExpression", .type = Type::kText, .formula = true},
    {.name = "aBreakExpressions", .type = Type::kList, .formula = true},
    {.name = "lSkipEmptyValues", .type = Type::kLogical},
};
inline constexpr Place kGroup{"table groups", kGroupKeys};

// ---------------------------------------------------------------------------
// Charts and formatted text: open places, whose other keys are the viewer's

inline constexpr Key kCrosstabKeys[] = {
    {.name = "nRowLevel", .type = Type::kNumber},
    {.name = "nColumnLevel", .type = Type::kNumber},
    {.name = "lShowRowSummary", .type = Type::kLogical},
    {.name = "lShowColumnSummary", .type = Type::kLogical},
    {.name = "cRowFormula", .type = Type::kText, .formula = true},
    {.name = "cColumnFormula", .type = Type::kText, .formula = true},
    {.name = "cCellFormula", .type = Type::kText, .formula = true},
    {.name = "cRowLabelFormula", .type = Type::kText, .formula = true},
    {.name = "cColumnLabelFormula", .type = Type::kText, .formula = true},
    {.name = "hRowStyle", .type = Type::kMap},
    {.name = "hColumnStyle", .type = Type::kMap},
    {.name = "hCellStyle", .type = Type::kMap},
};
// The positional form leaves `more` and `evenMore` empty and sets `open`, so keys beyond these
// twelve are the viewer's.
inline constexpr Place kCrosstab{"cross-table definition", kCrosstabKeys, {}, {}, true};

// A chart's definition is also its only cross-table definition without "aDefinitions".
inline constexpr Key kChartSpecKeys[] = {
    {.name = "cCategoryFormula", .type = Type::kText, .formula = true},
    {.name = "cValueFormula", .type = Type::kText, .formula = true},
    {.name = "aDefinitions",
     .type = Type::kList,
     .below = Below::kPlace,
     .place = &kCrosstab,
     .element = "definition"},
};
// Its own keys come first, then kCrosstabKeys as `more`. A chart definition may therefore carry
// one cross table directly, or several through aDefinitions.
inline constexpr Place kChartSpec{"chart definition", kChartSpecKeys, kCrosstabKeys, {}, true};

inline constexpr Key kRunKeys[] = {
    {.name = "cExpression", .type = Type::kText, .formula = true},
};
// An open place with only cExpression known; a run's other keys are the viewer's.
inline constexpr Place kRun{"formatted text run", kRunKeys, {}, {}, true};

// ---------------------------------------------------------------------------
// Report objects

inline constexpr std::string_view kObjectKinds[] = {
    "TText",    "TFormattedText", "richText", "TLine",  "TRectangle",
    "TEllipse", "TImage",         "TBarcode", "TChart", "TTable"};

// The `otherwise` of an object's nWidth and nHeight when either is below zero.
inline constexpr std::string_view kNegativeSize =
    "the viewer is given it as written, and one that clips draws nothing of the object";
// The base keys of every object kind. cType must stay at index 2, where kObjectType takes it.
inline constexpr Key kObjectKeys[] = {
    {.name = "cId", .type = Type::kText},
    {.name = "cName", .type = Type::kText},
    {.name = "cType",
     .type = Type::kText,
     .values = kObjectKinds,
     .otherwise = "the object is dropped"},
    {.name = "nLeft", .type = Type::kNumber},
    {.name = "nTop", .type = Type::kNumber},
    {.name = "nWidth",
     .type = Type::kNumber,
     .otherwise = kNegativeSize,
     .rule = Rule::kNotNegative},
    {.name = "nHeight",
     .type = Type::kNumber,
     .otherwise = kNegativeSize,
     .rule = Rule::kNotNegative},
    {.name = "lVisible", .type = Type::kLogical},
    {.name = "lLocked", .type = Type::kLogical},
    {.name = "lSelected", .type = Type::kLogical},
    {.name = "nLayerId", .type = Type::kInteger},
    {.name = "nZIndex", .type = Type::kNumber},
    {.name = "cBorderColor", .type = Type::kText, .otherwise = kAsWritten, .rule = Rule::kColour},
    {.name = "cBorderColorFormula", .type = Type::kText, .formula = true},
    {.name = "nBorderWidth", .type = Type::kNumber},
    {.name = "lBorderTop", .type = Type::kLogical},
    {.name = "lBorderRight", .type = Type::kLogical},
    {.name = "lBorderBottom", .type = Type::kLogical},
    {.name = "lBorderLeft", .type = Type::kLogical},
    {.name = "cBackgroundColor",
     .type = Type::kText,
     .otherwise = kAsWritten,
     .rule = Rule::kColour},
    {.name = "cBackgroundColorFormula", .type = Type::kText, .formula = true},
    {.name = "cFillStyle", .type = Type::kText},
    {.name = "nPattern", .type = Type::kNumber},
    {.name = "cFillColor2", .type = Type::kText, .otherwise = kAsWritten, .rule = Rule::kColour},
    {.name = "cFillColor2Formula", .type = Type::kText, .formula = true},
    {.name = "cFillColor3", .type = Type::kText, .otherwise = kAsWritten, .rule = Rule::kColour},
    {.name = "cFillColor3Formula", .type = Type::kText, .formula = true},
    {.name = "nFillOpacity", .type = Type::kNumber},
    {.name = "nFillGradientFactor", .type = Type::kNumber},
    {.name = "nRounded", .type = Type::kNumber},
    {.name = "nShadowSize", .type = Type::kNumber},
    {.name = "nShadowTransparency", .type = Type::kNumber},
    {.name = "cShadowColor", .type = Type::kText, .otherwise = kAsWritten, .rule = Rule::kColour},
    {.name = "cShadowColorFormula", .type = Type::kText, .formula = true},
    {.name = "nRotation", .type = Type::kNumber},
    {.name = "nOpacity", .type = Type::kNumber},
    {.name = "cCondition", .type = Type::kText, .formula = true},
    {.name = "nPaddingTop", .type = Type::kNumber},
    {.name = "nPaddingRight", .type = Type::kNumber},
    {.name = "nPaddingBottom", .type = Type::kNumber},
    {.name = "nPaddingLeft", .type = Type::kNumber},
    {.name = "nKx12LinkID", .type = Type::kNumber},
    {.name = "nKx12LinkToID", .type = Type::kNumber},
    {.name = "nKx12LinkMode", .type = Type::kNumber},
    {.name = "nKx12GroupId", .type = Type::kNumber},
    {.name = "lKx12WrapBefore", .type = Type::kLogical},
};

// The key that names an object's kind, which decides the object's place.
inline constexpr const Key& kObjectType = kObjectKeys[2];
// Inserting a key ahead of cType would make kObjectType name another key; this check stops the
// build instead.
static_assert(kObjectType.name == "cType");

// Read folded, so " Wrap " matches "wrap".
inline constexpr std::string_view kFitModes[] = {"wrap", "truncate", "shrink", "condense"};
// cTextAlign gives no reading, so these match only as written, in lower case.
inline constexpr std::string_view kAligns[] = {"left", "center", "right", "justify"};
// The engine also takes "inferior" and "centro"; the guide names the other four.
inline constexpr std::string_view kTextVerticalAligns[] = {"top",    "center",   "middle",
                                                           "bottom", "inferior", "centro"};
// The `otherwise` of the three kHexColour keys.
inline constexpr std::string_view kBlack = "it draws black (\"#000000\")";
// The text keys of TText and TFormattedText. Each font style has a plain logical key and a formula
// key beside it.
inline constexpr Key kTextKeys[] = {
    {.name = "cText", .type = Type::kText, .formula = true},
    {.name = "cFontFamily", .type = Type::kText},
    {.name = "nFontSize", .type = Type::kNumber},
    {.name = "cFontSizeFormula", .type = Type::kText, .formula = true},
    {.name = "nFontOutPrecision", .type = Type::kInteger},
    {.name = "nFontPitchAndFamily", .type = Type::kInteger},
    {.name = "lFontBold", .type = Type::kLogical},
    {.name = "cFontBoldFormula", .type = Type::kText, .formula = true},
    {.name = "lFontItalic", .type = Type::kLogical},
    {.name = "cFontItalicFormula", .type = Type::kText, .formula = true},
    {.name = "lFontUnderline", .type = Type::kLogical},
    {.name = "cFontUnderlineFormula", .type = Type::kText, .formula = true},
    {.name = "lFontStrikeout", .type = Type::kLogical},
    {.name = "cFontStrikeoutFormula", .type = Type::kText, .formula = true},
    {.name = "cTextFitMode", .type = Type::kText, .values = kFitModes, .reading = Reading::kFolded},
    {.name = "lTextWrap", .type = Type::kLogical},
    {.name = "lForceWrap", .type = Type::kLogical},
    {.name = "lAllowPageBreak", .type = Type::kLogical},
    {.name = "nLineSpacing", .type = Type::kNumber},
    {.name = "nParagraphSpacing", .type = Type::kNumber},
    {.name = "lKeepEmptyParagraphs", .type = Type::kLogical},
    {.name = "lTextAdjusted", .type = Type::kLogical},
    {.name = "lTrimSpaces", .type = Type::kLogical},
    {.name = "cTextFlowGroup", .type = Type::kText},
    {.name = "nTextFlowOrder", .type = Type::kInteger},
    {.name = "nTextFlowLineHeight", .type = Type::kNumber},
    {.name = "cTextColor", .type = Type::kText, .otherwise = kBlack, .rule = Rule::kHexColour},
    {.name = "cTextColorFormula", .type = Type::kText, .formula = true},
    {.name = "nTextOpacity", .type = Type::kNumber},
    {.name = "cTextAlign", .type = Type::kText, .values = kAligns},
    {.name = "nTextDecimalPosition", .type = Type::kNumber},
    {.name = "cTextVerticalAlign",
     .type = Type::kText,
     .values = kTextVerticalAligns,
     .reading = Reading::kFolded,
     .otherwise = "read as \"top\""},
    {.name = "cKx12SourceType", .type = Type::kText},
    {.name = "cKx12SourceJson", .type = Type::kText},
};

// The one group a formatted text adds after kObjectKeys and kTextKeys.
inline constexpr Key kFormattedTextKeys[] = {
    {.name = "aRichTextRuns",
     .type = Type::kList,
     .below = Below::kPlace,
     .place = &kRun,
     .element = "run"},
};

// A rich text's choices; unlike kTextVerticalAligns, "middle" is not among them.
inline constexpr std::string_view kVerticalAligns[] = {"top", "center", "bottom"};
inline constexpr std::string_view kOverflows[] = {"hidden", "visible"};
// A rich text's own keys after the base keys, with no font keys of its own.
inline constexpr Key kRichTextKeys[] = {
    {.name = "cContent", .type = Type::kText, .formula = true},
    {.name = "cVerticalAlign",
     .type = Type::kText,
     .values = kVerticalAligns,
     .reading = Reading::kFolded,
     .otherwise = "read as \"top\""},
    {.name = "cOverflow",
     .type = Type::kText,
     .values = kOverflows,
     .reading = Reading::kLowered,
     .otherwise = "read as \"hidden\""},
};

// cOrientation gives no reading and no `otherwise`, so it is compared as written.
inline constexpr std::string_view kOrientations[] = {"horizontal", "vertical"};
inline constexpr std::string_view kLineStyles[] = {"solid", "dash", "dot"};
// In kLineObject these stand in `keys`, ahead of the base keys in `more`.
inline constexpr Key kLineObjectKeys[] = {
    // A line's colour cannot be transparent: this key is found before the base's.
    {.name = "cBorderColor", .type = Type::kText, .otherwise = kBlack, .rule = Rule::kHexColour},
    {.name = "cOrientation", .type = Type::kText, .values = kOrientations},
    {.name = "cLineStyle", .type = Type::kText, .values = kLineStyles, .openValues = true},
};

// Read folded; any other word is read as "auto".
inline constexpr std::string_view kSourceTypes[] = {"auto", "datos"};
// Open: other fit words are the viewer's, and only near misses are told.
inline constexpr std::string_view kFits[] = {"contain", "cover", "fill"};
inline constexpr Key kImageKeys[] = {
    {.name = "cSource", .type = Type::kText, .formula = true},
    {.name = "cSourceType",
     .type = Type::kText,
     .values = kSourceTypes,
     .reading = Reading::kFolded,
     .otherwise = "read as \"auto\""},
    {.name = "lKeepRatio", .type = Type::kLogical},
    {.name = "cFit", .type = Type::kText, .values = kFits, .openValues = true},
};

// QR and QRCODE, like EAN128 and GS1128, are listed separately. Under kAlnum, "qr-code" still
// matches QRCODE.
inline constexpr std::string_view kBarcodeTypes[] = {"EAN13",  "EAN8", "CODE128", "EAN128",
                                                     "GS1128", "QR",   "QRCODE",  "DATAMATRIX"};
// A barcode carries its own font keys rather than kTextKeys, and its cColor must be #rrggbb.
inline constexpr Key kBarcodeKeys[] = {
    {.name = "cContent", .type = Type::kText, .formula = true},
    {.name = "cBarcodeType",
     .type = Type::kText,
     .values = kBarcodeTypes,
     .reading = Reading::kAlnum,
     .otherwise = "the barcode shows an error"},
    {.name = "lShowText", .type = Type::kLogical},
    {.name = "lTrimSpaces", .type = Type::kLogical},
    {.name = "cColor", .type = Type::kText, .otherwise = kBlack, .rule = Rule::kHexColour},
    {.name = "cColorFormula", .type = Type::kText, .formula = true},
    {.name = "cFontFamily", .type = Type::kText},
    {.name = "nFontSize", .type = Type::kNumber},
    {.name = "cFontSizeFormula", .type = Type::kText, .formula = true},
    {.name = "lFontBold", .type = Type::kLogical},
    {.name = "cFontBoldFormula", .type = Type::kText, .formula = true},
    {.name = "lFontItalic", .type = Type::kLogical},
    {.name = "cFontItalicFormula", .type = Type::kText, .formula = true},
    {.name = "lFontUnderline", .type = Type::kLogical},
    {.name = "cFontUnderlineFormula", .type = Type::kText, .formula = true},
    {.name = "lFontStrikeout", .type = Type::kLogical},
    {.name = "cFontStrikeoutFormula", .type = Type::kText, .formula = true},
};

inline constexpr std::string_view kChartKinds[] = {"chart", "crosstab"};
// A chart's definition lies beneath hChartSpec, in the open kChartSpec place.
inline constexpr Key kChartKeys[] = {
    {.name = "cChartKind", .type = Type::kText, .values = kChartKinds, .openValues = true},
    {.name = "hChartSpec", .type = Type::kMap, .below = Below::kPlace, .place = &kChartSpec},
    {.name = "cKx12SourceJson", .type = Type::kText},
};

// Shared by a table's cHeightMode and the document's cPaperHeightMode, both read folded with
// "fixed" as their fallback.
inline constexpr std::string_view kHeightModes[] = {"fixed", "content"};
// hSections holds all five sections. hHeader is a single header section beside it, entering
// kHeader directly.
inline constexpr Key kTableKeys[] = {
    {.name = "hSections", .type = Type::kMap, .below = Below::kPlace, .place = &kSections},
    {.name = "cPageBreakCondition", .type = Type::kText, .formula = true},
    {.name = "lFixedSeparators", .type = Type::kLogical},
    {.name = "lFooterOnBottom", .type = Type::kLogical},
    {.name = "cHeightMode",
     .type = Type::kText,
     .values = kHeightModes,
     .reading = Reading::kFolded,
     .otherwise = "read as \"fixed\""},
    {.name = "hHeader",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kSection,
     .enters = kHeader},
    {.name = "hGroup", .type = Type::kMap, .below = Below::kPlace, .place = &kGroup},
};

// Each object place joins the base keys with the kind's own; kRectangleObject and kEllipseObject
// have only the base keys.
inline constexpr Place kTextObject{"TText", kObjectKeys, kTextKeys};
inline constexpr Place kFormattedTextObject{"TFormattedText", kObjectKeys, kTextKeys,
                                            kFormattedTextKeys};
inline constexpr Place kRichTextObject{"richText", kObjectKeys, kRichTextKeys};
// The kind's keys stand first here, so its black, #rrggbb cBorderColor takes the place of the base
// one.
inline constexpr Place kLineObject{"TLine", kLineObjectKeys, kObjectKeys};
inline constexpr Place kRectangleObject{"TRectangle", kObjectKeys};
inline constexpr Place kEllipseObject{"TEllipse", kObjectKeys};
inline constexpr Place kImageObject{"TImage", kObjectKeys, kImageKeys};
inline constexpr Place kBarcodeObject{"TBarcode", kObjectKeys, kBarcodeKeys};
inline constexpr Place kChartObject{"TChart", kObjectKeys, kChartKeys};
inline constexpr Place kTableObject{"TTable", kObjectKeys, kTableKeys};

// The place of each object kind ("cType"), the kinds a cell may hold first.
struct Kind {
  // Compared against an object's cType.
  std::string_view type;
  const Place* place;
  // True only for the four kinds a table cell may hold, matching kCellKinds.
  bool inCell;
};
// The four in-cell kinds come first, in kCellKinds order, before the six kinds allowed only as
// report objects.
inline constexpr Kind kKinds[] = {
    {"TText", &kTextObject, true},
    {"richText", &kRichTextObject, true},
    {"TBarcode", &kBarcodeObject, true},
    {"TImage", &kImageObject, true},
    {"TFormattedText", &kFormattedTextObject, false},
    {"TLine", &kLineObject, false},
    {"TRectangle", &kRectangleObject, false},
    {"TEllipse", &kEllipseObject, false},
    {"TChart", &kChartObject, false},
    {"TTable", &kTableObject, false},
};

// ---------------------------------------------------------------------------
// The document

inline constexpr Key kVariableKeys[] = {
    {.name = "tipo", .type = Type::kText},
    {.name = "formula", .type = Type::kText, .formula = true},
};
// Each named entry of the document's hUserVars and hAcumVars.
inline constexpr Place kVariable{"variable", kVariableKeys};

// cFlow gives no reading, so "Row" is not "row" and is read as "row" only through its `otherwise`.
inline constexpr std::string_view kFlows[] = {"row", "column"};
// The document's hLabelLayout. Counts are integers, while sizes, margins, gaps and offsets are
// numbers.
inline constexpr Key kLabelLayoutKeys[] = {
    {.name = "nLabelWidth", .type = Type::kNumber},
    {.name = "nLabelHeight", .type = Type::kNumber},
    {.name = "nColumns", .type = Type::kInteger},
    {.name = "nRows", .type = Type::kInteger},
    {.name = "nMarginLeft", .type = Type::kNumber},
    {.name = "nMarginTop", .type = Type::kNumber},
    {.name = "nGapHorizontal", .type = Type::kNumber},
    {.name = "nGapVertical", .type = Type::kNumber},
    {.name = "cFlow", .type = Type::kText, .values = kFlows, .otherwise = "read as \"row\""},
    {.name = "cLabelFormat", .type = Type::kText},
    {.name = "nPrintOffsetX", .type = Type::kNumber},
    {.name = "nPrintOffsetY", .type = Type::kNumber},
};
inline constexpr Place kLabelLayout{"label layout", kLabelLayoutKeys};

// Each entry of hLayers, whether that is a map or a list.
inline constexpr Key kLayerKeys[] = {
    {.name = "nId", .type = Type::kInteger},
    {.name = "cName", .type = Type::kText},
    {.name = "cCondition", .type = Type::kText, .formula = true},
    {.name = "lDesignerVisible", .type = Type::kLogical},
    {.name = "cColor", .type = Type::kText},
};
inline constexpr Place kLayer{"layer", kLayerKeys};

// The document's hLogicalDocumentBreak, read by the engine and not written back by its Save.
inline constexpr Key kBreakKeys[] = {
    {.name = "cDetailGroup", .type = Type::kText},
    {.name = "aFields", .type = Type::kList, .rule = Rule::kBreakFields},
    {.name = "cSourceExpression", .type = Type::kText},
};
inline constexpr Place kBreak{"logical-document break", kBreakKeys};

inline constexpr std::string_view kDocumentKinds[] = {"report", "label"};
// Read folded and open, so " A4 " matches "a4", while unlisted formats are the viewer's and only
// near misses are told.
inline constexpr std::string_view kPaperFormats[] = {"a4",        "a5",        "letter",
                                                     "ticket-80", "ticket-58", "custom"};
inline constexpr std::string_view kOrientationsOfPaper[] = {"portrait", "landscape"};
// The keys at the top of a template. aObjects leads to every report object, and tables lead down
// to sections, lines and cells.
inline constexpr Key kDocumentKeys[] = {
    {.name = "cType", .type = Type::kText},
    {.name = "cFormatVersion", .type = Type::kText},
    {.name = "cTemplateId", .type = Type::kText},
    {.name = "cTemplateName", .type = Type::kText},
    {.name = "cDocumentKind",
     .type = Type::kText,
     .values = kDocumentKinds,
     .reading = Reading::kFolded,
     .otherwise = "read as \"report\""},
    {.name = "cPaperFormat",
     .type = Type::kText,
     .values = kPaperFormats,
     .reading = Reading::kFolded,
     .openValues = true},
    {.name = "cPaperOrientation",
     .type = Type::kText,
     .values = kOrientationsOfPaper,
     .reading = Reading::kFolded,
     .otherwise = "read as \"portrait\""},
    {.name = "tModifiedAt", .type = Type::kText},
    {.name = "cFileName", .type = Type::kText},
    {.name = "nPaperWidth", .type = Type::kNumber},
    {.name = "nPaperHeight", .type = Type::kNumber},
    {.name = "cPaperHeightMode",
     .type = Type::kText,
     .values = kHeightModes,
     .reading = Reading::kFolded,
     .otherwise = "read as \"fixed\""},
    {.name = "nDesignHeight", .type = Type::kNumber},
    {.name = "nContinuousBottomMargin", .type = Type::kNumber},
    {.name = "lShowGrid", .type = Type::kLogical},
    {.name = "hUserVars", .type = Type::kMap, .below = Below::kNamed, .place = &kVariable},
    {.name = "hAcumVars", .type = Type::kMap, .below = Below::kNamed, .place = &kVariable},
    {.name = "hImportMetadata", .type = Type::kMap},
    {.name = "hLabelLayout", .type = Type::kMap, .below = Below::kPlace, .place = &kLabelLayout},
    {.name = "hLayers",
     .type = Type::kMapOrList,
     .below = Below::kNamed,
     .place = &kLayer,
     .element = "layer"},
    {.name = "hLogicalDocumentBreak",
     .type = Type::kMap,
     .below = Below::kPlace,
     .place = &kBreak,
     .readOnly = true},
    {.name = "aObjects", .type = Type::kList, .below = Below::kObject, .element = "object"},
};
// The root place the checker starts from; every other place in this file is reached from it
// through `place` or kKinds.
inline constexpr Place kDocument{"template", kDocumentKeys};

}  // namespace schema
