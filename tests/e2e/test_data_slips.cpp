// Common slips in a data file, each named in the listing with its fix: blank
// group codes, listwise deletion, values separated by blanks, empty lines,
// column names, NA, tabs, a data file that cannot be opened, case weights that
// add up to very much or to nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const auto NONE = std::string::npos;

std::string example(const std::string& name) { return vt_test::slurp(vt_test::source_path("examples/" + name)); }

// Every line of text passed through f(line number from 0, line).
template <class F>
std::string each_line(const std::string& text, F f) {
  std::string out;
  int k = 0;
  for (const auto& l : vt_test::lines_of(text)) out += f(k++, l) + "\n";
  return out;
}

std::string model(const std::string& setup_lines, const std::string& data = "d.dat") {
  return "/TITLE\nslips\n/SPECIFICATION\nDATA='" + data + "';\n" + setup_lines + "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n";
}

std::string m2ll(const std::string& listing) {
  const auto p = listing.find("-2 LOG LIKELIHOOD FUNCTION");
  return p == NONE ? std::string() : listing.substr(p, 45);
}

struct SlipRun {
  vt_test::RunResult r;
  std::string listing;
};

SlipRun run(const std::string& inp, const std::string& data) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("d.dat"), data);
  vt_test::spit(dir.file("m.inp"), inp);
  SlipRun out;
  out.r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=4000000"}, dir.path());
  out.listing = vt_test::slurp(dir.file("m.out"));
  return out;
}

// 800 cases of 12 binary items, about one answer in ten missing ('*').
std::string missing_data() {
  std::string d;
  unsigned s = 12345;
  for (int i = 0; i < 800; ++i) {
    for (int j = 0; j < 12; ++j) {
      s = s * 1103515245u + 12345u;
      const unsigned u = (s >> 16) % 100;
      d += u < 10 ? '*' : ((u + static_cast<unsigned>(i % 7) + static_cast<unsigned>(j)) % 3 ? '1' : '0');
    }
    d += "\n";
  }
  return d;
}

}  // namespace

