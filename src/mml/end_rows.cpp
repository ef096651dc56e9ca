// The rows of the end of an estimation: its search table, its bound and
// Hessian stages and its check table (end_search.h).
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "mml/bound_end.h"
#include "mml/em_general.h"
#include "mml/end_search.h"
#include "mml/estimation.h"
#include "mml/floor_kink.h"
#include "mml/floor_plateau.h"
#include "mml/item_ray.h"
#include "mml/lbfgsb.h"
#include "mml/other_paths.h"
#include "mml/path_finish.h"
#include "mml/quiet_setup.h"
#include "mml/rc_flat_check.h"
#include "mml/rc_starts.h"
#include "mml/score_info.h"
#include "mml/second_order.h"
#include "mml/start_rule.h"
#include "mml/steep_item.h"
#include "mml/stop_verdict.h"
#include "model/cov_slopes.h"
#include "model/feature_table.h"

namespace vt {

void add_note(std::string& note, const std::string& clause) {
  if (!note.empty()) note += "; ";
  note += clause;
}

namespace {

// The rows of the tables by their index (each row carries its own, and
// tables_in_place checks them at compile time).
namespace search_rows {
enum : int {
  em_end,
  onward_ridge,
  onward_limit,
  onward_common,
  onward_end,
  own_start,
  floor_bends,
  psqp_bend,
  ridge_rays,
  floor_flat,  // the first row after those that judge the optimiser's own stop
  other_gradient,
  covariate_starts,
  covariate_reflections,
  edge_starts,
  steeper_starts,
  item_rays,
  step_limit,
  limit_stop,
  limit_bends,
  flatter_steps,
  ramsay_starts,
  bent_low,
  count
};
}  // namespace search_rows
namespace check_rows {
enum : int {
  verdict,
  rising,
  bend,
  ridge,
  flat_density,
  em_limit,
  newton,
  bent,
  steepening,
  plateau,
  count
};
}  // namespace check_rows

// A search that goes on from the point itself, as one path through the
// best-path rule: go runs on a copy of the point (x, -2 log L, iterations)
// and says whether it moved it; its end replaces the point where it did (x,
// fit and iterations; the trace and the kept parameters stay), and the state
// forgets what it knew of the point left.
bool go_on(end_frame& f, const char* name, const std::function<bool(double*, double*, int&)>& go) {
  estimation& e = *f.e;
  const int np = e.s.model.npar;
  const std::vector<other_path> paths = {{name, [&](double* x, double* f, int& it) {
                                            std::copy(e.x, e.x + np, x);
                                            f[0] = e.res.fit[0];
                                            f[1] = e.res.fit[1];
                                            it = e.res.iterations;
                                            return go(x, f, it);
                                          }}};
  const other_path_end end = best_path(e.s, e.obj, paths, e.res.fit[1], ENDS_MOVED);
  if (!end.kept) return false;
  f.st.left_point();
  std::copy(end.x.begin(), end.x.end(), e.x);
  e.res.fit[0] = end.fit[0];
  e.res.fit[1] = end.fit[1];
  e.res.iterations = end.iterations;
  return true;
}

// The verdict on the point, judged once and kept until the point moves.
const stop_verdict& verdict_at(const end_frame& f) {
  const estimation& e = *f.e;
  if (!f.st.verdict) f.st.verdict = judge_stop(e.obj, e.x, e.res.fit[1], true, e.kept);
  return *f.st.verdict;
}

// No verdict taken at the point refuses it (the rows that follow the
// optimiser's own stop judge it no further than the rows before them did).
bool not_refused(const end_frame& f) { return !(f.st.verdict && !f.st.verdict->maximum); }

// A settled stop: a gradient stop from which no run still lowers -2 log L
// and across whose bends of the floor it does not still fall.
bool settled_stop(const end_frame& f) {
  const end_state& st = f.st;
  return st.gradient && !(st.rising > 0.0) && !(st.kink.fall > 0.0);
}

// A clean stop: a settled stop that passes the verdict; where a search for
// another maximum starts from (a stop that does not keeps its reason).
bool clean_stop(const end_frame& f) { return settled_stop(f) && verdict_at(f).maximum; }

// ---------------------------------------------------------------------------
// The searches.

// onward: a gradient optimiser may stop where its gradient test holds but the
// likelihood still rises: along a flat ridge (a 3PL item whose slope grows
// without end, an asymptote traded against its intercept and slope), or at a
// lower maximum than its path passed by (a nominal model whose floor gives
// two). So before a stop that passes the verdict is called a maximum, four
// rows go on from it: along the ridge where the stop fails the gradient test
// on a model with lower maxima of its own (onward along a ridge); from
// L-BFGS-B's own run that the iteration limit stopped (onward past the
// limit); after UNCMIN and PSQP, L-BFGS-B from the common start they began
// at (the higher of the two ends kept, with the trace of L-BFGS-B's run when
// it is that run's: onward from the common start); then L-BFGS-B on from the
// end where lbfgsb_onward finds it worth it (every end without a trace; an
// L-BFGS-B end whose curvature pairs predict a gain or that it crawled to:
// onward from the end). The highest maximum is kept (its iterations those of
// the runs that reached it). A stop the verdict refuses stays as the
// optimiser left it, with its reason. The lead note names another run than
// the optimiser's own when it reached the kept point. A Ramsay-curve model
// has starts of its own (rc_starts.h).
bool onward_applies(const end_frame& f) {
  const estimation& e = *f.e;
  const int np = e.s.model.npar;
  return f.how->gradient && np > 0 && e.s.model.bsord == 0 && finite_point(np, e.x, e.res.fit);
}

// onward along a ridge: a stop on a model with lower maxima of its own (a
// free lower asymptote) that the restarts leave short of the gradient test
// lies on a flat ridge as other paths' ends may (best_other_path): the tight
// runs go on from it while each gains, and the verdict is taken again at
// their end.
bool ridge_onward_applies(const end_frame& f) {
  const estimation& e = *f.e;
  return onward_applies(f) && !verdict_at(f).maximum && has_free_lower_asymptote(e.s.model) &&
         stop_relative_gradient(e.obj, e.x) > STOP_RELGRAD;
}
search_end onward_along_ridge(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  onward_outcome on;
  if (!go_on(f, "L-BFGS-B ONWARD ALONG A RIDGE", [&](double* x, double* fit, int& it) {
        on = lbfgsb_onward(e.s, e.obj, x, fit, it, nullptr, onward_aim::ridge);
        return on.moved;
      }))
    return search_end::stayed;
  verdict_at(f);
  f.st.rising = on.rising;
  return search_end::moved;
}

// onward past the limit: L-BFGS-B's own run on a model with lower maxima of
// its own that the iteration limit stopped while its curvature pairs still
// predict a fall (a 3PL crawling along its asymptotes, still well above its
// maximum) goes on from its end as a path of its own, its count from 0
// within the limit, as the end of another path stopped there does: the
// other paths from the common start, each with the limit of its own, are
// then judged against the stop's own maximum, not a point on the way. Its
// end is kept only where it is lower and passes the verdict (a run that
// ends short of the gradient test leaves the stop to the searches as it
// was).
bool limit_onward_applies(const end_frame& f) {
  const estimation& e = *f.e;
  return onward_applies(f) && verdict_at(f).maximum && f.how->id == Optimizer::lbfgsb &&
         has_free_lower_asymptote(e.s.model) && e.res.iterations >= e.s.opt.itenor && e.trace &&
         lbfgsb_goes_on(&*e.trace);
}
search_end onward_past_limit(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& s = e.s;
  lbfgsb_trace trace;
  const double from = e.res.fit[1];
  if (!go_on(f, "L-BFGS-B FROM THE END THAT THE ITERATION LIMIT STOPPED", [&](double* x, double* fit, int& it) {
        lbfgsb_run run(s.model.npar, TIGHT_LBFGSB_PAIRS, CRAWL_LBFGSB_FACTR, 0.0);
        e.obj.domain().bounds(run.nbd, run.l, run.u);
        std::vector<double> xt;
        const lbfgsb_result r = trial_run(e.obj, run, x, xt, fit, it, 0, s.opt.itenor);
        if (r.end != lbfgsb_end::refused) std::copy(xt.begin(), xt.end(), x);
        trace = r.trace;
        return r.end != lbfgsb_end::refused && fit[1] < from && judge_stop(e.obj, x, fit[1], true).maximum;
      }))
    return search_end::stayed;
  draw(fmts("('L-BFGS-B went on from the end the iteration limit stopped:',F12.3,' ->',F12.3)", from,
            e.res.fit[1]));
  e.trace = trace;
  f.st.lead_note = "L-BFGS-B FROM THE END THAT THE ITERATION LIMIT STOPPED REACHED A HIGHER MAXIMUM, KEPT HERE";
  verdict_at(f);
  return search_end::moved;
}

// onward from the common start: after UNCMIN or PSQP, L-BFGS-B from the
// common start they began at, at a stop that passes the verdict.
bool common_onward_applies(const end_frame& f) {
  return onward_applies(f) && verdict_at(f).maximum && f.how->id != Optimizer::lbfgsb;
}
search_end onward_from_common_start(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& s = e.s;
  draw("L-BFGS-B from the common start, for a higher maximum");
  lbfgsb_trace trace;
  // The path the other gradient paths take again later (the same start and
  // settings where the model file does not give every start value): its
  // end is kept for them.
  const std::vector<other_path> paths = {f.runs.once(
      start_path_key(optimiser_name(Optimizer::lbfgsb), false, s.opt), s.model.npar,
      {"L-BFGS-B FROM THE COMMON START", [&](double* x, double* fit, int& it) {
         const lbfgsb_result r = lbfgsb(s, e.obj, x, fit, it);
         trace = r.trace;
         return r.end != lbfgsb_end::refused;
       }})};
  const other_path_end other = best_path(s, e.obj, paths, e.res.fit[1], ENDS_AS_RUN);
  if (!other.kept) return search_end::stayed;
  f.st.left_point();
  e.take(other.x, other.fit, other.iterations, trace);
  f.st.lead_note = "L-BFGS-B FROM THE COMMON START REACHED A HIGHER MAXIMUM, KEPT HERE";
  return search_end::moved;
}

// onward from the end: L-BFGS-B on from the point, at a stop the verdict
// did not refuse (the point a row before moved to is not judged again).
bool end_onward_applies(const end_frame& f) { return onward_applies(f) && not_refused(f); }
search_end onward_from_end(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  end_state& st = f.st;
  onward_outcome on;
  const bool moved = go_on(f, "L-BFGS-B ONWARD FROM THE END", [&](double* x, double* fit, int& it) {
    on = lbfgsb_onward(e.s, e.obj, x, fit, it, e.trace ? &*e.trace : nullptr, onward_aim::maximum);
    return on.moved;
  });
  st.rising = on.rising;
  if (!moved) return search_end::stayed;
  draw(fmts("('L-BFGS-B went on from the end: -2*Marginal Loglikelihood',F12.3,' ->',F12.3)", on.from,
            e.res.fit[1]));
  if (f.how->id != Optimizer::lbfgsb && st.lead_note.empty())
    st.lead_note = "L-BFGS-B ONWARD FROM THE OPTIMIZER'S END REACHED A HIGHER MAXIMUM, KEPT HERE";
  return search_end::moved;
}

// the EM's end: the EM stops on its own criterion, a small change per cycle
// (of -2 log L, of the parameters or of the gradient's length, as the run
// sets it), which holds long before the maximum where its cycles crawl along
// a flat ridge: on a 3PL it may stop well above the maximum, still falling
// a little each cycle, with its gradient above the test or already meeting
// it (the relative gradient of a large sample passes well before the
// maximum on such a ridge). So its stop is followed as another
// optimiser's stop is, which only runs from it can check: where the gradient
// test fails, L-BFGS-B goes on from the EM's end (with restarts while the
// test still fails); where it
// holds, L-BFGS-B runs on from the end while each run lowers -2 log L by more
// than ONWARD_GAIN (lbfgsb_onward). An end kept below the EM's is
// L-BFGS-B's, a gradient stop, and so is the EM's own stop that meets the
// test: from there on it is searched (the other gradient paths, for a model
// with lower maxima of its own, where the EM may stop meeting the test at a
// lower maximum) and checked as a gradient optimiser's stop
// is. Not for the adaptive EM's stop with
// parameters kept at their start values (L-BFGS-B would estimate them), a
// Ramsay curve (whose EM ends with quasi-Newton steps of its own, and whose
// starts are its own), or an EM that used up its cycles (its own check gives
// the reason).
bool em_end_applies(const end_frame& f) {
  const estimation& e = *f.e;
  const end_state& st = f.st;
  const IrtModel& m = e.s.model;
  return f.how->id == Optimizer::em && !st.gradient && !st.other_start && m.bsord == 0 && e.kept.empty() &&
         e.res.iterations < e.s.opt.itenor && finite_point(m.npar, e.x, e.res.fit);
}
search_end em_end_onward(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  end_state& st = f.st;
  const mml_setup& s = e.s;
  const double from = e.res.fit[1];
  const int cycles = e.res.iterations;
  const bool passes = stop_relative_gradient(e.obj, e.x) <= STOP_RELGRAD;
  onward_outcome on;
  // L-BFGS-B's runs are a path of their own, their count from 0 within the
  // limit (as the run from an end the limit stopped): the EM's cycles, which
  // may have crawled through most of the limit, are named in the note.
  const bool moved = go_on(f, "L-BFGS-B FROM THE EM'S END", [&](double* x, double* fit, int& it) {
    it = 0;
    if (passes) {
      on = lbfgsb_onward(s, e.obj, x, fit, it, nullptr, onward_aim::maximum);
      return on.moved && fit[1] < from;
    }
    const lbfgsb_result r = lbfgsb_from(s, e.obj, x, fit, it, 0, s.opt.itenor);
    if (r.end == lbfgsb_end::refused || !finite_point(s.model.npar, x, fit)) return false;
    const bool maximum = judge_stop(e.obj, x, fit[1], true).maximum;
    on = lbfgsb_onward(s, e.obj, x, fit, it, &r.trace, maximum ? onward_aim::maximum : onward_aim::gradient);
    if (!maximum && on.rising == 0.0 && has_free_lower_asymptote(s.model) &&
        stop_relative_gradient(e.obj, x) > STOP_RELGRAD)
      on = lbfgsb_onward(s, e.obj, x, fit, it, nullptr, onward_aim::ridge);
    return fit[1] < from;
  });
  // A stop that meets the gradient test, or L-BFGS-B's end from it, is
  // searched and checked from here on as a gradient optimiser's stop is.
  if (!moved) {
    st.gradient = passes;
    return search_end::stayed;
  }
  draw(fmts("('L-BFGS-B went on from the EM''s end: -2*Marginal Loglikelihood',F12.3,' ->',F12.3)", from,
            e.res.fit[1]));
  st.gradient = true;
  st.rising = on.rising;
  st.lead_note = passes ? fmts("('THE EM''S CRITERION HELD SHORT OF THE MAXIMUM AFTER',I6,' CYCLES; L-BFGS-B ONWARD "
                               "FROM ITS END REACHED A HIGHER MAXIMUM, KEPT HERE')", cycles)
                        : fmts("('THE EM''S CRITERION HELD SHORT OF A MAXIMUM AFTER',I6,' CYCLES (THE GRADIENT TEST "
                               "FAILED THERE); L-BFGS-B WENT ON FROM ITS END')", cycles);
  return search_end::moved;
}

// own start: start values that the model file gives for every free parameter
// (a user's values from an earlier run, an estimate to go on from) may lie in
// the basin of a lower maximum than the one the program's own start leads
// to (a partial credit model started from its EM's end may lead every
// optimiser to a second maximum above the one the program's start reaches).
// Such a run also takes L-BFGS-B (with its runs onward) from the start of a run
// without start values and keeps that end when -2 log L is lower there by
// more than ONWARD_GAIN (x, fit and iterations replaced, the trace its run's);
// the stop judged is then L-BFGS-B's.
bool own_start_applies(const end_frame& f) { return f.e->s.model.bsord <= 0 && f.quiet->own; }
search_end own_start_path(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const int np = e.s.model.npar;
  const mml_setup& so = f.quiet->s;
  draw("L-BFGS-B from the program's own start, beside the start values given");
  lbfgsb_trace trace;
  onward_outcome on;
  const std::vector<other_path> paths = {
      {"L-BFGS-B FROM THE PROGRAM'S OWN START", [&](double* x, double* fit, int& it) {
         const lbfgsb_result r = lbfgsb(so, e.obj, x, fit, it);
         if (r.end == lbfgsb_end::refused) return false;
         // The other gradient paths from the program's own start take this
         // run's end (before the runs onward) instead of running it again.
         f.runs.keep(start_path_key(optimiser_name(Optimizer::lbfgsb), true, so.opt), {x, x + np}, fit, it);
         if (!finite_point(np, x, fit)) return false;
         trace = r.trace;
         const onward_aim aim =
             judge_stop(e.obj, x, fit[1], true).maximum ? onward_aim::maximum : onward_aim::gradient;
         on = lbfgsb_onward(so, e.obj, x, fit, it, &r.trace, aim);
         return true;
       }}};
  // Where the optimiser's end is not finite, any finite end replaces it.
  const bool before = finite_point(np, e.x, e.res.fit);
  const other_path_end end = best_path(so, e.obj, paths, before ? e.res.fit[1] : HUGE_VAL, ENDS_AS_RUN);
  if (!end.kept) return search_end::stayed;
  f.st.left_point();
  e.take(end.x, end.fit, end.iterations, trace);
  e.kept.clear();
  f.st.own_start = true;
  f.st.gradient = true;
  f.st.rising = on.rising;
  return search_end::moved;
}

// across the floor's bends: a gradient optimiser's stop that the verdict
// passed (or that runs from its end moved) may lie beside a bend of -2 log L
// where an item category's probability crosses the floor at a grid node,
// with -2 log L still falling across it: L-BFGS-B goes on from the lower side
// (floor_kink.h). Not for a stop still rising or a Ramsay curve (whose starts
// are its own).
bool floor_kink_applies(const end_frame& f) {
  const end_state& st = f.st;
  return st.gradient && f.e->s.model.bsord <= 0 && !(st.rising > 0.0) && not_refused(f);
}
search_end floor_kink_test(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  end_state& st = f.st;
  kink_outcome kink;
  const bool moved = go_on(f, "L-BFGS-B ACROSS A BEND OF THE FLOOR", [&](double* x, double* fit, int& it) {
    kink = kink_onward(e.s, e.obj, x, fit, it);
    return kink.moved;
  });
  st.kink = kink;
  if (!moved) return search_end::stayed;
  if (f.how->id != Optimizer::lbfgsb && !st.own_start && st.lead_note.empty()) {
    st.bend_note = "L-BFGS-B ACROSS A BEND OF THE FLOOR FROM THE OPTIMIZER'S END REACHED A HIGHER MAXIMUM, KEPT HERE";
    st.lead_note = st.bend_note;
  }
  return search_end::moved;
}

// PSQP beside a bend: a stop beside bends of the floor across which the
// search found no fall may still lie at a lower maximum that the floor made:
// on a 3PL model the way to the higher one crosses the bend along the item's
// slope, where -2 log L first rises (by 0.026 on the model found) and then
// falls below the stop (by 0.035), and PSQP's path from the common start
// passes the lower one. Taken only at such a stop of L-BFGS-B or UNCMIN:
// PSQP's end replaces the point (x, fit and iterations) when -2 log L is
// lower there by more than ONWARD_GAIN, and the search across the floor's
// bends follows it from there. Where the model file gives every start
// value, the runs from them have explored their basin: PSQP starts from the
// program's own start (after PSQP too).
bool psqp_across_bends_applies(const end_frame& f) {
  const kink_outcome& kink = f.st.kink;
  return f.e->psqp != nullptr && kink.bends && !(kink.fall > 0.0) && (f.how->id != Optimizer::psqp || f.quiet->own);
}
search_end psqp_across_bends(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  end_state& st = f.st;
  const bool own = f.quiet->own;
  const mml_setup& quiet = f.quiet->s;
  draw(own ? "PSQP from the program's own start, beside a bend of the floor"
           : "PSQP from the common start, beside a bend of the floor");
  const std::vector<other_path> paths = {f.runs.once(
      start_path_key(optimiser_name(Optimizer::psqp), own, quiet.opt), quiet.model.npar,
      {own ? "PSQP FROM THE PROGRAM'S OWN START, BESIDE A BEND OF THE FLOOR,"
           : "PSQP FROM THE COMMON START, BESIDE A BEND OF THE FLOOR,",
       [&](double* x, double* fit, int& it) {
         it = e.psqp(quiet, e.obj, x, fit, nullptr).iterations;
         return true;
       }})};
  const other_path_end end = best_path(quiet, e.obj, paths, e.res.fit[1], ENDS_AS_RUN);
  if (!end.kept) return search_end::stayed;
  st.left_point();
  e.take(end.x, end.fit, end.iterations, lbfgsb_trace{});
  // Its end replaces the one the search across the bends kept.
  if (!st.bend_note.empty()) {
    st.lead_note.clear();
    st.bend_note.clear();
  }
  add_note(st.lead_note, end.note);
  return search_end::moved;
}

// ridge rays: a gradient optimiser's stop that passed the verdict and the
// floor-bend test may lie on a ridge whose far side is lower, where an item
// near a step steepens about a grid point (steep_item.h): L-BFGS-B goes on
// from there. Not for a stop still rising, still falling across a bend, or a
// Ramsay curve.
bool ridge_end_applies(const end_frame& f) {
  return settled_stop(f) && f.e->s.model.bsord <= 0 && not_refused(f);
}
search_end ridge_end_test(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  end_state& st = f.st;
  ridge_onward_outcome ridge;
  const bool moved = go_on(f, "L-BFGS-B ALONG A RIDGE RAY", [&](double* x, double* fit, int& it) {
    ridge = ridge_onward(e.s, e.obj, x, fit, it, &f.walks);
    return ridge.moved;
  });
  st.ridge = ridge;
  if (!moved) return search_end::stayed;
  add_note(st.lead_note,
           "L-BFGS-B FROM WHERE AN ITEM STEEPENS ABOUT A POINT OF THE GRID REACHED A HIGHER MAXIMUM, KEPT HERE");
  return search_end::moved;
}

// The notes of the searches that judged the optimiser's own stop, then the
// note of the program's own start.
void lead_notes(end_frame& f) {
  mml_result& res = f.e->res;
  if (!f.st.lead_note.empty()) add_note(res.note, f.st.lead_note);
  if (f.st.own_start)
    add_note(res.note, "THE PROGRAM'S OWN START REACHED A HIGHER MAXIMUM THAN THE START VALUES GIVEN, KEPT HERE");
}

// The ridge rays at a point another path has put in place of the one they
// were followed from: whether -2 log L still falls along one there (the
// verdict's reason must hold at the point the listing prints), under the
// conditions of the ridge rays' row; the note of the move stays.
void ridge_retest(end_frame& f) {
  estimation& e = *f.e;
  end_state& st = f.st;
  st.ridge = {};
  if (!st.gradient || e.s.model.bsord > 0 || st.rising > 0.0 || st.kink.fall > 0.0) return;
  const ridge_outcome r = ridge_test(e.obj, e.x, &f.walks);
  st.ridge.item = r.item;
  st.ridge.fall = r.fall;
}

// Another path's end kept in place of the point, with its note: whether it
// used up the run's iteration limit (each path has the user's limit of its
// own, and one that spends it crawling along a ridge where items grow steep
// stops short of the gradient test, where the steeper starts, paths of their
// own with that limit, are still taken), what its runs found at their end,
// and the ridge rays judged again. The end of another path is L-BFGS-B's:
// where the point was the EM's stop, it is from here on a gradient stop from
// another start, searched (the steeper starts) and checked (the gradient
// test, the Newton step, the bent directions, the steepening, the floor
// plateau) as a gradient optimiser's stop is.
search_end take_path(end_frame& f, const other_path_end& other) {
  if (!other.kept) return search_end::stayed;
  estimation& e = *f.e;
  end_state& st = f.st;
  st.left_point();
  st.spent = other.iterations >= e.s.opt.itenor;
  e.take(other.x, other.fit, other.iterations, lbfgsb_trace{});
  e.kept.clear();
  st.rising = other.rising;
  st.kink = other.kink;
  ridge_retest(f);
  if (!st.gradient) {
    st.other_start = true;
    st.gradient = true;
  }
  if (e.res.note.find(other.note) == std::string::npos) add_note(e.res.note, other.note);
  return search_end::moved;
}

// The other gradient optimisers from the common start (every one from the
// program's own start where every start value is given), each run as the
// run's own optimiser is, quietly, and RC_EM_CYCLES EM cycles followed by
// L-BFGS-B where the EM takes the model; each end followed and the lowest
// kept as best_other_path does.
other_path_end common_start_paths(end_frame& f) {
  estimation& e = *f.e;
  const mml_setup& s = e.s;
  const bool own = f.quiet->own;
  const mml_setup& quiet = f.quiet->s;
  // On a model with a free lower asymptote, whose flat ridges the optimisers
  // crawl along, that the empirical information covers, UNCMIN's and PSQP's
  // paths end by scoring steps once they crawl within reach of their maximum
  // (path_finish.h). L-BFGS-B's path runs whole: the end's other searches
  // share it.
  const bool finishing = has_free_lower_asymptote(s.model) && score_info_applies(s.model);
  std::vector<other_path> paths;
  for (const optimiser_row& row : optimiser_rows()) {
    if (!row.gradient || (row.id == f.how->id && !own) || (row.id == Optimizer::psqp && e.psqp == nullptr)) continue;
    const std::string name = std::string(row.name) + (own ? " FROM THE PROGRAM'S OWN START" : " FROM THE COMMON START");
    // UNCMIN is screened with the analytic gradient where the run differences
    // the likelihood (quiet_setup.h).
    const bool screened = row.id == Optimizer::uncmin && f.quiet->screened();
    const mml_setup& first = screened ? f.quiet->screen : quiet;
    // The row's run on an objective of its own or the estimation's.
    const bool finished = finishing && (row.id == Optimizer::uncmin || row.id == Optimizer::psqp);
    // held (may be null): receives the end where the finish held it.
    const auto path_on_objective = [&e, run = row.run, finished](const mml_setup& with,
                                                                 std::shared_ptr<held_end> held) {
      return [&e, &with, run, finished, held](mml_objective& obj, double* x, double* fit, int& it) {
        mml_result r;
        std::vector<double> se = zeros(with.model.npar);
        estimation path{with, obj, x, r, se, e.psqp};
        path_finish finish(obj);
        if (finished) path.finish = &finish;
        if (run(path) != mml_end::estimated) return false;
        fit[0] = r.fit[0];
        fit[1] = r.fit[1];
        it = r.iterations;
        if (held && finish.held()) *held = {true, std::vector<double>(x, x + with.model.npar), {fit[0], fit[1]}, it};
        return true;
      };
    };
    // UNCMIN's and PSQP's rows run with their own first step; L-BFGS-B's with the set-up's.
    const mml_options reads = row.id == Optimizer::lbfgsb ? first.opt : own_path_options(first, e.obj.domain());
    // A finished path's end is kept apart from the whole path's, which other searches take.
    const std::string key = start_path_key(row.name, own, reads) + (finished ? " finished" : "");
    // The hold goes with the kept end: where the path is asked for again (the
    // floor-flat paths, then the other gradient paths) its end is the kept
    // one and so is its hold, so the run as set is skipped as it was the
    // first time, and the kept end is the same both times.
    const std::shared_ptr<held_end> held = f.quiet->hold(key);
    other_path p = f.runs.once(key, quiet.model.npar, path_on(e.obj, name, path_on_objective(first, held)));
    // A screen whose end the finish held is not run as set: that end is the
    // scoring steps', which take the analytic gradient under either setting,
    // so the run as set would differ only in the crawling iterate they start
    // from, within FINISH_FALL of the same maximum, and its end is a maximum
    // to SCORING_RELGRAD as the screen's is. The differenced gradient costs a
    // pass per parameter at each of its iterations up to that hand-over.
    if (screened)
      p.as_set = [held, as_set = path_on(e.obj, name, path_on_objective(quiet, nullptr)).run](double* x, double* fit,
                                                                                               int& it) {
        if (!held->held) return as_set(x, fit, it);
        std::copy(held->x.begin(), held->x.end(), x);
        fit[0] = held->fit[0];
        fit[1] = held->fit[1];
        it = held->iterations;
        return true;
      };
    paths.push_back(std::move(p));
  }
  // A few EM cycles, which move the items one at a time, then L-BFGS-B: on
  // some data only that path leaves the basin where several items are steps.
  if (!has_equalities(s.model) && s.model.NG == 1) {
    bool general = false;
    const estimator em = em_variant(quiet, general);
    if (!general || !em_general_refusal(s.model))
      paths.push_back(path_on(e.obj,
                              std::string("EM CYCLES AND L-BFGS-B") +
                                  (own ? " FROM THE PROGRAM'S OWN START" : " FROM THE COMMON START"),
                              [&quiet, em](mml_objective& obj, double* x, double* fit, int& it) {
                                mml_options few = quiet.opt;
                                few.itenor = std::min(quiet.opt.itenor, RC_EM_CYCLES);
                                const mml_setup brief{quiet.model, few, quiet.x0, quiet.listing, quiet.cov_f, quiet.cov_g};
                                std::vector<double> xs(static_cast<std::size_t>(std::max(quiet.model.npar, 1)));
                                mml_start(brief, obj.domain(), xs.data(), x);
                                int cycles = 0, more = 0;
                                em(brief, x, fit, cycles, obj.IY(), obj.DY());
                                const bool ran = lbfgsb_from(quiet, obj, x, fit, more, cycles,
                                                             quiet.opt.itenor - cycles).end != lbfgsb_end::refused;
                                it = cycles + more;
                                return ran;
                              }));
  }
  draw(own ? "The gradient optimisers from the program's own start, for a higher maximum"
           : "The other gradient optimisers from the common start, for a higher maximum");
  return best_other_path(quiet, e.obj, paths, e.res.fit[1]);
}

// floor-flat paths: a gradient optimiser's stop on the floor's flat
// (floored_stop_item: a category that holds responses on the floor at every
// trait value, where no gradient leads back) is no maximum, but it is where
// the optimiser's path ended: a step that the quasi-Newton matrix, still far
// from the Hessian, made too long carried a graded item's top threshold (or
// a 3PL item's asymptote and intercept) past the maximum into the region
// where the floored category's term no longer changes and every other term
// still gains, so that each later step goes further out. The other gradient
// paths from the common start (as the other gradient paths' row takes them)
// run there, and the lowest end is kept when it lies below the stop. Taken
// only at such a stop, which the verdict refused (the verdict on the
// optimiser's end, while the point is still that end).
bool floor_flat_applies(const end_frame& f) {
  estimation& e = *f.e;
  const std::optional<stop_verdict>& verdict = f.st.verdict;
  return f.how->gradient && verdict && !verdict->maximum && e.s.model.bsord <= 0 &&
         finite_point(e.s.model.npar, e.x, e.res.fit) && floored_stop_item(e.obj, e.x) != 0;
}
search_end floor_flat_paths(end_frame& f, const search_call&) {
  other_path_end end = common_start_paths(f);
  if (end.kept) end.note = "THE OPTIMIZER'S END LAY WHERE THE FLOOR MAKES THE LIKELIHOOD FLAT; " + end.note;
  return take_path(f, end);
}

// other gradient paths: a gradient stop (a gradient optimiser's, or the
// EM's end judged as one) on a model with lower maxima of its own (a free
// lower asymptote: other_paths.h): the common start's paths, only at a stop
// that passes the verdict (a stop that does not keeps its reason), and not
// after the floor-flat paths moved the point. After the EM, whose path is no
// gradient path, at a stop the verdict refuses too: the later searches may
// move such a stop to one that passes (on a 3PL the flatter steps from
// L-BFGS-B's end after the EM may reach a lower maximum than the one a path
// from the common start leads to).
bool other_gradient_applies(const end_frame& f) {
  const estimation& e = *f.e;
  const mml_setup& s = e.s;
  return !f.st.moved(search_rows::floor_flat) && settled_stop(f) && has_free_lower_asymptote(s.model) &&
         finite_point(s.model.npar, e.x, e.res.fit) && (f.how->id == Optimizer::em || clean_stop(f));
}
search_end other_gradient_paths(end_frame& f, const search_call&) { return take_path(f, common_start_paths(f)); }

// covariate starts: a gradient optimiser's stop on a model with person
// covariates on the slopes where some slope changes sign across the persons,
// any case on either side of the turn (cov_slopes.h), may be a lower
// maximum that a large effect makes, the persons beyond the turn fitted as if
// their traits were reflected: L-BFGS-B from the point with the effects at 0
// and each slope at the size it had across the persons (with the sign the
// persons at the covariate's far end see), its end followed as the other
// paths' ends are, and kept where it lies lower. Only at a stop that passes
// the verdict, not still rising or falling across a bend (a stop that does
// not keeps its reason). No share of the cases beyond the turn screens the
// row: a 0/1 covariate with few ones can hold such a maximum with only a
// few per cent of the cases beyond it. A model where no case lies beyond a
// turn costs a pass over the patterns.
bool cov_starts_applies(const end_frame& f) {
  const estimation& e = *f.e;
  const IrtModel& m = e.obj.model();
  return settled_stop(f) && m.nscov > 0 && finite_point(m.npar, e.x, e.res.fit) &&
         covariate_slope_turns(m, e.x, e.obj.IY(), e.obj.DY()) && clean_stop(f);
}
search_end cov_start_paths(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& quiet = f.quiet->s;
  std::vector<double> y = slopes_without_covariates(e.obj.model(), e.x, e.obj.IY(), e.obj.DY());
  if (y.empty()) return search_end::stayed;
  const std::vector<other_path> paths = {
      {"L-BFGS-B FROM THE SLOPES' SIZES WITHOUT THE PERSON COVARIATES' EFFECTS",
       [&e, &quiet, y = std::move(y)](double* x, double* fit, int& it) {
         std::copy(y.begin(), y.end(), x);
         return lbfgsb_from(quiet, e.obj, x, fit, it, 0, quiet.opt.itenor).end != lbfgsb_end::refused;
       }}};
  draw("L-BFGS-B from the slopes' sizes without the person covariates' effects, for a higher maximum");
  return take_path(f, best_other_path(quiet, e.obj, paths, e.res.fit[1]));
}

// covariate reflections: a gradient optimiser's stop on a model with person
// covariates on the slopes lies in one of two families of maxima for the
// persons at each end of a covariate: fitted with their traits as they are,
// or as if reflected, their slopes turned by a large effect (cov_slopes.h).
// Either family may hold the highest maximum whatever share of the cases
// lies at that end: a heavy-tailed covariate's 1% of cases beyond a turn
// can make the highest maximum, where a path from the common start stops in
// the family with no case beyond any turn (which the covariate starts,
// asked only where some slope turns, do not leave). L-BFGS-B from the point
// with the persons at each end of each covariate turned the other way (the
// effect moved to reflect that end's slopes, the slopes at the covariate's
// origin kept), its ends followed as the other paths' ends are, and the
// lowest kept where it lies lower. Only at a stop that passes the verdict,
// not still rising or falling across a bend (a stop that does not keeps its
// reason); asked of the model, not of the point: either family may be the
// higher one at any stop.
bool cov_reflections_applies(const end_frame& f) {
  const estimation& e = *f.e;
  const IrtModel& m = e.obj.model();
  return settled_stop(f) && m.nscov > 0 && finite_point(m.npar, e.x, e.res.fit) &&
         !covariate_ends_reflected(m, e.x, e.obj.IY(), e.obj.DY()).empty() && clean_stop(f);
}
search_end cov_reflection_paths(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& quiet = f.quiet->s;
  std::vector<other_path> paths;
  for (std::vector<double>& y : covariate_ends_reflected(e.obj.model(), e.x, e.obj.IY(), e.obj.DY()))
    paths.push_back(path_on(e.obj, "L-BFGS-B FROM THE SLOPES REFLECTED AT A PERSON COVARIATE'S END",
                            [&quiet, y = std::move(y)](mml_objective& obj, double* x, double* fit, int& it) {
                              std::copy(y.begin(), y.end(), x);
                              return lbfgsb_from(quiet, obj, x, fit, it, 0, quiet.opt.itenor).end !=
                                     lbfgsb_end::refused;
                            }));
  if (paths.empty()) return search_end::stayed;
  draw("L-BFGS-B from the slopes reflected at each end of the person covariates, for a higher maximum");
  return take_path(f, best_other_path(quiet, e.obj, paths, e.res.fit[1]));
}

// edge starts: a two-level model whose random effects' correlation is free
// and near +-1 at a gradient stop may lie on a flat ridge that falls on
// toward the singular edge, where the maximum is: the factor entry that
// holds the correlation grows without end there, and the optimisers crawl
// (with a random slope on a covariate coded far from 0, a stop may lie a
// little above a maximum whose correlation the centred coding puts at -1,
// closer than the Newton step's margin can tell). L-BFGS-B from the point
// with each such correlation moved toward its edge (its distance from it
// times each of SHRINK_FACTORS), its end followed as the other paths' ends
// are, and kept where it lies lower by more than ONWARD_GAIN. Only at a stop
// that passes the verdict, not still rising or falling across a bend; a
// model without such a correlation costs a look at its codes.
constexpr double EDGE_NEAR = 0.9;
// The positions in x (0-based) of the free random-effect correlations near
// their edge.
std::vector<int> near_edge_correlations(const IrtModel& m, const double* x) {
  std::vector<int> near;
  if (m.mlevel != 1) return near;
  for (int i = 2; i <= m.mlnb; ++i)
    for (int j = 1; j < i; ++j) {
      const int p = corr_position(i, j);
      if (p > static_cast<int>(m.crcod.size())) return near;
      const int c = m.corr_code(p);
      if (c > 0 && c <= m.npar && std::fabs(x[c - 1]) > EDGE_NEAR && std::fabs(x[c - 1]) < 1.0) near.push_back(c - 1);
    }
  return near;
}
bool edge_starts_applies(const end_frame& f) {
  const estimation& e = *f.e;
  const IrtModel& m = e.obj.model();
  return settled_stop(f) && !near_edge_correlations(m, e.x).empty() && finite_point(m.npar, e.x, e.res.fit) &&
         clean_stop(f);
}
search_end edge_start_paths(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& quiet = f.quiet->s;
  const int np = e.s.model.npar;
  std::vector<other_path> paths;
  for (const int k : near_edge_correlations(e.obj.model(), e.x))
    for (const double by : SHRINK_FACTORS) {
      std::vector<double> y(e.x, e.x + np);
      const double r = y[static_cast<std::size_t>(k)];
      y[static_cast<std::size_t>(k)] = std::copysign(1.0 - (1.0 - std::fabs(r)) * by, r);
      paths.push_back({"L-BFGS-B FROM THE RANDOM EFFECTS' CORRELATION MOVED TOWARD ITS EDGE",
                       [&e, &quiet, y = std::move(y)](double* x, double* fit, int& it) {
                         std::copy(y.begin(), y.end(), x);
                         return lbfgsb_from(quiet, e.obj, x, fit, it, 0, quiet.opt.itenor).end != lbfgsb_end::refused;
                       }});
    }
  draw("L-BFGS-B from the random effects' correlation moved toward its edge, for a higher maximum");
  return take_path(f, best_other_path(quiet, e.obj, paths, e.res.fit[1]));
}

// steeper starts: a gradient optimiser's stop with an item near a step
// (other_paths.h), not still rising and not beside a bend that -2 log L
// falls across: L-BFGS-B from the estimates with that item twice as steep,
// where the stop passes the verdict (a stop that does not keeps its reason).
// Taken again (again: the conditions on the stop dropped) from each end it
// keeps, after another search's move, and where the kept path used up the
// iteration limit: an item made steeper may end near a step again, its
// profile still falling.
bool steeper_applies(const end_frame& f) {
  return f.st.gradient && finite_point(f.e->s.model.npar, f.e->x, f.e->res.fit);
}
search_end steeper_paths(end_frame& f, const search_call& call) {
  estimation& e = *f.e;
  const bool again = call.again || call.round > 0 || f.st.spent;
  if (!again && !settled_stop(f)) return search_end::stayed;
  // Its paths start from the estimates: the start rule of the set-up is not read.
  const mml_setup& quiet = f.quiet->s;
  const std::vector<other_path> paths = steeper_starts(quiet, e.obj, e.x, &f.walks);
  if (paths.empty() || (!again && !clean_stop(f))) return search_end::stayed;
  draw("L-BFGS-B from the estimates with an item near a step steeper, for a higher maximum");
  return take_path(f, best_other_path(quiet, e.obj, paths, e.res.fit[1]));
}

// item rays: a gradient optimiser's stop as the steeper starts take it:
// L-BFGS-B from the lowest dip of each steep item's own ray and from each
// flat step made flatter (item_ray.h), where there is such a start and the
// stop passes the verdict (a stop that does not keeps its reason). Where an
// item's own ray dips beyond a ridge, or a step stands flat on the floor,
// the steeper starts are taken again from the end kept.
search_end item_ray_paths(end_frame& f, const search_call& call) {
  estimation& e = *f.e;
  const bool again = call.round > 0;
  if (!again && !settled_stop(f)) return search_end::stayed;
  const std::vector<other_path> paths = item_ray_starts(f.quiet->s, e.obj, e.x, e.res.fit[1], &f.walks);
  if (paths.empty() || (!again && !clean_stop(f))) return search_end::stayed;
  draw("L-BFGS-B from along an item's own ray, for a higher maximum");
  return take_path(f, best_other_path(f.quiet->s, e.obj, paths, e.res.fit[1]));
}

// step limit: a gradient optimiser's stop that passes the verdict with an
// item a step on the grid (steep_item.h) on a model with lower maxima of its
// own (a free lower asymptote): the likelihood sees that item at one row of
// the grid only, and along its steepening it is flat, so the stop is the
// limit of a flat ridge, as good as the step gets in its basin; but which
// items became steps was the path's choice. A path may make the wrong
// items steps and stop well above the highest maximum, at which other items
// are the steep ones; every whole-vector path from the common start may
// reach that limit or a stop beside it, while the EM, which moves one item
// at a time, can lead into the other basin. So such a stop also
// takes the EM from the common start (the program's own start where every
// start value is given) run to its own criterion, then L-BFGS-B from its end,
// followed as the other paths are; the end is kept when it lies lower. Where
// the kept path used up the iteration limit, the steeper starts follow.
bool step_limit_applies(const end_frame& f) {
  const estimation& e = *f.e;
  const mml_setup& s = e.s;
  return settled_stop(f) && has_free_lower_asymptote(s.model) && s.model.NG == 1 && !has_equalities(s.model) &&
         finite_point(s.model.npar, e.x, e.res.fit) && a_step_on_grid(s.model, e.x, &f.walks) && clean_stop(f);
}
search_end step_limit_paths(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& quiet = f.quiet->s;
  const std::vector<other_path> paths = {
      {std::string("THE EM") + (f.quiet->own ? " FROM THE PROGRAM'S OWN START" : " FROM THE COMMON START") +
           " AND L-BFGS-B FROM ITS END",
       [&e, &quiet](double* x, double* fit, int& it) {
         mml_result r;
         std::vector<double> se = zeros(quiet.model.npar);
         estimation path{quiet, e.obj, x, r, se, e.psqp};
         if (em_method_check(path) != mml_end::estimated || em_takes(path) != mml_end::estimated ||
             by_em(path) != mml_end::estimated)
           return false;
         // The EM's cycles and L-BFGS-B's iterations share the run's limit,
         // as the runs that follow the path's end do.
         int more = 0;
         const bool ran =
             lbfgsb_from(quiet, e.obj, x, r.fit, more, r.iterations, std::max(quiet.opt.itenor - r.iterations, 0))
                 .end != lbfgsb_end::refused;
         fit[0] = r.fit[0];
         fit[1] = r.fit[1];
         it = r.iterations + more;
         return ran;
       }}};
  draw("The EM and L-BFGS-B from its end, beside an item made a step, for a higher maximum");
  return take_path(f, best_other_path(quiet, e.obj, paths, e.res.fit[1]));
}
bool spent_applies(const end_frame& f) { return f.st.spent; }

// limit stop: the end of another path that the run's iteration limit stopped
// while its last run still lowered -2 log L (a path crawling along a ridge
// where items grow steep): L-BFGS-B goes on from there as a path of its own,
// its count from 0 within the limit, and its end is followed as the other
// paths' ends are (onward here, then across the floor's bends by the row
// that follows). Where the run moves nothing, the point rests: nothing still
// rises from it.
constexpr const char* LIMIT_PATH = "L-BFGS-B FROM THE END THAT THE ITERATION LIMIT STOPPED";
bool limit_stop_applies(const end_frame& f) { return f.st.spent && f.st.rising > 0.0; }
search_end limit_stop_onward(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& s = f.quiet->s;
  draw("L-BFGS-B from an end the iteration limit stopped, for a higher maximum");
  double rising = 0.0;
  const std::vector<other_path> paths = {{LIMIT_PATH, [&](double* x, double* fit, int& it) {
                                            std::copy(e.x, e.x + s.model.npar, x);
                                            fit[0] = e.res.fit[0];
                                            fit[1] = e.res.fit[1];
                                            it = 0;
                                            const onward_outcome on =
                                                lbfgsb_onward(s, e.obj, x, fit, it, nullptr, onward_aim::maximum);
                                            rising = on.rising;
                                            return on.moved;
                                          }}};
  other_path_end more = best_path(s, e.obj, paths, e.res.fit[1], ENDS_MOVED);
  more.rising = rising;
  if (more.kept) return take_path(f, more);
  f.st.rising = rising;
  return search_end::stayed;
}

// across the bends after the limit stop: where the limit stop's path rests
// (nothing still rises from its end, or from the point where it moved
// nothing), L-BFGS-B goes on across the floor's bends (floor_kink.h) as the
// same path: its count goes on from the limit stop's (from 0 where that
// stayed), and an end it moves to is that path's end, with its note. Where
// neither moved, the point stays with its own note.
bool limit_bends_applies(const end_frame& f) { return !(f.st.rising > 0.0); }
search_end limit_stop_bends(end_frame& f, const search_call& call) {
  estimation& e = *f.e;
  end_state& st = f.st;
  const mml_setup& s = f.quiet->s;
  kink_outcome kink;
  const std::vector<other_path> paths = {{LIMIT_PATH, [&](double* x, double* fit, int& it) {
                                            std::copy(e.x, e.x + s.model.npar, x);
                                            fit[0] = e.res.fit[0];
                                            fit[1] = e.res.fit[1];
                                            it = call.lead_moved ? e.res.iterations : 0;
                                            kink = kink_onward(s, e.obj, x, fit, it);
                                            return kink.moved;
                                          }}};
  other_path_end more = best_path(s, e.obj, paths, e.res.fit[1], ENDS_MOVED);
  more.kink = kink;
  if (more.kept) return take_path(f, more);
  st.kink = kink;
  ridge_retest(f);
  if (!call.lead_moved)
    add_note(e.res.note, fmts("('THE ITERATION LIMIT STOPPED THE PATH KEPT; L-BFGS-B ON FROM ITS END LOWERED -2 LOG L BY "
                              "LESS THAN',F6.3)", ONWARD_GAIN));
  return search_end::stayed;
}

// Ramsay starts: the further starts of a Ramsay-curve model (rc_starts.h);
// the best of them replaces the optimiser's own end when it lies more than
// RC_KEEP_GAIN lower.
bool rc_starts_applies(const end_frame& f) { return rc_starts_apply(f.e->s.model, f.e->x); }
search_end rc_starts(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const char* who = nullptr;
  const std::vector<other_path> paths = {{"THE STARTS OF THE DENSITY", [&](double* x, double* fit, int& it) {
                                            rc_start_end best = rc_best_of_starts(e, f.runs);
                                            if (!best.found) return false;
                                            std::copy(best.x.begin(), best.x.end(), x);
                                            fit[0] = best.fit[0];
                                            fit[1] = best.fit[1];
                                            it = best.iterations;
                                            who = best.who;
                                            return true;
                                          }}};
  const other_path_end end = best_path(e.s, e.obj, paths, e.res.fit[1], {false, RC_KEEP_GAIN});
  if (!end.kept) return search_end::stayed;
  f.st.left_point();
  std::copy(end.x.begin(), end.x.end(), e.x);
  e.res.fit[0] = end.fit[0];
  e.res.fit[1] = end.fit[1];
  e.res.iterations = end.iterations;
  f.st.other_start = true;
  add_note(e.res.note, std::string(who) + " REACHED A HIGHER MAXIMUM, KEPT HERE");
  return search_end::moved;
}

// flatter steps: a stop with an item a step on the grid that the floor may
// hold there (other_paths.h, flatter_starts), whatever the optimiser (the
// EM, which moves one item at a time, keeps such a step where its path
// left it): L-BFGS-B from the estimates with each such item flattened,
// followed as the other paths are; taken again from the end kept while it
// moves (one item a round), the steeper starts after each move. An end kept
// at the EM's stop is L-BFGS-B's, a gradient stop (take_path).
bool flatter_applies(const end_frame& f) {
  const estimation& e = *f.e;
  return e.s.model.bsord == 0 && finite_point(e.s.model.npar, e.x, e.res.fit) &&
         a_step_on_grid(e.s.model, e.x, &f.walks);
}
search_end flatter_paths(end_frame& f, const search_call& call) {
  estimation& e = *f.e;
  if (call.round > 0 && !flatter_applies(f)) return search_end::stayed;
  const mml_setup& quiet = f.quiet->s;
  const std::vector<other_path> paths = flatter_starts(quiet, e.obj, e.x, &f.walks);
  if (paths.empty()) return search_end::stayed;
  draw("L-BFGS-B from the estimates with a step flatter, for a higher maximum");
  return take_path(f, best_other_path(quiet, e.obj, paths, e.res.fit[1]));
}

// from the bent directions' low: the remedy of the bent-direction check,
// where -2 log L still falls along a direction where the Hessian of the
// standard errors is not positive definite: L-BFGS-B on from the lowest
// point of that check's line search (runs onward, then restarts while the
// gradient test fails), each value within reach of its bound set on it; the
// checks then judge the end again, Hessian and all (at most BENT_ROUNDS
// times). Never in the search pass: the check finds its start.
bool bent_low_applies(const end_frame& f) { return !f.st.bent_low.empty(); }
search_end bent_low_onward(end_frame& f, const search_call&) {
  estimation& e = *f.e;
  const mml_setup& s = e.s;
  const std::vector<double> low = f.st.bent_low;
  if (!go_on(f, "L-BFGS-B FROM THE LOWEST POINT ALONG A BENT DIRECTION", [&](double* x, double* fit, int& it) {
        std::copy(low.begin(), low.end(), x);
        fit[1] = 2.0 * e.obj.evaluate({x, low.size()});
        lbfgsb_onward(s, e.obj, x, fit, it, nullptr, onward_aim::maximum);
        lbfgsb_onward(s, e.obj, x, fit, it, nullptr, onward_aim::gradient);
        hold_on_bounds(e.obj, x, fit[1]);
        return true;
      }))
    return search_end::stayed;
  e.kept.clear();
  const std::string kept = "L-BFGS-B FROM THE LOWEST POINT ALONG A DIRECTION WHERE THE HESSIAN IS NOT POSITIVE "
                           "DEFINITE REACHED A HIGHER MAXIMUM, KEPT HERE";
  if (e.res.note.find(kept) == std::string::npos) add_note(e.res.note, kept);
  return search_end::moved;
}

// The searches, in the order they run; the rows before the floor-flat paths
// judge the optimiser's own stop, and their notes go first. The last row runs
// only as the bent-direction check's remedy.
namespace sr = search_rows;
constexpr search_row SEARCHES[] = {
    {sr::em_end, "the EM's end", &em_end_applies, &em_end_onward},
    {sr::onward_ridge, "onward along a ridge", &ridge_onward_applies, &onward_along_ridge},
    {sr::onward_limit, "onward past the limit", &limit_onward_applies, &onward_past_limit},
    {sr::onward_common, "onward from the common start", &common_onward_applies, &onward_from_common_start},
    {sr::onward_end, "onward from the end", &end_onward_applies, &onward_from_end},
    {sr::own_start, "own start", &own_start_applies, &own_start_path},
    {sr::floor_bends, "across the floor's bends", &floor_kink_applies, &floor_kink_test},
    {sr::psqp_bend, "PSQP beside a bend", &psqp_across_bends_applies, &psqp_across_bends, 1, sr::floor_bends},
    {sr::ridge_rays, "ridge rays", &ridge_end_applies, &ridge_end_test},
    {sr::floor_flat, "floor-flat paths", &floor_flat_applies, &floor_flat_paths},
    {sr::other_gradient, "other gradient paths", &other_gradient_applies, &other_gradient_paths},
    {sr::covariate_starts, "covariate starts", &cov_starts_applies, &cov_start_paths},
    {sr::covariate_reflections, "covariate reflections", &cov_reflections_applies, &cov_reflection_paths},
    {sr::edge_starts, "edge starts", &edge_starts_applies, &edge_start_paths},
    {sr::steeper_starts, "steeper starts", &steeper_applies, &steeper_paths, STEEPER_ROUNDS},
    {sr::item_rays, "item rays", &steeper_applies, &item_ray_paths, STEEPER_ROUNDS, sr::steeper_starts},
    {sr::step_limit, "step limit", &step_limit_applies, &step_limit_paths, 1, sr::steeper_starts, &spent_applies},
    {sr::limit_stop, "limit stop", &limit_stop_applies, &limit_stop_onward},
    {sr::limit_bends, "limit stop across the bends", &limit_bends_applies, &limit_stop_bends, 1, NO_ROW, nullptr,
     sr::limit_stop},
    {sr::flatter_steps, "flatter steps", &flatter_applies, &flatter_paths, FLATTER_ROUNDS, sr::steeper_starts},
    {sr::ramsay_starts, "Ramsay starts", &rc_starts_applies, &rc_starts},
    {sr::bent_low, "from the bent directions' low", &bent_low_applies, &bent_low_onward},
};
static_assert(std::size(SEARCHES) == search_rows::count);

// ---------------------------------------------------------------------------
// The stages between the tables.

// The bound stage: a gradient optimiser's stop that passed the check as a
// maximum, with a parameter near a bound, goes on to the bound where the
// maximum lies there, and is held on it where the profile of -2 log L does
// not rise from it (a stop refused or still rising keeps its reason); then
// every parameter within reach of its bound and pushed outward is set there
// (bound_end.h). The hold moves only parameters within reach of their
// bounds: the verdict is taken again there, while what the searches found
// from the point (a run still rising, a fall across a bend or along a ridge
// ray) stands for the checks.
void bound_stage(end_frame& f) {
  estimation& e = *f.e;
  end_state& st = f.st;
  const bool may_settle = st.gradient && !st.other_start && st.rising == 0.0;
  st.held = end_bounds(e.s, e.obj, e.x, e.res.fit, e.res.iterations, may_settle,
                       [&]() { return verdict_at(f).maximum; });
  if (st.held) st.verdict.reset();
}

// The Hessian stage: the standard errors at the point, when the run asks for
// them (the Hessian's bent directions and the density coefficients it finds
// flat or still rising with them).
void hessian_stage(end_frame& f) { f.e->standard_errors(f.st.flat); }

// ---------------------------------------------------------------------------
// The checks. Each says why the point is no maximum (nothing: it passes).

// verdict: the relative gradient test, the floor's flat, parameters out of
// range (stop_verdict.h), taken again where the point moved.
check_end verdict_check(end_frame& f) {
  const stop_verdict& v = verdict_at(f);
  if (v.maximum) return {};
  return {v.why};
}

// still rising: L-BFGS-B from the end still lowered -2 log L when the
// iteration limit stopped it.
bool rising_applies(const end_frame& f) { return f.st.rising > 0.0; }
check_end rising_check(end_frame& f) {
  return {fmts("('L-BFGS-B FROM THE END WAS STILL LOWERING -2 LOG L (BY',F10.4,' IN ITS LAST RUN) WHEN THE "
               "ITERATION LIMIT STOPPED IT: NOT A MAXIMUM')", f.st.rising)};
}

// across a bend: -2 log L still falls across the floor of a category's
// probability where the search across the bends ended.
bool kink_applies(const end_frame& f) { return f.st.kink.fall > 0.0; }
check_end kink_check(end_frame& f) {
  return {fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' ACROSS THE FLOOR OF AN ITEM CATEGORY''S PROBABILITY: NOT A "
               "MAXIMUM')", f.st.kink.fall)};
}

// ridge: -2 log L still falls along a ridge ray at the point.
bool ridge_applies(const end_frame& f) { return f.st.ridge.fall > 0.0; }
check_end ridge_check(end_frame& f) {
  return {fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' AS ITEM',I4,' STEEPENS ABOUT A POINT OF THE GRID: NOT A "
               "MAXIMUM')", f.st.ridge.fall, f.st.ridge.item)};
}

