// The XML result file of MCMC estimation: one IRTtable element per replication
// with the posterior mean, posterior standard deviation and Monte-Carlo
// standard error of every item parameter in the logistic and the normal-ogive
// metric, and the copy of the stylesheet it names ("dakro.xsl", copied from the
// template "xsl.tpl" of the current directory when the file is complete).
#pragma once
#include <cstdint>
#include <string>

namespace vt {

// Unit of the XML result file while it is open (it stays open from the first
// replication to the last, so it has a unit of its own).
constexpr int XML_UNIT = 223;

// Counts of the MCMC run that the file reports.
struct xml_counts {
  int persons = 0, items = 0, factors = 1, family = 0;  // family 3: three parameters
  int sampler_factors = 1;  // the sampler's own count (the bifactor sampler: specific factors)
};

// State between the calls of a run: the file's name and whether it is open.
struct xmlres_rec {
  std::string OUTFIL;
  bool open = false;
  bool skip = false;  // the file could not be opened: the run's later calls write nothing
};
inline xmlres_rec xmlres;

// The XML file of a listing: its last three characters replaced by "xml"
// ("run1.out" -> "run1.xml"; three characters or fewer -> "xml").
std::string xml_name(const std::string& listing);

// Text of a label for XML content: '&', '<', '>' escaped; bytes that are not
// valid UTF-8 or not allowed in XML become '?'.
std::string xml_text(const std::string& s);

// The three numbers of the parameter in slot `slot` of item row `item` (1-based)
// with the metric factor f (1.7 logistic, 1.0 normal ogive); 999.0 where a
// number does not exist. est, sd, mcse by parameter number (parameter 1 at [0]).
void xmlgetmcval(double out[3], const double* est, const double* sd, const double* mcse,
                 int item, int slot, double f, int nfactors);

// Writes one replication's IRTtable element, opening the file on the first call
// of the run (no SIMULATION section: every call) and closing it, then copying
// the stylesheet, on the last.
void irtmcxml2(const double* est, const double* sd, const double* mcse, const int32_t* ivar,
               const char* labels, const xml_counts& c);

// Copies "xsl.tpl" of the current directory to "dakro.xsl" in the listing's
// folder, each line without its trailing blanks.
void cpxsl();

}  // namespace vt
