// The pattern file of a two-level run or a run with person covariates: every case
// carries its own covariate values, so the cases are not compressed into patterns
// but written one record per case (frequency 1) in the layout of the pattern
// scratch file (data/patterns.h), followed by one record of doubles per case.
#pragma once
#include <cstdint>
#include <vector>

namespace vt {

// Writes the file from the case matrix IY (column-major, ld rows: the IVB recoded
// responses, column IVB+2 the cluster code in a two-level run) and the continuous
// matrix cont (ld rows; a case's record of doubles is its first NCONT + m columns,
// m = NMLCOV in a two-level run, NCOV otherwise, as the pattern reader expects).
// A two-level run lists the cluster codes (the NCLUST codes of the group table,
// else the distinct codes of the data, which then set NCLUST; a code of the data
// the table lacks is listed after them) and the cases of each cluster, writes the
// cases cluster after cluster (case order within a cluster) and adds the case's
// cluster number (1..NCLUST, in the listed order) as the last double of its
// record. A level-2 covariate that differs within a cluster is an input error
// naming the cluster (error.KILL counts one per cluster): nothing is written and
// 0 is returned. freq gets
// one 1 per case; returns the number of case records (NNN). A failed open of the
// file, or a continuous matrix without the covariate columns, is a fatal stop.
// At debug level 1 a covariate run traces the sorted column list (" JNDX =") and the
// place of each column in it (" KNDX =") from items, the item column list.
// With several groups (not two-level) the records run group after group (the
// cases of group g those whose code in column IVB+2 is GCODE(g), in case order),
// NSUBJG(g) and NPATG(g) count them, and a case of no group is left out with a
// warning. recno, when given, gets the record number of each case (0: left out).
int32_t mldata(const std::vector<int32_t>& IY, int32_t ld, const std::vector<double>& cont,
               std::vector<int32_t>& freq, const std::vector<int32_t>* items = nullptr,
               std::vector<int32_t>* recno = nullptr);

// Reorders the first before.size() columns of the case matrix IY (column-major,
// ld rows): column c held the variable before[c-1] and afterwards holds the
// variable after[c-1] (after is a permutation of before; a variable not found
// keeps its column).
void order_case_columns(std::vector<int32_t>& IY, int32_t ld, const std::vector<int32_t>& before,
                        const std::vector<int32_t>& after);

// Cases of each cluster code (the codes in the order given).
std::vector<int32_t> cluster_sizes(const std::vector<int32_t>& IY, int32_t ld, int32_t N, int32_t col,
                                   const std::vector<int32_t>& codes);

}  // namespace vt
