#include "data/openda.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {
namespace {

constexpr long long MARKER_STEPS = 500000;  // longest scan for the marker
constexpr std::string_view PVB_ID = "ZULQRXWIN";
constexpr std::string_view PVB_ID5 = "ULQRXWIN";

// Reads the open PVB unit with every read checked against the file's length.
class ByteIn {
 public:
  explicit ByteIn(int unit) : unit_(unit), size_(usize(unit)) {}
  long long size() const { return size_; }
  long long pos() const { return pos_; }
  long long left() const { return size_ - pos_; }
  bool bytes(void* p, long long n) {
    if (n < 0 || n > left()) return false;
    std::size_t got = uread_bytes(unit_, p, static_cast<std::size_t>(n));
    pos_ += static_cast<long long>(got);
    return got == static_cast<std::size_t>(n);
  }
  bool skip(long long n) {
    if (n < 0 || n > left()) return false;
    pos_ += n;
    return useek(unit_, pos_);
  }
  bool seek(long long p) {
    pos_ = p;
    return useek(unit_, p);
  }
  bool i16(int32_t& v) {
    unsigned char b[2];
    if (!bytes(b, 2)) return false;
    v = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return true;
  }
  bool i32(int32_t& v) {
    unsigned char b[4];
    if (!bytes(b, 4)) return false;
    uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool f64(double& v) {
    unsigned char b[8];
    if (!bytes(b, 8)) return false;
    uint64_t u = 0;
    for (int k = 7; k >= 0; --k) u = (u << 8) | b[k];
    std::memcpy(&v, &u, 8);
    return true;
  }

 private:
  int unit_;
  long long size_;
  long long pos_ = 0;
};

// Which reader runs: the data-file opening of a run, or a test form of equating.
struct Mode {
  bool pa = false;       // the equating variant
  bool lbonly = false;   // labels only
  std::string name;      // the data file name, trimmed
};

int group_index() { return std::clamp(group.IGROUP, 1, 100); }

void stop_unit() { uclose(PVB_UNIT, true); }

void err_two(std::string_view l1, std::string_view l2) {
  lst("(/A/15X,A)", l1, l2);
  error.KILL += 1;
}

void err_short(const char* where) {
  lst("(/' *** ERROR *** THE DATA FILE ENDS INSIDE ',A,'.'/15X,'IT IS NOT A COMPLETE PVB FILE.')",
      where);
  error.KILL += 1;
}

void err_counts(long long nvar, long long count, long long rows) {
  lst("(/' *** ERROR *** THE PVB FILE HEADER HOLDS IMPOSSIBLE COUNTS:'/15X,'VARIABLES=',I11,"
      "'  VALUES=',I11,'  ROWS=',I11)",
      nvar, count, rows);
  error.KILL += 1;
}

// Why the file cannot be opened for reading, in the system's words; a folder
// along its path that does not exist is named.
std::string open_reason(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(name, ec)) return "It is a folder, not a file";
  errno = 0;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    std::fclose(f);
    return "It cannot be read as a file";
  }
  std::string why = errno != 0 ? std::strerror(errno) : "It cannot be opened";
  const fs::path folder = fs::path(name).parent_path();
  if (errno == ENOENT && !folder.empty() && !fs::exists(folder, ec))
    why += " (the folder " + folder.string() + " does not exist)";
  return why;
}

// A data file that cannot be opened: an input error naming the file as it was
// opened and the reason.
void open_failure(const std::string& name, const std::string& reason) {
  lst_text("");
  lst_text(" *** ERROR *** THE DATA FILE CANNOT BE OPENED: " + name);
  lst_text("               " + reason + ".");
  // A relative name with a folder is taken from the current folder, a bare name
  // from the model file's: a model file run from another folder whose DATA=
  // names a folder beside it meets this.
  const std::string model_folder(testfl.CRTFIL.trim());
  if (!model_folder.empty() && !name.empty() && name.front() != '/' && name.find('/') != std::string::npos) {
    lst_text("               A NAME WITH A FOLDER IS TAKEN FROM THE CURRENT FOLDER, NOT FROM THE MODEL FILE'S");
    std::error_code ec;
    if (std::filesystem::is_regular_file(model_folder + name, ec))
      lst_text("               FOLDER " + model_folder + ", WHICH HOLDS IT: RUN FROM THERE OR NAME " + model_folder + name + ".");
    else
      lst_text("               FOLDER " + model_folder + ".");
  }
  error.KILL += 1;
}

