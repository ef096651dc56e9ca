// Damaged input, run through the program: model files and data files of a few
// small runs (the shipped example among them) are mutated with a fixed seed
// (truncation, duplicated, swapped and dropped lines, huge, negative and zero
// numbers, broken FORMAT statements, empty data, non-numeric fields, binary
// bytes, CRLF line ends), and each is run with a bound on its time. Whatever the
// damage, the program ends by itself with one of its own statuses, raises no
// signal and no sanitizer report, and leaves the model, data and other input
// files as they were. Hostile statements name outputs after inputs and after
// each other and give numbers out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct Seed {
  std::string name, model, data;
  // Further input files of the run (parameter forms, the stylesheet template),
  // written beside the model file and checked unchanged after the run.
  std::vector<std::pair<std::string, std::string>> files = {};
};

// A subject covariate (F4.1) before five items with three categories.
std::string covariate_data() {
  std::mt19937 gen(13);
  std::string d;
  for (int c = 0; c < 150; ++c) {
    const unsigned x = gen() % 90;
    const unsigned ability = (x / 30 + gen() % 2) % 3;
    d += std::to_string(x / 10) + std::to_string(x % 10) + ".5 ";
    for (int i = 0; i < 5; ++i) d += char('0' + (gen() % 4 == 0 ? gen() % 3 : ability));
    d += '\n';
  }
  return d;
}

std::string form(const char* prefix, double shift) {
  std::string f = "ITEMNAME,BETA(B),ALPHA\n";
  for (int i = 0; i < 5; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%s%d,%12.8f,%12.8f\n", prefix, i + 1, -1.0 + 0.5 * i + shift, 0.8 + 0.1 * i);
    f += line;
  }
  return f;
}

// Five items with three categories, drawn from a fixed generator.
std::string graded_data() {
  std::mt19937 gen(11);
  std::string d;
  for (int c = 0; c < 200; ++c) {
    const unsigned ability = gen() % 3;
    for (int i = 0; i < 5; ++i) d += char('0' + (gen() % 4 == 0 ? gen() % 3 : ability));
    d += '\n';
  }
  return d;
}

