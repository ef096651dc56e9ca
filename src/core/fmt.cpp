// The listing formatter: a small interpreter of Fortran-style output formats.
//
// A format is parsed into a tree of items (data descriptors, position and text
// items, groups with repeat counts) and then run against the list of values.
//
// Rounding: every number is rounded half away from zero on the decimal expansion
// of the double it holds. The digits come from std::to_chars in scientific form
// with a precision, which yields the correctly rounded (and, with enough digits,
// the exact) decimal expansion, the digits snprintf("%.*e") gives on glibc, at
// a fraction of its cost. A value that is an exact binary half such as 0.125 therefore rounds
// up (F5.2 gives " 0.13"), while 2.675, stored as 2.67499999..., rounds down to
// 2.67 -- as the runtime libraries of Fortran compilers do.
#include "core/fmt.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vt {
namespace {

// ---------------------------------------------------------------------------
// Decimal digits

// A non-negative number as 0.dig x 10^exp (dig[0] != '0' unless zero).
struct Dec {
  std::string dig;
  int exp = 0;
  bool zero = false;
};

// Enough significant digits to hold the exact expansion of any double.
constexpr int kExactDigits = 800;

// The first `prec` significant digits of a (> 0, finite), correctly rounded.
Dec raw_digits(double a, int prec) {
  prec = std::clamp(prec, 1, kExactDigits);
  char buf[kExactDigits + 32];
  *std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific, prec - 1).ptr = '\0';
  Dec r;
  const char* q = buf;
  r.dig.push_back(*q++);
  if (*q == '.') {
    const char* e = ++q;
    while (*e >= '0' && *e <= '9') ++e;
    r.dig.append(q, e);
    q = e;
  }
  r.exp = std::atoi(q + 1) + 1;  // q points at 'e'
  return r;
}

// True when the digits from position n on read "5000...0": the printed digits
// were rounded, so whether the exact value lies above or below the half is
// only known from the exact expansion.
bool maybe_tie(const Dec& r, int n) {
  if (n < 0 || n >= static_cast<int>(r.dig.size()) || r.dig[n] != '5') return false;
  for (std::size_t i = static_cast<std::size_t>(n) + 1; i < r.dig.size(); ++i)
    if (r.dig[i] != '0') return false;
  return true;
}

// a (> 0, finite) times 10^scale, rounded half away from zero. With fixed set,
// n is the number of decimals kept; otherwise the number of significant digits.
Dec rounded(double a, int scale, bool fixed, int n) {
  Dec r = raw_digits(a, 40);
  int ndig = fixed ? r.exp + scale + n : n;
  if (ndig + 20 > static_cast<int>(r.dig.size())) r = raw_digits(a, ndig + 20);
  if (maybe_tie(r, ndig)) r = raw_digits(a, kExactDigits);
  r.exp += scale;
  if (ndig < 0) return Dec{"", 0, true};
  bool up = ndig < static_cast<int>(r.dig.size()) && r.dig[ndig] >= '5';
  r.dig.resize(static_cast<std::size_t>(ndig), '0');
  if (up) {
    int i = ndig - 1;
    while (i >= 0 && r.dig[i] == '9') r.dig[i--] = '0';
    if (i >= 0) {
      ++r.dig[i];
    } else {  // carried out of the first digit: 99.9 -> 100.
      if (!r.dig.empty()) r.dig.pop_back();
      r.dig.insert(r.dig.begin(), '1');
      ++r.exp;
    }
  }
  if (r.dig.empty()) return Dec{"", 0, true};
  return r;
}

std::string digits_at(const Dec& r, int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i)
    s += (r.zero || i < 0 || i >= static_cast<int>(r.dig.size())) ? '0' : r.dig[i];
  return s;
}

// ---------------------------------------------------------------------------
// Single fields

std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 1)), '*'); }

