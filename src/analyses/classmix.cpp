// The latent class stage: listing output around the EM fit of lca.cpp and the
// hand-over of the classes.
#include "analyses/classmix.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analyses/lca_handover.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "scoring/persons.h"

namespace vt {

namespace {

// Labels lie end to end in slots of 32 characters and v counts from 1, so variable 3 starts at
// offset 64. The width w must not exceed 32, or the text runs into the next label.
std::string label(const char* labels, int v, int w) {
  std::string s(labels + 32 * static_cast<std::ptrdiff_t>(v - 1), static_cast<std::size_t>(w));
  // NUL bytes become blanks so that the padded columns of the listing keep their width.
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

// The category count of continuous variable k (after the items).
int32_t ccat(int NI, int k) { return NI + k <= MAXITM ? irtpa2.JITEMC(NI + k) : 22; }

// Prints the raw input as the classification gets it. Rows come as the first ten and the last ten,
// so with fewer than 20 the two ranges overlap: 12 rows print 1-10 and then 3-12.
void debug_dump(const lcdata& d, int NI, int NC, const int32_t* INDX, const int32_t* JNDX) {
  lst_text("<CLASSMIX>");
  lst("('JITEMC=',20I3:/(7X,20I3))", implied(1, NI + NC, [&](int j) { return j <= NI ? irtpa2.JITEMC(j) : ccat(NI, j - NI); }));
  lst("('INDX  =',20I3:/(7X,20I3))", implied(1, NI, [&](int j) { return INDX[j - 1]; }));
  if (NC > 0) lst("('JNDX  =',20I3:/(7X,20I3))", implied(1, NC, [&](int k) { return JNDX[k - 1]; }));
  auto rows = [&](auto&& f) {
    for (int i = 1; i <= std::min(10, d.R); ++i) f(i);
    for (int i = std::max(1, d.R - 9); i <= d.R; ++i) f(i);
  };
  // Position NI + 1 is not an item: it shows the row's frequency after its responses.
  rows([&](int i) {
    lst("(I6,20I3:/(6X,20I3))", i, implied(1, NI + 1, [&](int j) {
          return j <= NI ? d.y[static_cast<std::size_t>(j - 1) * d.ldy + (i - 1)] : d.f[i - 1];
        }));
  });
  if (NC > 0)
    rows([&](int i) {
      lst("(I6,20F5.1:/(6X,20F5.1))", i,
          implied(1, NC, [&](int k) { return d.x[static_cast<std::size_t>(k - 1) * d.ldx + (i - 1)]; }));
    });
}

}  // namespace

// Each row of IY is a response pattern with its frequency in the last column. The fit runs on
// these rows, and only the hand-over at the end goes back to single cases. The order matters:
// recode, classify, check, fit, then classes and statistics from the fitted values.
lcoutcome classmix(std::vector<int32_t>& cases, int32_t ncases, const iymat& IY, const dymat& DY,
                   const char* labels, const int32_t* INDX, const int32_t* JNDX) {
  lcoutcome out;
  const int NI = IY.cols - 1, R = IY.rows, NC = tech2.NCONT, G = irtspe.NCLASS;
  const double N = intgra.NSAMPL;

  // Responses of items with 3 to 10 categories back to 1..K (missing 999).
  std::vector<int32_t> y(IY.v);
  // Works on the copy y, so IY keeps its coding. Items outside 3 to 10 categories are left alone;
  // two-category items therefore stay 0/1, which the frequency listing below counts on.
  for (int j = 1; j <= NI; ++j) {
    const int K = irtpa2.JITEMC(j);
    if (K < 3 || K > 10) continue;
    for (int i = 0; i < R; ++i) y[static_cast<std::size_t>(j - 1) * R + i] += 1;
  }
  // The frequencies are column NI + 1 of the column-major matrix. The recoding loop stops at NI,
  // so they are not shifted.
  std::vector<int32_t> freq(y.begin() + static_cast<std::ptrdiff_t>(NI) * R, y.begin() + static_cast<std::ptrdiff_t>(NI + 1) * R);
  // d only points into y, freq and DY, so none of the three may be resized or destroyed while d is
  // in use.
  lcdata d;
  d.R = R;
  d.N = N;
  d.y = y.data();
  d.ldy = R;
  d.f = freq.data();
  d.x = DY.data();
  d.ldx = DY.rows;
  std::vector<int32_t> cats(static_cast<std::size_t>(NI)), ccats(static_cast<std::size_t>(std::max(NC, 0)));
  for (int j = 1; j <= NI; ++j) cats[static_cast<std::size_t>(j - 1)] = irtpa2.JITEMC(j);
  for (int k = 1; k <= NC; ++k) ccats[static_cast<std::size_t>(k - 1)] = ccat(NI, k);
  if (print.IDEBUG == 1) debug_dump(d, NI, NC, INDX, JNDX);
  // Sorts the variables into binary (ob), ordinal (oo, with category counts in ok) and continuous
  // (oc). These lists hold positions counted from 1, not variable numbers; INDX and JNDX translate
  // them for printing.
  lc_classify(d, cats.data(), NI, ccats.data(), NC);
  if (print.IDEBUG == 1) {
    lst("('<CLASSMIX> NPB=',I4,' NPO=',I4,' NPC=',I4)", d.nb(), d.no(), d.nc());
    lst("('  OB =',10I3:/(6X,10I3))", d.ob);
    // Packs category count and item into one number: item 7 with 4 categories prints as 4007.
    lst("('   O =',10I5:/(6X,10I5))", implied(1, d.no(), [&](int o) { return d.ok[o - 1] * 1000 + d.oo[o - 1]; }));
    lst("('  OX =',10I3:/(6X,10I3))", d.oc);
  }

  // Checks.
  const int nvar = d.nb() + d.no() + d.nc();
  if (nvar < 1 || nvar > NI + NC) {
    lst("('   ***ERROR***  NUMBER OF VARIABLES',I4,' MISMATCHED WITH TOTAL # OF VARIABLES')", nvar);
    vt_stop();
  }
  if (G < 1 || G > LC_MAXCLASS) {
    lst("(//A)", "   NUMBER OF CLASSES EXCEEDS 10.  PROGRAM STOPPED");
    vt_stop();
  }
  if (tech.ITENOR > LC_MAXITER) {
    lst("(//A)", "   NUMBER OF ITERATIONS CANNOT EXCEED 1000.");
    vt_stop();
  }
  // Summed in 64 bits. A mismatch is only reported and the run goes on, with N still taken from
  // NSAMPL.
  long long fsum = 0;
  for (int32_t f : freq) fsum += f;
  if (fsum != static_cast<long long>(intgra.NSAMPL))
    lst("('***ERROR*** SUM OF OBSERVED FREQUENCY IS',I5,' ,'/' NOT EQUAL TO THE SAMPLE SIZE ( ',I5,' )')",
        fsum, intgra.NSAMPL);

  // Title and item frequencies.
  lst("(/4X,'MAXIMUM LIKELIHOOD ESTIMATION OF A',I3,'-CLASS LATENT CLASS MODEL'//)", G);
  lst_text("  ITEM FREQUENCIES ");
  // A row stands for as many cases as its frequency, so frequencies are added rather than rows.
  // Responses outside the listed categories enter no count but remain in N, so an item's
  // proportions can add up to less than 1.
  auto count = [&](int j, int k) {
    double n = 0.0;
    for (int i = 0; i < R; ++i)
      if (y[static_cast<std::size_t>(j - 1) * R + i] == k) n += freq[static_cast<std::size_t>(i)];
    return n;
  };
  auto first_line = [&](int j, double n) {
    lst("(/'  ITEM',2X,I4,2X,A12,2X,'CATEGORY 1 ',I6,2X,F8.3)", INDX[j - 1], label(labels, INDX[j - 1], 12),
        static_cast<long long>(n), n / N);
  };
  for (int j : d.ob) {
    const double n1 = count(j, 1), n0 = count(j, 0);
    first_line(j, n1);
    lst("(28X,'CATEGORY 0 ',I6,2X,F8.3)", static_cast<long long>(n0), n0 / N);
  }
  for (int o = 0; o < d.no(); ++o) {
    const int j = d.oo[static_cast<std::size_t>(o)];
    first_line(j, count(j, 1));
    // Category 1 is already on the item's first line. The 36 blanks put each further number under
    // the digit of "CATEGORY 1".
    for (int k = 2; k <= d.ok[static_cast<std::size_t>(o)]; ++k) {
      const double n = count(j, k);
      lst("(36X,I2,1X,I6,2X,F8.3)", k, static_cast<long long>(n), n / N);
    }
  }

  // Random start: the same stream in every run.
  lcparams& par = out.par;
  // The shape depends on the classified variables and on G, so it has to follow the classification
  // and the range checks, and come before the start values are drawn.
  lc_shape(d, G, par);
  double seed = LC_SEED;
  lc_start(d, par, seed);
  if (print.IDEBUG == 2) {
    lst("(//'  INITIAL ESTIMATES FOR THE POSTERIOR PROBABILITIES'/)");
    lst("('     h(j/w,v) '/)");
    for (int i = 0; i < R; ++i)
      lst("(5(F7.3,4X))", implied(1, G, [&](int g) { return par.h[i + static_cast<std::size_t>(R) * (g - 1)]; }));
  }

  // EM.
  lst("(//2X,'ITER',5X,'PROP',7X,'LOGLIKELIHOOD'/)");
  // The callback reports each iteration it is given on both the console and the listing. Reaching
  // the limit is not fatal: the estimates are printed after a warning.
  out.stop = lc_em(d, par, static_cast<double>(tech.TOL), tech.ITENOR, out.iterations, [](int n, double prop, double L) {
    con_write(fmts("(' ITER=  ',I12)", n));
    lst("(I5,3X,F12.5,3X,F12.5)", n, prop, L);
  });
  if (out.stop == lc_stop::limit) lst("(/2X,'ESTIMATION MAY NOT CONVERGED AT ',I4,' ITERATIONS.'/)", out.iterations);

  // Estimates.
  lst("(//'  MAXIMUM LIKELIHOOD ESTIMATES'/)");
  lst("('   ESTIMATED ETA PARAMETERS'/)");
  lst("(4X,5(F6.4,2X):/(4X,5(F6.4,2X)))", par.eta);
  const int nb = d.nb(), nc = d.nc();
  if (nb > 0) {
    lst("(/'   ESTIMATED PI PARAMETERS FOR BINARY ITEMS')");
    lst("('   CLASS',5X,10(I6,2X):/(13X,10(I6,2X)))", implied(1, nb, [&](int b) { return INDX[d.ob[b - 1] - 1]; }));
    for (int g = 1; g <= G; ++g) {
      // Binary items vary fastest, then classes. Each class gets two lines: the probabilities of
      // category 1, then their complements for category 0.
      auto pi = [&](int b) { return par.pi[(b - 1) + static_cast<std::size_t>(nb) * (g - 1)]; };
      lst("(4X,I4,5X,10(F6.4,2X):/(13X,10(F6.4,2X)))", g, implied(1, nb, pi));
      lst("(4X,I4,5X,10(F6.4,2X):/(13X,10(F6.4,2X)))", g, implied(1, nb, [&](int b) { return 1.0 - pi(b); }));
    }
  }
  if (nc > 0) {
    lst("(/'   ESTIMATED MEANS FOR CONTINUOUS ITEMS'/)");
    // Two steps lead to the name: oc gives the position among the continuous variables, JNDX the
    // variable number that selects the label.
    lst("('   CL',3X,10(A9,1X):/(8X,10(A9,1X)))", implied(1, nc, [&](int k) { return label(labels, JNDX[d.oc[k - 1] - 1], 9); }));
    for (int g = 1; g <= G; ++g)
      lst("(I4,4X,10(F8.4,2X):/(8X,10(F8.4,2X)))", g,
          implied(1, nc, [&](int k) { return par.mu[(k - 1) + static_cast<std::size_t>(nc) * (g - 1)]; }));
    lst("(/)");
    lst("('   ESTIMATED VARIANCES'/)");
    lst("(8X,10(F8.4,2X):/(8X,10(F8.4,2X)))", par.var);
  }
  if (d.no() > 0) {
    lst("(/3X,'ESTIMATED CATEGORY PROBABILITIES FOR ORDINAL ITEMS')");
    lst("(3X,'ITEM',2X,'NAMES',8X,'CLASS',5X,'CATEGORY PROBABILITIES')");
    for (int o = 0; o < d.no(); ++o) {
      const int j = d.oo[static_cast<std::size_t>(o)], K = d.ok[static_cast<std::size_t>(o)];
      for (int g = 1; g <= G; ++g) {
        // poff is where the item's block starts, with K values per class. For K = 4, class 2 and
        // category 3 the offset is 4 + 2 = 6.
        auto p = [&](int k) { return par.p[par.poff[static_cast<std::size_t>(o)] + static_cast<std::size_t>(K) * (g - 1) + (k - 1)]; };
        // Only the first class line carries number and name; the 23 blanks of the others equal the
        // width of those fields.
        if (g == 1)
          lst("(3X,I4,2X,A10,4X,I4,4X,10(F10.7,2X))", INDX[j - 1], label(labels, INDX[j - 1], 10), g, implied(1, K, p));
        else
          lst("(23X,I4,4X,10(F10.7,2X))", g, implied(1, K, p));
      }
    }
  }

  // Expected frequencies, classes, posterior table.
  out.E.assign(static_cast<std::size_t>(R), 0.0);
  lc_expected(d, par, out.E.data());
  out.cls.assign(static_cast<std::size_t>(R), 0);
  // Classes come from the posteriors in par.h, one row per pattern, so all cases sharing a pattern
  // get the same class.
  lc_allocate(R, G, par.h.data(), out.cls.data());
  lst("(//2X,'POSTERIOR PROBABILITIES AND CLASS ASSIGNMENT')");
  // The padding right-aligns CLASS over its column. With G = 3 it is 17 blanks, and both heading
  // and class number end in column 45; with G = 1 the difference is negative and is cut to 0.
  lst_text("  FREQ  POSTERIOR PROP." + std::string(static_cast<std::size_t>(std::max(0, 11 * G - 16)), ' ') +
           "CLASS   RESPONSE PATTERNS");
  // The responses of the model's items, 60 to a line.
  std::vector<int> shown;
  for (int j = 1; j <= NI; ++j)
    if (std::find(d.ob.begin(), d.ob.end(), j) != d.ob.end() || std::find(d.oo.begin(), d.oo.end(), j) != d.oo.end())
      shown.push_back(j);
  const std::string rowfmt = "(I6," + std::to_string(G) + "(F10.6,1X),2X,I4,2X,60I2)";
  // Continuation lines skip frequency, posteriors and class: 6 + 11G + 2 + 4 + 2 = 14 + 11G
  // characters, 47 for three classes.
  const std::string contfmt = "(" + std::to_string(14 + 11 * G) + "X,60I2)";
  std::vector<int32_t> resp;
  for (int i = 0; i < R; ++i) {
    resp.clear();
    for (int j : shown) resp.push_back(y[static_cast<std::size_t>(j - 1) * R + i]);
    const auto head = std::min<std::size_t>(resp.size(), 60);
    lst(rowfmt, freq[static_cast<std::size_t>(i)],
        implied(1, G, [&](int g) { return par.h[i + static_cast<std::size_t>(R) * (g - 1)]; }),
        out.cls[static_cast<std::size_t>(i)], std::vector<int32_t>(resp.begin(), resp.begin() + static_cast<std::ptrdiff_t>(head)));
    // 130 responses give lines of 60, 60 and 10; up to 60 need no continuation.
    for (std::size_t s = 60; s < resp.size(); s += 60)
      lst(contfmt, std::vector<int32_t>(resp.begin() + static_cast<std::ptrdiff_t>(s),
                                        resp.begin() + static_cast<std::ptrdiff_t>(std::min(resp.size(), s + 60))));
  }

  // Fit statistics.
  out.fit = lc_fitstats(d, par, out.E.data());
  const lcfit& fit = out.fit;
  lst("(/'   FIT STATISTICS')");
  lst("('   Pearson chi-square               ',F9.3)", fit.x2);
  lst("('   Number of estimated parameters  ',I6)", fit.npar);
  if (fit.df >= 0) {
    lst("('   Degrees of freedom          ',I10)", fit.df);
  } else {
    // More parameters than the patterns determine: the count is not a df.
    lst("('   Degrees of freedom          ',A10)", "NONE");
    lst_text(" *** NOTE *** THE MODEL HAS " + std::to_string(-fit.df) +
             " PARAMETER(S) MORE THAN THE RESPONSE PATTERNS CAN DETERMINE, SO NO DEGREE OF FREEDOM IS LEFT AND");
    lst_text("              THE CHI-SQUARE TESTS NOTHING: THE CLASSES ARE NOT IDENTIFIED. FIT FEWER CLASSES.");
  }
  lst("('   Log-likelihood              ',F14.3)", par.L);
  lst("('   AIC                              ',F9.3)", fit.aic);
  lst("('   BIC                              ',F9.3)", fit.bic);
  lst("('   Schwar index                    ',F9.3)", fit.bic);

  // Hand-over: class file, groups by class, regrouped pattern file.
  personmap pm = person_patterns(caseview{cases.data(), ncases}, R);
  // pm was taken before any regrouping, so the class file follows the case order on entry. pm.pat
  // leads from case to pattern row, cls from row to class.
  if (irtspe.IWRBAK == 1)
    lc_classfile(ufolder(listing_unit()) + LC_CLASSFILE, pm.pat.data(), ncases, out.cls.data());
  std::vector<int32_t> order;
  lc_regroup(NI, R, G, y.data(), out.cls.data(), DY, order);
  if (irtsta.ICLSGR == 1 && NC == 0 && mulgrp.GINDEX == 0) {
    std::vector<int32_t> pos(static_cast<std::size_t>(R), 0);
    // Inverts order, which lists old row numbers by new position: order 3, 1, 2 gives pos 2, 3, 1.
    // Both count from 1.
    for (std::size_t k = 0; k < order.size(); ++k) pos[static_cast<std::size_t>(order[k] - 1)] = static_cast<int32_t>(k + 1);
    lc_regroup_cases(cases, ncases, NI, pm.pat, out.cls.data(), pos);
  }
  return out;
}

}  // namespace vt
