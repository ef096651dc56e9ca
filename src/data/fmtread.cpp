#include "data/fmtread.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vt {

struct InFmtNode {
  enum class K { Data, X, T, TL, TR, Slash, Colon, BN, BZ, P, Sign, Group };
  K kind = K::Data;
  int rep = 1;      // repeat count of a data descriptor, a '/' or a group
  char letter = 0;  // I F E D G
  int w = 0, d = 0; // field width and decimals
  int n = 0;        // X, T, TL, TR count; P scale factor
  std::vector<InFmtNode> kids;
  bool reads = false;  // the item reads at least one value
};

namespace {

constexpr int MAXNUM = 100000;  // largest count or width accepted in a format

class Parser {
 public:
  explicit Parser(std::string_view t) {
    for (char c : t)
      if (c != ' ' && c != '\t') s_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }

  bool parse(std::vector<InFmtNode>& out) {
    // The outer parentheses are optional.
    if (!s_.empty() && s_.front() == '(' && matching(0) == s_.size() - 1) {
      i_ = 1;
      if (!list(out, true)) return false;
    } else {
      i_ = 0;
      if (!list(out, false)) return false;
    }
    if (i_ != s_.size()) return fail("UNEXPECTED ')'");
    return true;
  }
  const std::string& error() const { return err_; }

 private:
  std::string s_;
  std::size_t i_ = 0;
  std::string err_;

