// The work-size needs of the run's stages. Every stage keeps its arrays in
// typed containers; the driver still computes where each stage's arrays would
// end in a work array of LEN words (the model-file language documents LEN) and
// takes the memory exit with the stage's exit code when they would not fit, so a
// run needs, and reports, the words the stages need. All the formulas live here.
#pragma once
#include <cstdint>

namespace vt {

// Checks a stage's need against LENIG: true when it fits; otherwise KILL := code,
// the memory message, false. The message names the larger of the stage's need
// and run_need, so that one shortfall names what the whole run needs.
bool stage_fits(long long need, int32_t code);
// The largest need of the stages still to come, as far as the run's counts are
// known (the driver updates it as they become known); 0 before.
inline long long run_need = 0;
// The memory exit code of the last stage checked: the stage that is running,
// reported when the computer cannot give the memory it asks for.
inline int32_t memory_stage = 0;
// The words a two-level model's likelihood tables may hold: what the
// estimation's arrays leave of LEN (0 before the estimation: no bound).
inline long long twolevel_words = 0;

// The running ends of the work array as the stages would fill it.
struct work_plan {
  using ll = long long;
  // Sizes of the run: raw variables, cases, items, largest category count,
  // dimensions, groups.
  ll NV = 0, N = 0;
  ll E = 0;  // end of the data arrays (the row buffer starts here)
  ll F = 0;  // end of the recoded data and the category tables
  ll D = 0;  // end of the classical item analysis start values
  ll G = 0;  // end of the response patterns
  ll H = 0;  // end of the estimation arrays
  ll Estart = 0;  // start of the estimates array

  // The data arrays: covariate list (NCL), item, continuous, deletion and key
  // lists, the continuous matrix (contw words), the case matrix (W columns of NK
  // kept cases) and the shift vector.
  void data_arrays(ll NCL, ll contw, ll W, ll NK);
  ll data() const { return E + 2 * NV; }                 // code 1
  void recoded(ll sumcat) { F = E + 41 + sumcat; }       // after the category tables
  ll item_statistics(ll ncont, ll NI, ll NG) const { return F + 8 * (ncont + NI) * NG; }  // code 1
  ll classical(ll C, ll NI) const;                       // code 1
  void start_values(ll C, ll NI) { D = F + 6 * C * NI + 2 * NI; }
  ll dif_setup(bool cia_ran, ll NI) const { return (cia_ran ? D : F) + 4 * N + NI + 1; }  // code 1
  ll polychoric(ll C, ll NI) const;                      // code 2
  ll patterns(ll width, ll rows) const { return F + width * rows; }  // code 5
  void patterns_read(ll width, ll P) { G = F + width * P; H = G; Estart = G; }
  // Estimation (method codes 1 and 2): the two (2C + 10) x NI arrays.
  // Words of the quadrature grid of the run's dimensions (node coordinates and
  // weights) and of the caches the marginal likelihood fills over it: the
  // category probabilities of every item row and the derivatives of every free
  // parameter's row at every point, C categories each.
  // free_at_least: a bound on the free parameter rows while the parameter
  // pattern is not yet built.
  static ll grid_words(ll C, ll free_at_least = 0);
  ll mml(ll C, ll NI, ll P) const { return G + (C + 1) * NI + P + 4 * (2 * C + 10) * NI; }  // codes 6, 8
  ll mml_estimates(ll C, ll NI, ll P) const { return G + (C + 1) * NI + P + 2 * (2 * C + 10) * NI; }
  // The same with the quadrature grid and the caches of the marginal
  // likelihood over it (grid_words): the need checked before the estimation.
  ll mml_with_grid(ll C, ll NI, ll P, ll free_at_least = 0) const {
    return mml(C, NI, P) + grid_words(C, free_at_least);
  }
  ll mml_rotation(ll C, ll NI, ll P, ll NF) const { return mml(C, NI, P) + 2 * NF * NI; }  // code 6
  ll mcem_rotation(ll C, ll NI, ll P, ll NF) const;      // code 8
  // Monte-Carlo EM (code 8): the estimation arrays, the draws and the tables
  // of the iterations (500 NF draws at most), and the quadrature grid with its
  // caches over which the likelihood and the standard errors of the estimates
  // are computed.
  ll mcem(ll C, ll NI, ll P, ll NF, ll free_at_least = 0) const;
  ll mcmc(ll C, ll NF, ll NI) const { return G + 6 * (C + NF) * NI; }  // code 9
  ll mokken(ll NI) const { return G + 4 * (NI + 1) * NI + 12 * NI; }   // code 9
  ll latent_classes(ll P) const { return G + P; }                      // code 6
  // After estimation (code 10): the DIF arrays start at the estimates.
  ll dif_items(ll ncell, ll np) const;
  ll lm_start(ll ncell) const { return Estart + 2 * ncell; }
  ll lm_test(ll ncell, ll np, ll m) const;
  ll plot_file(ll NI) const { return H + 6 * NI; }
  ll parameter_file(ll NI, ll np) const { return H + 8 * NI + 2 * np * np; }
};

}  // namespace vt
