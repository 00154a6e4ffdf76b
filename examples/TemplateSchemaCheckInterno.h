// What the sources of the template check share (TemplateSchemaCheck.cpp walks
// the schema): the words of a finding.
//  - TemplateSchemaCheckWords.cpp: what was probably meant, how a finding quotes.
#pragma once

#include <kxengine/TKXEngine.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kx::examples::check {

// ---- Words

// The documented word nearest to one written, or "" when none is near: the
// same word in other letter case, one or two slips away, or one it shortens.
std::string Nearest(std::string_view written, const std::vector<std::string_view>& words);
std::string DidYouMean(const std::string& near);
// What a finding shows of a text it quotes: its first characters, so that a
// finding stays a line whatever the template holds.
std::string Shown(std::string_view text);
// A word in double quotes, shown as above.
std::string Quoted(std::string_view word);
// A number of millimetres as a reader writes it: 12, 12.5, 12.25.
std::string Mm(double mm);
// A number written as a text: digits, one decimal point or comma, a sign.
bool IsNumberText(std::string_view text);

}  // namespace kx::examples::check
