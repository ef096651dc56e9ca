// Numbered units: formatted lines, unformatted records, streams, closing, console.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/interrupt.h"
#include "core/io.h"
#include "core/output_guard.h"
#include "core/result_file.h"
#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "support/stops.h"
#include "support/test_support.h"

using namespace vt;

TEST(Units, FormattedLinesRewindAndEnd) {
  vt_test::TempDir d;
  ASSERT_EQ(uopen(31, d.file("a.txt"), OpenStatus::Unknown), 0);
  uwrite(31, "first");
  uwrite(31, "");
  urewind(31);
  std::string line;
  EXPECT_EQ(uread(31, line), 0);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(uread(31, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(uread(31, line), -1);
  EXPECT_EQ(uname(31), d.file("a.txt"));
  EXPECT_EQ(ufolder(31), d.path() + "/");
  uclose(31);
  EXPECT_FALSE(uopened(31));

  vt_test::spit(d.file("crlf.txt"), "one\r\ntwo\r\n");
  ASSERT_EQ(uopen(32, d.file("crlf.txt"), OpenStatus::Old), 0);
  EXPECT_EQ(uread(32, line), 0);
  EXPECT_EQ(line, "one");  // the CR is not part of the record
  uclose(32);
}

TEST(Units, OldFilesAreFoundIgnoringCaseAndNeverWritten) {
  vt_test::TempDir d;
  vt_test::spit(d.file("demo.dat"), "101\n");
  ASSERT_EQ(uopen(33, d.file("DEMO.DAT"), OpenStatus::Old), 0);
  EXPECT_EQ(uname(33), d.file("demo.dat"));
  uwrite(33, "overwrite");
  uclose(33);
  EXPECT_EQ(vt_test::slurp(d.file("demo.dat")), "101\n");
  EXPECT_NE(uopen(33, d.file("missing.dat"), OpenStatus::Old), 0);
  EXPECT_NE(uopen(33, "", OpenStatus::Old), 0);
  EXPECT_NE(uopen(33, d.path(), OpenStatus::Old), 0);  // a folder is no file to read
}

namespace {
std::size_t entries(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}
}  // namespace

// An existing file named as the listing stays as it was while the run holds
// the listing's lines, and is replaced in one step when they are committed: by
// a file with all of them and the earlier file's permissions, nothing left
// beside it. A commit that cannot write them all leaves the earlier file whole.
TEST(Units, ListingReplacesAnEarlierFileInOneStep) {
  vt_test::TempDir d;
  const std::string name = d.file("run.out");
  vt_test::spit(name, "earlier\n");
  ASSERT_EQ(chmod(name.c_str(), 0640), 0);
  ASSERT_EQ(uopen_listing(41, name), 0);
  EXPECT_TRUE(uheld(41));
  uwrite(41, "new 1");
  EXPECT_EQ(vt_test::slurp(name), "earlier\n");
  ASSERT_EQ(ucommit(41), 0);
  EXPECT_EQ(vt_test::slurp(name), "new 1\n");
  uwrite(41, "new 2");
  uflush(41);
  EXPECT_EQ(vt_test::slurp(name), "new 1\nnew 2\n");
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  uclose(41);
  EXPECT_EQ(entries(d.path()), 1u);

  ufail_writes(name, 3);
  ASSERT_EQ(uopen_listing(41, name), 0);
  uwrite(41, "lines that do not fit");
  EXPECT_EQ(ucommit(41), ENOSPC);
  ufail_writes("", 0);
  EXPECT_FALSE(uopened(41));
  EXPECT_EQ(vt_test::slurp(name), "new 1\nnew 2\n");
  EXPECT_EQ(entries(d.path()), 1u);
  EXPECT_TRUE(ufailed_file(name));
  uforget_failure();
  uclose_all();

  // A listing named by a symbolic link replaces the file it leads to; the link stays.
  const std::string link = d.file("link.out");
  std::filesystem::create_symlink(name, link);
  ASSERT_EQ(uopen_listing(41, link), 0);
  uwrite(41, "through the link");
  ASSERT_EQ(ucommit(41), 0);
  uclose_all();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(vt_test::slurp(name), "through the link\n");
  EXPECT_EQ(entries(d.path()), 2u);
}

// The listing is locked against its opening as the listing of another run,
// for a new name and an existing one, before and after the commit; the name is
// free again once the run has closed its files. A folder is no listing.
TEST(Units, ListingIsLockedAgainstAnotherRun) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an existing file" : "a new name");
    vt_test::TempDir d;
    const std::string name = d.file("run.out");
    if (existed) vt_test::spit(name, "earlier\n");
    ASSERT_EQ(uopen_listing(41, name), 0);
    EXPECT_EQ(uheld(41), existed);
    EXPECT_EQ(uopen_listing(42, name), EBUSY);
    if (existed) {
      ASSERT_EQ(ucommit(41), 0);
      EXPECT_EQ(uopen_listing(42, name), EBUSY);
    }
    uclose_all();
    EXPECT_EQ(uopen_listing(42, name), 0);
    uclose_all();
    EXPECT_EQ(uopen_listing(41, d.path()), EISDIR);
  }
}

