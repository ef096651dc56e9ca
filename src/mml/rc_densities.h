// The trait densities whose closest density coefficients start a Ramsay
// curve's further runs: its likelihood has more than one maximum along the
// density coefficients, so the searches at the end of its estimation start
// from the normal fit's own trait density and from skewed ones as well as
// from the common start.
#pragma once
#include <vector>

#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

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