// Right-aligns s in w columns; asterisks when it does not fit; w == 0 keeps s.
std::string right(const std::string& s, int w) {
  if (w <= 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string sign_of(bool neg, bool plus) { return neg ? "-" : plus ? "+" : ""; }

std::string edit_nonfinite(double v, int w, bool plus) {
  if (std::isnan(v)) return right("NaN", w);
  std::string sg = sign_of(v < 0, plus);
  bool longform = w > 0 && w >= 8 + static_cast<int>(sg.size());
  return right(sg + (longform ? "Infinity" : "Inf"), w);
}

std::string edit_I(long long v, int w, int m, bool plus) {
  unsigned long long a = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  if (m == 0 && v == 0) return std::string(static_cast<std::size_t>(std::max(w, 0)), ' ');
  std::string dg = std::to_string(a);
  if (m > 0 && static_cast<int>(dg.size()) < m) dg.insert(0, static_cast<std::size_t>(m) - dg.size(), '0');
  return right(sign_of(v < 0, plus) + dg, w);
}

std::string exponent_fit(double v, int w, bool plus);

// The text of Fw.d with scale factor k (the value printed is v x 10^k), v
// finite, without the padding: longer than w when the value does not fit. A
// negative value that rounds to zero keeps its minus sign; a negative zero
// prints as zero.
std::string f_text(double v, int w, int d, int k, bool plus) {
  Dec r = v == 0 ? Dec{"", 0, true} : rounded(std::fabs(v), k, true, d);
  std::string ip = r.zero || r.exp <= 0 ? "" : digits_at(r, 0, r.exp);
  std::string fp = digits_at(r, r.exp, d);
  std::string sg = sign_of(v < 0, plus);
  std::string s = sg + (ip.empty() ? "0" : ip) + "." + fp;
  // The zero before the point is optional: dropped only when the field needs it.
  if (w > 0 && static_cast<int>(s.size()) > w && ip.empty() && d > 0) s = sg + "." + fp;
  return s;
}

// Fw.d. A value too wide for the field shows itself in the exponent form of
// the same width (as many significant digits as fit) rather than as asterisks.
std::string edit_F(double v, int w, int d, int k, bool plus) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w, plus);
  const std::string s = f_text(v, w, d, k, plus);
  if (w > 0 && static_cast<int>(s.size()) > w) return exponent_fit(k == 0 ? v : v * std::pow(10.0, k), w, plus);
  return right(s, w);
}

// Ew.d[Ee] (letter 'E'), Dw.d (letter 'D') with scale factor k, and ESw.d[Ee]
// (sci set: one non-zero digit before the point, scale factor ignored).
std::string edit_E(double v, int w, int d, int e, int k, char letter, bool plus, bool sci) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w, plus);
  if (d < 0) return stars(w);
  int nsig;
  if (sci) {
    nsig = d + 1;
    k = 1;
  } else if (k <= 0 && k > -d) {
    nsig = d + k;
  } else if (k > 0 && k < d + 2) {
    nsig = d + 1;
  } else {
    return stars(w);  // a scale factor out of range for this d
  }
  Dec r = v == 0 ? Dec{"", 0, true} : rounded(std::fabs(v), 0, false, nsig);
  int expo = r.zero ? 0 : r.exp - k;
  std::string mant;
  if (k > 0) {
    mant = digits_at(r, 0, k) + "." + digits_at(r, k, nsig - k);
  } else {
    mant = "0." + std::string(static_cast<std::size_t>(-k), '0') + digits_at(r, 0, nsig);
  }
  int ae = std::abs(expo);
  std::string es = expo < 0 ? "-" : "+";
  char buf[16];
  if (e > 0) {
    long limit = 1;
    for (int i = 0; i < e && limit <= 1000; ++i) limit *= 10;
    if (ae >= limit) return stars(w);
    std::string ds = std::to_string(ae);
    es = std::string(1, letter) + es + std::string(static_cast<std::size_t>(e) - ds.size(), '0') + ds;
  } else if (ae <= 999) {
    std::snprintf(buf, sizeof buf, ae <= 99 ? "%02d" : "%03d", ae);
    es = std::string(1, letter) + es + buf;
  } else {
    return stars(w);
  }
  std::string sg = sign_of(v < 0, plus);
  std::string s = sg + mant + es;
  if (w > 0 && static_cast<int>(s.size()) > w && k <= 0) s = sg + mant.substr(1) + es;
  // A three-digit exponent keeps its letter (without it "1.07-120" reads back
  // as 1.07): the mantissa gives up the digits the letter needs.
  const int over = static_cast<int>(s.size()) - w;
  if (w > 0 && over > 0 && e <= 0 && ae >= 100 && nsig - over >= std::max(k, 1))
    return edit_E(v, w, d - over, e, sci ? 0 : k, letter, plus, sci);
  return right(s, w);
}

