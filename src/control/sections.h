// Parsers of the model-file sections that the first pass calls.
//
// TECHNICAL, OUTPUT, PRINT and SAVE are parsed while the model file is read:
// each is called with its header current, reads its own lines through readin
// and returns with the next header current.
//
// SPECIFICATION and LABELS are parsed from the command store after reading:
// they receive the section's statement count, the statement lengths (len[i] is
// the length of statement i+1, ';' included) and the text of the first
// statement in CG; the statements follow one another.
#pragma once
#include <cstdint>
#include <string_view>

namespace vt {

void hitech();  // TECHNICAL
void infsyn();  // OUTPUT
void prtout();  // PRINT
void savsyn();  // SAVE

// SPECIFICATION. fi receives the value of FI; firstpass is true from the first
// pass; novaca makes VA and CA be ignored; maxlab labels at labels (32
// characters each) are used in the second pass only.
void subspe(int32_t nstmt, const int32_t* len, const char* text, double& fi, bool firstpass,
            bool novaca, int32_t maxlab, const char* labels);

// LABELS. The table starts at labels; nlab (0 at the call) becomes the number
// of labels; room is the number of labels that fit, set to -1 when one would not.
void labsyn(int32_t nstmt, const int32_t* len, const char* text, char* labels, int32_t& nlab,
            int32_t& room);

// The error printer of the SIMULATION section (as suberr, with its own table).
void simerr(int32_t code, int32_t& nerr, std::string_view text, int32_t len);

// Parsers of the stored sections that the second pass calls after MODEL is
// read: each receives the section's statement count, its statement lengths and
// the text of its first statement, then the label area of the variables (and,
// where given, the number of variable labels).
void substa(int32_t nstmt, const int32_t* len, const char* text, int32_t maxlab, const char* labels);
void subfac(int32_t nstmt, const int32_t* len, const char* text, int32_t maxlab, const char* labels);
void subvar(int32_t nstmt, const int32_t* len, const char* text, const char* labels);
void simsyn(int32_t nstmt, const int32_t* len, const char* text, const char* labels);
void subdif(int32_t nstmt, const int32_t* len, const char* text, const char* labels);
// CONSTRAINTS fills the two constraint tables: con1 the 1,000 words of packed
// elements, con2 the 400 constraint values (layout in control/constraints.h).
void subcon(int32_t nstmt, const int32_t* len, const char* text, const char* labels, int32_t* con1,
            float* con2);
// EQUATE parses its section and performs the test equating; finali set ends
// the run after the second pass.
void subeqt(int32_t nstmt, const int32_t* len, const char* text, int32_t maxlab, const char* labels,
            bool& finali);

}  // namespace vt