// The text path: the file is opened as formatted text on the data unit.
void open_text(int32_t& DATYPE, const Mode& m) {
  if (m.lbonly || DATYPE != -2) return;
  uclose(pspe.IDUNIT, true);
  if (!m.pa) {
    if (uopen(pspe.IDUNIT, m.name, OpenStatus::Old, Access::Formatted) == 0) {
      DATYPE = 2;
      lst("(A,A)", "    OPEN TEXT DATA FILE ", m.name);
    } else {
      open_failure(m.name, open_reason(m.name));
    }
  } else {
    std::string full = testfl.CRTFIL.trim() + m.name;
    if (uopen(pspe.IDUNIT, full, OpenStatus::Old, Access::Formatted) == 0) {
      DATYPE = 2;
    } else {
      lst("(A,A)", "RAW DATA FILE OPEN ERROR ", full);
      error.KILL += 1;
    }
  }
}

// Finds the marker "$$&&$$&&" from the start of the file. A byte that breaks a
// partial match is not looked at again.
bool find_marker(ByteIn& in) {
  if (!in.seek(0)) return false;
  auto get = [&](char* b, int n) { return in.bytes(b, n); };
  for (long long step = 0; step < MARKER_STEPS; ++step) {
    char b[4];
    if (!get(b, 1)) return false;
    if (b[0] != '$') continue;
    if (!get(b, 1)) return false;
    if (b[0] != '$') continue;
    if (!get(b, 2)) return false;
    if (b[0] != '&' || b[1] != '&') continue;
    if (!get(b, 4)) return false;
    if (std::memcmp(b, "$$&&", 4) == 0) return true;
  }
  return false;
}

// The data scratch copy: one record of nvar doubles per row, left rewound on IDUNIT.
bool write_copy(const std::vector<double>& values, long long count, int32_t nvar) {
  int32_t len = 0;
  fildir(listing_unit(), cspe.WRKDIR, len);
  std::string name = ufolder(listing_unit()) + DATA_COPY_NAME;
  // The copy is deleted at the end, so it is never a file that exists already
  // (the data file, the listing, the model file or any file of the user): a
  // nameless scratch file then holds the copy.
  std::error_code ec;
  const bool clash = std::filesystem::exists(name, ec) || ec;
  int rc = clash ? uopen(pspe.IDUNIT, "", OpenStatus::Scratch, Access::Unformatted)
                 : uopen(pspe.IDUNIT, name, OpenStatus::Unknown, Access::Unformatted);
  if (rc != 0) {
    lst("(/' *** ERROR *** THE DATA SCRATCH FILE CANNOT BE OPENED:'/15X,A)", name);
    error.KILL += 1;
    return false;
  }
  umark_temporary(pspe.IDUNIT);  // deleted when the data unit is closed or the run ends
  std::vector<double> rec(static_cast<std::size_t>(nvar));
  for (long long r = 0; r < count; ++r) {
    for (int32_t v = 0; v < nvar; ++v) rec[static_cast<std::size_t>(v)] = values[static_cast<std::size_t>(v * count + r)];
    uwrite_rec(pspe.IDUNIT, std::span<const double>(rec));
  }
  urewind(pspe.IDUNIT);
  pspe.IFMT = 3;
  if (print.IDEBUG > 0) lst("('<OPENDA> WRITE DATA, CASES=',I6,' NVAR=',I4)", count, nvar);
  return true;
}

