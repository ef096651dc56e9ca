// Case reading: the column lists of items, continuous variables and covariates,
// the listwise-deletion pass and the pass that stores the kept cases.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "data/fmtread.h"

namespace vt {

// Reads the cases of the data unit (IDUNIT of pspe) one after another, from the
// first: text records through the FORMAT of SPECIFICATION when DATYPE is 2,
// otherwise the records of the data scratch copy of a PVB file.
//
// Text records are read ahead in batches: the lines of up to `batch` cases are
// split off the file in large chunks, and the cases of the batch are converted
// on all threads (fixed blocks of cases), then handed out in file order with
// their messages, exactly as one case at a time would give them. A case takes
// the same number of records whatever they hold (the FORMAT alone says how
// many), which is what places every case of a batch before it is read.
class CaseReader {
 public:
  // Cases a batch of text records holds by default; 0 reads one case at a time.
  static constexpr int BATCH = 8192;
  // Rewinds the data unit. With `report`, an unusable FORMAT and every field
  // that is not a number are listed as errors and counted in the error count.
  explicit CaseReader(bool report, int batch = BATCH);
  // A header hint still waiting is given when the reading ends early.
  ~CaseReader();
  CaseReader(const CaseReader&) = delete;
  CaseReader& operator=(const CaseReader&) = delete;
  // False when the FORMAT cannot be used (nothing is read then).
  bool ok() const { return ok_; }
  // Reads the next case into row (at least NRAWVR values; a missing field reads
  // as the system-missing value). Returns 0, or -1 at the end of the data.
  int next(std::span<double> row);
  // Records of the text file taken so far.
  long records() const { return record_; }
  // Records of the text file a case takes (1 when not known).
  std::size_t records_per_case() const { return per_case_ > 0 ? per_case_ : 1; }
  // A line ends at LF, CR LF or a CR alone. An empty line (nothing but
  // blanks and tabs) where a case would start is no case when the case takes
  // one record, nor are as many empty lines as a case takes records: they are
  // passed over. The lines passed over before the cases read so far (those
  // after the last case are not counted), the first EMPTY_NAMED of them by
  // their line numbers.
  static constexpr std::size_t EMPTY_NAMED = 5;
  const std::vector<long>& empty_lines() const { return empty_lines_; }
  long empty_count() const { return empty_count_; }
  // Any other empty line is a record of its case, as a record of blanks
  // would be (its fields are blank): the cases after it keep their records.
  // Those of the cases read so far, the first EMPTY_NAMED by their lines.
  const std::vector<long>& blank_records() const { return blank_records_; }
  long blank_record_count() const { return blank_record_count_; }
  // Before the first case: the first `cases` cases (0-based, in file order)
  // that are read in batches are handed to fn(ctx, first, count, values) on the
  // threads that convert them, in runs of count cases read whole from case
  // first on, their values one case after another (NRAWVR values each), so that
  // the caller takes what it needs of them while they are at hand. next() then
  // gives such a case without copying it into row, and sunk() says so.
  using SinkFn = void (*)(void* ctx, std::size_t first, std::size_t count, const double* values);
  void sink_into(SinkFn fn, void* ctx, std::size_t cases) {
    sink_ = cases > 0 ? fn : nullptr;
    sink_ctx_ = ctx;
    sink_cases_ = sink_ ? cases : 0;
  }
  // Whether the case the last next() gave went to the sink (row untouched).
  bool sunk() const { return sunk_; }
  // Before the first case: at most the cases the text data can hold, from the
  // size of the file and the lines of its first chunk (read here when the
  // cases are read in batches); for a file of more than one chunk, a bound
  // that is rarely passed. The largest size_t when the size is not known.
  std::size_t most_cases();

  // The longest record of the cases read so far (its characters), and the
  // columns the FORMAT reads of a case of one record (0 when it does not say).
  std::size_t longest_record() const { return longest_; }
  std::size_t format_columns() const { return format_columns_; }

  // The longest text record read whole: a longer line is cut after this many
  // characters (with a warning once), the rest of it is passed over.
  static constexpr std::size_t RECMAX = 1048576;
  // A line that does not end within this many characters ends the data: the
  // input has no records (an endless device, a file that is not text).
  static constexpr std::size_t LINEMAX = 16777216;
  // Unreadable fields reported before the reading of the data gives up.
  static constexpr int MAXBAD = 100;
  // Bytes of text read from the file at a time.
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;

 private:
  int next_single(std::span<double> row);
  int next_batched(std::span<double> row);
  int after_read(int st);
  void empty_passed(long line);
  void blank_record(long line);
  void took_line(std::size_t& nl, bool empty);
  void field_hints(const BadField& b);
  void cut_warning(long line);
  void no_end_error(long line);
  int split_line(std::size_t& length);
  void next_chunk();
  void index_chunk();
  bool fill_batch();

