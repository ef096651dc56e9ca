// The loop of the end of an estimation, driven with stand-in rows: the order
// of its searches and checks, the judging again after a move, and the end
// state it sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mml/end_search.h"

namespace {

using vt::check_cost;
using vt::check_end;
using vt::check_row;
using vt::end_frame;
using vt::end_tables;
using vt::est_end;
using vt::search_call;
using vt::search_end;
using vt::search_row;

// The stand-in estimation: a point on a line, what the rows did in order.
struct toy_run {
  double point = 0.0;
  bool ramsay = false;    // the model has a Ramsay curve (its starts' row applies)
  double far = 1.5;       // the verdict refuses a point beyond this
  int iterations = 0;     // the EM's cycles
  int limit = 10;         // the run's iteration limit
  std::vector<std::string> trace;
};
toy_run toy;

// Searches.
bool always(const end_frame&) { return true; }
// Moves the point from 0 to 1 once; a later round finds nothing.
search_end moves_once(end_frame&, const search_call& c) {
  toy.trace.push_back("moves once, round " + std::to_string(c.round));
  if (toy.point >= 1.0) return search_end::stayed;
  toy.point = 1.0;
  return search_end::moved;
}
// Run again after each move of the row before, and on its own turn.
search_end follow_up(end_frame&, const search_call& c) {
  toy.trace.push_back(c.again ? "follow-up, again" : "follow-up");
  return search_end::stayed;
}
// A Ramsay curve's starts: a higher point from other starts, for its models only.
bool ramsay_applies(const end_frame&) { return toy.ramsay; }
search_end ramsay_starts(end_frame& f, const search_call&) {
  toy.trace.push_back("Ramsay starts");
  toy.point += 0.25;
  f.st.other_start = true;
  return search_end::moved;
}
void lead_done(end_frame&) { toy.trace.push_back("lead notes"); }
void bounds(end_frame&) { toy.trace.push_back("bounds"); }
void hessian(end_frame&) { toy.trace.push_back("hessian"); }

// Checks.
check_end verdict(end_frame& f, int) {
  if (!f.st.verdict) {
    toy.trace.push_back("judge");
    vt::stop_verdict v;
    v.maximum = toy.point <= toy.far;
    if (!v.maximum) v.why = "BEYOND THE FAR POINT";
    f.st.verdict = v;
  }
  if (f.st.verdict->maximum) return {};
  return {f.st.verdict->why};
}
// The EM's own criterion, not met where its cycles used up the limit: no reason line.
bool em_applies(const end_frame& f) { return !f.st.gradient && toy.iterations >= toy.limit; }
check_end em_limit(end_frame&, int) {
  toy.trace.push_back("EM limit");
  return {std::string()};
}
// A costly search of its own: the first time it moves the point by 0.75 (as
// the line search along the Hessian's bent directions goes on from its
// lowest point); then it finds nothing.
check_end moves_in_check(end_frame&, int moves) {
  toy.trace.push_back("bent, move " + std::to_string(moves));
  if (moves > 0) return {};
  toy.point += 0.75;
  return {std::nullopt, true};
}
check_end steep(end_frame&, int) {
  toy.trace.push_back("steep");
  return {};
}

constexpr search_row SEARCHES[] = {
    {"moves once", &always, &moves_once, 3, "follow-up"},
    {"follow-up", &always, &follow_up},
    {"Ramsay starts", &ramsay_applies, &ramsay_starts},
};
constexpr check_row CHECKS[] = {
    {"verdict", check_cost::cheap, &always, &verdict},
    {"EM iteration limit", check_cost::cheap, &em_applies, &em_limit},
    {"bent", check_cost::costly, &always, &moves_in_check, true},
    {"steep", check_cost::costly, &always, &steep, true},
};

end_frame run(bool gradient) {
  end_frame f;
  f.st.gradient = gradient;
  vt::run_end(f, end_tables{SEARCHES, 1, &lead_done, &bounds, &hessian, CHECKS});
  return f;
}

TEST(EndSearch, SearchesRunInOrderAndEachMoveIsJudgedAgain) {
  struct Case {
    const char* name;
    bool gradient, ramsay;
    double far;
    int iterations;
    est_end state;
    const char* why;
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      // The check's move takes the point to 1.75, beyond the far point: the
      // checks start again there and the verdict refuses it, before the
      // Hessian is formed again or the costly checks run.
      {"a check that fails after its move", true, false, 1.5, 0, est_end::not_converged, "BEYOND THE FAR POINT",
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "bounds",
        "judge", "hessian", "bent, move 0", "judge"}},
      // The point passes at 1.75 too: the Hessian is formed again there and
      // the costly checks run to the end.
      {"a check that passes after its move", true, false, 2.0, 0, est_end::converged, "",
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "bounds",
        "judge", "hessian", "bent, move 0", "judge", "hessian", "bent, move 1", "steep"}},
      // The Ramsay starts move the point last: the verdict is taken again there.
      {"a Ramsay run", true, true, 5.0, 0, est_end::converged, "",
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "Ramsay starts",
        "bounds", "judge", "hessian", "bent, move 0", "judge", "hessian", "bent, move 1", "steep"}},
      // An EM that used up its cycles: no reason line, and the costly checks
      // are not run once a reason stands.
      {"an EM row at its limit", false, false, 5.0, 10, est_end::not_converged, "",
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "bounds",
        "judge", "EM limit", "hessian"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toy = toy_run{};
    toy.ramsay = c.ramsay;
    toy.far = c.far;
    toy.iterations = c.iterations;
    const end_frame f = run(c.gradient);
    EXPECT_EQ(toy.trace, c.trace);
    EXPECT_EQ(f.st.state, c.state);
    EXPECT_EQ(f.st.why, c.why);
    EXPECT_TRUE(f.st.moved("moves once"));
    EXPECT_FALSE(f.st.moved("follow-up"));
    EXPECT_EQ(f.st.moved("Ramsay starts"), c.ramsay);
    EXPECT_EQ(f.st.other_start, c.ramsay);
  }
}

// A search that moves nothing leaves the verdict it took in place: the check
// reads it instead of judging again.
search_end judges_itself(end_frame& f, const search_call&) {
  toy.trace.push_back("onward");
  vt::stop_verdict v;
  v.maximum = false;
  v.why = "A REASON OF THE STOP";
  f.st.verdict = v;
  return search_end::stayed;
}
constexpr search_row KEEPS_VERDICT[] = {{"onward", &always, &judges_itself}};

TEST(EndSearch, AVerdictTakenWhereThePointStaysIsTheChecks) {
  toy = toy_run{};
  end_frame f;
  f.st.gradient = true;
  vt::run_end(f, end_tables{KEEPS_VERDICT, 1, &lead_done, nullptr, &hessian, CHECKS});
  const std::vector<std::string> want = {"onward", "lead notes", "hessian"};
  EXPECT_EQ(toy.trace, want);
  EXPECT_EQ(f.st.state, est_end::not_converged);
  EXPECT_EQ(f.st.why, "A REASON OF THE STOP");
  EXPECT_EQ(f.st.moves, 0);
}

}  // namespace
