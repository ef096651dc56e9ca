#include "control/scanners.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "control/errprint.h"
#include "control/reader.h"
#include "core/io.h"
#include "core/records.h"

namespace vt {
namespace {

// Separator triples of getlab (first, second, end); 'T' stands for the word TO.
constexpr char CEND[9][3] = {{'T', ',', ')'}, {'T', ',', '='}, {'T', ',', ';'},
                             {'T', ';', ':'}, {',', ';', '='}, {',', ',', ';'},
                             {')', ',', ';'}, {'+', '-', ';'}, {'=', '*', ';'}};

char upcase(char ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch + nlist1.ICASE) : ch;
}

bool isdig(char ch) { return ch >= '0' && ch <= '9'; }

// Character at 1-based position k of text; a blank outside it.
char at(std::string_view text, int32_t k) {
  return (k >= 1 && k <= static_cast<int32_t>(text.size())) ? text[k - 1] : ' ';
}

// The entry of the label table whose name is the m characters of lab, 0 when none.
int32_t find_label(const char* labels, int32_t nlab, const char* lab, int32_t m) {
  if (m <= 0) return 0;
  for (int32_t j = 1; j <= nlab; ++j) {
    const char* e = labels + 32 * (j - 1);
    if (nblank(std::string_view(e, 32), 32) == m && std::memcmp(e, lab, m) == 0) return j;
  }
  return 0;
}

}  // namespace

void getkey(fstr<2>& key, int32_t& pos, int32_t errarg, bool& flag) {
  const auto& st = clist1.STMT;
  const int32_t n = nlist1.NSTLEN;
  flag = false;
  if (pos >= n) return;
  key.at1(1) = st.at1(pos);
  key.at1(2) = st.at1(pos + 1);
  auto equal_in_value = [&] {
    glberr(15, errarg, st.view(), n);
    pos = n;
  };
  if (key.at1(1) == '=' || key.at1(2) == '=') return equal_in_value();
  if (key.at1(2) == ';') {
    pos += 1;
    flag = true;
    return;
  }
  for (int32_t k = pos + 2; k <= n; ++k) {
    char ch = st.at1(k);
    if (ch == ';') {
      flag = true;
      pos = k;
      return;
    }
    if (ch == ',') {
      pos = k;
      return;
    }
    if (ch == '=') return equal_in_value();
  }
  pos = n;
}

