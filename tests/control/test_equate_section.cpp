// The EQUATE section: form files, anchor lists, transformation and method,
// the coded errors, and the settings an equating run needs.
#include <gtest/gtest.h>

#include <string>

#include "control/equate_section.h"
#include "core/records.h"
#include "stored_run.h"

namespace {

using vt_test::Stmts;
using vt_test::StoredRun;

// Besides the settings it returns, parse_equate writes to the shared vt records, so the tests
// check both. Each test creates its StoredRun before the first call.
vt::equate_settings parse(const Stmts& s) { return vt::parse_equate(s.n(), s.len.data(), s.text.data()); }

TEST(EquateSection, Settings) {
  StoredRun run;
  // Starts at a nonzero count so that the zero expected below can only come from the section.
  vt::facinf.NFACTR = 3;
  const auto s = parse({"XF='FormA.par';", "YF=FORMB.PAR;", "XA=I1-I5,I9;", "YA='j1','j2';", "TR=MS;",
                        "ME=IR;", "TR=MM;", "TR=XY;", "XX=ANYTHING;"});
  EXPECT_EQ(s.xfile, "FormA.par");  // quotes dropped
  EXPECT_EQ(s.yfile, "FORMB.PAR");
  EXPECT_EQ(vt::cspe.EQFRMX.trim(), "FormA.par");
  EXPECT_EQ(vt::cspe.EQFRMY.trim(), "FORMB.PAR");
  // Anchor lists keep their quotes and closing semicolon, whereas the file names above lose both.
  EXPECT_EQ(s.xanchor, "I1-I5,I9;");
  EXPECT_EQ(s.yanchor, "'j1','j2';");
  EXPECT_EQ(s.transform, vt::link_method::mean_mean);  // the last recognised value
  EXPECT_EQ(s.method, vt::equate_method::irt);
  EXPECT_EQ(vt::tech2.TRFLAG, 1);
  EXPECT_EQ(vt::cpmode.MISCHR.trim(), "*");
  EXPECT_EQ(vt::facinf.NFACTR, 0);
  // Neither the unknown value TR=XY nor the XX statement counts as an error.
  EXPECT_EQ(vt::error.KILL, 0);

  // A second call in the same run starts from empty settings: the file and anchors of the first do
  // not carry over.
  const auto e = parse({"TR=LI;", "ME=EQ;"});
  EXPECT_EQ(e.transform, vt::link_method::linear);
  EXPECT_EQ(e.method, vt::equate_method::eq);
  EXPECT_TRUE(e.xfile.empty());
  EXPECT_TRUE(e.xanchor.empty());
  EXPECT_EQ(parse({}).transform, vt::link_method::none);
}

TEST(EquateSection, CodedErrorsSkipTheStatement) {
  StoredRun run;
  const auto s = parse({"QQ=1;", "XF;", "YF=B.PAR;"});
  // KILL is a flag here, not a count: two bad statements still give 1.
  EXPECT_EQ(vt::error.KILL, 1);
  EXPECT_TRUE(s.xfile.empty());
  EXPECT_EQ(s.yfile, "B.PAR");
  const std::string t = run.text();
  const auto header = t.find(" *** ERROR IN SPECIFICATION SECTION");
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(t.find(" *** ERROR IN SPECIFICATION SECTION", header + 1), std::string::npos);  // once
  const auto undefined = t.find("ERROR: UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS");
  const auto noeq = t.find("ERROR: \"=\" NOT FOUND AFTER A KEYWORD");
  ASSERT_NE(undefined, std::string::npos);
  ASSERT_NE(noeq, std::string::npos);
  EXPECT_LT(undefined, noeq);
}

TEST(EquateSection, DebugEchoesEachStatement) {
  StoredRun run;
  vt::print.IDEBUG = 1;
  parse({"TR=MM;"});
  // The 6 is the statement's length, semicolon included.
  EXPECT_NE(run.text().find(" LINE  1    6-TR=MM;"), std::string::npos) << run.text();
}

}  // namespace
