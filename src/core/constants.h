// Machine and mathematical constants shared by every layer. They never change
// during a run, so the numerical routines read them here rather than through
// the run's records.
#pragma once

#include "core/fstr.h"

namespace vt {

struct machin_rec {
  double EPSMAC = 2.22e-16;  // machine epsilon of double precision
  double EXPLIM = f32(174.65);  // 174.64999389648438
};

struct mthcon_rec {
  double PI2 = 6.283185307179586;  // 2 pi
  double SQPI = 1.772453850905516;  // square root of pi
  double RSQ2PI = 0.3989422804014327;  // 1 / sqrt(2 pi)
  double LSQ2PI = 0.9189385332046728;  // ln sqrt(2 pi)
  double ALN10 = 2.302585092994046;  // ln 10
  double SQR2 = 1.414213562373095;  // square root of 2
};

// Limits of the whole system.
constexpr int MAXITM = 200;    // items
constexpr int MAXGRPS = 300;   // groups
constexpr int MAXROW = 600;    // pattern-matrix rows
constexpr int MAXSLT = 30;     // parameter slots of a row
constexpr int MAXQ = 150;      // quadrature nodes per dimension
constexpr int MAXVAR = 500;    // raw variables
constexpr int CGSIZE = 200000; // the character store

inline const machin_rec machin{};
inline const mthcon_rec mthcon{};

}  // namespace vt