std::string replace_once(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

std::vector<Seed> seeds() {
  const std::string demo_dat = vt_test::slurp(vt_test::source_path("examples/demo.dat"));
  std::string demo_inp = vt_test::slurp(vt_test::source_path("examples/demo.inp"));
  return {
      {"demo", demo_inp, demo_dat},
      {"graded",
       "/TITLE\ngraded items\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=5;\nCASES=200;\nFORMAT=(5F1.0);\n"
       "/MODEL\nGR=ALL;\nESTIMATION=MML;\nTR=EAP;\nPL='items.plt';\n/TECHNICAL\nQ=(4,11);\nIT=40;\n"
       "/PRINT\nDE=4;\n/END\n",
       graded_data()},
      {"factor",
       "/TITLE\nstatistics and factors\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=10;\nCASES=500;\n"
       "FORMAT=(10F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/STATISTICS\nCOR=YES;\n"
       "/FACTOR\nMATRIX=CO;\nFACTORS=1;\n/END\n",
       demo_dat},
      {"mokken",
       "/TITLE\nMokken run\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=5;\nCASES=200;\nFORMAT=(5F1.0);\n"
       "MISSING=SK;\n/MODEL\nMOKKEN=ALL;\nESTIMATION=MOKKEN;\n/END\n",
       graded_data()},
      {"mokken with a covariate and factors",
       "/TITLE\nMokken, covariate, factors\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=6;\nCASES=150;\n"
       "FORMAT=(F4.1,1X,5F1.0);\n/MODEL\nMOKKEN=ITEM2-ITEM6;\nESTIMATION=MOKKEN;\nSC=ITEM1;\n/FACTOR\nMATRIX=CO;\n"
       "FACTORS=2;\nROTATION=VA;\n/END\n",
       covariate_data()},
      {"bootstrap",
       "/TITLE\nbootstrap\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=5;\nCASES=200;\nFORMAT=(5F1.0);\n"
       "/MODEL\nGR=ALL;\nESTIMATION=MML;\n/SIMULATION\nTYPE=BOOT(100);\nREPLICATION=2;\nSEED=9;\nSAVE=SEPARATE;\n"
       "/TECHNICAL\nIT=20;\n/END\n",
       graded_data()},
      // Mistakes that once ended as a success with nothing done, and a
      // Monte-Carlo EM run whose grid asks for more than the work size.
      {"misspelled section header", replace_once(demo_inp, "/MODEL", "/MDOEL"), demo_dat},
      {"unknown estimation method", replace_once(demo_inp, "ESTIMATION=MML;", "ESTIMATION=MLL;"), demo_dat},
      {"constraint without item or parameter",
       replace_once(demo_inp, "/END", "/CONSTRAINTS\nG1=1.0;\nG1$2A1=1.0;\n/END"), demo_dat},
      {"more variables than format fields", replace_once(demo_inp, "VARIABLES=10;", "VARIABLES=15;"), demo_dat},
      {"Monte-Carlo EM of five factors",
       "/TITLE\nMCEM, five factors\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=5;\nCASES=200;\nFORMAT=(5F1.0);\n"
       "/MODEL\nGRADED=ALL;\nESTIMATION=MCEM;\nFACTORS=5;\nSEED=4711;\n/TECHNICAL\nIT=3;\n/END\n",
       graded_data()},
      // Figures that are not numbers or do not fit their fields, and subject
      // covariates among the items of a Mokken run with factors.
      {"Mokken with two covariates among the items",
       "/TITLE\nMokken, covariates, factors\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=6;\nCASES=150;\n"
       "FORMAT=(F4.1,1X,5F1.0);\n/MODEL\nMOKKEN=ALL;\nESTIMATION=MOKKEN;\nSC=ITEM1,ITEM2;\n/FACTOR\nMATRIX=CO;\n"
       "FACTORS=2;\nROTATION=VA;\n/END\n",
       covariate_data()},
      {"three cases with scores and local dependence",
       replace_once(replace_once(demo_inp, "CASES=500;", "CASES=3;"), "ESTIMATION=MML;",
                    "ESTIMATION=MML;\nTRAIT=EAP;\nTO=YES;\n/TECHNICAL\nLD=PH;"),
       demo_dat.substr(0, 33)},
      {"item DIF with a group of one case",
       replace_once(replace_once(demo_inp, "ESTIMATION=MML;", "ESTIMATION=MML;\n/DIF\nTEST=SI;\nAN=ITEM1-ITEM3;"),
                    "FORMAT=(10F1.0);", "FORMAT=(10F1.0);\nGROUP=ITEM10;"),
       demo_dat + "1011\n"},
      {"latent classes without degrees of freedom",
       "/TITLE\nclasses\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"
       "/MODEL\nBINARY=ITEM1-ITEM4;\nESTIMATION=LA;\nCLASS=4;\n/TECHNICAL\nIT=30;\n/END\n",
       demo_dat},
      {"MCMC with a long burn-in",
       replace_once(replace_once(demo_inp, "CASES=500;", "CASES=40;"), "ESTIMATION=MML;",
                    "ESTIMATION=MCMC;\nBURNIN=10000;\nSEED=7;"),
       demo_dat.substr(0, 440)},
      {"equating",
       "/TITLE\nequating\n/EQUATE\nXF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=X1-X3;\nYA=Y1-Y3;\nTR=MS;\n/END\n",
       "", {{"FORMX.PAR", form("X", 0.0)}, {"FORMY.PAR", form("Y", 0.3)}, {"xsl.tpl", "<xsl/>\n"}}},
      // A FACTOR section that leaves no factor, statistics that cannot be
      // computed, columns too narrow for their figures, an implausible form,
      // line ends of other systems and a replication run.
      {"factor section leaving no factor, with EAP scores",
       replace_once(demo_inp, "ESTIMATION=MML;", "ESTIMATION=MML;\nTRAIT=EAP;\n/FACTOR\nEIGEN=5;"), demo_dat},
      {"bootstrap of one replication",
       "/TITLE\nbootstrap\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=5;\nCASES=200;\nFORMAT=(5F1.0);\n"
       "/MODEL\nGR=ALL;\nESTIMATION=MML;\n/SIMULATION\nTYPE=BOOT;\nREPLICATION=1;\nSEED=9;\n/TECHNICAL\nIT=20;\n/END\n",
       graded_data()},
      {"jackknife of two replications",
       replace_once(replace_once(demo_inp, "CASES=500;", "CASES=30;"), "/END",
                    "/SIMULATION\nTYPE=JACKKNIFE;\nREPLICATION=2;\nSEED=9;\n/END"),
       demo_dat},
      {"bootstrap of three cases",
       replace_once(replace_once(demo_inp, "CASES=500;", "CASES=3;"), "/END",
                    "/SIMULATION\nTYPE=BOOT;\nREPLICATION=2;\nSEED=9;\n/END"),
       demo_dat.substr(0, 33)},
      {"eight digits", replace_once(demo_inp, "/END", "/TECHNICAL\nDIGITS=8;\n/END"), demo_dat},
      {"rating-scale plot",
       "/TITLE\nrating scale\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=5;\nCASES=200;\nFORMAT=(5F1.0);\n"
       "/MODEL\nRS=ALL;\nESTIMATION=MML;\nPL='rs.plt';\n/TECHNICAL\nIT=40;\n/END\n",
       graded_data()},
      {"equating form with a huge slope",
       "/TITLE\nequating\n/EQUATE\nXF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=X1-X3;\nYA=Y1-Y3;\nTR=MS;\n/END\n",
       "", {{"FORMX.PAR", replace_once(form("X", 0.0), "  0.90000000", "1E308")}, {"FORMY.PAR", form("Y", 0.3)}}},
      {"model file with CR line ends", std::regex_replace(demo_inp, std::regex("\n"), "\r"), demo_dat},
      {"replication run", vt_test::slurp(vt_test::source_path("examples/simulation.inp")), ""},
  };
}

// A fixed generator: the same mutations on every machine and every run.
struct Mutator {
  std::mt19937 gen{20261214};
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : gen() % n; }

  static std::vector<std::string> split(const std::string& t) { return vt_test::lines_of(t); }
  static std::string join(const std::vector<std::string>& v) {
    std::string t;
    for (const auto& l : v) t += l + '\n';
    return t;
  }

  // Replaces the k-th run of digits (any sign before it kept) with the text.
  std::string swap_number(const std::string& t, const std::string& with) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (std::isdigit(static_cast<unsigned char>(t[i])) && (i == 0 || !std::isdigit(static_cast<unsigned char>(t[i - 1]))))
        starts.push_back(i);
    if (starts.empty()) return t + with;
    const std::size_t s = starts[pick(starts.size())];
    std::size_t e = s;
    while (e < t.size() && std::isdigit(static_cast<unsigned char>(t[e]))) ++e;
    return t.substr(0, s) + with + t.substr(e);
  }

  // One mutation of kind k of the text (model file or data file).
  std::string mutate(const std::string& t, int k, std::string& what) {
    auto lines = split(t);
    switch (k) {
      case 0: {
        const std::size_t at = pick(t.size());
        what = "truncated at " + std::to_string(at);
        return t.substr(0, at);
      }
      case 1: {
        const std::size_t i = pick(lines.size());
        what = "line " + std::to_string(i + 1) + " duplicated";
        if (!lines.empty()) lines.insert(lines.begin() + long(i), lines[i]);
        return join(lines);
      }
      case 2: {
        const std::size_t i = pick(lines.size()), j = pick(lines.size());
        what = "lines " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " swapped";
        if (!lines.empty()) std::swap(lines[i], lines[j]);
        return join(lines);
      }
      case 3: {
        const std::size_t i = pick(lines.size());
        what = "line " + std::to_string(i + 1) + " dropped";
        if (!lines.empty()) lines.erase(lines.begin() + long(i));
        return join(lines);
      }
      case 4: {
        static const char* const numbers[] = {"99999999999999999999", "2147483648", "-7", "0", "-2147483649",
                                              "1E308", "0.0000001", "65536"};
        const std::string n = numbers[pick(std::size(numbers))];
        what = "a number replaced by " + n;
        return swap_number(t, n);
      }
      case 5: {
        std::string r = t;
        const std::size_t n = 1 + pick(12);
        for (std::size_t q = 0; q < n && !r.empty(); ++q) r[pick(r.size())] = char(pick(256));
        what = std::to_string(n) + " binary bytes";
        return r;
      }
      case 6: {
        std::string r;
        for (char ch : t) r += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        what = "CRLF line ends";
        return r;
      }
      case 7: {
        std::string r = t;
        const std::size_t n = 1 + pick(6);
        static const char junk[] = "x.-+E*=;,'()/ ";
        for (std::size_t q = 0; q < n && !r.empty(); ++q) r[pick(r.size())] = junk[pick(sizeof junk - 1)];
        what = std::to_string(n) + " non-numeric characters";
        return r;
      }
      case 8: {
        static const char* const hostile[] = {
            "VARIABLES=0;",      "VARIABLES=-3;",       "VARIABLES=2147483647;", "CASES=0;",
            "CASES=-1;",         "CASES=99999999999;",  "FACTORS=26;",           "FA=27;",
            "/TECHNICAL",        "Q=(4,150);",          "Q=(0.001,2);",          "IT=0;",
            "DATA='';",          "DATA='no/such.dat';", "DATA='m.inp';",         "PL='m.inp';",
            "PL='demo.dat';",    "PL='items.plt';",     "/SAVE",                 "FI='m.inp';CO=PA;",
            "FI='demo.dat';CO=PA;TY=TE;", "MISSING=SK;", "GR=ALL;",              "NR=ALL;",
            "BINARY=ITEM99;",    "BINARY=ITEM3-ITEM1;", "/END",                  "/PRINT",
            "TR=EAP;",           "TR=ML;",              "PV=YES;",               "DE=1E-300;",
            "/STATISTICS",       "/FACTOR",             "MATRIX=CO;",            "ESTIMATION=MCMC;",
            "ESTIMATION=LA;",    "CLASS=1;",            "LC=YES;",               "GROUPS=2;",
            // Outputs named as inputs and as each other, and numbers out of range.
            "PL='m.out';",       "PL='m.html';",        "PL='xsl.tpl';",         "PL='FORMX.PAR';",
            "FI='m.html';CO=PA;", "FI='m_theta.dat';CO=PA;", "DATA='SUMMARY.DAT';SAVE=SEPARATE;",
            "DATA='demo.dat';SAVE=SEPARATE;", "XF='m.out';", "BU=2147483647;", "BURN-IN=2147483647;",
            "LOADING=1E308;",    "CONVERGENCE=1E308;",  "Q=(1000,15);",          "CATEGORY=8;",
            "CATEGORY=3;",       "REPLICATION=2147483647;", "DE=1E300;",         "TO=YES;",
        };
        const std::string h = hostile[pick(std::size(hostile))];
        const std::size_t i = pick(lines.size() + 1);
        what = "\"" + h + "\" inserted before line " + std::to_string(i + 1);
        lines.insert(lines.begin() + long(i), h);
        return join(lines);
      }
      default: {
        const std::size_t i = pick(lines.size());
        what = "line " + std::to_string(i + 1) + " made long";
        if (!lines.empty()) lines[i] += std::string(3000, lines[i].empty() ? '9' : lines[i].back());
        return join(lines);
      }
    }
  }
};

