// What the example hosts share: sending a job's data from a data file,
// writing a rendered page as a viewer would draw it, one line per object,
// and writing template and page text to a terminal.
#pragma once

#include <kxengine/TKXEngine.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kx::examples {

// Reads a whole regular file of at most 64 MiB; false when it cannot be read,
// and then, when the system would not let it be read (no descriptor or memory
// left, a permission), its words in `why` (else "" there).
bool ReadFile(const std::string& path, std::string& text, std::string* why = nullptr);

// A value of a data file as the engine is sent it: a typed value {"tipo",
// "valor"} stands for its "valor".
Value Plain(const Value& v);

// Sends a job's data, given in the form the console program's data file has:
//   {"DataVar": {"GROUP": {"field": value, ...}, ...},
//    "DetalleVar": {"GROUP": [{"field": value, ...}, ...], ...}}
// every DataVar group through SendDataVar, every DetalleVar record through
// SendDetalle, in order. A value may be a typed value {"tipo", "valor"}: its
// "valor" is sent. The job must be open.
void SendData(TKXEngine& engine, const Value& data);

// At most `chars` characters of a text, "..." after them when it is longer; a
// character of several bytes is never split.
std::string Cut(std::string_view text, size_t chars);

// A text as it may reach a terminal: every byte of a control character (C0,
// DEL, C1), of a character that changes the direction of the text after it
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) or separates
// lines (U+2028, U+2029), of a backslash, and every byte that forms no UTF-8
// character is written as \xNN (lower-case hex), so that a template or its
// data can neither move the cursor, set the window's title, start a line of
// its own nor show other text than it holds, and an escape written in it
// cannot pass for one of these; printable UTF-8 stays as it is.
std::string Escaped(std::string_view text);

// One rendered object as one line: its kind, id, box in mm and what it shows.
std::string DescribeObject(const Value& object);

// Every page of the document: a line per page, then a line per object.
std::string DescribePages(TDocumentoRenderizable& document);

}  // namespace kx::examples