// flat density coefficient: the Hessian shows a density coefficient on a
// flat direction: no maximum where -2 log L still falls along it
// (rc_flat_check.h); an attained flat maximum keeps its verdict beside the
// standard errors' warning.
bool flat_applies(const end_frame& f) { return !f.st.flat.empty(); }
check_end flat_check(end_frame& f) {
  if (std::optional<std::string> rising = rc_rising_reason(f.e->obj, f.e->x, f.e->s.opt.itenor)) return {*rising};
  return {};
}

// EM iteration limit: an EM that used up its cycles before its own
// criterion held, at a point that passes the gradient test (the verdict
// gives the test's reason where it fails).
bool em_limit_applies(const end_frame& f) {
  return !f.st.gradient && !f.st.other_start && f.e->res.iterations >= f.e->s.opt.itenor;
}
check_end em_limit_check(end_frame& f) {
  return {"THE ITERATION LIMIT (" + std::to_string(f.e->s.opt.itenor) +
          ") ENDED THE EM BEFORE ITS CONVERGENCE CRITERION WAS MET"};
}

// Newton step: the Hessian of the standard errors predicts what a Newton step
// would still gain: on a flat ridge the gradient test holds well before the
// maximum.
bool newton_applies(const end_frame& f) {
  return f.st.gradient && f.e->s.model.bsord == 0 && !f.e->res.cov.empty();
}
check_end newton_check(end_frame& f) {
  estimation& e = *f.e;
  const double gain = newton_gain(e.obj, e.x, e.res.cov);
  if (!(gain > STOP_NEWTON_GAIN)) return {};
  return {fmts("('A NEWTON STEP BY THE HESSIAN OF THE STANDARD ERRORS WOULD LOWER -2 LOG L BY',F10.4,"
               "': NOT A MAXIMUM')", gain)};
}