void getval(int32_t& pos, int32_t end, int32_t& ival, double& frac, std::string_view text,
            int32_t& status, char c1, char c2, char c3, int32_t mode) {
  end = std::min<int32_t>(end, static_cast<int32_t>(text.size()));
  const int32_t start = pos;
  ival = 0;
  frac = 0.0;
  bool neg = false, point = false, over = false, eneg = false;
  int32_t e = 0;
  double scale = 1.0;
  auto echo = [&] { return std::string_view(text).substr(std::max(start - 1, 0)); };
  auto echolen = [&] { return end - start + 1; };

  int32_t k = pos;
  if (at(text, k) == '+') {
    ++k;
  } else if (at(text, k) == '-') {
    neg = true;
    ++k;
    if (at(text, k) == '+') ++k;
  }
  const int32_t first = k;

  // A separator at kk ends the scan: sets the status and the stop position.
  int32_t stop = -1;
  auto separator = [&](int32_t kk) {
    char ch = at(text, kk);
    if (ch == c3) {
      status = ST_END;
      stop = kk;
    } else if (ch == c2) {
      if (ch == ',' && at(text, kk + 1) == c3) {
        status = ST_END;
        stop = kk + 1;
      } else {
        status = ST_SECOND;
        stop = kk;
      }
    } else if (ch == c1) {
      status = ST_FIRST;
      stop = kk;
    }
    return stop >= 0;
  };
  auto syntax_error = [&](int32_t kk) {
    status = ST_NAME;
    pos = kk;
    glberr(4, 0, echo(), echolen());
  };

  for (; k <= end; ++k) {
    if (separator(k)) break;
    char ch = at(text, k);
    if (isdig(ch)) {
      int32_t d = ch - '0';
      if (!point) {
        if (ival < 214748364) {
          ival = 10 * ival + d;
        } else if (ival == 214748364) {
          ival = 2147483640 + std::min(d, 7);
          if (d >= 8) over = true;
        } else {
          over = true;
        }
      } else {
        scale *= 10.0;
        frac += d / scale;
      }
    } else if (ch == '.' && !point) {
      point = true;
    } else if (ch == '*' || k == end) {
      // ignored
    } else if (ch == '-' && c1 == 'T') {
      status = ST_FIRST;  // X-Y is read like X TO Y
      stop = k;
      break;
    } else {
      status = ST_NAME;
      if (mode >= 1000) {
        stop = k;
        break;
      }
      if (ch != 'E' && ch != 'D') return syntax_error(k);
      // Exponent: an optional sign, then digits up to a separator.
      int32_t j = k + 1;
      if (at(text, j) == '+') {
        ++j;
      } else if (at(text, j) == '-') {
        eneg = true;
        ++j;
      }
      for (; j <= end; ++j) {
        if (separator(j)) break;
        char dj = at(text, j);
        if (isdig(dj)) e = 10 * std::min(e, 9) + (dj - '0');
        else if (j != end) return syntax_error(j);
      }
      k = j;
      break;
    }
  }
  // k is one past end when the text ran out.
  const int32_t kstop = (stop >= 0) ? stop : k;
  if (stop < 0) {
    status = ST_END;
    stop = end;
  }

  // A whole number beyond the integer range, written in full or in exponent
  // form, is refused with the range named: it would otherwise come back as
  // its integer part 0 (the whole value travels in frac). It comes back at
  // the limit so that a keyword's own range check names that range too.
  const bool whole = mode % 100 >= 10;
  auto whole_out_of_range = [&](bool negative) {
    glberr(16, 0, echo(), echolen());
    ival = negative && mode % 10 == 0 ? -2147483647 : 2147483647;
    frac = 0.0;
  };
  if (over && whole) {
    whole_out_of_range(neg);
  } else if (over) {
    glberr(14, 0, echo(), echolen());
  } else {
    if (kstop == first) {
      if (mode % 1000 >= 900) ival = 9999;
      else if (mode % 1000 >= 100) ival = 1;
    }
    if (e != 0) {
      const double p = std::pow(10.0, e);
      if (!eneg) {
        const double x = p * (static_cast<double>(ival) + frac);
        if (x > 2147483647.0 && whole) {
          whole_out_of_range(neg);
          pos = stop;
          return;
        } else if (x > 2147483647.0) {
          ival = 0;
          frac = x;
        } else {
          ival = static_cast<int32_t>(x);
          frac = x - ival;
        }
      } else {
        // In double precision: p can be far beyond the integer range.
        frac = (std::fmod(static_cast<double>(ival), p) + frac) / p;
        ival = static_cast<int32_t>(std::trunc(ival / p));
      }
    }
    if (whole && frac != 0.0) {
      frac = 0.0;
      lst("(' *** NOTE *** THE FRACTIONAL PART OF THIS NUMBER IS IGNORED--')");
      const int32_t nend = std::min(kstop - 1, end);
      std::string num;
      for (int32_t j = start; j <= nend; ++j) num.push_back(at(text, j));
      for (std::size_t j = 0; j < num.size(); j += 70) lst("(14X,A)", num.substr(j, 70));
    }
    switch (mode % 10) {
      case 1:
        if (neg) glberr(13, 0, echo(), echolen());
        break;
      case 2:
        if (neg || (ival == 0 && frac == 0.0)) glberr(12, 0, echo(), echolen());
        break;
      case 3:
        if (neg || ival != 0 || frac == 0.0) glberr(11, 0, echo(), echolen());
        break;
      default:
        if (neg) {
          ival = -ival;
          frac = -frac;
        }
    }
  }
  pos = stop;
}

