#include "control/reader.h"

#include <algorithm>
#include <string>

#include "control/sections.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/output_guard.h"
#include "core/records.h"

namespace vt {
namespace {

// Header keys: entry k gives section k (the first equal entry wins).
constexpr const char* CTL[27] = {"TIT", "SPE", "LAB", "EQU", "VAR", "COV", "MOD", "LMT", "SIM",
                                 "INE", "CON", "OUT", "STA", "INT", "FAC", "PRI", "MAT", "MEA",
                                 "STA", "DIF", "DEF", "SAV", "TEC", "TRA", "KUR", "EQU", "END"};

constexpr const char* SECNAM[27] = {
    "TITLE",       "SPECIFICATION", "LABELS",       "EQUATE",      "VARIANCES",
    "COVARIANCES", "MODEL",         "LMTEST",       "SIMULATION",  "INEQUALITIES",
    "CONSTRAINTS", "OUTPUT",        "STATISTICS",   "INTERACTION", "FACTOR",
    "PRINT",       "MATRIX",        "MEANS",        "STANDARD DEVIATIONS", "DIF",
    "DEFINE",      "SAVE",          "TECHNICAL",    "TRANSFORMATIONS", "KURTOSIS",
    "EQUATION",    "END"};

char upcase(char ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch + nlist1.ICASE) : ch;
}

// Sections whose lines are never compacted.
bool raw_section(int32_t s) {
  return s == S_TITLE || s == S_MATRIX || s == S_MEANS || s == S_STANDARD_DEVIATIONS ||
         s == S_KURTOSIS;
}

bool side_open() { return html.ISIDUN > 0; }

// Whether the line that readin returned last was a section header.
bool last_was_header = false;

void append(char ch) {
  if (nlist1.NSTLEN >= 80) return;
  nlist1.NSTLEN += 1;
  clist1.STMT.at1(nlist1.NSTLEN) = ch;
}

// The line on which the quote still open was opened, and whether the file
// ended inside it (the cause then named, not a missing ';').
int32_t quote_opened_at = 0;
bool quote_open_at_end = false;

void missing_semicolon_message() {
  if (quote_open_at_end) return;
  lst("(' *** ERROR *** = OR ; IS MISSING IN PREVIOUS SECTION')");
  error.KILL += 1;
}

// The model file ended inside quotes: every line after the opening quote,
// section headers and /END included, was read as quoted text.
void unclosed_quote_message() {
  quote_open_at_end = true;
  lst_text(" *** ERROR *** THE QUOTE OPENED IN LINE " + std::to_string(quote_opened_at) +
           " IS NOT CLOSED: EVERY LINE AFTER IT, SECTION HEADERS AND /END");
  lst_text("               INCLUDED, IS READ AS QUOTED TEXT. CLOSE THE QUOTE ON ITS LINE (DATA='mydata.dat';).");
  error.KILL += 1;
}

void table_full_message() {
  lst("(' *** ERROR *** NOT ENOUGH MEMORY TO STORE veltrum INSTRUCTIONS.')");
  error.KILL += 1;
}

const int32_t NO_LENGTHS[1] = {0};

// The most of the text past column 80 that the warning shows.
constexpr std::size_t SHOWN_PAST_80 = 100;

// The text of a model-file line beyond column 80, without the blanks, carriage
// returns and line feeds around it; empty when there is none.
std::string text_past_80(const std::string& line) {
  if (line.size() <= 80) return {};
  const std::string_view rest = std::string_view(line).substr(80);
  const auto blank = [](char ch) { return ch == ' ' || ch == '\r' || ch == '\n'; };
  std::size_t a = 0, b = rest.size();
  while (a < b && blank(rest[a])) ++a;
  while (b > a && blank(rest[b - 1])) --b;
  return std::string(rest.substr(a, b - a));
}

// The reader sees only the first 80 columns of a line. Text beyond them that
// the reader would have taken (not a remark, not the tail of a header) is
// named under the echo, so that a statement cut there is not lost unseen.
void past_80_warning(const std::string& cut) {
  std::string shown = cut.substr(0, SHOWN_PAST_80);
  if (cut.size() > SHOWN_PAST_80) shown += " ...";
  nlist1.NLINES += 2;
  lst("(A/17X,A)",
      " *** WARNING *** LINE " + std::to_string(nlist1.NRECRD) +
          " RUNS PAST COLUMN 80; THIS TEXT AFTER COLUMN 80 IS NOT READ:",
      shown);
}

}  // namespace