// v (finite) in the exponent form of exactly w columns: ESw.d with the most
// decimals d that fit, "1E+06" without the point where none does, asterisks
// only when not even that fits.
std::string exponent_fit(double v, int w, bool plus) {
  const int sg = v < 0 || plus ? 1 : 0;
  const int d = w - sg - 6;  // sign, digit, point, d decimals, four exponent characters
  if (d >= 0) {
    std::string s = edit_E(v, w, d, 0, 1, 'E', plus, true);
    if (s[0] != '*') return s;  // else a three-digit exponent left no room for the point
  }
  std::string s = edit_E(v, 0, 0, 0, 1, 'E', plus, true);
  s.erase(s.find('.'), 1);
  return right(s, w);
}

// Gw.d[Ee]: fixed form with d significant digits and n trailing blanks (n = 4,
// or e+2) when 0.1 <= |v| < 10^d after rounding to d digits, and for zero;
// exponent form otherwise. The scale factor acts only in the exponent form.
std::string edit_G(double v, int w, int d, int e, int k, bool plus) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w, plus);
  int n = e > 0 ? e + 2 : 4;
  int decimals = -1;
  if (v == 0) {
    decimals = d - 1;
  } else if (d > 0) {
    Dec r = rounded(std::fabs(v), 0, false, d);
    if (r.exp >= 0 && r.exp <= d) decimals = d - r.exp;
  }
  if (decimals < 0) return edit_E(v, w, d, e, k, 'E', plus, false);
  if (w <= 0) return edit_F(v, 0, decimals, 0, plus);
  if (w - n < 1) return stars(w);
  std::string f = edit_F(v, w - n, decimals, 0, plus);
  if (f[0] == '*') return stars(w);
  return f + std::string(static_cast<std::size_t>(n), ' ');
}

// Aw: a longer text gives its leftmost w characters, a shorter one is
// right-aligned. w < 0 (plain A) writes the text as it stands.
std::string edit_A(std::string_view s, int w) {
  if (w < 0) return std::string(s);
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + std::string(s);
}

std::string edit_L(bool v, int w) { return right(v ? "T" : "F", std::max(w, 1)); }

// ---------------------------------------------------------------------------
// Format parsing