constexpr int KINDS = 10;

// Model files whose FORMAT statement is broken in one of these ways.
const char* const BAD_FORMATS[] = {
    "FORMAT=(10F1.0;",      "FORMAT=();",           "FORMAT=(0F1.0);",          "FORMAT=(999999F1.0);",
    "FORMAT=(10F-1.0);",    "FORMAT=(10A1);",       "FORMAT=(T0,10F1.0);",      "FORMAT=(X,X,X,X,X,X,X,X,X,X,X,X);",
    "FORMAT=(10F1.0,/,/);", "FORMAT=(2147483647F1.0);", "FORMAT=(10(10(10F1.0)));", "FORMAT=(F99999999.0);",
    "FORMAT=(10F1.99);",    "FORMAT=((((;",          "FORMAT=(10I1);",           "FORMAT=(A8,9F1.0);",
};

struct Case {
  std::string label, model, data;
  std::vector<std::pair<std::string, std::string>> files = {};
  std::string out = "m.out";  // the listing's name (OUT=)
  long long file_limit = -1;  // no file may grow beyond this many bytes (-1: no limit)
  std::string in = "m.inp";   // the model file's name (IN=)
  bool refused = false;       // the run must be refused (a fatal stop before the analysis)
};

// The cases of one group: every mutation kind applied to the model file and to
// the data file of seed number `seed` (twice for the model file: the hostile
// statements are the richest kind), empty data, then a few double mutations.
// Each group has a generator of its own, so a group's cases do not depend on
// another group's.
// The generator's seed is fixed; VT_FUZZ_SEED in the environment picks another
// set of mutations for a longer search by hand.
unsigned base_seed() {
  const char* e = std::getenv("VT_FUZZ_SEED");
  return e != nullptr && *e != '\0' ? unsigned(std::strtoul(e, nullptr, 10)) : 20261214u;
}