// The values the likelihood reads at the point: a Ramsay curve's items on
// the scale of its density as estimated, where the Hessian's directions were
// found (any other model's are the estimates themselves).
std::vector<double> own_values(const estimation& e) {
  if (e.s.model.bsord > 0) return likelihood_values(e.s.model, e.x);
  return std::vector<double>(e.x, e.x + e.s.model.npar);
}

// bent directions: a Hessian of the standard errors that is not positive
// definite: a line search along the directions its inversion fails on tells
// a flat direction of an attained maximum (a model that does not identify a
// parameter: -2 log L turns back up within reach) from a likelihood that
// still falls out there. Where it falls (a step item's slope left short of
// where its profile levels off, or a slope growing without end), the point
// is no maximum, and the lowest point of the search is kept for the check's
// remedy, the search from the bent directions' low. A Ramsay curve's lowest
// point is on the scale of its density as estimated, not the one the
// optimisers go on from, so there the first fall is the verdict.
bool bent_applies(const end_frame& f) { return f.st.gradient && !f.e->bent.empty(); }
check_end bent_check(end_frame& f) {
  estimation& e = *f.e;
  const std::vector<double> at = own_values(e);
  const bent_search b = bent_line_search(e.obj, at.data(), e.bent);
  if (!b.ok || !(b.far_fall > STOP_BENT_GAIN || b.fall > STOP_NEWTON_GAIN)) return {};
  if (e.s.model.bsord <= 0 && b.lowest.size() == static_cast<std::size_t>(e.s.model.npar)) f.st.bent_low = b.lowest;
  return {fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' ALONG A DIRECTION WHERE THE HESSIAN IS NOT POSITIVE DEFINITE: "
               "NOT A MAXIMUM')", b.fall)};
}

