// Every marginal-maximum-likelihood optimiser on a table of models: each run
// reaches the maximum that R finds on the same likelihood (written from the
// models' formulas in tests/fixtures/optimiser_table/optimiser_table_ref.R,
// frozen here) and says CONVERGED, with the same asymptotes on their bound;
// or, where an optimiser cannot get there, says that it did not. No listing
// says CONVERGED away from the maximum or prints a -2 log L below 0 or a NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/held_parameters.h"
#include "support/test_support.h"

namespace {

// What a run of an optimiser on a model must end with.
enum class Want {
  reaches,    // CONVERGED at the maximum (-2 log L within 0.05, the same bound marks)
  honest,     // CONVERGED at the maximum, or says it did not converge
  rising,     // says it did not converge, for the likelihood still rises along a
              // density coefficient, at -2 log L within 0.05 of R's best value
  refused,    // the run refuses the optimiser for the model (input error)
  no_maximum,  // says it did not converge, for an item category with no response whose own
               // parameter runs off, at -2 log L within tol above R's limit (never below it)
  skip         // not run: the end of the estimation's search that mends the model is the same
               // after every optimiser, and the model's other optimisers' rows (or a cheaper
               // model's rows) show it
};

struct Model {
  const char* name;
  const char* data;  // a file of examples/ or of tests/fixtures/optimiser_table/
  int vars, cases;
  const char* data_lines;  // further lines of the SPECIFICATION section
  const char* model;          // MODEL lines before ESTIMATION=MML;
  const char* sections;       // sections after MODEL
  double m2ll;                // R's maximum of -2 log L
  std::set<int> bound;        // items whose lower asymptote is on its bound at R's maximum
  Want want[4];               // OPT=1, 2, 3, 7
  double tol = 0.05;          // how close to R's maximum "at the maximum" is
  const char* why = nullptr;  // a line every listing of the model holds (the EM's included)
  const char* format = nullptr;  // the data's FORMAT= (without one: a column an item)
};

// R's maxima (optimiser_table_ref.R; stop_cases.R for the sparse top
// categories). Each optimiser alone ends the Ramsay curve at 20365.6456,
// another local maximum 0.042 above R's (on the straight line to R's point -2
// log L rises by 46 first); the run's further starts of the density reach R's.
// On sparse_top.dat PSQP ends with item 3's top threshold out where the floor
// holds that category (24 responses) at every node, 108.6 above the maximum:
// the run says it did not converge. On the two-humped trait of
// ramsay_humps.dat R's L-BFGS-B ends from every start with the third density
// coefficient near -44, running off: the likelihood still rises there, so no
// run may say CONVERGED (each did before, the EM and PSQP 7.7 above it).
// On the skewed trait of ramsay_skew.dat (ramsay_round_ref.R) R's best of its
// starts is 30634.6372; the runs end at 30634.826, where the likelihood is
// flat along a density coefficient, and say so. ramsay_m140.dat is model 140
// of scripts/optimiser_round.py --seed 1 (a skewed trait): every optimiser
// said CONVERGED at 20656.53 to 20656.61, 12.3 above R's maximum 20644.2814,
// which the start of a flat density with the normal fit's items on its scale
// reaches. On models 170 and 182 of that round every optimiser said CONVERGED
// at one lower maximum (3299.654, 0.49 above R's 3299.1621; 15463.181, 7.5
// above R's 15455.6710), which the round could not see; the starts of the
// density now reach R's maxima. On model 84 they said CONVERGED at 17948.045,
// 26.3 above R's best 17921.7613, where the third coefficient runs off (-66.7)
// and the likelihood still rises: every run now ends there and says so.
// On models 101, 150 and 203 only UNCMIN's own path (and the EM's, on 150)
// reached the highest value; L-BFGS-B and PSQP said CONVERGED at lower maxima
// (101: 7475.095, 1.33 above R's 7473.7664, where the likelihood is flat along
// a density coefficient; 203: 16992.828, 18.0 above R's 16974.8093, flat
// there too; 150: 10421.235, 1.00 above 10420.2398, a maximum R's L-BFGS-B
// keeps from UNCMIN's end). Every run now also takes the path of the whole-
// vector optimiser it is not, and reaches those values. ramsay_s2026_m157.dat
// is model 157 of the round with --seed 2026 (a two-humped trait, 300 cases):
// L-BFGS-B, UNCMIN and PSQP said CONVERGED at 5400.180 (R's best of its own
// starts, 5400.1799, a genuine lower maximum); the EM's path alone reached
// 5399.9656 (R's L-BFGS-B from its end), where the first coefficient's profile
// rises by only 0.007 to 0.011 one unit either side. Every run now also
// follows a few EM cycles from the common start, reaches that maximum, and
// says that the likelihood is flat along the coefficient there. On model 115
// of that round (a skewed trait) only PSQP reached R's maximum 3036.6078; the
// others stopped 0.12 above it, where a coefficient is flat, and said so:
// every run now also takes PSQP's path. On models 182 and 150 the starts close
// to the density's few-node limits reach higher still (ramsay_d_cases.R):
// 15454.4899, flat along the third coefficient (-384.5: the density falls
// off a cliff at the grid's middle), and 10418.3653, a maximum with the
// density on five nodes whose profile rises by 0.0009 one unit either side
// along the first coefficient: flat by the Hessian's rule. Every run said so;
// where R's profile of each such coefficient rises on both sides (the rows
// below) the maximum is attained and every run now says CONVERGED there.
// R's maxima of the rows an optimiser round found (round_cases.R).
constexpr double RIDGE_B = 5885.3695, FLAT = 14170.4632, NOMINAL = 23318.0438;
// R's maximum of the model that does not identify group 2's mean (bent_cases.R).
constexpr double FLAT_GROUPS = 13833.6167;
// R's maxima of the two-level rows (twolevel.R; models 33 and 304 with the
// random slope's variance bounded on the trait's scale: twolevel_d_cases.R).
constexpr double TL6161_M21 = 3817.9213, TL6161_M11 = 2348.7598, TL6161_M33 = 3322.2463, TL6161_M304 = 1082.6127;

// Start values at the EM's end (three decimals, as its listing prints them);
// start values count in a run with a STATISTICS section.
constexpr const char* ROUND2027_M3_EM_END =
    "/CONSTRAINTS\nG1$1B1=-0.037*;\nG1$1B2=0.664*;\nG1$1B3=2.863*;\nG1$1A1=0.861*;\nG1$2B1=-0.950*;\n"
    "G1$2B2=-1.387*;\nG1$2B3=1.103*;\nG1$2A1=1.169*;\nG1$3B1=-1.576*;\nG1$3B2=-0.804*;\nG1$3B3=0.553*;\n"
    "G1$3A1=1.870*;\nG1$4B1=0.128*;\nG1$4B2=1.098*;\nG1$4B3=4.138*;\nG1$4A1=1.789*;\nG1$5B1=-1.059*;\n"
    "G1$5B2=-0.342*;\nG1$5B3=2.832*;\nG1$5A1=0.613*;\nG1$6B1=0.412*;\nG1$6B2=0.986*;\nG1$6B3=4.635*;\n"
    "G1$6A1=1.067*;\nG1$7B1=-1.088*;\nG1$7B2=-0.635*;\nG1$7B3=2.752*;\nG1$7A1=1.381*;\nG1$8B1=-0.533*;\n"
    "G1$8B2=-0.958*;\nG1$8B3=2.251*;\nG1$8A1=1.439*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND2027_M145_EM_END =
    "/CONSTRAINTS\nG1$1B1=-0.327*;\nG1$1B2=-0.436*;\nG1$1B3=0.716*;\nG1$1A1=0.894*;\nG1$2B1=-0.234*;\n"
    "G1$2B2=-0.173*;\nG1$2B3=1.607*;\nG1$2A1=1.658*;\nG1$3B1=0.156*;\nG1$3B2=0.242*;\nG1$3B3=3.911*;\n"
    "G1$3A1=1.490*;\nG1$4B1=-0.919*;\nG1$4B2=-0.887*;\nG1$4B3=0.293*;\nG1$4A1=0.597*;\nG1$5B1=-0.156*;\n"
    "G1$5B2=0.427*;\nG1$5B3=2.670*;\nG1$5A1=1.158*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND4242_M53_EM_END =
    "/CONSTRAINTS\nG1$1B1=-0.776*;\nG1$1B2=-0.144*;\nG1$1B3=3.001*;\nG1$1A1=1.682*;\nG1$2B1=-1.248*;\n"
    "G1$2B2=-1.472*;\nG1$2B3=1.339*;\nG1$2A1=0.802*;\nG1$3B1=0.394*;\nG1$3B2=1.485*;\nG1$3B3=4.419*;\n"
    "G1$3A1=0.976*;\nG1$4B1=-1.100*;\nG1$4B2=-0.702*;\nG1$4B3=2.059*;\nG1$4A1=0.669*;\nG1$5B1=0.387*;\n"
    "G1$5B2=1.368*;\nG1$5B3=4.917*;\nG1$5A1=0.899*;\nG1$6B1=-0.358*;\nG1$6B2=0.476*;\nG1$6B3=1.360*;\n"
    "G1$6A1=0.746*;\nG1$7B1=-0.455*;\nG1$7B2=-0.347*;\nG1$7B3=2.792*;\nG1$7A1=1.101*;\nG1$8B1=-0.036*;\n"
    "G1$8B2=0.543*;\nG1$8B3=3.790*;\nG1$8A1=1.594*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND5151_M80_EM_END =
    "/CONSTRAINTS\nG1$1B1=-0.786*;\nG1$1B2=-0.873*;\nG1$1B3=2.420*;\nG1$1A1=1.647*;\nG1$2B1=-1.073*;\n"
    "G1$2B2=-0.737*;\nG1$2B3=0.417*;\nG1$2A1=0.880*;\nG1$3B1=0.367*;\nG1$3B2=0.737*;\nG1$3B3=1.851*;\n"
    "G1$3A1=1.699*;\nG1$4B1=-0.858*;\nG1$4B2=0.099*;\nG1$4B3=2.751*;\nG1$4A1=1.526*;\nG1$5B1=-0.416*;\n"
    "G1$5B2=0.317*;\nG1$5B3=3.586*;\nG1$5A1=1.595*;\nG1$6B1=-0.791*;\nG1$6B2=0.313*;\nG1$6B3=2.342*;\n"
    "G1$6A1=2.051*;\nG1$7B1=0.005*;\nG1$7B2=0.321*;\nG1$7B3=2.145*;\nG1$7A1=1.125*;\nG1$8B1=-0.416*;\n"
    "G1$8B2=-0.527*;\nG1$8B3=2.452*;\nG1$8A1=1.541*;\nG1$9B1=-0.135*;\nG1$9B2=-0.548*;\nG1$9B3=2.203*;\n"
    "G1$9A1=1.646*;\n/STATISTICS\nHS=NO;\n";

// The two-level random-slope rows: J Rasch items, the cluster code, x and w
// (scripts/optimiser_round.py's layout).
constexpr const char* TL_FORMAT8 = "8F1.0,F4.0,F9.3,F9.3";
constexpr const char* TL_FORMAT5 = "5F1.0,F4.0,F9.3,F9.3";
constexpr const char* TL_FORMAT6 = "6F1.0,F4.0,F9.3,F9.3";
constexpr const char* TL_SLOPE_ITEMS8 = "BINARY=ITEM1-ITEM8;\nPA=RA;\nTH=B0+B1*ITEM10;\nB0=G00+U0;\nB1=G10+U1;\n";
constexpr const char* TL_SLOPE_ITEMS5 = "BINARY=ITEM1-ITEM5;\nPA=RA;\nTH=B0+B1*ITEM7;\nB0=G00+U0;\nB1=G10+U1;\n";
constexpr const char* TL_SLOPE_ITEMS6 = "BINARY=ITEM1-ITEM6;\nPA=RA;\nTH=B0+B1*ITEM8;\nB0=G00+U0;\nB1=G10+U1;\n";

// R's maxima of the rows the rounds of seeds 909 and 5150 found
// (round909_cases.R).
constexpr double R909_M4 = 24250.4635, R909_M16 = 25044.7310, R5150_M98 = 6596.4531, R909_M259 = 3820.3664,
                 R5150_M234 = 8508.3854, R5150_M53 = 2537.2616;
// Start values at the EM's end of the rounds of seeds 909 and 5150 (their
// L-BFGS-B restarts from that end found the rows started here).
constexpr const char* ROUND909_M4_EM_END =
    "/CONSTRAINTS\nG1$1B1=0.314*;\nG1$1B2=0.583*;\nG1$1B3=-1.461*;\nG1$1S1=1.539*;\nG1$1S2=3.186*;\n"
    "G1$1S3=4.940*;\nG1$2B1=0.825*;\nG1$2B2=0.909*;\nG1$2B3=-1.754*;\nG1$2S1=1.136*;\nG1$2S2=2.575*;\n"
    "G1$2S3=3.690*;\nG1$3B1=0.893*;\nG1$3B2=1.020*;\nG1$3B3=-2.106*;\nG1$3S1=0.971*;\nG1$3S2=2.069*;\n"
    "G1$3S3=3.054*;\nG1$4B1=0.726*;\nG1$4B2=0.165*;\nG1$4B3=-1.613*;\nG1$4S1=1.032*;\nG1$4S2=1.902*;\n"
    "G1$4S3=2.815*;\nG1$5B1=0.956*;\nG1$5B2=0.967*;\nG1$5B3=-1.906*;\nG1$5S1=1.126*;\nG1$5S2=2.531*;\n"
    "G1$5S3=3.785*;\nG1$6B1=1.573*;\nG1$6B2=2.068*;\nG1$6B3=0.299*;\nG1$6S1=1.421*;\nG1$6S2=2.516*;\n"
    "G1$6S3=3.757*;\nG1$7B1=0.766*;\nG1$7B2=1.292*;\nG1$7B3=0.027*;\nG1$7S1=0.654*;\nG1$7S2=1.518*;\n"
    "G1$7S3=2.630*;\nG1$8B1=0.670*;\nG1$8B2=0.552*;\nG1$8B3=-0.812*;\nG1$8S1=1.160*;\nG1$8S2=2.474*;\n"
    "G1$8S3=3.743*;\nG1$9B1=0.041*;\nG1$9B2=0.292*;\nG1$9B3=-2.180*;\nG1$9S1=1.741*;\nG1$9S2=3.243*;\n"
    "G1$9S3=5.298*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND909_M16_EM_END =
    "/CONSTRAINTS\nG1$1B1=1.524*;\nG1$1B2=0.696*;\nG1$1B3=-2.783*;\nG1$1S1=1.234*;\nG1$1S2=2.350*;\n"
    "G1$1S3=3.659*;\nG1$2B1=0.743*;\nG1$2B2=0.185*;\nG1$2B3=-1.418*;\nG1$2S1=1.141*;\nG1$2S2=2.396*;\n"
    "G1$2S3=4.016*;\nG1$3B1=1.207*;\nG1$3B2=0.658*;\nG1$3B3=-1.842*;\nG1$3S1=1.383*;\nG1$3S2=2.795*;\n"
    "G1$3S3=4.281*;\nG1$4B1=-0.519*;\nG1$4B2=-0.735*;\nG1$4B3=-4.354*;\nG1$4S1=2.023*;\nG1$4S2=3.486*;\n"
    "G1$4S3=5.345*;\nG1$5B1=-0.311*;\nG1$5B2=-0.810*;\nG1$5B3=-3.238*;\nG1$5S1=1.899*;\nG1$5S2=3.586*;\n"
    "G1$5S3=5.533*;\nG1$6B1=-0.510*;\nG1$6B2=-1.459*;\nG1$6B3=-3.764*;\nG1$6S1=1.778*;\nG1$6S2=3.346*;\n"
    "G1$6S3=5.001*;\nG1$7B1=1.382*;\nG1$7B2=0.943*;\nG1$7B3=-1.150*;\nG1$7S1=1.365*;\nG1$7S2=2.868*;\n"
    "G1$7S3=4.341*;\nG1$8B1=0.582*;\nG1$8B2=0.341*;\nG1$8B3=-1.251*;\nG1$8S1=1.062*;\nG1$8S2=2.441*;\n"
    "G1$8S3=3.752*;\nG1$9B1=0.773*;\nG1$9B2=0.128*;\nG1$9B3=-1.071*;\nG1$9S1=1.366*;\nG1$9S2=2.735*;\n"
    "G1$9S3=4.012*;\nG1$10B1=-0.147*;\nG1$10B2=-0.442*;\nG1$10B3=-3.636*;\nG1$10S1=1.725*;\nG1$10S2=3.390*;\n"
    "G1$10S3=5.042*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND5150_M98_EM_END =
    "/CONSTRAINTS\nG1$1B1=1.195*;\nG1$1B2=1.583*;\nG1$1B3=-1.191*;\nG1$1S1=1.386*;\nG1$1S2=1.813*;\n"
    "G1$1S3=2.578*;\nG1$2B1=-0.153*;\nG1$2B2=-1.058*;\nG1$2B3=-3.979*;\nG1$2S1=0.602*;\nG1$2S2=1.096*;\n"
    "G1$2S3=1.776*;\nG1$3B1=0.920*;\nG1$3B2=0.324*;\nG1$3B3=-2.773*;\nG1$3S1=1.877*;\nG1$3S2=2.844*;\n"
    "G1$3S3=5.637*;\nG1$4B1=1.109*;\nG1$4B2=0.587*;\nG1$4B3=-1.491*;\nG1$4S1=1.166*;\nG1$4S2=2.184*;\n"
    "G1$4S3=3.789*;\nG1$5B1=-0.009*;\nG1$5B2=-0.663*;\nG1$5B3=-6.562*;\nG1$5S1=1.872*;\nG1$5S2=3.327*;\n"
    "G1$5S3=6.385*;\nG1$6B1=0.712*;\nG1$6B2=0.412*;\nG1$6B3=-2.082*;\nG1$6S1=2.944*;\nG1$6S2=4.614*;\n"
    "G1$6S3=7.146*;\nG1$7B1=0.210*;\nG1$7B2=-0.421*;\nG1$7B3=-2.212*;\nG1$7S1=0.595*;\nG1$7S2=1.572*;\n"
    "G1$7S3=1.979*;\nG1$8B1=1.141*;\nG1$8B2=0.720*;\nG1$8B3=-0.599*;\nG1$8S1=0.530*;\nG1$8S2=1.461*;\n"
    "G1$8S3=2.629*;\nG1$9B1=0.639*;\nG1$9B2=-0.054*;\nG1$9B3=-1.194*;\nG1$9S1=0.925*;\nG1$9S2=1.841*;\n"
    "G1$9S3=2.273*;\nG1$10B1=-0.147*;\nG1$10B2=-1.337*;\nG1$10B3=-2.914*;\nG1$10S1=1.046*;\nG1$10S2=2.393*;\n"
    "G1$10S3=3.360*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND5150_M53_EM_END =
    "/CONSTRAINTS\nG1$1C1=0.028*;\nG1$1B1=0.975*;\nG1$1A1=0.847*;\nG1$2C1=0.449*;\nG1$2B1=0.586*;\n"
    "G1$2A1=1.839*;\nG1$3C1=0.457*;\nG1$3B1=1.181*;\nG1$3A1=1.405*;\nG1$4C1=0.102*;\nG1$4B1=0.471*;\n"
    "G1$4A1=2.875*;\nG1$5C1=0.216*;\nG1$5B1=1.399*;\nG1$5A1=0.487*;\nG1$6C1=0.010*;\nG1$6B1=1.279*;\n"
    "G1$6A1=2.266*;\nG1$7C1=0.061*;\nG1$7B1=1.934*;\nG1$7A1=1.089*;\n/STATISTICS\nHS=NO;\n";

// Start values at the ends of L-BFGS-B on 3PL models 67 and 298 of the round
// with seed 2718 (their restarts from there found the rows started here).
constexpr const char* ROUND2718_M67_OPT1_END =
    "/CONSTRAINTS\nG1$1C1=0.336*;\nG1$1B1=-2.023*;\nG1$1A1=4.885*;\nG1$2C1=0.111*;\nG1$2B1=-1.450*;\n"
    "G1$2A1=2.826*;\nG1$3C1=0.010*;\nG1$3B1=-1.842*;\nG1$3A1=1.311*;\nG1$4C1=0.010*;\nG1$4B1=-1.284*;\n"
    "G1$4A1=0.594*;\nG1$5C1=0.010*;\nG1$5B1=-1.388*;\nG1$5A1=1.303*;\nG1$6C1=0.010*;\nG1$6B1=0.722*;\n"
    "G1$6A1=0.846*;\n/STATISTICS\nHS=NO;\n";
// The EM's end of 3PL model 417 of seed 6060 (lower_cases.R).
constexpr const char* ROUND6060_M417_EM_END =
    "/CONSTRAINTS\nG1$1C1=0.458*;\nG1$1B1=0.083*;\nG1$1A1=0.902*;\nG1$2C1=0.445*;\nG1$2B1=-1.087*;\n"
    "G1$2A1=2.070*;\nG1$3C1=0.365*;\nG1$3B1=-0.552*;\nG1$3A1=1.635*;\nG1$4C1=0.011*;\nG1$4B1=-0.065*;\n"
    "G1$4A1=1.390*;\nG1$5C1=0.550*;\nG1$5B1=-0.419*;\nG1$5A1=1.179*;\nG1$6C1=0.043*;\nG1$6B1=0.718*;\n"
    "G1$6A1=1.116*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND2718_M298_OPT1_END =
    "/CONSTRAINTS\nG1$1C1=0.049*;\nG1$1B1=1.859*;\nG1$1A1=0.785*;\nG1$2C1=0.010*;\nG1$2B1=-1.823*;\n"
    "G1$2A1=2.169*;\nG1$3C1=0.200*;\nG1$3B1=2.442*;\nG1$3A1=6.839*;\nG1$4C1=0.010*;\nG1$4B1=-0.849*;\n"
    "G1$4A1=1.342*;\nG1$5C1=0.045*;\nG1$5B1=-0.367*;\nG1$5A1=2.361*;\n/STATISTICS\nHS=NO;\n";

// Start values at the ends of UNCMIN on 3PL model 182 and of the EM on two
// dimensions model 297 of the round with seed 7373 (round7373_cases.R).
constexpr const char* ROUND7373_M182_OPT3_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=1.132*;\nG1$1A1=1.068*;\nG1$2C1=0.010*;\nG1$2B1=-0.183*;\n"
    "G1$2A1=1.356*;\nG1$3C1=0.010*;\nG1$3B1=0.266*;\nG1$3A1=1.418*;\nG1$4C1=0.547*;\nG1$4B1=-0.279*;\n"
    "G1$4A1=7.722*;\nG1$5C1=0.010*;\nG1$5B1=-0.557*;\nG1$5A1=0.717*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND7373_M297_EM_END =
    "/VARIANCES\nF1,F2=0.323;\n/CONSTRAINTS\nG1$1B1=1.189*;\nG1$1A1=1.344*;\nG1$2B1=0.191*;\nG1$2A1=1.524*;\n"
    "G1$3B1=-0.478*;\nG1$3A1=0.582*;\nG1$4B1=-1.517*;\nG1$4A2=1.230*;\nG1$5B1=1.134*;\nG1$5A2=0.869*;\n"
    "G1$6B1=3.030*;\nG1$6A2=5.160*;\n/STATISTICS\nHS=NO;\n";
// Start values at PSQP's end on 3PL model 32 of the round with seed 9191
// (round9191_cases.R).
constexpr const char* ROUND9191_M32_OPT7_END =
    "/CONSTRAINTS\nG1$1C1=0.257*;\nG1$1B1=82.894*;\nG1$1A1=58.813*;\nG1$2C1=0.064*;\nG1$2B1=-31.031*;\n"
    "G1$2A1=113.402*;\nG1$3C1=0.086*;\nG1$3B1=2.952*;\nG1$3A1=2.052*;\nG1$4C1=0.010*;\nG1$4B1=0.293*;\n"
    "G1$4A1=0.402*;\nG1$5C1=0.010*;\nG1$5B1=1.618*;\nG1$5A1=0.525*;\n/STATISTICS\nHS=NO;\n";
// Start values at UNCMIN's end on 3PL model 103 of the round with seed 4711
// (round4711_cases.R).
constexpr const char* ROUND4711_M103_OPT3_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=-1.282*;\nG1$1A1=0.588*;\nG1$2C1=0.010*;\nG1$2B1=-0.980*;\n"
    "G1$2A1=1.004*;\nG1$3C1=0.010*;\nG1$3B1=-0.146*;\nG1$3A1=1.362*;\nG1$4C1=0.010*;\nG1$4B1=1.743*;\n"
    "G1$4A1=0.865*;\nG1$5C1=0.010*;\nG1$5B1=-0.172*;\nG1$5A1=0.736*;\nG1$6C1=0.010*;\nG1$6B1=0.465*;\n"
    "G1$6A1=1.283*;\nG1$7C1=0.010*;\nG1$7B1=-0.004*;\nG1$7A1=0.965*;\nG1$8C1=0.010*;\nG1$8B1=1.635*;\n"
    "G1$8A1=4.293*;\nG1$9C1=0.250*;\nG1$9B1=0.224*;\nG1$9A1=1.472*;\n/STATISTICS\nHS=NO;\n";
// Start values at L-BFGS-B's end on 3PL model 427 of the round with seed 3535
// (round3535_cases.R).
constexpr const char* ROUND3535_M427_OPT1_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=0.366*;\nG1$1A1=0.944*;\nG1$2C1=0.288*;\nG1$2B1=-0.510*;\n"
    "G1$2A1=1.278*;\nG1$3C1=0.010*;\nG1$3B1=-0.351*;\nG1$3A1=1.195*;\nG1$4C1=0.454*;\nG1$4B1=1.835*;\n"
    "G1$4A1=1.456*;\nG1$5C1=0.380*;\nG1$5B1=7.862*;\nG1$5A1=15.181*;\nG1$6C1=0.010*;\nG1$6B1=-1.684*;\n"
    "G1$6A1=0.954*;\nG1$7C1=0.253*;\nG1$7B1=2.499*;\nG1$7A1=1.465*;\nG1$8C1=0.137*;\nG1$8B1=-0.676*;\n"
    "G1$8A1=5.942*;\n/STATISTICS\nHS=NO;\n";
// Start values at the end of L-BFGS-B on 3PL model 54 of the round with seed
// 8080 (its restarts from there found the row started here).
constexpr const char* ROUND8080_M54_OPT1_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=0.163*;\nG1$1A1=0.594*;\nG1$2C1=0.112*;\nG1$2B1=2.775*;\n"
    "G1$2A1=3.175*;\nG1$3C1=0.010*;\nG1$3B1=-1.025*;\nG1$3A1=0.854*;\nG1$4C1=0.193*;\nG1$4B1=0.580*;\n"
    "G1$4A1=1.439*;\nG1$5C1=0.010*;\nG1$5B1=1.236*;\nG1$5A1=0.633*;\nG1$6C1=0.010*;\nG1$6B1=-1.007*;\n"
    "G1$6A1=1.217*;\nG1$7C1=0.010*;\nG1$7B1=-0.737*;\nG1$7A1=0.590*;\nG1$8C1=0.010*;\nG1$8B1=0.081*;\n"
    "G1$8A1=1.604*;\nG1$9C1=0.198*;\nG1$9B1=-0.270*;\nG1$9A1=1.865*;\n/STATISTICS\nHS=NO;\n";
// Start values at the EM's end on 3PL model 509 of the round with seed 8642
// (--kinds 3pl; its restart from there found the row started here).
constexpr const char* ROUND8642_M509_EM_END =
    "/CONSTRAINTS\nG1$1C1=0.089*;\nG1$1B1=2.465*;\nG1$1A1=1.743*;\nG1$2C1=0.010*;\nG1$2B1=-1.159*;\n"
    "G1$2A1=1.629*;\nG1$3C1=0.064*;\nG1$3B1=1.716*;\nG1$3A1=1.215*;\nG1$4C1=0.269*;\nG1$4B1=-0.920*;\n"
    "G1$4A1=1.450*;\nG1$5C1=0.381*;\nG1$5B1=0.835*;\nG1$5A1=1.671*;\nG1$6C1=0.010*;\nG1$6B1=-0.588*;\n"
    "G1$6A1=1.869*;\n/STATISTICS\nHS=NO;\n";
// Start values at the ends of L-BFGS-B on 3PL model 137 of the round with
// seed 8642 and of UNCMIN on model 591 of seed 4711 (both --kinds 3pl).
constexpr const char* ROUND8642_M137_OPT1_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=-0.567*;\nG1$1A1=1.496*;\nG1$2C1=0.010*;\nG1$2B1=1.175*;\n"
    "G1$2A1=1.480*;\nG1$3C1=0.010*;\nG1$3B1=-0.923*;\nG1$3A1=2.022*;\nG1$4C1=0.363*;\nG1$4B1=1.967*;\n"
    "G1$4A1=3.726*;\nG1$5C1=0.098*;\nG1$5B1=0.944*;\nG1$5A1=2.488*;\nG1$6C1=0.013*;\nG1$6B1=1.645*;\n"
    "G1$6A1=2.285*;\nG1$7C1=0.084*;\nG1$7B1=0.673*;\nG1$7A1=0.713*;\nG1$8C1=0.010*;\nG1$8B1=1.074*;\n"
    "G1$8A1=0.850*;\nG1$9C1=0.270*;\nG1$9B1=1.091*;\nG1$9A1=1.719*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND4711_M591_OPT3_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=0.027*;\nG1$1A1=0.794*;\nG1$2C1=0.350*;\nG1$2B1=1.548*;\n"
    "G1$2A1=2.127*;\nG1$3C1=0.010*;\nG1$3B1=-1.757*;\nG1$3A1=1.182*;\nG1$4C1=0.010*;\nG1$4B1=0.943*;\n"
    "G1$4A1=0.925*;\nG1$5C1=0.010*;\nG1$5B1=-0.220*;\nG1$5A1=1.002*;\n/STATISTICS\nHS=NO;\n";

// Start values at L-BFGS-B's ends on 3PL models 925 and 1492 of the round
// with seed 3333 (round3333_cases.R; its restarts from there found the rows
// started here).
constexpr const char* ROUND3333_M925_OPT1_END =
    "/CONSTRAINTS\nG1$1C1=0.177*;\nG1$1B1=17.014*;\nG1$1A1=9.412*;\nG1$2C1=0.010*;\nG1$2B1=1.121*;\n"
    "G1$2A1=1.184*;\nG1$3C1=0.010*;\nG1$3B1=1.142*;\nG1$3A1=1.540*;\nG1$4C1=0.558*;\nG1$4B1=2.152*;\n"
    "G1$4A1=5.851*;\nG1$5C1=0.485*;\nG1$5B1=1.197*;\nG1$5A1=0.995*;\nG1$6C1=0.010*;\nG1$6B1=1.168*;\n"
    "G1$6A1=2.147*;\n/STATISTICS\nHS=NO;\n";
// Seed 7171 model 1042 (two dimensions): the EM's end as start values, the
// correlation's start given but free.
constexpr const char* ROUND7171_M1042_EM_END =
    "/VARIANCES\nF1,F2=0.239;\n/CONSTRAINTS\nG1$1B1=-0.163*;\nG1$1A1=3.331*;\nG1$2B1=0.848*;\nG1$2A1=0.892*;\n"
    "G1$3B1=1.246*;\nG1$3A1=0.876*;\nG1$4B1=-4.710*;\nG1$4A2=8.168*;\nG1$5B1=1.285*;\nG1$5A2=1.277*;\n"
    "G1$6B1=-1.704*;\nG1$6A2=0.529*;\n/STATISTICS\nHS=NO;\n";
constexpr const char* ROUND3333_M1492_OPT1_END =
    "/CONSTRAINTS\nG1$1C1=0.101*;\nG1$1B1=2.095*;\nG1$1A1=0.966*;\nG1$2C1=0.010*;\nG1$2B1=1.221*;\n"
    "G1$2A1=0.885*;\nG1$3C1=0.246*;\nG1$3B1=-1.759*;\nG1$3A1=1.958*;\nG1$4C1=0.010*;\nG1$4B1=-0.199*;\n"
    "G1$4A1=1.145*;\nG1$5C1=0.010*;\nG1$5B1=0.252*;\nG1$5A1=1.534*;\nG1$6C1=0.010*;\nG1$6B1=0.829*;\n"
    "G1$6A1=1.307*;\nG1$7C1=0.010*;\nG1$7B1=-1.706*;\nG1$7A1=2.222*;\nG1$8C1=0.010*;\nG1$8B1=1.315*;\n"
    "G1$8A1=1.618*;\nG1$9C1=0.010*;\nG1$9B1=-0.485*;\nG1$9A1=0.728*;\n/STATISTICS\nHS=NO;\n";

// The EM's end of seed 1103 model 2738 (three decimals, as its listing prints them).
constexpr const char* ROUND1103_M2738_EM_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=0.728*;\nG1$1A1=1.573*;\nG1$2C1=0.551*;\nG1$2B1=0.615*;\n"
    "G1$2A1=2.086*;\nG1$3C1=0.111*;\nG1$3B1=2.740*;\nG1$3A1=1.600*;\nG1$4C1=0.354*;\nG1$4B1=0.266*;\n"
    "G1$4A1=2.836*;\nG1$5C1=0.219*;\nG1$5B1=3.753*;\nG1$5A1=3.178*;\nG1$6C1=0.339*;\nG1$6B1=-0.739*;\n"
    "G1$6A1=2.705*;\nG1$7C1=0.386*;\nG1$7B1=2.156*;\nG1$7A1=3.121*;\n/STATISTICS\nHS=NO;\n";

// The EM's end of seed 1204 model 890 (3PL), as the round's restart gave it.
constexpr const char* ROUND1204_M890_EM_END =
    "/CONSTRAINTS\nG1$1C1=0.010*;\nG1$1B1=-1.716*;\nG1$1A1=1.284*;\nG1$2C1=0.480*;\nG1$2B1=-0.834*;\n"
    "G1$2A1=1.288*;\nG1$3C1=0.023*;\nG1$3B1=-1.816*;\nG1$3A1=0.698*;\nG1$4C1=0.465*;\nG1$4B1=-1.039*;\n"
    "G1$4A1=2.303*;\nG1$5C1=0.033*;\nG1$5B1=1.016*;\nG1$5A1=1.473*;\nG1$6C1=0.490*;\nG1$6B1=-0.830*;\n"
    "G1$6A1=1.013*;\nG1$7C1=0.030*;\nG1$7B1=2.532*;\nG1$7A1=3.266*;\nG1$8C1=0.477*;\nG1$8B1=0.455*;\n"
    "G1$8A1=0.697*;\n/STATISTICS\nHS=NO;\n";

// Start values at the EM's end on 3PL model 191 of the round with seed 1102
// (round1102_cases.R; its L-BFGS-B restart from there is the row started here).
constexpr const char* ROUND1102_M191_EM_END =
    "/CONSTRAINTS\nG1$1C1=0.073*;\nG1$1B1=0.919*;\nG1$1A1=1.675*;\nG1$2C1=0.170*;\nG1$2B1=1.092*;\n"
    "G1$2A1=1.087*;\nG1$3C1=0.058*;\nG1$3B1=-0.906*;\nG1$3A1=0.842*;\nG1$4C1=0.013*;\nG1$4B1=0.941*;\n"
    "G1$4A1=1.444*;\nG1$5C1=0.010*;\nG1$5B1=0.223*;\nG1$5A1=1.149*;\nG1$6C1=0.033*;\nG1$6B1=-0.725*;\n"
    "G1$6A1=0.887*;\nG1$7C1=0.435*;\nG1$7B1=-0.837*;\nG1$7A1=1.265*;\n/STATISTICS\nHS=NO;\n";

const Model MODELS[] = {
    {"twopl", "demo.dat", 10, 500, "", "BINARY=ALL;\nPA=2P;\n", "", 5933.9952, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"threepl", "threepl.dat", 12, 1500, "", "BINARY=ALL;\nPA=3P;\n", "", 22227.7188, {6, 8, 12},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"sparse_graded", "sparse_graded.dat", 6, 800, "", "GRADED=ALL;\n", "", 11787.9440, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"partial_credit", "gpc.dat", 8, 1000, "", "GP=ALL;\n", "", 19054.2755, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"nominal", "gpc.dat", 8, 1000, "", "NR=ALL;\n", "", 19043.7671, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"two_groups", "twogroup.dat", 11, 1200, "GROUP=ITEM11;\n", "BINARY=ALL;\nPA=2P;\n",
     "/CONSTRAINTS\nG1$1-10A1=G2$1-10A1;\nG1$1-10B1=G2$1-10B1;\n", 13852.2852, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}},
    {"two_dimensions", "twodim.dat", 12, 1500, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM6 ON F1;\nITEM7-ITEM12 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 22095.7976, {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"ramsay_curve", "graded.dat", 8, 1000, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 20365.6041, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"sparse_top", "sparse_top.dat", 8, 1200, "", "GRADED=ALL;\n", "", 25343.0046, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::honest}},
    // R's profile of coefficient 3 (ramsay_kn_ref.R with PROFILE_STEPS=10,20,40) rises on both sides of -11.87:
    // -51.87: +1.243, -31.87: +0.636, -21.87: +0.274, -1.87: +2.469, 8.13: +21.48: an attained flat maximum,
    // CONVERGED beside the standard errors' warning (R's start whose coefficient ran to -44 ends at 26855.7561).
    {"ramsay_humps", "ramsay_humps.dat", 8, 1500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 26853.4312, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"ramsay_skew", "ramsay_skew.dat", 8, 1500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 30634.6372, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"ramsay_round140", "ramsay_m140.dat", 9, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 20644.2814, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"ramsay_round170", "ramsay_m170.dat", 5, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 3299.1621, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // The few-node limit starts and the scaled coefficients of an end whose density lies on a few nodes reach
    // 15454.4899 (ramsay_d_cases.R, ramsay_e_cases.R), 0.92 below the maximum 15455.4131 of the earlier starts,
    // the third coefficient flat at -384.5.
    // R's profile of coefficient 3 rises on both sides of -384.5 (-424.5: +0.056, -394.5: +0.004, -374.5:
    // +0.004, -344.5: +0.063): attained, CONVERGED.
    {"ramsay_round182", "ramsay_m182.dat", 9, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 15454.4899, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"ramsay_round84", "ramsay_m84.dat", 10, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 17921.6324, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles rise on both sides: coefficient 1 (151.0) 131.0: +0.223, 141.0: +0.050, 161.0: +0.040, 171.0:
    // +0.145; coefficient 3 (73.8) 63.8: +0.209, 83.8: +0.138: attained, CONVERGED.
    {"ramsay_round101", "ramsay_m101.dat", 7, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 7473.7664, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles rise on both sides: coefficient 1 (141.9) 131.9: +0.091, 151.9: +0.089; coefficient 3 (54.0)
    // 44.0: +0.507, 64.0: +0.448: attained, CONVERGED.
    {"ramsay_round150", "ramsay_m150.dat", 6, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 10418.3653, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles rise on both sides: coefficient 1 (114.4) 104.4: +0.770, 124.4: +0.637; coefficient 3 (60.1)
    // 50.1: +2.308, 70.1: +1.859: attained, CONVERGED.
    {"ramsay_round203", "ramsay_m203.dat", 9, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 16974.8093, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profile of coefficient 3 (-14.25) rises on both sides: -54.25: +0.310, -34.25: +0.175, -24.25: +0.084,
    // -4.25: +0.538: attained, CONVERGED.
    {"ramsay_s2026_157", "ramsay_s2026_m157.dat", 9, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 5399.2703, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"ramsay_s2026_115", "ramsay_s2026_m115.dat", 5, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 3036.6078, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // Found by an optimiser round (round_cases.R), held to 0.01: 3PLs on which
    // L-BFGS-B said CONVERGED on a flat ridge, 0.12 above (an item's slope
    // growing without end: R's stops at a slope of 16, -2 log L still falling
    // in the fourth decimal; L-BFGS-B gets there at its iteration limit, still
    // gaining, and says it did not converge), 0.028 above (the same) and 0.013
    // above (an asymptote traded against its item's slope and intercept; and
    // a second round's five-item set, UNCMIN 0.23 above PSQP); a
    // nominal model whose floor makes two maxima, UNCMIN and PSQP at the lower,
    // 0.113 above. The EM's cycles crawl on the first two; L-BFGS-B goes on from its end.
    // On the first two UNCMIN stops at a slope of 21 (23), where the standard
    // errors' Hessian is not positive definite and -2 log L still falls by
    // 6.3e-5 (6.2e-5) along the slope and intercept (bent_cases.R: R's profiles
    // over the slope fall by 5.9e-5 and 1.8e-4 from 21 to 30, then level off): it said
    // it did not converge. PSQP goes on to slopes of 32 and 28 (the rise left
    // there 1e-7 and 3e-6, no more than at an attained flat maximum) and says
    // CONVERGED beside the warning; UNCMIN now goes on from the lowest point of
    // that search and ends there too.
    {"ridge_3pl", "ridge_3pl.dat", 9, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 5372.2084, {3, 4, 6, 7},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"ridge_3pl_b", "ridge_3pl_b.dat", 10, 500, "", "BINARY=ALL;\nPA=3P;\n", "", RIDGE_B, {3, 6, 7, 10},
     {Want::honest, Want::honest, Want::reaches, Want::reaches}, 0.01},
    {"ridge_3pl_c", "ridge_3pl_c.dat", 5, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3233.8761, {3, 4},
     {Want::honest, Want::reaches, Want::honest, Want::reaches}, 0.01},
    {"flat_3pl", "flat_3pl.dat", 10, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", FLAT, {1, 9},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"nominal_floor", "nominal_floor.dat", 9, 1200, "", "NR=ALL;\n", "", NOMINAL, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Ends where the standard errors' Hessian is not positive definite
    // (bent_cases.R). Only the slopes held equal across the groups: group 2's
    // mean trades against its intercepts, and R reaches the same maximum with
    // the mean held at -0.5, 0.197 or 0.5 (its Hessian has an eigenvalue of
    // -1.6e-7 beside 33 and more): every gradient optimiser ends at that
    // maximum with the warning, a maximum attained, and says CONVERGED.
    {"flat_groups", "twogroup.dat", 11, 1200, "GROUP=ITEM11;\n", "BINARY=ALL;\nPA=2P;\n",
     "/CONSTRAINTS\nG1$1-10A1=G2$1-10A1;\n", FLAT_GROUPS, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01},
    // Found by the optimiser round of seed 2027 (round2027_cases.R; the data of
    // model k are round2027_m<k>.dat), held to 0.01. L-BFGS-B said CONVERGED
    // above R's maximum: on nominal model 4, 0.036 above, at no maximum (R
    // goes on from its end to the maximum; an item's top category trades its
    // intercept against its slope); on nominal model 206, 0.035 above, at a
    // second, lower maximum R keeps; on 3PL model 89, 0.064 above, at no
    // maximum (item 2's slope 4.86 against 5.85 at R's); on the two
    // dimensions of model 264, 0.081 above with UNCMIN, at a second, lower
    // maximum (item 1's slope 4.08 against 4.87 at R's, which PSQP reaches;
    // the search across the floor's bends reaches it from the others' ends).
    // Both are lower maxima below a slope without end (twodim_c_cases.R: R's
    // best 5677.6357, item 1's slope 38 and flat beyond; likewise model 89's
    // item 2 at 5.85, R's best 3905.4971): the steeper starts reach it.
    // The EM said CONVERGED by its criterion 10 to 33 above the maximum on
    // eight of the 25 two-dimension models, each with the correlation of the
    // dimensions run onto 1 (R's 0.61 to 0.75); model 296: 28.1 above.
    // On 3PL models 72, 224 and 252 L-BFGS-B stopped within 0.001 of R's
    // maximum but short of an asymptote's bound (item 2, item 7, item 3),
    // printed it unmarked, as interior, with standard errors to match.
    // Started from the EM's end of partial credit models 3 and 145 (the
    // round's L-BFGS-B restarts), every gradient optimiser said CONVERGED 0.026
    // above R's maximum: on model 3 at a second, lower maximum (R keeps it;
    // the model's own start reaches the higher), on model 145 at no maximum
    // (R goes on from it to the maximum). A run given every start value now
    // also starts from the program's own start, which reaches both maxima.
    // Nominal model 85 of the round with --seed 515 (R's value from
    // round2027_cases.R too): L-BFGS-B said CONVERGED
    // 0.066 above R's maximum, at a second, lower maximum R keeps (item 7's
    // third category, 8 responses of 300, intercept -4.18 against -3.81), the
    // class of model 206.
    // On models 4 and 145 the stop lay beside a bend of -2 log L where a top
    // category's probability crosses the floor at a grid node (item 4 at
    // -1.14, item 3 at -0.57): the gradient on the stop's side is small and
    // its Hessian positive definite, but -2 log L falls across the bend (R's
    // numerical Hessian, whose steps cross it, has a negative eigenvalue).
    // The lower maxima of models 206 and 3 lie beside such bends too: the
    // search across them reaches R's maximum from there.
    {"round2027_m4", "round2027_m4.dat", 6, 500, "", "NR=ALL;\n", "", 6737.3580, {},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m206", "round2027_m206.dat", 8, 1200, "", "NR=ALL;\n", "", 20456.3383, {},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m89", "round2027_m89.dat", 7, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3905.4971, {4, 6},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m264", "round2027_m264.dat", 6, 800, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", "/VARIANCES\nMO=FU;\n", 5677.6357, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m296", "round2027_m296.dat", 6, 1200, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", "/VARIANCES\nMO=FU;\n", 8554.4783, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m72", "round2027_m72.dat", 6, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3398.4484, {2, 3},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m224", "round2027_m224.dat", 10, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 9468.7027,
     {1, 2, 3, 5, 6, 7, 9, 10}, {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m252", "round2027_m252.dat", 9, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 3207.2610, {3, 5, 6, 8, 9},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2027_m3_from_em", "round2027_m3.dat", 8, 500, "", "GP=ALL;\n", ROUND2027_M3_EM_END, 8552.6382, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round2027_m145_from_em", "round2027_m145.dat", 5, 1200, "", "GP=ALL;\n", ROUND2027_M145_EM_END, 14184.1031,
     {}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round515_m85", "round515_m85.dat", 8, 300, "", "NR=ALL;\n", "", 5276.6832, {},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Found by the optimiser rounds of seeds 909 and 5150 (round909_cases.R;
    // the data of model k of seed s are round<s>_m<k>.dat), held to 0.01.
    // Started from the EM's end of nominal models 4 and 16 (seed 909) and 98
    // (seed 5150), every gradient optimiser said CONVERGED 0.025, 0.024 and
    // 0.132 above R's maximum, each where the top category of one item at a
    // node of weight 0.12 to 0.19 has a probability just above the floor
    // (0.00103, 0.00101, 0.00105): -2 log L rises by 0.0021, 0.0002 and
    // 0.0013 along the line to R's maximum until that probability crosses the
    // floor, and falls after it (from the stop with that category's
    // intercept 0.1 lower, past the floor, R's optimiser reaches R's maximum,
    // and so does one L-BFGS-B run of the program; from the program's own
    // start, which a run given every start value also takes, each reaches it).
    // On two dimensions (909,
    // model 259) L-BFGS-B said CONVERGED at such a stop 0.31 above R's best
    // (a wrong answer to item 5 at the trait's node 0 has the probability
    // 0.00111), UNCMIN and PSQP 0.077 above it, where item 5's slope runs off
    // along a ridge; R's best lies at a slope without end, where each of item
    // 5's probabilities is on the floor or at 0.999 at every node: no maximum
    // is attained, so no run may say CONVERGED. Two rows pass and guard what
    // the round flagged: a 3PL asymptote that R puts at 0.0105, inside its
    // bound (5150, model 234; it prints as 0.010 without the mark, rightly),
    // and a start at the EM's end of 3PL model 53 from which L-BFGS-B crawls
    // along item 3's slope (running off) to its iteration limit and says it
    // did not converge, item 5's asymptote 0.00009 short of its bound.
    {"round909_m4_from_em", "round909_m4.dat", 9, 1200, "", "NR=ALL;\n", ROUND909_M4_EM_END, R909_M4, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round909_m16_from_em", "round909_m16.dat", 10, 1200, "", "NR=ALL;\n", ROUND909_M16_EM_END, R909_M16, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round5150_m98_from_em", "round5150_m98.dat", 10, 300, "", "NR=ALL;\n", ROUND5150_M98_EM_END, R5150_M98, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round909_m259", "round909_m259.dat", 6, 500, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", "/VARIANCES\nMO=FU;\n", R909_M259, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round5150_m234", "round5150_m234.dat", 6, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", R5150_M234, {1, 5},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round5150_m53_from_em", "round5150_m53.dat", 7, 300, "", "BINARY=ALL;\nPA=3P;\n", ROUND5150_M53_EM_END,
     R5150_M53, {1, 4, 5, 7}, {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    // Partial credit model 53 of the round with seed 4242, started from the
    // EM's end: L-BFGS-B said CONVERGED at 20825.613, 0.033 above the maximum
    // its own start reaches. R stays there from that start too: a lower
    // maximum beside a bend of the floor (item 5's top category at the node
    // -0.57, its probability 0.00102), behind a rise of 0.0035 along the way
    // across the bend, past which -2 log L falls to R's maximum.
    {"round4242_m53_from_em", "round4242_m53.dat", 8, 1200, "", "GP=ALL;\n", ROUND4242_M53_EM_END, 20825.5800,
     {}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Partial credit model 80 of the round with seed 5151 (kinds nominal,
    // gpc, graded), from the EM's end: L-BFGS-B said CONVERGED at 15271.590,
    // 0.028 above R's maximum, beside such a bend; R goes on from there.
    {"round5151_m80_from_em", "round5151_m80.dat", 9, 800, "", "GP=ALL;\n", ROUND5151_M80_EM_END, 15271.5619,
     {}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Nominal model 137 of the round with seed 6262 (the same kinds): L-BFGS-B
    // from the model's own start said CONVERGED at 22879.688, 0.021 above the
    // maximum UNCMIN and PSQP reach, at a lower maximum beside such a bend
    // that R keeps from there.
    {"round6262_m137", "round6262_m137.dat", 9, 1200, "", "NR=ALL;\n", "", 22879.6670, {},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // 3PL model 60 of the round with seed 7373: L-BFGS-B from the model's own
    // start says CONVERGED at 3450.843, a lower maximum R keeps, beside a
    // bend of item 10's lower category at the node 1.14 (1.3 times the
    // floor) whose pull the test weighed just short of its distance; UNCMIN
    // and PSQP reach R's maximum across it, and so does L-BFGS-B now that the
    // test counts the pull more on an item with a free asymptote.
    {"round7373_m60", "round7373_m60.dat", 10, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 3450.8255, {1, 2, 4, 5, 6, 7, 9},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // 3PL models 67 and 298 of the round with seed 2718 (s2718m67, s2718m298
    // in round2027_cases.R), started from L-BFGS-B's end. On model 67 every
    // optimiser's own run marks items 3 to 6 on the asymptote's bound (R
    // too), but from those values, item 4's given at 0.010, L-BFGS-B said
    // CONVERGED with item 4's asymptote printed 0.010, unmarked, its s.e.
    // 2.356: it stopped at 0.01002, where R's profile over it lies 2.9e-7
    // above its value on the bound (round8080_cases.R). On model 298 L-BFGS-B said CONVERGED 0.06 above R's maximum, at a
    // lower maximum R keeps from there (1688.3747); UNCMIN, PSQP and R from
    // another start reach 1688.3165 (item 3's slope 22), and so does every
    // optimiser now across the bend of item 3's lower category.
    {"round2718_m67_from_opt1", "round2718_m67.dat", 6, 800, "", "BINARY=ALL;\nPA=3P;\n", ROUND2718_M67_OPT1_END,
     5047.7779, {3, 4, 5, 6}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round2718_m298_from_opt1", "round2718_m298.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", ROUND2718_M298_OPT1_END,
     1688.3165, {2, 4}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // 3PL lower maxima beside the floor (lower_cases.R, round6060_m<k>.dat:
    // models of --seed 6060 --kinds 3pl,twodim --models 1800). On models
    // 1604 and 360 every gradient optimiser said CONVERGED at one lower
    // maximum that R keeps (4106.786, 0.115 above R's; 1818.577, 0.035
    // above), on model 1260 L-BFGS-B and UNCMIN (5138.142, 0.058 above), on
    // model 454 of seed 7171 (s7171_m454) L-BFGS-B (4613.039, 0.105 above),
    // each beside a bend of an item's lower category (the item's slope 5.8
    // against 9.2, 5.8 against 8.0, 5.9 against 8.3, 5.6 against 7.4 at R's
    // maximum). On
    // model 417 L-BFGS-B and UNCMIN said CONVERGED at 3372.732, 0.035 above
    // R's maximum, which PSQP reaches (item 2's slope 4.0 against 6.3), where
    // the search across the bend finds no fall (on the straight line to R's
    // maximum -2 log L rises by 0.026 before it falls): PSQP's path from the
    // common start, taken at such a stop, reaches it; from the EM's end, where
    // L-BFGS-B stops at that lower maximum too, PSQP's path from the
    // program's own start does. The EM stops by its own
    // criterion 1.4 to 1.5 above on models 1604, 1260 and 417 (1.1 on 454).
    // Those maxima (4106.6708, 5138.0846, 1818.5419, 4612.9344, 3372.6967 on
    // model 417) are themselves lower maxima below a ridge: steepening one
    // item about a grid node, or with the steep item twice as steep, -2 log L
    // goes on to 4106.4581, 5137.9036, 1818.4403, 4612.6795 and 3372.5254,
    // R's polish from the run's end there (ridge_b_cases.R, rows_below;
    // lowmax_b_cases.R), at slopes of 60 to 130; R's profiles over those
    // slopes are flat out to 90 to 270 (an attained maximum on model 1604,
    // whose profile rises again at 182; slopes without end on the others).
    {"round6060_m1604", "round6060_m1604.dat", 7, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 4106.4581, {1, 4},
     {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    {"round6060_m1260", "round6060_m1260.dat", 5, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 5137.9036, {4, 5},
     {Want::honest, Want::honest, Want::reaches, Want::honest}, 0.01},
    {"round6060_m360", "round6060_m360.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 1818.4403, {1, 2, 4},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round7171_m454", "round7171_m454.dat", 5, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 4612.6795, {2, 3, 4},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Two dimensions, model 1040 of seed 7171 (s7171_m1040): every gradient
    // optimiser said CONVERGED at lower maxima (2057.908 and 2057.786, 0.33
    // and 0.21 above R's 2057.5799, which R keeps from there) with item 6's
    // slope 5.8 and 9.6; the search across the floor's bends now goes on to
    // a slope of 28, where the likelihood is flat along it.
    {"round7171_m1040", "round7171_m1040.dat", 6, 300, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", "/VARIANCES\nMO=FU;\n", 2057.5799, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round6060_m417", "round6060_m417.dat", 6, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3372.5254, {1, 3, 4, 6},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round6060_m417_from_em", "round6060_m417.dat", 6, 500, "", "BINARY=ALL;\nPA=3P;\n", ROUND6060_M417_EM_END,
     3372.5254, {1, 3, 4, 6}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Lower maxima below a ridge that runs off (3PL, two dimensions). Seed
    // 7373's round, models 182 and 297 (round7373_cases.R). On 3PL model 182
    // -2 log L falls toward 4839.2707 as item 4's slope grows past 25 (a step
    // between two nodes, flat from there), and R's profile over that slope has a
    // lower maximum of its own at 7.72 (4839.5736), where UNCMIN and PSQP said
    // CONVERGED and where L-BFGS-B started from UNCMIN's end stayed. On two
    // dimensions model 297 item 6's slope runs off the same way toward
    // 8537.7337; from the EM's end L-BFGS-B said CONVERGED at 8538.566, a lower
    // maximum R keeps (slope 11.8, its probabilities at the nodes 0 and 1.14 at
    // 1.2 times the floor), past whose bend -2 log L falls.
    {"round7373_m182", "round7373_m182.dat", 5, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 4839.2707, {1, 2, 3, 5},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round7373_m182_from_opt3", "round7373_m182.dat", 5, 800, "", "BINARY=ALL;\nPA=3P;\n",
     ROUND7373_M182_OPT3_END, 4839.2707, {1, 2, 3, 5}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round7373_m297_from_em", "round7373_m297.dat", 6, 1200, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", ROUND7373_M297_EM_END, 8537.7337, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // CONVERGED beside a Hessian not positive definite, at lower maxima on a
    // flat ridge (3PL). Seed 9191's round, models 32 and 172
    // (round9191_cases.R): slopes run off (items 1 and 2 of model 32 past 47,
    // items 2 and 5 of model 172 past 28), and PSQP said CONVERGED beside the
    // warning that the Hessian is not positive definite, 0.145 and 0.222 above
    // R's best, at lower maxima R keeps: an item there is a step between two
    // nodes (flat in its slope and location) and another item's asymptote has a
    // maximum of its own inside its range (0.064, 0.225). L-BFGS-B started from
    // PSQP's end stayed there.
    {"round9191_m32", "round9191_m32.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 1734.1183, {2, 4, 5},
     {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    {"round9191_m32_from_opt7", "round9191_m32.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", ROUND9191_M32_OPT7_END,
     1734.1183, {2, 4, 5}, {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    {"round9191_m172", "round9191_m172.dat", 5, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3049.0674, {1, 3},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // An unmarked bound, and a lower maximum (3PL). Seed 4711's round, models
    // 103 and 256 (round4711_cases.R). On model 103, from UNCMIN's end with item
    // 2's asymptote given at its bound, L-BFGS-B said CONVERGED at the common
    // maximum with that asymptote printed 0.010 unmarked (s.e. 1.322); R's
    // profile over it rises from the bound (2e-6 at 0.0105). On model 256 UNCMIN
    // said CONVERGED at 2898.539, 0.18 above R's best, at a lower maximum R
    // keeps from there and from generic starts (item 4's slope -0.036, its
    // asymptote printed 0.013, on the bound at R's point there); PSQP reaches
    // R's best, where item 1's slope (283) and item 4's (-36) have run off.
    {"round4711_m103_from_opt3", "round4711_m103.dat", 9, 300, "", "BINARY=ALL;\nPA=3P;\n", ROUND4711_M103_OPT3_END,
     3193.2392, {1, 2, 3, 4, 5, 6, 7, 8}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round4711_m256", "round4711_m256.dat", 5, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 2898.3601, {1, 2, 3},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // A lower maximum beside a bend of the floor (3PL). Seed 1723's round, model
    // 279 (round1723_cases.R): L-BFGS-B and PSQP said CONVERGED at 3694.643,
    // 0.031 above R's maximum, at a lower maximum R keeps, beside a bend of the
    // floor (item 3's wrong answer at the node 1.14 at 0.000577, under the
    // floor): on the way to UNCMIN's end -2 log L rises by 0.011 to the bend and
    // falls past it.
    {"round1723_m279", "round1723_m279.dat", 6, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3694.5553, {1, 2, 5, 6},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Asymptotes at or near their bound, and a lower maximum (3PL). Seed 2468's
    // round (--kinds 3pl,twodim), models 534, 272, 604 and 606
    // (round2468_cases.R). Asymptotes printed 0.010 without the bound mark: on
    // model 534 item 1's is inside its range (R's profile has its minimum at
    // 0.0104, 7e-5 below the bound), and every optimiser rightly leaves it
    // unmarked; on models 272 and 604 R's profiles rise from the bound, where
    // UNCMIN (272, item 8 at 0.010037) and L-BFGS-B (604, item 4 at 0.010196)
    // said CONVERGED without the mark. On model 606 UNCMIN said CONVERGED at
    // 1808.862, 0.055 above R's best of its starts (1808.8072), at a lower
    // maximum R keeps; the tight runs along the ridge of items 2 and 3 now take
    // every gradient optimiser to 1808.7439 (items 2 and 3 steps), below it,
    // a maximum R's polish keeps (threepl_f_cases.R).
    {"round2468_m534", "round2468_m534.dat", 7, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 4053.1576, {2, 3, 6},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2468_m272", "round2468_m272.dat", 8, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 10987.9188, {1, 6, 8},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2468_m604", "round2468_m604.dat", 9, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 12433.5288, {1, 4, 6, 7, 8},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2468_m606", "round2468_m606.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 1808.7439, {1, 5},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // CONVERGED on a ridge that runs off (3PL). Seed 3535's round (--kinds
    // 3pl,twodim,groups), models 427 and 479 (round3535_cases.R). On model 427
    // L-BFGS-B ran 1000 iterations and said it did not converge; started again
    // from its end it said CONVERGED at 2912.681, 0.10 above R's best
    // 2912.5808, which PSQP reaches where items 5 and 8 are steps (slopes 43
    // and 33). On model 479 UNCMIN said CONVERGED at its iteration limit,
    // 2925.635, beside the Hessian warning, with items 1 and 6's slopes at 22
    // and 32 on their way to PSQP's 75 and 85 (R's best 2925.5728). From
    // L-BFGS-B's end on model 427 the EM stopped at once; L-BFGS-B from its
    // end with item 5's step flatter used up the 1000 iterations and the run
    // said CONVERGED there, at 2912.669, 0.088 above R's best: the end kept
    // is now a gradient stop, judged and searched further (the steeper
    // starts) as the gradient optimisers' are.
    {"round3535_m427_from_opt1", "round3535_m427.dat", 8, 300, "", "BINARY=ALL;\nPA=3P;\n", ROUND3535_M427_OPT1_END,
     2912.5808, {1, 3, 6}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round3535_m479", "round3535_m479.dat", 9, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2925.5728, {3, 4, 5, 7},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // An item category with no response (empty_category_cases.R): where its own parameter (a
    // partial credit step, a nominal intercept, a graded item's highest bound) runs off, -2 log L
    // falls without end towards the maximum of the model without the category (m2ll here); every
    // gradient optimiser said CONVERGED there. A rating-scale threshold shared with items that
    // hold the category has a maximum: CONVERGED at it.
    {"empty_top_gpc", "empty_top.dat", 5, 500, "", "GP=ITEM1(4),ITEM2-ITEM5;\n", "", 5867.8736, {},
     {Want::no_maximum, Want::no_maximum, Want::no_maximum, Want::no_maximum}, 0.01,
     "ITEM   1 HAS NO RESPONSE IN CATEGORY  4: ITS OWN PARAMETER RUNS OFF"},
    {"empty_top_graded", "empty_top.dat", 5, 500, "", "GRADED=ITEM1(4),ITEM2-ITEM5;\n", "", 5867.7961, {},
     {Want::no_maximum, Want::no_maximum, Want::no_maximum, Want::no_maximum}, 0.01,
     "ITEM   1 HAS NO RESPONSE IN CATEGORY  4: ITS OWN PARAMETER RUNS OFF"},
    {"empty_middle_gpc", "empty_middle.dat", 5, 500, "", "GP=ALL;\n", "", 5881.1428, {},
     {Want::no_maximum, Want::no_maximum, Want::no_maximum, Want::no_maximum}, 0.01,
     "ITEM   2 HAS NO RESPONSE IN CATEGORY  3: ITS OWN PARAMETER RUNS OFF"},
    {"empty_middle_nominal", "empty_middle.dat", 5, 500, "", "NR=ALL;\n", "", 5868.5401, {},
     {Want::no_maximum, Want::no_maximum, Want::no_maximum, Want::no_maximum}, 0.01,
     "ITEM   2 HAS NO RESPONSE IN CATEGORY  3: ITS OWN PARAMETER RUNS OFF"},
    {"empty_middle_rating", "empty_middle.dat", 5, 500, "", "RS=ALL;\n", "", 6238.7420, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01},
    // A graded item's empty middle category: its two bounds meet at the smallest gap, a maximum on
    // the domain's edge, marked (the Newton-gain check said no maximum where the gap went unheld).
    {"empty_middle_graded", "empty_middle.dat", 5, 500, "", "GRADED=ALL;\n", "", 5878.8818, {2},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Unmarked bounds: 3PL models of the round with seed 8080 (round8080_cases.R:
    // R's profile of -2 log L over the asymptote, the others maximised).
    // Model 54 from L-BFGS-B's end, item 1's asymptote given at its bound
    // (model 67's class): L-BFGS-B left it at 0.01007, printed unmarked with an
    // s.e. of 0.927; the profile rises from the bound (3.5e-7 at 0.01002).
    // Model 245: L-BFGS-B stopped with item 3's at 0.01021, unmarked, its
    // Hessian not positive definite (every s.e. N/A); the profile rises from
    // the bound (7.9e-7 at 0.01002). Model 172: UNCMIN and PSQP stopped with
    // item 2's at 0.01000-0.01005, unmarked, s.e. 0.245, where L-BFGS-B marks it;
    // the maximum lies at 0.01005, 4.3e-8 below the bound's -2 log L: flat, on
    // the bound for every optimiser. Model 231 guards the other side: item 3's
    // maximum lies inside, at 0.01068, 2.1e-4 below the bound's -2 log L (the
    // EM's 0.010 is that asymptote short of it, rightly unmarked).
    {"round8080_m54_from_opt1", "round8080_m54.dat", 9, 500, "", "BINARY=ALL;\nPA=3P;\n", ROUND8080_M54_OPT1_END,
     5466.2247, {1, 3, 5, 6, 7, 8}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round8080_m245", "round8080_m245.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 1876.7935, {2, 3},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round8080_m172", "round8080_m172.dat", 10, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 9073.7772, {2, 4, 5, 7, 8},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round8080_m231", "round8080_m231.dat", 5, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 6596.9161, {2, 5},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Model 509 of the round with seed 8642 (--kinds 3pl), from the EM's end,
    // item 6's asymptote given at its bound: L-BFGS-B stopped with it at
    // 0.01007, unmarked, and said it did not converge (relative gradient
    // 5.19e-5). Rightly unmarked: the maximum lies inside, at 0.01156, 3.2e-5
    // below the bound's -2 log L (round8080_cases.R, s8642_m509).
    // Stops of the 3PL rounds of seeds 4711 and 8642 (--kinds 3pl) that
    // printed an asymptote unmarked just inside its bound where R's profile
    // rises from the bound (round8080_cases.R): model 274, item 1 at 0.01008
    // (L-BFGS-B) and 0.01009 (UNCMIN), the profile 1.2e-7 up at 0.01002;
    // model 137 from L-BFGS-B's end, item 1 at 0.01000-0.01001 (8.4e-7 up at
    // 0.01002); model 591 from UNCMIN's end, item 5 at 0.01007 (2.4e-6 up at
    // 0.01002).
    {"round8642_m274", "round8642_m274.dat", 7, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 9958.3138, {1, 2, 5, 7},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round8642_m137_from_opt1", "round8642_m137.dat", 9, 1200, "", "BINARY=ALL;\nPA=3P;\n", ROUND8642_M137_OPT1_END,
     12807.3903, {1, 2, 3, 8}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round4711_m591_from_opt3", "round4711_m591.dat", 5, 1200, "", "BINARY=ALL;\nPA=3P;\n", ROUND4711_M591_OPT3_END,
     7474.6115, {1, 3, 4, 5}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round8642_m509_from_em", "round8642_m509.dat", 6, 500, "", "BINARY=ALL;\nPA=3P;\n", ROUND8642_M509_EM_END,
     3438.7660, {2}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Lower maxima said CONVERGED on ridges and in other basins, seeds 1234, 777, 6060 (round_merged_cases.R).
    // Two dimensions model 7: every gradient optimiser said CONVERGED at 2760.372, a maximum R keeps, where the
    // best lies at items 1 and 5's slopes without end. 3PL model 162: UNCMIN at 2812.368, R's best with item 5's
    // slope without end. 3PL model 243: L-BFGS-B at 7545.159, another basin R keeps (asymptotes 0.151 and 0.107),
    // the maximum attained at 7545.1338. 3PL model 260: PSQP at 2625.801, a lower maximum R keeps; the maximum is
    // attained (item 3's slope profile flat from 21 to 60), and L-BFGS-B honestly says it did not converge.
    {"round1234_m7", "round1234_m7.dat", 8, 300, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM4 ON F1;\nITEM5-ITEM8 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 2760.1716, {}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round6060_m243", "round6060_m243.dat", 5, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 7545.1338, {2, 4},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round777_m162", "round777_m162.dat", 8, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2811.7293, {1, 2, 4, 6},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round6060_m260", "round6060_m260.dat", 8, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2625.7589, {1, 5, 7, 8},
     {Want::honest, Want::honest, Want::reaches, Want::reaches}, 0.01},
    // 3PL stops below a slope that runs off, seed 9898 (round9898_cases.R). Model 51: L-BFGS-B said CONVERGED at
    // 2015.866, a lower maximum R keeps (item 5's slope 10.2); UNCMIN and PSQP reach R's 2015.7944, where that slope
    // is near 30, attained. Model 160: L-BFGS-B said CONVERGED at 2123.709 with item 4's slope at 19.7, no maximum
    // (R goes on from there; the profile falls to 2123.6320 at 64 and is flat beyond, where UNCMIN and PSQP stop).
    {"round9898_m51", "round9898_m51.dat", 6, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2015.7944, {2, 6},
     {Want::honest, Want::honest, Want::reaches, Want::reaches}, 0.01},
    {"round9898_m160", "round9898_m160.dat", 6, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2123.6320, {1, 2, 3, 5},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Graded models on which UNCMIN and PSQP stopped far above the maximum (graded_opt_cases.R; seeds 4321 and
    // 1357): their first step, as long as the gradient, carried the upper thresholds to where the floor holds
    // their categories at every node (model 269: 4110.123 and 4036.231; model 38: 6921.296 and 3718.616; model
    // 177 of seed 1357: 3568.239 both). On model 30 UNCMIN's later steps carry item 7's top threshold (2
    // responses of 300) onto the floor: 6654.719, said not to converge; from there the other gradient paths run
    // from the common start, and PSQP's reaches the maximum.
    {"round4321_m269", "round4321_m269.dat", 5, 300, "", "GRADED=ALL;\n", "", 2750.9456, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round4321_m38", "round4321_m38.dat", 7, 300, "", "GRADED=ALL;\n", "", 3693.1196, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round1357_m177", "round1357_m177.dat", 6, 300, "", "GRADED=ALL;\n", "", 3493.1651, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round4321_m30", "round4321_m30.dat", 10, 300, "", "GRADED=ALL;\n", "", 6649.4893, {1},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Ramsay curves at one lower maximum for every optimiser, which the rounds cannot see: seeds 7777 and 6666
    // (round7777_cases.R, round6666_cases.R: R's best of many starts). Every optimiser said CONVERGED 0.2 to 3.8
    // above it: model 153 at 19932.812, 259 at 8117.276 (R's maxima 19932.6144 and 8116.8166, each from one start
    // of R's random coefficients), 310 at 8290.352 (R's 8286.5951 at coefficients -2.4, 10.1, -98.3, where the
    // program's skewed start finds 8286.409 beside a still-rising coefficient), 100 at 6684.431 (R's flat maximum
    // 6682.7788 at coefficients 152, -44, 85) and 215 at 19070.100 (R's 19069.0666 where the third coefficient runs
    // off). On model 39 every optimiser said it did not converge at 17384.060, beside a still-rising coefficient,
    // where R's maximum is 17382.7861. Models 302 (16724.385, R's 16724.0607) and 231 (10184.729, R's 10183.4742
    // with the third coefficient running off) still say CONVERGED above. Three traits simulated in
    // round7777_cases.R (left-skewed; two humps of weights 0.3 and 0.7, graded and binary) guard the starts: each
    // reaches R's maximum, or says the likelihood still rises.
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 19931.6651) rise on both sides
    // of every coefficient: coefficient 1 (1.13) -8.87: +1008.111, 11.13: +75.366; coefficient 2 (2.97) -7.03:
    // +30.930, 12.97: +43.695; coefficient 3 (-252.89) -262.89: +0.021, -242.89: +0.021: attained, CONVERGED.
    {"round7777_m153", "round7777_m153.dat", 7, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 19931.665, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 8116.3319) rise on both sides of
    // every coefficient: coefficient 1 (0.44) -9.56: +160.052, 10.44: +39.633; coefficient 2 (4.52) -5.48: +18.831,
    // 14.52: +21.211; coefficient 3 (-234.85) -244.85: +0.013, -224.85: +0.013: attained, CONVERGED.
    {"round6666_m259", "round6666_m259.dat", 7, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 8116.3319, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // Every optimiser now reaches 8286.376, 0.219 below the best of R's starts: R's L-BFGS-B from the program's end
    // stays at 8286.3762 (ramsay_kn_ref.R) and the profile of coefficient 3 (-584.21) rises on both sides (-594.21:
    // +0.002, -574.21: +0.002, -624.21: +0.024, -544.21: +0.024): the new reference.
    {"round7777_m310", "round7777_m310.dat", 5, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 8286.3762, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"round7777_m100", "round7777_m100.dat", 10, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 6682.7788, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"round6666_m215", "round6666_m215.dat", 7, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 19069.0666, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"round6666_m39", "round6666_m39.dat", 7, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 17382.7861, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"round7777_m302", "round7777_m302.dat", 6, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 16722.4726, {},
     {Want::rising, Want::rising, Want::rising, Want::rising}},
    {"round6666_m231", "round6666_m231.dat", 10, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 10183.4742, {},
     {Want::rising, Want::rising, Want::rising, Want::rising}},
    // Every optimiser now reaches 28355.779, 0.069 below the best of R's starts: R's L-BFGS-B from the program's end
    // stays at 28355.7786 (ramsay_kn_ref.R) and the profile of coefficient 3 (-301.82) rises on both sides (-311.82:
    // +0.049, -291.82: +0.052): the new reference.
    {"ramsay_leftskew", "ramsay_leftskew.dat", 8, 1500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 28355.7786, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"ramsay_humps_unequal", "ramsay_humps_unequal.dat", 8, 1500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 27264.7448,
     {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"ramsay_humps_2pl", "ramsay_humps_2pl.dat", 10, 1500, "", "BINARY=ALL;\nPA=2P;\nBS=2; KN=3;\n", "", 13676.4923,
     {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // Lower maxima below a slope that runs off, and an asymptote marked short of its maximum inside (3PL): seed
    // 3333's round (--kinds 3pl,twodim), models 342, 925 and 1492 (round3333_cases.R). On model 342 L-BFGS-B and
    // UNCMIN said CONVERGED at 6778.170, a lower maximum R keeps from every start but PSQP's end (Hessian positive
    // definite; on the line to PSQP's end -2 log L rises by 8.2), and PSQP at 6777.861, a second lower maximum R
    // keeps (item 4's slope 9.04), behind a rise of 0.002 along that slope, past which -2 log L falls to R's best
    // 6777.5771 at a slope without end (flat from 36). On model 925, from L-BFGS-B's own end (it had said it did
    // not converge at its iteration limit there), L-BFGS-B said CONVERGED at 2083.079, where item 1's slope (9.4)
    // runs off: R moves on from there, and -2 log L falls along the slope toward 2083.0661 (a ridge, no maximum);
    // PSQP and UNCMIN from there, their steeper starts followed past the small-change stop, now end at 2083.0182,
    // a maximum in R with items 1 and 4 steep (slopes 62 and 25; halving or doubling either raises -2 log L by
    // 0.09 to 0.57: threepl_e_cases.R), the row's reference since.
    // On model 1492 the maximum of item 4's asymptote lies inside its range (R 0.0110, 2.8e-5 below the bound's
    // -2 log L; UNCMIN and PSQP end at 0.01095), yet L-BFGS-B said CONVERGED with it on the bound, marked, and
    // so did UNCMIN from L-BFGS-B's end (the round flagged that restart's 0.01009 unmarked, rightly so).
    {"round3333_m342", "round3333_m342.dat", 5, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 6777.5771, {1, 2, 3},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round3333_m925_from_opt1", "round3333_m925.dat", 6, 300, "", "BINARY=ALL;\nPA=3P;\n", ROUND3333_M925_OPT1_END,
     2083.0182, {2, 3, 6}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round3333_m1492", "round3333_m1492.dat", 9, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 12177.5365,
     {2, 5, 6, 7, 8, 9}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round3333_m1492_from_opt1", "round3333_m1492.dat", 9, 1200, "", "BINARY=ALL;\nPA=3P;\n",
     ROUND3333_M1492_OPT1_END, 12177.5365, {2, 5, 6, 7, 8, 9},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Lower maxima below a slope that runs off, where every optimiser agreed (so the round, whose reference is
    // the best of the program's runs, saw nothing): seed 3333's 3PL model 212 and two dimensions model 1543
    // (round3333_cases.R), seed 4444's two dimensions model 7 (round4444_cases.R). Every gradient optimiser said
    // CONVERGED at 3305.240 (item 1's slope 7.45), 6161.261 (item 5's slope 4.94) and 1998.826 (item 1's slope
    // 6.6), maxima R keeps from every run's end; R's profile over that slope rises a little (by 0.046, 0.014 and
    // 0.002) and then falls, by 0.18, 0.83 and 0.20, to R's best, where the slope is a step still growing.
    {"round3333_m212", "round3333_m212.dat", 6, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3305.0644, {2, 3, 6},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round3333_m1543", "round3333_m1543.dat", 6, 800, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", "/VARIANCES\nMO=FU;\n", 6160.4266, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round4444_m7", "round4444_m7.dat", 6, 300, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 1998.6262, {}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Two-level models of the round with seed 6161 (--kinds tl_int,tl_slope,tl_cov; twolevel.R: R's maximum of
    // the clustered likelihood, from the program's ends and other starts). The EM refuses two-level models.
    // Model 21: a random intercept. Model 11: a level-2 covariate coded w + 50 and a fixed level-1 slope.
    // Models 33 and 304: a random slope on x + 50 and on 10 x (U0, U1 uncorrelated); at the maximum U1 is on
    // its bound 1e-4 / q, q the mean of x^2 (R's -2 log L rises from it along U1), marked #: 3.995e-8 and
    // 1.024e-6 (with a bound of 1e-4 in x's units they ended there at 3322.5215 and 1082.8502).
    {"tl6161_m21_int", "tl6161_m21.dat", 11, 400, "CLUSTER=ITEM9;\n", "BINARY=ITEM1-ITEM8;\nPA=RA;\nTH=B0;\nB0=G00+U0;\n",
     "", TL6161_M21, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr,
     "8F1.0,F4.0,F9.3,F9.3"},
    {"tl6161_m11_cov", "tl6161_m11.dat", 8, 448, "CLUSTER=ITEM6;\n",
     "BINARY=ITEM1-ITEM5;\nPA=RA;\nTH=B0+B1*ITEM7;\nB0=G00+G01*ITEM8+U0;\nB1=G10;\n", "", TL6161_M11, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "5F1.0,F4.0,F9.3,F9.3"},
    {"tl6161_m33_slope", "tl6161_m33.dat", 10, 403, "CLUSTER=ITEM8;\n",
     "BINARY=ITEM1-ITEM7;\nPA=RA;\nTH=B0+B1*ITEM9;\nB0=G00+U0;\nB1=G10+U1;\n", "", TL6161_M33, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, "3.995E-08#", "7F1.0,F4.0,F9.3,F9.3"},
    {"tl6161_m304_slope", "tl6161_m304.dat", 8, 192, "CLUSTER=ITEM6;\n",
     "BINARY=ITEM1-ITEM5;\nPA=RA;\nTH=B0+B1*ITEM7;\nB0=G00+U0;\nB1=G10+U1;\n", "", TL6161_M304, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, "1.024E-06#", "5F1.0,F4.0,F9.3,F9.3"},
    // Two-level random slopes on a covariate far from 1 in size (round 4321, --kinds tl_slope; tlslope_cases.R):
    // L-BFGS-B said MAY NOT CONVERG at 1740.694 (model 51, x + 50), 1021.184 (177, x + 50) and 2761.664
    // (24, 10 x), UNCMIN on 51 at the maximum with a relative gradient of 2.7e-3; PSQP's ends are the maxima.
    // Model 177's U1 ends on its bound 1e-4 / q (4.0e-8; twolevel_d_cases.R: 1017.9567 there, -2 log L rising
    // from it; 1018.1643 with a bound of 1e-4 in x's units).
    {"round4321_tl_slope_m51", "round4321_tl_slope_m51.dat", 11, 184, "CLUSTER=ITEM9;\n", TL_SLOPE_ITEMS8, "",
     1709.2927, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, TL_FORMAT8},
    {"round4321_tl_slope_m177", "round4321_tl_slope_m177.dat", 8, 162, "CLUSTER=ITEM6;\n", TL_SLOPE_ITEMS5, "",
     1017.9567, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, TL_FORMAT5},
    {"round4321_tl_slope_m24", "round4321_tl_slope_m24.dat", 9, 418, "CLUSTER=ITEM7;\n", TL_SLOPE_ITEMS6, "",
     2761.6611, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, TL_FORMAT6},
    // Ridge stops: UNCMIN said CONVERGED where an item near a step, steepened about a grid node with its
    // probabilities there held, lowers -2 log L (ridge_b_cases.R). Seed 7171 model 1042 (two dimensions):
    // 3387.159, item 1's ray about node 0 falls 0.375 (R's best 3386.7818). Seed 6060 model 1432: 9141.737
    // (L-BFGS-B too), item 3's ray falls 0.41 (R 9141.0592). Seed 7171 model 1466: 2278.640, item 2's ray
    // falls 0.089; PSQP's CONVERGED 2278.587 was above R's 2278.4804 too. Seed 5309 model 363: 1741.013,
    // item 5's ray falls 0.015 (R 1740.9539); PSQP's 1741.049 is a lower maximum R keeps. Seed 6060 model
    // 325: UNCMIN's 2908.986 and PSQP's 2910.949 are lower maxima R keeps (no ray falls; R 2904.4511).
    {"round7171_m1042", "round7171_m1042.dat", 6, 500, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 3386.7818, {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round6060_m1432", "round6060_m1432.dat", 7, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 9141.0592, {1, 5},
     {Want::honest, Want::honest, Want::reaches, Want::reaches}, 0.01},
    {"round7171_m1466", "round7171_m1466.dat", 6, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2278.4804, {1, 3, 4},
     {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    {"round5309_m363", "round5309_m363.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 1740.9539, {},
     {Want::honest, Want::reaches, Want::reaches, Want::honest}, 0.01},
    {"round6060_m325", "round6060_m325.dat", 8, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2904.4511, {2, 3, 4, 8},
     {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    // An optimiser's end on the floor's flat (steps_c_cases.R): PSQP's first step carried item 6's asymptote to its
    // upper bound and its intercept to 23, the item's wrong answers on the floor at every node, 2128.672 (said not to
    // converge); R's maximum has item 6's slope near 29, its profile flat within 1e-5 from 29 to 160.
    {"round6789_m224", "round6789_m224.dat", 6, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 1869.5224, {1, 4},
     {Want::honest, Want::honest, Want::reaches, Want::reaches}, 0.01},
    // UNCMIN's path ended on the floor's flat (steps_c_cases.R): graded model 127 of seed 4712 at 13147.953, model 125
    // of seed 2121 at 5110.090 and model 79 of seed 7019 at 6600.840, each said not to converge.
    {"round4712_m127", "round4712_m127.dat", 8, 800, "", "GRADED=ALL;\n", "", 13115.0564, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round2121_m125", "round2121_m125.dat", 5, 500, "", "GRADED=ALL;\n", "", 5101.1508, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round7019_m79", "round7019_m79.dat", 7, 500, "", "GRADED=ALL;\n", "", 6589.3066, {3},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Asymptotes beyond the hold's reach at a 3PL end (bound_c_cases.R): seed 5005 model 932, L-BFGS-B said
    // CONVERGED with item 2's at 0.01157 unmarked, pushed outward; R's maximum has it on the bound, 2.3e-5 lower.
    {"round5005_m932", "round5005_m932.dat", 7, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2432.4061,
     {1, 2, 3, 4, 5, 6, 7}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Found by the rounds of seeds 2002, 3003 and 9009: a lower maximum where every gradient optimiser agrees, a
    // graded UNCMIN run far above. Seed 9009 model 367 (two dimensions; round9009_cases.R): L-BFGS-B, UNCMIN and
    // PSQP said CONVERGED at 2169.822 (item 2's slope 4.12), a maximum R keeps (gradient 4e-5, Hessian positive
    // definite); along that slope -2 log L rises by 0.001 and falls to R's best 2169.8066 at 4.53, an attained
    // maximum that L-BFGS-B reaches from the EM's end.
    {"round9009_m367", "round9009_m367.dat", 6, 300, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 2169.8066, {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Seed 3003 model 14 (graded, 300 cases; round3003_cases.R): UNCMIN said it did not converge at 4191.391, 8.6
    // above R's maximum, with item 2's top threshold (3 responses of 300) at -22.8, on the floor at every node.
    {"round3003_m14", "round3003_m14.dat", 9, 300, "", "GRADED=ALL;\n", "", 4182.7981, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Ramsay curves whose highest maximum only the second round of starts reaches (ramsay_c_cases.R).
    {"round6006_m92", "round6006_m92.dat", 10, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 6929.4999, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"round6006_m160", "round6006_m160.dat", 10, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 16737.2247, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 17827.0763) rise on both sides
    // of every coefficient: coefficient 1 (2.69) -7.31: +893.469, 12.69: +44.013; coefficient 2 (1.03) -8.97:
    // +22.344, 11.03: +25.617; coefficient 3 (-1280.90) -1290.90: +0.003, -1270.90: +0.003: attained, CONVERGED.
    {"round6006_m20", "round6006_m20.dat", 7, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 17827.0763, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // A ridge reason of a point left for another path's end (ridge_c_cases.R): simulated 2PL, six items nearly
    // steps; OPT=1 said MAY NOT CONVERG, item 4's ray falling at the point it had left (none falls at its end, R's
    // maximum 8207.4906). UNCMIN and PSQP end at 9374.108 and say so; the EM's criterion stops at 8260.092.
    // L-BFGS-B's kept end (item 4 eight times as steep) has R's value but a relative gradient of 6.4e-5, and
    // says that it did not converge for that reason.
    {"ridge_c_sim273", "ridge_c_sim273.dat", 10, 1000, "", "BINARY=ALL;\nPA=2P;\n", "", 8207.4906, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Lower maxima where every optimiser agreed at an item's moderate slope (5 to 6.2; 3.5 from given starts)
    // below a slope without end (twodim_c_cases.R): 3PL seed 3333 models 245 (4877.174) and 671 (4572.136,
    // reached from the item 8 times as steep), seed 4444 model 1351 (2793.271); two dimensions seed 3333 model
    // 1328 (4542.909, four items per trait), seed 5555 model 264 (UNCMIN and PSQP 3815.724), seed 7171 model
    // 1042 from the EM's end (L-BFGS-B 3387.210).
    {"round3333_m245", "round3333_m245.dat", 5, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 4876.9875, {2, 3},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round3333_m671", "round3333_m671.dat", 5, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 4572.0455, {1, 2, 3},
     {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    {"round4444_m1351", "round4444_m1351.dat", 8, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2793.2205,
     {1, 2, 4, 5, 6, 7, 8}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round3333_m1328", "round3333_m1328.dat", 8, 500, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM4 ON F1;\nITEM5-ITEM8 ON F2;\n", "/VARIANCES\nMO=FU;\n", 4542.6589, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round5555_m264", "round5555_m264.dat", 6, 500, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", "/VARIANCES\nMO=FU;\n", 3815.1282, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    {"round7171_m1042_from_em", "round7171_m1042.dat", 6, 500, "",
     "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n", ROUND7171_M1042_EM_END, 3386.7818, {},
     {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // A lower maximum in another basin (round1006_cases.R): seed 1006 model 465, PSQP said CONVERGED at 2885.816
    // with items 1 and 4 steps (slopes 39 and 47), where R's generic start also ends; R's best 2884.2557 (from the
    // EM's end and a second generic start) has item 5's asymptote on its bound and items 1 and 3 at slopes near 20;
    // the run's own path (the EM and L-BFGS-B beside the step), given 5000 iterations, ends lower still with items
    // 1 and 3 steps, 2884.2533 in R (threepl_d_cases.R). With 1000 that path spends them crawling; the steeper
    // starts from its end and L-BFGS-B on from there, each with a limit of its own, reach it (threepl_f_cases.R).
    {"round1006_m465", "round1006_m465.dat", 5, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 2884.2533, {5},
     {Want::reaches, Want::honest, Want::reaches, Want::reaches}, 0.01},
    // Two dimensions, lower maxima along an item's own ray (twodim_d_cases.R): seed 1004 model 222, every gradient
    // optimiser CONVERGED at 2193.462 (item 1's slope 2.9 below its ripples up to 37); seed 1007 model 219, L-BFGS-B
    // CONVERGED at 3772.852 with item 1 a step held flat by the floor.
    {"round1004_m222", "round1004_m222.dat", 6, 300, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 2193.0825, {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round1007_m219", "round1007_m219.dat", 6, 500, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 3772.8013, {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Ramsay curves whose highest value lies close to a few-node limit of the density (ramsay_d_cases.R): seed
    // 1005 model 76, L-BFGS-B and UNCMIN said CONVERGED at 8522.396, a lower maximum; R's best 8522.2353 has its
    // density on five nodes (coefficients 119.5, -32.0, 65.9), its profile rising by 0.0015 one unit either side
    // along the first: flat by the Hessian's rule, which every run now reaches and names.
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 8522.2353) rise on both sides of
    // every coefficient: coefficient 1 (119.52) 109.52: +0.164, 129.52: +0.136; coefficient 2 (-31.97) -41.97:
    // +100.698, -21.97: +3.349; coefficient 3 (65.91) 55.91: +0.710, 75.91: +0.504: attained, CONVERGED.
    {"round1005_m76", "round1005_m76.dat", 8, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 8522.2353, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // Seed 1201's Ramsay round (ramsay_d_cases.R): model 429, UNCMIN said CONVERGED at 5168.750 (the others MAY
    // NOT CONVERG at 5168.600, flat there; now every run reaches R's best through the limit starts from the best
    // end of the common starts, which the second round leaves for an end with a coefficient run off); model
    // 637, L-BFGS-B, UNCMIN and PSQP said CONVERGED at 22270.249; models 465 and 416, every run said CONVERGED at
    // 4354.320 and 10856.201. R's best values lie near few-node limits (416: the density falls off a cliff, flat
    // along the third coefficient at -1105; the others on five nodes, flat by the Hessian's rule).
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 5167.9932) rise on both sides of
    // every coefficient: coefficient 1 (153.39) 143.39: +0.023, 163.39: +0.019; coefficient 2 (-30.22) -40.22:
    // +32.792, -20.22: +0.764; coefficient 3 (53.29) 43.29: +0.227, 63.29: +0.153: attained, CONVERGED.
    {"round1201_m429", "round1201_m429.dat", 5, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 5167.9932, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 22268.7278) rise on both sides
    // of every coefficient: coefficient 1 (149.26) 139.26: +0.072, 159.26: +0.067; coefficient 2 (-36.14) -46.14:
    // +101.318, -26.14: +1.443; coefficient 3 (70.83) 60.83: +0.342, 80.83: +0.270: attained, CONVERGED.
    {"round1201_m637", "round1201_m637.dat", 8, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 22268.7278, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 4347.9168) rise on both sides of
    // every coefficient: coefficient 1 (177.62) 167.62: +0.064, 187.62: +0.062; coefficient 2 (-37.97) -47.97:
    // +42.992, -27.97: +23.215; coefficient 3 (69.63) 59.63: +0.326, 79.63: +0.298: attained, CONVERGED.
    {"round1201_m465", "round1201_m465.dat", 7, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 4347.9168, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"round1201_m416", "round1201_m416.dat", 10, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 10852.1335, {},
     {Want::rising, Want::rising, Want::rising, Want::rising}},
    // 3PL bound marks on runs that say they did not converge (threepl_d_cases.R): seed 1006 model 872, L-BFGS-B
    // (still lowering -2 log L at the iteration limit) and UNCMIN (a falling direction of a singular Hessian) left
    // item 3's asymptote at 0.0101 and 0.01004 unmarked; re-maximised on its bound -2 log L is as low as free.
    {"round1006_m872", "round1006_m872.dat", 10, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 5618.5306, {2, 3, 10},
     {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    // A lower maximum at a moderate slope from given start values (threepl_d_cases.R): seed 1204 model 890, L-BFGS-B
    // from the EM's end said CONVERGED at 4004.283 (item 7's slope 5.6, item 8's asymptote 0.115), a maximum R
    // keeps; from the common start every gradient optimiser reaches R's 4004.2326 (item 7 a step, item 8 on its bound).
    // From that stop R's L-BFGS-B with item 7 eight times as steep reaches it; the run's steeper start stopped at
    // 4007.607 (as R's with its usual small-change stop), its asymptotes 7 and 8 still high, and the restarts with
    // the same stop crawled; runs without it now go on to 4004.233 (threepl_e_cases.R).
    {"round1204_m890_from_em", "round1204_m890.dat", 8, 500, "", "BINARY=ALL;\nPA=3P;\n", ROUND1204_M890_EM_END,
     4004.2326, {1, 3, 5, 6, 8}, {Want::honest, Want::reaches, Want::honest, Want::honest}, 0.01},
    // Ramsay curves whose highest maximum lies where the density has nearly collapsed onto a few nodes
    // (ramsay_e_cases.R): seed 1007 model 171, UNCMIN and PSQP said CONVERGED at 9386.842, a lower maximum
    // R reaches from the normal fit, where L-BFGS-B's run reached 9384.8546 (R's best, flat along the first
    // coefficient); model 40, L-BFGS-B and PSQP said CONVERGED at 5104.246, a lower maximum, where the EM's and
    // UNCMIN's runs reached 5104.1776 (R's best, flat along the first coefficient).
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 9384.8546) rise on both sides of
    // every coefficient: coefficient 1 (73.17) 63.17: +0.726, 83.17: +0.670; coefficient 2 (-23.27) -33.27: +139.352,
    // -13.27: +8.717; coefficient 3 (52.67) 42.67: +1.607, 62.67: +1.407: attained, CONVERGED.
    {"round1007_m171", "round1007_m171.dat", 10, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 9384.8546, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 5104.1776) rise on both sides of
    // every coefficient: coefficient 1 (88.28) 78.28: +0.014, 98.28: +0.018; coefficient 2 (-22.38) -32.38: +42.027,
    // -12.38: +0.090; coefficient 3 (44.94) 34.94: +0.088, 54.94: +0.126: attained, CONVERGED.
    {"round1007_m40", "round1007_m40.dat", 5, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 5104.1776, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // Ramsay-curve lower maxima that every optimiser agreed on (round1103_cases.R): seed 1103 model 1338 (skewed
    // trait, 300 cases, item 3 with an empty category, its gap on the bound), CONVERGED at 4737.745 on all four;
    // R's best 4737.1533 at coefficients 120.4 -32.9 61.3, a flat maximum (the profiles rise on both sides).
    {"round1103_m1338", "round1103_m1338.dat", 7, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 4737.1533, {3},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    // Models 1365 (skewed, 800 cases) and 789 (skewed, 500): CONVERGED at 11865.693 and 8733.246; R's maxima
    // 11862.0428 and 8733.0338 (flat), each with the density on a few nodes next to a facet of the limits
    // (rc_facet_starts reaches them from the normal fit; the program's Hessian finds both flat). Model 227 (skewed, 800): CONVERGED at 9941.001, where R's best 9940.8930
    // lies along a third coefficient running off (-4011): the likelihood still rises there.
    {"round1103_m1365", "round1103_m1365.dat", 7, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 11862.0428, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"round1103_m789", "round1103_m789.dat", 8, 500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 8733.0338, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    {"round1103_m227", "round1103_m227.dat", 6, 800, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 9940.8930, {},
     {Want::rising, Want::rising, Want::rising, Want::rising}},
    // Asymptotes the rounds of seeds 1102 and 1104 flagged, rightly unmarked (round1102_cases.R): seed 1102 model
    // 191 from the EM's end, L-BFGS-B said CONVERGED with item 4's asymptote at 0.01007, printed 0.010 unmarked;
    // R's maximum has it inside at 0.0103, 1.7e-5 below its value on the bound (every optimiser's own run ends there).
    {"round1102_m191_from_em", "round1102_m191.dat", 7, 1200, "", "BINARY=ALL;\nPA=3P;\n", ROUND1102_M191_EM_END,
     10160.7714, {3, 5, 6}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Seed 1104 model 137 (round1104_cases.R): L-BFGS-B said CONVERGED with item 4's asymptote at 0.01003,
    // printed 0.010 unmarked; R's maximum has it inside at 0.01015, 2e-6 below its value on the bound.
    {"round1104_m137", "round1104_m137.dat", 5, 800, "", "BINARY=ALL;\nPA=3P;\n", "", 4771.1595, {1, 2, 5},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Ramsay-curve models of the rounds of seeds 1201, 1202 and 1103 on which the optimisers agreed or nearly so,
    // maximised in R from many starts and from the program's ends (ramsay_g_cases.R). Seed 1201 model 29: L-BFGS-B,
    // the EM and PSQP said CONVERGED at 4497.998 (a genuine lower maximum in R), UNCMIN reached R's best 4497.1256,
    // a flat maximum with the density on few nodes (coefficients 166.7, -38.8, 74.3; +0.0006 one unit either way
    // along the first), and named it. Seed 1202 model 469: PSQP said CONVERGED at 22589.190, a lower maximum
    // R keeps, where the others reach R's 22589.0880 (coefficients 51.3, -16.0, 36.3, rising by 0.016 and 0.2 one
    // unit either way along the first two). Seed 1103 model 2763: L-BFGS-B, UNCMIN and PSQP stop at a lower flat
    // maximum, 13649.746, saying so; the EM's run reaches R's best 13648.3915 (a flat maximum on few nodes).
    // Which start reached the best turned on the last digits of the optimiser's own end, from which the later
    // starts left; they now leave from the best of the common starts, the same for every optimiser, and the
    // limit starts also from a flat best end: every run of the three reaches R's best.
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 4497.1256) rise on both sides of
    // every coefficient: coefficient 1 (166.67) 156.67: +0.061, 176.67: +0.058; coefficient 2 (-38.81) -48.81:
    // +53.966, -28.81: +1.127; coefficient 3 (74.32) 64.32: +0.281, 84.32: +0.242: attained, CONVERGED.
    {"round1201_m29", "round1201_m29.dat", 7, 300, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 4497.1256, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    {"round1202_m469", "round1202_m469.dat", 10, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 22589.0880, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // R's profiles (ramsay_kn_ref.R, PROFILE_STEPS=10,20,40, from the program's end, 13648.3915) rise on both sides
    // of every coefficient: coefficient 1 (185.02) 175.02: +0.167, 195.02: +0.159; coefficient 2 (-38.98) -48.98:
    // +72.842, -28.98: +3.593; coefficient 3 (71.14) 61.14: +0.956, 81.14: +0.869: attained, CONVERGED.
    {"round1103_m2763", "round1103_m2763.dat", 6, 1200, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 13648.3915, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // Steep items that every optimiser takes to the maximum (round1401_cases.R): seed 1401 model 166, a 3PL
    // whose item 3 is a step (slope 38.6) between two nodes, and model 142, two traits with item 3 a step (slope
    // 26.3); each gradient optimiser said CONVERGED at the round's best. R finds nothing lower from fifteen
    // starts: on model 166 its own ends from the generic and random starts stop 0.013 higher, on model 142 they
    // reach the same value with item 3's slope at 52.6 (flat along the step).
    {"round1401_m166", "round1401_m166.dat", 7, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2529.1189, {1, 2, 5, 6, 7},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round1401_m142", "round1401_m142.dat", 6, 500, "", "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n",
     "/VARIANCES\nMO=FU;\n", 3908.2716, {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // A 3PL whose highest maximum has four items nearly steps (threepl_e_cases.R): seed 1103 model 2738, the
    // gradient optimisers' ends were 0.2 to 1.0 above R's 2449.1071 (slopes 70 to 95, asymptotes 1 and 4 on their
    // bound; steepening those items further raises -2 log L), each saying that it did not converge. The tight runs
    // along the ridge and the steeper starts from a path's end that its iterations stopped now reach it
    // (threepl_f_cases.R: slopes 28 to 50, 3e-5 above, the steps flat).
    {"round1103_m2738", "round1103_m2738.dat", 7, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2449.1071, {1, 4},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Ramsay curves with the default knots (BS=2 or 3, five coefficients), maximised in R by ramsay_kn_ref.R
    // (its likelihood equals the program's at each end to 2e-7). ramsay_m170.dat with BS=2: every optimiser ends
    // at 3299.104, R's best of fourteen starts and the program's ends (3299.1044), with item 5 a step (slope
    // 2607 on the grid) and coefficient 5 at -4660 (the density gone from the top of the grid); R's profile of
    // the slope is flat from a quarter to four times it, that of coefficient 5 still falls as it runs off (+0.05,
    // +0.022, +0.0008 at a tenth, a half, 0.9 of it), and the Hessian is not positive definite. With SE=YES
    // every optimiser said CONVERGED there (SE=NO: MAY NOT CONVERG): the flat coefficients went unreported
    // where the other parameters' Hessian could not be inverted either.
    {"ramsay_m170_kn5", "ramsay_m170.dat", 5, 300, "", "GRADED=ALL;\nBS=2;\n", "", 3299.1044, {},
     {Want::rising, Want::rising, Want::rising, Want::rising}},
    // Seed 1503's round of default-knot Ramsay curves (round1503_cases.R). Model 51, BS=2: every optimiser said
    // CONVERGED at 4633.972 with item 1 a step (slope 3820 on the grid), coefficient 5 at -6187 and the Hessian
    // not positive definite; R reaches 4633.9272 from one of its starts (item 1's slope 41, coefficients 71.0,
    // 28.0, -8.6, 3.8, -21.3; flat as item 1 steepens further). Now each says MAY NOT CONVERG there, with the flat
    // reason (the round's tolerance, 0.01, tells the two values apart). Model 59, BS=3: every optimiser ends at
    // R's best, 2712.0594, on a flat direction of coefficients in the thousands, saying MAY NOT CONVERG for the
    // relative gradient.
    {"round1503_m51", "round1503_m51.dat", 5, 500, "", "GRADED=ALL;\nBS=2;\n", "", 4633.9272, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}, 0.01},
    {"round1503_m59", "round1503_m59.dat", 5, 300, "", "GRADED=ALL;\nBS=3;\n", "", 2712.0594, {},
     {Want::honest, Want::honest, Want::honest, Want::honest}},
    // A Ramsay curve whose maximum is attained but flat along a coefficient (ramsay_mixture_sim.R: graded 6 x 4,
    // 1,500 cases, a two-normal mixture trait; BS=2; KN=3;). Every optimiser ends at 18133.376 with coefficient 1
    // at 60.78 (standard error above 10) and said MAY NOT CONVERG, the likelihood "flat or still rising" along it.
    // R (ramsay_kn_ref.R with PROFILE_STEPS=10,20,40) reproduces 18133.375814 there, its L-BFGS-B stays (|gradient|
    // 6.6e-5; its own starts end higher, 18133.72 to 28629.32), and the profile of coefficient 1 rises on both
    // sides: 20.78: 18174.218, 40.78: 18134.609, 50.78: 18133.839, 70.78: 18133.909, 80.78: 18135.374, 100.78:
    // 18138.904. Each now says CONVERGED there.
    {"ramsay_mixture", "ramsay_mixture.dat", 6, 1500, "", "GRADED=ALL;\nBS=2; KN=3;\n", "", 18133.3758, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
    // Model 2738 from the EM's end (threepl_e_cases.R: R's polish from L-BFGS-B's end there reaches 2449.1071):
    // UNCMIN stopped there with item 6's slope at 26, the standard errors' Hessian not positive definite and -2 log
    // L falling by 6.4e-5 as that slope grows (to where its step levels off), and said that it did not converge;
    // it now goes on from the lowest point of that search and says CONVERGED at R's maximum (PSQP ends there too).
    // L-BFGS-B from these start values spends its iterations crawling along the ridge and says so.
    {"round1103_m2738_from_em", "round1103_m2738.dat", 7, 300, "", "BINARY=ALL;\nPA=3P;\n", ROUND1103_M2738_EM_END,
     2449.1071, {1, 4}, {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Seed 1521's 3PL round (round1521_cases.R): model 494, UNCMIN said MAY NOT CONVERG at the others' 1766.572, -2
    // log L falling by 4.0e-5 as item 3's step steepens (slope 23 to 39, where R's likelihood levels off at
    // 1766.5723, the lowest of its starts); it now goes on from the lowest point of that search and converges.
    {"round1521_m494", "round1521_m494.dat", 5, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 1766.5723, {1, 4, 5},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Model 897: L-BFGS-B, UNCMIN and PSQP said MAY NOT CONVERG at 6864.617 for a fall of 6.4e-5 to 7.0e-5 as
    // item 3's step steepens (slope 25 to 41, R 6864.6172; R's own starts end at a lower maximum, 6865.3123).
    {"round1521_m897", "round1521_m897.dat", 5, 1200, "", "BINARY=ALL;\nPA=3P;\n", "", 6864.6172, {2},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // 3PLs with a steep item that L-BFGS-B leaves short of the maximum (round1501_cases.R): seed 1501 model 28 and
    // seed 1502 model 215. L-BFGS-B stops with item 2's slope at 9.4 (model 28; items 2 and 5 at 11.4 and 16.6 on
    // model 215) where UNCMIN and PSQP take it to about 30 (30 and 61), 0.116 and 0.266 above their value, with its
    // largest relative gradient element above the test, and says that it did not converge. R reaches the others'
    // value from L-BFGS-B's end and from every other start; the maximum is finite (doubling a steep item's slope
    // there, its location kept, raises -2 log L by 9.65 on model 28 and 3.93 on model 215).
    {"round1501_m28", "round1501_m28.dat", 8, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2960.1945, {3, 4, 5, 6},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    {"round1502_m215", "round1502_m215.dat", 8, 300, "", "BINARY=ALL;\nPA=3P;\n", "", 2661.8245, {1, 4, 6, 8},
     {Want::honest, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Seed 80817's round, model 52 (partial credit, round80817_cases.R): L-BFGS-B and its restarts said CONVERGED
    // at 5290.315 (item 6's slope 1.823), a maximum the floor makes beside a bend of item 6's category 1 at the node
    // 2.286 (5.0 cases of the density there, 0.17 responses by the posterior: 35 times what the density expects, so
    // the sieve by the density's count dropped the cell); R's maximum beyond the bend is 5290.3041 (slope 1.785).
    {"round80817_m52", "round80817_m52.dat", 8, 300, "", "GP=ALL;\n", "", 5290.3041, {},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.005},
    // Seed 9595's round of covariate models (cov_round_cases.R: a person covariate on every slope). Model 57 (five
    // 2PL items, 800 cases, the covariate coded plus 50): L-BFGS-B said CONVERGED at 4744.478, a genuine lower
    // maximum where the effect (2.53) makes the slopes change sign across the covariate's range, 37% of the cases
    // beyond the turn, 140.8 above R's 4603.6806, which UNCMIN and PSQP reached (before the covariates were recoded
    // inside the estimation every optimiser stopped on a plateau of the floor at 5830.674). Models 82 (five 2PL items,
    // 500 cases, coded as drawn), 77 (nine graded items, 300 cases, as drawn), 88 (six graded items, 500 cases, plus
    // 5) and 97 (ten graded items, 1,200 cases, plus 5): L-BFGS-B, UNCMIN and PSQP said CONVERGED at such maxima,
    // 3044.155, 5582.492, 6497.042 and 24994.272 (R's BFGS stays at each), 38 to 626 above R's maxima, where no
    // slope turns. Model 16 of the round with seed 9596 (eight 2PL items, 300 cases, the covariate times 1000):
    // L-BFGS-B said CONVERGED at 2827.173, 53.0 above R's maximum, four slopes near 0 at the covariate's mean with
    // either sign and 45% to 49% of the cases beyond their turns. L-BFGS-B from each slope's size across the persons
    // without the effect (its sign the one the persons at the covariate's far end see) now reaches R's maxima. The
    // EM, which has no step for the effect, refuses these models.
    {"round9595_m57", "round9595_m57.dat", 6, 800, "", "BINARY=ITEM1-ITEM5;\nPA=2P;\nSC=ITEM6;\n", "", 4603.6806, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "5F1.0,F12.3"},
    {"round9595_m82", "round9595_m82.dat", 6, 500, "", "BINARY=ITEM1-ITEM5;\nPA=2P;\nSC=ITEM6;\n", "", 3006.5743, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "5F1.0,F12.3"},
    // The graded models run with fewer optimisers: the others reach the same values (the round's runs) and would
    // add 106 s to the table's 2,650 (two processes on a loaded machine).
    {"round9595_m77", "round9595_m77.dat", 10, 300, "", "GRADED=ITEM1-ITEM9;\nSC=ITEM10;\n", "", 5476.1328, {},
     {Want::reaches, Want::skip, Want::skip, Want::reaches}, 0.01, nullptr, "9F1.0,F12.3"},
    {"round9595_m88", "round9595_m88.dat", 7, 500, "", "GRADED=ITEM1-ITEM6;\nSC=ITEM7;\n", "", 6335.1287, {},
     {Want::reaches, Want::skip, Want::reaches, Want::skip}, 0.01, nullptr, "6F1.0,F12.3"},
    {"round9595_m97", "round9595_m97.dat", 11, 1200, "", "GRADED=ITEM1-ITEM10;\nSC=ITEM11;\n", "", 24367.8707, {},
     {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "10F1.0,F12.3"},
    {"round9596_m16", "round9596_m16.dat", 9, 300, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "", 2774.1280, {},
     {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "8F1.0,F12.3"},
    // Person covariates with few cases beyond a slope's turn (cov_turn_sim.py's data, cov_turn_cases.R: R's best of
    // its own start, random starts and the program's ends). Eight 2PL items, 1,400 cases, a 0/1 covariate: with 30
    // ones (seeds 1 and 3) L-BFGS-B said CONVERGED at 12301.311 and 12894.433, 11.9 and 18.9 above R's maxima, the
    // effect near -3 turning every slope for the ones alone (2% of the cases beyond the turn; on seed 1 R's own and
    // random starts end there too); with 140 cases at the low end (0, the rest 1; seed 13) L-BFGS-B, UNCMIN and PSQP
    // said CONVERGED at 12800.51, 29.4 above; with 16 ones (seed 124) L-BFGS-B at 12899.107, 3.25 above. Eight
    // graded items with 25 ones (seed 111): every optimiser at 23340.798, 13.9 above (UNCMIN's row skipped: it takes
    // 15 s there and reaches the same value; R's value is its polish from the program's end, its own start ending
    // at 23340.7983). The covariate starts ran only where a quarter of the cases lay on either side of a turn;
    // they now run wherever any case does.
    {"cov_turn_a30_s1", "cov_turn_a30_s1.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "", 12289.3985,
     {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_a30_s3", "cov_turn_a30_s3.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "", 12875.4917,
     {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_lo140_s13", "cov_turn_lo140_s13.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     12771.1269, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_o16_s124", "cov_turn_o16_s124.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     12895.8566, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_gr_s111", "cov_turn_gr_s111.dat", 9, 1400, "", "GRADED=ITEM1-ITEM8;\nSC=ITEM9;\n", "", 23326.9089,
     {}, {Want::reaches, Want::skip, Want::skip, Want::reaches}, 0.01, nullptr, "8F1.0,F1.0"},
    // A sweep of 0/1 covariates with 12 to 56 ones in 1,400 cases (seeds 41 to 48), L-BFGS-B alone: with 24, 42
    // and 48 ones it said CONVERGED 15.22, 15.26 and 2.18 above R's maxima; the other five were right.
    {"cov_turn_sw12_s41", "cov_turn_sw12_s41.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     12726.3821, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_sw18_s42", "cov_turn_sw18_s42.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     12425.0581, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_sw24_s43", "cov_turn_sw24_s43.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     13561.3433, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_sw30_s44", "cov_turn_sw30_s44.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     12496.5570, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_sw36_s45", "cov_turn_sw36_s45.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     13132.1771, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_sw42_s46", "cov_turn_sw42_s46.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     12277.4400, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_sw48_s47", "cov_turn_sw48_s47.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     13198.2439, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    {"cov_turn_sw56_s48", "cov_turn_sw56_s48.dat", 9, 1400, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     12534.2511, {}, {Want::reaches, Want::skip, Want::skip, Want::skip}, 0.01, nullptr, "8F1.0,F1.0"},
    // Model 9 of the round with seed 182001 of the kinds cov and cov_turn (ten 2PL items, 1,200 cases, a covariate
    // drawn from t with 2 degrees of freedom, coded plus 50; cov_turn_cases.R): L-BFGS-B said CONVERGED at
    // 13264.348 with the effect -0.011 and no case beyond a turn, 54.2 above R's maximum, where the effect -0.141
    // turns the slopes for the 15 cases (1.25%) beyond t = 8 and UNCMIN and PSQP end. L-BFGS-B from the slopes
    // reflected at either end of the covariate reaches it.
    {"cov_turn_r182001_m9", "cov_turn_r182001_m9.dat", 11, 1200, "", "BINARY=ITEM1-ITEM10;\nPA=2P;\nSC=ITEM11;\n", "",
     13210.1446, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}, 0.01, nullptr, "10F1.0,F12.3"},
    // Model 40 of the round with seed 151518 (round151518_cases.R): L-BFGS-B's stop and PSQP's path from the
    // common start end at one maximum (3009.2190, R's polish keeps it), UNCMIN's path from the common start at R's
    // 0.47 lower, which L-BFGS-B's run keeps only where that path runs whatever PSQP's path ended at.
    {"round151518_m40", "round151518_m40.dat", 5, 500, "", "BINARY=ALL;\nPA=3P;\n", "", 3008.7457, {1, 5},
     {Want::reaches, Want::reaches, Want::reaches, Want::reaches}, 0.01},
    // Start values that drive a slope far out (steep_start_cases.R): with the slopes of items 1 and 2 one
    // parameter started at 20, L-BFGS-B, UNCMIN and PSQP said CONVERGED at 6384.721 with that slope at 33 to 80,
    // both items steps on the grid where the floor holds their responses (the EM refuses equalities); with item
    // 1's slope alone started at 20 each optimiser, the EM too, said CONVERGED at 6168.97 with the slope at 20 to
    // 80, a maximum of the floor's own (its profile rises by 0.09 toward slope 17, then falls by 123). The flatter
    // starts reach R's maxima.
    {"steep_tied20", "demo.dat", 10, 500, "", "BINARY=ALL;\nPA=2P;\n", "/CONSTRAINTS\nG1$1A1=G1$2A1=20*;\n/STATISTICS\nHS=NO;\n",
     5934.3450, {}, {Want::reaches, Want::refused, Want::reaches, Want::reaches}},
    {"steep_one20", "demo.dat", 10, 500, "", "BINARY=ALL;\nPA=2P;\n", "/CONSTRAINTS\nG1$1A1=20*;\n/STATISTICS\nHS=NO;\n",
     5933.9952, {}, {Want::reaches, Want::reaches, Want::reaches, Want::reaches}},
};
constexpr int OPTS[4] = {1, 2, 3, 7};

// Runs of the rounds' rows that end as the round found them (CONVERGED above
// R's maximum, or an asymptote short of its bound unmarked) until the
// estimation's continuation and its verdict are
// mended: named DISABLED_ so that
// they stand in the table, their expectation written, without failing it
// (--gtest_also_run_disabled_tests runs them). None at present: model 191 of
// seed 1102 from the EM's end with OPT=2, where L-BFGS-B from the EM's stop
// left item 4 on its bound (10160.772) 1.7e-5 above R's maximum just inside,
// now ends there with the EM's own extrapolated cycles (item 4 at 0.011).
// (Models 182 of seed 7373 and 872 of seed 1006, whose asymptote once ended
// unmarked just off the bound R's profile holds it on, reach that bound by
// the scoring steps onward from the stop and the run that polishes their end.)
const std::set<std::pair<std::string, int>> AWAITING_MEND = {};

std::string data_path(const std::string& f) {
  const std::string own = vt_test::source_path("tests/fixtures/optimiser_table/" + f);
  return vt_test::exists(own) ? own : vt_test::source_path("examples/" + f);
}

// -2 log L as the listing prints it (NaN when absent).
double listed_m2ll(const std::string& lst) {
  const std::string key = "-2 LOG LIKELIHOOD FUNCTION";
  const auto at = lst.find(key);
  if (at == std::string::npos) return NAN;
  return std::strtod(lst.c_str() + at + key.size(), nullptr);
}

// Items whose row of the estimates carries the bound mark.
std::set<int> bound_items(const std::string& lst) {
  std::set<int> items;
  for (const auto& l : vt_test::lines_of(lst)) {
    if (l.find('#') == std::string::npos) continue;
    std::istringstream in(l);
    int item = 0;
    std::string label;
    if (in >> item >> label && label.rfind("ITEM", 0) == 0) items.insert(item);
  }
  return items;
}

// The model's first optimiser that runs it: the one whose end point the
// check of the counted parameters takes.
bool first_run_of(const Model& m, int k) {
  for (int j = 0; j < k; ++j)
    if (m.want[j] != Want::refused && m.want[j] != Want::skip) return false;
  return m.want[k] != Want::refused && m.want[k] != Want::skip;
}

class OptimiserTable : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(OptimiserTable, ReachesTheMaximumOrSaysItDidNot) {
  const Model& m = MODELS[std::get<0>(GetParam())];
  const int opt = OPTS[std::get<1>(GetParam())];
  const Want want = m.want[std::get<1>(GetParam())];
  SCOPED_TRACE(std::string(m.name) + ", OPT=" + std::to_string(opt));
  vt_test::TempDir dir;
  vt_test::spit(dir.file(m.data), vt_test::slurp(data_path(m.data)));
  const std::string vars = std::to_string(m.vars);
  vt_test::spit(dir.file("t.inp"), std::string("/TITLE\n") + m.name + "\n/SPECIFICATION\nDATA='" + m.data +
                                       "';\nVARIABLES=" + vars + ";\nCASES=" + std::to_string(m.cases) +
                                       ";\nFORMAT=(" + (m.format != nullptr ? std::string(m.format) : vars + "F1.0") +
                                       ");\n" + m.data_lines + "/MODEL\n" + m.model +
                                       "ESTIMATION=MML;\n" + m.sections +
                                       "/TECHNICAL\nITERATIONS=1000;\nSE=YES;\nOPT=" + std::to_string(opt) +
                                       ";\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
  const std::string lst = vt_test::slurp(dir.file("t.out"));
  if (want == Want::refused) {
    EXPECT_EQ(res.status, 2) << res.out;
    EXPECT_EQ(lst.find("ESTIMATION CONVERGED"), std::string::npos) << lst;
    return;
  }
  ASSERT_EQ(res.status, 0) << res.out;
  const bool converged = lst.find("ESTIMATION CONVERGED AT") != std::string::npos;
  if (first_run_of(m, std::get<1>(GetParam()))) {
    // Every free parameter the listing counts moves -2 log L at the end
    // point, which is the listing's.
    const vt_held::run_check h = vt_held::check_model_file(dir.path(), "t.inp");
    EXPECT_EQ(h.status, 0) << h.console;
    ASSERT_EQ(h.ends.size(), 1u) << h.console;
    EXPECT_EQ(vt_held::faults(h.ends[0], lst), "");
    EXPECT_NEAR(h.ends[0].m2ll, listed_m2ll(lst), 0.0015);
  }
  const bool said_not = lst.find("ESTIMATION MAY NOT CONVERG AT") != std::string::npos ||
                        lst.find("ESTIMATION FAILED AFTER") != std::string::npos;
  EXPECT_NE(converged, said_not) << lst;
  const double got = listed_m2ll(lst);
  EXPECT_EQ(lst.find("NaN"), std::string::npos) << lst;
  if (want == Want::rising || want == Want::no_maximum) {
    EXPECT_FALSE(converged) << lst;
  }
  if (m.why != nullptr) {
    EXPECT_NE(lst.find(m.why), std::string::npos) << lst;
  } else {
    EXPECT_EQ(lst.find("NO FINITE MAXIMUM"), std::string::npos) << lst;
  }
  if (converged) {
    EXPECT_GE(got, 0.0) << lst;
    EXPECT_NEAR(got, m.m2ll, m.tol) << lst;
    EXPECT_EQ(bound_items(lst), m.bound) << lst;
  } else if (want == Want::rising) {
    EXPECT_NEAR(got, m.m2ll, 0.05) << lst;
    EXPECT_NE(lst.find("THE LIKELIHOOD IS FLAT OR STILL RISING ALONG DENSITY COEFFICIENT"), std::string::npos) << lst;
  } else if (want == Want::no_maximum) {
    EXPECT_GT(got, m.m2ll - 0.001) << lst;
    EXPECT_LT(got, m.m2ll + m.tol) << lst;
  } else {
    EXPECT_EQ(want, Want::honest) << "the run says it did not converge\n" << lst;
    // A stop at the maximum marks the asymptotes on their bound there, whatever its verdict.
    if (std::fabs(got - m.m2ll) <= m.tol) {
      EXPECT_EQ(bound_items(lst), m.bound) << lst;
    }
    // The reason is on the console as on the listing.
    EXPECT_NE(res.out.find("Estimation may not have converged"), std::string::npos) << res.out;
  }
  // Every optimiser shows its progress on the console, its method check and
  // its end line, once: the searches after its stop, which run the
  // optimisers' rows again, print none of these.
  const auto count = [&res](const std::string& line) {
    int n = 0;
    for (auto p = res.out.find(line); p != std::string::npos; p = res.out.find(line, p + 1)) ++n;
    return n;
  };
  const int general = count("End of Estimation using General Optimier"), em = count("End of Estimation using EM");
  const int general_check = count("General Optimizer Method Check Passed!");
  const int em_check = count("General EM Method Check Passed!") + count("General EM Method Check Failed! Exit!");
  if (opt == 1 || opt == 3) {
    EXPECT_NE(res.out.find("Iteration:   1 -2*Marginal Loglikelihood:"), std::string::npos) << res.out;
    EXPECT_EQ(general, 1) << res.out;
    EXPECT_EQ(em, 0) << res.out;
  } else if (opt == 7) {
    EXPECT_NE(res.out.find(" NITER ="), std::string::npos) << res.out;
    EXPECT_EQ(general + em, 0) << res.out;
  } else {
    EXPECT_EQ(em, 1) << res.out;
    EXPECT_EQ(general, 0) << res.out;
  }
  EXPECT_EQ(general_check, opt == 1 ? 1 : 0) << res.out;
  EXPECT_EQ(em_check, opt == 2 ? 1 : 0) << res.out;
}

// The verdict does not depend on SE=: on model 231 of the round of seed 6666,
// where the likelihood still rises along a density coefficient at the highest
// value found, a run without standard errors says so too. On ramsay_m170.dat
// with the default knots (ramsay_kn_ref.R) the Hessian of the items with the
// flat coefficients held is not positive definite either: the run with
// standard errors says so as well.
TEST(OptimiserVerdict, RisingDensityCoefficientWithoutStandardErrors) {
  struct Case {
    const char* data;
    int vars, cases;
    const char* density;
    double m2ll;
  };
  for (const Case& c : {Case{"round6666_m231.dat", 10, 500, "BS=2; KN=3;\n", 10183.4742},
                        Case{"ramsay_m170.dat", 5, 300, "BS=2;\n", 3299.1044}}) {
    for (const char* se : {"YES", "NO"}) {
      SCOPED_TRACE(std::string(c.data) + ", SE=" + se);
      vt_test::TempDir dir;
      vt_test::spit(dir.file("m.dat"), vt_test::slurp(data_path(c.data)));
      const std::string vars = std::to_string(c.vars);
      vt_test::spit(dir.file("t.inp"), "/TITLE\nrising\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=" + vars +
                                           ";\nCASES=" + std::to_string(c.cases) + ";\nFORMAT=(" + vars +
                                           "F1.0);\n/MODEL\nGRADED=ALL;\n" + c.density +
                                           "ESTIMATION=MML;\n/TECHNICAL\nITERATIONS=1000;\nSE=" + se +
                                           ";\nOPT=1;\n/END\n");
      const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
      ASSERT_EQ(res.status, 0) << res.out;
      const std::string lst = vt_test::slurp(dir.file("t.out"));
      EXPECT_NEAR(listed_m2ll(lst), c.m2ll, 0.05) << lst;
      EXPECT_NE(lst.find("ESTIMATION MAY NOT CONVERG AT"), std::string::npos) << lst;
      const std::string rising = "THE LIKELIHOOD IS FLAT OR STILL RISING ALONG DENSITY COEFFICIENT";
      const std::size_t at = lst.find(rising);
      ASSERT_NE(at, std::string::npos) << lst;
      // The coefficient is named by its own number (these models have at most
      // eight), not by its place among the item parameters before it.
      const int k = std::atoi(lst.c_str() + at + rising.size());
      EXPECT_GE(k, 1) << lst;
      EXPECT_LE(k, 8) << lst;
    }
  }
}

// A graded threshold held on its smallest gap over the one before moves with
// that one: the standard errors are those of the likelihood with the gap held
// (empty_category_cases.R: R's numerical Hessian of the other parameters),
// the held threshold marked and shown as BOUND.
TEST(OptimiserVerdict, GradedGapOnItsBoundIsHeldForTheStandardErrors) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.dat"), vt_test::slurp(data_path("empty_middle.dat")));
  vt_test::spit(dir.file("t.inp"), "/TITLE\ngap\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=5;\nCASES=500;\n"
                                   "FORMAT=(5F1.0);\n/MODEL\nGRADED=ALL;\nESTIMATION=MML;\n/TECHNICAL\n"
                                   "ITERATIONS=1000;\nSE=YES;\nOPT=1;\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("t.out"));
  EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
  EXPECT_NE(lst.find("A GRADED THRESHOLD 0.010 ABOVE THE ONE BEFORE"), std::string::npos) << lst;
  const auto lines = vt_test::lines_of(lst);
  std::size_t row = 0;
  while (row < lines.size() && lines[row].find("2  ITEM2      GRM") == std::string::npos) ++row;
  ASSERT_LT(row + 1, lines.size()) << lst;
  EXPECT_NE(lines[row].find("-0.035#"), std::string::npos) << lines[row];
  std::istringstream se(lines[row + 1]);
  std::string tag, held;
  double b1 = 0.0, b2 = 0.0, a = 0.0;
  se >> tag >> b1 >> b2 >> held >> a;
  EXPECT_EQ(tag, "s.e.");
  EXPECT_NEAR(b1, 0.1607, 0.002);
  EXPECT_NEAR(b2, 0.1237, 0.002);
  EXPECT_EQ(held, "BOUND");
  EXPECT_NEAR(a, 0.1634, 0.002);
}

// The data file of the folder (data_path) and a model file t.inp in dir: a
// binary model of vars items, the model's lines and sections, standard
// errors, 1000 iterations and optimiser opt.
void write_run(const vt_test::TempDir& dir, const char* title, const char* data, int vars, int cases,
               const std::string& model, const std::string& sections, int opt) {
  vt_test::spit(dir.file(data), vt_test::slurp(data_path(data)));
  const std::string v = std::to_string(vars);
  vt_test::spit(dir.file("t.inp"), std::string("/TITLE\n") + title + "\n/SPECIFICATION\nDATA='" + data +
                                       "';\nVARIABLES=" + v + ";\nCASES=" + std::to_string(cases) + ";\nFORMAT=(" +
                                       v + "F1.0);\n/MODEL\n" + model + "ESTIMATION=MML;\n" + sections +
                                       "/TECHNICAL\nITERATIONS=1000;\nSE=YES;\nOPT=" + std::to_string(opt) +
                                       ";\n/END\n");
}

// Start values given for every free parameter (the round's restarts, a
// user's values from an earlier run) may lie at a lower maximum than the one
// the program's own start reaches: the run also starts from its own start,
// keeps the higher maximum and says so when it was its own start's. A run
// with a start value missing starts from the values as given only. The
// correlation of two dimensions is given through VARIANCES ("F1,F2=v;"; MO=FU
// gives none). The R maxima as in the table.
TEST(OptimiserOwnStart, EveryStartValueGivenAlsoRunsFromTheProgramsOwnStart) {
  // Model 264's ends at R's higher maximum (the listing's B: the model's d is -B).
  const std::string m264_items =
      "/CONSTRAINTS\nG1$1B1=2.487*;\nG1$2B1=0.229*;\nG1$3B1=-1.260*;\nG1$4B1=-1.236*;\nG1$5B1=-0.573*;\n"
      "G1$6B1=-1.251*;\nG1$1A1=4.865*;\nG1$2A1=1.066*;\nG1$3A1=0.667*;\nG1$4A2=1.916*;\nG1$5A2=1.821*;\n"
      "G1$6A2=1.486*;\n";
  const std::string m3_all = ROUND2027_M3_EM_END;
  std::string m3_partial = m3_all;
  m3_partial.erase(m3_partial.find("G1$8A1=1.439*;\n"), std::string("G1$8A1=1.439*;\n").size());
  const std::string twodim = "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n";
  struct Case {
    const char* what;
    const char* data;
    int vars, cases;
    std::string model, sections;
    bool own_start;  // the run also starts from the program's own start
    bool kept;       // and keeps that end (the listing's line)
    double m2ll;     // -2 log L within 0.01 (NAN: not checked)
  };
  const Case cases[] = {
      {"partial credit, the EM's end", "round2027_m3.dat", 8, 500, "GP=ALL;\n", m3_all, true, true, 8552.6382},
      {"partial credit, one slope not given", "round2027_m3.dat", 8, 500, "GP=ALL;\n", m3_partial, false, false, NAN},
      {"two dimensions at the higher maximum", "round2027_m264.dat", 6, 800, twodim,
       "/VARIANCES\nF1,F2=0.286;\n" + m264_items + "/STATISTICS\nHS=NO;\n", true, false, 5677.6357},
      {"two dimensions, the correlation not given", "round2027_m264.dat", 6, 800, twodim,
       "/VARIANCES\nMO=FU;\n" + m264_items + "/STATISTICS\nHS=NO;\n", false, false, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    write_run(dir, "own start", c.data, c.vars, c.cases, c.model, c.sections, 1);
    const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("t.out"));
    EXPECT_EQ(res.out.find("L-BFGS-B from the program's own start") != std::string::npos, c.own_start) << res.out;
    const std::string line = "\n  THE PROGRAM'S OWN START REACHED A HIGHER MAXIMUM THAN THE START VALUES GIVEN, KEPT HERE\n";
    EXPECT_EQ(lst.find(line) != std::string::npos, c.kept) << lst;
    if (!std::isnan(c.m2ll)) {
      EXPECT_NEAR(listed_m2ll(lst), c.m2ll, 0.01) << lst;
      EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
    }
  }
}

// Lower maxima that no test at the stop sees: the run keeps the lowest end of
// the other gradient optimisers' paths (3PL) or of L-BFGS-B from an item
// near a step made twice as steep (two dimensions), reaches R's value
// (round9191_cases.R, round_merged_cases.R, lowmax_b_cases.R) and names the
// path in its note. Where every start value is given the paths start from the
// program's own start.
TEST(OptimiserOtherPaths, TheKeptEndIsRsMaximumAndItsNoteNamesThePath) {
  const std::string threepl = "BINARY=ALL;\nPA=3P;\n";
  struct Case {
    const char* data;
    int vars, cases;
    std::string model, sections;
    int opt;
    double m2ll;
    const char* note;
    bool may_say_not = false;  // at R's value the run may say it did not converge, with its reason
  };
  const Case cases[] = {
      {"round9191_m32.dat", 5, 300, threepl, "", 7, 1734.1183,
       "UNCMIN FROM THE COMMON START REACHED A HIGHER MAXIMUM, KEPT HERE"},
      {"round9191_m32.dat", 5, 300, threepl, ROUND9191_M32_OPT7_END, 7, 1734.1183,
       "UNCMIN FROM THE PROGRAM'S OWN START REACHED A HIGHER MAXIMUM, KEPT HERE"},
      {"round6060_m243.dat", 5, 1200, threepl, "", 1, 7545.1338,
       "PSQP FROM THE COMMON START REACHED A HIGHER MAXIMUM, KEPT HERE"},
      // Two dimensions: the ray about a point of the grid, tried before the
      // other paths, reaches R's value first; its slopes have no end there, so
      // the run may say that it did not converge (with its reason).
      {"round1234_m7.dat", 8, 300, "BINARY=ALL;\nPA=2P;\nITEM1-ITEM4 ON F1;\nITEM5-ITEM8 ON F2;\n",
       "/VARIANCES\nMO=FU;\n", 3, 2760.1716,
       "L-BFGS-B FROM WHERE AN ITEM STEEPENS ABOUT A POINT OF THE GRID REACHED A HIGHER MAXIMUM, KEPT HERE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " OPT=" + std::to_string(c.opt) + (c.sections.empty() ? "" : ", from its end"));
    vt_test::TempDir dir;
    write_run(dir, "other paths", c.data, c.vars, c.cases, c.model, c.sections, c.opt);
    const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("t.out"));
    if (c.may_say_not) {
      EXPECT_TRUE(lst.find("ESTIMATION CONVERGED AT") != std::string::npos ||
                  lst.find(": NOT A MAXIMUM") != std::string::npos)
          << lst;
    } else {
      EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
    }
    EXPECT_NEAR(listed_m2ll(lst), c.m2ll, 0.01) << lst;
    EXPECT_NE(lst.find(c.note), std::string::npos) << lst;
  }
}

// Ends on bounds after the EM: 3PL model 318 of the round with seed 4711.
// From the common start an EM whose item M-steps stop short of each item's
// maximum crawled: its criterion stopped it after 200 cycles at 3360.825131,
// with items 2 and 3 on their bound and 6 and 7 within reach
// (s4711_m318_common of round8080_cases.R: both on their bound lower -2 log L
// by 3.322e-4), a relative gradient of 3.2e-4 and no maximum: L-BFGS-B from
// that end falls to 3360.302. The EM now reaches that maximum itself within the
// 200 cycles, and the run converges there with the asymptotes of items 2, 3,
// 6, 7 and 8 on their bound, marked and held for the standard errors.
TEST(OptimiserBounds, TheEmReachesTheMaximumWithItsAsymptotesOnTheirBound) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.dat"), vt_test::slurp(data_path("round4711_m318.dat")));
  vt_test::spit(dir.file("t.inp"), "/TITLE\nm318\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=10;\nCASES=300;\n"
                                   "FORMAT=(10F1.0);\n/MODEL\nBINARY=ALL;\nPA=3P;\nESTIMATION=MML;\n/TECHNICAL\n"
                                   "ITERATIONS=200;\nSE=YES;\nOPT=2;\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("t.out"));
  EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
  EXPECT_NEAR(listed_m2ll(lst), 3360.302, 0.0015) << lst;
  EXPECT_EQ(bound_items(lst), (std::set<int>{2, 3, 6, 7, 8})) << lst;
  for (const char* item : {"  6  ITEM6      3PL    0.010#", "  7  ITEM7      3PL    0.010#", "  8  ITEM8      3PL    0.010#"})
    EXPECT_NE(lst.find(item), std::string::npos) << item << "\n" << lst;
}

// The (model, optimiser) runs of the table: those awaiting their mend, or the others (none skipped).
std::vector<std::tuple<int, int>> table_runs(bool awaiting) {
  std::vector<std::tuple<int, int>> runs;
  for (int i = 0; i < static_cast<int>(std::size(MODELS)); ++i)
    for (int k = 0; k < 4; ++k)
      if (MODELS[i].want[k] != Want::skip && (AWAITING_MEND.count({MODELS[i].name, OPTS[k]}) > 0) == awaiting)
        runs.emplace_back(i, k);
  return runs;
}

std::string run_name(const testing::TestParamInfo<std::tuple<int, int>>& i) {
  return std::string(MODELS[std::get<0>(i.param)].name) + "_opt" + std::to_string(OPTS[std::get<1>(i.param)]);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, OptimiserTable, testing::ValuesIn(table_runs(false)), run_name);
INSTANTIATE_TEST_SUITE_P(DISABLED_AwaitingMend, OptimiserTable, testing::ValuesIn(table_runs(true)), run_name);

}  // namespace