std::vector<Case> seed_cases(std::size_t seed) {
  Mutator m;
  m.gen.seed(base_seed() + unsigned(seed));
  const auto all = seeds();
  const Seed& s = all[seed];
  std::vector<Case> out;
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < KINDS; ++k) {
      std::string what;
      const std::string model = m.mutate(s.model, k, what);
      out.push_back({s.name + " model: " + what, model, s.data, s.files});
      if (round == 1 && k != 8) continue;
      const std::string data = m.mutate(s.data, k, what);
      out.push_back({s.name + " data: " + what, s.model, data, s.files});
    }
  out.push_back({s.name + " data: empty", s.model, "", s.files});
  out.push_back({s.name + " data: one blank line", s.model, "\n", s.files});
  for (int q = 0; q < 4; ++q) {
    std::string w1, w2;
    const std::string model = m.mutate(s.model, int(m.pick(KINDS)), w1);
    const std::string data = m.mutate(s.data, int(m.pick(KINDS)), w2);
    out.push_back({s.name + " model: " + w1 + "; data: " + w2, model, data, s.files});
  }
  return out;
}

// The broken FORMAT statements, on the shipped example.
std::vector<Case> format_cases() {
  const Seed demo = seeds()[0];
  std::vector<Case> out;
  for (const char* f : BAD_FORMATS) {
    std::string model = demo.model;
    const auto at = model.find("FORMAT=(10F1.0);");
    model.replace(at, 16, f);
    out.push_back({std::string("demo model: ") + f, model, demo.data});
  }
  return out;
}