// steepening: an item whose response function the estimates have made a
// step on the grid holds no slope: -2 log L may still fall as it steepens
// without end, whatever the Hessian (steep_item.h).
bool steep_applies(const end_frame& f) { return f.st.gradient; }
check_end steep_check(end_frame& f) {
  estimation& e = *f.e;
  const std::vector<double> at = own_values(e);
  const steep_outcome st = steep_item_test(e.obj, at.data(), &f.walks);
  if (st.item <= 0) return {};
  return {fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' AS THE RESPONSE FUNCTION OF ITEM',I4,' STEEPENS WITHOUT END: "
               "NOT A MAXIMUM')", st.fall, st.item)};
}

// floor plateau: a gradient optimiser's stop where the observed responses
// sit on the probability floor at most nodes, so that no parameter moves the
// floored likelihood near the stop although it is far from a maximum
// (floor_plateau.h).
bool plateau_applies(const end_frame& f) { return f.st.gradient; }
check_end plateau_check(end_frame& f) {
  estimation& e = *f.e;
  const plateau_probe probe = probe_plateau(e.obj, e.x, e.res.fit[1], &f.walks);
  if (std::optional<std::string> plateau = floor_plateau_reason(probe)) return {*plateau};
  return {};
}

bool always_check(const end_frame&) { return true; }

