// The set-up of the further paths an estimation's end takes (L-BFGS-B from
// the program's own start, PSQP beside a bend of the floor, the other
// gradient optimisers, the steeper starts): the run's own, with its listing
// quiet, and with the program's own start where the model file gives every
// start value (start_values_all_given: the runs from those values have
// explored their basin). Built once per run. The user's start values (x0)
// and which of them were given go with it; fixed values are the model's.
//
// These paths are the program's checks, not the user's optimiser: a path
// whose optimiser differences the likelihood for its gradient where the run
// says GRADIENT=NO (UNCMIN, once per parameter per gradient) is first run as
// a screen with the analytic gradient (screen), and run with the run's own
// settings only where its end may decide what is kept (best_path).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mml/options.h"
#include "mml/start_rule.h"

namespace vt {

// The end of a screened path that its scoring finish held (held false: none).
struct held_end {
  bool held = false;
  std::vector<double> x = {};
  double fit[2] = {0.0, 0.0};
  int iterations = 0;
};

struct quiet_setup {
  bool own;          // every start value given: the paths start from the program's own start
  mml_options opt;   // the run's settings (no classical start values where own)
  mml_options screen_opt;  // opt with the analytic gradient
  mml_setup s;       // reads opt: neither copied nor moved
  mml_setup screen;  // s with screen_opt

  explicit quiet_setup(const mml_setup& run)
      : own(start_values_all_given(run)),
        opt(quiet_options(run.opt, own)),
        screen_opt(analytic(opt)),
        s{run.model, opt, run.x0, [](std::string_view) {}, run.cov_f, run.cov_g, run.given},
        screen{run.model, screen_opt, run.x0, [](std::string_view) {}, run.cov_f, run.cov_g, run.given} {}
  // Whether a screen differs from the run's own settings.
  bool screened() const { return opt.igradn != screen_opt.igradn; }
  // The hold of each screened path by the key of its end among the runs
  // kept from the common start: a path asked for again takes its kept end
  // without running, so its finish does not run again either, and the hold
  // it found the first time stays with that end (empty until the path runs).
  std::shared_ptr<held_end> hold(const std::string& key) const {
    std::shared_ptr<held_end>& h = holds_[key];
    if (!h) h = std::make_shared<held_end>();
    return h;
  }
  quiet_setup(const quiet_setup&) = delete;
  quiet_setup& operator=(const quiet_setup&) = delete;

 private:
  mutable std::map<std::string, std::shared_ptr<held_end>> holds_;
  static mml_options quiet_options(const mml_options& o, bool own) {
    mml_options q = o;
    if (own) q.istats = false;
    // The program's checks trust the analytic gradient its own tests hold to
    // differences: UNCMIN's comparison at the start (a pass per parameter)
    // is the user's run's alone.
    q.check_gradient = false;
    return q;
  }
  static mml_options analytic(const mml_options& o) {
    mml_options q = o;
    q.igradn = 1;
    return q;
  }
};

}  // namespace vt
