#include "data/cases.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/choices.h"
#include "core/io.h"
#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "data/sort.h"

namespace vt {
namespace {

// Whether the value can be stored as a response: below the missing value and
// within the 32-bit integer range once truncated.
bool int_storable(double x) {
  return x < cpmode.DMISS && x > -2147483649.0 && x < 2147483648.0;
}

int32_t to_response(double x) {
  return int_storable(x) ? static_cast<int32_t>(x) : cpmode.NMISS;
}

bool missing(double x) { return !(x < cpmode.DMISS); }

// A line with nothing but blanks, tabs and carriage returns.
bool empty_line(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The first LF or CR of the n bytes at p (either ends a line), or nullptr.
const char* line_end_in(const char* p, std::size_t n) {
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
  const char* cr = static_cast<const char*>(std::memchr(p, '\r', lf ? static_cast<std::size_t>(lf - p) : n));
  return cr ? cr : lf;
}

// Records and values a batch of text cases holds at most, and the bytes of
// text after which a batch ends early (at the end of a case); cases of one
// block of the conversion on the threads.
constexpr std::size_t BATCH_RECORDS = std::size_t{1} << 16;
constexpr std::size_t BATCH_VALUES = std::size_t{1} << 21;
constexpr std::size_t BATCH_BYTES = std::size_t{1} << 26;
constexpr int CASE_BLOCK = 64;
// Batches of cases for the sink take up to this many times the cases of a batch.
constexpr std::size_t SINK_BATCHES = 4;

void binary_message() {
  lst("(//A/A)", " ALL ITEM RESPONSES HAVE BEEN CONVERTED INTO DICHOTOMIZED DATA",
      " BECAUSE A BINARY=YES; COMMAND IS SPECIFIED");
}

void data_kind_trace() {
  if (print.IDEBUG != 1) return;
  lst("(/A)", choice_of<DataFileType>(datraw.DATYPE) == DataFileType::text ? " FORMATTED DATA" : " UNFORMATTED DATA -- PVB FILE");
}

// What the case weights of WT= count in: as frequencies everywhere when they
// are the run's frequency column, else in the correlations alone.
void weights_note() {
  lst_text("");
  if (irtset.JFREQ == cpmode.IWTVAR) {
    lst_text(" *** NOTE *** THE CASE WEIGHTS OF WT= ARE FREQUENCIES: A CASE COUNTS AS MANY TIMES AS ITS WEIGHT IN THE");
    lst_text("              SAMPLE SIZE, THE ITEM STATISTICS, THE CORRELATIONS, THE ESTIMATION AND THE FIT. THE PERSON");
    lst_text("              TABLE AND THE SCORE FILE LIST EACH CASE ONCE.");
  } else {
    lst_text(" *** NOTE *** THE CASE WEIGHTS OF WT= COUNT AS FREQUENCIES IN THE POLYCHORIC AND TETRACHORIC CORRELATIONS");
    lst_text("              ONLY: THE ESTIMATION OF THIS RUN (TWO-LEVEL, WITH COVARIATES, OF A SIMULATION OR NOT BY MML),");
    lst_text("              ITS SCORES AND ITS FIT COUNT EVERY CASE ONCE.");
  }
}

// Items (and the frequency column) tested for missing values.
int32_t tested_items() { return pspe.IVB + (irtset.JFREQ > 0 ? 1 : 0); }

int32_t list_at(const std::vector<int32_t>& l, int32_t c) {
  return c >= 1 && c <= static_cast<int32_t>(l.size()) ? l[static_cast<std::size_t>(c - 1)] : 0;
}

}  // namespace

// ------------------------------------------------------------ case reader

CaseReader::CaseReader(bool report, int batch) : report_(report) {
  text_ = choice_of<DataFileType>(datraw.DATYPE) == DataFileType::text;
  urewind(pspe.IDUNIT);
  if (!text_) return;
  file_left_ = usize(pspe.IDUNIT);
  // A byte-order mark that some programs put before a UTF-8 text (a spreadsheet's
  // CSV export) is no data: the first record starts after it, in column 1.
  char mark[3];
  if (uread_bytes(pspe.IDUNIT, mark, 3) == 3 && std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0) {
    if (file_left_ >= 3) file_left_ -= 3;
  } else {
    urewind(pspe.IDUNIT);
  }
  fmt_ = InFormat(cspe.FMT.trim());
  if (!fmt_.ok()) {
    ok_ = false;
    if (report_) {
      lst("(/' *** ERROR *** THE DATA FORMAT CANNOT BE USED: ',A/15X,A)", fmt_.error(),
          cspe.FMT.trim());
      error.KILL += 1;
    }
    return;
  }
  const char mc = cpmode.MISCHR.at1(1);
  opt_.missing_char = mc == '\0' ? ' ' : mc;
  opt_.missing_value = cpmode.DMISS;
  nv_ = static_cast<std::size_t>(std::max(datraw.NRAWVR, 0));
  // A FORMAT with fewer fields than variables and no '/' would read each case
  // over two or more records by starting the FORMAT again: a count or a FORMAT
  // that is wrong, which would scramble every case.
  if (!fmt_.breaks_record() && static_cast<long long>(nv_) > fmt_.fields()) {
    ok_ = false;
    if (report_) {
      std::string form(cspe.FMT.trim());
      form.erase(0, form.find_first_not_of(' '));
      lst_text("");
      lst_text(" *** ERROR *** VARIABLES=" + std::to_string(nv_) + " ASK FOR MORE VALUES THAN THE " +
               std::to_string(fmt_.fields()) + " FIELDS OF FORMAT=" + form + ";");
      lst_text("               A CASE WOULD TAKE SEVERAL RECORDS. GIVE A FIELD FOR EACH VARIABLE, OR A '/'");
      lst_text("               WHERE A CASE GOES ON IN THE NEXT RECORD.");
      error.KILL += 1;
    }
    return;
  }
  // More fields than variables: the fields past VARIABLES= are not read, which
  // a count one short of the items would do to the last item unseen.
  if (report_ && !fmt_.breaks_record() && static_cast<long long>(nv_) < fmt_.fields()) {
    std::string form(cspe.FMT.trim());
    form.erase(0, form.find_first_not_of(' '));
    lst_text("");
    lst_text(" *** NOTE *** FORMAT=" + form + " HAS " + std::to_string(fmt_.fields()) + " FIELDS; VARIABLES=" +
             std::to_string(nv_) + " READS THE FIRST " + std::to_string(nv_) + " OF THEM,");
    lst_text("              THE REST OF EACH RECORD IS NOT READ.");
  }
  // The records a case takes: the FORMAT read once over blank records. A FORMAT
  // that cannot read a case is left to the reading one case at a time, which
  // reports it.
  std::vector<double> probe(nv_);
  long counted = 0;
  const RecordFn blank = [](std::string& line) {
    line.clear();
    return 0;
  };
  if (fmt_read(fmt_, blank, probe, opt_, counted, nullptr) != 0 || counted < 1) return;
  per_case_ = static_cast<std::size_t>(counted);
  // A case of one record with its fields at fixed columns is read through
  // the plan of its fields.
  plan_ = fmt_plan(fmt_, nv_);
  for (const InFieldPlan& f : plan_.fields)
    format_columns_ = std::max(format_columns_, static_cast<std::size_t>(f.pos + f.w));
  if (batch <= 0) return;
  const std::size_t most = std::min(BATCH_RECORDS / per_case_, BATCH_VALUES / std::max<std::size_t>(nv_, 1));
  batch_ = static_cast<int>(std::clamp<std::size_t>(most, 1, static_cast<std::size_t>(batch)));
}

std::size_t CaseReader::most_cases() {
  constexpr std::size_t unknown = static_cast<std::size_t>(-1);
  if (!text_ || !ok_ || file_left_ < 0) return unknown;
  const std::size_t per_case = std::max<std::size_t>(per_case_, 1);
  // Every record but the last ends with a line feed; a case takes per_case
  // records, and the last one may end with the data before its records do.
  const std::size_t most = (static_cast<std::size_t>(file_left_) + 1) / per_case + 1;
  if (batch_ <= 0 || chunk_end_ > 0 || record_ > 0) return most;
  // The first chunk, which the first batch reads anyway, counted now: the
  // records of a file within it, or of the file as its lines go on (four
  // times as many, and a batch more, for lines that grow shorter: more cases
  // than that are read again by the second pass).
  const long long bytes = file_left_;
  next_chunk();
  if (chunk_end_ == 0) return most;
  index_chunk();
  const std::size_t lines = nl_at_.size() + 1;
  if (chunk_eof_) return std::min(most, lines / per_case + 1);
  const double per_byte = static_cast<double>(lines) / static_cast<double>(chunk_end_);
  const double expect = 4.0 * per_byte * static_cast<double>(bytes) / static_cast<double>(per_case) + batch_;
  return expect < static_cast<double>(most) ? static_cast<std::size_t>(expect) : most;
}

void CaseReader::cut_warning(long line) {
  if (!report_ || cut_warned_) return;
  cut_warned_ = true;
  lst("(/' *** WARNING *** DATA RECORD',I11,' IS LONGER THAN',I8,' CHARACTERS.'/17X,"
      "'IT IS CUT THERE; ITS REST IS NOT READ.')",
      line, static_cast<long long>(RECMAX));
}

void CaseReader::no_end_error(long line) {
  ok_ = false;
  if (!report_) return;
  lst("(/' *** ERROR *** DATA RECORD',I11,' HAS NO LINE END WITHIN',I9,' CHARACTERS.'/15X,"
      "'THE DATA ARE NOT READ FURTHER.')",
      line, static_cast<long long>(LINEMAX));
  error.KILL += 1;
}

int CaseReader::next(std::span<double> row) {
  sunk_ = false;
  if (!ok_) return -1;
  const int st = batch_ > 0 && row.size() >= nv_ ? next_batched(row) : next_single(row);
  if (st != 0 && header_pending_) header_hint();
  return st;
}

CaseReader::~CaseReader() {
  if (header_pending_) header_hint();
}

int CaseReader::next_single(std::span<double> row) {
  const std::size_t nv = std::min(row.size(), static_cast<std::size_t>(std::max(datraw.NRAWVR, 0)));
  if (!text_) {
    long long st = uread_rec(pspe.IDUNIT, row.data(), nv * sizeof(double));
    return st < 0 ? -1 : 0;
  }
  const int unit = pspe.IDUNIT;
  const std::size_t per_case = records_per_case();
  // The empty lines among the records of the case being read.
  std::vector<long> empties;
  std::size_t taken = 0;
  RecordFn next_record = [this, unit, per_case, &empties, &taken](std::string& line) {
    for (;;) {
      std::size_t length = 0;
      bool ended = true;
      const int st = uread(unit, line, RECMAX, LINEMAX, length, ended);
      if (st != 0) return st;
      ++lines_;
      if (!ended) {
        no_end_error(lines_);
        return -1;
      }
      if (length > RECMAX) cut_warning(lines_);
      longest_ = std::max(longest_, line.size());
      const bool empty = empty_line(line);
      // An empty line where a case of one record starts is passed over (the
      // record count goes on with it, so that records are named by their lines).
      if (per_case == 1 && taken == 0 && empty) {
        pending_empty_.push_back(lines_);
        ++record_;
        continue;
      }
      if (empty) empties.push_back(lines_);
      ++taken;
      return 0;
    }
  };
  int st = 0;
  for (;;) {
    empties.clear();
    taken = 0;
    bad_.clear();
    st = fmt_read(fmt_, next_record, row.first(nv), opt_, record_, report_ ? &bad_ : nullptr);
    // A case of several records that are all empty is passed over as well.
    if (st != 0 || per_case == 1 || empties.size() < per_case) break;
    pending_empty_.insert(pending_empty_.end(), empties.begin(), empties.end());
  }
  // Empty lines before a case read; those at the end of the data are no gap.
  if (st == 0) {
    for (const long l : pending_empty_) empty_passed(l);
    for (const long l : empties) blank_record(l);
  }
  pending_empty_.clear();
  return after_read(st);
}

namespace {

// A number written with a decimal comma ("1,5", "-0,25"): digits on both
// sides of one comma, and no comma just before or after the field (the
// fields of a comma-separated file read through wide fields).
bool decimal_comma(const BadField& b, const std::string& t) {
  if (b.before == ',' || b.after == ',') return false;
  std::size_t i = t.size() > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  const std::size_t comma = t.find(',', i);
  if (comma == std::string::npos || comma == i || comma + 1 == t.size()) return false;
  for (; i < t.size(); ++i)
    if (i != comma && !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// The field's text without blanks, in upper case.
std::string field_text(const BadField& b) {
  std::string t;
  for (const char c : b.text)
    if (c != ' ') t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return t;
}

bool missing_word(const std::string& t) {
  return t == "NA" || t == "N" || t == "A" || t == "." || t == "NAN" || t == "N/A";
}

// A field with letters that is no missing value written as a word.
bool word_field(const std::string& t) {
  return !missing_word(t) && std::any_of(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

bool CaseReader::in_first_words(const BadField& b) const {
  for (const auto& [a, z] : first_words_)
    if (b.first_col <= z && b.last_col >= a) return true;
  return false;
}

void CaseReader::header_hint() {
  header_pending_ = false;
  if (hints_ & (HINT_HEADER | HINT_WORDS)) return;
  hints_ |= HINT_HEADER;
  lst_text("               A HEADER LINE? THE FIRST RECORD HOLDS NAMES, NOT NUMBERS: THE DATA ARE READ FROM THEIR");
  lst_text("               FIRST LINE ON. REMOVE THE LINE OF NAMES BEFORE THE RUN (tail -n +2 data.csv > data.dat).");
}

// What an unreadable field most likely is, said once each: a number written
// with a decimal comma, the column names of a header line, words in a field
// of every case (group codes written as words), a missing value written NA or
// '.', a tab or a comma taken for a separator. Names in the first case are
// taken for a header once the next case holds none in their columns.
void CaseReader::field_hints(const BadField& b) {
  const std::string t = field_text(b);
  const bool na = missing_word(t);
  if (decimal_comma(b, t)) {
    if (!(hints_ & HINT_COMMA)) {
      hints_ |= HINT_COMMA;
      std::string point = t;
      point[point.find(',')] = '.';
      lst_text("               A DECIMAL COMMA? '" + t + "' IS NO NUMBER: A DECIMAL NUMBER IS WRITTEN WITH A POINT (" + point +
               ").");
      lst_text("               SAVE THE DATA WITH A POINT AS THE DECIMAL SEPARATOR, OR REPLACE EACH DECIMAL COMMA BY A");
      lst_text("               POINT, BEFORE THE RUN.");
    }
    return;
  }
  if (word_field(t)) {
    if (cases_read_ <= 1) {
      if (!(hints_ & (HINT_HEADER | HINT_WORDS))) {
        if (first_words_.empty()) first_word_ = t;
        first_words_.emplace_back(b.first_col, b.last_col);
        header_pending_ = true;
      }
    } else if (!(hints_ & HINT_WORDS) && in_first_words(b)) {
      hints_ |= HINT_WORDS;
      header_pending_ = false;
      const std::string words = t == first_word_ ? "'" + t + "'" : "'" + first_word_ + "' AND '" + t + "'";
      lst_text("               WORDS SUCH AS " + words + " IN THE SAME COLUMNS OF SEVERAL CASES ARE NO HEADER LINE:");
      lst_text("               EVERY FIELD IS READ AS A NUMBER, A GROUP CODE TOO. CODE THE WORDS AS NUMBERS (SUCH AS");
      lst_text("               1 AND 2) IN THE DATA FILE BEFORE THE RUN.");
    }
  } else if (na && !(hints_ & HINT_MISSING)) {
    hints_ |= HINT_MISSING;
    lst_text("               A MISSING VALUE WRITTEN AS NA OR '.' IS NO NUMBER: WRITE IT AS THE MISSING CHARACTER");
    lst_text("               (MC='.'; READS '.' AS MISSING, '*' IS THE DEFAULT) OR AS A CODE SUCH AS 9 BEFORE THE RUN.");
  }
  const bool separator = b.text.find_first_of("\t,;") != std::string::npos;
  if (separator && !(hints_ & HINT_SEPARATOR)) {
    hints_ |= HINT_SEPARATOR;
    lst_text("               A TAB, COMMA OR SEMICOLON IS NO SEPARATOR: FIELDS ARE PLACED BY FORMAT= (COLUMN BY COLUMN).");
    lst_text("               WRITE THE VALUES IN FIXED COLUMNS, OR GIVE FORMAT= A SKIP (1X) FOR EACH SEPARATOR.");
  }
}

void CaseReader::empty_passed(long line) {
  if (empty_lines_.size() < EMPTY_NAMED) empty_lines_.push_back(line);
  ++empty_count_;
}

void CaseReader::blank_record(long line) {
  if (blank_records_.size() < EMPTY_NAMED) blank_records_.push_back(line);
  ++blank_record_count_;
}

// The messages of the unreadable fields of the case just read (bad_) and of a
// FORMAT that cannot go on; 0 when the case was read, else -1.
int CaseReader::after_read(int st) {
  ++cases_read_;
  // Names in the first case and none in the same columns of this one: a header.
  if (header_pending_ && cases_read_ > 1) {
    bool words = false;
    for (const BadField& b : bad_) words = words || (in_first_words(b) && word_field(field_text(b)));
    if (!words) header_hint();
  }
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
    // A tab is shown as <TAB>, other control characters of a damaged file as '?'.
    std::string text;
    for (const char c : b.text) {
      if (c == '\t')
        text += "<TAB>";
      else
        text.push_back(static_cast<unsigned char>(c) < ' ' || c == '\x7f' ? '?' : c);
    }
    lst("(' *** ERROR *** DATA RECORD',I8,', COLUMNS',I5,' TO',I5,' DO NOT HOLD A NUMBER:'/15X,"
        "'''',A,'''')",
        b.record, b.first_col, b.last_col, text);
    error.KILL += 1;
    field_hints(b);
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

// The next line of the data unit appended to text_buf_, as uread gives it: the
// line end (LF, CR LF or a CR alone) left off, the characters past
// RECMAX passed over; length is the whole line's. Returns 0, -1 at the end of
// the file, 5 after a failed read, 6 for a line without an end within LINEMAX
// characters.
int CaseReader::split_line(std::size_t& length) {
  length = 0;
  bool any = false;
  for (;;) {
    if (chunk_at_ == chunk_end_) {
      if (chunk_eof_) break;
      next_chunk();
      if (chunk_end_ == 0) break;
    }
    any = true;
    const char* p = chunk_.data() + chunk_at_;
    const std::size_t avail = chunk_end_ - chunk_at_;
    const char* nl = line_end_in(p, avail);
    const std::size_t take = nl ? static_cast<std::size_t>(nl - p) : avail;
    const std::size_t room = length < RECMAX ? RECMAX - length : 0;
    if (length + take > LINEMAX) {
      const std::size_t upto = LINEMAX - length;
      text_buf_.append(p, std::min(upto, room));
      chunk_at_ += upto;
      length = LINEMAX;
      return 6;
    }
    text_buf_.append(p, std::min(take, room));
    length += take;
    chunk_at_ += take;
    if (nl) {
      ++chunk_at_;
      // A CR ends the line, with the LF that follows it (in the next chunk
      // when the CR ends this one).
      if (*nl == '\r') {
        if (chunk_at_ == chunk_end_ && !chunk_eof_) next_chunk();
        if (chunk_at_ < chunk_end_ && chunk_[chunk_at_] == '\n') ++chunk_at_;
      }
      break;
    }
  }
  if (!any) return uread_failed(pspe.IDUNIT) ? 5 : -1;
  return 0;
}

// Reads the next chunk of the data unit. A chunk that lines of the batch point
// into is kept until the batch is converted; another buffer takes the bytes.
void CaseReader::next_chunk() {
  if (chunk_viewed_) {
    batch_chunks_.push_back(std::move(chunk_));
    chunk_ = noinit_vector<char>();
    if (!spare_chunks_.empty()) {
      chunk_ = std::move(spare_chunks_.back());
      spare_chunks_.pop_back();
    }
    chunk_viewed_ = false;
  }
  if (chunk_.empty()) {
    chunk_.resize(CHUNK);
    // The fresh pages first touched on the threads, not by the read (those
    // the rest of the file fills).
    prefault(chunk_.data(), file_left_ >= 0 ? std::min(CHUNK, static_cast<std::size_t>(file_left_)) : CHUNK);
  }
  chunk_end_ = uread_bytes(pspe.IDUNIT, chunk_.data(), CHUNK);
  if (file_left_ >= 0) file_left_ = std::max(0LL, file_left_ - static_cast<long long>(chunk_end_));
  chunk_at_ = 0;
  chunk_eof_ = chunk_end_ < CHUNK;
  chunk_indexed_ = false;
}

// The line feeds of the chunk in file order (nl_at_), found in fixed pieces on
// the threads: each piece counts its own, then writes them from where the
// pieces before it end.
void CaseReader::index_chunk() {
  constexpr std::size_t PIECE = std::size_t{1} << 16;
  const int pieces = block_count(static_cast<int>(chunk_end_), static_cast<int>(PIECE));  // chunk_end_ <= CHUNK
  piece_nl_.assign(static_cast<std::size_t>(pieces) + 1, 0);
  const char* text = chunk_.data();
  auto bounds = [&](int b) {
    const std::size_t from = static_cast<std::size_t>(b) * PIECE;
    return std::pair{from, std::min(chunk_end_, from + PIECE)};
  };
  // Without a CR the line ends are the line feeds; with one, also each CR
  // that no LF follows (a CR that ends the chunk before its end is left to
  // split_line, which sees what follows it).
  const bool cr = std::memchr(text, '\r', chunk_end_) != nullptr;
  const std::size_t last = chunk_eof_ ? chunk_end_ : chunk_end_ - 1;
  auto ends_line = [&](std::size_t i) {
    return text[i] == '\n' || (text[i] == '\r' && i < last && (i + 1 == chunk_end_ || text[i + 1] != '\n'));
  };
  run_blocks(pieces, [&](int b, int) {
    const auto [from, to] = bounds(b);
    std::size_t n = 0;
    if (!cr)
      n = static_cast<std::size_t>(std::count(text + from, text + to, '\n'));
    else
      for (std::size_t i = from; i < to; ++i) n += ends_line(i) ? 1 : 0;
    piece_nl_[static_cast<std::size_t>(b) + 1] = n;
  });
  for (std::size_t b = 1; b < piece_nl_.size(); ++b) piece_nl_[b] += piece_nl_[b - 1];
  nl_at_.resize(piece_nl_.back());
  run_blocks(pieces, [&](int b, int) {
    const auto [from, to] = bounds(b);
    std::size_t k = piece_nl_[static_cast<std::size_t>(b)];
    if (!cr) {
      for (const char* p = text + from; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(text + to - p)))) != nullptr; ++p)
        nl_at_[k++] = static_cast<std::size_t>(p - text);
    } else {
      for (std::size_t i = from; i < to; ++i)
        if (ends_line(i)) nl_at_[k++] = i;
    }
  });
  nl_next_ = 0;
  chunk_indexed_ = true;
}

// Line nl of the batch taken (empty or not) in a case of several records:
// the case's last record completes a case that is empty throughout, which is
// no case (its lines are passed over); an empty line of any other case is a
// record of blank fields.
void CaseReader::took_line(std::size_t& nl, bool empty) {
  const std::size_t c = nl / per_case_;
  if (empty) batch_blank_.emplace_back(c, line_no_.back());
  ++nl;
  if (nl % per_case_ != 0 || !empty) return;
  std::size_t blanks = 0;
  for (auto it = batch_blank_.rbegin(); it != batch_blank_.rend() && it->first == c; ++it) ++blanks;
  if (blanks < per_case_) return;
  batch_blank_.resize(batch_blank_.size() - per_case_);
  nl -= per_case_;
  for (std::size_t j = nl; j < nl + per_case_; ++j) batch_empty_.emplace_back(c, line_no_[j]);
  lines_view_.resize(nl);
  line_no_.resize(nl);
  line_cut_.resize(nl);
  while (!text_lines_.empty() && text_lines_.back().k >= nl) {
    text_buf_.resize(text_lines_.back().off);
    text_lines_.pop_back();
  }
}

// Reads the lines of the next batch and converts its cases on the threads.
// False when no case is left. A line that ends within the chunk it starts in
// stays where it was read (the line feeds of the chunk are found on the
// threads); a line that crosses the chunk's end is gathered in text_buf_.
bool CaseReader::fill_batch() {
  batch_first_ += static_cast<std::size_t>(ncase_);
  ncase_ = served_ = 0;
  if (term_seen_) return false;
  for (auto& c : batch_chunks_) spare_chunks_.push_back(std::move(c));
  batch_chunks_.clear();
  chunk_viewed_ = false;
  text_buf_.clear();
  text_lines_.clear();
  lines_view_.clear();
  line_no_.clear();
  batch_empty_.clear();
  batch_empty_next_ = 0;
  batch_blank_.clear();
  batch_blank_next_ = 0;
  line_cut_.clear();
  batch_bytes_ = 0;
  // Cases for the sink need no values of the batch: their batches may be
  // longer (fewer passes over the threads), up to the last of them.
  std::size_t cases = static_cast<std::size_t>(batch_);
  if (batch_first_ < sink_cases_) cases = std::max(cases, std::min(sink_cases_ - batch_first_, SINK_BATCHES * cases));
  const std::size_t want = cases * per_case_;
  lines_view_.reserve(want);
  line_cut_.reserve(want);
  std::size_t nl = 0;
  while (nl < want) {
    // A batch of very long lines ends early, after a whole case.
    if (nl % per_case_ == 0 && batch_bytes_ > BATCH_BYTES) break;
    if (chunk_at_ < chunk_end_) {
      if (!chunk_indexed_) index_chunk();
      while (nl_next_ < nl_at_.size() && nl_at_[nl_next_] < chunk_at_) ++nl_next_;
      if (nl_next_ < nl_at_.size()) {
        // The same line split_line gives: the line end (LF, CR LF or a lone
        // CR) left off, the text cut after RECMAX characters.
        const std::size_t end = nl_at_[nl_next_++];
        const char* p = chunk_.data() + chunk_at_;
        std::size_t length = end - chunk_at_;
        if (length > 0 && p[length - 1] == '\r') --length;
        const std::size_t kept = std::min(length, RECMAX);
        chunk_at_ = end + 1;
        ++split_lines_;
        const bool empty = empty_line(std::string_view(p, kept));
        if (empty && per_case_ == 1) {
          batch_empty_.emplace_back(nl, split_lines_);
          continue;
        }
        lines_view_.emplace_back(p, kept);
        line_no_.push_back(split_lines_);
        line_cut_.push_back(length > RECMAX ? 1 : 0);
        batch_bytes_ += kept;
        chunk_viewed_ = true;
        took_line(nl, empty);
        continue;
      }
    }
    std::size_t length = 0;
    const std::size_t off = text_buf_.size();
    const int st = split_line(length);
    if (st != 0) {
      term_ = st;
      term_seen_ = true;
      break;
    }
    ++split_lines_;
    const bool empty = empty_line(std::string_view(text_buf_).substr(off));
    if (empty && per_case_ == 1) {
      text_buf_.resize(off);
      batch_empty_.emplace_back(nl, split_lines_);
      continue;
    }
    // Its place for now; text_buf_ may still move.
    text_lines_.push_back({nl, off, text_buf_.size() - off});
    lines_view_.emplace_back();
    line_no_.push_back(split_lines_);
    line_cut_.push_back(length > RECMAX ? 1 : 0);
    batch_bytes_ += text_buf_.size() - off;
    took_line(nl, empty);
  }
  for (const TextLine& t : text_lines_) lines_view_[t.k] = std::string_view(text_buf_.data() + t.off, t.len);
  // Every case that starts within the lines; after the last line one more when
  // the lines ended there, which meets their end.
  ncase_ = static_cast<int>(term_seen_ ? nl / per_case_ + 1 : nl / per_case_);
  if (ncase_ == 0) return false;
  const std::size_t n = static_cast<std::size_t>(ncase_);
  values_.resize(n * nv_);
  if (sink_) lane_values_.resize(static_cast<std::size_t>(worker_count()) * CASE_BLOCK * nv_);
  status_.resize(n);
  used_.resize(n);
  const int nblocks = block_count(ncase_, CASE_BLOCK);
  if (block_bad_.size() < static_cast<std::size_t>(nblocks)) block_bad_.resize(static_cast<std::size_t>(nblocks));
  // A line without an end is no record: the case reading it meets the end.
  const int end_status = term_ == 5 ? 5 : -1;
  const long first_record = record_;
  run_blocks(nblocks, [&](int b, int lane) {
    auto& bad = block_bad_[static_cast<std::size_t>(b)];
    bad.clear();
    std::vector<BadField> found;
    const int c0 = b * CASE_BLOCK, c1 = std::min(ncase_, (b + 1) * CASE_BLOCK);
    // The cases for the sink are converted one after another into the rows of
    // the thread, and handed over in runs of cases read whole.
    double* lane_rows = sink_ ? lane_values_.data() + static_cast<std::size_t>(lane) * CASE_BLOCK * nv_ : nullptr;
    std::size_t run = 0, run_len = 0;
    auto hand_over = [&] {
      if (run_len > 0) sink_(sink_ctx_, batch_first_ + run, run_len, lane_rows + (run - static_cast<std::size_t>(c0)) * nv_);
      run_len = 0;
    };
    for (int c = c0; c < c1; ++c) {
      const std::size_t k = static_cast<std::size_t>(c);
      const std::size_t from = std::min(nl, k * per_case_), to = std::min(nl, from + per_case_);
      // The records of a case follow one another: it starts after the line before its first.
      long record = from < line_no_.size() ? line_no_[from] - 1 : first_record + static_cast<long>(from);
      const bool sunk = batch_first_ + k < sink_cases_;
      double* x = sunk ? lane_rows + (k - static_cast<std::size_t>(c0)) * nv_ : values_.data() + k * nv_;
      const auto lines = std::span<const std::string_view>(lines_view_).subspan(from, to - from);
      std::vector<BadField>* report = report_ ? &found : nullptr;
      status_[k] = plan_.ok() ? fmt_read_plan(plan_, lines, end_status, std::span<double>(x, nv_), opt_, record, report, used_[k])
                              : fmt_read_lines(fmt_, lines, end_status, std::span<double>(x, nv_), opt_, record, report, used_[k]);
      if (sunk && status_[k] == 0) {
        if (run_len == 0) run = k;
        ++run_len;
      } else {
        hand_over();
      }
      for (BadField& f : found) bad.emplace_back(c, std::move(f));
      found.clear();
    }
    hand_over();
  });
  return true;
}

int CaseReader::next_batched(std::span<double> row) {
  if (served_ == ncase_ && !fill_batch()) return -1;
  const int c = served_++;
  const std::size_t k = static_cast<std::size_t>(c);
  const std::size_t from = k * per_case_;
  const std::size_t used = used_[k];
  // The empty lines passed over before the case: named once the case is read
  // (those before the end of the data are no gap), counted as lines all the same.
  for (; batch_empty_next_ < batch_empty_.size() && batch_empty_[batch_empty_next_].first <= k; ++batch_empty_next_) {
    if (status_[k] == 0) empty_passed(batch_empty_[batch_empty_next_].second);
    ++lines_;
    ++record_;
  }
  for (; batch_blank_next_ < batch_blank_.size() && batch_blank_[batch_blank_next_].first <= k; ++batch_blank_next_)
    if (status_[k] == 0) blank_record(batch_blank_[batch_blank_next_].second);
  // What the records of the case said as they were read: the first line that
  // was cut, then the line that did not end.
  for (std::size_t j = 0; j < used && !cut_warned_ && report_; ++j)
    if (line_cut_[from + j]) cut_warning(lines_ + static_cast<long>(j) + 1);
  for (std::size_t j = 0; j < used && from + j < lines_view_.size(); ++j)
    longest_ = std::max(longest_, lines_view_[from + j].size());
  lines_ += static_cast<long>(used);
  record_ += static_cast<long>(used);
  const bool short_case = from + per_case_ > line_cut_.size();
  if (short_case && term_ == 6) no_end_error(++lines_);
  if (batch_first_ + k < sink_cases_)
    sunk_ = status_[k] == 0;
  else
    std::copy_n(values_.data() + k * nv_, nv_, row.begin());
  bad_.clear();
  for (auto& [owner, f] : block_bad_[static_cast<std::size_t>(c / CASE_BLOCK)])
    if (owner == c) bad_.push_back(f);
  return after_read(status_[k]);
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
    if (item_kind_of(type) == ItemKind::continuous)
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

// ------------------------------------------------------------ both passes

namespace {

// What the passes take of a case: the test for listwise deletion and the row
// of the case matrix (items, frequency, group code) and of the continuous
// matrix (continuous variables, then covariates) it is stored in. The columns
// are looked up once: where each value is among the nv values of a case (-1
// for a column outside the case, which reads as missing).
class CaseLayout {
 public:
  CaseLayout(const std::vector<int32_t>& items, const std::vector<int32_t>& continuous,
             const std::vector<int32_t>& covcols, int32_t nv)
      : ni_(pspe.IVB), nc_(tech2.NCONT), ncv_(static_cast<int32_t>(covcols.size())), binary_(ltest(polyto.BINARY)),
        listwise_(choice_of<MissingMode>(cpmode.MISTYP) != MissingMode::keep_cases) {
    auto at = [nv](int32_t col) { return col >= 1 && col <= nv ? col - 1 : -1; };
    for (int32_t c = 1; c <= tested_items(); ++c) {
      const int32_t col = list_at(items, c);
      item_.push_back(at(col));
      key_.push_back(binary_ && c <= ni_ ? static_cast<double>(binkey_of(col)) : 0.0);
    }
    for (int32_t c = 1; c <= nc_; ++c) cont_.push_back(at(list_at(continuous, c)));
    for (const int32_t col : covcols) cont_.push_back(at(col));
    group_ = mulgrp.GINDEX > 0 ? at(mulgrp.GINDEX) : NONE;
    weight_ = cpmode.IWTVAR > 0 ? at(cpmode.IWTVAR) : NONE;
    if (weight_ == -1) weight_ = OUTSIDE;
    freq_ = irtset.JFREQ == 0;
  }

  bool binary() const { return binary_; }
  int32_t covariates() const { return ncv_; }
  // Columns of the case matrix and of the continuous matrix.
  std::size_t iy_columns() const { return static_cast<std::size_t>(ni_ + 2); }
  std::size_t cont_columns() const { return cont_.size(); }

  // Whether each of count cases at x (stride values apart) has a missing
  // value where none may be: drop[k] = 1, else 0; plus UNUSABLE when a
  // continuous or covariate value is at or below -DMISS (no missing value, and
  // no number the estimation can take: its square overflows).
  void dropped(const double* x, std::size_t count, std::size_t stride, uint8_t* drop) const {
    std::fill_n(drop, count, uint8_t{0});
    for (const int32_t j : cont_)
      if (j >= 0)
        for (std::size_t k = 0; k < count; ++k) drop[k] |= unusable(x[k * stride + j]) ? UNUSABLE : 0;
    // A case without a weight cannot be counted: it is left out in every
    // missing-data mode.
    if (weight_ >= 0)
      for (std::size_t k = 0; k < count; ++k) {
        const double w = x[k * stride + weight_];
        drop[k] |= bad_weight(w) ? BAD_WEIGHT : missing(w) ? (1 | NO_WEIGHT) : 0;
      }
    else if (weight_ == OUTSIDE)
      return every(drop, count);
    if (listwise_) {
      for (const int32_t j : item_) {
        if (j < 0) return every(drop, count);  // every case misses it
        for (std::size_t k = 0; k < count; ++k) drop[k] |= int_storable(x[k * stride + j]) ? 0 : (1 | LISTWISE);
      }
      for (const int32_t j : cont_) {
        if (j < 0) return every(drop, count);
        for (std::size_t k = 0; k < count; ++k) drop[k] |= missing(x[k * stride + j]) ? (1 | LISTWISE) : 0;
      }
    }
    // A case without a group code cannot be placed in any group: a missing
    // value, or a blank field (read as -0.0), which is no code 0.
    if (group_ == NONE) return;
    if (group_ < 0) return every(drop, count);
    for (std::size_t k = 0; k < count; ++k) drop[k] |= no_group_code(x[k * stride + group_]) ? (1 | NO_GROUP) : 0;
  }
  static bool no_group_code(double v) { return missing(v) || std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(-0.0); }
  // The group code of a case (its values at x) as the case matrix holds it;
  // 0 without a grouping variable.
  int32_t group_of(const double* x) const { return group_ >= 0 ? to_response(x[group_]) : 0; }
  bool grouped() const { return group_ >= 0; }
  // The weight of a case (its values at x) that it is not dropped for: 1
  // without case weights.
  double weight_of(const double* x) const { return weight_ >= 0 ? x[weight_] : 1.0; }
  uint8_t dropped(const double* x) const {
    uint8_t drop = 0;
    dropped(x, 1, 0, &drop);
    return drop;
  }
  // Why a case is left out, beside bit 1: a value no estimation can take, a
  // weight that is no count, no group code, a missing value that listwise
  // deletion drops, a missing weight.
  static constexpr uint8_t UNUSABLE = 2, BAD_WEIGHT = 4, NO_GROUP = 8, LISTWISE = 16, NO_WEIGHT = 32;
  static bool unusable(double v) { return v <= -cpmode.DMISS; }
  // A case weight (WT=) counts cases: a negative or fractional one is no count,
  // nor is one past the largest count a case can carry (a missing one leaves
  // its case out).
  static bool bad_weight(double v) {
    return !missing(v) && (v < 0.0 || v != std::floor(v) || v > static_cast<double>(INT32_MAX));
  }
  // The weight column of the case matrix (column ni + 1, 0-based ni) of count
  // cases from r0 on, leading dimension ld: the case weights, or 1 without
  // them; 0 when the data give their own frequencies there.
  int32_t* weight_column(int32_t* IY, std::size_t ld, std::size_t r0) const {
    return freq_ ? IY + static_cast<std::size_t>(ni_) * ld + r0 : nullptr;
  }
  // The variable (1-based) of the first unusable value among the continuous
  // and covariate values of a case, value(c, j) giving the one of column c of
  // the continuous matrix, column j of the case; 0 when there is none.
  template <class F>
  int32_t unusable_variable(F value) const {
    for (std::size_t c = 0; c < cont_.size(); ++c)
      if (cont_[c] >= 0 && unusable(value(c, static_cast<std::size_t>(cont_[c])))) return cont_[c] + 1;
    return 0;
  }

  // Adds the blank fields (read as -0.0) of the items of count cases at x
  // (stride values apart) to blanks, one count an item.
  void count_blanks(const double* x, std::size_t count, std::size_t stride, std::atomic<long long>* blanks) const {
    // Blanks are rare: cases one after another whose values have no sign bit
    // set hold none, which one sweep over their values shows.
    if (stride > 0) {
      uint64_t bits = 0;
#pragma GCC unroll 8
      for (std::size_t i = 0; i < count * stride; ++i) bits |= std::bit_cast<uint64_t>(x[i]);
      if ((bits >> 63) == 0) return;
    }
    for (std::size_t c = 0; c < item_.size() && c < static_cast<std::size_t>(ni_); ++c) {
      const int32_t j = item_[c];
      if (j < 0) continue;
      // A blank is -0.0 exactly: its bits are compared, a test without branches.
      const uint64_t blank = std::bit_cast<uint64_t>(-0.0);
      long long n = 0;
      for (std::size_t k = 0; k < count; ++k)
        n += std::bit_cast<uint64_t>(x[k * stride + static_cast<std::size_t>(j)]) == blank ? 1 : 0;
      if (n > 0) blanks[c].fetch_add(n, std::memory_order_relaxed);
    }
  }

  // Rows r0 .. r0+count-1 of the matrices of leading dimension ld from the
  // values of count cases at x, one after another (stride values apart). The
  // group-code column is left as it is without a grouping variable, as is the
  // frequency column when the data give the frequencies.
  void store(int32_t* IY, double* cont, std::size_t ld, std::size_t r0, std::size_t count, const double* x,
             std::size_t stride) const {
    const double dmiss = cpmode.DMISS;
    // Column j of the cases (a column outside the case reads as missing).
    auto column = [&](auto* to, int32_t j, auto convert) {
      if (j < 0) {
        std::fill_n(to, count, convert(dmiss));
        return;
      }
      for (std::size_t k = 0; k < count; ++k) to[k] = convert(x[k * stride + static_cast<std::size_t>(j)]);
    };
    for (std::size_t c = 0; c < item_.size(); ++c) {
      int32_t* to = IY + c * ld + r0;
      if (binary_ && c < static_cast<std::size_t>(ni_)) {
        const double key = key_[c];
        column(to, item_[c], [key](double v) { return v == key ? 1 : 0; });
      } else {
        column(to, item_[c], to_response);
      }
    }
    if (group_ != NONE) column(IY + static_cast<std::size_t>(ni_ + 1) * ld + r0, group_, to_response);
    // The covariate values follow the continuous variables, as real numbers.
    // (A blank, -0.0, is stored as 0.)
    for (std::size_t c = 0; c < cont_.size(); ++c) column(cont + c * ld + r0, cont_[c], [](double v) { return v + 0.0; });
    if (int32_t* w = weight_column(IY, ld, r0)) {
      if (weight_ >= 0)
        column(w, weight_, [](double v) { return bad_weight(v) || missing(v) ? 0 : static_cast<int32_t>(v); });
      else
        std::fill_n(w, count, 1);
    }
  }

 private:
  static constexpr int32_t NONE = -2, OUTSIDE = -3;
  static void every(uint8_t* drop, std::size_t count) { std::fill_n(drop, count, uint8_t{1}); }

  int32_t ni_, nc_, ncv_;
  bool binary_, listwise_, freq_ = false;
  std::vector<int32_t> item_;  // items, then the frequency column when there is one
  std::vector<double> key_;    // the key of each item scored binary
  std::vector<int32_t> cont_;  // continuous variables, then covariates
  int32_t group_ = NONE;
  int32_t weight_ = NONE;      // the case weight's column (WT=)
};

// The first pass's sink: the held cases tested and stored in the held matrices
// on the thread that converted them.
struct HeldSink {
  const CaseLayout& layout;
  CaseRows* kept;
  std::size_t nv;
  std::atomic<long long>* blanks;  // the blank fields of each item
  void take(std::size_t first, std::size_t count, const double* x) const {
    layout.count_blanks(x, count, nv, blanks);
    layout.dropped(x, count, nv, kept->drop.data() + first);
    layout.store(kept->iy.data(), kept->cont.data(), static_cast<std::size_t>(kept->ld), first, count, x, nv);
  }
  static void call(void* self, std::size_t first, std::size_t count, const double* x) {
    static_cast<HeldSink*>(self)->take(first, count, x);
  }
};

// The rows `to` names (to[i] > 0: row i goes to row to[i] - 1; the rows
// before move no further down) of the first n rows of the cols columns of m
// (leading dimension from), packed into the leading dimension ld <= from in
// place, the rows from the count of rows moved up to ld zero; m keeps cols * ld
// elements.
template <class T>
void pack_rows(std::vector<T>& m, std::size_t cols, std::size_t from, std::size_t ld,
               const std::vector<int32_t>& to, std::size_t moved) {
  // Column by column in increasing order: a row never moves above its place,
  // so no value is overwritten before it is moved.
  for (std::size_t c = 0; c < cols; ++c) {
    const T* src = m.data() + c * from;
    T* dst = m.data() + c * ld;
    for (std::size_t i = 0; i < to.size(); ++i)
      if (to[i] > 0) dst[to[i] - 1] = src[i];
    std::fill(dst + moved, dst + ld, T{});
  }
  m.resize(cols * ld);
}

}  // namespace

// ------------------------------------------------------------ first pass

void readdb(const std::vector<int32_t>& items, const std::vector<int32_t>& continuous,
            std::vector<int32_t>& deletion, std::vector<int32_t>& keys, std::vector<double>& row,
            int32_t& ndel, const std::vector<int32_t>& covcols, CaseRows* kept, ReadTally* tally) {
  const int32_t ni = pspe.IVB;
  // Without CASES= the data file is read to its end.
  const bool to_end = pspe.NNN <= 0;
  const int32_t nv = std::max(datraw.NRAWVR, 0), n = to_end ? INT32_MAX : pspe.NNN;
  const CaseLayout layout(items, continuous, covcols, nv);
  const bool binary = layout.binary();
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
  // The cases that may be held: those that CASES= of the SPECIFICATION section
  // announces and the data file can hold, within the words of the values that
  // may be held. They are stored as the second pass stores them, in their
  // places in file order, as they are converted.
  std::size_t hold = 0;
  const auto blank_count = std::make_unique<std::atomic<long long>[]>(static_cast<std::size_t>(std::max(ni, 1)));
  HeldSink sink{layout, kept, static_cast<std::size_t>(nv), blank_count.get()};
  if (kept) {
    kept->nv = nv;
    kept->n = 0;
    kept->whole = true;
    const std::size_t words = layout.iy_columns() + 2 * layout.cont_columns() + 1;
    hold = std::min({static_cast<std::size_t>(n), 2 * std::min(kept->cap, CASE_ROWS_MAX) / words, rd.most_cases()});
    kept->ld = static_cast<int32_t>(hold);
    kept->iy.clear();
    kept->cont.clear();
    resize_zeroed(kept->iy, layout.iy_columns() * hold);
    resize_zeroed(kept->cont, layout.cont_columns() * hold);
    kept->drop.resize(hold);
    rd.sink_into(&HeldSink::call, &sink, hold);
  }
  int32_t nread = 0;
  bool beyond_memory = false;
  // The deletions of the held cases, once they are read.
  // The first case with a value no rule makes missing and the estimation
  // cannot take, and its variable.
  int32_t bad_case = 0, bad_var = 0, bad_weight = 0;
  // The sum of the weights of the cases kept (WT=): the sample size they make.
  double weight_sum = 0.0;
  // Why cases were left out, and the groups of the kept ones (code: weights).
  ReadTally why;
  std::map<int32_t, double> group_sums;
  // A group's size counts its cases, or their weights where these are the
  // case frequencies.
  const bool weighted_groups = cpmode.IWTVAR > 0 && irtset.JFREQ == cpmode.IWTVAR;
  auto tally_case = [&](int32_t i, uint8_t d, double w, int32_t code) {
    if (d == 0) {
      if (layout.grouped()) group_sums[code] += weighted_groups ? w : 1.0;
      return;
    }
    if (d & CaseLayout::NO_GROUP) {
      if (why.no_group++ == 0) why.first_no_group = i;
    } else if ((d & CaseLayout::LISTWISE) && !(d & (CaseLayout::NO_WEIGHT | CaseLayout::UNUSABLE | CaseLayout::BAD_WEIGHT))) {
      ++why.listwise;
    }
  };
  auto mark_held = [&](int32_t count) {
    const std::size_t ld = static_cast<std::size_t>(kept->ld);
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t d = kept->drop[static_cast<std::size_t>(k)];
      const double w = cpmode.IWTVAR > 0 ? kept->iy[static_cast<std::size_t>(ni) * ld + static_cast<std::size_t>(k)] : 1.0;
      tally_case(k + 1, d, w, layout.grouped() ? kept->iy[static_cast<std::size_t>(ni + 1) * ld + static_cast<std::size_t>(k)] : 0);
      if (d == 0) {
        // A kept case: only its weight is counted.
        if (cpmode.IWTVAR > 0) weight_sum += w;
        continue;
      }
      if (d & ~(CaseLayout::BAD_WEIGHT)) deletion[static_cast<std::size_t>(k)] = k + 1;
      if ((d & CaseLayout::BAD_WEIGHT) && bad_weight == 0) bad_weight = k + 1;
      if ((d & CaseLayout::UNUSABLE) && bad_case == 0) {
        bad_case = k + 1;
        bad_var = layout.unusable_variable([&](std::size_t c, std::size_t) {
          return kept->cont[c * static_cast<std::size_t>(kept->ld) + static_cast<std::size_t>(k)];
        });
      }
    }
  };
  for (int32_t i = 1; i <= n && rd.ok(); ++i) {
    // Each case takes a word of the deletion list: more cases than the work
    // array holds words cannot be analysed, and an endless input ends here.
    if (dynam.LENIG > 0 && i > dynam.LENIG) {
      beyond_memory = true;
      break;
    }
    const bool to_hold = kept && kept->whole && static_cast<std::size_t>(kept->n) < hold;
    if (rd.next(row) != 0) break;
    ++nread;
    deletion.push_back(0);
    if (to_hold) {
      // A case read one at a time is stored here, its blanks counted with it;
      // a sunk one is in place and counted already.
      if (!rd.sunk()) sink.take(static_cast<std::size_t>(kept->n), 1, row.data());
      ++kept->n;
      continue;
    }
    if (!rd.sunk()) layout.count_blanks(row.data(), 1, 0, blank_count.get());
    if (kept && kept->whole) {
      // Too many cases to hold: the second pass reads the file.
      mark_held(kept->n);
      kept->whole = false;
      rd.sink_into(nullptr, nullptr, 0);
      const std::size_t cap = kept->cap;
      *kept = CaseRows{};
      kept->nv = nv;
      kept->cap = cap;
    }
    const uint8_t d = layout.dropped(row.data());
    tally_case(i, d, layout.weight_of(row.data()), layout.group_of(row.data()));
    if (d & ~(CaseLayout::BAD_WEIGHT)) deletion[static_cast<std::size_t>(i - 1)] = i;
    else if (d == 0) weight_sum += layout.weight_of(row.data());
    if ((d & CaseLayout::BAD_WEIGHT) && bad_weight == 0) bad_weight = i;
    if ((d & CaseLayout::UNUSABLE) && bad_case == 0) {
      bad_case = i;
      bad_var = layout.unusable_variable([&](std::size_t, std::size_t j) { return row[j]; });
    }
  }
  if (kept && kept->whole) mark_held(kept->n);
  if (tally) {
    why.blanks.assign(static_cast<std::size_t>(std::max(ni, 0)), 0);
    for (std::size_t c = 0; c < why.blanks.size(); ++c) why.blanks[c] = blank_count[c].load();
    why.groups.assign(group_sums.begin(), group_sums.end());
    why.nread = nread;
    why.empty_lines = rd.empty_lines();
    why.empty_count = rd.empty_count();
    why.blank_records = rd.blank_records();
    why.blank_record_count = rd.blank_record_count();
    why.records_per_case = static_cast<long>(rd.records_per_case());
    why.longest_record = rd.longest_record();
    why.format_columns = rd.format_columns();
    *tally = std::move(why);
  }
  if (bad_case > 0) {
    lst_text("");
    lst_text(" *** ERROR *** CASE " + std::to_string(bad_case) + " HOLDS A VALUE AT OR BELOW -1.0E+30 IN VARIABLE " +
             std::to_string(bad_var) + ", A COVARIATE OR CONTINUOUS VARIABLE;");
    lst_text("               NO ESTIMATION CAN USE IT (A VALUE OF 1.0E+30 OR ABOVE IS MISSING).");
    error.KILL = std::max(error.KILL, 0) + 1;
  }
  if (bad_weight > 0) {
    lst_text("");
    lst_text(" *** ERROR *** CASE " + std::to_string(bad_weight) + " HAS A CASE WEIGHT (WT=, VARIABLE " +
             std::to_string(cpmode.IWTVAR) + ") THAT IS NEGATIVE, NOT A WHOLE NUMBER OR ABOVE 2147483647.");
    error.KILL = std::max(error.KILL, 0) + 1;
  } else if (cpmode.IWTVAR > 0 && (weight_sum > static_cast<double>(INT32_MAX) || weight_sum == 0.0)) {
    // The weights make the sample size: it is a count of at least one case.
    lst_text("");
    lst_text(" *** ERROR *** THE CASE WEIGHTS (WT=, VARIABLE " + std::to_string(cpmode.IWTVAR) + ") OF THE CASES KEPT ADD UP TO " +
             (weight_sum == 0.0 ? "0: NO CASE IS COUNTED." : "MORE THAN 2147483647 CASES."));
    error.KILL = std::max(error.KILL, 0) + 1;
  } else if (cpmode.IWTVAR > 0) {
    weights_note();
  }
  ndel = static_cast<int32_t>(std::count_if(deletion.begin(), deletion.end(), [](int32_t d) { return d > 0; }));
  keys.assign(static_cast<std::size_t>(nv), 0);
  if (binary) {
    binary_message();
  } else {
    for (int32_t v = 1; v <= nv; ++v) keys[static_cast<std::size_t>(v - 1)] = binkey_of(v);
  }
  if (to_end && rd.ok() && !beyond_memory) {
    lst("(/' *** NOTE *** CASES= IS NOT GIVEN IN THE SPECIFICATION SECTION: THE DATA FILE IS READ TO ITS END,'/15X,"
        "'WHICH HOLDS',I11,' CASES.')",
        nread);
  } else if (nread < n) {
    if (rd.ok() && !beyond_memory) {
      // The counts take 8 columns, or one more than a larger count needs.
      const std::string w = "I" + std::to_string(std::max<std::size_t>(8, std::to_string(n).size() + 1));
      lst("(/' *** WARNING *** THE DATA HOLD'," + w + ",' CASES, FEWER THAN THE'," + w +
              ",' CASES'/17X,'SPECIFIED.  THE CASES READ ARE USED.')",
          nread, n);
    }
  }
  if (nread < n) pspe.NNN = nread;
  urewind(pspe.IDUNIT);
}

// ------------------------------------------------------------ second pass

int32_t readda(std::vector<int32_t>& IY, std::vector<double>& cont,
               const std::vector<int32_t>& items, const std::vector<int32_t>& continuous,
               const std::vector<int32_t>& deletion, std::vector<int32_t>& keys,
               std::vector<double>& row, int32_t ld, const std::vector<int32_t>& covcols,
               CaseRows* kept) {
  const int32_t ni = pspe.IVB, nc = tech2.NCONT;
  const int32_t nv = std::max(datraw.NRAWVR, 0);
  const CaseLayout layout(items, continuous, covcols, nv);
  const int32_t ncv = layout.covariates();
  const bool binary = layout.binary();
  ld = std::max(ld, 0);
  const std::size_t ncol = layout.iy_columns(), ncont = layout.cont_columns();
  auto iy = [&](int32_t k, int32_t c) -> int32_t& {
    return IY[static_cast<std::size_t>(c - 1) * ld + static_cast<std::size_t>(k - 1)];
  };
  data_kind_trace();

  row.assign(static_cast<std::size_t>(nv), 0.0);
  const bool held = kept && kept->whole && kept->nv == nv && kept->ld >= ld && IY.empty() && cont.empty();
  auto deleted = [&](int32_t i) {
    return i <= static_cast<int32_t>(deletion.size()) && deletion[static_cast<std::size_t>(i - 1)] > 0;
  };
  int32_t k = 0;
  if (held) {
    // The matrices of the first pass, with the rows of the deleted cases (and
    // of those past NSAMPL or past ld kept cases) left out.
    const int32_t n = std::min(intgra.NSAMPL, kept->n);
    std::vector<int32_t> to(static_cast<std::size_t>(std::max(n, 0)), 0);
    for (int32_t i = 1; i <= n && k < ld; ++i)
      if (!deleted(i)) to[static_cast<std::size_t>(i - 1)] = ++k;
    const std::size_t from = static_cast<std::size_t>(kept->ld);
    if (k != kept->ld || ld != kept->ld) {
      pack_rows(kept->iy, ncol, from, static_cast<std::size_t>(ld), to, static_cast<std::size_t>(k));
      pack_rows(kept->cont, ncont, from, static_cast<std::size_t>(ld), to, static_cast<std::size_t>(k));
    }
    IY.swap(kept->iy);
    cont.swap(kept->cont);
  } else {
    resize_zeroed(IY, ncol * ld);
    resize_zeroed(cont, ncont * ld);
    CaseReader rd(false);
    for (int32_t i = 1; i <= intgra.NSAMPL && rd.ok(); ++i) {
      if (rd.next(row) != 0) break;
      if (deleted(i)) continue;
      if (k == ld) break;
      layout.store(IY.data(), cont.data(), static_cast<std::size_t>(ld), static_cast<std::size_t>(k++), 1, row.data(), 0);
    }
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