  bool fail(const std::string& m) {
    if (err_.empty()) err_ = m;
    return false;
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  // Index of the ')' that closes the '(' at k, or npos.
  std::size_t matching(std::size_t k) const {
    int depth = 0;
    bool quote = false;
    for (std::size_t j = k; j < s_.size(); ++j) {
      char c = s_[j];
      if (c == '\'' || c == '"') quote = !quote;
      if (quote) continue;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return j;
    }
    return std::string::npos;
  }

  // An unsigned number; false when there is none.
  bool number(int& v) {
    if (at_end() || !std::isdigit(static_cast<unsigned char>(peek()))) return false;
    long long x = 0;
    while (!at_end() && std::isdigit(static_cast<unsigned char>(peek()))) {
      x = x * 10 + (peek() - '0');
      if (x > MAXNUM) x = MAXNUM + 1;
      ++i_;
    }
    v = static_cast<int>(x);
    return true;
  }

  bool list(std::vector<InFmtNode>& out, bool closed) {
    for (;;) {
      while (peek() == ',') ++i_;
      if (at_end()) return closed ? fail("MISSING ')'") : true;
      if (peek() == ')') {
        if (!closed) return true;  // the caller reports the stray ')'
        ++i_;
        return true;
      }
      if (!item(out)) return false;
    }
  }

  bool item(std::vector<InFmtNode>& out) {
    int sign = 1;
    if (peek() == '-' || peek() == '+') {
      sign = peek() == '-' ? -1 : 1;
      ++i_;
      if (at_end() || !std::isdigit(static_cast<unsigned char>(peek())))
        return fail("A SIGN MUST BE FOLLOWED BY A SCALE FACTOR");
    }
    int r = 0;
    bool has_r = number(r);
    if (has_r && r > MAXNUM) return fail("A COUNT IS TOO LARGE");
    if (at_end()) return fail("THE FORMAT ENDS AFTER A NUMBER");
    char c = peek();
    if (sign < 0 && c != 'P') return fail("A SIGN MUST BE FOLLOWED BY A SCALE FACTOR");
    InFmtNode nd;
    ++i_;
    switch (c) {
      case 'P':
        if (!has_r) return fail("P NEEDS A SCALE FACTOR");
        nd.kind = InFmtNode::K::P;
        nd.n = sign * r;
        break;
      case 'X':
        nd.kind = InFmtNode::K::X;
        nd.n = has_r ? r : 1;
        break;
      case '/':
        nd.kind = InFmtNode::K::Slash;
        nd.rep = has_r ? r : 1;
        break;
      case '(': {
        if (has_r && r < 1) return fail("A REPEAT COUNT MUST BE POSITIVE");
        nd.kind = InFmtNode::K::Group;
        nd.rep = has_r ? r : 1;
        if (!list(nd.kids, true)) return false;
        for (const auto& k : nd.kids) nd.reads = nd.reads || k.reads;
        break;
      }
      case 'I':
      case 'F':
      case 'E':
      case 'D':
      case 'G':
        if (has_r && r < 1) return fail("A REPEAT COUNT MUST BE POSITIVE");
        nd.kind = InFmtNode::K::Data;
        nd.rep = has_r ? r : 1;
        nd.letter = c;
        if (c == 'E' && (peek() == 'S' || peek() == 'N')) ++i_;
        if (!number(nd.w) || nd.w < 1 || nd.w > MAXNUM)
          return fail(std::string("A FIELD WIDTH IS MISSING AFTER ") + c);
        if (peek() == '.') {
          ++i_;
          if (!number(nd.d) || nd.d > MAXNUM) return fail("A NUMBER OF DECIMALS IS MISSING");
        }
        if (c != 'I' && c != 'F' && peek() == 'E') {
          int e = 0;
          ++i_;
          if (!number(e)) return fail("AN EXPONENT WIDTH IS MISSING");
        }
        if (c == 'I') nd.d = 0;  // Iw.m: the minimum digits m play no part in input
        nd.reads = true;
        break;
      case 'T':
        nd.kind = InFmtNode::K::T;
        if (peek() == 'L') {
          ++i_;
          nd.kind = InFmtNode::K::TL;
        } else if (peek() == 'R') {
          ++i_;
          nd.kind = InFmtNode::K::TR;
        }
        if (!number(nd.n) || nd.n > MAXNUM) return fail("T, TL AND TR NEED A POSITION");
        if (nd.kind == InFmtNode::K::T && nd.n < 1) return fail("T NEEDS A POSITION OF 1 OR MORE");
        break;
      case ':':
        nd.kind = InFmtNode::K::Colon;
        break;
      case 'B':
        if (peek() == 'N') nd.kind = InFmtNode::K::BN;
        else if (peek() == 'Z') nd.kind = InFmtNode::K::BZ;
        else return fail("B MUST BE BN OR BZ");
        ++i_;
        break;
      case 'S':
        if (peek() == 'P' || peek() == 'S') ++i_;
        nd.kind = InFmtNode::K::Sign;
        break;
      case 'A':
      case 'L':
        return fail(std::string(1, c) + " FIELDS CANNOT READ NUMBERS");
      case 'H':
      case '\'':
      case '"':
        return fail("AN INPUT FORMAT CANNOT HOLD TEXT");
      default:
        return fail(std::string("UNKNOWN DESCRIPTOR ") + c);
    }
    if (has_r && c != 'P' && c != 'X' && c != '/' && c != '(' && nd.kind != InFmtNode::K::Data)
      return fail(std::string("A COUNT CANNOT STAND BEFORE ") + c);
    out.push_back(std::move(nd));
    return true;
  }
};

enum class Flow { Go, Stop, Fail };

// The value of the field of width w at column pos (0-based) of the record rec,
// read with d decimals, scale factor scale and the blank mode: the missing
// value for a field of the missing character, and for a field that is not a
// number, which is appended to bad (record: the record's number). Columns
// past the end of a short record read as blanks (pad holds the field then).
double field_converted(std::string_view rec, std::size_t pos, int w, int d, int scale, bool blank_zero,
                       const InFmtOptions& opt, long record, std::vector<BadField>* bad, std::string& pad);

inline double field_value(std::string_view rec, std::size_t pos, int w, int d, int scale, bool blank_zero,
                          const InFmtOptions& opt, long record, std::vector<BadField>* bad, std::string& pad) {
  // A one-column digit without decimals or scale, the common field of
  // response data: its value at once (fmt_field_value gives the same).
  if (w == 1 && d == 0 && scale == 0 && pos < rec.size()) {
    const char c = rec[pos];
    if (c >= '0' && c <= '9' && c != opt.missing_char) return c - '0';
  }
  return field_converted(rec, pos, w, d, scale, blank_zero, opt, record, bad, pad);
}

// field_value for any field, through fmt_field_value.
double field_converted(std::string_view rec, std::size_t pos, int w, int d, int scale, bool blank_zero,
                       const InFmtOptions& opt, long record, std::vector<BadField>* bad, std::string& pad) {
  const std::size_t width = static_cast<std::size_t>(w);
  std::string_view f;
  if (pos + width <= rec.size()) {
    f = rec.substr(pos, width);
  } else {
    pad.assign(width, ' ');
    for (std::size_t j = 0; j < width && pos + j < rec.size(); ++j) pad[j] = rec[pos + j];
    f = pad;
  }
  double v = 0.0;
  const int st = fmt_field_value(f, d, scale, blank_zero, opt.missing_char, v);
  if (st != 0) {
    v = opt.missing_value;
    if (st == 2 && bad)
      bad->push_back({record, static_cast<int>(pos) + 1, static_cast<int>(pos) + w, std::string(f),
                      pos >= 1 && pos - 1 < rec.size() ? rec[pos - 1] : '\0',
                      pos + width < rec.size() ? rec[pos + width] : '\0'});
  }
  return v;
}

// Record sources of the format reader: each hands out a view of the next record
// (valid until the next call) and returns 0, -1 at the end of the data, or a
// positive read error.
struct FnSource {
  const RecordFn& next;
  std::string line;
  int get(std::string_view& rec) {
    const int st = next(line);
    rec = line;
    return st;
  }
};
struct ViewSource {
  std::span<const std::string_view> lines;
  int end_status;
  std::size_t used = 0;
  int get(std::string_view& rec) {
    if (used == lines.size()) return end_status;
    rec = lines[used++];
    return 0;
  }
};

template <class Source>
struct Exec {
  Exec(Source& s, std::span<double> v, const InFmtOptions& o, long& r, std::vector<BadField>* b)
      : src(s), vals(v), opt(o), record(r), bad(b) {}
  Source& src;
  std::span<double> vals;
  const InFmtOptions& opt;
  long& record;
  std::vector<BadField>* bad;
  std::size_t nv = 0;      // values read so far
  std::string_view rec;    // the current record
  std::string pad;         // a field that runs past the end of its record, blank-padded
  std::size_t pos = 0;     // 0-based position in it
  int pending = 1;         // records to pass before the next field (a read starts on a new one)
  std::vector<InFieldPlan>* plan = nullptr;  // fields are noted here instead of read
  bool blank_zero = false;
  int scale = 0;
  int status = 0;

