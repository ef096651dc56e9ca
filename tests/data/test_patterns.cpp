// Response patterns: compression, record order by group, the pattern scratch
// file read back through the shared record helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "data/data_fixture.h"
#include "data/getcat.h"
#include "data/patterns.h"
#include "data/unistat.h"
#include "support/run_state.h"
#include "support/stops.h"

using namespace vt;

namespace {

using Rows = std::vector<std::vector<int32_t>>;

class PatternTest : public vt_test::DataTest {
 protected:
  std::vector<int32_t> IY, items, continuous, pat, freq;
  std::vector<double> cont;
  int32_t N = 0, ni = 0;

  // Case rows: the responses, then (optionally) frequency and group code.
  void cases(const Rows& rows, int32_t items_n) {
    N = static_cast<int32_t>(rows.size());
    ni = items_n;
    pspe.NNN = N;
    pspe.IVB = ni;
    items.clear();
    for (int32_t j = 1; j <= ni; ++j) {
      items.push_back(j);
      irtpa2.JITEMC(j) = 2;
    }
    IY.assign(static_cast<std::size_t>(ni + 2) * N, 1);
    for (int32_t m = 0; m < N; ++m)
      for (std::size_t c = 0; c < rows[m].size(); ++c) IY[c * N + m] = rows[m][c];
  }
  std::vector<int32_t> column(int32_t c) const {
    return {IY.begin() + (c - 1) * N, IY.begin() + c * N};
  }
  // The records of the file, read back: category counts and pattern rows.
  Rows file_records(int32_t P, int32_t m = 0, std::vector<double>* dy = nullptr) {
    std::vector<int32_t> cats, p;
    std::vector<double> d;
    EXPECT_EQ(ptfile_read_all(ni, P, m, cats, p, d), 0);
    Rows out{cats};
    for (int32_t r = 0; r < P; ++r) {
      std::vector<int32_t> row;
      for (int32_t c = 0; c <= ni; ++c) row.push_back(p[c * P + r]);
      out.push_back(row);
    }
    // Nothing follows the records that were read.
    std::vector<int32_t> extra(1);
    EXPECT_EQ(ptfile_read(std::span<int32_t>(extra)), -1);
    if (dy) *dy = d;
    return out;
  }
  int32_t single() { return getptn(items, IY, cont, continuous, pat, freq, N, ni); }
  int32_t multi() { return getptm(items, IY, cont, pat, freq, N, ni); }
};

TEST_F(PatternTest, DistinctPatternsWithFrequencies) {
  cases({{0, 1}, {1, 1}, {0, 1}, {0, 0}}, 2);
  ASSERT_EQ(single(), 3);
  EXPECT_EQ(file_records(3), (Rows{{2, 2}, {0, 0, 1}, {0, 1, 2}, {1, 1, 1}}));
  EXPECT_EQ(column(3), (std::vector<int32_t>{2, 3, 2, 1}));
  EXPECT_EQ(freq, (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(mulgrp.NSUBJG(1), 4);
  EXPECT_EQ(mulgrp.NPATG(1), 3);

  // All cases alike: one pattern of frequency N.
  vt_test::reset_run();
  cases({{1, 0}, {1, 0}, {1, 0}}, 2);
  ASSERT_EQ(single(), 1);
  EXPECT_EQ(file_records(1), (Rows{{2, 2}, {1, 0, 3}}));
  EXPECT_EQ(column(3), (std::vector<int32_t>{1, 1, 1}));
}

// Key order: a missing response first, category 10 after 9.
TEST_F(PatternTest, KeyOrder) {
  cases({{10}, {999}, {9}, {1}, {10}}, 1);
  irtpa2.JITEMC(1) = 10;
  ASSERT_EQ(single(), 4);
  EXPECT_EQ(file_records(4), (Rows{{10}, {999, 1}, {1, 1}, {9, 1}, {10, 2}}));
  EXPECT_EQ(column(2), (std::vector<int32_t>{4, 1, 3, 2, 4}));
}

// A frequency column: every case is a record with its own frequency; the
// frequencies stay available for a later replication.
TEST_F(PatternTest, FrequencyColumn) {
  irtset.JFREQ = 4;
  cases({{0, 1, 5}, {0, 1, 2}, {1, 1, 7}}, 2);
  ASSERT_EQ(single(), 3);
  EXPECT_EQ(file_records(3), (Rows{{2, 2}, {0, 1, 5}, {0, 1, 2}, {1, 1, 7}}));
  EXPECT_EQ(column(3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(mulgrp.NSUBJG(1), 14);
  EXPECT_EQ(intgra.NSAMPL, 14);
  restore_case_freq(IY, N, ni);
  EXPECT_EQ(column(3), (std::vector<int32_t>{5, 2, 7}));
}

// Continuous variables: no compression; each case keeps its frequency, and a
// record of its continuous values follows the response records.
TEST_F(PatternTest, ContinuousVariables) {
  tech2.NCONT = 2;
  irtset.JFREQ = 9;
  cases({{0, 1, 2}, {0, 1, 3}, {1, 0, 1}}, 2);
  cont = {0.5, 1.5, 2.5, 10.0, 20.0, 30.0};
  ASSERT_EQ(single(), 3);
  std::vector<double> dy;
  EXPECT_EQ(file_records(3, 2, &dy), (Rows{{2, 2}, {0, 1, 2}, {0, 1, 3}, {1, 0, 1}}));
  EXPECT_EQ(dy, cont);
  EXPECT_EQ(column(3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(mulgrp.NSUBJG(1), 6);
}

// Interleaved groups: records group after group, pattern numbers within the
// group; a case of no group is left out with a warning.
TEST_F(PatternTest, SeveralGroups) {
  mulgrp.NGRP = 2;
  mulgrp.GCODE(1) = 1;
  mulgrp.GCODE(2) = 2;
  const Rows data = {{1, 1, 1, 2}, {0, 1, 1, 1}, {1, 1, 1, 2}, {0, 0, 1, 1}, {0, 1, 1, 99999}, {0, 1, 1, 2}};
  cases(data, 2);
  ASSERT_EQ(multi(), 4);
  EXPECT_EQ(file_records(4), (Rows{{2, 2}, {0, 0, 1}, {0, 1, 1}, {0, 1, 1}, {1, 1, 2}}));
  EXPECT_EQ(column(3), (std::vector<int32_t>{2, 2, 2, 1, 0, 1}));
  EXPECT_EQ((std::vector<int32_t>{mulgrp.NSUBJG(1), mulgrp.NSUBJG(2), mulgrp.NPATG(1), mulgrp.NPATG(2)}),
            (std::vector<int32_t>{2, 3, 2, 2}));
  EXPECT_TRUE(listed(" *** WARNING ***       1 CASES WHOSE GROUP CODE MATCHES NO GROUP ARE LEFT OUT"));

  // With a frequency column: each case a record, group after group.
  vt_test::reset_run();
  mulgrp.NGRP = 2;
  mulgrp.GCODE(1) = 1;
  mulgrp.GCODE(2) = 2;
  irtset.JFREQ = 7;
  cases({{1, 1, 4, 2}, {0, 1, 3, 1}, {1, 0, 2, 2}, {0, 0, 5, 1}}, 2);
  ASSERT_EQ(multi(), 4);
  EXPECT_EQ(file_records(4), (Rows{{2, 2}, {0, 1, 3}, {0, 0, 5}, {1, 1, 4}, {1, 0, 2}}));
  EXPECT_EQ(column(3), (std::vector<int32_t>{1, 1, 2, 2}));
  EXPECT_EQ((std::vector<int32_t>{mulgrp.NSUBJG(1), mulgrp.NSUBJG(2), mulgrp.NPATG(1), mulgrp.NPATG(2)}),
            (std::vector<int32_t>{8, 6, 2, 2}));
}

TEST_F(PatternTest, SeveralGroupsWithContinuousVariablesStop) {
  mulgrp.NGRP = 2;
  mulgrp.GCODE(1) = 1;
  mulgrp.GCODE(2) = 2;
  tech2.NCONT = 1;
  cases({{0, 1, 1}, {1, 1, 2}}, 1);
  cont = {1.0, 2.0};
  uflush(listing_unit());
  EXPECT_EXIT(vt_test::as_run([&] { multi(); }), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(listed(
      " *** ERROR *** SEVERAL GROUPS CANNOT BE ANALYSED WITH CONTINUOUS VARIABLES.  PROGRAM STOPPED"));
}

// A later replication rewrites the file from its first record.
TEST_F(PatternTest, RewrittenByEveryReplication) {
  cases({{0, 1}, {1, 1}, {0, 1}, {0, 0}}, 2);
  single();
  simuli.IREPL = 2;
  cases({{1, 1}, {1, 1}}, 2);
  ASSERT_EQ(single(), 1);
  EXPECT_EQ(file_records(1), (Rows{{2, 2}, {1, 1, 2}}));
}

// The data steps in the order of a run: raw codes are recoded (missing and
// excluded codes become 999), the statistics are listed, and the patterns
// reach the file.
TEST_F(PatternTest, RecodeStatisticsPatterns) {
  datraw.NRAWVR = 2;
  cases({{1, 0}, {2, 3}, {1, 3}, {2, 99999}, {8, 3}, {1, 3}}, 2);
  std::string labels = "ALPHA" + std::string(27, ' ') + "BETA" + std::string(28, ' ');
  for (int j = 1; j <= 2; ++j) irtpa2.JITEMC(j) = 0;
  std::vector<int32_t> codes, shift;
  getcat(IY, items, continuous, codes, shift, labels);
  std::vector<double> mean, skew, kurt, sd;
  unistat2(IY, items, cont, continuous, mean, skew, kurt, sd, ni, labels);
  const int32_t P = single();
  EXPECT_TRUE(listed("  ITEM   1 ALPHA      RESPONSE  1 2 HAVE BEEN CONVERTED TO 0 1"));
  EXPECT_TRUE(listed("  ITEM   2 BETA       RESPONSE  0 3 HAVE BEEN CONVERTED TO 0 1"));
  EXPECT_TRUE(listed(" ITEM UNIVARIATE STATISTICS"));
  // Item 1: 0, 1, 0, 1, missing, 0 -> mean 2/5; item 2: 0, 1, 1, missing, 1, 1 -> 4/5.
  EXPECT_NEAR(mean[0], 0.4, 1e-15);
  EXPECT_NEAR(mean[1], 0.8, 1e-15);
  ASSERT_EQ(P, 5);
  EXPECT_EQ(file_records(5), (Rows{{2, 2}, {999, 1, 1}, {0, 0, 1}, {0, 1, 2}, {1, 999, 1}, {1, 1, 1}}));
}

}  // namespace

namespace {

// The trace lines of the debug levels are written without upsetting the steps.
TEST_F(PatternTest, TraceLines) {
  for (int level : {1, 2}) {
    vt_test::reset_run();
    print.IDEBUG = level;
    datraw.NRAWVR = 3;
    mulgrp.GINDEX = 3;
    cases({{1, 0, 1, 1}, {2, 3, 1, 2}, {1, 3, 1, 1}, {2, 1, 1, 2}}, 2);
    for (int j = 1; j <= 2; ++j) irtpa2.JITEMC(j) = 0;
    const std::string labels(96, ' ');
    std::vector<int32_t> codes, shift;
    getcat(IY, items, continuous, codes, shift, labels);
    std::vector<double> mean, skew, kurt, sd;
    unistat2(IY, items, cont, continuous, mean, skew, kurt, sd, ni, labels);
    std::vector<int32_t> saved = IY;
    EXPECT_EQ(single(), 4);
    IY = saved;
    EXPECT_EQ(mulgrp.NGRP, 2);
    EXPECT_EQ(multi(), 4);
  }
  EXPECT_TRUE(listed(" <GETCAT> --- START"));
  EXPECT_TRUE(listed("<UNISTAT2> IY"));
  EXPECT_TRUE(listed("<GETPTN> NNN=     4"));
  EXPECT_TRUE(listed("<GETPTM>  WRITE TO UNIT 15"));
}

// Many cases, in more blocks than one and not a whole number of them: the
// patterns, their counts and every case's pattern number are those of an
// ordered map of the response rows (missing first, then by code, item after
// item), on one thread and on several, for one group and for each of two.
// The data sets take the sort through its cases: cases just past one and two
// sorting blocks, few distinct patterns so that runs of equal keys cross the
// pieces of every merge round, keys longer than one 64-bit word, the widest
// codes with codes outside the key range (missing), items with one response,
// keys too long for the radix sort (the merge sort takes them), characters that
// the first cases do not show (the keys are laid out again).
TEST_F(PatternTest, ManyCasesAsAnOrderedMapGivesThem) {
  const struct {
    const char* what;
    int32_t items, n;
    std::vector<int32_t> codes;  // drawn with equal chance; 999 and codes out of range are missing
    int constant_every;          // every k-th item answers its first code only (0: none)
    std::vector<int32_t> late;   // codes of items 2 and 4 in a few cases past case 3000
  } sets[] = {
      {"codes 0-2 and missing", 7, 9001, {999, 0, 1, 2, 0, 1, 2, 0, 1}, 0, {}},
      {"one block and one case, few patterns", 3, 2049, {0, 1, 1, 1}, 0, {}},
      {"two blocks and one case, runs of equal keys", 4, 4097, {1, 1, 1, 1, 1, 1, 0, 999}, 0, {}},
      {"keys of two words", 40, 4500, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 999}, 0, {}},
      {"keys of eight words", 150, 3000, {0, 1, 2, 3, 999}, 0, {}},
      {"the highest code, codes outside the key range", 9, 3000, {0, 207, 100, 5, 208, -3, 5000, 999, 10, 11}, 3, {}},
      {"every item with one response", 5, 2500, {4}, 0, {}},
      {"characters first met late, one in an item of one response", 6, 6000, {0, 1}, 3, {999, 2, 7}},
  };
  for (const auto& set : sets) {
    const int32_t NI = set.items, NC = set.n;
    std::mt19937 gen(11);
    Rows rows;
    for (int32_t m = 0; m < NC; ++m) {
      std::vector<int32_t> r;
      for (int32_t j = 0; j < NI; ++j) {
        const bool constant = set.constant_every > 0 && j % set.constant_every == 0;
        r.push_back(set.codes[constant ? 0 : gen() % set.codes.size()]);
      }
      if (!set.late.empty() && m > 3000 && m % 401 == 0)
        for (int32_t j : {1, 3}) r[j] = set.late[static_cast<std::size_t>(m / 401 + j) % set.late.size()];
      r.push_back(1);
      r.push_back(m % 3 == 0 ? 2 : 1);  // group code
      rows.push_back(r);
    }
    // A missing response sorts first: as -1 in the map's key.
    auto missing = [](int32_t v) { return v == 999 || v < 0 || v > 207; };
    auto key = [&](const std::vector<int32_t>& r) {
      std::vector<int32_t> k(r.begin(), r.begin() + NI);
      for (int32_t& v : k) v = missing(v) ? -1 : v;
      return k;
    };
    for (int groups : {1, 2})
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::string(set.what) + ", " + std::to_string(groups) + " groups, threads " +
                     std::to_string(threads));
        vt_test::reset_run();
        cases(rows, NI);
        set_worker_count(threads);
        int32_t P = 0;
        if (groups == 1) {
          P = single();
        } else {
          mulgrp.NGRP = 2;
          mulgrp.GCODE(1) = 1;
          mulgrp.GCODE(2) = 2;
          P = multi();
        }
        set_worker_count(0);
        Rows want;
        std::vector<int32_t> want_no(NC);
        for (int g = 1; g <= groups; ++g) {
          std::map<std::vector<int32_t>, int32_t> count;
          for (const auto& r : rows)
            if (groups == 1 || r[NI + 1] == g) ++count[key(r)];
          std::map<std::vector<int32_t>, int32_t> number;
          for (const auto& [k, n] : count) {
            std::vector<int32_t> rec = k;
            for (int32_t& v : rec) v = v < 0 ? 999 : v;
            rec.push_back(n);
            want.push_back(rec);
            number[k] = static_cast<int32_t>(number.size()) + 1;
          }
          for (int32_t m = 0; m < NC; ++m)
            if (groups == 1 || rows[m][NI + 1] == g) want_no[m] = number[key(rows[m])];
        }
        ASSERT_EQ(P, static_cast<int32_t>(want.size()));
        Rows got = file_records(P);
        got.erase(got.begin());
        EXPECT_EQ(got, want);
        // The pattern matrix in memory holds the file's records.
        Rows in_memory(static_cast<std::size_t>(P));
        for (int32_t p = 0; p < P; ++p)
          for (int32_t c = 0; c <= NI; ++c) in_memory[p].push_back(pat[static_cast<std::size_t>(c) * P + p]);
        EXPECT_EQ(in_memory, want);
        EXPECT_EQ(column(NI + 1), want_no);
      }
  }
}

// A damaged pattern file is found at the same record as the records read one
// by one find it: a record cut short, one whose closing length differs, one
// too short for its pattern, a file that ends before its last record.
TEST_F(PatternTest, DamagedFileFoundAtItsRecord) {
  const struct {
    const char* what;
    int32_t P;
    int bad_record;  // 1-based, 0: none
    int how;         // 0 cut inside, 1 closing length, 2 short record, 3 missing, 4 longer record
    int want;
  } cases_[] = {
      {"whole", 3, 0, 0, 0},          {"header cut", 3, 1, 0, 1},     {"second pattern cut", 3, 3, 0, 3},
      {"closing length", 3, 2, 1, 2}, {"short pattern", 3, 4, 2, 4},  {"last pattern missing", 3, 4, 3, 4},
      {"a longer record is read", 3, 2, 4, 0},
  };
  for (const auto& c : cases_) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ptfile_start(), 0);
    std::string bytes;
    auto record = [&](std::vector<int32_t> v, int k) {
      uint64_t n = v.size() * sizeof(int32_t), tail = n;
      if (k == c.bad_record && c.how == 2) n = tail = sizeof(int32_t);
      if (k == c.bad_record && c.how == 1) tail = n + 4;
      if (k == c.bad_record && c.how == 3) return;
      if (k == c.bad_record && c.how == 4) {
        v.push_back(-5);  // read past: the record keeps its first values
        n = tail = v.size() * sizeof(int32_t);
      }
      std::string r(reinterpret_cast<const char*>(&n), sizeof n);
      r.append(reinterpret_cast<const char*>(v.data()), static_cast<std::size_t>(n));
      r.append(reinterpret_cast<const char*>(&tail), sizeof tail);
      if (k == c.bad_record && c.how == 0) r.resize(r.size() - 5);
      bytes += r;
    };
    record({2, 2}, 1);
    record({0, 1, 4}, 2);
    record({1, 0, 2}, 3);
    record({1, 1, 7}, 4);
    uwrite_bytes(PATTERN_UNIT, bytes.data(), bytes.size());
    uflush(PATTERN_UNIT);
    std::vector<int32_t> cats, p;
    std::vector<double> d;
    EXPECT_EQ(ptfile_read_all(2, c.P, 0, cats, p, d), c.want);
    // A whole file is read to its last pattern record and no further.
    if (c.want == 0) {
      EXPECT_EQ(ptfile_read(std::span<int32_t>(cats)), -1);
    }
    // The records read one by one stop at the same record.
    ptfile_rewind();
    int first_bad = 0;
    std::vector<int32_t> v(3);
    for (int k = 1; k <= c.P + 1 && first_bad == 0; ++k)
      if (ptfile_read(std::span<int32_t>(v.data(), k == 1 ? 2 : 3)) < (k == 1 ? 2 : 3)) first_bad = k;
    EXPECT_EQ(first_bad, c.want);
    if (c.want == 0) {
      EXPECT_EQ(p, (std::vector<int32_t>{0, 1, 1, 1, 0, 1, 4, 2, 7}));
    }
  }
}

}  // namespace
