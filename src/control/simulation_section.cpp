// The SIMULATION section: replications, seed, how the data of each
// replication are made (generated, bootstrapped, jackknifed, partitioned),
// saving of the simulated data, and the true parameter values from which data
// are generated. simerr is the section's own error printer.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "control/errprint.h"
#include "control/scanners.h"
#include "control/sections.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "model/irt_model.h"

namespace vt {
namespace {

// Reads the statements of the SIMULATION section one by one and stores their values in shared
// records such as simuli, simul2, cspe and irttruepar. simsyn drives the work: the first two
// letters of a statement select a case, and the position after its '=' is handed to the number or
// text scanners. The category and dimension counts must come before the true-value table and the
// true correlations, whose layout they define. Conflicts between ways of making the data are
// judged after the last statement, so those may come in any order. Each fault goes through simerr,
// which sets error.KILL and lets reading go on, so one run can list several errors.
constexpr const char* MASKEY[24] = {"RE", "NO", "SE", "TX", "TR", "TY", "OU", "DA",
                                    "CA", "DI", "BO", "SA", "FO", "MI", "MB", "TC",
                                    "CR", "PA", "TU", "RA", "BU", "PR", "ME", "MA"};
// The order must match MASKEY entry for entry, because lookup returns the table position plus one
// and simsyn switches on that number. Starting at 1 leaves 0 free to mean an unknown keyword.
enum Key {
  RE = 1, NO, SE, TX, TR, TY, OU, DA, CA, DI, BO, SA, FO, MI, MB, TC, CR, PA, TU, RA, BU,
  PR, ME, MA
};

// Must not be zero: the conflict checks at the end of simsyn take a nonzero NBOOT as the sign that
// a bootstrap was asked for.
constexpr int32_t NOSIZE = 9999999;  // bootstrap sample size when none is given
constexpr int32_t TROWS = 200;       // rows of the true-value table
constexpr int32_t TCOLS = 31;        // its columns
// A lower triangle with its diagonal: 30 * 31 / 2 = 465.
constexpr int32_t TCORMAX = 465;     // true correlations it holds (30 dimensions)

// Message lines: the first after 14 blanks, the second after ind2 blanks.
struct Msg {
  const char* l1;
  const char* l2 = nullptr;
  int ind2 = 21;
};
// Error code c selects entry c - 1, and callers pass most codes as plain numbers. A message
// inserted in the middle would shift the codes after it, so new ones belong at the end.
const Msg MSG[] = {
    {" ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\""},
    {" ERROR: UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS"},
    {" ERROR: JACKNIFE, BOOTSTRAP, MBB, AND PARTITION", " REQUIRE RAW DATA INPUT"},
    {" ERROR: THE SEED MUST BE AT LEAST 1."},
    {" ERROR: CONTAMINATE PERCENTILE TOO LARGE, SET TO 1.0"},
    {" ERROR: CONTAMINATION COMMAND REQUIRES TWO NUMBERS:", " PERCENTILE, FACTOR"},
    {" ERROR: INVALID TRANSFORMATION, DEFINITION KEY OR \"&\" IS MISSING"},
    {" ERROR: UNIFORM DISTRIBUTION CANNOT COEXIST WITH", " FLEISHMAN PROCEDURE OR CONTAMINATE NORMAL"},
    {" ERROR: AN ILLEGAL VARIABLE APPEARS IN THE LIST."},
    {" ERROR: REPLICATIONS MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: SEED MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: DATA_PREFIX MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: V999 IS ILLEGAL IN TRANSFORM, CATEGORIZE, MAR, OR VARIABLE LIST"},
    {" ERROR: SAVE MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: JACKKNIFE CONFLICTS WITH BOOTSTRAP"},
    {" ERROR: MODEL-BASED BOOTSTRAP MAY ONLY BE SPECIFIED", " IN THE FIRST GROUP"},
    {" ERROR: DATA GENERATION CONFLICTS WITH BOOTSTRAP OR JACKKNIFE"},
    {" ERROR: MODEL-BASED BOOTSTRAP CONFLICTS WITH", " JACKKNIFE OR DATA GENERATION"},
    {" ERROR: POWER TRANSFORMATION EXCEEDS 30"},
    {" ERROR: PARTITION CONFLICTS WITH DATA GENERATION,",
     " JACKKNIFE, BOOTSTRAP, OR MODEL-BASED BOOTSTRAP"},
    {" ERROR: TUNE MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: RATIO MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: BURN MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: PRIOR MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: METHOD MAY ONLY BE SPECIFIED IN THE FIRST GROUP"},
    {" ERROR: PARTITION CONFLICTS WITH MIXTURE"},
    {" ERROR: MAR (MISSING AT RANDOM) ACCEPTS ONLY MEASURE VARIABLES.",
     "WHEN POPULATION=MODEL, THEY MUST BE INDEPENDENT.", 14},
    {" ERROR: A CONDITION IN THE MAR COMMAND INCLUDES A LIST OF V'S"},
    {" ERROR: IF MISSING OR MAR IS USED, THEY MUST APPEAR IN THE",
     "FIRST GROUP, AND THEY CANNOT BE USED TOGETHER.", 14},
    {" ERROR: A VARIABLE HAS MORE THAN 15 THRESHOLDS."},
    {"ERROR: MORE THAN ONE DIFFERENT Z-VALUE IS USED."},
    {"ERROR: DEGREES OF FREEDOM FOR CHI-SQUARE TRANSFORMATION EXCEEDS", "999.", 14},
    {"ERROR: DENOMINATOR FOR CHI-SQUARE TRANSFORMATION EXCEEDS 9999999."},
    {"ERROR: CATEGORY OR DIMENSION COMMANDS SHOULD TRUEVALUE"},
    {"ERROR: EACH ROW SHOULD HAVE THE SAME NUMBER OFCOLUMNS IN TRUE VALUE TABLE."},
    {"ERROR: TRUE VALUE TABLE IS INCONSTENT WITH SPECIFIED CATEGORY AND DIMENSION INFORMATION"},
    // Limits of the true-value table.
    {"ERROR: TRUE VALUE TABLE HAS MORE THAN 200 ITEMS."},
    {"ERROR: TOO MANY CATEGORIES AND DIMENSIONS FOR DATA GENERATION."},
    {"ERROR: TRUE CORRELATIONS OF MORE THAN 30 DIMENSIONS."},
};
constexpr int32_t NMSG = static_cast<int32_t>(sizeof(MSG) / sizeof(MSG[0]));
// These must equal the 1-based places of the last three entries of MSG.
enum : int32_t { E_TROWS = 37, E_TCOLS = 38, E_TCORR = 39 };

// The match is exact, so a statement shorter than two characters finds nothing and gets 0, which
// simsyn reports as an undefined keyword.
int32_t lookup(const char* const* table, int32_t n, std::string_view code) {
  for (int32_t i = 0; i < n; ++i)
    if (code == table[i]) return i + 1;
  return 0;
}

// A number of the statement from 1-based position pos (moved to its separator).
int32_t read_int(std::string_view st, int32_t& pos, int32_t mode, double* frac_out = nullptr,
                 char c1 = ',', int32_t* status_out = nullptr) {
  int32_t ival = 0, status = 0;
  double frac = 0.0;
  getval(pos, static_cast<int32_t>(st.size()), ival, frac, st, status, c1, ',', ';', mode);
  // The part after the decimal point comes back apart from the whole number. A caller that passes
  // no frac_out, as for SEED or REPLICATION, drops it.
  if (frac_out != nullptr) *frac_out = frac;
  if (status_out != nullptr) *status_out = status;
  return ival;
}

// Text of a quoted value from 1-based position p: an opening quote is stepped
// over; the text ends at the next quote or at the statement's ';'.
std::string quoted(std::string_view st, int32_t p, bool drop_blanks, int32_t room, bool& cut) {
  const int32_t n = static_cast<int32_t>(st.size());
  std::string out;
  cut = false;
  // The opening quote is optional, so an unquoted value is read too, up to the final ';'.
  if (p <= n && st[p - 1] == '\'') ++p;
  for (; p <= n; ++p) {
    const char ch = st[p - 1];
    // A ';' ends the text only as the last character of the statement; one inside the value is
    // kept as text.
    if (ch == '\'' || (p == n && ch == ';')) break;
    if (drop_blanks && ch == ' ') continue;
    // Tested only when another character is about to be stored. With room 240, a text of exactly
    // 240 characters is not reported as cut, the 241st sets cut, and dropped blanks do not count.
    if (static_cast<int32_t>(out.size()) == room) {
      cut = true;
      break;
    }
    out.push_back(ch);
  }
  return out;
}

// Rows of the true-value table from statement st, value at vpos.
void true_table(std::string_view st, int32_t vpos, int32_t& nerr) {
  auto& tp = irttruepar;
  const int32_t n = static_cast<int32_t>(st.size());
  // simsyn zeroes both counts on entry, so a table placed before its CATEGORY or DIMENSION
  // statement is refused here instead of being read with an unknown row length.
  if (tp.JSCAT <= 0 || tp.NTDIM <= 0) return simerr(34, nerr, st, n);
  const int32_t nr = datraw.NRAWVR;
  pspe.IVB = nr;
  // Generated variables serve as items in their own order: item v is variable v.
  for (int32_t v = 1; v <= std::min(nr, MAXVAR); ++v) polyto.IVDIS(v) = v;

  // The shape is checked by counting separators before any number is read. A row holds JSCAT +
  // NTDIM numbers and a model code, each followed by one separator. With JSCAT = 3 and NTDIM = 1
  // that is 5 a row, so 10 items need 50.
  int32_t nsep = 0;
  for (int32_t k = vpos; k <= n; ++k)
    if (st[k - 1] == ',' || st[k - 1] == ';') ++nsep;
  // The test for nr < 1 must stay first, as it keeps the remainder from dividing by zero.
  if (nr < 1 || nsep % nr != 0) return simerr(35, nerr, st, n);
  // The counts are any 32-bit numbers: summed in 64 bits, so that no sum wraps.
  if (nsep / nr != int64_t{tp.JSCAT} + 1 + tp.NTDIM) return simerr(36, nerr, st, n);
  if (nr > TROWS) return simerr(E_TROWS, nerr, st, n);
  // The last slope lands in column JSCAT + NTDIM + 2, so this bound keeps the writes below inside
  // the table.
  if (int64_t{tp.JSCAT} + tp.NTDIM + 2 > TCOLS) return simerr(E_TCOLS, nerr, st, n);

  int32_t pos = vpos;
  for (int32_t i = 1; i <= nr; ++i) {
    int32_t thr = 0;
    for (int32_t j = 1; j <= tp.JSCAT + tp.NTDIM; ++j) {
      double frac = 0.0;
      const double x = read_int(st, pos, 0, &frac) + frac;
      // Columns 2 and JSCAT + 2 are skipped. With JSCAT = 4 and NTDIM = 2 the six numbers of a row
      // go to columns 1, 3, 4, 5, 7 and 8: the first value, three thresholds, two slopes.
      const int32_t col = (j == 1) ? 1 : (j <= tp.JSCAT ? j + 1 : j + 2);
      tp.TPATMX(i, col) = x;
      // Keeps the place of the last nonzero threshold, so zeros at the end count as absent while a
      // zero between two others is kept. Thresholds 0.5, -0.3, 0 give thr = 3; a row with none
      // gives 0.
      if (j >= 2 && j <= tp.JSCAT && x != 0.0) thr = j;
      pos += 1;
    }
    // The model code names the item's kind (ITEM_KINDS' true-table codes).
    const ItemKind kind = kind_of_true_code(st.substr(static_cast<std::size_t>(pos - 1), 2));
    tp.NTHRS(i) = thr;
    tp.JTTYPE(i) = item_kind_code(kind);
    if (item_kind_of(tp.JTTYPE(i)) == ItemKind::partial_credit) {
      // Partial credit: thresholds scaled by the first slope, then shifted.
      const double a = tp.TPATMX(i, tp.JSCAT + 3);
      // Scaling must come before the shift, which adds the already scaled first threshold to the
      // later ones. With slope 2 and thresholds 0.5, 1, 1.5 the columns 3 to 5 become 1, 2, 3 and
      // then 1, 3, 4. As thr is at most JSCAT, the slope column JSCAT + 3 is never scaled itself.
      for (int32_t c = 3; c <= thr + 2; ++c) tp.TPATMX(i, c) *= a;
      for (int32_t c = 4; c <= thr + 1; ++c) tp.TPATMX(i, c) += tp.TPATMX(i, 3);
    }
    while (pos <= n && st[pos - 1] != ',') ++pos;
    // Steps over the comma that ends the row, so that the next pass starts on the first number of
    // the next item. The last row has no comma and leaves pos beyond the statement.
    pos += 1;
  }
}

// The code columns of the pattern matrix, rearranged for generated data:
// numbered thresholds, then the factor slopes after them.
void pattern_for_generation() {
  const int32_t ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
  const int32_t mc = irtsta.MAXCAT, nf = std::max<int32_t>(facinf.NFACTR, 0);
  auto& ip = irtpat.IPAT;
  // The slopes are saved first because the threshold columns written below can cover the places
  // they stand in. With mc = 4 and nf = 2 they move from columns 5 and 6 to 7 and 8, while
  // thresholds fill 3 to 5.
  std::vector<int32_t> slopes(static_cast<std::size_t>(ni * nf));
  for (int32_t i = 1; i <= ni; ++i)
    for (int32_t d = 1; d <= nf; ++d) slopes[(i - 1) * nf + d - 1] = ip(i, 4 + d);
  // Numbers run down the items within a column before going on to the next. Three items with mc =
  // 3 get 1, 2, 3 in column 3 and 4, 5, 6 in column 4.
  int32_t num = 0;
  for (int32_t c = 3; c <= mc + 1; ++c)
    for (int32_t i = 1; i <= ni; ++i) ip(i, c) = ++num;
  for (int32_t i = 1; i <= ni; ++i) {
    // The column between the thresholds and the slopes is cleared, since it may still hold a code
    // from the former layout.
    ip(i, mc + 2) = 0;
    for (int32_t d = 1; d <= nf; ++d) ip(i, mc + 2 + d) = slopes[(i - 1) * nf + d - 1];
  }
}

void debug_summary() {
  lst("('<SIMSYN>')");
  lst("(' REPLICATION=',I4,' NORM=',I4,' SEED=',F12.0,' POPULATION=',I2)",
      simuli.REPLICATION, simuli.NORM, simuld.SEED, simuli.POPULATION);
  std::string prefix = cspe.DATA_PREFIX.str().substr(0, 6);
  std::replace(prefix.begin(), prefix.end(), '\0', ' ');  // never set: shown blank
  lst("(' OUTPUT=',A60,' DATA_PREFIX=',A6)", cspe.OUTDAT.str().substr(0, 60), prefix);
  const auto& tp = irttruepar;
  // The counts may be out of range here, as a refused table leaves them set. The sum is taken in
  // 64 bits and clamped to the table's width.
  const int32_t ncol = static_cast<int32_t>(std::clamp<int64_t>(int64_t{tp.JSCAT} + tp.NTDIM + 2, 0, TCOLS));
  if (tp.JSCAT > 0 && ncol > 0) {
    for (int32_t i = 1; i <= std::clamp<int32_t>(datraw.NRAWVR, 0, TROWS); ++i) {
      std::vector<double> row;
      for (int32_t c = 1; c <= ncol; ++c) row.push_back(tp.TPATMX(i, c));
      lst("(' TPATMX=',10F6.2/(8X,10F6.2))", row);
    }
  }
  lst("('<SIMSYN> TRUE CORRELATION')");
  const int32_t nd = std::clamp(tp.NTDIM, 0, 30);
  for (int32_t r = 1; r <= nd; ++r) {
    std::vector<double> row;
    // The triangle is stored row by row with its diagonal: row 3, column 2 is element 3 * 2 / 2 +
    // 2 = 5.
    for (int32_t c = 1; c <= r; ++c) row.push_back(tp.TCORR(r * (r - 1) / 2 + c));
    lst("(1X,10F6.2)", row);
  }
}

}  // namespace

void simerr(int32_t code, int32_t& nerr, std::string_view text, int32_t len) {
  error.KILL = 1;
  nerr += 1;
  nlist1.NLINES += 1;
  if (nerr == 1) lst("(/' *** ERROR IN SIMULATION SECTION')");
  errecho(text, len);
  // A code without a message still counts as an error and stops the run, because the flag and
  // counter are set above.
  if (code < 1 || code > NMSG) return;
  const Msg& m = MSG[code - 1];
  lst("(14X,A)", m.l1);
  if (m.l2 != nullptr) lst("(A)", std::string(static_cast<std::size_t>(m.ind2), ' ') + m.l2);
  // Only an undefined keyword gets the extra line that suggests the nearest valid one.
  if (code != 2) return;
  const std::string near = nearest_keyword(text.substr(0, static_cast<std::size_t>(std::max(len, 0))), "SIMULATION");
  if (!near.empty())
    lst("(22X,A)", std::string(text.substr(0, text.find('='))) + "= IS NO KEYWORD OF THE SIMULATION SECTION; THE NEAREST IS " +
                       near + "=.");
}

void simsyn(int32_t nstmt, const int32_t* len, const char* text, const char*) {
  auto& tp = irttruepar;
  tp.JSCAT = 0;
  tp.NTDIM = 0;
  simuli.NORM = 0;
  int32_t nerr = 0;
  bool generate = false;  // the section asks for data generation
  bool save_given = false;  // a SAVE= statement, SAVE=NO included
  const bool raw = choice_of<DataKind>(pspe.MATTYP) == DataKind::raw;
  const char* t = text;
  for (int32_t is = 1; is <= nstmt; ++is) {
    const int32_t n = std::max(len[is - 1], 0);
    const std::string_view st(t, static_cast<std::size_t>(n));
    // The statements lie back to back in text without gaps, so the pointer moves on before any
    // check can leave the pass early.
    t += n;
    const int32_t key = lookup(MASKEY, 24, st.substr(0, 2));
    if (key == 0) {
      simerr(2, nerr, st, n);
      continue;
    }
    const std::size_t eq = st.find('=', 2);
    const bool hasval = eq != std::string_view::npos;
    // eq counts from 0 and vpos from 1, hence the 2: in "SEED=5" the '=' has eq = 4 and the value
    // starts at position 6.
    int32_t vpos = hasval ? static_cast<int32_t>(eq) + 2 : 0;  // 1-based start of the value
    if (!hasval) {
      switch (key) {
        // Without an '=' the third letter stands in for the value, which is how the MI case tells
        // MIX from the rest.
        case MI: vpos = 3; break;
        case SA: case CR: case PA: case TU: case RA: case BU: case PR: case ME: case MA:
        case BO: case MB: break;
        default:
          simerr(1, nerr, st, n);
          continue;
      }
    }
    // An '=' at the very end puts the start just past the text; substr allows that and yields an
    // empty code, which matches no option.
    const std::string_view code =
        vpos > 0 ? st.substr(static_cast<std::size_t>(vpos - 1), 2) : std::string_view();
    int32_t pos = vpos;

    // Bootstrap sample size (BO, and MB unless it is MBT...).
    auto bootstrap = [&] {
      simuli.NBOOT = hasval ? read_int(st, pos, 12) : NOSIZE;
      simuli.IJACK = 0;
      if (!raw) simerr(3, nerr, st, n);
    };

    switch (key) {
      case RE: {
        const int32_t r = read_int(st, pos, 12);
        // A value out of range leaves the earlier REPLICATION in place.
        if (value_in_range(r, 1, MAX_REPLICATIONS, "REPLICATION")) simuli.REPLICATION = r;
        break;
      }
      case NO:
        if (code == "YE") simuli.NORM = 1;
        else if (code == "UN") simuli.NORM = 0;
        else simerr(3, nerr, st, n);
        break;
      case SE: simuld.SEED = read_int(st, pos, 12); break;
      case TR: true_table(st, vpos, nerr); break;
      case TY: {
        if (code == "DI") simuli.POPULATION = 1;
        else if (code == "BO") simuli.POPULATION = 2;
        else if (code == "SA") simuli.POPULATION = 3;
        if (choice_of<Population>(simuli.POPULATION) == Population::bootstrap) {
          const std::size_t lp = st.find('(', static_cast<std::size_t>(vpos - 1));
          if (lp != std::string_view::npos) {
            // Position of the first digit after the parenthesis, counted from 1: in "TYPE=BO(200)"
            // lp is 7 and the number starts at 9.
            int32_t p = static_cast<int32_t>(lp) + 2;
            simuli.NBOOT = read_int(st, p, 12, nullptr, ')');
          } else {
            // No size was given; the value is nonzero so that the conflict checks still see a
            // bootstrap.
            simuli.NBOOT = -1;
          }
        }
        break;
      }
      case OU: simerr(2, nerr, st, n); break;
      case DA: {
        bool cut = false;
        const std::string name = quoted(st, vpos, false, 240, cut);
        if (!file_named(name, "DATA")) break;
        cspe.SIMDAT = name;
        cspe.DATA_PREFIX = fstr<8>::blanks();
        break;
      }
      case CA: tp.JSCAT = read_int(st, pos, 12); break;
      case DI: tp.NTDIM = read_int(st, pos, 12); break;
      case BO: bootstrap(); break;
      case SA:
        save_given = true;
        // SAVE alone, or with a word not known here, turns saving on and leaves ISAVTY as it was.
        simuli.ISIMFL = 1;
        if (code == "NO") simuli.ISIMFL = 0;
        else if (code == "CO") simuli.ISAVTY = 0;
        else if (code == "SE") simuli.ISAVTY = 1;
        break;
      case FO: {
        simul2.ISIMFM = -1;
        bool cut = false;
        simul2.SIMFMT = quoted(st, vpos, true, 240, cut);
        if (cut) {
          lst("(' *** WARNING *** READING OF SIMULATION FORMAT STOPPED AT',I4,' CHARACTERS.'/"
              "17X,'TRY TO SHORTEN THE FORMAT.')",
              240);
        }
        break;
      }
      case MI:
        if (st[static_cast<std::size_t>(vpos - 1)] == 'X') {
          simul2.IMIXT = -1;
        } else {
          generate = true;
          simuli.NBOOT = 0;
          simuli.IJACK = 0;
        }
        break;
      case MB:
        simuli.IMBB = -1;
        // MBT sets only IMBB; other spellings also set the bootstrap size. The length is tested
        // first so that st[2] exists.
        if (n < 3 || st[2] != 'T') bootstrap();
        break;
      case TC: {
        if (tp.NTDIM <= 0) {
          simerr(29, nerr, st, n);
          break;
        }
        // The count includes the diagonal, so 3 dimensions take 6 numbers. It is formed in 64 bits
        // because NTDIM has no upper bound yet.
        const int64_t m = static_cast<int64_t>(tp.NTDIM) * (tp.NTDIM + 1) / 2;
        if (m > TCORMAX) {
          simerr(E_TCORR, nerr, st, n);
          break;
        }
        for (int32_t k = 1; k <= m; ++k) {
          double frac = 0.0;
          int32_t status = 0;
          tp.TCORR(k) = read_int(st, pos, 0, &frac, ',', &status) + frac;
          // A list shorter than m ends here without an error, and the remaining correlations keep
          // their former values.
          if (status == ST_END) break;
          pos += 1;
        }
        break;
      }
      case PA:
        simul2.IPART = -1;
        if (!raw) simerr(3, nerr, st, n);
        break;
      case TU: case RA:
        // The number is scanned but its value is dropped: no record is changed by it.
        if (hasval) read_int(st, pos, 102);
        break;
      case BU:
        if (hasval) read_int(st, pos, 112);
        break;
      default:  // TX, CR, PR, ME, MA
        break;
    }
  }

  // Conflicting ways of making the data: the first that applies.
  const bool part = simul2.IPART != 0, mix = simul2.IMIXT != 0, jack = simuli.IJACK != 0,
             boot = simuli.NBOOT != 0, mbb = simuli.IMBB != 0;
  // At most one conflict is reported, and the order decides which: partition with bootstrap gives
  // 20, even if a jackknife is present too. Model-based bootstrap together with NBOOT is no
  // conflict, since the MB case sets both.
  int32_t conflict = 0;
  if (part && mix) conflict = 26;
  else if (part && (generate || jack || boot || mbb)) conflict = 20;
  else if (mbb && (generate || jack)) conflict = 18;
  else if (generate && (boot || jack)) conflict = 17;
  else if (boot && jack) conflict = 15;
  if (conflict != 0) simerr(conflict, nerr, std::string_view(), 0);

  simuld.SEEDW = simuld.SEED;
  // Tested after the loop, so a section without SEED is judged by the value already in the record.
  if (simuld.SEED < 1.0) simerr(4, nerr, std::string_view(), 0);

  // Categories and true values describe data to be generated. A run that
  // resamples its data file keeps the categories and the parameter pattern of
  // its model: they are ignored there, with a note.
  if ((choice_of<Population>(simuli.POPULATION) > Population::generated || jack || boot || mbb) && tp.JSCAT > 0) {
    lst("(/A/17X,A)", " *** NOTE *** CATEGORY, DIMENSION AND TRUE VALUES DESCRIBE GENERATED DATA;",
        "THIS RUN RESAMPLES ITS DATA FILE AND IGNORES THEM.");
    // Clearing the count also skips the pattern step below, which would otherwise overwrite the
    // model's own codes.
    tp.JSCAT = 0;
    tp.NTDIM = 0;
  }
  if (print.IDEBUG == 1) lst("('<SIMSYN> JCAT=',I4,' JSCAT=',I4)", irtsta.MAXCAT, tp.JSCAT);
  // The section's category count is taken over only where none is set yet; a nonzero MAXCAT and
  // its pattern stay as they are.
  if (irtsta.MAXCAT == 0 && tp.JSCAT > 0) {
    irtsta.MAXCAT = tp.JSCAT;
    // The rearranged pattern reaches column MAXCAT + 2 + NFACTR, so the width must be checked
    // before pattern_for_generation writes to it.
    if (int64_t{irtsta.MAXCAT} + 2 + std::max<int32_t>(facinf.NFACTR, 0) > MAXSLT) {
      simerr(E_TCOLS, nerr, std::string_view(), 0);
    } else {
      pattern_for_generation();
      if (print.IDEBUG == 1) {
        const int32_t nc = facinf.NFACTR + 2 + irtsta.MAXCAT;
        for (int32_t i = 1; i <= std::clamp<int32_t>(pspe.IVB, 0, MAXITM); ++i) {
          std::vector<int32_t> row;
          for (int32_t c = 1; c <= nc; ++c) row.push_back(irtpat.IPAT(i, c));
          lst("('<SIMSYN-IPATMX>',10I4/(15X,10I4))", row);
        }
      }
    }
  }
  // Without SAVE= the replications' data and their summary are not written:
  // said here, where a DATA= name would make one expect a file.
  if (nerr == 0 && !save_given) {
    const std::string named = cspe.SIMDAT.trim().empty() ? std::string()
                                                         : " (DATA='" + std::string(cspe.SIMDAT.trim()) + "' IS NOT WRITTEN)";
    lst_text("");
    lst_text(" *** NOTE *** THE SIMULATION SECTION HAS NO SAVE=: THE DATA OF THE REPLICATIONS AND THEIR SUMMARY ARE");
    lst_text("              NOT WRITTEN" + named + ". SAVE=SEPARATE; OR SAVE=COMBINED; WRITES THEM.");
  }
  if (print.IDEBUG == 1 || print.IDEBUG == 9) debug_summary();
}

}  // namespace vt