struct Node {
  enum class Type { Data, Text, X, T, TL, TR, Slash, Colon, Sign, Blank, Scale, Group };
  Type type = Type::Text;
  int rep = 1;
  char code = 0;  // Data: I F E D G A L, or S for ES; Sign: P (SP), S (SS or S)
  int w = -1, d = -1, e = -1;  // d holds m of Iw.m
  int n = 0;  // X/TL/TR count, T column, scale factor
  std::string text;
  std::vector<Node> kids;
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::vector<Node> parse() {
    if (peek() == '(') {
      ++p_;
      auto items = list(true);
      if (peek() == '\0') return items;
      p_ = 0;  // more follows the first group: the outer parentheses are absent
    }
    return list(false);
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;

  [[noreturn]] void fail(const char* what) const {
    throw std::invalid_argument("format error (" + std::string(what) + ") at column " +
                                std::to_string(p_ + 1) + " of \"" + std::string(s_) + "\"");
  }
  char peek() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    if (p_ >= s_.size()) return '\0';
    char c = s_[p_];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  bool digit_next() {
    char c = peek();
    return c >= '0' && c <= '9';
  }
  int number() {
    if (!digit_next()) fail("number expected");
    long v = 0;
    while (digit_next()) {
      v = v * 10 + (s_[p_++] - '0');
      if (v > 100000000) fail("number too large");
    }
    return static_cast<int>(v);
  }
  int opt_number(int dflt) { return digit_next() ? number() : dflt; }

  std::string quoted() {
    char q = s_[p_++];
    std::string t;
    for (;;) {
      if (p_ >= s_.size()) fail("unclosed text");
      char c = s_[p_++];
      if (c == q) {
        if (p_ < s_.size() && s_[p_] == q) {
          t += q;
          ++p_;
          continue;
        }
        return t;
      }
      t += c;
    }
  }

  Node data(char code) {
    Node nd;
    nd.type = Node::Type::Data;
    nd.code = code;
    switch (code) {
      case 'A':
        nd.w = digit_next() ? number() : -1;
        if (nd.w == 0) nd.w = -1;
        break;
      case 'I':
        nd.w = number();
        if (peek() == '.') {
          ++p_;
          nd.d = number();
        }
        break;
      case 'L':
        nd.w = number();
        break;
      case 'F':
      case 'D':
      case 'E':
      case 'S':
      case 'G':
        nd.w = number();
        if (peek() != '.') fail("'.d' expected");
        ++p_;
        nd.d = number();
        if (code != 'F' && code != 'D' && peek() == 'E') {
          std::size_t save = p_;
          ++p_;
          if (digit_next()) nd.e = number();
          else p_ = save;  // an E descriptor that follows without a comma
        }
        break;
      default:
        fail("unknown descriptor");
    }
    return nd;
  }

  Node simple(Node::Type t, int n = 0) {
    Node nd;
    nd.type = t;
    nd.n = n;
    return nd;
  }

  // One item that starts with a letter (no count before it).
  Node letter_item(char c) {
    ++p_;
    switch (c) {
      case 'T': {
        char c2 = peek();
        if (c2 == 'L' || c2 == 'R') {
          ++p_;
          return simple(c2 == 'L' ? Node::Type::TL : Node::Type::TR, number());
        }
        return simple(Node::Type::T, number());
      }
      case 'S': {
        Node nd = simple(Node::Type::Sign);
        nd.code = 'S';
        char c2 = peek();
        if (c2 == 'P' || c2 == 'S') {
          ++p_;
          nd.code = c2;
        }
        return nd;
      }
      case 'B': {
        char c2 = peek();
        if (c2 != 'N' && c2 != 'Z') fail("BN or BZ expected");
        ++p_;
        return simple(Node::Type::Blank);
      }
      case 'X':
        return simple(Node::Type::X, 1);
      case 'E':
        if (peek() == 'S') {
          ++p_;
          return data('S');
        }
        return data('E');
      case 'I':
      case 'F':
      case 'D':
      case 'G':
      case 'A':
      case 'L':
        return data(c);
      default:
        --p_;
        fail("unknown descriptor");
    }
  }

  std::vector<Node> list(bool inner) {
    std::vector<Node> items;
    for (;;) {
      char c = peek();
      if (c == '\0') {
        if (inner) fail("missing ')'");
        return items;
      }
      if (c == ')') {
        if (!inner) fail("unbalanced ')'");
        ++p_;
        return items;
      }
      if (c == ',') {
        ++p_;
        continue;
      }
      items.push_back(item(c));
    }
  }

  Node item(char c) {
    if (c == '+' || c == '-') {  // kP with a signed k
      ++p_;
      int k = number();
      if (peek() != 'P') fail("P expected after a signed number");
      ++p_;
      return simple(Node::Type::Scale, c == '-' ? -k : k);
    }
    if (c >= '0' && c <= '9') {
      int n = number();
      char c2 = peek();
      if (c2 == 'P') {
        ++p_;
        return simple(Node::Type::Scale, n);
      }
      if (c2 == 'X') {
        ++p_;
        return simple(Node::Type::X, n);
      }
      if (c2 == 'H') {  // nH text: the next n characters as they stand
        ++p_;
        if (p_ + static_cast<std::size_t>(n) > s_.size()) fail("short H text");
        Node nd;
        nd.text = std::string(s_.substr(p_, static_cast<std::size_t>(n)));
        p_ += static_cast<std::size_t>(n);
        return nd;
      }
      if (n == 0) fail("zero repeat count");
      if (c2 == '\0') fail("item expected after a count");
      Node nd = item(c2);
      if (nd.type == Node::Type::Data || nd.type == Node::Type::Group ||
          nd.type == Node::Type::Slash || nd.type == Node::Type::Text) {
        nd.rep = n;
        return nd;
      }
      fail("this item takes no repeat count");
    }
    if (c == '(') {
      ++p_;
      Node nd;
      nd.type = Node::Type::Group;
      nd.kids = list(true);
      return nd;
    }
    if (c == '\'' || c == '"') {
      Node nd;
      nd.text = quoted();
      return nd;
    }
    if (c == '/') {
      ++p_;
      return simple(Node::Type::Slash);
    }
    if (c == ':') {
      ++p_;
      return simple(Node::Type::Colon);
    }
    return letter_item(c);
  }
};

// ---------------------------------------------------------------------------
// Running a format

class Runner {
 public:
  explicit Runner(const FArgs& args) : args_(args) {}

