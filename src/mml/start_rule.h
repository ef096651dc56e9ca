// Where every marginal-maximum-likelihood estimation starts.
//
// One start rule for the optimisers that start from the model's own values
// (L-BFGS-B, the EM and UNCMIN): STATISTICS start values or 0.2 for every free
// parameter, group means 0 and s.d.s 1, two-level effects 0 with unit
// variances, ordered thresholds by their gaps. A Ramsay-curve model has more
// than one start (its likelihood has more than one maximum along the density
// coefficients): the starts of its density are here too.
#pragma once
#include <vector>

#include "mml/options.h"
#include "model/likelihood.h"
#include "model/irt_model.h"
#include "model/param_domain.h"

namespace vt {

// Start values of xs and x (STATISTICS start values or 0.2, group and two-level
// scale parameters, gaps of ordered thresholds) in the coordinates of dom.
void mml_start(const mml_setup& s, const param_domain& dom, double* xs, double* x);

// Whether the start of s is wholly the model file's: a run with start values
// (opt.istats) whose model file gave one to every free parameter that the
// start rule reads from x0 (group means and s.d.s and two-level parameters
// start by rule). The program's own start is then that of a run without start
// values (opt.istats off).
bool start_values_all_given(const mml_setup& s);

// The density coefficients of a Ramsay-curve model (m.nknot values) whose
// density on the model's nodes is closest, by least squares of its log at the
// inner nodes, to the density target (m.NQ values on the nodes, each above 0
// at the inner nodes). Empty when the model has no Ramsay curve.
std::vector<double> rc_coefficients_for(const IrtModel& m, const std::vector<double>& target);

// Skewed trait densities on the model's nodes (m.NQ values each, above 0
// everywhere), whose closest density coefficients are further starts of a
// Ramsay curve: two-piece normals with the mode at 0 and s.d. 0.6 on one
// side of it and 1.4 on the other, skewed to the right and to the left.
std::vector<std::vector<double>> rc_skewed_densities(const IrtModel& m);

// The trait density that the fit xn of the model normal (a normal density)
// sees in the data IY: a Gaussian kernel density of its EAP estimates (each
// pattern by its frequency), standardised to mean 0 and s.d. 1 like the
// trait they estimate, on the model's nodes (m.NQ values, the kernel's
// bandwidth by the normal reference rule), with a share of the normal density
// in the tails, where the estimates say nothing, so that its log is finite.
// Empty when the patterns carry no frequency.
std::vector<double> rc_eap_density(const IrtModel& normal, const double* xn, const iymat& IY);

}  // namespace vt
