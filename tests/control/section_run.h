// A model file on the model unit and a listing on the listing unit, for the
// parsers that read their own section lines.
#pragma once
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "control/reader.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace vt_test {

struct SectionRun {
  TempDir dir;
  std::string model = dir.file("m.inp");
  std::string listing;

  // listing_rel: the listing's path inside the temporary folder.
  explicit SectionRun(const std::string& text, const std::string& listing_rel = "run.out")
      : listing(dir.file(listing_rel)) {
    vt_test::reset_run();
    std::filesystem::create_directories(std::filesystem::path(listing).parent_path());
    spit(model, text);
    vt::uopen(vt::nlist1.INUNIT, model, vt::OpenStatus::Old);
    vt::uopen(vt::listing_unit(), listing, vt::OpenStatus::Unknown);
    vt::pschar.TABCHR = '\t';
    vt::echofl.ECHOON = vt::LTRUE;
    vt::group.IGROUP = 1;  // the first pass reads the first group
  }
  ~SectionRun() { close(); }
  void close() {
    if (vt::uopened(vt::listing_unit())) vt::uclose(vt::listing_unit());
    if (vt::uopened(vt::nlist1.INUNIT)) vt::uclose(vt::nlist1.INUNIT);
  }

  // Reads up to the next header and runs the section's parser on it.
  void parse(void (*parser)()) {
    vt::readin();
    parser();
  }
  // Runs the parser again on the header that ended the last section.
  void again(void (*parser)()) { parser(); }

  // The listing lines other than the echo of the model-file lines.
  std::vector<std::string> messages() {
    vt::uflush(vt::listing_unit());
    std::vector<std::string> out;
    for (const auto& l : lines_of(slurp(listing))) {
      const bool echo = l.size() >= 8 && l.compare(0, 2, "  ") == 0 &&
                        std::isdigit(static_cast<unsigned char>(l[5])) && l.compare(6, 2, "  ") == 0;
      if (!echo) out.push_back(l);
    }
    return out;
  }
};

}  // namespace vt_test
