// The loop of the end of an estimation, driven with stand-in rows: the order
// of its searches and checks, the judging again after a move, a check's
// remedy, the end state it sets, and the tables' own check of their indices.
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
using vt::NO_ROW;
using vt::search_call;
using vt::search_end;
using vt::search_row;

// The stand-in estimation: a point on a line, what the rows did in order.
struct toy_run {
  double point = 0.0;
  bool ramsay = false;    // the model has a Ramsay curve (its starts' row applies)
  double far = 1.5;       // the verdict refuses a point beyond this
  double bent_to = 1.75;  // -2 log L falls along a bent direction up to this point
  int iterations = 0;     // the EM's cycles
  int limit = 10;         // the run's iteration limit
  std::vector<std::string> trace;
};
toy_run toy;

// Searches.
bool always(const end_frame&) { return true; }
// Moves the point from 0 to 1 once; a later round finds nothing.
search_end moves_once(end_frame& f, const search_call& c) {
  toy.trace.push_back("moves once, round " + std::to_string(c.round));
  if (toy.point >= 1.0) return search_end::stayed;
  f.st.left_point();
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
  f.st.left_point();
  toy.point += 0.25;
  f.st.other_start = true;
  return search_end::moved;
}
void lead_done(end_frame&) { toy.trace.push_back("lead notes"); }
void bounds(end_frame&) { toy.trace.push_back("bounds"); }
void hessian(end_frame&) { toy.trace.push_back("hessian"); }

