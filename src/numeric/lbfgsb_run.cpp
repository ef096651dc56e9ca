/*
 * Drives a Fortran bound-constrained minimiser by reverse communication: each step() is one
 * library call, and the text it leaves in task_ tells the caller whether to evaluate f and g, take
 * a finished iteration or stop. The work arrays and save areas carry the run from call to call, so
 * resizing in mid-run loses it. lbfgsb_minimize wraps this exchange in a loop, for a run whose
 * size and bounds are already set.
 */
#include "numeric/lbfgsb_run.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "numeric/lbfgsb.h"

extern "C" void timer_(double* ttime) { *ttime = 0.0; }

namespace vt {
namespace {

// The text is blank-padded to 60 characters with no terminating NUL, as a Fortran character
// argument expects.
void put_text(char (&buf)[60], const char* text) {
  std::memset(buf, ' ', sizeof buf);
  std::memcpy(buf, text, std::min(std::strlen(text), sizeof buf));
}

bool begins(const char (&buf)[60], const char* prefix) {
  return std::strncmp(buf, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

lbfgsb_run::lbfgsb_run(int n, int m, double factr, double pgtol)
    : m_(m), factr_(factr), pgtol_(pgtol) {
  resize(n);
  put_text(task_, "START");
  put_text(csave_, "");
  std::fill(std::begin(lsave_), std::end(lsave_), 0);
  std::fill(std::begin(isave_), std::end(isave_), 0);
  std::fill(std::begin(dsave_), std::end(dsave_), 0.0);
}

// Clears the work arrays but leaves task_ alone, so start() must come before the next step().
void lbfgsb_run::resize(int n) {
  n_ = n;
  l.assign(static_cast<std::size_t>(n), 0.0);
  u.assign(static_cast<std::size_t>(n), 0.0);
  nbd.assign(static_cast<std::size_t>(n), 0);
  wa_.assign(static_cast<std::size_t>(wa_size(n, m_)), 0.0);
  iwa_.assign(static_cast<std::size_t>(iwa_size(n)), 0);
}

void lbfgsb_run::set_free(int i) { nbd[i] = 0; }
void lbfgsb_run::set_lower(int i, double lo) {
  nbd[i] = 1;
  l[i] = lo;
}
void lbfgsb_run::set_both(int i, double lo, double hi) {
  nbd[i] = 2;
  l[i] = lo;
  u[i] = hi;
}

void lbfgsb_run::start() { put_text(task_, "START"); }

void lbfgsb_run::step(double* x, double& f, double* g) {
  const int iprint = -1;
  setulb_(&n_, &m_, x, l.data(), u.data(), nbd.data(), &f, g, &factr_, &pgtol_, wa_.data(),
          iwa_.data(), task_, &iprint, csave_, lsave_, isave_, dsave_, 60, 60);
}

bool lbfgsb_run::wants_fg() const { return begins(task_, "FG"); }
bool lbfgsb_run::new_x() const { return begins(task_, "NEW_X"); }
bool lbfgsb_run::failed() const { return begins(task_, "ABNORMAL") || begins(task_, "ERROR"); }
bool lbfgsb_run::converged() const { return begins(task_, "CONV"); }

std::string lbfgsb_run::task() const {
  std::string t(task_, sizeof task_);
  // For an all-blank task find_last_not_of gives npos, and npos + 1 wraps to 0, which erases the
  // whole string.
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

double lbfgsb_run::reduction_tol() const { return factr_ * std::numeric_limits<double>::epsilon(); }

void lbfgsb_run::hold_reduction_stop(bool hold) { dsave_[2] = hold ? 0.0 : reduction_tol(); }

// When on_iter or maxit ends the loop the task still reads NEW_X, so neither converged() nor
// failed() holds. The limit is tested after a pass, so one pass runs even with maxit = 0.
int lbfgsb_minimize(lbfgsb_run& run, double* x, double& f, double* g, int maxit,
                    const std::function<void(const double* x, double& f, double* g)>& fg,
                    const std::function<bool(int iter, double f)>& on_iter) {
  run.start();
  int iter = 0;
  for (;;) {
    ++iter;
    run.step(x, f, g);
    while (run.wants_fg()) {
      fg(x, f, g);
      run.step(x, f, g);
    }
    if (!run.new_x()) break;
    if (on_iter && !on_iter(iter, f)) break;
    if (iter >= maxit) break;
  }
  return iter;
}

}  // namespace vt