void store_overflow_message() {
  lst("(/' *** ERROR *** YOUR MODEL FILE (PLUS GENERATED COMMANDS)'/15X,'HAS MORE THAN',I7,"
      "' CHARACTERS.  YOU MUST REDUCE ITS SIZE.')",
      CGSIZE);
}

int32_t nblank(std::string_view text, int32_t len) {
  int32_t n = std::min<int32_t>(len, static_cast<int32_t>(text.size()));
  int32_t last = 0;
  for (int32_t k = 1; k <= n; ++k) {
    char ch = text[k - 1];
    if (ch != ' ' && ch != '\r' && ch != '\n') last = k;
  }
  return last;
}

bool readin_header() { return last_was_header; }

void readin() {
  auto& card = clist1.CARD;
  std::string line;
  last_was_header = false;
  if (nlist1.NRECRD == 0) quote_open_at_end = false;  // a new model file
  for (;;) {
    if (uread(nlist1.INUNIT, line) != 0) {
      if (ltest(echofl.INQUOT) && !quote_open_at_end) unclosed_quote_message();
      nlist1.ISECT = S_END;
      echofl.INQUOT = LFALSE;
      break;
    }
    // A byte-order mark some editors put before a UTF-8 text is no text of it.
    if (nlist1.NRECRD == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    card = line;  // 80 columns: padded with blanks or cut
    const std::string cut = text_past_80(line);
    bool cut_is_read = !cut.empty();  // cleared where the cut text is a remark
    nlist1.NLINES += 1;
    nlist1.NRECRD += 1;
    if (ltest(echofl.ECHOON)) {
      if (nlist1.NLINES > 60) nlist1.NLINES = 4;
      if (side_open()) wfmt(html.ISIDUN, "(A)", card.str());
      lst("(2X,I4,2X,A)", nlist1.NRECRD, card.str());
    }
    nlist1.NSTLEN = 0;
    clist1.STMT = fstr<80>::blanks();
    const int32_t n = nblank(card.view(), 80);

    int32_t from = 1;
    if (!ltest(echofl.INQUOT)) {
      if (n == 0) {  // blank line
        if (cut_is_read) past_80_warning(cut);
        continue;
      }
      int32_t i = 1;
      while (i < n && card.at1(i) == ' ') ++i;
      if (card.at1(i) == '/') {
        // Section header: the first three non-blank characters after the '/'.
        std::string key;
        for (int32_t k = i + 1; k <= n && key.size() < 3; ++k)
          if (card.at1(k) != ' ') key.push_back(upcase(card.at1(k)));
        if (key.size() < 3) {
          nlist1.NLINES += 1;
          lst("(' NOTE: INVALID CONTROL STATEMENT FOUND')");
        } else {
          int32_t s = S_UNKNOWN;
          for (int32_t k = 1; k <= 27; ++k)
            if (key == CTL[k - 1]) {
              s = k;
              break;
            }
          if (s == S_UNKNOWN) {
            // The model file is read no further: an input error, so that a
            // misspelled header does not end a run that did nothing as a success.
            nlist1.NLINES += 2;
            lst("(' NOTE: INVALID CONTROL STATEMENT FOUND')");
            std::string header(card.view().substr(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(n - i + 1)));
            lst("(A,A,A)", " *** ERROR *** THE SECTION HEADER ", header,
                " IS NOT KNOWN; THE MODEL FILE IS READ NO FURTHER.");
            error.KILL += 1;
          }
          nlist1.ISECT = s;
          last_was_header = true;
        }
        break;
      }
      if (card.at1(i) == '!') continue;  // comment line: the cut text is a remark too
      from = i;
    }
    if (raw_section(nlist1.ISECT)) {
      if (cut_is_read) past_80_warning(cut);
      break;
    }

    // Compaction: blanks and TABs dropped outside quotes, upper case, '!' starts
    // a remark; inside quotes every character is kept.
    for (int32_t k = from; k <= n; ++k) {
      char ch = card.at1(k);
      if (ch == '"') {
        card.at1(k) = '\'';
        ch = '\'';
      }
      if (ch == '\'') {
        echofl.INQUOT = lval(!ltest(echofl.INQUOT));
        if (ltest(echofl.INQUOT)) quote_opened_at = nlist1.NRECRD;
        append(ch);
      } else if (ltest(echofl.INQUOT)) {
        append(ch);
      } else if (ch == ' ' || ch == pschar.TABCHR) {
        // dropped
      } else if (ch == '!') {
        cut_is_read = false;
        break;
      } else {
        append(upcase(ch));
      }
    }
    if (cut_is_read) past_80_warning(cut);
    break;
  }

  // Quote accounting: a warning after every 11 lines that end inside quotes.
  if (ltest(echofl.INQUOT)) {
    echofl.NQLINE += 1;
    if (echofl.NQLINE >= 11) {
      lst("(' *** WARNING *** MORE THAN TEN LINES ARE INSIDE QUOTES.'/17X,"
          "'A QUOTE MAY BE MISSING.')");
      echofl.NQLINE = 0;
    }
  } else {
    echofl.NQLINE = 0;
  }
}

void skip() {
  const int32_t s = nlist1.ISECT;
  do {
    readin();
  } while (nlist1.ISECT == s && !last_was_header);
}

StoredSection section_of(StmtStore& st, int32_t slot) {
  StoredSection sec;
  sec.len = NO_LENGTHS;
  sec.text = CG.data();
  const int32_t p = st.slot(slot);
  if (p < 0) return sec;
  const int32_t e = p % 1000 + 1;
  if (e > st.room() || e + st.entry(e) > st.room()) return sec;
  sec.nstmt = st.entry(e);
  sec.len = &st.entry(e + 1);
  sec.text = CG.data() + p / 1000;
  return sec;
}

void vergrp(int32_t first, int32_t last) {
  const auto& s = clist1.STMT;
  if (first + 1 > 80 || s.at1(first) != 'M' || s.at1(first + 1) != 'U') return;
  for (int32_t k = first; k <= last; ++k) {
    if (s.at1(k) != '=') continue;
    const char a = k + 1 <= 80 ? s.at1(k + 1) : ' ';
    const char b = k + 2 <= 80 ? s.at1(k + 2) : ' ';
    if (a == 'M' && b == 'L') mlevel.MLMODE = 2;
    else if (a == 'M' && b == 'U') mlevel.MLMODE = 3;
    return;
  }
}

void stogen(int32_t& nchar, int32_t& nentry, StmtStore& st, int32_t cnt, int32_t& cgroom) {
  const int32_t sect = nlist1.ISECT;
  const bool constraints = sect == S_CONSTRAINTS;
  if (cnt > st.room()) {
    // Not even the section's count word fits: nothing of it is stored.
    table_full_message();
    skip();
    return;
  }
  int32_t& count = st.entry(cnt);
  count = 0;
  int32_t c = 0;      // characters stored for the section
  int32_t clast = 0;  // c at the last statement end
  bool start = true;  // the last piece ended a statement
  bool equal = false; // an '=' was met in the open statement

  for (;;) {
    readin();
    // A header ends the section, also one that repeats the section.
    if (nlist1.ISECT != sect || last_was_header) {
      nchar += c;
      nentry += 1 + count;
      if (equal || !start) missing_semicolon_message();
      return;
    }
    const int32_t n = nlist1.NSTLEN;
    int32_t p = 1;
    while (p <= n) {
      int32_t q = p;
      bool ends = false;
      for (; q <= n; ++q) {
        const char ch = clist1.STMT.at1(q);
        if (ch == '=') {
          if (equal) missing_semicolon_message();
          if (!constraints) equal = true;
        } else if (ch == ';') {
          ends = true;
          break;
        }
      }
      if (ends) {
        start = true;
        equal = false;
        count += 1;
      } else {
        start = false;
        q = n;
      }
      const int32_t piece = q - p + 1;
      // The command store as a whole holds at most cgroom characters.
      if (nchar + c + piece > cgroom) {
        cgroom = -1;
        return;
      }
      for (int32_t k = 0; k < piece; ++k) CG(nchar + c + 1 + k) = clist1.STMT.at1(p + k);
      c += piece;
      if (sect == S_SPECIFICATION) vergrp(p, q);
      if (!ends) break;
      if (cnt + count > st.room()) {
        // The statement table is full: the rest of the section is not stored.
        table_full_message();
        count -= 1;
        nchar += c;
        nentry += 1 + count;
        skip();
        return;
      }
      st.entry(cnt + count) = c - clast;
      clast = c;
      p = q + 1;
    }
  }
}

bool gotsec(int32_t k, int32_t g) {
  if (k < 1 || k > 30) return false;
  if (g >= 1) {
    if (g > static_cast<int32_t>(sectns.WORDS.size())) return false;
    int32_t bits[31];
    tenbin(&sectns.WORDS(g), bits + 1, 30, 1);
    return bits[k] == 1;
  }
  const int32_t ng = std::min<int32_t>(pspe.NGRDEF, static_cast<int32_t>(sectns.WORDS.size()));
  for (int32_t gg = 1; gg <= ng; ++gg)
    if (gotsec(k, gg)) return true;
  return false;
}

void tenbin(const int32_t* words, int32_t* bits, int32_t nbits, int32_t nwords) {
  int32_t w = nwords;
  for (int32_t i = 1; i <= nbits; ++i) {
    const int32_t b = (i - 1) % 30;
    bits[i - 1] = (static_cast<uint32_t>(words[w - 1]) >> b) & 1u;
    if (b == 29) --w;
  }
}

void simtyp(StmtStore& st) {
  StoredSection sim = section_of(st, SL_SIMULATION);
  const char* t = sim.text;
  for (int32_t i = 0; i < sim.nstmt; ++i) {
    const int32_t n = sim.len[i];
    if (n >= 2 && (t[0] == 'T' || t[1] == 'Y')) {
      for (int32_t k = 3; k <= n; ++k) {
        if (t[k - 1] != '=') continue;
        if (k + 1 <= n) {
          const char v = t[k];
          if (v == 'G') simuli.POPULATION = 1;
          else if (v == 'B') simuli.POPULATION = 2;
          else if (v == 'J') simuli.POPULATION = 3;
        }
        break;
      }
    }
    t += n;
  }
}

void pnt(StmtStore& st) {
  static constexpr const char* LABEL = "EQU VAR COV LAB LMT WTE CON INE SPE SIM DIA DEF INT REL ";
  int32_t total = 0;
  for (int32_t s = 1; s <= 14; ++s) {
    const int32_t p = (s == 1) ? st.slot(SL_EQUATE) : st.slot(s);
    if (p < 0) continue;
    const int32_t e = p % 1000 + 1;
    const int32_t n = st.entry(e);
    lst("(1X,A4,' NO OF LINES=',I4)", std::string(LABEL + 4 * (s - 1), 4), n);
    int32_t at = p / 1000 + 1;
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t len = st.entry(e + i);
      lst("(5X,I3,2X,A)", len, std::string(&CG(at), static_cast<std::size_t>(len)));
      at += len;
      total += len;
    }
  }
  lst("(/' TOTAL SPACES=',I6,' BYTES'/)", total);
}