// Each slip, tried as a new user would: the run's status, the lines its
// listing must hold and those it must not, and a line on the console.
TEST(DataSlips, EachSlipIsNamedWithItsFix) {
  const std::string demo = example("demo.dat");
  const std::string twogroup_setup = "VARIABLES=11;\nCASES=1200;\nFORMAT=(11F1.0);\nGROUP=ITEM11;\n";
  const std::string twogroup = example("twogroup.dat");
  // The group field of the first three cases left blank.
  const std::string blank_groups = each_line(twogroup, [](int k, const std::string& l) {
    return k < 3 ? l.substr(0, 10) + " " : l;
  });
  const std::string mis_setup = "VARIABLES=12;\nCASES=800;\nFORMAT=(12F1.0);\n";
  // The cases with a '*', counted here.
  int dropped = 0;
  for (const auto& l : vt_test::lines_of(missing_data())) dropped += l.find('*') != NONE ? 1 : 0;
  const std::string listwise =
      " *** NOTE *** " + std::to_string(dropped) + " OF 800 CASES ARE LEFT OUT FOR A MISSING VALUE (LISTWISE DELETION)";
  const std::string valid = "    VALID SAMPLE SIZE          " + std::to_string(800 - dropped) + "\n";
  // Values separated by blanks, read through one-column fields.
  const std::string spaced = each_line(demo, [](int, const std::string& l) {
    std::string o;
    for (const char c : l) o += std::string(o.empty() ? "" : " ") + c;
    return o;
  });
  const struct Case {
    const char* what;
    std::string inp, data;
    int status;
    std::vector<std::string> has, hasnt;
    std::string console;
  } cases[] = {
      {"blank group codes", model(twogroup_setup) + "", blank_groups, 0,
       {" *** NOTE *** 3 OF 1200 CASES HAVE NO GROUP CODE (GROUP=ITEM11 BLANK OR MISSING) AND ARE LEFT OUT; THE FIRST IS "
        "CASE 1.\n              A BLANK GROUP FIELD IS NO CODE 0: WRITE THE CODE OF EACH CASE'S GROUP IN IT.\n",
        " NUMBER OF GROUPS   2\n", "    VALID SAMPLE SIZE         1197\n"},
       {"GROUP 3"}, ""},
      {"a group of fewer cases than items", model(twogroup_setup),
       each_line(twogroup, [](int k, const std::string& l) { return k < 3 ? l.substr(0, 10) + "7" : l; }), 0,
       {" *** WARNING *** GROUP 3 (ITEM11 = 7) HOLDS 3 CASES, FEWER THAN ITS 10 ITEMS: ITS ESTIMATES REST ON\n"
        "                 VERY FEW ANSWERS. CHECK THE GROUP CODES OF THE DATA.\n"},
       {}, ""},
      {"listwise deletion", model(mis_setup), missing_data(), 0,
       {listwise + ": EACH HAS THE MC=\n              CHARACTER OR A VALUE OF 1.0E30 OR MORE IN AN ITEM OR ANOTHER "
                   "VARIABLE OF THE MODEL.\n              MISSING=SK KEEPS THESE CASES",
        valid},
       {"DELETES LISTWISE HERE"}, listwise + "; MISSING=SK KEEPS THEM.\n"},
      {"MISSING=ML", model(mis_setup + "MISSING=ML;\n"), missing_data(), 0,
       {listwise, "\n              MISSING=ML DELETES LISTWISE HERE, AS THE DEFAULT DOES.\n"}, {}, listwise},
      {"MISSING=PA", model(mis_setup + "MISSING=PA;\n"), missing_data(), 0,
       {listwise, "\n              MISSING=PA DELETES LISTWISE HERE, AS THE DEFAULT DOES.\n"}, {}, listwise},
      {"MISSING=SK", model(mis_setup + "MISSING=SK;\n"), missing_data(), 0, {"    VALID SAMPLE SIZE          800\n"},
       {"LISTWISE"}, ""},
      {"values separated by blanks", model("VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"), spaced, 0,
       {" *** WARNING *** ITEMS ITEM2, ITEM4, ITEM6, ITEM8, ITEM10 ARE BLANK IN EVERY CASE: FORMAT=(10F1.0) PROBABLY\n"
        "                 DOES NOT PLACE THE FIELDS ON THE VALUES. VALUES SEPARATED BY BLANKS ('0 1 0 1 ...') NEED\n"
        "                 A FIELD AND A SKIP FOR EACH: FORMAT=(10(F1.0,1X)); READS ONE-DIGIT VALUES SEPARATED BY ONE "
        "BLANK.\n"},
       {}, ""},
      {"a data file in a folder that does not exist", model("VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n", "no/d.dat"),
       demo, 2,
       {"\n *** ERROR *** THE DATA FILE CANNOT BE OPENED: no/d.dat\n"
        "               No such file or directory (the folder no does not exist).\n",
        "  PROGRAM TERMINATED BECAUSE THE DATA FILE CANNOT BE READ\n"},
       {"OPEN ERROR", "SYNTAX ERRORS"}, ""},
      {"a CSV export", model("VARIABLES=5;\nCASES=3;\nFORMAT=(5F1.0);\n"), "i1,i2,i3,i4,i5\n0,1,NA,1,0\n1,.,1,0,1\n1,1,0,0,1\n",
       2,
       {"               A HEADER LINE? THE FIRST RECORD HOLDS NAMES, NOT NUMBERS: THE DATA ARE READ FROM THEIR\n"
        "               FIRST LINE ON. REMOVE THE LINE OF NAMES BEFORE THE RUN (tail -n +2 data.csv > data.dat).\n",
        "               A MISSING VALUE WRITTEN AS NA OR '.' IS NO NUMBER: WRITE IT AS THE MISSING CHARACTER\n"
        "               (MC='.'; READS '.' AS MISSING, '*' IS THE DEFAULT) OR AS A CODE SUCH AS 9 BEFORE THE RUN.\n",
        "               A TAB, COMMA OR SEMICOLON IS NO SEPARATOR: FIELDS ARE PLACED BY FORMAT= (COLUMN BY COLUMN).\n"},
       {}, ""},
      {"tabs", model("VARIABLES=3;\nCASES=2;\nFORMAT=(3F1.0);\n"), "0\t1\t1\n1\t0\t1\n", 2,
       {" *** ERROR *** DATA RECORD       1, COLUMNS    2 TO    2 DO NOT HOLD A NUMBER:\n               '<TAB>'\n",
        "FIELDS ARE PLACED BY FORMAT="},
       {"'?'", "HEADER LINE"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SlipRun o = run(c.inp, c.data);
    EXPECT_EQ(o.r.status, c.status) << o.r.out;
    for (const auto& h : c.has) EXPECT_NE(o.listing.find(h), NONE) << h << "\n" << o.listing;
    for (const auto& h : c.hasnt) EXPECT_EQ(o.listing.find(h), NONE) << h << "\n" << o.listing;
    if (!c.console.empty()) {
      EXPECT_NE(o.r.out.find(c.console), NONE) << o.r.out;
    }
  }
}

// A case without a group code is left out whether its field is blank or holds
// the missing character: both runs are the intended one, with two groups.
// MISSING=ME says once that it is read as ML.
TEST(DataSlips, BlankGroupFieldIsAMissingGroupCode) {
  const std::string setup_lines = "VARIABLES=11;\nCASES=1200;\nFORMAT=(11F1.0);\nGROUP=ITEM11;\nMISSING=ME;\n";
  const std::string inp = model(setup_lines) + "";
  const std::string cons = "/CONSTRAINTS\nG1$1-10A1=G2$1-10A1;\nG1$1-10B1=G2$1-10B1;\n/END\n";
  const std::string with_cons = inp.substr(0, inp.find("/END")) + cons;
  const std::string twogroup = example("twogroup.dat");
  std::string fits[2];
  for (const char mark : {' ', '*'}) {
    const SlipRun o = run(with_cons, each_line(twogroup, [mark](int k, const std::string& l) {
                        return k < 3 ? l.substr(0, 10) + mark : l;
                      }));
    ASSERT_EQ(o.r.status, 0) << o.listing;
    EXPECT_NE(o.listing.find(" NUMBER OF GROUPS   2\n"), NONE) << o.listing;
    EXPECT_NE(o.listing.find("3 OF 1200 CASES HAVE NO GROUP CODE"), NONE);
    const auto me = o.listing.find("MISSING = ME IS NOT IMPLEMENTED");
    EXPECT_NE(me, NONE);
    EXPECT_EQ(o.listing.find("MISSING = ME IS NOT IMPLEMENTED", me + 1), NONE) << "the note is written once";
    fits[mark == '*'] = m2ll(o.listing);
  }
  EXPECT_FALSE(fits[0].empty());
  EXPECT_EQ(fits[0], fits[1]);
}

// An empty line inside the data (files pasted together) is no case: it is
// passed over and named, CASES= counts the cases, and the fit is that of the
// data without it. A field that is no number after it is named by its line.
TEST(DataSlips, EmptyLineInsideTheDataIsPassedOver) {
  const std::string demo = example("demo.dat");
  const std::string setup_lines = "VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n";
  const SlipRun plain = run(model(setup_lines), demo);
  ASSERT_EQ(plain.r.status, 0);
  const std::string pasted = each_line(demo, [](int k, const std::string& l) { return k == 250 ? "\n  \n" + l : l; });
  const SlipRun o = run(model(setup_lines), pasted + "\n");
  EXPECT_EQ(o.r.status, 0) << o.listing;
  EXPECT_NE(o.listing.find("\n *** NOTE *** 2 EMPTY LINES INSIDE THE DATA (LINES 251, 252) ARE NO CASE: PASSED OVER.\n"
                           "              CASES= COUNTS CASES, NOT LINES.\n"),
            NONE)
      << o.listing;
  EXPECT_EQ(o.listing.find("BLANK FIELDS"), NONE);
  EXPECT_EQ(m2ll(o.listing), m2ll(plain.listing));
  EXPECT_FALSE(m2ll(o.listing).empty());
  // The letter on line 300 (the 298th case) is named by its line.
  const std::string bad = each_line(pasted, [](int k, const std::string& l) { return k == 299 ? "x" + l.substr(1) : l; });
  const SlipRun b = run(model(setup_lines), bad);
  EXPECT_EQ(b.r.status, 2);
  EXPECT_NE(b.listing.find(" *** ERROR *** DATA RECORD     300, COLUMNS    1 TO    1 DO NOT HOLD A NUMBER:"), NONE)
      << b.listing;
}

// Case weights (frequencies) that add up to a billion or more print as
// figures, also in the classical item analysis; a group whose weights add up
// to 0 is an input error naming it.
TEST(DataSlips, WeightSumsPrintAsFiguresAndAnEmptyWeightedGroupIsRefused) {
  const std::string demo = example("demo.dat");
  const std::string big = each_line(demo, [](int, const std::string& l) { return l + "   3500000"; });
  std::string inp = model("VARIABLES=11;\nCASES=500;\nFORMAT=(10F1.0,F10.0);\nWT=ITEM11;\n");
  inp.insert(inp.find("/END"), "/STATISTICS\nCO=YES;\nQU=YES;\n");
  const SlipRun o = run(inp, big);
  EXPECT_EQ(o.r.status, 0) << o.r.out;
  EXPECT_NE(o.listing.find("    VALID SAMPLE SIZE     1750000000\n"), NONE) << o.listing;
  EXPECT_NE(o.listing.find("ITEM        TRIED       RPPL      RPLS"), NONE) << o.listing;
  EXPECT_NE(o.listing.find("\n   1   1750000000       0.420"), NONE);
  EXPECT_NE(o.listing.find("\n         FREQ   350000000  350000000  350000000  350000000  350000000 1750000000   100.00\n"),
            NONE);
  EXPECT_EQ(o.listing.find("*********"), NONE);
  const std::string zero = each_line(demo, [](int k, const std::string& l) { return l + (k < 250 ? "10" : "21"); });
  const SlipRun z = run(model("VARIABLES=12;\nCASES=500;\nFORMAT=(10F1.0,2F1.0);\nGROUP=ITEM11;\nWT=ITEM12;\n"), zero);
  EXPECT_EQ(z.r.status, 2) << z.r.out;
  EXPECT_NE(z.listing.find(" *** ERROR *** THE CASE WEIGHTS (WT=) OF GROUP 1 (ITEM11 = 1) ADD UP TO 0: THE GROUP HAS "
                           "NO CASE TO COUNT.\n"),
            NONE)
      << z.listing;
  EXPECT_EQ(z.listing.find("-2 LOG LIKELIHOOD"), NONE);
}

// The same 500 cases written in other ways give the same fit: cases of two
// records with an empty first record in case 101 (read as blank fields, as the
// one-record file with those columns blank), and line ends of CR alone or CR
// LF. The empty record is named by its line.
TEST(DataSlips, EmptyRecordsAndLineEndsKeepEveryCase) {
  const std::string demo = example("demo.dat");
  const std::string one_setup = "VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n";
  const std::string two_setup = "VARIABLES=10;\nCASES=500;\nFORMAT=(5F1.0/5F1.0);\n";
  const std::string blanked = each_line(demo, [](int k, const std::string& l) { return k == 100 ? "     " + l.substr(5) : l; });
  const SlipRun ref = run(model(one_setup), blanked);
  ASSERT_EQ(ref.r.status, 0) << ref.listing;
  ASSERT_NE(ref.listing.find("    VALID SAMPLE SIZE          500\n"), NONE);
  const SlipRun plain = run(model(one_setup), demo);
  ASSERT_EQ(plain.r.status, 0);
  auto with_ends = [](const std::string& text, const std::string& end) {
    std::string o;
    for (const auto& l : vt_test::lines_of(text)) o += l + end;
    return o;
  };
  const std::string two = each_line(demo, [](int k, const std::string& l) {
    return (k == 100 ? std::string() : l.substr(0, 5)) + "\n" + l.substr(5);
  });
  const struct Case {
    const char* what;
    std::string setup, data;
    const SlipRun* same_as;
    std::string note;
  } cases[] = {
      {"an empty first record of two", two_setup, two, &ref,
       " *** NOTE *** AN EMPTY LINE (LINE 201) IS A RECORD OF BLANK FIELDS: A CASE TAKES 2 RECORDS\n"
       "              (FORMAT=(5F1.0/5F1.0)), AND THE CASES AFTER AN EMPTY RECORD KEEP THEIR RECORDS.\n"},
      {"an empty first record of two, CR line ends", two_setup, with_ends(two, "\r"), &ref, "AN EMPTY LINE (LINE 201)"},
      {"CR line ends", one_setup, with_ends(demo, "\r"), &plain, ""},
      {"CR LF line ends", one_setup, with_ends(demo, "\r\n"), &plain, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SlipRun o = run(model(c.setup), c.data);
    EXPECT_EQ(o.r.status, 0) << o.listing;
    EXPECT_NE(o.listing.find("    VALID SAMPLE SIZE          500\n"), NONE) << o.listing;
    EXPECT_FALSE(m2ll(o.listing).empty());
    EXPECT_EQ(m2ll(o.listing), m2ll(c.same_as->listing));
    if (!c.note.empty()) {
      EXPECT_NE(o.listing.find(c.note), NONE) << o.listing;
    }
    EXPECT_EQ(o.listing.find("PASSED OVER"), NONE);
  }
}