// Checks.
check_end verdict(end_frame& f) {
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
check_end em_limit(end_frame&) {
  toy.trace.push_back("EM limit");
  return {std::string()};
}
// A costly check with a remedy: -2 log L falls along a bent direction while
// the point lies below bent_to, whose lowest point the check keeps for its
// remedy (as the line search along the Hessian's bent directions does).
check_end falls_bent(end_frame& f) {
  toy.trace.push_back("bent");
  if (toy.point >= toy.bent_to) return {};
  f.st.bent_low = {toy.point + 0.75};
  return {std::string("FALLS ALONG A BENT DIRECTION")};
}
// The remedy: a search row that goes on from that lowest point.
bool bent_low_kept(const end_frame& f) { return !f.st.bent_low.empty(); }
search_end from_bent_low(end_frame& f, const search_call& c) {
  toy.trace.push_back("bent low, round " + std::to_string(c.round));
  const double to = f.st.bent_low[0];
  f.st.left_point();
  toy.point = to;
  return search_end::moved;
}
check_end steep(end_frame&) {
  toy.trace.push_back("steep");
  return {};
}

enum search_id : int { moves_once_row, follow_up_row, ramsay_row, bent_low_row };
constexpr search_row SEARCHES[] = {
    {moves_once_row, "moves once", &always, &moves_once, 3, follow_up_row},
    {follow_up_row, "follow-up", &always, &follow_up},
    {ramsay_row, "Ramsay starts", &ramsay_applies, &ramsay_starts},
    {bent_low_row, "from the bent low", &bent_low_kept, &from_bent_low},
};
enum check_id : int { verdict_row, em_limit_row, bent_row, steep_row };
constexpr int BENT_ROUNDS = 2;
constexpr check_row CHECKS[] = {
    {verdict_row, "verdict", check_cost::cheap, &always, &verdict},
    {em_limit_row, "EM iteration limit", check_cost::cheap, &em_applies, &em_limit},
    {bent_row, "bent", check_cost::costly, &always, &falls_bent, true, bent_low_row, BENT_ROUNDS},
    {steep_row, "steep", check_cost::costly, &always, &steep, true},
};
static_assert(vt::tables_in_place(SEARCHES, CHECKS));

end_frame run(bool gradient) {
  end_frame f;
  f.st.gradient = gradient;
  vt::run_end(f, end_tables{SEARCHES, follow_up_row, &lead_done, &bounds, &hessian, CHECKS});
  return f;
}

TEST(EndSearch, SearchesRunInOrderAndEachMoveIsJudgedAgain) {
  struct Case {
    const char* name;
    bool gradient, ramsay;
    double far, bent_to;
    int iterations;
    est_end state;
    const char* why;
    int reason_row;
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      // The bent check's remedy takes the point to 1.75, beyond the far
      // point: the checks start again there and the verdict refuses it,
      // before the Hessian is formed again or the costly checks run.
      {"a check whose remedy moves the point where it fails", true, false, 1.5, 1.75, 0, est_end::not_converged,
       "BEYOND THE FAR POINT", verdict_row,
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "bounds",
        "judge", "hessian", "bent", "bent low, round 0", "judge"}},
      // The point passes at 1.75 too: the Hessian is formed again there and
      // the costly checks run to the end.
      {"a check whose remedy moves the point where it passes", true, false, 2.0, 1.75, 0, est_end::converged, "",
       NO_ROW,
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "bounds",
        "judge", "hessian", "bent", "bent low, round 0", "judge", "hessian", "bent", "steep"}},
      // -2 log L still falls after the remedy's rounds: the check's reason
      // is the run's, and the checks after it do not run.
      {"a remedy whose rounds run out", true, false, 9.0, 5.0, 0, est_end::not_converged,
       "FALLS ALONG A BENT DIRECTION", bent_row,
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "bounds",
        "judge", "hessian", "bent", "bent low, round 0", "judge", "hessian", "bent", "bent low, round 1", "judge",
        "hessian", "bent"}},
      // The Ramsay starts move the point last: the verdict is taken again there.
      {"a Ramsay run", true, true, 5.0, 1.0, 0, est_end::converged, "", NO_ROW,
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "Ramsay starts",
        "bounds", "judge", "hessian", "bent", "steep"}},
      // An EM that used up its cycles: no reason line, and the costly checks
      // are not run once a reason stands.
      {"an EM row at its limit", false, false, 5.0, 1.75, 10, est_end::not_converged, "", em_limit_row,
       {"moves once, round 0", "follow-up, again", "moves once, round 1", "lead notes", "follow-up", "bounds",
        "judge", "EM limit", "hessian"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toy = toy_run{};
    toy.ramsay = c.ramsay;
    toy.far = c.far;
    toy.bent_to = c.bent_to;
    toy.iterations = c.iterations;
    const end_frame f = run(c.gradient);
    EXPECT_EQ(toy.trace, c.trace);
    EXPECT_EQ(f.st.state, c.state);
    EXPECT_EQ(f.st.why, c.why);
    EXPECT_EQ(f.st.reason_row, c.reason_row);
    EXPECT_TRUE(f.st.moved(moves_once_row));
    EXPECT_FALSE(f.st.moved(follow_up_row));
    EXPECT_EQ(f.st.moved(ramsay_row), c.ramsay);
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
constexpr search_row KEEPS_VERDICT[] = {{0, "onward", &always, &judges_itself}};

TEST(EndSearch, AVerdictTakenWhereThePointStaysIsTheChecks) {
  toy = toy_run{};
  end_frame f;
  f.st.gradient = true;
  vt::run_end(f, end_tables{KEEPS_VERDICT, 1, &lead_done, nullptr, &hessian, CHECKS});
  const std::vector<std::string> want = {"onward", "lead notes", "hessian"};
  EXPECT_EQ(toy.trace, want);
  EXPECT_EQ(f.st.state, est_end::not_converged);
  EXPECT_EQ(f.st.why, "A REASON OF THE STOP");
  EXPECT_EQ(f.st.reason_row, verdict_row);
  EXPECT_EQ(f.st.moves, 0);
}

// A move forgets what was known of the point it left: a fact a row records
// before another row moves is gone at the new point.
search_end finds_a_rise(end_frame& f, const search_call&) {
  f.st.rising = 0.5;
  vt::stop_verdict v;
  f.st.verdict = v;
  return search_end::stayed;
}
bool rising_seen = true;
bool sees_rise(const end_frame& f) {
  rising_seen = f.st.rising > 0.0 || f.st.verdict.has_value();
  return false;
}
constexpr search_row FORGETS[] = {
    {0, "finds a rise", &always, &finds_a_rise},
    {1, "moves once", &always, &moves_once},
    {2, "looks", &sees_rise, &follow_up},
};

TEST(EndSearch, AMoveForgetsWhatWasKnownOfThePoint) {
  toy = toy_run{};
  end_frame f;
  f.st.gradient = true;
  vt::run_end(f, end_tables{FORGETS, 3, nullptr, nullptr, nullptr, {}});
  EXPECT_FALSE(rising_seen);
  EXPECT_EQ(f.st.moves, 1);
}

// A follow-up runs right after its lead, whether the lead moved the point or
// stayed, and is told which; never on its own turn, nor where its lead did
// not apply.
bool lead_applies = true;
bool lead_moves = true;
bool lead_on(const end_frame&) { return lead_applies; }
search_end lead(end_frame& f, const search_call&) {
  toy.trace.push_back("lead");
  if (!lead_moves) return search_end::stayed;
  f.st.left_point();
  toy.point += 1.0;
  return search_end::moved;
}
search_end after_lead(end_frame& f, const search_call& c) {
  toy.trace.push_back(c.lead_moved ? "after a move" : "after a stay");
  if (toy.point >= 2.0) return search_end::stayed;
  f.st.left_point();
  toy.point = 2.0;
  return search_end::moved;
}
search_end last(end_frame&, const search_call&) {
  toy.trace.push_back("last");
  return search_end::stayed;
}
constexpr search_row FOLLOWED[] = {
    {0, "lead", &lead_on, &lead},
    {1, "last", &always, &last},
    {2, "after the lead", &always, &after_lead, 1, NO_ROW, nullptr, 0},
};
static_assert(vt::tables_in_place(FOLLOWED, {}));

TEST(EndSearch, AFollowUpRunsAfterItsLeadWhetherItMovedOrStayed) {
  struct Case {
    const char* name;
    bool applies, moves;
    double start;
    std::vector<std::string> trace;
    std::vector<int> moved_by;
  };
  const std::vector<Case> cases = {
      {"the lead moves, the follow-up moves on", true, true, 0.0, {"lead", "after a move", "last"}, {0, 2}},
      {"the lead moves to where the follow-up finds nothing", true, true, 1.0, {"lead", "after a move", "last"}, {0}},
      {"the lead stays, the follow-up moves", true, false, 0.0, {"lead", "after a stay", "last"}, {2}},
      {"the lead does not apply", false, true, 0.0, {"last"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toy = toy_run{};
    toy.point = c.start;
    lead_applies = c.applies;
    lead_moves = c.moves;
    end_frame f;
    f.st.gradient = true;
    vt::run_end(f, end_tables{FOLLOWED, 3, nullptr, nullptr, nullptr, {}});
    EXPECT_EQ(toy.trace, c.trace);
    EXPECT_EQ(f.st.moved_by, c.moved_by);
    EXPECT_EQ(f.st.moves, static_cast<int>(c.moved_by.size()));
  }
}

// The tables' check of their indices finds a row out of place and a
// reference to no row.
constexpr search_row OUT_OF_PLACE[] = {{1, "a", &always, &follow_up}, {0, "b", &always, &follow_up}};
constexpr search_row THEN_NOWHERE[] = {{0, "a", &always, &follow_up, 1, 5}};
constexpr search_row THEN_ITSELF[] = {{0, "a", &always, &follow_up, 1, 0}};
constexpr check_row REMEDY_NOWHERE[] = {{0, "c", check_cost::cheap, &always, &steep, false, 7, 1}};
constexpr check_row CHECK_OUT_OF_PLACE[] = {{1, "c", check_cost::cheap, &always, &steep}};
// A follow-up of a row after it, of itself, of a follow-up, named by a
// `then`, or run alone as a remedy (or a remedy with a follow-up).
constexpr search_row FOLLOWS_LATER[] = {{0, "a", &always, &follow_up, 1, NO_ROW, nullptr, 1},
                                        {1, "b", &always, &follow_up}};
constexpr search_row FOLLOWS_ITSELF[] = {{0, "a", &always, &follow_up, 1, NO_ROW, nullptr, 0}};
constexpr search_row FOLLOWS_A_FOLLOW_UP[] = {{0, "a", &always, &follow_up},
                                              {1, "b", &always, &follow_up, 1, NO_ROW, nullptr, 0},
                                              {2, "c", &always, &follow_up, 1, NO_ROW, nullptr, 1}};
constexpr search_row THEN_A_FOLLOW_UP[] = {{0, "a", &always, &follow_up, 1, 1},
                                           {1, "b", &always, &follow_up, 1, NO_ROW, nullptr, 0}};
constexpr check_row REMEDY_FIRST[] = {{0, "c", check_cost::cheap, &always, &steep, false, 0, 1}};
constexpr check_row REMEDY_FOLLOW_UP[] = {{0, "c", check_cost::cheap, &always, &steep, false, 2, 1}};
static_assert(!vt::tables_in_place(FOLLOWS_LATER, {}));
static_assert(!vt::tables_in_place(FOLLOWS_ITSELF, {}));
static_assert(!vt::tables_in_place(FOLLOWS_A_FOLLOW_UP, {}));
static_assert(!vt::tables_in_place(THEN_A_FOLLOW_UP, {}));
static_assert(!vt::tables_in_place(FOLLOWED, REMEDY_FIRST));
static_assert(!vt::tables_in_place(FOLLOWED, REMEDY_FOLLOW_UP));
static_assert(!vt::tables_in_place(OUT_OF_PLACE, {}));
static_assert(!vt::tables_in_place(THEN_NOWHERE, {}));
static_assert(!vt::tables_in_place(THEN_ITSELF, {}));
static_assert(!vt::tables_in_place(SEARCHES, REMEDY_NOWHERE));
static_assert(!vt::tables_in_place(SEARCHES, CHECK_OUT_OF_PLACE));
// A remedy that names a row the search table does not hold.
static_assert(!vt::tables_in_place(KEEPS_VERDICT, CHECKS));

// A reason of a row named beside another is said after the run's first
// reason; a reason of any other row after the first is not.
check_end flat_along(end_frame&) { return {std::string("FLAT ALONG A COEFFICIENT")}; }
check_end also_refuses(end_frame&) { return {std::string("ANOTHER REASON")}; }
constexpr check_row BESIDE[] = {
    {0, "verdict", check_cost::cheap, &always, &verdict},
    {1, "another", check_cost::cheap, &always, &also_refuses},
    {2, "flat", check_cost::cheap, &always, &flat_along, false, NO_ROW, 0, true},
};
constexpr search_row NO_SEARCH[] = {{0, "follow-up", &always, &follow_up}};
static_assert(vt::tables_in_place(NO_SEARCH, BESIDE));

TEST(EndSearch, AReasonNamedBesideIsSaidAfterTheFirst) {
  struct beside_case {
    double point;  // the verdict refuses a point beyond toy.far
    const char* why;
    int row;
  };
  const beside_case cases[] = {
      {2.0, "BEYOND THE FAR POINT; FLAT ALONG A COEFFICIENT", 0},
      {0.0, "ANOTHER REASON; FLAT ALONG A COEFFICIENT", 1},
  };
  for (const beside_case& c : cases) {
    toy = toy_run{};
    toy.point = c.point;
    end_frame f;
    f.st.gradient = true;
    vt::run_end(f, end_tables{NO_SEARCH, 1, nullptr, nullptr, nullptr, BESIDE});
    EXPECT_EQ(f.st.state, est_end::not_converged);
    EXPECT_EQ(f.st.why, c.why) << c.point;
    EXPECT_EQ(f.st.reason_row, c.row) << c.point;
  }
}

}  // namespace
