// The loop of the end of an estimation (end_search.h).
#include "mml/end_search.h"

#include <cstring>

namespace vt {

bool end_state::moved(const char* name) const {
  for (const char* m : moved_by)
    if (std::strcmp(m, name) == 0) return true;
  return false;
}

namespace {

const search_row* row_named(std::span<const search_row> rows, const char* name) {
  if (name == nullptr) return nullptr;
  for (const search_row& r : rows)
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

// A move of the point by the row named: what the state knew of the old point
// no longer holds (a verdict the row took at the new point stays).
void note_move(end_state& st, const char* name, bool judged) {
  if (!judged) st.verdict.reset();
  ++st.moves;
  st.moved_by.push_back(name);
}

// One search row, its rounds, and after each move its follow-up row.
void run_search(end_frame& f, std::span<const search_row> rows, const search_row& row, bool again) {
  for (int round = 0; round < row.rounds; ++round) {
    const search_end end = row.run(f, {round, again});
    if (end == search_end::stayed) break;
    note_move(f.st, row.name, end == search_end::moved_judged);
    const search_row* then = row_named(rows, row.then);
    if (then != nullptr && (row.then_applies == nullptr || row.then_applies(f)) && then->applies(f))
      run_search(f, rows, *then, true);
  }
}

// The check rows once over, from the first; true when one moved the point
// (the pass then ends there). pass: 0 the first; moves: each row's count.
bool check_pass(end_frame& f, const end_tables& t, int pass, std::vector<int>& moves,
                std::optional<std::string>& reason) {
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
    check_end c = row.judge(f, moves[i]);
    if (c.moved) {
      ++moves[i];
      note_move(f.st, row.name, false);
      return true;
    }
    if (c.reason && !reason) reason = std::move(c.reason);
  }
  return false;
}

}  // namespace

void run_end(end_frame& f, const end_tables& t) {
  int n = 0;
  for (const search_row& row : t.searches) {
    if (n++ == t.lead_rows && t.lead_done != nullptr) t.lead_done(f);
    if (row.applies(f)) run_search(f, t.searches, row, false);
  }
  if (n <= t.lead_rows && t.lead_done != nullptr) t.lead_done(f);
  if (t.bounds != nullptr) t.bounds(f);
  std::vector<int> moves(t.checks.size(), 0);
  std::optional<std::string> reason;
  for (int pass = 0;; ++pass) {
    reason.reset();
    if (!check_pass(f, t, pass, moves, reason)) break;
  }
  f.st.state = reason ? est_end::not_converged : est_end::converged;
  f.st.why = reason.value_or(std::string());
}

}  // namespace vt
