// Reading numbers from text records through a Fortran-style input FORMAT.
//
// Supported: Iw, Fw.d, Ew.d[Ee], Dw.d, Gw.d[Ee], ESw.d, ENw.d (all read as real
// numbers; an omitted .d means .0), nX, Tc, TLn, TRn, '/', ':', BN, BZ, kP, S,
// SP, SS, repeat counts on descriptors and on parenthesised groups, nested
// groups. Rules are those of formatted input:
// - every read starts on a new record; records shorter than a field are read as
//   if padded with blanks;
// - a field without a decimal point has d implied decimals (F5.2 on "12345" is
//   123.45); an explicit point overrides d; an exponent is written with E, D (in
//   either case) or a bare sign ("1.5+3"); without an exponent the scale factor
//   kP divides the value by 10**k;
// - BN (the default) ignores blanks inside a field, BZ reads them as zeros; a
//   field of blanks only reads as 0;
// - when the format ends and values remain, the read goes on in the next record
//   and the format reverts to its last top-level group (or to its start);
// - once the values are read, the format goes on up to the next data
//   descriptor, a ':' or its end ('/' met on the way still passes a record).
// A field made only of the missing-value character (and blanks) reads as the
// missing value. Any other field that is not a number is reported and reads as
// the missing value too.
#pragma once
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct InFmtNode;

// A compiled input format.
class InFormat {
 public:
  InFormat();
  explicit InFormat(std::string_view text);
  ~InFormat();
  InFormat(InFormat&&) noexcept;
  InFormat& operator=(InFormat&&) noexcept;

  // False when the text is not a valid input format; error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Internal: the top-level items and the item the format reverts to.
  const std::vector<InFmtNode>& items() const;
  std::size_t reversion() const { return reversion_; }
  bool reversion_reads() const { return reversion_reads_; }
  // Whether the format itself moves to a new record ('/'), and the number of
  // values one pass of it reads (repeat counts included, at most 2^31 - 1).
  bool breaks_record() const { return breaks_record_; }
  long long fields() const { return fields_; }

 private:
  std::unique_ptr<std::vector<InFmtNode>> items_;
  std::size_t reversion_ = 0;
  bool reversion_reads_ = false;
  bool breaks_record_ = false;
  long long fields_ = 0;
  std::string error_;
};

// A field that could not be read as a number: the record number (counted by the
// caller's record counter), its first and last columns, and its text.
struct BadField {
  long record = 0;
  int first_col = 0;
  int last_col = 0;
  std::string text;
  // The characters of the record just before and just after the field ('\0'
  // at its ends): what the field is read among.
  char before = '\0', after = '\0';
};

// Hands out the next record: returns 0 and the record, -1 at the end of the
// data, a positive value on a read error.
using RecordFn = std::function<int(std::string&)>;

struct InFmtOptions {
  char missing_char = '*';      // a field of this character only is missing; ' ' for none
  double missing_value = 1.0e30;
};

// Reads values.size() numbers through the format, starting on a new record.
// `record` counts the records taken from `next` (the caller keeps it across
// reads). Unreadable fields are appended to `bad` (when given) and read as the
// missing value. Returns 0 when all values were read, -1 when the records ended
// before every value was read (the partial values are not a case), a positive
// value on a read error of `next` or when the format cannot go on (a reversion
// that would read nothing); the format must be ok().
int fmt_read(const InFormat& f, const RecordFn& next, std::span<double> values,
             const InFmtOptions& opt, long& record, std::vector<BadField>* bad);

// The same with the records given as views: lines[0], lines[1], ... and then
// end_status (-1: the end of the data, or a positive read error) for any further
// record. used receives the number of records taken.
int fmt_read_lines(const InFormat& f, std::span<const std::string_view> lines, int end_status,
                   std::span<double> values, const InFmtOptions& opt, long& record,
                   std::vector<BadField>* bad, std::size_t& used);

// Where the fields of a read of nv values are and how they are read, when the
// format takes them, and whatever it does after them, from one record: a read
// through the plan gives what fmt_read_lines gives, without walking the format.
struct InFieldPlan {
  int pos = 0;  // first column, 0-based
  int w = 0, d = 0, scale = 0;
  bool blank_zero = false;
  bool digit = false;  // one column, no decimals, no scale: a digit reads as itself
};
struct InPlan {
  std::vector<InFieldPlan> fields;  // one a value; empty: no plan
  int digits_from = -1;  // the fields are one-column digits side by side from this column on
  bool ok() const { return !fields.empty(); }
};
InPlan fmt_plan(const InFormat& f, std::size_t nv);
// fmt_read_lines for a read of p.fields.size() values through the plan p.
int fmt_read_plan(const InPlan& p, std::span<const std::string_view> lines, int end_status,
                  std::span<double> values, const InFmtOptions& opt, long& record,
                  std::vector<BadField>* bad, std::size_t& used);

// Converts one input field as an F, E, D or G descriptor with d decimals and
// scale factor k would. Returns 0 and the value, 1 for a field of the missing
// character only, 2 for a field that is not a number. A blank field reads as
// -0.0 (equal to 0 in every comparison; its sign tells a blank from a 0, and
// no number read from a field is -0.0).
int fmt_field_value(std::string_view field, int d, int k, bool blank_zero, char missing_char,
                    double& value);

}  // namespace vt
