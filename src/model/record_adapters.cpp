// Forms of the response functions and the likelihood for callers that hold no
// model: each builds the model of the records as they stand and evaluates on
// it with scratch of its own (slow in a loop). They stay only while callers
// outside the run driver still use them.
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

template <class F>
auto on_records(F&& eval) {
  const IrtModel m = IrtModel::from_records();
  EvalContext w;
  return eval(m, w);
}

}  // namespace

double pfunc(int j, const double* x, int r, const int* iq) { return pfunc(IrtModel::from_records(), j, x, r, iq); }
double pfuncaq(int j, const double* x, int r, const double* theta) {
  return pfuncaq(IrtModel::from_records(), j, x, r, theta);
}
double pfuncab(int j, const double* x, int r, const double* theta) {
  return pfuncaq(IrtModel::from_records(), j, x, r, theta);
}

void rcurve(const double* x, int n, const double* theta, double* dens) {
  rcurve(IrtModel::from_records(), x, n, theta, dens);
}
void xdrcnorm(double* x, double mean, double sd) { xdrcnorm(IrtModel::from_records(), x, mean, sd); }

void girtfcn1(int, const double* x, double& f, const iymat& IY, const dymat&) {
  on_records([&](const IrtModel& m, EvalContext& w) { girtfcn1(m, w, x, f, IY); });
}
void girtgdn1(int, const double* x, double* g, const iymat& IY, const dymat&) {
  on_records([&](const IrtModel& m, EvalContext& w) { girtgdn1(m, w, x, g, IY); });
}
void makefarray(int, const double* x, pcache& farray) { makefarray(IrtModel::from_records(), x, farray); }
void makegarray(int, const double* x, gcache& garray) { makegarray(IrtModel::from_records(), x, garray); }
void girtgdn_m(int, const double* x, double* g, const iymat& IY, const pcache& farray, const gcache& garray) {
  on_records([&](const IrtModel& m, EvalContext& w) { girtgdn_m(m, w, x, g, IY, farray, garray); });
}
bool likform_uses_caches() { return likform_uses_caches(IrtModel::from_records()); }
int girtfcnall(int, const double* x, double& f, const iymat& IY, const dymat& DY, const pcache& farray) {
  return on_records([&](const IrtModel& m, EvalContext& w) { return girtfcnall(m, w, x, f, IY, DY, farray); });
}
int girtgdnall(int, const double* x, double* g, const iymat& IY, const dymat& DY, pcache& farray,
               const gcache& garray) {
  return on_records(
      [&](const IrtModel& m, EvalContext& w) { return girtgdnall(m, w, x, g, IY, DY, farray, garray); });
}

}  // namespace vt
