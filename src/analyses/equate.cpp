// IRT test equating: linking constants by the mean/mean and mean/sigma methods
// (Loyd and Hoover, 1980; Marco, 1977) and IRT true-score equating (Lord, 1980),
// the true score's theta found by Newton's method safeguarded by bisection.
#include "analyses/equate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "data/itempar_file.h"
#include "core/output_guard.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/openda.h"
#include "model/irt_model.h"

namespace vt {
namespace {

constexpr int XOUT_UNIT = 44;  // the equated X file
constexpr int YOUT_UNIT = 45;  // the equated Y file
constexpr int NEWTON_MAXIT = 500;
constexpr double NEWTON_TOL = f32(1e-6);
constexpr double BRACKET = 40.0;  // the root of a true score lies inside (-40, 40)

std::string label_of(const eq_form& f, int32_t k) {
  return std::string(f.labels.data() + 32 * static_cast<std::size_t>(k - 1), 32);
}
std::string label12(const eq_form& f, int32_t k) { return label_of(f, k).substr(0, 12); }

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Where a form file named in the model file is looked for: a name with a path
// as given, otherwise beside the listing and then beside the model file.
std::string form_path(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  const std::string near_listing = ufolder(listing_unit()) + name;
  if (uopen(ITEMPAR_UNIT, near_listing, OpenStatus::Old, Access::Stream) == 0) {
    uclose(ITEMPAR_UNIT);
    return near_listing;
  }
  const std::string near_model = testfl.CRTFIL.trim() + name;
  if (uopen(ITEMPAR_UNIT, near_model, OpenStatus::Old, Access::Stream) == 0) {
    uclose(ITEMPAR_UNIT);
    return near_model;
  }
  return near_listing;
}

[[noreturn]] void form_stop(const std::string& text) {
  lst("(/A)", text);
  vt_stop(text);
}

// A form the equating cannot take although the file is sound (a saved
// parameter file of items other than binary logistic ones, or the binary form
// of a saved file): the user named the wrong file, an input error. The listing
// names the reason and the run ends on input errors once both forms are read.
void form_refused(const std::string& text) {
  lst("(/A)", text);
  error.KILL = std::max(error.KILL, 1);
}

// A line of a form file that is no parameter line: longer than any (or
// without an end, as a device gives) or holding a NUL byte. The reading
// stopped there.
[[noreturn]] void not_a_form(const std::string& form, int32_t line, bool too_long, const std::string& path) {
  form_stop(" *** ERROR *** LINE " + std::to_string(line) + " OF THE ITEM PARAMETER FILE OF FORM " + form + " " +
            (too_long ? "IS LONGER THAN " + std::to_string(PARFILE_MAXLINE) + " CHARACTERS OR HAS NO END"
                      : "HOLDS A NUL BYTE") +
            "; IT IS NO PARAMETER FILE: " + path);
}

void default_labels(eq_form& f, int32_t n) {
  f.labels.assign(32 * static_cast<std::size_t>(n), ' ');
  for (int32_t k = 1; k <= n; ++k) {
    const std::string l = "ITEM" + std::to_string(k);
    std::memcpy(f.labels.data() + 32 * static_cast<std::size_t>(k - 1), l.data(), l.size());
  }
}

// A binary data file whose cases are the items: values 1, 2 (and 3 with four
// or more variables) are beta, alpha and c; a character variable gives the labels.
void read_pvb_form(const std::string& path, const std::string& form, eq_form& f) {
  std::vector<char> labels(32 * static_cast<std::size_t>(ITEMPAR_MAXLINES), ' ');
  std::vector<double> values;
  int32_t kind = -2, avail = dynam.LENIG, pos = 1;
  if (pspe.IDUNIT <= 0) pspe.IDUNIT = 9;
  const int32_t before = error.KILL;
  pspe.NNN = 0;
  openpa(kind, values, avail, LFALSE, pos, std::span<char>(labels), fstr<256>(path));
  if (kind == -2 || kind == 2 || error.KILL > before)
    form_stop(" *** ERROR *** THE ITEM PARAMETER FILE OF FORM " + form + " CANNOT BE READ: " + path);
  const int32_t n = std::max(pspe.NNN, 0), nv = std::max(datraw.NRAWVR, 0);
  default_labels(f, n);
  const std::size_t named = std::min<std::size_t>(static_cast<std::size_t>(pos - 1) / 32, n);
  for (std::size_t k = 0; k < named; ++k)
    std::memcpy(f.labels.data() + 32 * k, labels.data() + 32 * k, 32);
  std::vector<double> rec(static_cast<std::size_t>(std::max(nv, 3)), 0.0);
  for (int32_t k = 0; k < n; ++k) {
    std::fill(rec.begin(), rec.end(), 0.0);
    if (uread_rec(pspe.IDUNIT, std::span<double>(rec.data(), static_cast<std::size_t>(nv))) < 0)
      form_stop(" *** ERROR *** THE ITEM PARAMETER FILE OF FORM " + form + " CANNOT BE READ: " + path);
    f.beta.push_back(rec[0]);
    f.alpha.push_back(rec[1]);
    f.c.push_back(nv >= 4 ? rec[2] : 0.0);
  }
  uclose(pspe.IDUNIT);
}

void read_text_form(const std::string& path, const std::string& form, eq_form& f) {
  // The name as the model file gives it when the file lies beside the listing.
  const std::string folder = ufolder(listing_unit());
  lst("(' OUTFIL=',A)", folder);
  lst("(' DSN   =',A)", path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path);
  std::vector<itempar_item> items;
  int32_t bad = 0;
  std::vector<int32_t> whole;
  const itempar_status st = read_itempar(path, items, bad, &whole);
  if (st == itempar_status::cannot_open)
    form_stop(" *** ERROR *** THE ITEM PARAMETER FILE OF FORM " + form + " CANNOT BE OPENED: " + path);
  if (st == itempar_status::bad_number)
    form_stop(" *** ERROR *** BAD NUMBER IN LINE " + std::to_string(bad) + " OF THE ITEM PARAMETER FILE " + path);
  if (st == itempar_status::too_long || st == itempar_status::not_text)
    not_a_form(form, bad, st == itempar_status::too_long, path);
  if (items.empty())
    form_stop(" *** ERROR *** THE ITEM PARAMETER FILE OF FORM " + form + " GIVES NO ITEM: " + path);
  f.labels.assign(32 * items.size(), ' ');
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::memcpy(f.labels.data() + 32 * k, items[k].label.data(), std::min<std::size_t>(items[k].label.size(), 32));
    f.beta.push_back(items[k].beta);
    f.alpha.push_back(items[k].alpha);
    f.c.push_back(0.0);
  }
  for (std::size_t k = 0; k < items.size(); ++k) lst("(I4,2X,2F12.4)", k + 1, items[k].beta, items[k].alpha);
  for (const std::string& l : whole_number_note(whole, path)) lst_text(l);
}

// The saved parameter file of an estimation run (SAVE, text form): one-
// dimensional binary logistic items, each with threshold d and slope a of
// a theta - d, become the location beta = d / a, alpha = a and c its lower
// asymptote (0 when the file has none). False when the file is not one;
// refused (and true) when it is one of other items.
bool read_saved_form(const std::string& path, const std::string& form, eq_form& f, bool& refused) {
  saved_params p;
  int32_t bad = 0;
  const saved_status st = read_saved_params(path, p, bad);
  if (st == saved_status::too_long || st == saved_status::not_text)
    not_a_form(form, bad, st == saved_status::too_long, path);
  if (st != saved_status::ok && st != saved_status::bad_line) return false;
  p.items.resize(std::min(p.items.size(), static_cast<std::size_t>(std::max(p.ni, 0))));  // group 1's rows
  const std::string folder = ufolder(listing_unit());
  lst("(' OUTFIL=',A)", folder);
  lst("(' DSN   =',A)", path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path);
  if (st == saved_status::bad_line)
    form_stop(" *** ERROR *** LINE " + std::to_string(bad) + " OF THE SAVED PARAMETER FILE OF FORM " + form +
              " IS NOT AS ITS WRITER LAYS IT OUT: " + path);
  bool binary = p.m == 1;
  for (const auto& it : p.items)
    binary = binary && it.ncat == 2 && binary_response(item_kind_of(it.type)) && it.slope[0] != 0.0;
  if (!binary) {
    form_refused(" *** ERROR *** THE SAVED PARAMETER FILE OF FORM " + form + " HOLDS ITEMS OTHER THAN BINARY LOGISTIC" +
                 " ITEMS OF ONE DIMENSION WITH A SLOPE; ONLY SUCH ITEMS ARE EQUATED: " + path);
    refused = true;
    return true;
  }
  f.labels.assign(32 * p.items.size(), ' ');
  for (std::size_t k = 0; k < p.items.size(); ++k) {
    const saved_item& it = p.items[k];
    std::memcpy(f.labels.data() + 32 * k, it.label.data(), std::min<std::size_t>(it.label.size(), 32));
    f.beta.push_back(it.threshold[0] / it.slope[0]);
    f.alpha.push_back(it.slope[0]);
    f.c.push_back(it.asymptote);
  }
  for (int32_t k = 0; k < f.n(); ++k) lst("(I4,2X,2F12.4)", k + 1, f.beta[k], f.alpha[k]);
  return true;
}

// A form whose values no calibration gives is refused, naming the item,
// rather than equated into asterisks.
void check_form_values(const eq_form& f, const std::string& form, const std::string& path) {
  for (int32_t k = 0; k < f.n(); ++k) {
    const double v[2] = {f.beta[std::size_t(k)], f.alpha[std::size_t(k)]};
    if (!plausible_item(v, f.c[std::size_t(k)]))
      form_stop(" *** ERROR *** ITEM " + std::to_string(k + 1) + " OF FORM " + form + " " + ITEM_PLAUSIBLE_RANGE +
                ": " + path);
  }
}

// The form named; refused is set when the run must end on an input error
// (the listing names it) and the form is then empty.
eq_form read_form(const std::string& name, const std::string& form, std::string& path, bool& refused) {
  if (name.empty()) form_stop(" *** ERROR *** NO ITEM PARAMETER FILE IS NAMED FOR FORM " + form + ".");
  path = form_path(name);
  if (uopen(ITEMPAR_UNIT, path, OpenStatus::Old, Access::Stream) != 0)
    form_stop(" *** ERROR *** THE ITEM PARAMETER FILE OF FORM " + form + " IS NOT FOUND: " + path);
  uclose(ITEMPAR_UNIT);
  eq_form f;
  const parfile_form kind = parameter_file_form(path);
  if (kind == parfile_form::saved_binary) {
    form_refused(" *** ERROR *** THE ITEM PARAMETER FILE OF FORM " + form + " IS A SAVED PARAMETER FILE IN BINARY FORM" +
                 " (SAVE TYPE=PV), NO TEXT FILE; A FORM IS READ FROM THE TEXT FORM (TYPE=TEXT): " + path);
    refused = true;
    return f;
  }
  if (kind == parfile_form::binary_data) read_pvb_form(path, form, f);
  else if (!read_saved_form(path, form, f, refused)) read_text_form(path, form, f);
  if (refused) return eq_form{};
  check_form_values(f, form, path);
  return f;
}

bool same_path(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Opens an equated file unless it would replace an input or the listing.
bool open_equated(int unit, const std::string& name, const std::string& xpath, const std::string& ypath) {
  if (same_path(name, xpath) || same_path(name, ypath)) {
    lst("(' *** WARNING *** ',A,A)", name, " IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN");
    lst("(17X,A,A,A)", "(THE SAME FILE AS ", same_path(name, xpath) ? xpath : ypath, ")");
    return false;
  }
  if (!output_allowed(name, "equated file " + std::to_string(unit))) return false;
  if (uopen(unit, name, OpenStatus::New) != 0)
    form_stop(" *** ERROR *** THE EQUATED PARAMETER FILE CANNOT BE OPENED: " + name);
  uwrite(unit, ITEMPAR_HEADER);
  return true;
}

std::string f72(double v) { return fmt_F(v, 7, 2); }

// A row of the parameter tables: item i of X (a, b) beside item i of Y;
// blanks for a form that has no item i.
void table_row(int32_t i, bool hx, double xa, double xb, bool hy, double ya, double yb) {
  std::string l = "     " + fmt_I(i, 3) + " ";
  l += hx ? f72(xa) + "     " + f72(xb) : std::string(19, ' ');
  l += "     ";
  l += hy ? f72(ya) + "     " + f72(yb) : std::string(19, ' ');
  lst_text(trimmed(l));
}

void table_head(const char* title) {
  lst("(//5X,A)", title);
  lst("(5X,51('-'))");
  lst("(5X,'ITEM',4X,'X.a',9X,'X.b',9X,'Y.a',9X,'Y.b')");
  lst("(5X,51('-'))");
}

}  // namespace

// The equated file of a form: its name beside the listing.
std::string equated_name(const std::string& prefix, const std::string& form_name) {
  std::string base = form_name.substr(form_name.rfind('/') == std::string::npos ? 0 : form_name.rfind('/') + 1);
  base.erase(base.size() - std::min<std::size_t>(3, base.size()));
  return ufolder(listing_unit()) + prefix + base + "DAT";
}

void eqtlab(std::string_view list, const char* labels, int32_t n, int32_t* flags) {
  auto find = [&](const std::string& lab) -> int32_t {
    if (lab.empty()) return 0;
    for (int32_t k = 1; k <= n; ++k) {
      std::string_view l(labels + 32 * static_cast<std::size_t>(k - 1), 32);
      while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
      if (l == lab) return k;
    }
    return 0;
  };
  std::string cur;
  int32_t first = 0;  // the open range's first item
  for (char ch : list) {
    if (ch == '\'') continue;
    if (ch == ',' || ch == ';') {
      const int32_t k = find(cur);
      if (k > 0) {
        const int32_t lo = first > 0 ? std::min(first, k) : k, hi = first > 0 ? std::max(first, k) : k;
        for (int32_t i = lo; i <= hi; ++i) flags[i - 1] = i;
      }
      first = 0;
      cur.clear();
    } else if (ch == '-') {
      first = find(cur);
      cur.clear();
    } else if (cur.size() < 32) {
      cur += ch;
    }
  }
}

anchor_stats anchor_statistics(const eq_form& f, const int32_t* flags) {
  anchor_stats s;
  double sb = 0, sbb = 0, sa = 0, saa = 0;
  for (int32_t k = 0; k < f.n(); ++k) {
    if (flags[k] == 0) continue;
    ++s.n;
    sb += f.beta[k];
    sbb += f.beta[k] * f.beta[k];
    sa += f.alpha[k];
    saa += f.alpha[k] * f.alpha[k];
  }
  if (s.n == 0) return s;
  const double n = s.n;
  s.mean_beta = sb / n;
  s.mean_alpha = sa / n;
  s.sd_beta = std::sqrt(std::max(0.0, n * sbb - sb * sb)) / n;
  s.sd_alpha = std::sqrt(std::max(0.0, n * saa - sa * sa)) / n;
  return s;
}

link_constants link_mean_mean(const anchor_stats& x, const anchor_stats& y) {
  link_constants l;
  l.A = x.mean_alpha / y.mean_alpha;
  l.B = y.mean_beta - l.A * x.mean_beta;
  return l;
}

link_constants link_mean_sigma(const anchor_stats& x, const anchor_stats& y) {
  link_constants l;
  l.A = y.sd_beta / x.sd_beta;
  l.B = y.mean_beta - l.A * x.mean_beta;
  return l;
}

link_constants link_chosen(link_method m, const anchor_stats& x, const anchor_stats& y) {
  link_constants l;
  if (m == link_method::mean_mean) {
    l = link_mean_mean(x, y);
  } else if (m == link_method::mean_sigma) {
    l = link_mean_sigma(x, y);
  } else {
    l.A = y.sd_beta / x.sd_beta;
    l.B = (y.mean_beta * x.sd_beta - x.mean_beta * y.sd_beta) / x.sd_beta;
  }
  // Stored as floats: g++ 12 at -O2 and above was seen to drop the plain
  // double-float-double round trip of these members.
  const volatile float a = static_cast<float>(l.A), b = static_cast<float>(l.B);
  l.A = a;
  l.B = b;
  return l;
}

void eqtirf(double a, double b, double c, double theta, double& P, double& dP) {
  const double e = std::exp(a * (theta - b));
  P = c + (1.0 - c) * e / (1.0 + e);
  dP = a * (P - c) * (1.0 - P) / (1.0 - c);
}

double true_score(const eq_form& f, double theta) {
  double t = 0.0;
  for (int32_t i = 0; i < f.n(); ++i) {
    double p, dp;
    eqtirf(f.alpha[i], f.beta[i], f.c[i], theta, p, dp);
    t += p;
  }
  return t;
}

bool true_score_has_theta(const eq_form& x, int32_t k) {
  // The true score runs from the sum of the lower asymptotes (theta to minus
  // infinity) to the number of items (theta to infinity), both excluded.
  float cs = 0.0f;
  for (int32_t i = 0; i < x.n(); ++i) cs += static_cast<float>(x.c[i]);
  return static_cast<float>(k) > cs && k < x.n();
}

void true_score_thetas(const eq_form& x, double* th) {
  const int32_t n = x.n();
  th[0] = EQ_THETA_LOW;
  for (int32_t k = 1; k <= n; ++k) {
    if (!true_score_has_theta(x, k)) {
      th[k] = k == n ? EQ_THETA_HIGH : EQ_THETA_LOW;
      continue;
    }
    double theta = 2.0, lo = -BRACKET, hi = BRACKET;
    for (int it = 0; it < NEWTON_MAXIT; ++it) {
      double T = 0.0, dT = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        double p, dp;
        eqtirf(x.alpha[i], x.beta[i], x.c[i], theta, p, dp);
        T += p;
        dT += dp;
      }
      const double f = k - T;
      const double next = theta + f / dT;
      if (std::fabs(f) <= NEWTON_TOL) {  // the last update, as Newton's method takes it
        if (next > lo && next < hi) theta = next;
        break;
      }
      if (f > 0) lo = theta;  // the true score rises with theta
      else hi = theta;
      theta = next > lo && next < hi ? next : 0.5 * (lo + hi);
    }
    th[k] = theta;
  }
}

