// The model-file reader and the first pass: lines are echoed, sections are
// recognised, statements are compacted, and the stored sections are kept in
// the command store (the front of CG) with their statement table.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/records.h"

namespace vt {

// Section numbers of the header table.
enum Sect : int32_t {
  S_TITLE = 1, S_SPECIFICATION, S_LABELS, S_EQUATE, S_VARIANCES, S_COVARIANCES, S_MODEL,
  S_LMTEST, S_SIMULATION, S_INEQUALITIES, S_CONSTRAINTS, S_OUTPUT, S_STATISTICS,
  S_INTERACTION, S_FACTOR, S_PRINT, S_MATRIX, S_MEANS, S_STANDARD_DEVIATIONS, S_DIF, S_DEFINE,
  S_SAVE, S_TECHNICAL, S_TRANSFORMATIONS, S_KURTOSIS, S_EQUATION, S_END, S_UNKNOWN
};

// Slots of the stored sections.
enum Slot : int32_t {
  SL_VARIANCES = 2, SL_COVARIANCES = 3, SL_LABELS = 4, SL_LMTEST = 5, SL_MODEL = 6,
  SL_CONSTRAINTS = 7, SL_INEQUALITIES = 8, SL_SPECIFICATION = 9, SL_SIMULATION = 10,
  SL_DEFINE = 12, SL_STATISTICS = 13, SL_DIF = 14, SL_FACTOR = 15, SL_EQUATE = 17
};
constexpr int32_t NSLOTS = 17;

// The statement store: integer words (1-based) in the top tenth of IG.
//   word 1       characters of the command store used
//   word 102     statement-table entries used
//   words 103..  the 17 section pointers: chars before * 1000 + entries before; -1 none
//   words 120..  the statement table: per section a count word, then the lengths
struct StmtStore {
  int32_t* w = nullptr;
  int32_t size = 0;  // words
  int32_t& word(int32_t k) { return w[k - 1]; }
  int32_t& nchar() { return word(1); }
  int32_t& nentry() { return word(102); }
  int32_t& slot(int32_t s) { return word(102 + s); }
  int32_t& entry(int32_t e) { return word(119 + e); }
  int32_t room() const { return size - 119; }  // entries the table can hold
};

// One stored section as the parsers receive it.
struct StoredSection {
  int32_t nstmt = 0;             // number of statements
  const int32_t* len = nullptr;  // len[i] the length of statement i+1, ';' included
  const char* text = nullptr;    // the first statement's first character in CG
};
// The section of a slot (a section of no statements when it was not given).
StoredSection section_of(StmtStore& st, int32_t slot);

// Reads the next content line of the model file (see the listing and side-file
// echo, section headers, comments, compaction into STMT of clist1).
void readin();
// True when the line readin returned last was a section header (a header that
// repeats the current section leaves ISECT unchanged).
bool readin_header();
// Reads the next line for a parser that reads its own section: false once a
// header line, of another section or a repeat of this one, has ended it.
inline bool readin_own(int32_t sect) {
  readin();
  return nlist1.ISECT == sect && !readin_header();
}
// Position of the last character among the first len of text that is neither a
// blank nor a carriage return nor a line feed; 0 when there is none.
int32_t nblank(std::string_view text, int32_t len);

// The message of a command store (or label area) that overflows CG.
void store_overflow_message();

// The first pass over the model file. store: the statement store of storesize
// words; lencg: the size of the character store.
void prirt(int32_t* store, int32_t storesize, int32_t lencg);
// The section dispatcher: reads the model file up to its end. labsw is set when a
// LABELS section stored characters; cgroom becomes -1 when the command store
// overflowed.
void list80(StmtStore& st, int32_t& labsw, int32_t& cgroom);
// Stores the current section: splits its statements at ';' and appends them to
// the command store. nchar, nentry: the counters of the store; cnt: the table
// entry of the section's statement count (the lengths follow it).
void stogen(int32_t& nchar, int32_t& nentry, StmtStore& st, int32_t cnt, int32_t& cgroom);
// Pre-scan of a stored SPECIFICATION piece (positions first..last of STMT).
void vergrp(int32_t first, int32_t last);
// Reads lines until the next section header or the end of the file.
void skip();
// True when section k was read in group g (g < 1: in any group).
bool gotsec(int32_t k, int32_t g);
// Unpacks words into 0/1 digits: bits 1..nbits from word nwords of words,
// least significant first, 30 bits a word, moving to the next lower word.
void tenbin(const int32_t* words, int32_t* bits, int32_t nbits, int32_t nwords);
// The simulation type from the stored SIMULATION statements.
void simtyp(StmtStore& st);
// Debug dump of the stores.
void pnt(StmtStore& st);

}  // namespace vt