  std::vector<std::string> run(const std::vector<Node>& top) {
    // Reversion restarts at the last group of the top level, or at the start.
    std::size_t rev = 0;
    for (std::size_t i = 0; i < top.size(); ++i)
      if (top[i].type == Node::Type::Group) rev = i;
    std::size_t before = next_;
    bool go = items(top, 0);
    // A pass that takes no value would never end: the surplus values are dropped.
    while (go && next_ < args_.size() && next_ != before) {
      before = next_;
      end_record();
      go = items(top, rev);
    }
    lines_.push_back(line_);
    return std::move(lines_);
  }

 private:
  const FArgs& args_;
  std::size_t next_ = 0;
  std::vector<std::string> lines_;
  std::string line_;
  std::size_t pos_ = 0;
  int scale_ = 0;
  bool plus_ = false;

  void end_record() {
    lines_.push_back(line_);
    line_.clear();
    pos_ = 0;
  }
  // Writes s at the current position; the gap up to it is blank-filled.
  // Position items alone do not lengthen the line.
  void put(const std::string& s) {
    if (pos_ > line_.size()) line_.resize(pos_, ' ');
    line_.replace(pos_, std::min(s.size(), line_.size() - pos_), s);
    pos_ += s.size();
  }

  // Runs items[from..]; false once output stops (no value left for a data item).
  bool items(const std::vector<Node>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i)
      if (!item(list[i])) return false;
    return true;
  }

