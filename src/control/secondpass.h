// The second pass over the model file: the stored sections are parsed in their
// fixed order, the data file is opened and identified, the group codes are
// collected and the model limits are checked. Also the MODEL section parser and
// the small text helpers of the SPECIFICATION parser.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "control/reader.h"
#include "core/fstr.h"

namespace vt {

// Writes n default labels "ITEM1", "ITEM2", ... (32 characters each, blank
// padded) into consecutive slots from labels.
void itemlb(char* labels, int32_t n);

// A SIMULATION run whose data are generated from its true values (TYPE=
// GENERATE or no TYPE=): it reads no data file.
bool generated_data();

// The second pass. con1 and con2 are the two constraint tables (1,000 and 400
// words); st the statement store of the first pass; avail the words of the work
// array that the data values may take; labels the label area (labroom labels
// fit); finali is set by an equating run, which then ends after this pass.
// Input errors found here end the run with "  PROGRAM TERMINATED BECAUSE OF
// SYNTAX ERRORS" on the listing and the console, its closing lines and exit
// status 2 (stop_on_input_errors); otherwise KILL of error is left as it was.
void save1(int32_t* con1, float* con2, StmtStore& st, int32_t avail, char* labels,
           int32_t labroom, bool& finali);

// The label table entries that the LABELS section defined (the label pointer of
// slot 4) replace the default labels of the label area; blank entries keep the
// default. Entries beyond labroom are left out.
void mrglab(StmtStore& st, char* labels, int32_t labroom);

// The MODEL section: nstmt statements (len[i] characters each, ';' included)
// one after the other from text; labels the label table (variable j at
// 32(j-1)), searched over the NRAWVR variables.
void submod(int32_t nstmt, const int32_t* len, const char* text, const char* labels);

// Applies one element of a MODEL item list: a single label (idash 0, the label
// in laby) or a range labx-laby (idash 1, reset to 0). Every selected variable
// covered gets the item model type lmodel, the category count (jitcat2 for a
// single label, jitcat1 for a range) and the marker 999 in slot 1 (jtype 1),
// slot 3 (jtype 2) or slot jtype + 2. nvar labels are searched. A label that
// is not in the table, or an end of a range that is not selected, stops the
// program. ierr is set to 0.
void patfil(int32_t& idash, int32_t jtype, const fstr<32>& labx, const fstr<32>& laby,
            const char* labels, int32_t lmodel, int32_t nvar, int32_t& ierr, int32_t jitcat1,
            int32_t jitcat2);

// Cleans the labels of one element: in each label the first "(" with the digit
// after it and one more character become blanks. single: lab2 := laby; a range:
// lab1 := labx and lab2 := laby, and the program stops when both labels carry a
// digit in parentheses and the digits differ.
void patype(fstr<32>& lab1, fstr<32>& lab2, const fstr<32>& labx, const fstr<32>& laby,
            bool single);

// Closes a format text in parentheses: unless it begins (position 2) with "("
// and ends (position n) with ")", and when position n + 1 fits in the text and
// positions 1 and n + 1 are blank, puts "(" at 1 and ")" at n + 1.
void adpren(std::span<char> text, int32_t n);

// A file name of the model file: the model file's folder is put in front of a
// name that holds no '/'.
std::string in_model_folder(const std::string& name);

}  // namespace vt
