// Coefficients of the normal distribution function and of the start of its
// quantile, shared by the scalar routines (cumnor, stvaln) and the array kernels.
// Distribution function: Cody's rational Chebyshev approximations (Cody, 1969):
// A/B for |x| <= 0.66291, C/D up to sqrt 32, P/Q beyond. Quantile start: the
// rational function of Odeh and Evans (1974) in sqrt(-2 ln p).
#pragma once

namespace vt::normal_coef {

inline constexpr double A[5] = {2.2352520354606839287e00, 1.6102823106855587881e02, 1.0676894854603709582e03,
                                1.8154981253343561249e04, 6.5682337918207449113e-2};
inline constexpr double B[4] = {4.7202581904688241870e01, 9.7609855173777669322e02, 1.0260932208618978205e04,
                                4.5507789335026729956e04};
inline constexpr double C[9] = {3.9894151208813466764e-1, 8.8831497943883759412e00, 9.3506656132177855979e01,
                                5.9727027639480026226e02, 2.4945375852903726711e03, 6.8481904505362823326e03,
                                1.1602651437647350124e04, 9.8427148383839780218e03, 1.0765576773720192317e-8};
inline constexpr double D[8] = {2.2266688044328115691e01, 2.3538790178262499861e02, 1.5193775994075548050e03,
                                6.4855582982667607550e03, 1.8615571640885098091e04, 3.4900952721145977266e04,
                                3.8912003286093271411e04, 1.9685429676859990727e04};
inline constexpr double P[6] = {2.1589853405795699e-1, 1.274011611602473639e-1, 2.2235277870649807e-2,
                                1.421619193227893466e-3, 2.9112874951168792e-5, 2.307344176494017303e-2};
inline constexpr double Q[5] = {1.28426009614491121e00, 4.68238212480865118e-1, 6.59881378689285515e-2,
                                3.78239633202758244e-3, 7.29751555083966205e-5};
inline constexpr double SQRPI = 3.9894228040143267794e-1;  // 1 / sqrt(2 pi)
inline constexpr double THRSH = 0.66291;                    // end of the central range
inline constexpr double ROOT32 = 5.656854248e0;             // end of the middle range

inline constexpr double XDEN[5] = {0.993484626060e-1, 0.588581570495e0, 0.531103462366e0, 0.103537752850e0,
                                   0.38560700634e-2};
inline constexpr double XNUM[5] = {-0.322232431088e0, -1.000000000000e0, -0.342242088547e0,
                                   -0.204231210245e-1, -0.453642210148e-4};

}  // namespace vt::normal_coef