// Faults whose cause lies outside the input layers are listed here by their
// label, each with the fault it shows, until they are mended.
const char* const KNOWN_FAULTS[][2] = {
    {"", ""},
};

bool known_fault(const std::string& label) {
  for (const auto& k : KNOWN_FAULTS)
    if (k[0][0] != '\0' && label == k[0]) return true;
  return false;
}

bool sanitizer_report(const std::string& out) {
  return out.find("Sanitizer") != std::string::npos || out.find("runtime error:") != std::string::npos;
}

void run_cases(const std::vector<Case>& all) {
  ASSERT_GT(all.size(), 10u);
  for (const auto& c : all) {
    if (known_fault(c.label)) continue;
    vt_test::TempDir dir;
    vt_test::spit(dir.file("m.inp"), c.model);
    vt_test::spit(dir.file("demo.dat"), c.data);
    if (c.in != "m.inp") std::filesystem::create_directories(dir.file(c.in));
    for (const auto& [name, text] : c.files) vt_test::spit(dir.file(name), text);
    const std::vector<std::string> args{"IN=" + c.in, "OUT=" + c.out, "LEN=2000000"};
    const auto r = c.file_limit < 0 ? vt_test::run_veltrum_bounded(args, dir.path(), 60)
                                    : vt_test::run_veltrum_limited(args, dir.path(), c.file_limit);
    // The analysis, a fatal stop, input errors or a memory shortfall; every end
    // but the first says so in one line on standard error.
    EXPECT_TRUE(r.status >= 0 && r.status <= 3)
        << c.label << ": status " << r.status << (r.status == 124 || r.status == 137 ? " (no end in time)" : "")
        << "\n" << r.out.substr(0, 4000);
    if (r.status == 1) {
      // A fatal stop may name its cause; one that refuses OUT= before the
      // listing is opened, or whose listing could not be written, names no listing.
      const std::regex fatal("veltrum: fatal error(: [^\\n]*)?(, see " + std::regex_replace(c.out, std::regex("[.]"), "\\.") +
                             ")?\\n");
      EXPECT_TRUE(std::regex_match(r.err, fatal)) << c.label << ": " << r.err;
    } else if (r.status >= 2 && r.status <= 3) {
      static const char* const reason[] = {"", "fatal error", "input errors", "memory shortfall"};
      EXPECT_EQ(r.err, std::string("veltrum: ") + reason[r.status] + ", see " + c.out + "\n") << c.label;
    } else {
      EXPECT_EQ(r.err, "") << c.label;
    }
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out.substr(0, 2000);
    }
    EXPECT_FALSE(sanitizer_report(r.out)) << c.label << "\n" << r.out.substr(0, 6000);
    EXPECT_EQ(vt_test::slurp(dir.file("m.inp")), c.model) << c.label << ": the model file was changed";
    EXPECT_EQ(vt_test::slurp(dir.file("demo.dat")), c.data) << c.label << ": the data file was changed";
    for (const auto& [name, text] : c.files)
      EXPECT_EQ(vt_test::slurp(dir.file(name)), text) << c.label << ": " << name << " was changed";
    // A run that did its analysis wrote every file whole: each has the size it
    // has when the same run meets no limit (a file cut by the limit has just the
    // limit's bytes, which a whole file may also have).
    if (c.file_limit >= 0 && r.status == 0) {
      vt_test::TempDir free_dir;
      vt_test::spit(free_dir.file("m.inp"), c.model);
      vt_test::spit(free_dir.file("demo.dat"), c.data);
      for (const auto& [name, text] : c.files) vt_test::spit(free_dir.file(name), text);
      const auto whole = vt_test::run_veltrum_bounded(args, free_dir.path(), 60);
      EXPECT_EQ(whole.status, 0) << c.label << ": without the limit";
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.is_regular_file()) {
          const auto free_file = std::filesystem::path(free_dir.path()) / e.path().filename();
          ASSERT_TRUE(std::filesystem::exists(free_file)) << c.label << ": " << e.path();
          EXPECT_EQ(e.file_size(), std::filesystem::file_size(free_file)) << c.label << ": " << e.path();
        }
      }
    }
  }
}

