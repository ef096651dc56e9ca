// Generated data of a SIMULATION run. Responses follow the item families of
// the model (model/item_family.h) without a scaling constant. Normal deviates by the Box-Muller transform (Box and Muller,
// 1958); correlated abilities through the multivariate normal of numeric/rng.
#include "analyses/gendat.h"

#include <algorithm>
#include <cmath>

#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "model/item_family.h"
#include "numeric/rng.h"

namespace vt {

int true_ncat(const true_table& t, int i) {
  if (binary_response(t.family(i))) return 2;
  for (int k = t.K; k >= 2; --k)
    if (t.TP(i, k + 1) != 0.0) return k;  // value k of the line is in column k + 1
  return t.K;
}

namespace {

// The values of item i's line, read by slot as the item families read a row.
struct TrueValues {
  const true_table& t;
  int i;
  double c() const { return t.TP(i, 1); }
  double b(int h) const { return t.TP(i, h + 1); }
  double a(int d) const { return t.TP(i, t.K + 2 + d); }
  double s(int h) const { return t.TP(i, t.K + t.D + 2 + h); }
};

}  // namespace

void category_probs(const true_table& t, int i, int ncat, const double* theta, double* p) {
  family_probs(t.family(i), TrueValues{t, i}, ncat, t.D, [theta](int d) { return theta[d - 1]; }, ItemShift{}, p,
               false);
}

void generate_cases(const true_table& t, int n, int32_t* IY, int ld, const double* parm,
                    gen_scratch& s, std::vector<char>& seen, int& maxcat) {
  const int ni = t.ni, D = std::max(t.D, 0);
  s.ncat.assign(static_cast<std::size_t>(ni), 0);
  s.kind.assign(static_cast<std::size_t>(ni), ItemKind::none);
  maxcat = 1;
  for (int i = 1; i <= ni; ++i) {
    s.kind[i - 1] = t.family(i);
    s.ncat[i - 1] = true_ncat(t, i);
    maxcat = std::max(maxcat, s.ncat[i - 1]);
  }
  s.theta.assign(static_cast<std::size_t>(std::max(D, 1)), 0.0);
  s.work.assign(s.theta.size(), 0.0);
  s.p.assign(static_cast<std::size_t>(maxcat), 0.0);
  seen.assign(static_cast<std::size_t>(ni) * maxcat, 0);
  for (int c = 1; c <= n; ++c) {
    if (parm != nullptr)
      genmn(parm, s.theta.data(), s.work.data());
    else
      randn(D, s.theta.data());
    for (int i = 1; i <= ni; ++i) {
      const int K = s.ncat[i - 1];
      const ItemKind kind = s.kind[i - 1];
      if (has_irf(kind)) category_probs(t, i, K, s.theta.data(), s.p.data());
      double u = 0.0;
      randu(1, &u);
      const int y = family_draw(kind, s.p.data(), K, u);
      IY[static_cast<std::size_t>(i - 1) * ld + (c - 1)] = y;
      if (!has_irf(kind)) continue;
      const int cat = binary_response(kind) ? y + 1 : y;
      seen[static_cast<std::size_t>(cat - 1) * ni + (i - 1)] = 1;
    }
  }
}

std::string sim_line(const int32_t* IY, int ld, int c, int ni) {
  std::string line;
  line.reserve(static_cast<std::size_t>(2 * ni));
  for (int i = 1; i <= ni; ++i) line += fmt_I(IY[static_cast<std::size_t>(i - 1) * ld + (c - 1)], 2);
  return line;
}

int gendat(int32_t& FIRSTG, double& seed, std::vector<int32_t>& IY, int32_t ld) {
  draw("Simulating Data");
  const auto& tp = irttruepar;
  const int ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
  ld = std::max(ld, 0);
  if (tp.JSCAT < 2) {
    // Nothing to generate from: the analysis ends rather than run on stale data.
    draw("Categories Initialize Error!");
    lst("(/A)", " *** ERROR *** THE TRUE VALUE TABLE GIVES FEWER THAN 2 CATEGORIES; NO DATA CAN BE GENERATED.");
    error.KILL = 1;
    return -1;
  }
  if (ltest(FIRSTG)) {
    fmrgi(0, seed);
    FIRSTG = LFALSE;
  }
  // Whole rows: the items, a frequency of 1 and group code 0.
  IY.assign(static_cast<std::size_t>(ni + 2) * ld, 0);
  std::fill_n(IY.begin() + static_cast<std::ptrdiff_t>(ni) * ld, ld, 1);

  const true_table t{&tp.TPATMX(1, 1), static_cast<int>(tp.TPATMX.rows()), ni, tp.JSCAT,
                     std::max<int32_t>(facinf.NFACTR, 0), static_cast<int>(tp.TPATMX.cols()),
                     tp.JTTYPE.data()};
  std::vector<double> parm;
  const bool correlated = facinf.ICORFC != 0 && tp.TCORR(1) * tp.TCORR(1) > f32(1.0e-8) && t.D >= 1;
  if (correlated) {
    const int D = t.D;
    std::vector<double> mean(static_cast<std::size_t>(D), 0.0), cov(static_cast<std::size_t>(D) * D);
    for (int d = 1; d <= D; ++d)
      for (int e = 1; e <= D; ++e) {
        const int hi = std::max(d, e), lo = std::min(d, e);
        cov[static_cast<std::size_t>(e - 1) * D + (d - 1)] = tp.TCORR(hi * (hi - 1) / 2 + lo);
      }
    parm.assign(static_cast<std::size_t>(D * (D + 3) / 2 + 1), 0.0);
    setgmn(mean.data(), cov.data(), D, parm.data());
  }
  gen_scratch s;
  std::vector<char> seen;
  int maxcat = 1;
  generate_cases(t, ld, IY.data(), ld, correlated ? parm.data() : nullptr, s, seen, maxcat);

  if (simuli.ISIMFL == 1)
    for (int c = 1; c <= ld; ++c) uwrite(nlist1.ISIMUN, sim_line(IY.data(), ld, c, ni));
  uflush(nlist1.ISIMUN);
  // A replication's data that could not be written (a full disk) ends the run
  // here, the file removed and named, rather than after the other replications.
  if (uopened(nlist1.ISIMUN) && uwrite_error(nlist1.ISIMUN) != 0) close_result_file(nlist1.ISIMUN);

  int status = 0;
  for (int i = 1; i <= ni; ++i) {
    if (!has_irf(s.kind[i - 1])) continue;
    int n = 0;
    for (int k = 1; k <= s.ncat[i - 1]; ++k) n += seen[static_cast<std::size_t>(k - 1) * ni + (i - 1)];
    if (n < s.ncat[i - 1]) {
      status = 1;
      con_write(freefmt("Warning: Item ", i, " has missing categories!"));
    }
  }
  return status;
}

}  // namespace vt
