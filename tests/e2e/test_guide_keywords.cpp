// The user guide names every keyword that the section parsers accept: the
// keyword and value tables are read from the parsers' sources and each entry
// must begin a word in backquotes in the guide's chapter of that section (a
// value may also follow the "=" of such a word). CONSTRAINTS and LABELS have
// statement forms rather than keyword tables. A keyword added
// to a parser without a line in the guide fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/item_kind.h"
#include "support/test_support.h"

namespace {

std::string source(const std::string& rel) { return vt_test::slurp(vt_test::source_path(rel)); }

// The two-character strings of the initializer of the array `decl` (for example
// "MASKEY[NKEY]") in a source file; the placeholder "XX" is left out.
// The model codes of the SIMULATION true-value table, from the item kinds' rows.
std::vector<std::string> true_table_codes() {
  std::vector<std::string> codes;
  for (const auto& r : vt::ITEM_KINDS)
    if (*r.true_code != '\0') codes.emplace_back(r.true_code);
  return codes;
}

std::vector<std::string> table(const std::string& file, const std::string& decl) {
  const std::string text = source(file);
  const auto at = text.find(decl + " = {");
  if (at == std::string::npos) return {};
  const auto end = text.find("};", at);
  std::vector<std::string> keys;
  const std::regex two("\"([A-Z0-9]{2})\"");
  const std::string body = text.substr(at, end - at);
  for (std::sregex_iterator m(body.begin(), body.end(), two), e; m != e; ++m)
    if ((*m)[1] != "XX") keys.push_back((*m)[1]);
  return keys;
}

// The two-character strings compared with `lhs` (as in `k == "XF"`) in the
// text of a source file from `from` up to the next function start at column 0.
std::vector<std::string> compared(const std::string& file, const std::string& lhs, const std::string& from = "") {
  std::string text = source(file);
  if (!from.empty()) {
    const auto at = text.find(from);
    if (at == std::string::npos) return {};
    text = text.substr(at, text.find("\n}\n", at) - at);
  }
  std::vector<std::string> keys;
  const std::regex two(lhs + " == \"([A-Z0-9]{2})\"");
  for (std::sregex_iterator m(text.begin(), text.end(), two), e; m != e; ++m)
    if ((*m)[1] != "XX") keys.push_back((*m)[1]);
  return keys;
}

// The words in backquotes of the guide's chapter "## The <name> section".
std::vector<std::string> chapter_words(const std::string& guide, const std::string& name) {
  const auto at = guide.find("\n## The " + name + " section\n");
  if (at == std::string::npos) return {};
  const auto end = guide.find("\n## ", at + 1);
  const std::string ch = guide.substr(at, end - at);
  std::vector<std::string> words;
  for (auto p = ch.find('`'); p != std::string::npos; p = ch.find('`', p + 1)) {
    const auto q = ch.find('`', p + 1);
    if (q == std::string::npos) break;
    words.push_back(ch.substr(p + 1, q - p - 1));
    p = q;
  }
  return words;
}

}  // namespace

TEST(GuideKeywords, EveryParserKeywordIsInItsChapter) {
  const std::string guide = source("docs/USER_GUIDE.md");
  const struct {
    const char* chapter;
    std::vector<std::string> keys;
  } tables[] = {
      {"SPECIFICATION", table("src/control/setup_section.cpp", "MASKEY[NKEY]")},
      {"SPECIFICATION", table("src/control/setup_section.cpp", "CODES[6]")},  // MISSING= codes
      {"MODEL", table("src/control/model_section.cpp", "MASKEY[NKEY]")},
      {"FACTOR", table("src/control/model_section.cpp", "ROTKEY[14]")},  // ROTATE= of MODEL takes FACTOR's words
      {"OUTPUT", table("src/control/outprint.cpp", "OUTKEY[18]")},
      {"PRINT", table("src/control/outprint.cpp", "PRTKEY[14]")},
      {"SAVE", table("src/control/save.cpp", "SAVKEY[12]")},
      {"FACTOR", table("src/control/factor_section.cpp", "MASKEY[30]")},
      {"FACTOR", table("src/control/factor_section.cpp", "SUBKEY[30]")},
      {"STATISTICS", table("src/control/varstat.cpp", "MASKEY[30]")},
      {"DIF", table("src/control/varstat.cpp", "MASKEY[6]")},
      {"VARIANCES", compared("src/control/varstat.cpp", "key", "void subvar(")},
      {"VARIANCES", compared("src/control/varstat.cpp", "code", "void subvar(")},
      {"SIMULATION", table("src/control/simulation_section.cpp", "MASKEY[24]")},
      {"SIMULATION", true_table_codes()},  // model codes of the true-value table
      {"EQUATE", compared("src/control/equate_section.cpp", "k")},
  };
  for (const auto& t : tables) {
    ASSERT_FALSE(t.keys.empty()) << "no keyword table read for " << t.chapter;
    const auto words = chapter_words(guide, t.chapter);
    ASSERT_FALSE(words.empty()) << "no chapter \"## The " << t.chapter << " section\"";
    for (const auto& k : t.keys) {
      bool found = false;
      for (const auto& w : words) found = found || w.rfind(k, 0) == 0 || w.find("=" + k) != std::string::npos;
      EXPECT_TRUE(found) << t.chapter << ": keyword or value " << k << " is not in the guide";
    }
  }
  // TECHNICAL keywords are told apart by their first letter.
  const std::regex letters("MASKEY = \"([A-Z]+)\"");
  std::smatch m;
  const std::string tech = source("src/control/technical.cpp");
  ASSERT_TRUE(std::regex_search(tech, m, letters));
  const auto words = chapter_words(guide, "TECHNICAL");
  for (char c : std::string(m[1])) {
    bool found = false;
    for (const auto& w : words) found = found || (!w.empty() && w[0] == c && w.find('=') != std::string::npos);
    EXPECT_TRUE(found) << "TECHNICAL: keyword " << c << "... is not in the guide";
  }
}

// Every section name that the model-file reader knows is named in the guide.
TEST(GuideKeywords, EverySectionNameIsInTheGuide) {
  const std::string guide = source("docs/USER_GUIDE.md");
  const std::string reader = source("src/control/reader.cpp");
  const auto at = reader.find("SECNAM[27] = {");
  ASSERT_NE(at, std::string::npos);
  const std::string body = reader.substr(at, reader.find("};", at) - at);
  const std::regex name("\"([A-Z ]+)\"");
  std::set<std::string> names;
  for (std::sregex_iterator i(body.begin(), body.end(), name), e; i != e; ++i) names.insert((*i)[1]);
  EXPECT_EQ(names.size(), 27u);
  for (const auto& n : names) EXPECT_NE(guide.find("/" + n), std::string::npos) << "section /" << n;
}