void getlab(const char* labels, int32_t nlab, std::string_view text, int32_t len, int32_t mode,
            int32_t& pos, int32_t& type, int32_t& index, int32_t& status) {
  const char* sep = CEND[std::clamp(mode, 1, 9) - 1];
  const char s1 = sep[0], s2 = sep[1], s3 = sep[2];
  auto fail = [&] {
    glberr(1, 0, text, len);
    type = 0;
    status = ST_END;  // nothing more of this list can be read
  };
  if (nlab < 1) return fail();

  // The label: quotes dropped, ended by ',', '-' or ';', upper case.
  char lab[32];
  int32_t where[32];  // position in text of each kept character
  int32_t m = 0;
  const int32_t n = std::min(len - pos, 32);
  int32_t q = pos;
  for (int32_t i = 0; i < n; ++i, ++q) {
    char ch = at(text, q);
    if (ch == '\'') continue;
    if (ch == ',' || ch == '-' || ch == ';') break;
    where[m] = q;
    lab[m++] = upcase(ch);
  }
  int32_t j = find_label(labels, nlab, lab, m);
  // "V2 TO V7" arrives as V2TOV7: when the whole text is no label, a TO whose
  // left part is a label ends the label there.
  if (j == 0 && s1 == 'T') {
    for (int32_t i = 1; i + 1 < m && j == 0; ++i) {
      if (lab[i] == 'T' && lab[i + 1] == 'O') {
        j = find_label(labels, nlab, lab, i);
        if (j != 0) q = where[i];
      }
    }
  }
  if (j == 0) return fail();

  const char ch = at(text, q);
  if (q >= len || ch == s3) {
    status = ST_END;
  } else if (ch == s2) {
    if (ch == ',' && at(text, q + 1) == s3) {
      ++q;
      status = ST_END;
    } else {
      status = ST_SECOND;
    }
  } else if (ch == s1) {
    status = ST_FIRST;
  } else if (ch == '-' && s1 == 'T') {
    status = ST_FIRST;
  } else {
    return fail();
  }
  pos = q;
  const int32_t nraw = datraw.NRAWVR;
  if (j <= nraw + 1) {
    type = 1;
    index = (j == nraw + 1) ? 999 : j;
  } else {
    type = 2;
    index = j - nraw - 1;
  }
}

void gettoo(const char* labels, int32_t nlab, std::string_view text, int32_t len, int32_t mode,
            int32_t& pos, int32_t& type, int32_t& index, int32_t& index2, int32_t& status) {
  getlab(labels, nlab, text, len, mode, pos, type, index, status);
  index2 = index;
  if (type == 0 || index <= 0 || status != ST_FIRST || error.KILL > 0) return;
  pos += (at(text, pos) == 'T') ? 2 : 1;
  int32_t type2 = 0;
  getlab(labels, nlab, text, len, mode, pos, type2, index2, status);
  if (error.KILL > 0) {
    type = 0;
    return;
  }
  int32_t code = 0;
  if (status == ST_FIRST) code = 8;
  else if (type2 != type) code = 9;
  else if (index2 < index) code = 10;
  if (code != 0) {
    glberr(code, 0, text, len);
    type = 0;
  }
}

bool take_quadrature_bound(double b) {
  if (!(b <= MAX_QBOUND)) return value_in_range(b, 0.0, MAX_QBOUND, "THE QUADRATURE BOUND DE=");
  if (b > 0.0 && b <= MAX_QBOUND) {
    irtspe.QBOUND = b;
    irtspe.DEBOUND = b;
    return true;
  }
  std::string v = fmt_G(b, 12, 4);
  v.erase(0, v.find_first_not_of(' '));
  v.erase(v.find_last_not_of(' ') + 1);
  lst_text(" *** ERROR *** THE QUADRATURE BOUND DE= MUST BE POSITIVE; " + v + " IS REFUSED.");
  error.KILL = std::max(error.KILL, 1);
  return false;
}

}  // namespace vt
