// Item response functions and their derivatives by the item parameters.
//
// Item row j (1..600) holds item i = j mod NI (0 -> NI) of group (j-1)/NI + 1; the
// item's categories and model type are read by i, its parameter codes by j.
// Responses r are 0-based (0..K-1). x is the estimation vector (free parameter m is
// x[m-1]); parameters are read through their codes (model/param.h).
//
// Theta arrives in one of three ways:
//   iq    D node indices (1-based) into the model's quadrature nodes XQ;
//   theta D values;
//   v     (covariate variants) the pattern's covariate vector: NICOVT item
//         covariates, then NSCOVT subject covariates, then NGCOVT group covariates.
//
// The functions return the probability floored at 0.001 (types 1..5); a type
// without a response function gives 0.001. The derivatives are those of the
// unfloored probability (and, for binary items, without the upper guard).
// The functions read the model only through the IrtModel they are given:
// nothing is allocated and they are re-entrant.
#pragma once

#include "model/irt_model.h"

namespace vt {

constexpr double PFLOOR = 0.001;  // smallest probability handed to a likelihood

// Probability of response r of item row j: at a grid point (node indices), at
// theta values, and at a grid point with the pattern's covariates.
double pfunc(const IrtModel& m, int j, const double* x, int r, const int* iq);
double pfuncaq(const IrtModel& m, int j, const double* x, int r, const double* theta);
double pfuncsc(const IrtModel& m, int j, const double* x, int r, const double* v, const int* iq);
// Derivative of the probability of response r by the parameter in slot k of row j.
// Slots 1..2C+D+3 are those of the pattern matrix; for pgradsc, with B = 2C+D+3,
// B+m is item covariate m, B+NICOVT+m subject covariate m and
// B+NICOVT+NSCOVT+v the group-covariate level effect v (v = 1..10).
double pgrad(const IrtModel& m, int j, int k, const double* x, int r, const int* iq);
double pgradaq(const IrtModel& m, int j, int k, const double* x, int r, const double* theta);
double pgradsc(const IrtModel& m, int j, int k, const double* x, int r, const double* v, const int* iq);
// All category probabilities of item row j at theta (D values), floored as pfunc
// floors them: P[0..K-1] = probability of response 0..K-1. v is the covariate
// vector or nullptr. Returns K (for a type without a response function every entry
// is the floor). P must hold K values.
int pfuncall(const IrtModel& m, int j, const double* x, const double* theta, const double* v, double* P);
// pgradsc at theta values (the trait of a rescaled group or a two-level point).
double pgradscaq(const IrtModel& m, int j, int k, const double* x, int r, const double* v,
                 const double* theta);

// Record adapters (model/record_adapters.cpp): the same on the model of the
// records, for callers that hold no model yet. pfuncab is pfuncaq.
double pfunc(int j, const double* x, int r, const int* iq);
double pfuncaq(int j, const double* x, int r, const double* theta);
double pfuncab(int j, const double* x, int r, const double* theta);

}  // namespace vt