TEST(Units, UnformattedRecordsWithPartialReads) {
  ASSERT_EQ(uopen(15, "", OpenStatus::Scratch, Access::Unformatted), 0);
  const std::string scratch = uname(15);
  const std::vector<int32_t> a{1, 2, 3, 4};
  const std::vector<double> b{0.5, -1.25};
  uwrite_rec(15, std::span<const int32_t>(a));
  uwrite_rec(15, std::span<const double>(b));
  urewind(15);
  int32_t two[2] = {};
  EXPECT_EQ(uread_rec(15, std::span<int32_t>(two, 2)), 16);  // the rest of the record is skipped
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  double back[3] = {9, 9, 9};
  EXPECT_EQ(uread_rec(15, std::span<double>(back, 3)), 16);  // a short record fills what it has
  EXPECT_EQ(back[0], 0.5);
  EXPECT_EQ(back[1], -1.25);
  EXPECT_EQ(back[2], 9);
  EXPECT_EQ(uread_rec(15, std::span<double>(back, 1)), -1);
  uclose(15, true);  // a scratch file is deleted even when kept
  EXPECT_FALSE(vt_test::exists(scratch));
}

TEST(Units, TemporaryAndDeletedFiles) {
  vt_test::TempDir d;
  ASSERT_EQ(uopen(34, d.file("JUNK&&.OUT"), OpenStatus::Unknown), 0);
  umark_temporary(34);
  uclose(34, true);
  EXPECT_FALSE(vt_test::exists(d.file("JUNK&&.OUT")));
  ASSERT_EQ(uopen(35, d.file("x.RJM"), OpenStatus::Unknown), 0);
  uclose(35, false);
  EXPECT_FALSE(vt_test::exists(d.file("x.RJM")));
}

TEST(Units, ByteStreams) {
  vt_test::TempDir d;
  vt_test::spit(d.file("b.bin"), std::string("ABCDEFGH"));
  ASSERT_EQ(uopen(36, d.file("b.bin"), OpenStatus::Old, Access::Stream), 0);
  EXPECT_EQ(usize(36), 8);
  char buf[4] = {};
  EXPECT_TRUE(useek(36, 5));
  EXPECT_EQ(uread_bytes(36, buf, 4), 3u);
  EXPECT_EQ(std::string(buf, 3), "FGH");
  uclose(36);
}

TEST(Units, ConsoleEndOfInputReadsAsEmptyLine) {
  std::ostringstream out;
  std::istringstream in("typed\n");
  console_redirect(&out, &in);
  std::string line;
  EXPECT_TRUE(con_read(line));
  EXPECT_EQ(line, "typed");
  EXPECT_FALSE(con_read(line));
  EXPECT_EQ(line, "");
  draw("text");
  draw(1, 2, "more", 0);
  console_redirect(nullptr, nullptr);
  EXPECT_EQ(out.str(), " text\n more\n");
}

