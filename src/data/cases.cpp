#include "data/cases.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <string>

#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/sort.h"

namespace vt {
namespace {

// The value of raw column col of the case (1-based); a column outside the case
// reads as missing.
double col_value(std::span<const double> row, int32_t col) {
  if (col < 1 || col > static_cast<int32_t>(row.size())) return cpmode.DMISS;
  return row[static_cast<std::size_t>(col - 1)];
}

// Whether the value can be stored as a response: below the missing value and
// within the 32-bit integer range once truncated.
bool int_storable(double x) {
  return x < cpmode.DMISS && x > -2147483649.0 && x < 2147483648.0;
}

int32_t to_response(double x) {
  return int_storable(x) ? static_cast<int32_t>(x) : cpmode.NMISS;
}

bool missing(double x) { return !(x < cpmode.DMISS); }

void binary_message() {
  lst("(//A/A)", " ALL ITEM RESPONSES HAVE BEEN CONVERTED INTO DICHOTOMIZED DATA",
      " BECAUSE A BINARY=YES; COMMAND IS SPECIFIED");
}

void data_kind_trace() {
  if (print.IDEBUG != 1) return;
  lst("(/A)", choice_of<DataFileType>(datraw.DATYPE) == DataFileType::text ? " FORMATTED DATA" : " UNFORMATTED DATA -- PVB FILE");
}

// Items (and the frequency column) tested for missing values.
int32_t tested_items() { return pspe.IVB + (irtset.JFREQ > 0 ? 1 : 0); }

int32_t list_at(const std::vector<int32_t>& l, int32_t c) {
  return c >= 1 && c <= static_cast<int32_t>(l.size()) ? l[static_cast<std::size_t>(c - 1)] : 0;
}

}  // namespace

// ------------------------------------------------------------ case reader

CaseReader::CaseReader(bool report) : report_(report) {
  text_ = choice_of<DataFileType>(datraw.DATYPE) == DataFileType::text;
  urewind(pspe.IDUNIT);
  if (!text_) return;
  fmt_ = InFormat(cspe.FMT.trim());
  if (!fmt_.ok()) {
    ok_ = false;
    if (report_) {
      lst("(/' *** ERROR *** THE DATA FORMAT CANNOT BE USED: ',A/15X,A)", fmt_.error(),
          cspe.FMT.trim());
      error.KILL += 1;
    }
  }
}

int CaseReader::next(std::span<double> row) {
  if (!ok_) return -1;
  const std::size_t nv = std::min(row.size(), static_cast<std::size_t>(std::max(datraw.NRAWVR, 0)));
  if (!text_) {
    long long st = uread_rec(pspe.IDUNIT, row.data(), nv * sizeof(double));
    return st < 0 ? -1 : 0;
  }
  InFmtOptions opt;
  const char mc = cpmode.MISCHR.at1(1);
  opt.missing_char = mc == '\0' ? ' ' : mc;
  opt.missing_value = cpmode.DMISS;
  const int unit = pspe.IDUNIT;
  RecordFn next_record = [this, unit](std::string& line) {
    std::size_t length = 0;
    bool ended = true;
    const int st = uread(unit, line, RECMAX, LINEMAX, length, ended);
    if (st != 0) return st;
    ++lines_;
    if (!ended) {
      ok_ = false;
      if (report_) {
        lst("(/' *** ERROR *** DATA RECORD',I11,' HAS NO LINE END WITHIN',I9,' CHARACTERS.'/15X,"
            "'THE DATA ARE NOT READ FURTHER.')",
            lines_, static_cast<long long>(LINEMAX));
        error.KILL += 1;
      }
      return -1;
    }
    if (length > RECMAX && report_ && !cut_warned_) {
      cut_warned_ = true;
      lst("(/' *** WARNING *** DATA RECORD',I11,' IS LONGER THAN',I8,' CHARACTERS.'/17X,"
          "'IT IS CUT THERE; ITS REST IS NOT READ.')",
          lines_, static_cast<long long>(RECMAX));
    }
    return 0;
  };
  bad_.clear();
  int st = fmt_read(fmt_, next_record, row.first(nv), opt, record_, report_ ? &bad_ : nullptr);
  for (const BadField& b : bad_) {
    if (++nbad_ > MAXBAD) {
      // Data that are not numbers throughout (a binary file, an endless device)
      // would fill the listing: the reading ends here.
      lst("(/' *** ERROR *** MORE THAN',I4,' DATA FIELDS DO NOT HOLD A NUMBER.'/15X,"
          "'THE REST OF THE DATA IS NOT READ.')",
          MAXBAD);
      error.KILL += 1;
      ok_ = false;
      return -1;
    }
    // Control characters of a damaged file are shown as '?'.
    std::string text = b.text;
    for (char& c : text)
      if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
    lst("(' *** ERROR *** DATA RECORD',I8,', COLUMNS',I5,' TO',I5,' DO NOT HOLD A NUMBER:'/15X,"
        "'''',A,'''')",
        b.record, b.first_col, b.last_col, text);
    error.KILL += 1;
  }
  if (st == 3) {
    // The format repeats a part without fields: it can never read the case.
    ok_ = false;
    if (report_) {
      lst("(/' *** ERROR *** THE DATA FORMAT HAS NO FIELDS TO REPEAT FOR THE REMAINING'/15X,"
          "'VARIABLES: ',A)",
          cspe.FMT.trim());
      error.KILL += 1;
    }
  }
  return st == 0 ? 0 : -1;
}

// ------------------------------------------------------------ column lists

void ncovariate(std::vector<int32_t>& list) {
  irtcov.NCOVDP = 0;
  const int32_t ni = std::clamp(irtcov.NICOVT, 0, 7);
  const int32_t ns = std::clamp(irtcov.NSCOVT, 0, 10);
  const int32_t ng = std::clamp(irtcov.NGCOVT, 0, 10);
  if (ni + ns + ng == 0) return;
  const int32_t n = ni + ns + ng;
  if (static_cast<int32_t>(list.size()) < n + 1) list.resize(static_cast<std::size_t>(n + 1));
  int32_t k = 0;
  for (int32_t j = 1; j <= ni; ++j) list[k++] = irtset.NIRTS(j);
  for (int32_t j = 1; j <= ns; ++j) list[k++] = irtcov.JCOVT(j);
  for (int32_t j = 1; j <= ng; ++j) list[k++] = irtcov.GCOVT(j) % 1000;
  irtpa2.NCOV = n;
  sort(n, list.data());
  for (int32_t j = 1; j < n; ++j)
    if (list[j] == list[j - 1]) ++irtcov.NCOVDP;
}

void mlcovariate(std::vector<int32_t>& list) {
  mlirtc.NMLCOV = 0;
  const int32_t r0 = 500 + mlirtc.MLEVEL + mlirtc.MLNB;
  std::vector<int32_t> cols;
  for (int32_t r = r0; r <= r0 + std::max(mlirtc.MLNB, 0); ++r) {
    if (r < 1 || r > MAXROW) break;
    const int32_t n = std::clamp(irtpat.IPAT(r, 1), 0, MAXSLT - 1);
    for (int32_t s = 2; s <= n + 1; ++s) cols.push_back(irtpat.IPAT(r, s));
  }
  if (list.size() < cols.size()) list.resize(cols.size());
  std::copy(cols.begin(), cols.end(), list.begin());
  mlirtc.NMLCOV = static_cast<int32_t>(cols.size());
}

std::vector<int32_t> covariate_value_columns(const std::vector<int32_t>& covlist) {
  std::vector<int32_t> cols;
  if (mlirtc.MLEVEL > 0) {
    const int32_t n = std::clamp(mlirtc.NMLCOV, 0, static_cast<int32_t>(covlist.size()));
    cols.assign(covlist.begin(), covlist.begin() + n);
    return cols;
  }
  for (int32_t j = 1; j <= std::clamp(irtcov.NICOVT, 0, 7); ++j) cols.push_back(irtset.NIRTS(j));
  for (int32_t j = 1; j <= std::clamp(irtcov.NSCOVT, 0, 10); ++j) cols.push_back(irtcov.JCOVT(j));
  for (int32_t j = 1; j <= std::clamp(irtcov.NGCOVT, 0, 10); ++j) cols.push_back(irtcov.GCOVT(j) % 1000);
  return cols;
}

void group_covariate_levels(std::vector<double>& cont, int32_t ld, int32_t n, int32_t first, int32_t last) {
  for (int32_t c = std::max(first, 1); c <= last; ++c) {
    double* v = cont.data() + static_cast<std::size_t>(c - 1) * ld;
    std::vector<double> codes;
    for (int32_t k = 0; k < n; ++k)
      if (!missing(v[k])) codes.push_back(std::trunc(v[k]));
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (int32_t k = 0; k < n; ++k) {
      if (missing(v[k])) continue;
      const auto at = std::lower_bound(codes.begin(), codes.end(), std::trunc(v[k]));
      v[k] = static_cast<double>(at - codes.begin());
    }
  }
}

void cindx(std::vector<int32_t>& items, std::vector<int32_t>& continuous,
           const std::vector<int32_t>& covlist) {
  const int32_t nv = std::clamp(datraw.NRAWVR, 0, MAXVAR);
  items.assign(static_cast<std::size_t>(nv + 1), 0);
  continuous.assign(static_cast<std::size_t>(std::max(nv, 1)), 0);
  const int32_t nml = std::clamp(mlirtc.NMLCOV, 0, static_cast<int32_t>(covlist.size()));
  int32_t ni = 0, nc = 0;
  for (int32_t v = 1; v <= nv; ++v) {
    const int32_t col = polyto.IVDIS(v);
    if (col <= 0) continue;
    if (std::find(covlist.begin(), covlist.begin() + nml, col) != covlist.begin() + nml) continue;
    const int32_t type = v <= MAXITM ? irtpa2.JPTYPE(v) : 0;
    if (type == 7)
      continuous[nc++] = col;
    else
      items[ni++] = col;
  }
  if (irtset.JFREQ > 0) items[ni] = irtset.JFREQ;
  pspe.IVB = ni;
  tech2.NCONT = nc;
}

bool items_to_analyse(bool after_recoding) {
  if (pspe.IVB > 0) return true;
  // Continuous variables alone can still be described (or classified).
  const auto method = choice_of<EstimationMethod>(irtspe.IESTMT);
  if (tech2.NCONT > 0 && !(method == EstimationMethod::mml || method == EstimationMethod::mcem ||
                           method == EstimationMethod::mcmc || method == EstimationMethod::mokken))
    return true;
  if (after_recoding)
    lst("(/' *** ERROR *** NO ITEM IS LEFT: EVERY ITEM HAS ONLY MISSING RESPONSES.')");
  else if (datraw.NRAWVR <= 0)
    lst("(/' *** ERROR *** THERE ARE NO ITEMS: THE DATA HAVE NO VARIABLES'/15X,"
        "'(VARIABLES= IS MISSING IN THE SPECIFICATION SECTION).')");
  else if (irtset.IMODPR != 0)
    lst("(/' *** ERROR *** THERE ARE NO ITEMS: NO STATEMENT OF THE MODEL SECTION'/15X,"
        "'NAMES ANY OF THE',I5,' VARIABLES AS AN ITEM.')",
        datraw.NRAWVR);
  else
    lst("(/' *** ERROR *** THERE ARE NO ITEMS: NONE OF THE',I5,' VARIABLES IS SELECTED.')",
        datraw.NRAWVR);
  error.KILL = std::max(error.KILL, 0) + 1;
  return false;
}

int32_t binkey_of(int32_t v) {
  if (pspe.NBINKY == 0) return 1;
  return v >= 1 && v <= MAXVAR ? pspe.BINKEY(v) : 1;
}

// ------------------------------------------------------------ first pass

void readdb(const std::vector<int32_t>& items, const std::vector<int32_t>& continuous,
            std::vector<int32_t>& deletion, std::vector<int32_t>& keys, std::vector<double>& row,
            int32_t& ndel, const std::vector<int32_t>& covcols, CaseRows* kept) {
  const int32_t ni = pspe.IVB, nt = tested_items(), nc = tech2.NCONT;
  const int32_t nv = std::max(datraw.NRAWVR, 0), n = std::max(pspe.NNN, 0);
  if (kept) {
    kept->v.clear();
    kept->nv = nv;
    kept->n = 0;
    kept->whole = true;
  }
  const bool binary = ltest(polyto.BINARY);
  if (print.IDEBUG > 0) {
    std::vector<int32_t> ivdis;
    for (int32_t v = 1; v <= std::min(nv, MAXVAR); ++v) ivdis.push_back(polyto.IVDIS(v));
    lst("('<READDB> BINARY=',L2,' IVB=',I4,' DATYPE=',I4)", Lg{binary}, ni, datraw.DATYPE);
    lst("(9X,'KNNN=',I8,' FILE UNIT=',I4)", pspe.NNN, pspe.IDUNIT);
    lst("(9X,'FREQ=',I4,' GINDEX=',I4,' IVDIS=',20I4:/(9X,20I4))", irtset.JFREQ, mulgrp.GINDEX,
        ivdis);
    lst("(9X,'IFMT=',I4,' FMT=',A)", pspe.IFMT, cspe.FMT.trim());
    lst("(9X,'MISTYP=',I4,' DMISS=',E12.4)", cpmode.MISTYP, cpmode.DMISS);
    lst("(9X,'NNCOVT=',I4,' NMISS=',I6)", irtpa2.NCOV, cpmode.NMISS);
  }
  data_kind_trace();

  ndel = 0;
  deletion.clear();
  deletion.reserve(static_cast<std::size_t>(std::min(n, 65536)));
  row.assign(static_cast<std::size_t>(nv), 0.0);
  CaseReader rd(true);
  int32_t nread = 0;
  bool beyond_memory = false;
  for (int32_t i = 1; i <= n && rd.ok(); ++i) {
    // Each case takes a word of the deletion list: more cases than the work
    // array holds words cannot be analysed, and an endless input ends here.
    if (dynam.LENIG > 0 && i > dynam.LENIG) {
      beyond_memory = true;
      break;
    }
    if (rd.next(row) != 0) break;
    ++nread;
    if (kept && kept->whole) {
      if (kept->v.size() + row.size() <= std::min(kept->cap, CASE_ROWS_MAX)) {
        kept->v.insert(kept->v.end(), row.begin(), row.end());
        ++kept->n;
      } else {  // too many values to hold: the second pass reads the file
        kept->whole = false;
        std::vector<double>().swap(kept->v);
        kept->n = 0;
      }
    }
    deletion.push_back(0);
    bool drop = false;
    if (choice_of<MissingMode>(cpmode.MISTYP) != MissingMode::keep_cases) {
      for (int32_t c = 1; c <= nt && !drop; ++c) drop = !int_storable(col_value(row, list_at(items, c)));
      for (int32_t c = 1; c <= nc && !drop; ++c) drop = missing(col_value(row, list_at(continuous, c)));
      for (const int32_t col : covcols) drop = drop || missing(col_value(row, col));
    }
    // A case without a group code cannot be placed in any group.
    if (mulgrp.GINDEX > 0 && missing(col_value(row, mulgrp.GINDEX))) drop = true;
    if (drop) {
      ++ndel;
      deletion[static_cast<std::size_t>(i - 1)] = i;
    }
  }
  keys.assign(static_cast<std::size_t>(nv), 0);
  if (binary) {
    binary_message();
  } else {
    for (int32_t v = 1; v <= nv; ++v) keys[static_cast<std::size_t>(v - 1)] = binkey_of(v);
  }
  if (nread < n) {
    if (rd.ok() && !beyond_memory) {
      // The counts take 8 columns, or one more than a larger count needs.
      const std::string w = "I" + std::to_string(std::max<std::size_t>(8, std::to_string(n).size() + 1));
      lst("(/' *** WARNING *** THE DATA HOLD'," + w + ",' CASES, FEWER THAN THE'," + w +
              ",' CASES'/17X,'SPECIFIED.  THE CASES READ ARE USED.')",
          nread, n);
    }
    pspe.NNN = nread;
  }
  urewind(pspe.IDUNIT);
}

// ------------------------------------------------------------ second pass

int32_t readda(std::vector<int32_t>& IY, std::vector<double>& cont,
               const std::vector<int32_t>& items, const std::vector<int32_t>& continuous,
               const std::vector<int32_t>& deletion, std::vector<int32_t>& keys,
               std::vector<double>& row, int32_t ld, const std::vector<int32_t>& covcols,
               const CaseRows* kept) {
  const int32_t ni = pspe.IVB, nt = tested_items(), nc = tech2.NCONT;
  const int32_t nv = std::max(datraw.NRAWVR, 0);
  const int32_t ncv = static_cast<int32_t>(covcols.size());
  const bool binary = ltest(polyto.BINARY);
  ld = std::max(ld, 0);
  const std::size_t ncol = static_cast<std::size_t>(ni + 2);
  if (IY.size() < ncol * ld) IY.resize(ncol * ld, 0);
  const std::size_t nreal = static_cast<std::size_t>(nc + ncv) * ld;
  if (cont.size() < nreal) cont.resize(nreal, 0.0);
  auto iy = [&](int32_t k, int32_t c) -> int32_t& {
    return IY[static_cast<std::size_t>(c - 1) * ld + static_cast<std::size_t>(k - 1)];
  };
  data_kind_trace();

  row.assign(static_cast<std::size_t>(nv), 0.0);
  const bool held = kept && kept->whole && kept->nv == nv;
  std::optional<CaseReader> rd;
  if (!held) rd.emplace(false);
  int32_t k = 0;
  for (int32_t i = 1; i <= intgra.NSAMPL && (held || rd->ok()); ++i) {
    if (held) {
      if (i > kept->n) break;
      const double* from = kept->v.data() + static_cast<std::size_t>(i - 1) * nv;
      std::copy(from, from + nv, row.begin());
    } else if (rd->next(row) != 0) {
      break;
    }
    if (i <= static_cast<int32_t>(deletion.size()) && deletion[static_cast<std::size_t>(i - 1)] > 0) continue;
    if (k == ld) break;
    ++k;
    for (int32_t c = 1; c <= nt; ++c) {
      const int32_t col = list_at(items, c);
      const double x = col_value(row, col);
      if (binary && c <= ni)
        iy(k, c) = x == static_cast<double>(binkey_of(col)) ? 1 : 0;
      else
        iy(k, c) = to_response(x);
    }
    if (mulgrp.GINDEX > 0) iy(k, ni + 2) = to_response(col_value(row, mulgrp.GINDEX));
    for (int32_t c = 1; c <= nc; ++c)
      cont[static_cast<std::size_t>(c - 1) * ld + static_cast<std::size_t>(k - 1)] =
          col_value(row, list_at(continuous, c));
    // The covariate values follow the continuous variables, as real numbers.
    for (int32_t c = 1; c <= ncv; ++c)
      cont[static_cast<std::size_t>(nc + c - 1) * ld + static_cast<std::size_t>(k - 1)] =
          col_value(row, covcols[static_cast<std::size_t>(c - 1)]);
    if (irtset.JFREQ == 0) iy(k, ni + 1) = 1;
  }
  if (mlirtc.MLEVEL == 0) group_covariate_levels(cont, ld, k, nc + ncv - std::clamp(irtcov.NGCOVT, 0, ncv) + 1, nc + ncv);
  keys.assign(static_cast<std::size_t>(nv), 1);
  if (binary) {
    binary_message();
  } else {
    for (int32_t v = 1; v <= nv; ++v) keys[static_cast<std::size_t>(v - 1)] = binkey_of(v);
  }

  if (print.IDEBUG == 1) {
    lst("(A)", "<READDA>");
    if (mulgrp.GINDEX > 0) lst("(A)", "MULTIPLE GROUP MODEL");
    if (irtset.JFREQ > 0) lst("(A)", "CLUSTER ITEM FOUND");
    const int32_t w = ni + 1 + (mulgrp.GINDEX > 0 ? 1 : 0);
    auto shown = [k](int32_t r) { return r <= 10 || r > k - 11; };
    for (int32_t r = 1; r <= k; ++r) {
      if (!shown(r)) continue;
      std::vector<int32_t> v;
      for (int32_t c = 1; c <= w; ++c) v.push_back(iy(r, c));
      lst("(I6,50I3:/(6X,50I3))", r, v);
    }
    for (int32_t r = 1; r <= k && nc > 0; ++r) {
      if (!shown(r)) continue;
      std::vector<double> v;
      for (int32_t c = 1; c <= nc; ++c)
        v.push_back(cont[static_cast<std::size_t>(c - 1) * ld + static_cast<std::size_t>(r - 1)]);
      lst("(I6,20F5.2:/(6X,20F5.2))", r, v);
    }
  }
  uclose(pspe.IDUNIT, true);
  return k;
}

}  // namespace vt