  bool fetch() {
    while (pending > 0) {
      int st = src.get(rec);
      if (st != 0) {
        status = st < 0 ? -1 : st;
        return false;
      }
      ++record;
      --pending;
    }
    return true;
  }

  Flow field(const InFmtNode& nd) {
    if (!fetch()) return Flow::Fail;
    if (plan) {
      // Only where the field is and how it is read, for fmt_plan.
      plan->push_back({static_cast<int>(pos), nd.w, nd.d, scale, blank_zero, nd.w == 1 && nd.d == 0 && scale == 0});
      vals[nv++] = 0.0;
    } else {
      vals[nv++] = field_value(rec, pos, nd.w, nd.d, scale, blank_zero, opt, record, bad, pad);
    }
    pos += static_cast<std::size_t>(nd.w);
    return Flow::Go;
  }

  Flow run(const std::vector<InFmtNode>& items, std::size_t from) {
    for (std::size_t ix = from; ix < items.size(); ++ix) {
      const InFmtNode& nd = items[ix];
      switch (nd.kind) {
        case InFmtNode::K::Data:
          for (int r = 0; r < nd.rep; ++r) {
            if (nv == vals.size()) return Flow::Stop;
            if (field(nd) == Flow::Fail) return Flow::Fail;
          }
          break;
        case InFmtNode::K::Group:
          for (int r = 0; r < nd.rep; ++r) {
            Flow fl = run(nd.kids, 0);
            if (fl != Flow::Go) return fl;
          }
          break;
        case InFmtNode::K::X:
        case InFmtNode::K::TR: pos += static_cast<std::size_t>(nd.n); break;
        case InFmtNode::K::TL: pos = pos > static_cast<std::size_t>(nd.n) ? pos - nd.n : 0; break;
        case InFmtNode::K::T: pos = static_cast<std::size_t>(nd.n - 1); break;
        case InFmtNode::K::Slash:
          pending += nd.rep;
          pos = 0;
          break;
        case InFmtNode::K::Colon:
          if (nv == vals.size()) return Flow::Stop;
          break;
        case InFmtNode::K::BN: blank_zero = false; break;
        case InFmtNode::K::BZ: blank_zero = true; break;
        case InFmtNode::K::P: scale = nd.n; break;
        case InFmtNode::K::Sign: break;
      }
    }
    return Flow::Go;
  }
};

}  // namespace

InFormat::InFormat() : items_(std::make_unique<std::vector<InFmtNode>>()) {}

InFormat::InFormat(std::string_view text) : items_(std::make_unique<std::vector<InFmtNode>>()) {
  Parser p(text);
  if (!p.parse(*items_)) {
    error_ = p.error();
    items_->clear();
    return;
  }
  bool reads = false;
  for (const auto& it : *items_) reads = reads || it.reads;
  if (!reads) {
    error_ = "THE FORMAT HAS NO FIELD FOR A NUMBER";
    items_->clear();
    return;
  }
  // Reversion goes to the last top-level group, with its repeat count.
  for (std::size_t k = 0; k < items_->size(); ++k)
    if ((*items_)[k].kind == InFmtNode::K::Group) reversion_ = k;
  for (std::size_t k = reversion_; k < items_->size(); ++k)
    reversion_reads_ = reversion_reads_ || (*items_)[k].reads;
  constexpr long long FIELDS_MAX = 2147483647;
  const auto count = [&](const auto& self, const std::vector<InFmtNode>& v) -> long long {
    long long n = 0;
    for (const auto& it : v) {
      long long one = 0;
      if (it.kind == InFmtNode::K::Data) one = 1;
      else if (it.kind == InFmtNode::K::Group) one = self(self, it.kids);
      else if (it.kind == InFmtNode::K::Slash) breaks_record_ = true;
      n = std::min(FIELDS_MAX, n + std::min(FIELDS_MAX, one * std::max(it.rep, 0)));
    }
    return n;
  };
  fields_ = count(count, *items_);
}

InFormat::~InFormat() = default;
InFormat::InFormat(InFormat&&) noexcept = default;
InFormat& InFormat::operator=(InFormat&&) noexcept = default;
const std::vector<InFmtNode>& InFormat::items() const { return *items_; }

namespace {

template <class Source>
int read_values(const InFormat& f, Source& src, std::span<double> values, const InFmtOptions& opt, long& record,
                std::vector<BadField>* bad, std::vector<InFieldPlan>* plan = nullptr) {
  Exec<Source> ex{src, values, opt, record, bad};
  ex.plan = plan;
  if (!f.ok()) return 2;
  std::size_t from = 0;
  for (;;) {
    Flow fl = ex.run(f.items(), from);
    if (fl == Flow::Fail) return ex.status;
    if (fl == Flow::Stop || ex.nv == values.size()) break;
    // Values remain at the end of the format: next record, back to the reversion point.
    if (!f.reversion_reads()) return 3;
    ex.pending += 1;
    ex.pos = 0;
    from = f.reversion();
  }
  // Records passed by a trailing '/' are consumed; the end of the data there is
  // no longer an error, since the case is complete.
  ex.fetch();
  return 0;
}

}  // namespace

int fmt_read(const InFormat& f, const RecordFn& next, std::span<double> values,
             const InFmtOptions& opt, long& record, std::vector<BadField>* bad) {
  FnSource src{next, {}};
  return read_values(f, src, values, opt, record, bad);
}

int fmt_read_lines(const InFormat& f, std::span<const std::string_view> lines, int end_status,
                   std::span<double> values, const InFmtOptions& opt, long& record,
                   std::vector<BadField>* bad, std::size_t& used) {
  ViewSource src{lines, end_status};
  const int st = read_values(f, src, values, opt, record, bad);
  used = src.used;
  return st;
}

InPlan fmt_plan(const InFormat& f, std::size_t nv) {
  InPlan p;
  if (!f.ok() || nv == 0) return p;
  // The format walked over blank records with the fields noted: a plan when
  // the values and whatever the format does after them take one record.
  const RecordFn blank = [](std::string& line) {
    line.clear();
    return 0;
  };
  FnSource src{blank, {}};
  std::vector<double> values(nv);
  const InFmtOptions opt;
  long records = 0;
  if (read_values(f, src, values, opt, records, nullptr, &p.fields) != 0 || records != 1 || p.fields.size() != nv) {
    p.fields.clear();
    return p;
  }
  p.digits_from = p.fields[0].pos;
  for (std::size_t j = 0; j < nv; ++j)
    if (!p.fields[j].digit || p.fields[j].pos != p.fields[0].pos + static_cast<int>(j)) p.digits_from = -1;
  return p;
}

int fmt_read_plan(const InPlan& p, std::span<const std::string_view> lines, int end_status,
                  std::span<double> values, const InFmtOptions& opt, long& record,
                  std::vector<BadField>* bad, std::size_t& used) {
  used = 0;
  if (lines.empty()) return end_status < 0 ? -1 : end_status;
  const std::string_view rec = lines[0];
  used = 1;
  ++record;
  std::string pad;
  const std::size_t n = std::min(values.size(), p.fields.size());
  const InFieldPlan* fields = p.fields.data();
  double* out = values.data();
  const char* text = rec.data();
  const std::size_t len = rec.size();
  const char mc = opt.missing_char;
  if (p.digits_from >= 0 && static_cast<std::size_t>(p.digits_from) + n <= len) {
    // Every field one column of a run: when each is a digit, the record is
    // read in one sweep.
    const auto* c = reinterpret_cast<const unsigned char*>(text + p.digits_from);
    const auto m = static_cast<unsigned char>(mc);
    unsigned other = 0;  // not 0 once a byte is no digit or the missing character
    for (std::size_t j = 0; j < n; ++j) other |= static_cast<unsigned>(static_cast<unsigned char>(c[j] - '0') > 9) | static_cast<unsigned>(c[j] == m);
    if (other == 0) {
      for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<int>(c[j]) - '0';
      return 0;
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    const InFieldPlan& fp = fields[j];
    out[j] = field_value(rec, static_cast<std::size_t>(fp.pos), fp.w, fp.d, fp.scale, fp.blank_zero, opt, record,
                         bad, pad);
  }
  return 0;
}

int fmt_field_value(std::string_view field, int d, int k, bool blank_zero, char missing_char,
                    double& value) {
  value = 0.0;
  std::size_t b = 0;
  while (b < field.size() && field[b] == ' ') ++b;
  // A blank field reads as 0, marked as a blank by its sign (-0.0), which no
  // number read from the field has: a -0 reads as +0.
  if (b == field.size()) {
    value = -0.0;
    return 0;
  }
  bool all_missing = missing_char != ' ';
  for (std::size_t j = b; j < field.size() && all_missing; ++j)
    if (field[j] != ' ' && field[j] != missing_char) all_missing = false;
  if (all_missing) return 1;

  // The common field of response data, a plain integer without a point, an
  // exponent or blanks inside: its value is exact, no conversion text needed.
  if (d == 0 && k == 0) {
    std::size_t j = b;
    const bool neg = field[j] == '-';
    if (field[j] == '+' || field[j] == '-') ++j;
    long long n = 0;
    std::size_t nd = 0;
    for (; j < field.size() && field[j] >= '0' && field[j] <= '9' && nd < 15; ++j, ++nd) n = n * 10 + (field[j] - '0');
    if (nd > 0 && j == field.size()) {
      value = neg && n != 0 ? -static_cast<double>(n) : static_cast<double>(n);
      return 0;
    }
  }

  std::string s;
  for (std::size_t j = b; j < field.size(); ++j) {
    if (field[j] == ' ') {
      if (blank_zero) s.push_back('0');
    } else {
      s.push_back(field[j]);
    }
  }
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string digits;
  bool point = false;
  long frac = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
      if (point) ++frac;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return 2;
  bool has_exp = false;
  long ex = 0;
  if (i < s.size()) {
    char c = s[i];
    bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
    if (!letter && c != '+' && c != '-') return 2;
    if (letter) ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    std::size_t e0 = i;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
      ex = std::min(ex * 10 + (s[i] - '0'), 1000000L);
    if (i == e0 || i != s.size()) return 2;
    has_exp = true;
    if (eneg) ex = -ex;
  }
  if (!point) frac = d;
  long e10 = (has_exp ? ex : -static_cast<long>(k)) - frac;
  std::string num = (neg ? "-" : "") + digits + "e" + std::to_string(e10);
  value = std::strtod(num.c_str(), nullptr) + 0.0;  // a -0 is +0: only a blank field is -0
  return 0;
}

}  // namespace vt
