// The one binding of the installed L-BFGS-B minimiser: bounds, work arrays and the
// reverse-communication state of one bound-constrained minimisation. Every caller
// (the whole-vector estimator, the EM M-steps, the person scorers) goes through it.
//
// Use: set n, the bounds (nbd 0 free, 1 lower, 2 both, 3 upper), call start(),
// then call step(x, f, g) repeatedly: when wants_fg() evaluate f and g at x and
// step again; new_x() marks a finished iteration; anything else ends the run.
//
// Algorithm: L-BFGS-B (Byrd, Lu, Nocedal and Zhu 1995), library version 3.0.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vt {

class lbfgsb_run {
 public:
  // n variables, m correction pairs, factr and pgtol the library's stopping
  // tolerances; the library prints nothing (iprint -1).
  explicit lbfgsb_run(int n = 0, int m = 5, double factr = 1.0e7, double pgtol = 1.0e-5);

  // Re-sizes for n variables (bounds reset to none) keeping m, factr and pgtol.
  void resize(int n);
  int n() const { return n_; }
  int m() const { return m_; }

  // Bounds of variable i (0-based).
  void set_free(int i);
  void set_lower(int i, double lo);
  void set_both(int i, double lo, double hi);

  // Sets the task to START.
  void start();
  // One call of the library on x(n), with f and g(n) at x when the task asked for them.
  void step(double* x, double& f, double* g);

  bool wants_fg() const;  // task begins with "FG"
  bool new_x() const;     // task begins with "NEW_X"
  // task begins with "ABNORMAL" or "ERROR"
  bool failed() const;
  bool converged() const;  // task begins with "CONV"
  // The task text without trailing blanks.
  std::string task() const;

  // The relative-reduction stop: a finished iteration ends the run when -f
  // fell by at most reduction_tol() * max(|f before|, |f|, 1). After a call
  // that ended an iteration (new_x), hold_reduction_stop(true) keeps the next
  // call from stopping on that test (it stops only where f did not fall);
  // hold_reduction_stop(false) puts the test back. The library keeps the
  // tolerance factr * epsmch between calls in dsave(3), its documented save
  // area, and reads it back from there at each call.
  double reduction_tol() const;
  void hold_reduction_stop(bool hold);

  std::vector<double> l, u;
  std::vector<int> nbd;

  // Work sizes the library documents for n variables and m pairs.
  static long wa_size(int n, int m) { return 2L * m * n + 5L * n + 11L * m * m + 8L * m; }
  static long iwa_size(int n) { return 3L * n; }

 private:
  int n_ = 0, m_ = 5;
  double factr_ = 1.0e7, pgtol_ = 1.0e-5;
  std::vector<double> wa_;
  std::vector<int> iwa_;
  char task_[60];
  char csave_[60];
  int lsave_[4];
  int isave_[44];
  double dsave_[29];
};

// A plain minimisation loop for callers that need nothing in between: fg(x, f, g)
// evaluates; on_iter(iter, f) runs after each finished iteration and returns false
// to stop; the run also stops after maxit iterations. Returns the iterations done.
int lbfgsb_minimize(lbfgsb_run& run, double* x, double& f, double* g, int maxit,
                    const std::function<void(const double* x, double& f, double* g)>& fg,
                    const std::function<bool(int iter, double f)>& on_iter = {});

}  // namespace vt
