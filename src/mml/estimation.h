// One estimation as the optimiser drivers and the end of the estimation see
// it: the inputs, the objective, the working vector, the result being filled
// and the standard errors; and the optimiser rows, which the end also runs as
// other paths. Shared by the driver (mml_estimate.cpp), the end of an estimation
// (end_search.h) and the Ramsay-curve starts (rc_starts.h); not for callers
// outside src/mml.
#pragma once
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/choices.h"
#include "mml/hessian.h"
#include "mml/lbfgsb.h"
#include "mml/mml_result.h"
#include "mml/model_checks.h"
#include "mml/options.h"

namespace vt {

inline std::vector<double> zeros(int n) { return std::vector<double>(static_cast<std::size_t>(std::max(n, 1)), 0.0); }

struct estimation {
  const mml_setup& s;
  mml_objective& obj;
  double* x;  // NPAR values: start values in, estimates out
  mml_result& res;
  std::vector<double>& se;
  psqp_estimator psqp;
  // The parameters the estimator kept at their start values (none when empty).
  std::vector<char> kept = {};
  // What L-BFGS-B's run showed of the path to the optimiser's end (none after
  // the other optimisers): read by the decision whether L-BFGS-B goes on from it.
  std::optional<lbfgsb_trace> trace = {};
  // The end of L-BFGS-B's own run from the common start (x, -2 log L, its
  // iterations), when that is the run's optimiser: the end of the estimation
  // keeps it among the ends of the paths it runs (path_runs), so that a search
  // taking the same path with the same settings takes its end from there
  // instead of running it again.
  struct path_end {
    std::vector<double> x;
    double fit[2] = {0.0, 0.0};
    int iterations = 0;
  };
  std::optional<path_end> lbfgsb_own = {};
  // The directions along which the standard errors' Hessian is not positive
  // definite (none when it is, or when no standard errors were asked for).
  std::vector<std::vector<double>> bent = {};
  // The scoring finish a path from the common start asks after each of its
  // optimiser's iterations (none: the optimiser runs to its own stop).
  path_finish* finish = nullptr;

  // The standard errors at x, when the run asks for them; flat receives the
  // density coefficients along which the likelihood is flat or still rising
  // (found by the same rule when the run asks for no standard errors, so
  // that the verdict does not depend on SE=).
  void standard_errors(std::vector<int>& flat) {
    if (s.opt.irotat != Rotation::none || !s.opt.arbadf) {
      flat = rc_flat_at(s.model, x, obj.IY(), obj.DY());
      return;
    }
    donlp2se(s, x, se.data(), obj.IY(), obj.DY(), &res.cov, kept.empty() ? nullptr : &kept, &flat, &bent);
  }
  // Another run's end (x, -2 log L f, iterations it, the trace of its
  // L-BFGS-B run) in place of the point.
  void take(const std::vector<double>& xn, const double* f, int it, const lbfgsb_trace& t) {
    std::copy(xn.begin(), xn.end(), x);
    res.fit[0] = f[0];
    res.fit[1] = f[1];
    res.iterations = it;
    trace = t;
  }
  // A failed check or a refusal: the state of the result, nothing estimated.
  mml_end stop(mml_end end) {
    res.end = end;
    return end;
  }
};

// The optimisers by their code; the first row is the one of a code that names none.
// gradient: a gradient optimiser, whose stop the relative gradient test judges.
// Each leaves a Ramsay-curve solution on the scale of the density as
// estimated; the frame moves it to the standardised density's.
// name: as the listing's notes give it.
// takes: whether the optimiser takes the model (null: every model it is
// given), asked before it runs, also where the iteration limit is 0.
// end_line: the console's line once the run's own optimiser has estimated
// (null: none; PSQP's trace ends with its own summary).
// check: the optimiser's own check of the model, asked before takes, with
// the console's line where it passes and where it fails (null: none).
// The driver prints these lines once, for the run's own optimiser: the rows'
// functions print none of them, so that a search that runs a row again, or a
// start that runs an estimator, adds no second check or end line.
struct method_check {
  // How the check ends: mml_end::estimated where the optimiser may go on,
  // mml_end::check_failed (res.end set, the listing's refusal written) where
  // it may not. Null: no check of its own.
  mml_end (*run)(estimation&) = nullptr;
  const char* passed = nullptr;
  const char* failed = nullptr;
};
struct optimiser_row {
  Optimizer id;
  mml_end (*takes)(estimation&);
  mml_end (*run)(estimation&);
  bool gradient;
  const char* name;
  const char* end_line;
  method_check check = {};
};
// The rows, in the order the end of an estimation takes them as other paths.
std::span<const optimiser_row> optimiser_rows();
// The name of an optimiser's row ("" for none).
const char* optimiser_name(Optimizer id);
// The settings UNCMIN's and PSQP's rows run with: the run's, with a first
// step at most OWN_FIRST_STEP long on a model with ordered rows (no Ramsay
// curve).
mml_options own_path_options(const mml_setup& s, const param_domain& dom);

// The EM row's method check: one group, and no parameter at several places
// where the EM cannot share it (mml_end::estimated), or mml_end::check_failed
// with the reason on the console and the listing's refusal.
mml_end em_method_check(estimation& e);
// The EM row's further test, after its method check: whether the EM variant
// the model takes can estimate it (mml_end::estimated), or how the run ends
// (res.end set) when it cannot.
mml_end em_takes(estimation& e);
// The EM row's driver: the EM variant the model takes from the common start.
mml_end by_em(estimation& e);

// An EM estimator: x holds the start values on entry and the estimates on
// return; fout[1] receives -2 log L, iter the iterations.
using estimator = void (*)(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY,
                           const dymat& DY);
// The EM variant the model takes; general marks every variant but em_unidimensional.
estimator em_variant(const mml_setup& s, bool& general);

// Optimizer code 3's path: UNCMIN from the start values xs of the optimiser
// vector (x: those of the model) to its solution in x, -2 log L in fout[1].
// False when UNCMIN rejected its settings.
// finish (may be null): asked after every iteration (path_finish.h); where it
// holds an end, that end is the path's, its scoring steps among the iterations.
bool uncmin_path(const mml_setup& s, mml_objective& obj, const std::vector<double>& xs, double* x, double* fout,
                 int& iter, path_finish* finish = nullptr);

// A Ramsay-curve solution moved to the scale of the standardised density
// (mean 0, s.d. 1); other models are left as they are.
void rc_standardise(const IrtModel& m, double* x);

// The EM cycles of the EM's start among the other paths (a Ramsay curve's and
// the common start's): a few put its path in the basin the EM reaches;
// L-BFGS-B is quicker from there.
constexpr int RC_EM_CYCLES = 20;

}  // namespace vt