  bool item(const Node& nd) {
    switch (nd.type) {
      case Node::Type::Data:
        for (int r = 0; r < nd.rep; ++r) {
          if (next_ >= args_.size()) return false;
          const FArg& a = args_[next_++];
          put(apart(nd, a, field(nd, a)));
        }
        return true;
      case Node::Type::Group:
        for (int r = 0; r < nd.rep; ++r)
          if (!items(nd.kids, 0)) return false;
        return true;
      case Node::Type::Text:
        for (int r = 0; r < nd.rep; ++r) put(nd.text);
        return true;
      case Node::Type::Slash:
        for (int r = 0; r < nd.rep; ++r) end_record();
        return true;
      case Node::Type::Colon:
        return next_ < args_.size();
      case Node::Type::X:
      case Node::Type::TR:
        pos_ += static_cast<std::size_t>(nd.n);
        return true;
      case Node::Type::TL:
        pos_ -= std::min(pos_, static_cast<std::size_t>(nd.n));
        return true;
      case Node::Type::T:
        pos_ = static_cast<std::size_t>(std::max(nd.n - 1, 0));
        return true;
      case Node::Type::Sign:
        plus_ = nd.code == 'P';
        return true;
      case Node::Type::Scale:
        scale_ = nd.n;
        return true;
      case Node::Type::Blank:
        return true;
    }
    return true;
  }

  // A real figure that fills its whole field right after a word or another figure
  // would read as one with it ("2PL-12.500000", "1.346048100.250000"): it is
  // written after a blank, its field one column wider, every digit kept.
  std::string apart(const Node& nd, const FArg& a, std::string f) const {
    // Integers are left as they stand: digits written side by side (I1
    // fields of a response pattern) are one figure by design.
    if (a.kind != FArg::Kind::Real || pos_ == 0) return f;
    if (nd.code != 'F' && nd.code != 'E' && nd.code != 'D' && nd.code != 'S' && nd.code != 'G') return f;
    const char before = pos_ <= line_.size() ? line_[pos_ - 1] : ' ';
    const bool glued =
        std::isalnum(static_cast<unsigned char>(before)) || before == '.' || before == ')' || before == '*';
    return glued ? fmt_apart(std::move(f)) : f;
  }

  // One value in one data field. A value of the wrong kind for the field is an
  // error shown as asterisks (an integer in a real field prints as a real).
  std::string field(const Node& nd, const FArg& a) const {
    using K = FArg::Kind;
    bool num = a.kind == K::Int || a.kind == K::Real;
    switch (nd.code) {
      case 'I':
        return a.kind == K::Int ? edit_I(a.i, nd.w, nd.d, plus_) : stars(nd.w);
      case 'F':
        return num ? edit_F(a.r, nd.w, nd.d, scale_, plus_) : stars(nd.w);
      case 'E':
      case 'D':
        return num ? edit_E(a.r, nd.w, nd.d, nd.e, scale_, nd.code, plus_, false) : stars(nd.w);
      case 'S':
        return num ? edit_E(a.r, nd.w, nd.d, nd.e, 0, 'E', plus_, true) : stars(nd.w);
      case 'G':
        if (a.kind == K::Text) return edit_A(a.s, nd.w);
        if (a.kind == K::Logical) return edit_L(a.l, nd.w);
        return edit_G(a.r, nd.w, nd.d, nd.e, scale_, plus_);
      case 'A':
        return a.kind == K::Text ? edit_A(a.s, nd.w) : stars(nd.w);
      case 'L':
        if (a.kind == K::Logical) return edit_L(a.l, nd.w);
        if (a.kind == K::Int) return edit_L(ltest(static_cast<int>(a.i & 1)), nd.w);
        return stars(nd.w);
    }
    return stars(nd.w);
  }
};

}  // namespace

std::vector<std::string> format_lines(std::string_view fmt, const FArgs& args) {
  return Runner(args).run(Parser(fmt).parse());
}

