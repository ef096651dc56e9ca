// Test equating of two forms X and Y under the three-parameter logistic model:
// anchor items, linking constants by mean/mean and mean/sigma, the equated item
// parameter files and the IRT true-score equating table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// The transformation that maps the X scale onto the Y scale (the codes are
// those of the TR statement).
enum class link_method : int32_t { none = 0, mean_mean = 1, mean_sigma = 2, linear = 3 };
// The equating method of the ME statement (read, used by nothing).
enum class equate_method : int32_t { none = 0, irt = 1, eq = 2 };

constexpr int32_t EQ_MAXITEMS = 200;  // items of one form at most
constexpr double EQ_THETA_LOW = -9.0;   // theta of true scores with no finite theta, below
constexpr double EQ_THETA_HIGH = 9.0;   // and above

// What the EQUATE section asks for.
struct equate_settings {
  link_method transform = link_method::none;
  equate_method method = equate_method::none;
  std::string xfile, yfile;      // the forms' item parameter files, as named
  std::string xanchor, yanchor;  // the anchor lists up to their ';' (empty: none)
};

// One form: labels (32 characters each, blank padded) and per item beta
// (location), alpha (slope) and c (lower asymptote).
struct eq_form {
  std::vector<char> labels;
  std::vector<double> beta, alpha, c;
  int32_t n() const { return static_cast<int32_t>(beta.size()); }
};

// Marks the anchors named in an anchor list: "label" marks that item,
// "first-last" every item from first to last; labels are separated by ","
// and the list ends with ";"; quotes are skipped; a label that is no item's
// marks nothing. flags[k-1] = k for a marked item k (others untouched).
void eqtlab(std::string_view list, const char* labels, int32_t n, int32_t* flags);

// Mean and standard deviation (divisor n) of beta and alpha over the flagged items.
struct anchor_stats {
  int32_t n = 0;
  double mean_beta = 0.0, sd_beta = 0.0, mean_alpha = 0.0, sd_alpha = 0.0;
};
anchor_stats anchor_statistics(const eq_form& f, const int32_t* flags);

// Linking constants theta_Y = A theta_X + B.
struct link_constants {
  double A = 1.0, B = 0.0;
};
link_constants link_mean_mean(const anchor_stats& x, const anchor_stats& y);
link_constants link_mean_sigma(const anchor_stats& x, const anchor_stats& y);
// The pair the method chooses, rounded to single precision.
link_constants link_chosen(link_method m, const anchor_stats& x, const anchor_stats& y);

// Three-parameter logistic response function (no scaling constant) and its
// derivative with respect to theta.
void eqtirf(double a, double b, double c, double theta, double& P, double& dP);

// The equated file of a form: the listing's folder, the prefix ("X" or "Y"),
// then the form file's name with its last three characters replaced by "DAT".
std::string equated_name(const std::string& prefix, const std::string& form_name);

// Whether some finite theta has the true score k on form x: k above the sum
// of the lower asymptotes (summed in single precision) and below the top score.
bool true_score_has_theta(const eq_form& x, int32_t k);

// The X-scale theta of every true score: th[0..n] of the n items of form x;
// th[0] and scores at or below the sum of c take EQ_THETA_LOW, the score n
// takes EQ_THETA_HIGH (no finite theta reaches them), the others solve
// sum_i P_i(theta) = k by Newton's method from theta = 2 with a bisection
// fall-back that keeps each step inside the bracket of the root found so far.
void true_score_thetas(const eq_form& x, double* th);

// The true score of a form at theta.
double true_score(const eq_form& f, double theta);

// The whole equating run after the section was read: both forms are read, the
// tables printed and the equated files written beside the listing. Missing
// form files and unequal anchor counts stop the program; the item limits and a
// run without anchors are listing errors (the error count rises).
void equate_run(const equate_settings& s);

}  // namespace vt