void open_data(int32_t& DATYPE, std::vector<double>& values, int32_t& avail, int32_t& pos,
               std::span<char> labels, const Mode& m) {
  const bool trace = !m.pa && print.IDEBUG == 1;
  if (trace) {
    const int g = group_index();
    lst("('<OPENDA> LBONLY=',L2,' TYPE=',I4)", Lg{m.lbonly}, DATYPE);
    lst("(9X,'IGROUP=',I4)", group.IGROUP);
    lst("(9X,'DATA=',A)", cspe.DATFIL(g).trim());
    lst("(9X,'INFILE=',A)", testfl.INFILE.trim());
    lst("(9X,'CRTFIL=',A)", testfl.CRTFIL.trim());
    lst("(9X,'DATA=',A)", cspe.DATFIL(g).trim());
  }
  if (DATYPE > 0) return;

  // The side file of this run is not a data file: it did not exist when the
  // run started, whatever name a section gives.
  if (html.ISIDUN > 0) {
    std::error_code ec;
    if (std::filesystem::equivalent(m.name, uname(html.ISIDUN), ec) && !ec) {
      if (!m.lbonly && m.pa) {
        lst("(A,A)", "RAW DATA FILE OPEN ERROR ", m.name);
        error.KILL += 1;
      } else if (!m.lbonly) {
        open_failure(m.name, "It did not exist when the run started: it is the side file this run writes");
      }
      return;
    }
  }

  // Open as a byte stream; a file that cannot be opened so may still be text.
  if (uopen(PVB_UNIT, m.name, OpenStatus::Old, Access::Stream) != 0) {
    // A file that cannot be opened at all gets the error of the text path alone.
    if (m.pa) lst("(A)", " DATA OPEN ERROR");
    return open_text(DATYPE, m);
  }
  ByteIn in(PVB_UNIT);

  // Identification: 78 leading bytes, then the 9-byte identifier. A file that
  // ends before the identifier is complete is not a PVB file.
  char lead[78];
  if (!in.bytes(lead, 78)) {
    stop_unit();
    return open_text(DATYPE, m);
  }
  char id[9] = {};
  const long long nid = std::min<long long>(9, in.left());
  in.bytes(id, nid);
  std::string_view idv(id, static_cast<std::size_t>(nid));
  if (trace) {
    std::string shown(idv);
    for (char& c : shown)
      if (c < ' ' || c > '~') c = '.';
    lst("(9X,'ID=',A,' EXPECTED=',A)", shown, std::string(PVB_ID));
  }
  if (idv != PVB_ID) {
    stop_unit();
    if (nid >= 8 && idv.substr(0, 8) == PVB_ID5) {
      err_two(" *** ERROR *** THE DATA FILE IS A VERSION 5 FILE.  IT MUST", "BE CONVERTED TO VERSION 6.");
      return;
    }
    return open_text(DATYPE, m);
  }
  if (trace) lst("('<OPENDA> READ DATA')");

  // Header.
  int32_t kind = 0, nv32 = 0, n32 = 0, w4 = 0;
  if (!in.skip(116 - 87) || !in.i32(kind) || !in.i32(nv32) || !in.i32(n32) || !in.i32(w4)) {
    stop_unit();
    return err_short("ITS HEADER");
  }
  const long long nvar = nv32;
  if (kind == 3 || kind == 10) {
    if (static_cast<long long>(n32) == nvar + 2) pspe.MSDFLG = 3;
  }
  long long count, rows;
  if (kind == 2 || kind == 0) {
    pspe.MATTYP = kind == 2 ? 3 : 5;
    count = rows = n32;
  } else {
    pspe.MATTYP = 4;
    rows = w4;
    count = pspe.MSDFLG == 3 ? nvar + 2 : nvar;
  }
  // Counts that no file of this length can hold.
  const long long fsize = in.size();
  // (The rows of a matrix file are its number of cases, which the file does not hold.)
  if (nvar < 0 || nvar > PVB_MAXVAR || count < 0 || rows < 0 || count > fsize ||
      176 + 33 * nvar + 8 > fsize) {
    stop_unit();
    return err_counts(nvar, count, rows);
  }
  datraw.NRAWVR = nv32;
  if (m.pa) pspe.NNN = static_cast<int32_t>(count);

  // Memory: the values of every variable, two words each.
  if (!m.lbonly) {
    const long long need = std::max(rows, count) * nvar * 2;
    if (static_cast<long long>(avail) < need) {
      if (!m.pa)
        lst("(//'  READING DATA REQUIRES ',I9,' WORDS OF MEMORY.'/'  PROGRAM ALLOCATED ',I9,"
            "' WORDS.  PROGRAM STOPPED.')",
            need + (static_cast<long long>(pos) - avail), pos);
      else
        lst("(//'  READING DATA REQUIRES ',I9,' WORDS OF MEMORY.'/'  PROGRAM ALLOCATED ',I9,"
            "' WORDS.  PROGRAM STOPPED.')",
            need, avail);
      stop_unit();
      error.KILL = 1;
      avail = OPENDA_NO_ROOM;  // a memory shortfall: the caller ends the run on it
      return;
    }
  }
  if (!in.skip(176 - 132)) {
    stop_unit();
    return err_short("ITS HEADER");
  }
  if (m.lbonly && nvar < pspe.IVB)
    lst("(/' *** WARNING *** THE NUMBER OF VARIABLES TO READ HAS BEEN'/17X,"
        "'RESET TO THE NUMBER OF VARIABLES ON THE FILE,',I6,'.')",
        nvar);

  // Label space (labels-only mode stores the labels).
  if (m.lbonly && (avail < 32 * nvar || pos < 1 ||
                   static_cast<long long>(pos) - 1 + 32 * nvar > static_cast<long long>(labels.size()))) {
    avail = -1;
    stop_unit();
    return;
  }

  // Label records.
  for (long long v = 1; v <= nvar; ++v) {
    char rec[33];
    if (!in.bytes(rec, 33)) {
      stop_unit();
      return err_short("ITS LABELS");
    }
    if (!m.lbonly) continue;
    int p = -1;  // 0-based position of the first NUL
    for (int k = 0; k < 33 && p < 0; ++k)
      if (rec[k] == '\0') p = k;
    if (p >= 0 && p < 32) std::fill(rec + p, rec + 32, ' ');
    int f = 32;
    for (int k = 0; k < 32; ++k) {
      if (rec[k] >= 'a' && rec[k] <= 'z') rec[k] = static_cast<char>(rec[k] + nlist1.ICASE);
      if (f == 32 && rec[k] != ' ') f = k;
    }
    std::copy(rec, rec + 32, labels.begin() + (pos - 1));
    pos += 32;
    if (!ltest(lblsho.LBLSHO) && v <= pspe.IVB) {
      if (p < 0) {
        lblsho.LBLSHO = LTRUE;
      } else {
        std::string text(rec + std::min(f, p), rec + p);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text != "V" + std::to_string(v)) lblsho.LBLSHO = LTRUE;
      }
    }
  }
  if (m.lbonly) {
    stop_unit();
    return;
  }

  // Values: from the marker on, one block per variable.
  if (!find_marker(in)) {
    stop_unit();
    return err_two(" *** ERROR *** THE MARKER BEFORE THE VARIABLES OF THE PVB FILE IS",
                   "NOT FOUND.  THIS IS PROBABLY NOT A PVB FILE.");
  }
  if (print.IDEBUG > 0 && !m.pa) lst("('<READDA> HEADER DONE')");
  values.assign(static_cast<std::size_t>(count * nvar), 0.0);
  bool alnum = false;
  const double dmiss = cpmode.DMISS;
  for (long long v = 1; v <= nvar; ++v) {
    int32_t nformt = 0, ndtyp = 0, klen = 0, nfield = 0, nwidth = 0;
    double c1 = 0, c2 = 0, c3 = 0, ck = 0;
    if (!in.i16(nformt) || !in.i16(ndtyp) || !in.i32(klen) || !in.i32(nfield)) {
      stop_unit();
      return err_short("A VARIABLE BLOCK");
    }
    const int32_t w = nfield == 0 ? 8 : nfield;
    if (w != 8) alnum = true;
    if (w < 0 || w > 256) {
      stop_unit();
      return err_two(" *** ERROR *** THE LENGTH OF A VARIABLE EXCEEDS 256 BYTES.",
                     m.pa ? "THIS IS PROBABLY NOT AN PVB FILE." : "THIS IS PROBABLY NOT A PVB FILE.");
    }
    if (!in.i32(nwidth) || !in.f64(c1) || !in.f64(c2) || !in.f64(c3) || !in.f64(ck)) {
      stop_unit();
      return err_short("A VARIABLE BLOCK");
    }
    if (klen < 0) {
      stop_unit();
      return err_counts(nvar, count, rows);
    }
    if (!in.skip(klen)) {
      stop_unit();
      return err_short("A VARIABLE BLOCK");
    }
    const int32_t kind_v = pvb_missing_kind(ck);
    const bool as_label = m.pa && ndtyp == 1;
    const bool as_double = m.pa ? !as_label : w == 8;
    const long long width = as_double ? 8 : w;
    if (count * width > in.left()) {
      stop_unit();
      return err_short("A VARIABLE BLOCK");
    }
    double* out = values.data() + (v - 1) * count;
    std::string chars(static_cast<std::size_t>(width), ' ');
    for (long long r = 0; r < count; ++r) {
      if (as_double) {
        double x = 0;
        in.f64(x);
        out[r] = chekmiss(x, kind_v, dmiss, c1, c2, c3);
        continue;
      }
      in.bytes(chars.data(), width);
      double x = dmiss;
      if (as_label) {
        // A character variable of an equating form holds item names: they become labels.
        if (pos >= 1 && static_cast<long long>(pos) - 1 + 32 <= static_cast<long long>(labels.size())) {
          char lab[32];
          std::fill(lab, lab + 32, ' ');
          std::copy(chars.begin(), chars.begin() + std::min<long long>(32, width), lab);
          for (char& c : lab)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c + nlist1.ICASE);
          std::copy(lab, lab + 32, labels.begin() + (pos - 1));
          pos += 32;
        }
      } else if (tech2.TRFLAG > 0 && width > 0) {
        // Character values go through the code table: the position of their first character.
        const int n = std::clamp(tech2.TRLEN, 0, static_cast<int32_t>(cspe.TRTEXT.size()));
        for (int k = 1; k <= n; ++k)
          if (cspe.TRTEXT.at1(static_cast<std::size_t>(k)) == chars[0]) {
            x = k;
            break;
          }
      }
      out[r] = x;
    }
  }
  if (print.IDEBUG > 0 && !m.pa) lst("('<READDA> DATA DONE')");
  stop_unit();

  if (!write_copy(values, count, nv32)) return;

  lst("(/A,A)", "    DATA IS READ FROM ",
      m.pa ? fstr<256>(m.name).str() : cspe.DATFIL(group_index()).str());
  lst("('    THERE ARE ',I3,' VARIABLES AND ',I5,' CASES')", nvar, rows);
  if (kind == 2) {
    DATYPE = 1;
    lst("(A)", "    IT IS A RAW DATA PVB FILE");
  } else if (kind == 3 || kind == 10) {
    DATYPE = 3;
    lst("(A)", "    IT IS A COV/COR MATRIX PVB FILE");
  } else {
    DATYPE = 0;
    lst("(A)", "    IT IS AN IRT PLOT DATA PVB FILE");
  }
  if (!m.pa && alnum && tech2.TRFLAG == 0)
    lst("(/' *** NOTE  *** THIS FILE CONTAINS ALPHANUMERIC VARIABLES,'/15X,"
        "'WHICH MUST NOT BE USED IN THE MODEL.')");
  if (m.pa && (pspe.NNN < 1 || pspe.NNN > rows)) pspe.NNN = static_cast<int32_t>(rows);
}

}  // namespace