void list80(StmtStore& st, int32_t& labsw, int32_t& cgroom) {
  const int32_t g = std::clamp<int32_t>(group.IGROUP, 1, 100);
  for (int32_t s = 1; s <= NSLOTS; ++s) st.slot(s) = -1;
  bool seen[31] = {};
  sectns.WORDS(g) = 0;
  irtdif.IDIFRQ = 0;
  irtdif.IDIFTS = 0;
  st.nchar() = 0;
  st.nentry() = 0;
  simuli.ISIMPR = 0;
  labsw = 0;

  readin();
  if (nlist1.NRECRD == 0) {
    lst("(' *** NOTE *** NO PROGRAM INPUT WAS FOUND, SO THE PROGRAM STOPPED.')");
    error.KILL = 1;
    return;
  }
  // Text before the first section header belongs to no section: it is named,
  // and the file is read on from the first header.
  if (nlist1.ISECT == 0 && !last_was_header) {
    lst_text(" *** ERROR *** LINE " + std::to_string(nlist1.NRECRD) +
             " COMES BEFORE THE FIRST SECTION HEADER: A MODEL FILE STARTS WITH A HEADER SUCH AS");
    lst_text("               /TITLE. WRITE THE TEXT AFTER /TITLE (AS THE RUN'S TITLE) OR AS A REMARK (! AT ITS START).");
    error.KILL += 1;
    skip();
  }

  // Stores the current section in its slot; false ends the reading.
  auto store = [&](int32_t slot) {
    if (st.nentry() > 999) {
      lst("(/' *** ERROR *** IN GROUP',I3,' THERE ARE MORE THAN 999 COMMANDS'/15X,"
          "' BEFORE THIS SECTION.  TO RUN THIS MODEL,'/"
          "' 1. MOVE THE LARGEST SECTION (MOST SEMICOLONS) TO JUST BEFORE /END.'/"
          "' 2. USE SHORTCUTS IN THE VARIANCE AND COVARIANCE SECTIONS.'/"
          "' (E.G. V1 TO V20 = *;')",
          group.IGROUP);
      error.KILL = 1;
      return false;
    }
    const int32_t cnt = st.nentry() + 1;
    st.slot(slot) = cnt <= st.room() ? st.nchar() * 1000 + st.nentry() : -1;
    stogen(st.nchar(), st.nentry(), st, cnt, cgroom);
    return cgroom >= 0;
  };

  for (;;) {
    const int32_t s = nlist1.ISECT;
    if (s >= 1 && s <= 30) {
      if (seen[s])
        lst("(' *** WARNING *** THE FOLLOWING SECTION APPEARS MORE THAN ONCE IN THIS GROUP'/17X,"
            "'ONLY THE LAST SECTION IS USED: ',A19)",
            fstr<19>(s <= 27 ? SECNAM[s - 1] : "").str());
      seen[s] = true;
    }
    if (s < 1 || s >= S_END) break;
    bool go_on = true;
    switch (s) {
      case S_SPECIFICATION: go_on = store(SL_SPECIFICATION); break;
      case S_LABELS: {
        labsw = 1;
        const int32_t before = st.nchar();
        go_on = store(SL_LABELS);
        if (st.nchar() == before) labsw = 0;
        break;
      }
      case S_EQUATE: pequate.IEQUPR = 1; go_on = store(SL_EQUATE); break;
      case S_VARIANCES: para.IVARPR = 1; go_on = store(SL_VARIANCES); break;
      case S_COVARIANCES: para.IVARPR = 1; go_on = store(SL_COVARIANCES); break;
      case S_MODEL: irtset.IMODPR = 1; go_on = store(SL_MODEL); break;
      case S_LMTEST: go_on = store(SL_LMTEST); break;
      case S_SIMULATION: simuli.ISIMPR = 1; go_on = store(SL_SIMULATION); break;
      case S_INEQUALITIES: go_on = store(SL_INEQUALITIES); break;
      case S_CONSTRAINTS: irtsta.ICONPR = 1; go_on = store(SL_CONSTRAINTS); break;
      case S_STATISTICS: irtset.ISTATS = 1; go_on = store(SL_STATISTICS); break;
      case S_FACTOR: facinf.IFACPR = 1; go_on = store(SL_FACTOR); break;
      case S_DIF: irtdif.IDIFRQ = 1; go_on = store(SL_DIF); break;
      case S_OUTPUT: tecinf.IOUTPR = 1; infsyn(); break;
      case S_PRINT: prtout(); break;
      case S_SAVE: savsyn(); break;
      case S_TECHNICAL: hitech(); break;
      case S_INTERACTION:
        lst("(/' *** ERROR *** THIS SECTION IS NOT IMPLEMENTED YET.')");
        error.KILL = 1;
        return;
      case S_DEFINE:
        lst("(' *** ERROR *** THE DEFINE SECTION CANNOT BE INTERPRETED BECAUSE PARAMETER'/17X,"
            "'NAMES FROM A PREVIOUS RUN ARE NOT AVAILABLE.')");
        error.KILL = 1;
        skip();
        break;
      case S_MEANS:
        if (pspe.MSDFLG == 0) pspe.MSDFLG = 1;
        else if (pspe.MSDFLG == 2) pspe.MSDFLG = 3;
        skip();
        break;
      default:  // TITLE, MATRIX, TRANSFORMATIONS, KURTOSIS
        skip();
        break;
    }
    if (!go_on) return;
  }

  // End of the group's input.
  if (choice_of<ClusterMode>(mlevel.MLMODE) == ClusterMode::multilevel && st.slot(SL_MODEL) >= 0 && pspe.NGRDEF > 1) {
    // Only one group is ever read, so the count is never raised above it.
    lst("(' *** NOTE *** WHEN MULTILEVEL = ML AND A MODEL SECTION IS USED,'/14X,"
        "'veltrum ASSUMES THAT THERE IS ONE GROUP.')");
    pspe.NGRDEF = 1;
  }
  if (pspe.NGRDEF < 2)
    lst("(//5X,I4,' RECORDS OF INPUT MODEL FILE WERE READ')", nlist1.NRECRD);
  else
    lst("(//5X,I4,' CUMULATED RECORDS OF INPUT MODEL FILE WERE READ',' (GROUP',I4,')')",
        nlist1.NRECRD, group.IGROUP);
  for (int32_t k = 1; k <= 30; ++k)
    if (seen[k]) sectns.WORDS(g) += static_cast<int32_t>(1u << (k - 1));
  if (group.IGROUP == pspe.NGRDEF && tecinf.IOUTPR == 1 && gotsec(S_SIMULATION, 0)) {
    tecinf.IOUTCB = 1;
    if (tecinf.IOUTWE == 1 || tecinf.IOUTWT == 1 || tecinf.IOUTLM == 1) {
      tecinf.IOUTWE = tecinf.IOUTWT = tecinf.IOUTLM = 0;
      lst("(/' *** NOTE: BECAUSE CODEBOOK IS PRODUCED, WEIGHT MATRIX AND'/"
          "'           LMTEST AND WTEST RESULTS ARE NOT WRITTEN ONTO'/11X,A256)",
          cspe.OUTDAT.str());
    }
  }
}

