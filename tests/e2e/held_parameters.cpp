/*
 * Probes the end point of an estimation by moving one parameter at a time and comparing objective
 * values, then sorts the unresponsive ones by cause. Running a model file starts this same test
 * program again as a child process, and the parent rebuilds the child's end checks from a
 * line-based text report. The order of fields on a report line is therefore a contract between
 * writer and reader. The last steps turn one end check plus the listing text into a message, and
 * read the printed likelihood value.
 */
#include "e2e/held_parameters.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "mml/objective.h"
#include "model/step_grid.h"
#include "support/test_support.h"

namespace vt_held {

end_check check_end(const vt::IrtModel& m, std::span<const double> x, const vt::iymat& IY, const vt::dymat& DY) {
  end_check e;
  e.npar = m.npar;
  vt::mml_objective obj(m, IY, DY);
  obj.shape_caches();
  std::vector<double> y(x.begin(), x.end());
  // Pads a short x with zeros or cuts a long one, so that every index up to npar - 1 used below
  // exists.
  y.resize(static_cast<std::size_t>(std::max(m.npar, 0)), 0.0);
  const double f0 = obj.evaluate(y);
  e.refused_end = obj.refused();
  e.m2ll = 2.0 * f0;
  // A refused end point gives no baseline f0 to compare steps with, so the lists stay empty.
  if (e.refused_end) return e;
  for (int c = 1; c <= m.npar; ++c) {
    const std::size_t k = static_cast<std::size_t>(c - 1);
    // The step is relative for large values and absolute for small ones: at = 2.5 gives h =
    // 0.0025, at = 0.1 gives h = 0.001.
    const double at = y[k], h = STEP * std::max(1.0, std::fabs(at));
    bool moved = false, some_side = false;
    for (const double side : {h, -h}) {
      y[k] = at + side;
      const double f = obj.evaluate(y);
      if (obj.refused()) continue;
      some_side = true;
      if (f != f0) moved = true;
    }
    if (some_side && !moved) {
      // At 3 the far step is 1.5, so 4.5 and 1.5 are tried. A refused far move is no evidence of
      // reading: refused on both sides, the parameter is listed as idle.
      const double far = 0.5 * std::max(1.0, std::fabs(at));
      bool read = false;
      for (const double side : {far, -far}) {
        y[k] = at + side;
        const double f = obj.evaluate(y);
        if (!obj.refused() && f != f0) read = true;
      }
      (read ? e.flat : e.idle).push_back(c);
    }
    // Restored before the next parameter, so that each probe differs from the end point in one
    // coordinate and the grid test below sees the end point itself.
    y[k] = at;
    if (!some_side) e.stuck.push_back(c);
  }
  // The parameters of items that are a step on the grid, idle or flat.
  if ((!e.flat.empty() || !e.idle.empty()) && m.mlevel == 0) {
    std::vector<int> stepped;
    const auto rows = vt::rows_picked(m, y.data(), [&](int r, const std::vector<int>& pos, double mean, double sd) {
      return vt::steep_on_grid(m, r, y.data(), pos, mean, sd);
    });
    // The positions in the rows count from 0, the parameter lists from 1.
    for (const auto& row : rows)
      for (const int p : row.second) stepped.push_back(p + 1);
    for (auto* list : {&e.idle, &e.flat}) {
      std::vector<int> rest;
      for (const int c : *list)
        (std::find(stepped.begin(), stepped.end(), c) != stepped.end() ? e.steps : rest).push_back(c);
      *list = rest;
    }
    // Idle ones were appended before flat ones, so the merged list needs sorting.
    std::sort(e.steps.begin(), e.steps.end());
  }
  // The density coefficients among them, by their own numbers.
  for (auto* list : {&e.idle, &e.flat}) {
    std::vector<int> rest;
    for (const int c : *list) {
      int k = 0;
      // With knots {13, 14, 15}, parameter 14 becomes density coefficient 2; a parameter absent
      // from knots keeps k = 0 and stays in its list.
      for (int j = 1; j <= m.nknot && j <= static_cast<int>(m.knots.size()); ++j)
        if (m.knots[static_cast<std::size_t>(j - 1)] == c) k = j;
      if (k > 0) e.density.push_back(k);
      else rest.push_back(c);
    }
    *list = rest;
  }
  return e;
}

namespace {

std::string own_program() {
  std::vector<char> buf(4096, '\0');
  // readlink writes no terminating null, so the string is built from the returned length; a
  // failure gives an empty string.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// A single quote cannot be escaped inside shell single quotes, so it closes, adds an escaped quote
// and reopens: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads a count and then that many values, "2 3 7" giving {3, 7}, which leaves the stream at the
// next label.
std::vector<int> read_list(std::istringstream& in) {
  int n = 0;
  in >> n;
  std::vector<int> v(static_cast<std::size_t>(std::max(n, 0)));
  for (int& c : v) in >> c;
  return v;
}

}  // namespace

run_check check_model_file(const std::string& dir, const std::string& model, int seconds) {
  run_check r;
  const std::string report = dir + "/held.report";
  // Removes an earlier run's report, which would otherwise be read as this run's if the child
  // wrote none.
  std::remove(report.c_str());
  // The child is this test program, asked for its child test alone: it runs
  // the model file in its own process (the run's records are the process's),
  // writes each end point's check to the report and ends as the run ends.
  const std::string line = "cd " + quoted(dir) + " && VT_HELD_MODEL=" + quoted(model) +
                           " VT_HELD_REPORT=" + quoted(report) + " timeout -s KILL " + std::to_string(seconds) + " " +
                           quoted(own_program()) +
                           " --gtest_filter=HeldChild.RunsTheModelFileOfTheEnvironment > held.console 2>&1";
  const int rc = std::system(line.c_str());
  const int exit_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  // Provisional: a "status" line in the report replaces it below.
  r.status = exit_status;
  r.console = vt_test::exists(dir + "/held.console") ? vt_test::slurp(dir + "/held.console") : "";
  r.listing = vt_test::exists(dir + "/held.lst") ? vt_test::slurp(dir + "/held.lst") : "";
  if (!vt_test::exists(report)) return r;
  std::istringstream all(vt_test::slurp(report));
  for (std::string l; std::getline(all, l);) {
    std::istringstream in(l);
    std::string what;
    in >> what;
    if (what == "status") {
      in >> r.status;
    } else if (what == "end") {
      end_check e;
      // Takes the label before each list and is not checked, so the lists are told apart by
      // position alone.
      std::string word;
      in >> e.counted >> e.npar >> e.m2ll >> e.refused_end >> word;
      e.idle = read_list(in);
      in >> word;
      e.stuck = read_list(in);
      in >> word;
      e.flat = read_list(in);
      in >> word;
      e.steps = read_list(in);
      in >> word;
      e.density = read_list(in);
      r.ends.push_back(e);
    }
  }
  return r;
}

// Parameters in e.steps add no text. Each message ends in "; " so that several can follow one
// another.
std::string faults(const end_check& e, const std::string& listing) {
  std::ostringstream s;
  // The run names the first coefficient along which the likelihood is flat
  // and says it did not converge; further flat ones are covered by that.
  const bool named = listing.find("THE LIKELIHOOD IS FLAT OR STILL RISING ALONG DENSITY COEFFICIENT") != std::string::npos &&
                     listing.find("ESTIMATION CONVERGED") == std::string::npos;
  for (const int k : e.density)
    if (!named) s << "-2 log L is flat along density coefficient " << k << " and the listing does not say so; ";
  if (e.counted != e.npar) s << "the listing counts " << e.counted << " free parameters, the likelihood reads " << e.npar << "; ";
  if (e.refused_end) s << "the likelihood refuses the end point; ";
  if (!e.idle.empty()) {
    s << "-2 log L does not move with parameter(s)";
    for (const int c : e.idle) s << " " << c;
    s << "; ";
  }
  if (!e.flat.empty()) {
    s << "-2 log L is flat at the end point along parameter(s)";
    for (const int c : e.flat) s << " " << c;
    s << " (no item of theirs is a step on the grid); ";
  }
  if (!e.stuck.empty()) {
    s << "the likelihood refuses both steps of parameter(s)";
    for (const int c : e.stuck) s << " " << c;
    s << "; ";
  }
  return s.str();
}

double listed_m2ll(const std::string& listing) {
  const std::string key = "-2 LOG LIKELIHOOD FUNCTION";
  const auto at = listing.find(key);
  if (at == std::string::npos) return NAN;
  // strtod skips the blanks after the key and stops at the first character that is not part of the
  // number.
  return std::strtod(listing.c_str() + at + key.size(), nullptr);
}

}  // namespace vt_held