void equate_run(const equate_settings& s) {
  pspe.NNN = 0;
  std::string xpath, ypath;
  bool xrefused = false, yrefused = false;
  const eq_form X = read_form(s.xfile, "X", xpath, xrefused);
  const eq_form Y = read_form(s.yfile, "Y", ypath, yrefused);
  if (xrefused || yrefused) return;  // the run ends on the input errors listed
  const int32_t nx = X.n(), ny = Y.n();
  bool limits = true;
  for (const auto& [form, n] : {std::pair<const char*, int32_t>{"X", nx}, {"Y", ny}}) {
    if (n <= EQ_MAXITEMS) continue;
    lst("(/' *** ERROR *** FORM ',A,' HAS',I5,' ITEMS; AT MOST',I4,' ITEMS CAN BE EQUATED.')", form, n,
        EQ_MAXITEMS);
    error.KILL = std::max(error.KILL, 1);
    limits = false;
  }
  if (!limits) return;

  // Anchors.
  std::vector<int32_t> fx(static_cast<std::size_t>(nx), 0), fy(static_cast<std::size_t>(ny), 0);
  eqtlab(s.xanchor, X.labels.data(), nx, fx.data());
  eqtlab(s.yanchor, Y.labels.data(), ny, fy.data());
  std::vector<int32_t> ax, ay;  // anchors in item order
  for (int32_t k = 1; k <= nx; ++k)
    if (fx[k - 1] != 0) ax.push_back(k);
  for (int32_t k = 1; k <= ny; ++k)
    if (fy[k - 1] != 0) ay.push_back(k);
  if (ax.size() != ay.size()) {
    lst("(//A)", " NUMBER OF ANCHOR ITEMS ARE DIFFERENT BETWEEN TWO FORMS.  PROGRAM STOPPED.");
    vt_stop(" NUMBER OF ANCHOR ITEMS ARE DIFFERENT BETWEEN TWO FORMS.  PROGRAM STOPPED.");
  }
  if (ax.empty()) {
    lst("(//A)", " *** ERROR *** NO ANCHOR ITEM OF THE XA AND YA LISTS IS AN ITEM OF ITS FORM.  NOTHING IS EQUATED.");
    error.KILL = std::max(error.KILL, 1);
    return;
  }
  const int32_t na = static_cast<int32_t>(ax.size());

  // Assignments.
  lst("(//4X,'EQUATING ASSIGNMENTS')");
  lst("(/5X,'XFORM',20X,'ANCHOR ITEMS',20X,'YFORM')");
  lst("(3X,70('-'))");
  for (int32_t k = 1; k <= nx; ++k)
    if (fx[k - 1] == 0) lst("(5X,A12,I3)", label12(X, k), k);
  for (int32_t p = 0; p < na; ++p)
    lst("(22X,A12,I3,2X,I3,2X,A12)", label12(X, ax[p]), ax[p], ay[p], label12(Y, ay[p]));
  for (int32_t k = 1; k <= ny; ++k)
    if (fy[k - 1] == 0) lst("(56X,I3,2X,A12)", k, label12(Y, k));
  lst("(3X,70('-'))");

  // Anchor statistics and the linking constants.
  const anchor_stats sx = anchor_statistics(X, fx.data()), sy = anchor_statistics(Y, fy.data());
  lst("(5X,'MEAN',11X,F12.3,4X,F12.3,' with',I3,' items anchoring')", sx.mean_beta, sy.mean_beta, na);
  lst("(5X,'S.D.',11X,F12.3,4X,F12.3)", sx.sd_beta, sy.sd_beta);
  const link_constants mm = link_mean_mean(sx, sy), ms = link_mean_sigma(sx, sy);
  lst("(//8X,'MEAN/MEAN',5X,'MEAN/SIGMA')");
  // A constant the anchors cannot give (a division by zero) is not a number to print.
  auto f93 = [](double v) { return std::isfinite(v) ? fmt_F(v, 9, 3) : std::string("NOT VALID"); };
  lst_text("     A  " + f93(mm.A) + "      " + f93(ms.A));
  lst_text("     B  " + f93(mm.B) + "      " + f93(ms.B));
  const link_constants L = link_chosen(s.transform, sx, sy);
  if (!std::isfinite(L.A) || !std::isfinite(L.B) || L.A == 0.0) {
    lst("(//A)", " *** ERROR *** THE ANCHOR ITEMS GIVE NO LINKING CONSTANTS (A DIVISION BY ZERO).  NOTHING IS EQUATED.");
    error.KILL = std::max(error.KILL, 1);
    return;
  }
  const char* name = s.transform == link_method::mean_mean    ? "MEAN/MEAN "
                     : s.transform == link_method::mean_sigma ? "MEAN/SIGMA"
                                                              : "LINEAR    ";
  lst("(//5X,'TRANSFORMATION EQUATION (',A10,')')", name);
  lst("(5X,'Equated X.b = ',F6.3,'X.b + ',F6.3)", L.A, L.B);
  lst("(5X,'Equated X.a = X.a/',F6.3)", L.A);

  // The parameters before and after equating, and the equated files.
  const int32_t rows = std::max(nx, ny);
  table_head("ORIGINAL PARAMETER ESTIMATES");
  for (int32_t i = 1; i <= rows; ++i) {
    const bool hx = i <= nx, hy = i <= ny;
    table_row(i, hx, hx ? X.alpha[i - 1] : 0, hx ? X.beta[i - 1] : 0, hy, hy ? Y.alpha[i - 1] : 0,
              hy ? Y.beta[i - 1] : 0);
  }
  lst("(5X,51('-'))");
  const std::string xname = equated_name("X", s.xfile), yname = equated_name("Y", s.yfile);
  const bool wx = open_equated(XOUT_UNIT, xname, xpath, ypath);
  const bool wy = open_equated(YOUT_UNIT, yname, xpath, ypath);
  table_head("EQUATED PARAMETER ESTIMATES");
  for (int32_t i = 1; i <= rows; ++i) {
    const bool hx = i <= nx, hy = i <= ny;
    const double xa = hx ? X.alpha[i - 1] / L.A : 0, xb = hx ? L.B + L.A * X.beta[i - 1] : 0;
    table_row(i, hx, xa, xb, hy, hy ? Y.alpha[i - 1] : 0, hy ? Y.beta[i - 1] : 0);
    if (hx && wx) uwrite(XOUT_UNIT, itempar_line(label_of(X, i), xb, xa));
  }
  if (wy)
    for (int32_t i = 1; i <= ny; ++i) uwrite(YOUT_UNIT, itempar_line(label_of(Y, i), Y.beta[i - 1], Y.alpha[i - 1]));
  if (wx) uclose(XOUT_UNIT);
  if (wy) uclose(YOUT_UNIT);
  lst("(5X,51('-'))");

  // True-score equating: X-scale theta of each true score, the Y true score
  // at the same ability on the Y scale.
  std::vector<double> th(static_cast<std::size_t>(nx) + 1);
  true_score_thetas(X, th.data());
  std::vector<double> ty(static_cast<std::size_t>(nx) + 1, 0.0);
  bool finite = true;
  for (int32_t k = 0; k <= nx; ++k) {
    if (k >= 1) ty[k] = true_score(Y, L.A * th[k] + L.B);
    finite = finite && std::isfinite(th[k]) && std::isfinite(ty[k]) && std::isfinite(L.B + L.A * th[k]);
  }
  if (!finite) {
    lst("(//A/17X,A)", " *** WARNING *** THE TRUE SCORES ARE NOT FINITE (AN ITEM PARAMETER OF A FORM IS OUT OF",
        "RANGE); THE TRUE SCORE EQUATING TABLES ARE NOT VALID AND NOT PRINTED.");
    return;
  }
  lst("(//5X,'IRT TRUE SCORE EQUATING')");
  lst("(9X,'X',5X,'THETA',9X,'Y')");
  lst("(5X,25('-'))");
  for (int32_t k = 1; k <= nx; ++k) lst("(6X,I4,2X,F8.3,2X,F8.3)", k, th[k], ty[k]);
  lst("(5X,25('-'))");
  // The Y-scale theta of each X true score; a score no finite theta reaches
  // (at or below the lower asymptotes' sum, and the top score) has none.
  lst("(//' Y-SCALE THETA OF EACH X TRUE SCORE (A x THETA + B)')");
  lst("(1X,'X TRUE SCORE',5X,'Y THETA')");
  for (int32_t k = 0; k <= nx; ++k) {
    if (!true_score_has_theta(X, k)) lst("(' SCORE =',I5,5X,A)", k, "NO FINITE THETA");
    else lst("(' SCORE =',I5,5X,F9.4)", k, L.B + L.A * th[k]);
  }
  lst("(5X,25('-'))");
}

}  // namespace vt