  bool text_ = false;
  bool report_ = false;
  bool ok_ = true;
  bool cut_warned_ = false;
  int nbad_ = 0;
  InFormat fmt_;
  InPlan plan_;  // the fields of a case of one record, when they lie at fixed columns
  InFmtOptions opt_;
  long record_ = 0;
  long lines_ = 0;
  std::vector<BadField> bad_;
  // The hints on unreadable fields given so far (each is given once).
  static constexpr int HINT_HEADER = 1, HINT_MISSING = 2, HINT_SEPARATOR = 4, HINT_COMMA = 8, HINT_WORDS = 16;
  int hints_ = 0;
  // Words in the first case are a header line's names, unless later cases
  // hold words in the same columns: the header hint waits for the next case.
  std::vector<std::pair<int, int>> first_words_;  // their columns
  std::string first_word_;
  bool header_pending_ = false;
  long cases_read_ = 0;
  void header_hint();
  bool in_first_words(const BadField& b) const;
  std::size_t longest_ = 0;
  std::size_t format_columns_ = 0;
  std::vector<long> empty_lines_;  // empty lines passed over before a case
  long empty_count_ = 0;
  std::vector<long> pending_empty_;  // read one case at a time: those before the case being read
  std::vector<long> blank_records_;  // empty lines read as records of blank fields
  long blank_record_count_ = 0;
  long split_lines_ = 0;             // lines split off the file for the batches