// The checks, in the order they run: the cheap ones on what the searches
// left, then those that read the Hessian; the first reason is the run's.
constexpr check_row CHECKS[] = {
    {check_rows::verdict, "verdict", check_cost::cheap, &always_check, &verdict_check},
    {check_rows::rising, "still rising", check_cost::cheap, &rising_applies, &rising_check},
    {check_rows::bend, "across a bend", check_cost::cheap, &kink_applies, &kink_check},
    {check_rows::ridge, "ridge rays", check_cost::cheap, &ridge_applies, &ridge_check},
    {check_rows::flat_density, "flat density coefficient", check_cost::cheap, &flat_applies, &flat_check, true,
     NO_ROW, 0, true},
    {check_rows::em_limit, "EM iteration limit", check_cost::cheap, &em_limit_applies, &em_limit_check},
    {check_rows::newton, "Newton step", check_cost::costly, &newton_applies, &newton_check, true},
    {check_rows::bent, "bent directions", check_cost::costly, &bent_applies, &bent_check, true, search_rows::bent_low,
     BENT_ROUNDS},
    {check_rows::steepening, "steepening", check_cost::costly, &steep_applies, &steep_check, true},
    {check_rows::plateau, "floor plateau", check_cost::costly, &plateau_applies, &plateau_check},
};
static_assert(std::size(CHECKS) == check_rows::count);
static_assert(tables_in_place(SEARCHES, CHECKS));

}  // namespace

void conclude(estimation& e, const optimiser_row& how) {
  rc_standardise(e.s.model, e.x);
  // The set-up of the further paths, quiet (quiet_setup.h).
  const quiet_setup quiet(e.s);
  end_frame f;
  f.e = &e;
  f.how = &how;
  f.quiet = &quiet;
  f.st.gradient = how.gradient;
  // L-BFGS-B's own run is the path of L-BFGS-B from the common start.
  if (e.lbfgsb_own)
    f.runs.keep(start_path_key(optimiser_name(Optimizer::lbfgsb), false, e.s.opt), e.lbfgsb_own->x,
                e.lbfgsb_own->fit, e.lbfgsb_own->iterations);
  run_end(f, {SEARCHES, search_rows::floor_flat, &lead_notes, &bound_stage, &hessian_stage, CHECKS});
  e.res.state = f.st.state;
  if (f.st.state == est_end::not_converged && !f.st.why.empty()) add_note(e.res.note, f.st.why);
}

}  // namespace vt
