// The end of an estimation: a search table, a check table and the one loop
// that runs them.
//
// After an optimiser stops, its stop may not be the maximum: the likelihood
// may still rise along a flat ridge, beyond a bend of the floor, along an
// item made steeper, or at a higher maximum another path reaches. The
// searches look for a higher point; each offers other paths (other_path) and
// takes their best end by the one best-path rule (best_path, other_paths.h).
// The checks then judge the point kept: each returns a reason when the point
// is no maximum, and the run says CONVERGED only when no check gives one.
//
// The loop (run_end):
// 1. the search rows in table order: a row that applies runs up to its
//    rounds, each from the end the one before kept, while it moves the point;
//    after each move the point is judged again (the verdict kept from the
//    optimiser's stop no longer holds) and the row named by `then` runs
//    again from the end, where its condition holds; after the rounds the
//    rows that follow it (`follows`) run, told whether it moved the point
//    (a follow-up runs only there, never on its own turn);
// 2. the bound stage (bound_end.h): parameters within reach of a bound set
//    on it, the flags of those held handed to the result;
// 3. the check rows in table order: the first reason is the run's; a costly
//    row runs only while no row has given one. The stage that forms the
//    Hessian (the standard errors) runs before the first row that reads it.
//    A check may move the point (a search of its own, such as the line
//    search along the Hessian's bent directions): the checks are then taken
//    again from the first row at the new point, the Hessian formed again
//    where the point still passes the rows before it;
// 4. the end state: CONVERGED or not, and the reason, into the listing's note.
//
// The rows of an estimation are in end_rows.cpp; a unit test drives the loop
// with stand-in rows.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mml/floor_kink.h"
#include "mml/other_paths.h"
#include "mml/steep_item.h"
#include "model/step_grid.h"
#include "mml/stop_verdict.h"
#include "model/fit_result.h"

namespace vt {

struct estimation;
struct optimiser_row;
struct quiet_setup;

// A row index that names no row.
constexpr int NO_ROW = -1;

// What the end of an estimation knows of the point as the searches and
// checks go: one record instead of the locals of a driver.
struct end_state {
  // The stop judged is a gradient optimiser's (or the end of another path,
  // L-BFGS-B's, kept in place of the EM's stop): the relative gradient test
  // and the searches apply.
  bool gradient = false;

  // What is known of the point itself, cleared at every move (left_point).
  // The verdict on the point, judged when a row first asks (a cache: rows'
  // conditions may fill it).
  mutable std::optional<stop_verdict> verdict = {};
  // The fall of -2 log L of the last run from the point when the runs had to
  // stop while each still gained (0 when they settled).
  double rising = 0.0;
  kink_outcome kink = {};            // the search across the floor's bends at the point
  ridge_onward_outcome ridge = {};   // the ridge rays at the point
  bool spent = false;                // the path that reached the point used up the run's iteration limit
  std::vector<int> flat = {};        // density coefficients the Hessian finds flat or still rising
  std::vector<double> bent_low = {}; // the lowest point along the Hessian's bent directions, where -2 log L falls

  bool own_start = false;            // L-BFGS-B from the program's own start replaced the point
  // Another start's path replaced the point (a Ramsay curve's starts, another
  // path's end at the EM's stop).
  bool other_start = false;
  bool held = false;                 // the bound stage moved the point
  // The clauses of the notes of the searches that judge the optimiser's own
  // stop (onward, across the bends, PSQP beside a bend, the ridge rays),
  // which go into the listing's note together, before the others'.
  std::string lead_note = {};
  // The clause of the search across the bends, while no later search has
  // replaced the point it names.
  std::string bend_note = {};
  int moves = 0;                     // how often the searches moved the point
  std::vector<int> moved_by = {};    // the search rows that moved it, in order (a row once per move)
  est_end state = est_end::not_converged;
  std::string why = {};              // the reason of the first check that gave one (empty when none)
  int reason_row = NO_ROW;           // the check row that gave it (NO_ROW: none)