  // The batches (text data with a usable FORMAT and batch > 0).
  int batch_ = 0;            // cases a batch; 0: one case at a time
  std::size_t per_case_ = 0; // records a case takes
  std::size_t nv_ = 0;       // values a case
  long long file_left_ = -1;   // bytes of the file not yet read; -1: not known
  noinit_vector<char> chunk_;  // bytes read from the unit, not yet split
  std::size_t chunk_at_ = 0, chunk_end_ = 0;
  bool chunk_eof_ = false;
  bool chunk_viewed_ = false;           // lines of the batch point into chunk_
  std::vector<noinit_vector<char>> batch_chunks_;  // earlier chunks the batch's lines point into
  std::vector<noinit_vector<char>> spare_chunks_;  // chunks free to be read into again
  bool chunk_indexed_ = false;          // nl_at_ holds the line feeds of chunk_
  noinit_vector<std::size_t> nl_at_;    // where the line feeds of chunk_ are
  std::size_t nl_next_ = 0;             // the first of them not yet passed
  std::vector<std::size_t> piece_nl_;   // line feeds before each piece of chunk_
  std::string text_buf_;                // the lines that crossed a chunk's end, one after another
  // The lines of the batch gathered in text_buf_: line k, its text at off.
  struct TextLine {
    std::size_t k, off, len;
  };
  std::vector<TextLine> text_lines_;
  std::size_t batch_bytes_ = 0;         // the text of the batch's lines
  std::vector<uint8_t> line_cut_;       // the line was longer than RECMAX
  std::vector<std::string_view> lines_view_;  // the lines of the batch (text_lines_ set last)
  std::vector<long> line_no_;           // the line number of each line of the batch
  // The empty lines of the batch passed over: the case they come before and
  // their line number, in file order; the first not yet served.
  std::vector<std::pair<std::size_t, long>> batch_empty_;
  std::size_t batch_empty_next_ = 0;
  // The empty lines of the batch read as records of their case, likewise.
  std::vector<std::pair<std::size_t, long>> batch_blank_;
  std::size_t batch_blank_next_ = 0;
  int term_ = 0;             // how the lines ended: 0 not yet, -1 end, 5 read error, 6 no line end
  bool term_seen_ = false;   // the batches are over
  int ncase_ = 0, served_ = 0;
  std::size_t batch_first_ = 0;         // cases of the earlier batches
  SinkFn sink_ = nullptr;               // sink_into: who takes the first cases
  void* sink_ctx_ = nullptr;
  std::size_t sink_cases_ = 0;
  bool sunk_ = false;
  noinit_vector<double> values_;        // the values of the batch's cases not sunk
  noinit_vector<double> lane_values_;   // cases on their way to the sink, a block's a thread
  noinit_vector<int> status_;           // fmt_read status of each case
  noinit_vector<std::size_t> used_;     // records each case took
  std::vector<std::vector<std::pair<int, BadField>>> block_bad_;  // unreadable fields of each block
};

// The merged covariate column list: item, subject and group covariates, sorted;
// sets NCOV of irtpa2 (only when there are covariates) and NCOVDP of irtcov.
void ncovariate(std::vector<int32_t>& list);
// The multilevel variable columns kept in the pattern rows above 500; sets NMLCOV.
void mlcovariate(std::vector<int32_t>& list);
// The item column list (with the frequency column appended when there is one)
// and the continuous column list; sets IVB (items) and NCONT.
// The raw columns whose values a case carries as covariates, in the order the
// likelihood reads them: the item, then the subject, then the group covariates
// (a two-level run: its multilevel variable columns, as mlcovariate listed them).
std::vector<int32_t> covariate_value_columns(const std::vector<int32_t>& covlist);
// Group-covariate columns first..last of the continuous matrix (ld rows, n cases):
// each code becomes its level, the rank of the code among the distinct codes of
// the column counted from 0, so that the first code is the reference level and
// any coding (1, 2, 3 or 10, 20) gives the levels 0, 1, 2.
void group_covariate_levels(std::vector<double>& cont, int32_t ld, int32_t n, int32_t first, int32_t last);
void cindx(std::vector<int32_t>& items, std::vector<int32_t>& continuous,
           const std::vector<int32_t>& covlist);

// First pass over the data: marks every case with a missing value in a used
// column (deletion(i) = i) unless MISSING=SK, and returns their number in ndel;
// fills the key list. When the data hold fewer cases than NNN, NNN is lowered to
// the cases read (with a warning line), so the kept count is NNN - ndel; NNN 0
// (no CASES=) reads the file to its end and sets NNN to its cases (a note). The
// deletion list grows with the cases read, not with NNN; reading stops once the
// cases outnumber the words of the work array (NNN is then the count read, and
// the driver's memory check answers). A case missing a value of one of the
// covariate columns covcols is deleted too (except in missing-data mode 6).
// With kept, what the second pass stores of the cases read is kept there as
// well (while it stays within the words of cap values), so that readda need not
// read the file again. The caller sets cap from the work size, so the held
// cases never take more memory than the work array the user allowed; past it
// the file is read again. With tally, what the notes on the data need: the
// blank fields of each item, the cases left out and why, the groups.
constexpr std::size_t CASE_ROWS_MAX = std::size_t{1} << 24;
struct CaseRows {
  // The case matrix and the continuous matrix as readda stores them, with the
  // held cases in file order (case i, 0-based, in row i; leading dimension ld),
  // deleted cases included; drop[i] says whether case i is deleted.
  std::vector<int32_t> iy;
  std::vector<double> cont;
  noinit_vector<uint8_t> drop;
  int32_t ld = 0;
  int32_t nv = 0;         // values a case
  int32_t n = 0;          // cases held
  bool whole = false;     // every case read is held
  std::size_t cap = CASE_ROWS_MAX;  // most values held (two words each)
};
// What the first pass saw of the cases, for the notes on the data.
struct ReadTally {
  std::vector<long long> blanks;  // blank fields (read as response 0) of each item
  int32_t nread = 0;              // cases read
  int32_t no_group = 0;           // cases left out for want of a group code
  int32_t first_no_group = 0;     // the first of them (1-based case number)
  int32_t listwise = 0;           // cases left out for a missing value alone
  // The group codes of the kept cases, ascending, with the sum of their
  // weights (their number without WT=).
  std::vector<std::pair<int32_t, double>> groups;
  std::vector<long> empty_lines;  // the first empty lines passed over inside the data
  long empty_count = 0;           // and how many there were
  std::vector<long> blank_records;  // the first empty lines read as records of blank fields
  long blank_record_count = 0;      // and how many there were
  long records_per_case = 1;        // records a case takes
  std::size_t longest_record = 0;   // characters of the longest record read
  std::size_t format_columns = 0;   // columns the FORMAT reads of a case of one record (0: not known)
};
void readdb(const std::vector<int32_t>& items, const std::vector<int32_t>& continuous,
            std::vector<int32_t>& deletion, std::vector<int32_t>& keys, std::vector<double>& row,
            int32_t& ndel, const std::vector<int32_t>& covcols = {}, CaseRows* kept = nullptr,
            ReadTally* tally = nullptr);

// Second pass: stores the kept cases (of the first NSAMPL cases) in the case
// matrix IY (column-major, leading dimension ld: items, frequency, group code)
// and the continuous matrix (leading dimension ld); scores the items against
// their keys with BINARY=YES; closes the data unit. Returns the rows stored.
// The values of the covariate columns covcols follow the NCONT continuous
// columns of the continuous matrix unchanged (group covariates as their levels).
// With kept holding every case of the first pass, the matrices are taken from
// there instead of the file (the same values; the unit is closed all the same).
int32_t readda(std::vector<int32_t>& IY, std::vector<double>& cont,
               const std::vector<int32_t>& items, const std::vector<int32_t>& continuous,
               const std::vector<int32_t>& deletion, std::vector<int32_t>& keys,
               std::vector<double>& row, int32_t ld, const std::vector<int32_t>& covcols = {},
               CaseRows* kept = nullptr);

// Whether the run has items to analyse (IVB > 0; continuous variables alone
// are enough outside the IRT estimators). Otherwise an input error naming the
// cause is listed (after_recoding: every item was dropped for want of valid
// responses), the error count is raised and false is returned.
bool items_to_analyse(bool after_recoding = false);

// The key of raw variable v for binary scoring: the BINKEY entry when keys were
// given, else 1.
int32_t binkey_of(int32_t v);

}  // namespace vt