// The shipped example, damaged anywhere but in its DATA statement, run with the
// listing named as its data file: refused before anything is written, however
// the rest of the model file reads.
std::vector<Case> listing_over_data_cases() {
  const Seed demo = seeds()[0];
  auto lines = Mutator::split(demo.model);
  std::size_t at = 0;
  while (at < lines.size() && lines[at].rfind("DATA=", 0) != 0) ++at;
  const std::string data_line = lines.at(at);
  lines.erase(lines.begin() + long(at));
  const std::string rest = Mutator::join(lines);
  Mutator m;
  m.gen.seed(base_seed() + 101u);
  std::vector<Case> out;
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < KINDS; ++k) {
      std::string what;
      auto mutated = Mutator::split(m.mutate(rest, k, what));
      mutated.insert(mutated.begin() + long(std::min(at, mutated.size())), data_line);
      out.push_back({"demo model, OUT=demo.dat: " + what, Mutator::join(mutated), demo.data, {}, "demo.dat", -1, "m.inp",
                     true});
    }
  return out;
}

// Every seed with no room for its files: no file may grow beyond a few sizes,
// from nothing up to more than a listing.
std::vector<Case> no_room_cases() {
  std::vector<Case> out;
  for (const Seed& s : seeds())
    for (const long long limit : {0LL, 300LL, 3000LL, 12000LL})
      out.push_back({s.name + ", no file beyond " + std::to_string(limit) + " bytes", s.model, s.data, s.files,
                     "m.out", limit});
  return out;
}

// Every seed with the listing named as an output of the run or as one of its
// inputs, and with a folder named as its model file.
// The cases of seeds [first, last) (the last slice also has the open quotes),
// so that each test of a slice stays well inside the time limit of a
// sanitized build.
std::vector<Case> listing_name_cases(std::size_t first, std::size_t last) {
  std::vector<Case> out;
  const auto all = seeds();
  last = std::min(last, all.size());
  for (std::size_t k = first; k < last; ++k) {
    const Seed& s = all[k];
    // The MCMC and simulation files are refused only where the run writes them.
    const bool mcmc = s.model.find("MCMC") != std::string::npos, sim = s.model.find("/SIM") != std::string::npos;
    for (const char* name : {"m.xml", "m.par", "SUMMARY.DAT", "SIMZUL.DAT", "m_theta.dat"}) {
      const std::string n = name;
      const bool writes = n == "m_theta.dat" || (n.find("SIM") == std::string::npos && n.find("SUMMARY") == std::string::npos
                                                     ? mcmc : sim);
      out.push_back({s.name + ", OUT=" + name, s.model, s.data, s.files, name, -1, "m.inp", writes});
    }
    // The inputs the seed's model file names.
    for (const char* name : {"demo.dat", "FORMX.PAR"})
      if (s.model.find(name) != std::string::npos)
        out.push_back({s.name + ", OUT=" + name, s.model, s.data, s.files, name, -1, "m.inp", true});
    out.push_back({s.name + ", IN= a folder", s.model, s.data, s.files, "m.out", -1, "models", true});
  }
  if (last < all.size()) return out;
  // The data file's quote left open, with and without its ';'.
  const Seed demo = all[0];
  for (const char* open : {"DATA='demo.dat;", "DATA='demo.dat", "DATA=\"demo.dat ;"})
    out.push_back({std::string("demo, ") + open + ", OUT=demo.dat", replace_once(demo.model, "DATA='demo.dat';", open),
                   demo.data, {}, "demo.dat", -1, "m.inp", true});
  return out;
}

}  // namespace

