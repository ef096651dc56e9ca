// The loop of the end of an estimation (end_search.h).
#include "mml/end_search.h"

#include <algorithm>

namespace vt {

void end_state::left_point() {
  verdict.reset();
  rising = 0.0;
  kink = {};
  ridge = {};
  spent = false;
  flat.clear();
  bent_low.clear();
}

bool end_state::moved(int row) const { return std::find(moved_by.begin(), moved_by.end(), row) != moved_by.end(); }

namespace {

// A move of the point by search row `row`, counted and recorded.
void note_move(end_state& st, int row) {
  ++st.moves;
  st.moved_by.push_back(row);
}

// One search row, its rounds, and after each move the row named by `then`;
// after the rounds, the rows that follow it, told whether it moved the point.
// lead_moved: for a follow-up, whether its lead moved it.
void run_search(end_frame& f, std::span<const search_row> rows, const search_row& row, bool again,
                bool lead_moved = false) {
  bool moved = false;
  for (int round = 0; round < row.rounds; ++round) {
    if (row.run(f, {round, again, lead_moved}) == search_end::stayed) break;
    moved = true;
    note_move(f.st, row.id);
    if (row.then == NO_ROW) continue;
    const search_row& then = rows[static_cast<std::size_t>(row.then)];
    if ((row.then_applies == nullptr || row.then_applies(f)) && then.applies(f)) run_search(f, rows, then, true);
  }
  for (const search_row& next : rows)
    if (next.follows == row.id && next.applies(f)) run_search(f, rows, next, again, moved);
}

// The check rows once over, from the first; true when a check's remedy moved
// the point (the pass then ends there). pass: 0 the first; remedies: each
// row's count of moves by its remedy; reason and its row: the first reason.
bool check_pass(end_frame& f, const end_tables& t, int pass, std::vector<int>& remedies,
                std::optional<std::string>& reason, int& reason_row) {
  bool hessian = false;
  for (std::size_t i = 0; i < t.checks.size(); ++i) {
    const check_row& row = t.checks[i];
    if (row.needs_hessian && !hessian) {
      hessian = true;
      // The first time always (the standard errors are the run's); after a
      // move only where the point still passes the rows before.
      if (t.hessian != nullptr && (pass == 0 || !reason)) t.hessian(f);
    }
    if (row.cost == check_cost::costly && reason) continue;
    if (!row.applies(f)) continue;
    check_end c = row.judge(f);
    if (c.reason && reason && row.named_beside) {
      *reason += "; " + *c.reason;
      continue;
    }
    if (!c.reason || reason) continue;
    // The run's reason, unless the check's remedy moves the point.
    if (row.remedy != NO_ROW && remedies[i] < row.remedy_rounds) {
      const search_row& fix = t.searches[static_cast<std::size_t>(row.remedy)];
      if (fix.applies(f) && fix.run(f, {remedies[i], true}) == search_end::moved) {
        ++remedies[i];
        note_move(f.st, fix.id);
        return true;
      }
    }
    reason = std::move(c.reason);
    reason_row = row.id;
  }
  return false;
}

}  // namespace

void run_end(end_frame& f, const end_tables& t) {
  for (const search_row& row : t.searches) {
    if (row.id == t.lead_rows && t.lead_done != nullptr) t.lead_done(f);
    if (row.follows == NO_ROW && row.applies(f)) run_search(f, t.searches, row, false);
  }
  if (static_cast<int>(t.searches.size()) <= t.lead_rows && t.lead_done != nullptr) t.lead_done(f);
  if (t.bounds != nullptr) t.bounds(f);
  std::vector<int> remedies(t.checks.size(), 0);
  std::optional<std::string> reason;
  int reason_row = NO_ROW;
  for (int pass = 0;; ++pass) {
    reason.reset();
    reason_row = NO_ROW;
    if (!check_pass(f, t, pass, remedies, reason, reason_row)) break;
  }
  f.st.state = reason ? est_end::not_converged : est_end::converged;
  f.st.why = reason.value_or(std::string());
  f.st.reason_row = reason_row;
}

}  // namespace vt
