// The words of a finding: what was probably meant, and how a finding quotes.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "ExampleHost.h"
#include "TemplateSchemaCheckInterno.h"

namespace kx::examples::check {

namespace {

// A slip shows in a word's first characters: a long word is compared by
// these alone, so that a key of a megabyte costs what a short one does.
constexpr size_t kComparedChars = 48;
// What a finding quotes of a word.
constexpr size_t kQuotedChars = 60;

// Edits between two words (a letter missed, added, changed, or two swapped),
// each at most kComparedChars long.
size_t Distance(std::string_view a, std::string_view b) {
  // Three rows of the table: the transposition looks two rows back.
  std::array<std::array<size_t, kComparedChars + 1>, 3> rows{};
  for (size_t j = 0; j <= b.size(); ++j) rows[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    auto& row = rows[i % 3];
    const auto& up = rows[(i - 1) % 3];
    const auto& twoUp = rows[(i + 1) % 3];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({up[j] + 1, row[j - 1] + 1, up[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], twoUp[j - 2] + 1);
    }
  }
  return rows[a.size() % 3][b.size()];
}

// "ncols" shortens "ncolumns": its letters in order, the first and last the same.
bool Abbreviates(std::string_view shortWord, std::string_view word) {
  if (shortWord.size() < 4 || shortWord.size() >= word.size() || shortWord[0] != word[0] ||
      shortWord.back() != word.back())
    return false;
  size_t at = 0;
  for (char c : word)
    if (at < shortWord.size() && shortWord[at] == c) ++at;
  return at == shortWord.size();
}

}  // namespace

std::string Nearest(std::string_view written, const std::vector<std::string_view>& words) {
  const std::string w = Lower(written.substr(0, kComparedChars));
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (std::string_view candidate : words) {
    const size_t slips = std::max(written.size(), candidate.size()) >= 8 ? 2 : 1;
    const size_t apart =
        std::max(written.size(), candidate.size()) - std::min(written.size(), candidate.size());
    const bool shortWords = written.size() <= kComparedChars && candidate.size() <= kComparedChars;
    // Lengths further apart than the slips allowed: a shortening of a short word at most.
    const bool near = apart <= slips;
    if (!near && !(shortWords && written.size() < candidate.size())) continue;
    const std::string c = Lower(candidate.substr(0, kComparedChars));
    const bool shortens = !near && Abbreviates(w, c);
    if (!near && !shortens) continue;
    const size_t d = Distance(w, c);
    if ((d <= slips || shortens) && d < bestDistance) {
      best = std::string(candidate);
      bestDistance = d;
    }
  }
  return best;
}

std::string DidYouMean(const std::string& near) {
  return near.empty() ? "" : "; did you mean " + Quoted(near) + "?";
}

std::string Shown(std::string_view text) {
  return Cut(text, kQuotedChars);
}

std::string Quoted(std::string_view word) {
  std::string quoted(1, '"');
  quoted.append(Shown(word)).push_back('"');
  return quoted;
}

std::string Mm(double mm) {
  char text[400];  // room for the largest double's digits
  std::snprintf(text, sizeof text, "%.2f", mm);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

bool IsNumberText(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  bool digit = false, point = false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace kx::examples::check