TEST(Fuzz, DamagedShippedExample) { run_cases(seed_cases(0)); }
TEST(Fuzz, DamagedGradedRunWithScoresAndPlots) { run_cases(seed_cases(1)); }
TEST(Fuzz, DamagedStatisticsAndFactorRun) { run_cases(seed_cases(2)); }
TEST(Fuzz, DamagedMokkenRun) { run_cases(seed_cases(3)); }
TEST(Fuzz, DamagedMokkenRunWithCovariateAndFactors) { run_cases(seed_cases(4)); }
TEST(Fuzz, DamagedBootstrapRun) { run_cases(seed_cases(5)); }
TEST(Fuzz, DamagedMisspelledSectionHeader) { run_cases(seed_cases(6)); }
TEST(Fuzz, DamagedUnknownEstimationMethod) { run_cases(seed_cases(7)); }
TEST(Fuzz, DamagedConstraintWithoutItemOrParameter) { run_cases(seed_cases(8)); }
TEST(Fuzz, DamagedMoreVariablesThanFormatFields) { run_cases(seed_cases(9)); }
TEST(Fuzz, DamagedMonteCarloEmOfFiveFactors) { run_cases(seed_cases(10)); }
TEST(Fuzz, DamagedMokkenRunWithCovariatesAmongTheItems) { run_cases(seed_cases(11)); }
TEST(Fuzz, DamagedThreeCasesWithScoresAndLocalDependence) { run_cases(seed_cases(12)); }
TEST(Fuzz, DamagedItemDifWithAGroupOfOneCase) { run_cases(seed_cases(13)); }
TEST(Fuzz, DamagedLatentClassesWithoutDegreesOfFreedom) { run_cases(seed_cases(14)); }
TEST(Fuzz, DamagedMcmcWithALongBurnIn) { run_cases(seed_cases(15)); }
TEST(Fuzz, DamagedEquatingRun) { run_cases(seed_cases(16)); }
TEST(Fuzz, DamagedFactorSectionLeavingNoFactor) { run_cases(seed_cases(17)); }
TEST(Fuzz, DamagedBootstrapOfOneReplication) { run_cases(seed_cases(18)); }
TEST(Fuzz, DamagedJackknifeOfTwoReplications) { run_cases(seed_cases(19)); }
TEST(Fuzz, DamagedBootstrapOfThreeCases) { run_cases(seed_cases(20)); }
TEST(Fuzz, DamagedRunWithEightDigits) { run_cases(seed_cases(21)); }
TEST(Fuzz, DamagedRatingScalePlot) { run_cases(seed_cases(22)); }
TEST(Fuzz, DamagedEquatingFormWithAHugeSlope) { run_cases(seed_cases(23)); }
TEST(Fuzz, DamagedModelFileWithCrLineEnds) { run_cases(seed_cases(24)); }
TEST(Fuzz, DamagedReplicationRun) { run_cases(seed_cases(25)); }
TEST(Fuzz, BrokenFormatStatements) { run_cases(format_cases()); }
TEST(Fuzz, DamagedModelWithTheListingNamedAsItsData) { run_cases(listing_over_data_cases()); }
TEST(Fuzz, RunsWithNoRoomForTheirFiles) { run_cases(no_room_cases()); }
TEST(Fuzz, ListingNamedAsAnOutputOrAnInputAndAFolderAsTheModelSeeds0To8) { run_cases(listing_name_cases(0, 9)); }
TEST(Fuzz, ListingNamedAsAnOutputOrAnInputAndAFolderAsTheModelSeeds9To17) { run_cases(listing_name_cases(9, 18)); }
TEST(Fuzz, ListingNamedAsAnOutputOrAnInputAndAFolderAsTheModelLaterSeeds) {
  run_cases(listing_name_cases(18, SIZE_MAX));
}
