// Hand-over of a latent class analysis: the class file, the regrouping of the
// response patterns by class for a multiple-group estimation, and the
// cross-class equality constraints of that estimation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// The class file's name in the listing's folder.
constexpr const char* LC_CLASSFILE = "LCCLASS2KWF.TMP";

// Writes the class of every case as an 8-byte double (the machine's byte
// order, no header), cases in data order: caserow[c] is the pattern row
// (1..R) of case c, cls[r-1] the class of row r. A case without a row gets 0.
// Returns false (and writes nothing) when the file may not be written or
// cannot be opened.
bool lc_classfile(const std::string& path, const int32_t* caserow, int32_t ncases, const int32_t* cls);

// Makes the classes the groups: NGRP := G, NSUBJG(g) := the frequency and
// NPATG(g) := the number of the rows of class g. Then rewrites the pattern
// scratch file: the category counts of the NI items, the rows of class 1, 2,
// ... (within a class in row order), each as its NI responses (1-based
// coding, 999 missing), frequency and class, and, when DY has columns, the
// rows' records of doubles in the same order. y: the rows in that coding
// (column-major, R rows, NI + 1 columns with the frequency last). order
// receives the new position of each row (order[k-1] = old row of new row k).
void lc_regroup(int NI, int R, int G, const int32_t* y, const int32_t* cls, const dymat& DY,
                std::vector<int32_t>& order);

// Reorders the cases of the case matrix (column-major, n rows; item responses,
// then the pattern number in column NI + 1 and the group code in column NI + 2)
// by class, keeping the data order within a class, so that group g holds the
// cases of class g as a multiple-group estimation expects them: column NI + 1
// becomes the case's row number within its class's block and column NI + 2 its
// class. caserow[c] is case c's pattern row before the regrouping (0: none;
// such cases go last). pos[r-1] is the new position of old row r.
void lc_regroup_cases(std::vector<int32_t>& cases, int32_t n, int NI, const std::vector<int32_t>& caserow,
                      const int32_t* cls, const std::vector<int32_t>& pos);

// The equality constraints of an estimation whose groups are the classes, in
// the layout of the constraint list (word 1 the number of sets, word 2 the
// number of entries, entry e in words 2e+3 and 2e+4). Without a DIF test of
// single items (difmethod 0) every parameter of every item is held equal
// across the groups, so the classes differ only in their latent distributions;
// otherwise only the slopes of two- and three-parameter items are. INDX: the
// variable number of each of the NI items; room: the entries the list holds.
// Returns the number of entries, or -1 (list left empty) when they do not fit.
int lc_classcon(int32_t* CLIST, const int32_t* INDX, int NI, int G, int difmethod, int room);

// Appends set number `set` of the constraint list to ent (word pairs): one
// entry per group 1..G for parameter `kind` (1 slope, 2 intercept or
// threshold, 3 lower asymptote), number k, of variable v.
void con_add_set(std::vector<int32_t>& ent, int set, int G, int kind, int k, int v);

}  // namespace vt
