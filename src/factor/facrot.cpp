// The rotation stage: runs the rotation that the settings name on a loading
// matrix, prints the rotated solution (loadings, variance explained, factor
// correlations, the matrix after small loadings are zeroed) and, when a target
// code is set, rotates the unrotated loadings again toward a target built from
// the first result.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/records.h"
#include "factor/factor_services.h"
#include "factor/rotations.h"
#include "numeric/matrix.h"
#include "output/prisym.h"

namespace vt {

rot_work::rot_work(int nvar_, int m_) : nvar(nvar_), m(m_) {
  const std::size_t nm = std::size_t(nvar) * m, mm = std::size_t(m) * m;
  const std::size_t big = std::size_t(std::max(nvar, m)) + 1;
  for (auto* v : {&L, &Lt, &Gq, &Gqt, &Q, &W, &bestL}) v->assign(nm, 0.0);
  for (auto* v : {&T, &Ti, &G, &Gp, &Tt, &Tti, &bestT, &M, &U, &V}) v->assign(mm, 0.0);
  P.assign(mm / 2 + m + 1, 0.0);
  for (auto* v : {&vm1, &vm2, &vm3, &vm4}) v->assign(std::size_t(m) + 1, 0.0);
  for (auto* v : {&vn1, &vn2}) v->assign(big, 0.0);
  z.assign(2 * (mm + 1), 0.0);
  im1.assign(big, 0);
  im2.assign(big, 0);
}

Rotation rotation_of(int32_t code) {
  return code >= 0 && code <= 14 ? choice_of<Rotation>(code) : Rotation::none;
}

target_kind target_of(int32_t code) {
  return code >= 0 && code <= 3 ? target_kind(code) : target_kind::none;
}

void faczro(int nvar, int m, double* A, float cutoff) {
  const double cut = double(cutoff);
  for (int i = 0; i < nvar; ++i) {
    double big = 0.0;
    int jb = m - 1;
    for (int j = 0; j < m; ++j)
      if (std::fabs(A[long(j) * nvar + i]) >= big) {
        big = std::fabs(A[long(j) * nvar + i]);
        jb = j;
      }
    for (int j = 0; j < m; ++j) {
      double& a = A[long(j) * nvar + i];
      if (big < cut ? j != jb : std::fabs(a) < cut) a = 0.0;
    }
  }
}

namespace {

// Titles of the rotated solutions: by rotation code on the first pass, by 14
// plus the target code on the target pass.
constexpr const char* kTitles[18] = {
    "",
    "VARIMAX ROTATION",
    "QUARTIMAX ROTATION",
    "EQUAMAX ROTATION",
    "ORTHOBLIQUE ROTATION",
    "DIRECT QUARTIMIN ROTATION",
    "DIRECT OBLIMIN ROTATION",
    "ORTHOSIM ROTATION",
    "OBLIQUE BCONCAVE ROTATION",
    "OBLIQUE GEOMIN ROTATION",
    "OBLIQUE BIFACTOR ROTATION",
    "ORTHOGONAL BIFACTOR ROTATION",
    "LOWER TRIANGULAR ROTATION",
    "OBLISIM ROTATION",
    "PRIMARY PRODUCT FUNCTIONPLANE ROTATION",
    "OBLIQUE PARTIALLY SPECIFIED TARGET ROTATION",
    "",
    "OBLIQUE TARGET ROTATION",
};

constexpr float kEps = 1.0e-5f;  // convergence factor of the planar rotations
constexpr int kLimit = 50;       // their iteration limit

// A labelled nvar x m loading matrix with its line of column sums of squares.
void print_loadings(int unit, const double* A, const double* VP, int nvar, int m, const char* labels,
                    const int32_t* order) {
  wfmt(unit, "(/15X,'FACTOR')");
  wfmt(unit, "(10X,8I8)", implied(1, m, [](int j) { return j; }));
  wfmt(unit, "(A)", "");
  for (int i = 1; i <= nvar; ++i) {
    std::string lab(8, ' ');
    if (labels && order) lab.assign(labels + 32L * (order[i - 1] - 1), 8);
    std::replace(lab.begin(), lab.end(), '\0', ' ');  // a label never set
    wfmt(unit, "(1X,I3,1X,A8,8F8.3:/(13X,8F8.3))", i, lab,
         implied(1, m, [&](int j) { return A[long(j - 1) * nvar + (i - 1)]; }));
  }
  wfmt(unit, "(/8X,'VP',3X,8F8.3:/(13X,8F8.3))", std::vector<double>(VP, VP + m));
}

void vp_lines(int unit) {
  wfmt(unit, "(/' VP IS COMPUTED AS THE SUM OF SQUARES OF THE'/' ELEMENTS OF EACH COLUMN IN THE ABOVE MATRIX.')");
}

void column_ss(int nvar, int m, const double* A, double* VP) {
  for (int j = 0; j < m; ++j) VP[j] = fnorm(nvar, 1, A + long(j) * nvar) * fnorm(nvar, 1, A + long(j) * nvar);
}

// Reflects every factor whose loading of largest magnitude is negative (with
// its row and column of PHI for an oblique solution).
void reflect(int nvar, int m, double* A, double* PHI, bool oblique) {
  for (int j = 0; j < m; ++j) {
    double d = 0.0;
    for (int i = 0; i < nvar; ++i)
      if (std::fabs(A[long(j) * nvar + i]) > std::fabs(d)) d = A[long(j) * nvar + i];
    if (d >= 0.0) continue;
    for (int i = 0; i < nvar; ++i) A[long(j) * nvar + i] = -A[long(j) * nvar + i];
    if (!oblique) continue;
    for (int k = 0; k < m; ++k) {
      if (k == j) continue;
      PHI[long(k) * m + j] = -PHI[long(k) * m + j];
      PHI[long(j) * m + k] = -PHI[long(j) * m + k];
    }
  }
}

// Orders the factors by decreasing variance explained (selection with a
// single-precision running maximum; a later factor wins only when larger).
void sort_factors(int nvar, int m, double* A, double* VP, double* PHI, bool oblique) {
  for (int j = 0; j < m - 1; ++j) {
    float vmax = 0.0f;
    int jm = j;
    for (int k = j; k < m; ++k)
      if (VP[k] > double(vmax)) {
        vmax = float(VP[k]);
        jm = k;
      }
    if (jm == j) continue;
    std::swap(VP[j], VP[jm]);
    std::swap_ranges(A + long(j) * nvar, A + long(j + 1) * nvar, A + long(jm) * nvar);
    if (!oblique) continue;
    for (int c = 0; c < m; ++c) std::swap(PHI[long(c) * m + j], PHI[long(c) * m + jm]);
    std::swap_ranges(PHI + long(j) * m, PHI + long(j + 1) * m, PHI + long(jm) * m);
  }
}

struct rot_state {
  int nvar, m, unit;
  double* A;
  const char* labels;
  const int32_t* order;
  bool sort_off;
  Rotation code;
  target_kind tgt;
  float cutoff;
  std::vector<double> W, VP, PHI, packed;
  std::vector<int> kd;
  std::string flabels;          // the factor labels F1, F2, ...
  std::vector<int32_t> forder;  // 1..m
};

bool is_oblique(Rotation r) {
  switch (r) {
    case Rotation::orthoblique:
    case Rotation::direct_quartimin:
    case Rotation::direct_oblimin:
    case Rotation::oblique_bconcave:
    case Rotation::oblique_geomin:
    case Rotation::oblique_bifactor:
    case Rotation::oblisim:
    case Rotation::primary_product: return true;
    default: return false;
  }
}

// One rotated solution on the listing; pass 1 builds the target and weights
// when a target pass follows (A then holds the target).
void rotout(rot_state& s, int pass) {
  const int unit = s.unit, nvar = s.nvar, m = s.m;
  double* A = s.A;
  const bool oblique = pass == 0 || is_oblique(s.code);
  column_ss(nvar, m, A, s.VP.data());
  if (s.code != Rotation::none) {
    if (s.code != Rotation::lower_triangular && !s.sort_off && m > 1)
      sort_factors(nvar, m, A, s.VP.data(), s.PHI.data(), oblique);
    reflect(nvar, m, A, s.PHI.data(), oblique);
    const int title = pass == 1 ? int(s.code) : 14 + int(s.tgt);
    if (unit > 0) {
      wfmt(unit, "(//' FACTOR LOADINGS FROM ',A44/1X,A)", fstr<44>(kTitles[title]), std::string(64, '-'));
      print_loadings(unit, A, s.VP.data(), nvar, m, s.labels, s.order);
      vp_lines(unit);
    }
    if (!oblique) {
      if (unit > 0) wfmt(unit, "(' THE VP IS THE VARIANCE EXPLAINED BY THE FACTOR.')");
    } else {
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= i; ++j) s.packed[idsymm(i, j) - 1] = s.PHI[long(j - 1) * m + (i - 1)];
      stand(s.packed.data(), m, s.kd.data(), s.packed.data());
      if (unit > 0) {
        wfmt(unit, "(//' FACTOR CORRELATIONS FOR ROTATED FACTORS'/1X,A)", std::string(39, '-'));
        prisym(s.packed.data(), m, s.flabels.data(), s.forder.data(), prisym_order::given, print.JPROUT,
               print.JDIGIT, unit);
      }
    }
  }
  const long nm = long(nvar) * m;
  bool no_weight = false;
  if (pass == 0 || s.tgt == target_kind::none) {
    if (unit > 0)
      wfmt(unit, "(//' AFTER REPLACING LOADINGS LESS THAN',F7.4,' BY ZEROES,'/' THIS MATRIX IS USED TO BUILD THE FACTOR MODEL:')",
           s.cutoff);
    faczro(nvar, m, A, s.cutoff);
  } else if (s.tgt == target_kind::partial) {
    if (unit > 0)
      wfmt(unit, "(//' AFTER REPLACING LOADINGS LESS THAN',F7.4,' BY ZEROES,'/' THIS MATRIX IS USED FOR THE PARTIALLY SPECIFIED TARGET ROTATION:')",
           s.cutoff);
    faczro(nvar, m, A, s.cutoff);
    no_weight = true;
    for (long x = 0; x < nm; ++x) {
      s.W[x] = A[x] == 0.0 ? 1.0 : 0.0;
      if (s.W[x] != 0.0) no_weight = false;
    }
  } else if (s.tgt == target_kind::cubed) {
    if (unit > 0)
      wfmt(unit, "(//' CUBES OF ROTATED LOADING MATRIX --'/' THIS MATRIX IS USED AS THE TARGET FOR THE FINAL ROTATION:')");
    for (long x = 0; x < nm; ++x) {
      A[x] = A[x] * A[x] * A[x];
      s.W[x] = 1.0;
    }
  } else {
    std::fill(s.W.begin(), s.W.end(), 1.0);
  }
  column_ss(nvar, m, A, s.VP.data());
  if (unit > 0) {
    print_loadings(unit, A, s.VP.data(), nvar, m, s.labels, s.order);
    vp_lines(unit);
    if (no_weight)
      wfmt(unit, "(/' *** WARNING *** NO LOADING IS BELOW THE CUT-OFF OF',F7.4,', SO EVERY TARGET'/"
                 "' WEIGHT IS 0 AND THE TARGET ROTATION HAS NOTHING TO FIT. GIVE A POSITIVE'/"
                 "' LOADING CUT-OFF FOR A PARTIALLY SPECIFIED TARGET.')",
           s.cutoff);
  }
}

}  // namespace