TEST(Units, FatalStopDeletesScratchAndExitsWithOne) {
  vt_test::TempDir d;
  const std::string junk = d.file("JUNK&&.OUT");
  EXPECT_EXIT(
      vt_test::as_run([&] {
        uopen(40, junk, OpenStatus::Unknown);
        umark_temporary(40);
        uopen(3, d.file("run.out"), OpenStatus::Unknown);
        uwrite(3, "listed before the stop");
        vt_stop("Fatal: stopping");
      }),
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(vt_test::exists(junk));
  EXPECT_EQ(vt_test::slurp(d.file("run.out")), "listed before the stop\n");
}

// A stop inside a stage ends neither the process nor the units: it carries its
// lines and status to the driver, whose end of the run writes the lines, closes
// every unit and gives the exit status.
TEST(Units, StageStopReachesTheDriverWithItsLinesAndStatus) {
  vt_test::TempDir d;
  uopen(3, d.file("run.out"), OpenStatus::Unknown);
  uwrite(3, "listed before the stop");
  std::vector<std::string> lines;
  RunEnd status{};
  try {
    vt_stop_lines({"first line", " second line"});
  } catch (const StageStop& stop) {
    lines = stop.lines;
    status = stop.status;
    EXPECT_TRUE(uopened(3));
    std::ostringstream out;
    console_redirect(&out, nullptr);
    EXPECT_EQ(end_stopped_run(stop), 1);
    console_redirect(nullptr, nullptr);
    EXPECT_EQ(out.str(), "first line\n second line\n");
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", " second line"}));
  EXPECT_EQ(status, RunEnd::fatal);
  EXPECT_FALSE(uopened(3));
  EXPECT_EQ(vt_test::slurp(d.file("run.out")), "listed before the stop\n");
  try {
    vt_stop();
  } catch (const StageStop& stop) {
    EXPECT_TRUE(stop.lines.empty());  // an empty message adds no line
  }
}

// The outputs of a run of several replications are rewritten in each: until
// the last replication is done, a fatal stop (a full disk, say) removes them
// and names them as it does the replication files; after it, they stay.
TEST(Units, OutputsOfReplicationsAreIncompleteUntilTheLast) {
  for (const bool last_done : {false, true}) {
    SCOPED_TRACE(last_done ? "after the last replication" : "between replications");
    vt_test::TempDir d;
    reset_run_files();
    ASSERT_EQ(uopen(3, d.file("run.out"), OpenStatus::Unknown), 0);
    const std::string report = d.file("run.html"), before = d.file("before.txt");
    ASSERT_TRUE(output_allowed(before, "a file of the set-up"));
    write_result_file(50, before, "kept\n", false, listing_writer());
    begin_replicated_outputs();
    for (int rep = 1; rep <= 2; ++rep) {
      ASSERT_TRUE(output_allowed(report, "outcome report"));
      write_result_file(50, report, "replication " + std::to_string(rep) + "\n", false, listing_writer());
    }
    if (last_done) end_replicated_outputs();
    try {
      vt_stop_because("cannot write SUMMARY.DAT (No space left on device)", "Fatal: stopping");
    } catch (const StageStop& stop) {
      std::ostringstream out;
      console_redirect(&out, nullptr);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(end_stopped_run(stop), 1);
      ::testing::internal::GetCapturedStderr();
      console_redirect(nullptr, nullptr);
    }
    EXPECT_EQ(vt_test::exists(report), last_done);
    EXPECT_TRUE(vt_test::exists(before));
    const std::string named = " *** ERROR *** THE FILE " + report + " IS INCOMPLETE (THE RUN STOPPED); IT IS REMOVED.";
    EXPECT_EQ(vt_test::slurp(d.file("run.out")).find(named) != std::string::npos, !last_done)
        << vt_test::slurp(d.file("run.out"));
    end_replicated_outputs();
    reset_run_files();
  }
}

// A signal that comes right after a result file (the outcome report, say) has
// been created or cut to nothing, before its first line: the file is not left
// behind empty, but removed and named on the listing and standard error, as a
// file cut later is. The seam sends the signal at that moment.
TEST(Units, SignalAtTheCreationOfAResultFileRemovesAndNamesIt) {
  for (const OpenStatus st : {OpenStatus::Unknown, OpenStatus::New}) {
    vt_test::TempDir d;
    const std::string report = d.file("run.html"), listing = d.file("run.out");
    vt_test::spit(report, "a report of an earlier run\n");
    EXPECT_EXIT(
        {
          interrupt_install();
          uopen(3, listing, OpenStatus::Unknown);
          unote_listing(3);
          uwrite(3, "listed before the signal");
          uon_create([] { raise(SIGINT); });
          if (uopen(50, report, st, Access::Stream) == 0) uwrite_bytes(50, "<html/>\n", 8);
          std::exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGINT),
        "veltrum: interrupted by SIGINT \\(the unfinished file .*run.html is removed\\), see .*run.out");
    EXPECT_FALSE(vt_test::exists(report));
    EXPECT_NE(vt_test::slurp(listing).find(" *** THE FILE " + report + " WAS BEING WRITTEN; IT IS REMOVED."),
              std::string::npos)
        << vt_test::slurp(listing);
  }
}

// The same moment for a new listing: the signal finds it known, adds its line
// to it and names it on standard error, instead of leaving an empty listing
// that nothing names.
TEST(Units, SignalAtTheCreationOfANewListingEndsIt) {
  vt_test::TempDir d;
  const std::string listing = d.file("run.out");
  EXPECT_EXIT(
      {
        interrupt_install();
        uon_create([] { raise(SIGTERM); });
        uopen_listing(3, listing);
        std::exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "veltrum: interrupted by SIGTERM, see .*run.out");
  EXPECT_EQ(vt_test::slurp(listing), "\n *** THE RUN WAS INTERRUPTED BY SIGTERM; THE LISTING ENDS HERE.\n");
}

// A result file whose writes or close fail is removed and reported: through the
// test seam (a write that fails part way, as on a full disk) and through
// /dev/full (writes that fail when the buffer reaches the device), which is a
// device and is therefore never removed.
TEST(Units, CheckedCloseOfResultFiles) {
  vt_test::TempDir d;
  const std::string ok = d.file("ok.txt"), partial = d.file("partial.txt");
  ASSERT_EQ(uopen(32, ok, OpenStatus::New), 0);
  uwrite(32, "complete");
  EXPECT_EQ(uclose_checked(32), 0);
  EXPECT_EQ(vt_test::slurp(ok), "complete\n");

  ufail_writes(partial, 12);
  for (Access acc : {Access::Formatted, Access::Stream, Access::Unformatted}) {
    ASSERT_EQ(uopen(32, partial, OpenStatus::New, acc), 0);
    const double v[4] = {1, 2, 3, 4};
    if (acc == Access::Formatted) {
      uwrite(32, "0123456789");  // 11 bytes: still fits
      EXPECT_EQ(uwrite_error(32), 0);
      uwrite(32, "abc");
    } else if (acc == Access::Stream) {
      uwrite_bytes(32, v, sizeof v);
    } else {
      uwrite_rec(32, v, sizeof v);
    }
    EXPECT_EQ(uwrite_error(32), ENOSPC);
    EXPECT_EQ(uclose_checked(32), ENOSPC);
    EXPECT_FALSE(vt_test::exists(partial));
    EXPECT_FALSE(uopened(32));
  }
  ufail_writes("", 0);
  ASSERT_EQ(uopen(32, partial, OpenStatus::New), 0);
  uwrite(32, "0123456789abcdef");
  EXPECT_EQ(uclose_checked(32), 0);  // the seam is cleared
  EXPECT_TRUE(vt_test::exists(partial));

  if (!vt_test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ASSERT_EQ(uopen(32, "/dev/full", OpenStatus::Unknown), 0);
  uwrite(32, "a line that goes nowhere");
  EXPECT_EQ(uclose_checked(32), ENOSPC);
  EXPECT_TRUE(vt_test::exists("/dev/full"));
}

// The listing line of a result file that could not be written names the file.
TEST(Units, FailedResultFileIsNamedOnTheListing) {
  vt_test::TempDir d;
  const std::string lst = d.file("run.lst"), out = d.file("out.dat");
  set_listing_unit(33);
  ASSERT_EQ(uopen(33, lst, OpenStatus::New), 0);
  ASSERT_EQ(uopen(34, out, OpenStatus::New), 0);
  uwrite(34, "fine");
  EXPECT_TRUE(close_result_file(34));
  uforget_failure();  // what an earlier test left
  ufail_writes(out, 0);
  ASSERT_EQ(uopen(34, out, OpenStatus::New), 0);
  uwrite(34, "lost");
  // A file not written whole is a fatal stop that names the file and the cause.
  const std::string why = "cannot write " + out + " (" + std::strerror(ENOSPC) + ")";
  try {
    close_result_file(34);
    ADD_FAILURE() << "no stop";
  } catch (const StageStop& stop) {
    EXPECT_EQ(stop.reason, why);
    EXPECT_EQ(stop.lines, std::vector<std::string>{"Fatal error: " + why});
  }
  ufail_writes("", 0);
  uclose(33);
  EXPECT_EQ(vt_test::slurp(lst), " *** ERROR *** THE FILE " + out + " COULD NOT BE WRITTEN (" + std::strerror(ENOSPC) +
                                     "); IT IS REMOVED AND THE RUN STOPS.\n");
  EXPECT_FALSE(vt_test::exists(out));
  std::string failed;
  EXPECT_EQ(ufailed_output(&failed), ENOSPC);
  EXPECT_EQ(failed, out);
  EXPECT_EQ(ufailure_text(), why);
  uforget_failure();
  set_listing_unit(LISTING_UNIT);
}

// A write left running behind the caller: every later call that names the unit
// (a read after a rewind, a further write, its size, its write error, its
// close) and uclose_all find the whole write done, from bytes the caller no
// longer holds. With one worker thread the bytes are in the file at once.
TEST(Units, WriteBehindIsWaitedForByEveryUseOfItsUnit) {
  constexpr std::size_t BYTES = std::size_t{8} << 20;
  auto make = [] {
    auto v = std::make_shared<std::vector<uint32_t>>(BYTES / sizeof(uint32_t));
    for (std::size_t i = 0; i < v->size(); ++i) (*v)[i] = static_cast<uint32_t>(i * 2654435761u);
    return v;
  };
  const std::string want = [&] {
    const auto v = make();
    return std::string(reinterpret_cast<const char*>(v->data()), BYTES);
  }();
  const char* uses[] = {"read", "append", "size", "close", "close all", "write error", "one thread"};
  for (const std::string use : uses) {
    SCOPED_TRACE(use);
    vt_test::TempDir d;
    const std::string name = d.file("behind.bin");
    set_worker_count(use == "one thread" ? 1 : 4);
    if (use == "write error") ufail_writes(name, static_cast<long long>(BYTES) - 1);
    ASSERT_EQ(uopen(37, name, OpenStatus::New, Access::Stream), 0);
    {
      const auto v = make();
      uwrite_behind(37, v, v->data(), BYTES);
    }
    if (use == "read") {
      urewind(37);
      std::string got(BYTES + 1, '\0');
      EXPECT_EQ(uread_bytes(37, got.data(), got.size()), BYTES);
      got.resize(BYTES);
      EXPECT_TRUE(got == want);
    } else if (use == "append") {
      uwrite_bytes(37, "end", 3);
      uclose(37);
      EXPECT_TRUE(vt_test::slurp(name) == want + "end");
    } else if (use == "size") {
      EXPECT_EQ(usize(37), static_cast<long long>(BYTES));
    } else if (use == "close") {
      EXPECT_EQ(uclose_checked(37), 0);
      EXPECT_TRUE(vt_test::slurp(name) == want);
    } else if (use == "close all") {
      uclose_all();
      EXPECT_TRUE(vt_test::slurp(name) == want);
    } else if (use == "write error") {
      EXPECT_EQ(uwrite_error(37), ENOSPC);
      ufail_writes("", 0);
    } else {
      EXPECT_TRUE(vt_test::slurp(name) == want);
    }
    uclose(37);
    set_worker_count(0);
  }
}
