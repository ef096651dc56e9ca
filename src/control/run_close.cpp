#include "control/run_close.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "control/htmwri.h"
#include "control/rjmfil.h"
#include "control/run_end.h"
#include "core/deferred_page.h"
#include "core/interrupt.h"
#include "core/io.h"
#include "core/output_guard.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {
namespace {

std::tm g_date{};
float g_t0 = 0.0f;

float cpu_seconds() { return static_cast<float>(std::clock()) / static_cast<float>(CLOCKS_PER_SEC); }

}  // namespace

void start_run_clock() {
  const std::time_t now = std::time(nullptr);
  g_date = *std::localtime(&now);
}

void start_run_cpu_clock() { g_t0 = cpu_seconds(); }

int close_run() {
  const float t1 = cpu_seconds();
  // From here on no signal cuts the run: the listing may take the name of a
  // user's file, and the last result files are made whole. A signal that
  // comes meanwhile is told, and the run ends as it would have.
  interrupt_hold_to_end();
  // A result file that cannot be written whole ends the run with status 1
  // whatever it did besides: known before the listing's fate is settled.
  uflush_written();
  // A listing held while its name was an existing file takes that name now,
  // unless the file is no listing and the run did not do its analysis or
  // could not write one of its files.
  settle_listing(ufailed_output() != 0 ? static_cast<int>(run_outcome::fatal) : static_cast<int>(current_outcome()));
  // A result file still open that cannot be written whole is named in the
  // listing while the listing is open.
  const std::string listing = uname(listing_unit());
  std::string failed;
  if (ufailed_output(&failed) != 0 && failed != listing) lst("(/' *** ERROR *** ',A,'.')", ufailure_text());
  lst("(A/A)", "", "");
  lst("(2X,'today is ',I4,'/',I2,'/',I2)", g_date.tm_year + 1900, g_date.tm_mon + 1, g_date.tm_mday);
  lst("(2X,'Execution begins at ',F12.3)", g_t0);
  lst("(2X,'Execution ends   at ',F12.3)", t1);
  lst("(2X,'CPU time = ',F15.3,' seconds ')", t1 - g_t0);
  const char* held = interrupt_pending();
  if (held != nullptr)
    lst_text(std::string(" *** NOTE *** ") + held + " CAME WHILE THE RUN WAS CLOSING; THE RUN WAS COMPLETED AND ITS FILES ARE WHOLE.");
  // The side file goes unless PRINT keeps it; an equating run always keeps it.
  if (!ltest(rjmwrt.KEEPSF) && pequate.IEQUPR <= 0) rjmfil(1);
  else if (html.ISIDUN > 0) umark_temporary(html.ISIDUN, false);  // kept, also after a stop in the first pass
  // A report whose name is a user's file: the listing says that file is kept.
  const bool analysed = current_outcome() == run_outcome::analysed;
  if (analysed) note_kept_pages(listing_writer());
  htmwri(-1);
  // The pages that take their names only at a sound end (the reports, the
  // contents page) take them now, or are removed.
  settle_deferred_pages(analysed);
  draw("... veltrum is done ...");
  uclose_all();
  // A file of the run that could not be written whole (a full disk) ends the
  // run as a fatal stop, whatever the run did besides.
  if (ufailed_output(&failed) != 0) {
    end_on_failed_write();
    const std::string line = end_line("fatal error: " + ufailure_text(), ufailed_file(listing) ? "" : listing);
    con_write(" Fatal error: " + ufailure_text());
    std::fputs(line.c_str(), stderr);
    return static_cast<int>(run_outcome::fatal);
  }
  const run_outcome o = current_outcome();
  if (o != run_outcome::analysed) std::fputs(end_line(outcome_reason(o), listing).c_str(), stderr);
  forget_failed_estimation();
  // A signal that came after the listing's last line: the run is whole all the same.
  if (const char* late = interrupt_pending(); late != nullptr && held == nullptr && o == run_outcome::analysed)
    std::fputs(end_line(std::string(late) + " came as the run was closing; the run is complete", listing).c_str(),
               stderr);
  return static_cast<int>(o);
}

}  // namespace vt
