// Response patterns: the cases are compressed, group by group, into distinct
// response patterns with frequencies and written to the pattern scratch file
// that every estimator, scorer and fit statistic reads.
//
// The pattern scratch file (unit 15), record by record:
//   1          IVB int32: the number of categories of each item (JITEMC)
//   2 .. P+1   IVB+1 int32 per pattern: the responses (binary 0/1, polytomous
//              1..K, 999 missing), then the frequency; group after group
//   P+2 ..     only with continuous variables (or person covariates): one
//              record of doubles per pattern, in the same order
// Every record goes through the helpers below, so all writers and readers share
// one framing.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace vt {

constexpr int PATTERN_UNIT = 15;

// Starts the pattern scratch file anew, empty and ready to be written from its
// first record (an unformatted nameless scratch file on unit 15, deleted when
// the run ends or the file is started again). Returns 0, or the failed open's
// status.
int ptfile_start();
// The stop of a pattern file that could not be made: the listing's heading
// "SCRATCH FILE OPEN ERROR" and the folder and cause, which standard error names too.
[[noreturn]] void ptfile_open_stop();
// Rewinds the file for reading.
void ptfile_rewind();
// Appends one record of integers or of doubles.
void ptfile_write(std::span<const int32_t> rec);
void ptfile_write(std::span<const double> rec);
// Reads the next record into v (at most v.size() values; the rest of a longer
// record is skipped). Returns the number of values the record held, -1 at the
// end of the file, -2 for a damaged record.
long long ptfile_read(std::span<int32_t> v);
long long ptfile_read(std::span<double> v);

// Reads the whole file from its start as written: the first IVB category counts
// of record 1 into cats, P pattern records of IVB+1 integers into pat (column-
// major, leading dimension P), and, when m > 0, P records of m doubles into dy
// (column-major, leading dimension P). Responses are returned as stored.
// Returns 0, or the number of the first record that is missing or too short.
int ptfile_read_all(int32_t IVB, int32_t P, int32_t m, std::vector<int32_t>& cats,
                    std::vector<int32_t>& pat, std::vector<double>& dy);

// Single group. From the case matrix IY (column-major, N rows: the IVB recoded
// responses, the case frequency, the group code) and the continuous matrix
// (N rows, NCONT columns) writes the pattern file and returns the number of
// records P:
// - without continuous variables and without a frequency column, the distinct
//   patterns in ascending order of their responses (999 first) with their counts;
// - with a frequency column, every case with its own frequency;
// - with continuous variables, every case (with its frequency, 1 without a
//   frequency column), then every case's continuous values.
// pat receives the P records (leading dimension P, IVB+1 columns), freq the P
// frequencies. Column IVB+1 of IY then holds each case's pattern number. Sets
// NSUBJG(1), NPATG(1) and, with a frequency column, NSAMPL.
int32_t getptn(const std::vector<int32_t>& items, std::vector<int32_t>& IY,
               const std::vector<double>& cont, const std::vector<int32_t>& continuous,
               std::vector<int32_t>& pat, std::vector<int32_t>& freq, int32_t N, int32_t IVB);

// The cases (1-based, in case order) of each of the NGRP groups, by the group
// code in column IVB+2 of the case matrix IY (column-major, ld rows, N cases); a
// case whose code matches no group is left out with a listing warning.
std::vector<std::vector<int32_t>> group_cases(const std::vector<int32_t>& IY, int32_t ld, int32_t N, int32_t IVB);

// Several groups (NGRP, GCODE): as getptn group after group, the cases of group
// g being those whose code in column IVB+2 equals GCODE(g); pattern numbers
// count from 1 within each group; NSUBJG(g) and NPATG(g) describe each group.
// A case whose group code matches no group is left out (pattern number 0) with
// a warning. Continuous variables end the run: the multiple-group record layout
// holds none.
int32_t getptm(const std::vector<int32_t>& items, std::vector<int32_t>& IY,
               const std::vector<double>& cont, std::vector<int32_t>& pat,
               std::vector<int32_t>& freq, int32_t N, int32_t IVB);

// The pattern steps overwrite the case frequencies in column IVB+1 of IY with
// pattern numbers. In the first replication of a run with a frequency column
// they keep the frequencies aside; restore_case_freq puts them back (when the
// case count still matches) and is called before a later replication draws
// its cases from IY.
void restore_case_freq(std::vector<int32_t>& IY, int32_t N, int32_t IVB);

}  // namespace vt