std::string fmt_I(long long v, int w, int m) { return edit_I(v, w, m, false); }
std::string fmt_F(double v, int w, int d) { return edit_F(v, w, d, 0, false); }
bool fits_F(double v, int w, int d) { return std::isfinite(v) && static_cast<int>(f_text(v, w, d, 0, false).size()) <= w; }
std::string fmt_apart(std::string figure) {
  if (figure.empty() || figure[0] == ' ') return figure;
  return " " + figure;
}
std::string fmt_F_fit(double v, int w, int d) {
  if (!std::isfinite(v) || w <= 0 || fits_F(v, w, d)) return edit_F(v, w, d, 0, false);
  // Too wide at d decimals: the fixed form with the most decimals that fit
  // (-1770.958 at F10.6 is -1770.9580), unless the exponent form holds more
  // digits (a value of 1E+12 has no fixed form in ten columns).
  int k = d;
  while (k > 0 && !fits_F(v, w, k)) --k;
  const std::string f = edit_F(v, w, k, 0, false);
  const std::string e = exponent_fit(v, w, false);
  return fits_F(v, w, k) && significant_digits(f) >= significant_digits(e) ? f : e;
}
std::string fmt_F_shown(double v, int w, int d) {
  const bool hidden = std::isfinite(v) && v != 0.0 && w > 0 &&
                      f_text(v, 0, d, 0, false).find_first_of("123456789") == std::string::npos;
  return hidden ? exponent_fit(v, w, false) : fmt_F_fit(v, w, d);
}
int significant_digits(std::string_view figure) {
  int n = 0;
  bool lead = true;
  for (char c : figure) {
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') break;
    if (c < '0' || c > '9') continue;
    if (c != '0') lead = false;
    if (!lead) ++n;
  }
  return n;
}
std::string fmt_F_keep(double v, int w, int d, std::string_view shown) {
  if (!std::isfinite(v)) return edit_F(v, w, d, 0, false);
  // The fixed form with the most decimals, up to d, that fits the field.
  int k = d;
  while (k > 0 && !fits_F(v, w, k)) --k;
  const std::string f = edit_F(v, w, k, 0, false);
  if (significant_digits(f) >= significant_digits(shown)) return f;
  const std::string e = exponent_fit(v, w, false);
  return significant_digits(e) > significant_digits(f) ? e : f;
}
std::string fmt_E(double v, int w, int d, int e) { return edit_E(v, w, d, e, 0, 'E', false, false); }
std::string fmt_D(double v, int w, int d) { return edit_E(v, w, d, 0, 0, 'D', false, false); }
std::string fmt_G(double v, int w, int d) { return edit_G(v, w, d, 0, 0, false); }
std::string fmt_A(std::string_view s, int w) { return edit_A(s, w <= 0 ? -1 : w); }
std::string fmt_L(bool v, int w) { return edit_L(v, w); }

// Free format: integers plain, reals with up to 7 significant digits in fixed
// form from 0.001 up to below 10^7 and in exponent form otherwise (trailing
// zeros dropped, one decimal kept), texts as they stand, logicals T or F.
std::string free_item(const FArg& a) {
  switch (a.kind) {
    case FArg::Kind::Int:
      return std::to_string(a.i);
    case FArg::Kind::Text:
      return a.s;
    case FArg::Kind::Logical:
      return a.l ? "T" : "F";
    case FArg::Kind::Real:
      break;
  }
  double x = a.r;
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  if (x == 0) return "0.0";
  Dec r = rounded(std::fabs(x), 0, false, 7);
  while (r.dig.size() > 1 && r.dig.back() == '0') r.dig.pop_back();
  std::string s = x < 0 ? "-" : "";
  int e10 = r.exp - 1;  // |x| = d.ddd x 10^e10
  int nd = static_cast<int>(r.dig.size());
  if (e10 >= -3 && e10 < 7) {
    if (r.exp <= 0) return s + "0." + std::string(static_cast<std::size_t>(-r.exp), '0') + r.dig;
    std::string frac = nd > r.exp ? r.dig.substr(static_cast<std::size_t>(r.exp)) : "0";
    return s + digits_at(r, 0, r.exp) + "." + frac;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "E%c%02d", e10 < 0 ? '-' : '+', std::abs(e10));
  return s + r.dig.substr(0, 1) + "." + (nd > 1 ? r.dig.substr(1) : "0") + buf;
}

}  // namespace vt