void prirt(int32_t* store, int32_t storesize, int32_t lencg) {
  StmtStore st{store, storesize};
  lencg = std::min<int32_t>(lencg, CGSIZE);
  quote_opened_at = 0;
  quote_open_at_end = false;
  group.IGROUP = 0;
  nlist1.NLINES = 8;
  lblsho.LBLSHO = LFALSE;

  static constexpr const char* BANNER1 = LISTING_HEADING;
  static constexpr const char* BANNER2 = " VERSION 1.0   BUILD 1";
  const std::string mark(1, html.SIDMRK.at1(1));
  if (side_open()) {
    wfmt(html.ISIDUN, "(A,'RJM START')", mark);
    wfmt(html.ISIDUN, "('C80',12X,'2',7X,'1')");
    wfmt(html.ISIDUN, "(A)", BANNER1);
    wfmt(html.ISIDUN, "(A)", BANNER2);
  }
  lst("(A)", BANNER1);
  lst("(A)", BANNER2);
  group.IGROUP = 1;
  if (side_open()) {
    wfmt(html.ISIDUN, "(A,'PROGRAM CONTROL INFORMATION')", mark);
    wfmt(html.ISIDUN, "('C80',11X,'-1',7X,'1')");
  }
  lst("(//4X,'PROGRAM CONTROL INFORMATION'/)");

  st.nchar() = 0;
  int32_t labsw = 0;
  int32_t cgroom = lencg;
  list80(st, labsw, cgroom);
  if (cgroom < 0) {
    store_overflow_message();
    error.KILL += 1;
    return;
  }
  if (error.KILL > 0) return;
  if (print.IDEBUG == 1 || print.IDEBUG == 9) pnt(st);

  if (pequate.IEQUPR <= 0) {
    simtyp(st);
    const int32_t c0 = st.nchar();
    const StoredSection spesec = section_of(st, SL_SPECIFICATION);
    double fi = 0.0;
    subspe(spesec.nstmt, spesec.len, spesec.text, fi, true, false, 0, CG.data());
    datraw.NRAWVR = pspe.IVB;
    int32_t nlab = 0;
    if (labsw != 0) {
      int32_t room = std::max<int32_t>(0, (lencg - 1 - c0) / 32);
      const StoredSection lab = section_of(st, SL_LABELS);
      labsyn(lab.nstmt, lab.len, lab.text, CG.data() + c0, nlab, room);
      if (room < 0) {
        store_overflow_message();
        error.KILL += 1;
        return;
      }
      st.nchar() = c0 + 32 * nlab;
    }
    st.slot(SL_LABELS) = c0 * 1000 + nlab;
    if (error.KILL > 0) return;
  }

  pspe.LBLPOS = 1 + st.nchar();
  polyto.NCATIT = 0;
  const int32_t nv = std::clamp<int32_t>(pspe.IVB, 0, MAXVAR);
  for (int32_t v = 1; v <= nv; ++v) polyto.IVDIS(v) = 0;
}

}  // namespace vt