  // The point moved: every fact above known of the point it left is cleared
  // (the row that moved it then records what it learned at the new one).
  void left_point();
  // Whether search row `row` moved the point.
  bool moved(int row) const;
};

// What a search row did.
enum class search_end {
  stayed,  // the point is as it was
  moved    // the point moved (the row told the state: end_state::left_point)
};

// The frame an estimation's end runs in: the estimation, its optimiser row,
// the quiet set-up of the further paths, the walks over the grid shared while
// the point stays, and the state. Stand-in rows of a test may leave the
// estimation out.
struct end_frame {
  estimation* e = nullptr;
  const optimiser_row* how = nullptr;
  const quiet_setup* quiet = nullptr;
  mutable step_walks walks = {};  // a cache of answers at the point: conditions may ask it too
  end_state st = {};
  path_runs runs = {};  // the ends of the paths run from the common start, reused where run again
};

// How a search row is called: the round (0 the first; the rounds go on from
// the end the round before kept) and whether it runs again after another
// row's move (then) or as a check's remedy.
struct search_call {
  int round = 0;
  bool again = false;
  // For a follow-up row: whether the row it follows moved the point.
  bool lead_moved = false;
};

// A search: its index in its table, its name, when it applies, and its run,
// which offers the starts of its paths, takes their best end by the
// best-path rule and says whether the point moved. rounds: how often it is
// taken while it moves the point. then: the row run again (again = true)
// after each move of this one, where then_applies holds (null: always).
// follows: for a follow-up, the row it runs after, whether that row moved
// the point or stayed (where its own condition holds); a follow-up is taken
// only there (NO_ROW: a row of its own turn).
struct search_row {
  int id;
  const char* name;
  bool (*applies)(const end_frame&);
  search_end (*run)(end_frame&, const search_call&);
  int rounds = 1;
  int then = NO_ROW;
  bool (*then_applies)(const end_frame&) = nullptr;
  int follows = NO_ROW;
};

// How much a check costs: a cheap one is judged always; a costly one only
// while no check before it has given a reason.
enum class check_cost { cheap, costly };

// What a check row found: a reason why the point is no maximum (none: it
// passes).
struct check_end {
  std::optional<std::string> reason = {};
};

// A check: its index in its table, its name, its cost, when it applies,
// whether it reads the Hessian stage, and its judgement, which moves
// nothing. remedy: the search row run where this check gives the run's
// reason, at most remedy_rounds times (NO_ROW: none); where it moves the
// point the checks start again.
struct check_row {
  int id;
  const char* name;
  check_cost cost;
  bool (*applies)(const end_frame&);
  check_end (*judge)(end_frame&);
  bool needs_hessian = false;
  int remedy = NO_ROW;
  int remedy_rounds = 0;
  // A reason of this row is named beside an earlier row's: a parameter the
  // likelihood does not determine at the point is said whatever else
  // stopped the run.
  bool named_beside = false;
};

// Whether every row of the tables sits at its own index and every row it
// names (a search's `then` or the row it follows, a check's remedy) is
// another row of the search table; a follow-up follows a row before it that
// is no follow-up itself, and is named by no `then` or remedy (it runs only
// after its lead); a remedy, run alone, has no follow-up. The end's tables
// are checked by it at compile time.
constexpr bool tables_in_place(std::span<const search_row> searches, std::span<const check_row> checks) {
  const int n = static_cast<int>(searches.size());
  const auto at = [&](int i) -> const search_row& { return searches[static_cast<std::size_t>(i)]; };
  const auto in_table = [&](int i) { return i >= 0 && i < n; };
  const auto led = [&](int i) {
    for (const search_row& r : searches)
      if (r.follows == i) return true;
    return false;
  };
  for (int i = 0; i < n; ++i) {
    const search_row& r = at(i);
    if (r.id != i || r.rounds < 1) return false;
    if (r.then != NO_ROW && (!in_table(r.then) || r.then == i || at(r.then).follows != NO_ROW)) return false;
    if (r.follows != NO_ROW && (!in_table(r.follows) || r.follows >= i || at(r.follows).follows != NO_ROW))
      return false;
  }
  for (int i = 0; i < static_cast<int>(checks.size()); ++i) {
    const check_row& c = checks[static_cast<std::size_t>(i)];
    if (c.id != i) return false;
    if (c.remedy == NO_ROW) continue;
    if (!in_table(c.remedy) || c.remedy_rounds < 1 || at(c.remedy).follows != NO_ROW || led(c.remedy)) return false;
  }
  return true;
}

// The tables and the stages between them. The searches before the row
// lead_rows judge the optimiser's own stop; lead_done runs after them (null:
// nothing).
struct end_tables {
  std::span<const search_row> searches;
  int lead_rows = 0;
  void (*lead_done)(end_frame&);
  void (*bounds)(end_frame&);   // the bound stage (null: none)
  void (*hessian)(end_frame&);  // the Hessian stage (null: none)
  std::span<const check_row> checks;
};

// The loop: the searches, the bound stage, the checks; the end state set in
// f.st (state, why, reason_row).
void run_end(end_frame& f, const end_tables& t);

// The end of an estimation with the program's tables (end_rows.cpp): the
// searches after the optimiser's stop, the bound stage and the checks, the
// state and the reason into e's result. how: the optimiser that ran.
void conclude(estimation& e, const optimiser_row& how);

// Adds one clause to a listing note, the clauses parted by "; ".
void add_note(std::string& note, const std::string& clause);

}  // namespace vt
