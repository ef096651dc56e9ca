#include "control/first.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "control/irt.h"
#include "control/irt_stages.h"
#include "control/listing_name.h"
#include "control/run_close.h"
#include "control/run_end.h"
#include "core/interrupt.h"
#include "core/io.h"
#include "core/output_guard.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {
namespace {

std::vector<std::string>& command_line() {
  static std::vector<std::string> args;
  return args;
}

// Copies a command-line value into a name field, a '#' standing for a blank.
void copy_name(fstr<256>& dst, const std::string& value) {
  dst = fstr<256>::blanks();
  for (std::size_t i = 0; i < value.size() && i < 256; ++i)
    dst.at1(i + 1) = value[i] == '#' ? ' ' : value[i];
}

}  // namespace

void set_command_line(std::vector<std::string> args) { command_line() = std::move(args); }

bool run_within_memory(const std::function<void()>& run) {
  try {
    run();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The stage's own tables are gone with the unwinding, so the message can be
  // written; the run then ends as after any memory shortfall.
  lst("(/' *** ERROR ***'," + int_edit(dynam.LENIG, 9) + ",' INTEGER WORDS OF MEMORY WERE ALLOCATED.'/"
      "' THE COMPUTER CANNOT GIVE THE FURTHER MEMORY THE RUN NEEDS.'/' EXIT CODE = ',I4)",
      dynam.LENIG, memory_stage);
  end_on_memory_shortfall(memory_stage, -1);
  return false;
}

void getcmd(int32_t& status, fstr<256>& OUTFIL, fstr<12>& CLEN) {
  const auto& args = command_line();
  if (args.empty()) return;
  testfl.INFILE = fstr<256>::blanks();
  OUTFIL = fstr<256>::blanks();
  CLEN = fstr<12>::blanks();
  for (const auto& arg : args) {
    std::string b = arg.substr(0, 256);  // BUFFERB: as typed
    std::string a = b;                   // BUFFERA: upper-cased
    for (char& ch : a)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    // The usage: an argument that starts with '?' or H (HELP), and the usual
    // --help, -h and -?.
    if (!a.empty() && (a[0] == '?' || a[0] == 'H' || a == "--HELP" || a == "-H" || a == "-?")) {
      con_write("");
      con_write(" The syntax is");
      con_write(" veltrum IN=Model OUT=Output LEN=Length [NOBEEP]");
      con_write(" LEN= is the work memory in 4-byte words, at least 1000000; LEN=20000000 suits most runs.");
      uclose_all();
      std::exit(0);
    }
    auto eq = a.find('=');
    if (eq != std::string::npos && a.size() >= 2) {
      std::string key = a.substr(0, 2);
      std::string value = b.substr(eq + 1);
      // A key given twice takes its second value whole.
      if (key == "IN") {
        copy_name(testfl.INFILE, value);
      } else if (key == "OU") {
        copy_name(OUTFIL, value);
      } else if (key == "LE") {
        CLEN = fstr<12>::blanks();
        for (std::size_t i = 0; i < value.size() && i < 12; ++i) CLEN.at1(i + 1) = value[i];
      }
    }
    status = 1;
  }
}

void innam(int32_t& LENIG) {
  auto& st = innamst;
  st.OUTFIL = fstr<256>::blanks();
  int32_t status = 0;
  getcmd(status, st.OUTFIL, st.CLEN);
  LENIG = 0;
  if (status != 1) {
    std::string line;
    draw(" Enter IRT model file name  : ");
    con_read(line);
    testfl.INFILE = line;
    draw(" Enter IRT output file name : ");
    con_read(line);
    st.OUTFIL = line;
    draw(" Enter IRT memory allocation: ");
    con_read(line);
    st.CLEN = line;
  }
  // The length as a number, also in exponent form (LEN=4E6 is 4000000 words),
  // or else its leading digits; a value beyond the int32 range (or not a
  // whole number) is treated like a missing length, so the driver reports the
  // shortfall.
  long long len = 0;
  const std::string clen = st.CLEN.trim();
  bool out_of_range = !clen.empty() && clen.front() == '-';
  char* end = nullptr;
  const double whole = clen.empty() || out_of_range ? 0.0 : std::strtod(clen.c_str(), &end);
  const bool exponent_form = clen.find_first_of("eE") != std::string::npos &&
                             clen.find_first_not_of("0123456789.+-eE") == std::string::npos;
  if (exponent_form && end != nullptr && end != clen.c_str() && *end == '\0') {
    if (std::isfinite(whole) && whole == std::floor(whole) && whole <= INT32_MAX) len = static_cast<long long>(whole);
    else out_of_range = true;
  } else {
    for (std::size_t i = 1; i <= 12; ++i) {
      char ch = st.CLEN.at1(i);
      if (ch < '0' || ch > '9') break;
      len = 10 * len + (ch - '0');
      if (len > INT32_MAX) {
        len = 0;
        out_of_range = true;
        break;
      }
    }
  }
  LENIG = static_cast<int32_t>(len);

  st.OUTBUF = "Model ==>" + testfl.INFILE.trim();
  draw(st.OUTBUF.trim());
  draw("\n\r");
  st.OUTBUF = "Output==>" + st.OUTFIL.trim();
  draw(st.OUTBUF.trim());
  draw("\r");
  st.OUTBUF = "Length==>" + st.CLEN.trim();
  draw(st.OUTBUF.trim());

  const std::string model = testfl.INFILE.trim();
  if (uopen(nlist1.INUNIT, model, OpenStatus::Old) != 0) {
    const int err = errno;
    draw("Fatal error: incorrect input model file ");
    struct stat st_model {};
    const std::string why = model.empty() ? "no model file is named (IN=)"
                            : stat(model.c_str(), &st_model) == 0 && S_ISDIR(st_model.st_mode)
                                ? "the model file " + model + " is a folder"
                                : "cannot open the model file " + model + " (" + std::strerror(err != 0 ? err : ENOENT) + ")";
    vt_stop_because(why, "");
  }
  const std::string out = st.OUTFIL.trim();
  // Nothing is written under the listing's name before it is known to be no
  // input of the run and no other output of it.
  if (const ListingRefusal no = listing_refusal(uname(nlist1.INUNIT), out); no.refused()) {
    draw(no.console);
    vt_stop_because(no.reason, "");
  }
  // The listing is locked against other runs. An existing file of its name is
  // held in memory and replaced in one step once the model file has been read
  // and the inputs are known (release_listing), so that it survives until then.
  if (const int err = uopen_listing(listing_unit(), out); err != 0) {
    const std::string why = out.empty()    ? std::string("no output file is named (OUT=)")
                            : err == EBUSY ? "the output file " + out + " is being written by another run"
                                           : "cannot open the output file " + out + " (" + std::strerror(err) + ")";
    draw("Fatal error: " + why);
    vt_stop_because(why, "");
  }
  if (uheld(listing_unit())) hold_listing(listing_unit());
  if (out_of_range) {
    const std::string note = " *** ERROR *** THE WORK SIZE " + clen +
                             " IS OUTSIDE 0 TO 2147483647 WORDS; NO WORK MEMORY IS ALLOCATED.";
    draw(note);
    lst_text(note);
  }
  testfl.CRTFIL = fstr<256>::blanks();
  const std::string in = testfl.INFILE.trim();
  auto slash = in.rfind('/');
  if (slash != std::string::npos) testfl.CRTFIL = in.substr(0, slash + 1);
}

namespace {

int run_program(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  set_command_line(std::move(args));

  // The interruption handler comes first: a signal at any moment ends the run
  // with its own line and leaves every file as the handler knows it.
  interrupt_install();
  start_run_clock();
  int32_t LENIG = 0;
  innam(LENIG);
  // From here on an interruption ends the run with a line in the listing.
  unote_listing(listing_unit());

  // The work array is zeroed by the allocator, which hands out untouched zero
  // pages for a large block: only the pages the stages use become resident, so a
  // large LEN costs neither time nor memory. It is left to the end of the
  // process, which gives it back with the rest: unmapping it here would stop
  // every core that ran a worker thread (to drop its cached page mappings) for
  // nothing.
  static int32_t* IG = nullptr;
  std::free(IG);
  const std::size_t words = static_cast<std::size_t>(LENIG > 0 ? LENIG : 0);
  IG = static_cast<int32_t*>(std::calloc(words > 0 ? words : 1, sizeof(int32_t)));
  start_run_cpu_clock();
  if (!IG) {
    // The computer cannot give the work array: a memory shortfall before any stage.
    draw("Cannot allocate memory.");
    lst("(/' *** ERROR ***'," + int_edit(LENIG, 9) + ",' INTEGER WORDS OF MEMORY CANNOT BE ALLOCATED.')", LENIG);
    end_on_memory_shortfall(0, -1);
  } else {
    try {
      run_within_memory([&] { irt(IG, LENIG, CGSIZE); });
    } catch (const InputErrorsStop& stop) {
      // A parser that could not read on: the run closes as every run does.
      if (!stop.console_line.empty()) con_write(stop.console_line);
    }
  }
  return close_run();
}

}  // namespace

// The stages never end the process: a fatal stop of any of them arrives here as
// a StageStop, whose lines go to the console before every unit is closed and
// the run ends with the stop's status.
int first(int argc, char** argv) {
  try {
    return run_program(argc, argv);
  } catch (const StageStop& stop) {
    return end_stopped_run(stop);
  }
}

}  // namespace vt