void facrot(const facrot_call& call) {
  const int nvar = call.nvar, m = call.m;
  if (nvar <= 0 || m <= 0 || call.A == nullptr) return;
  rot_state s{nvar, m, call.print ? listing_unit() : 0, call.A, call.labels, call.order, call.sort_off,
              call.rotation, call.target, call.cutoff, {}, {}, {}, {}, {}, {}, {}};
  const long nm = long(nvar) * m;
  s.W.assign(nm, 0.0);
  s.VP.assign(m, 0.0);
  s.PHI.assign(std::size_t(m) * m, 0.0);
  for (int j = 0; j < m; ++j) s.PHI[long(j) * m + j] = 1.0;
  s.packed.assign(std::size_t(m) * (m + 1) / 2, 0.0);
  s.kd.assign(m, 0);
  s.flabels.assign(32 * std::size_t(m), ' ');
  for (int j = 1; j <= m; ++j) {
    const std::string f = "F" + std::to_string(j);
    s.flabels.replace(32 * std::size_t(j - 1), f.size(), f);
    s.forder.push_back(j);
  }
  rot_work w(nvar, m);
  double* A = call.A;
  std::vector<double> B;
  if (s.tgt != target_kind::none) B.assign(A, A + nm);

  const int unit = s.unit;
  auto planar = [&](double gamma) {
    orthog(A, nvar, m, gamma, kEps, kLimit, true, w.vn1.data(), w.vm1.data(), w.vm2.data(), w.vn2.data(), unit);
  };
  // The orthoblique plane rotations: raw varimax axes of the column-normalised
  // loadings, moved by `plane`, then the pattern of the final axes.
  auto from_axes = [&](auto plane) {
    std::copy(A, A + nm, w.Q.begin());
    ortob(nvar, m, w.Q.data(), w.T.data(), 1.0, 0.0);
    plane();
    ftpcd(nvar, m, A, w.Lt.data(), w.T.data(), w.U.data(), s.PHI.data(), w.vm1.data(), w.im1.data());
    std::copy(w.Lt.begin(), w.Lt.end(), A);
  };
  switch (s.code) {
    case Rotation::none: break;
    case Rotation::varimax: planar(1.0); break;
    case Rotation::quartimax: planar(0.0); break;
    case Rotation::equamax: planar(0.5 * m); break;
    case Rotation::orthoblique: {
      if (!call.rotation_only && call.var_scale && call.fac_scale) {
        orthoblique(nvar, m, A, call.var_scale, call.fac_scale, s.PHI.data(), w, unit);
      } else {
        // Without an extraction there are no scales: the variables keep unit
        // scales and the factor scales come from the principal axes of the
        // loadings, which the orthoblique transform needs.
        std::vector<double> ones(std::size_t(nvar), 1.0), fs(std::size_t(m), 1.0);
        principal_axes(nvar, m, A, fs.data(), w);
        orthoblique(nvar, m, A, ones.data(), fs.data(), s.PHI.data(), w, unit);
      }
      break;
    }
    case Rotation::direct_quartimin:
    case Rotation::direct_oblimin:
      doblim(A, nvar, m, double(int(s.code) - 5), kEps, kLimit, true, s.PHI.data(), w.vn1.data(), w.vn2.data(), unit);
      break;
    case Rotation::orthosim: {
      std::vector<double> best(nm, 0.0);
      orthsim(nvar, m, A, best.data(), w);
      std::copy(best.begin(), best.end(), A);
      break;
    }
    case Rotation::oblique_bconcave:
      gpfoblq(nvar, m, A, gp_criterion::bconcave, gp_start::random100, s.PHI.data(), nullptr, nullptr, "BCONCAVE ", w, unit);
      break;
    case Rotation::oblique_geomin:
      gpfoblq(nvar, m, A, gp_criterion::geomin, gp_start::random100, s.PHI.data(), nullptr, nullptr, " GEOMIN  ", w, unit);
      break;
    case Rotation::oblique_bifactor:
      gpfoblq(nvar, m, A, gp_criterion::bifactor_oblique, gp_start::identity, s.PHI.data(), nullptr, nullptr, "QUARTIMIN", w, unit);
      break;
    case Rotation::orthogonal_bifactor:
      gpforth(nvar, m, A, gp_criterion::bifactor_orthogonal, gp_start::random100, w, unit);
      break;
    case Rotation::lower_triangular: lowtri(nvar, m, A, w); break;
    case Rotation::oblisim: from_axes([&] { oblisim(nvar, m, A, w.L.data(), w.T.data(), w, unit); }); break;
    case Rotation::primary_product: from_axes([&] { ppfpl(nvar, m, A, w.T.data(), w, unit); }); break;
  }
  rotout(s, 1);
  if (s.tgt == target_kind::none) return;
  // A again holds the unrotated loadings; the target built by the first pass
  // goes to B.
  std::swap_ranges(A, A + nm, B.begin());
  gpfoblq(nvar, m, A, gp_criterion::target, gp_start::random100, s.PHI.data(), B.data(), s.W.data(), nullptr, w, unit);
  rotout(s, 0);
}

}  // namespace vt
