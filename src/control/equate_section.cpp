// The EQUATE section. Its statements name the item parameter files of forms X
// and Y (XF, YF), their anchor items (XA, YA), the transformation (TR = MM, MS
// or LI) and the equating method (ME = IR or EQ); the run that follows equates
// the forms and ends.
#include "control/equate_section.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "control/errprint.h"
#include "control/run_outputs.h"
#include "control/sections.h"
#include "core/io.h"
#include "core/records.h"

namespace vt {
namespace {

// Keywords: the first two characters of a statement. The remaining slots of
// the table hold "XX", which is accepted and does nothing.
enum class eq_key { none, xf, yf, xa, ya, tr, me, xx };

eq_key keyword(std::string_view st) {
  const std::string_view k = st.substr(0, 2);
  if (k == "XF") return eq_key::xf;
  if (k == "YF") return eq_key::yf;
  if (k == "XA") return eq_key::xa;
  if (k == "YA") return eq_key::ya;
  if (k == "TR") return eq_key::tr;
  if (k == "ME") return eq_key::me;
  if (k == "XX") return eq_key::xx;
  return eq_key::none;
}

// A file name: the value up to its ';' with every quote dropped.
std::string file_name(std::string_view value) {
  if (!value.empty() && value.back() == ';') value.remove_suffix(1);
  std::string s;
  for (char c : value)
    if (c != '\'') s += c;
  return s;
}

}  // namespace

equate_settings parse_equate(int32_t nstmt, const int32_t* len, const char* text) {
  tech2.TRFLAG = 1;
  cpmode.MISCHR = "*";
  cspe.EQFRMX = fstr<256>::blanks();
  cspe.EQFRMY = fstr<256>::blanks();
  facinf.NFACTR = 0;
  equate_settings s;
  int32_t nerr = 0;
  const char* t = text;
  for (int32_t is = 1; is <= nstmt; ++is) {
    const int32_t n = std::max(len[is - 1], 0);
    const std::string_view st(t, static_cast<std::size_t>(n));
    t += n;
    if (print.IDEBUG >= 1) lst("(' LINE ',I2,1X,I4,'-',A)", is, n, std::string(st));
    const eq_key key = keyword(st);
    if (key == eq_key::none) {
      suberr(2, nerr, st, n);
      continue;
    }
    const std::size_t eq = st.find('=', 2);
    if (eq == std::string_view::npos) {
      suberr(1, nerr, st, n);
      continue;
    }
    const std::string_view value = st.substr(eq + 1);
    const std::string_view code = value.substr(0, 2);
    switch (key) {
      case eq_key::xf:
        s.xfile = file_name(value);
        if (file_named(s.xfile, "XF")) cspe.EQFRMX = s.xfile;
        break;
      case eq_key::yf:
        s.yfile = file_name(value);
        if (file_named(s.yfile, "YF")) cspe.EQFRMY = s.yfile;
        break;
      case eq_key::xa: s.xanchor = std::string(value); break;
      case eq_key::ya: s.yanchor = std::string(value); break;
      case eq_key::tr:
        if (code == "MM") s.transform = link_method::mean_mean;
        else if (code == "MS") s.transform = link_method::mean_sigma;
        else if (code == "LI") s.transform = link_method::linear;
        break;
      case eq_key::me:
        if (code == "IR") s.method = equate_method::irt;
        else if (code == "EQ") s.method = equate_method::eq;
        break;
      default: break;
    }
  }
  return s;
}

void subeqt(int32_t nstmt, const int32_t* len, const char* text, int32_t, const char*, bool& finali) {
  const equate_settings s = parse_equate(nstmt, len, text);
  finali = true;
  // A section with input errors equates nothing: the run ends on them.
  if (error.KILL > 0) return;
  // The equated forms' names are known now: the listing may be neither.
  plan_run_outputs();
  equate_run(s);
}

}  // namespace vt