double chekmiss(double x, int32_t kind, double dmiss, double c1, double c2, double c3) {
  bool miss = x > dmiss;
  switch (kind) {
    case 1: miss = miss || x == c1; break;
    case 2: miss = miss || x == c1 || x == c2; break;
    case 3: miss = miss || x == c1 || x == c2 || x == c3; break;
    case 4: miss = miss || (c3 <= x && x <= c2); break;
    case 5: miss = miss || x == c1 || (c3 <= x && x <= c2); break;
    default: break;
  }
  return miss ? 10.0 * dmiss : x;
}

int32_t pvb_missing_kind(double k) {
  return (k >= 1.0 && k < 6.0) ? static_cast<int32_t>(k) : 0;
}

void fildir(int unit, fstr<256>& name, int32_t& len) {
  const std::string full = uname(unit);
  std::size_t end = full.size();
  while (end > 0 && (full[end - 1] == ' ' || full[end - 1] == '\r' || full[end - 1] == '\n')) --end;
  const std::size_t slash = full.rfind('/', end == 0 ? 0 : end - 1);
  if (end == 0 || slash == std::string::npos) {
    name = fstr<256>::blanks();
    len = 0;
    return;
  }
  name = full;
  len = static_cast<int32_t>(slash + 1);
}

int32_t ispath(std::string_view name) {
  return lval(name.find('/') != std::string_view::npos);
}

void openda(int32_t& DATYPE, std::vector<double>& values, int32_t& avail, int32_t LBONLY,
            int32_t& pos, std::span<char> labels) {
  Mode m;
  m.lbonly = ltest(LBONLY);
  m.name = cspe.DATFIL(group_index()).trim();
  open_data(DATYPE, values, avail, pos, labels, m);
}

void openpa(int32_t& DATYPE, std::vector<double>& values, int32_t& avail, int32_t LBONLY,
            int32_t& pos, std::span<char> labels, const fstr<256>& name) {
  Mode m;
  m.pa = true;
  m.lbonly = ltest(LBONLY);
  m.name = name.trim();
  open_data(DATYPE, values, avail, pos, labels, m);
}

}  // namespace vt
