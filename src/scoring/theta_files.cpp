/*
 * Turns the model file name into output names, then writes a tab-separated table of person scores
 * and trait estimates and an R script that overlays histograms of the two score columns. The names
 * are derived first, since the script text quotes the table's name and folder. Both files go
 * through the same unit one after the other, so the table is closed before the script is opened.
 * The script picks columns by header name, so the two texts must change together.
 */
#include "scoring/theta_files.h"

#include <cstdio>

#include "core/fmt.h"
#include "core/result_file.h"
#include "core/output_guard.h"
#include "core/units.h"

namespace vt {

thetanames theta_names(std::string_view model) {
  thetanames nm;
  const std::size_t sep = model.find_last_of("/\\");
  const std::size_t from = sep == std::string_view::npos ? 0 : sep + 1;
  const std::size_t dot = model.rfind('.');
  // A dot counts only inside the last path component: "runs.v2/fit" keeps its whole name, while
  // "dir\fit.inp" gives base "dir\fit", folder "dir/" and datrel "fit_theta.dat".
  nm.base = std::string(dot != std::string_view::npos && dot >= from ? model.substr(0, dot) : model);
  nm.dat = nm.base + "_theta.dat";
  nm.script = nm.base + "_theta.r";
  const std::size_t s = nm.base.find_last_of("/\\");
  if (s != std::string::npos) {
    nm.folder = nm.base.substr(0, s + 1);
    for (char& c : nm.folder)
      if (c == '\\') c = '/';
  }
  nm.datrel = nm.dat.substr(s == std::string::npos ? 0 : s + 1);
  return nm;
}

std::string rstring(std::string_view text) {
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up positive, so they reach the hex branch as two
  // digits instead of a sign-extended value.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::vector<std::string> theta_script(const thetanames& nm) {
  std::vector<std::string> s;
  s.push_back("#set your working folder");
  if (!nm.folder.empty()) s.push_back("setwd(" + rstring(nm.folder) + ")");
  s.push_back("#open the data file containing density function\"");
  s.push_back("th<-read.table(" + rstring(nm.datrel) + ", header=T, sep=\"\\t\")");
  s.push_back("r_scores<-th$R_SCORES");
  s.push_back("e_scores<-th$E_SCORES");
  s.push_back("theta<-th$THETA");
  // Whole-number bounds, so that the unit breaks span every score.
  s.push_back("pxmax=ceiling(max(r_scores,e_scores))");
  s.push_back("pxmin=floor(min(r_scores,e_scores))");
  s.push_back("xcoor<-pxmin:pxmax");
  s.push_back("p1<-hist(r_scores,br=xcoor,plot=FALSE)");
  s.push_back("p2<-hist(e_scores,br=xcoor,plot=FALSE)");
  // One height for both plots, so the taller histogram is not cut off; R's $ matches count to the
  // histogram's counts component by its prefix.
  s.push_back("pymax=max(p1$count,p2$count)");
  s.push_back(
      "plot( p1, col=rgb(1,0,0,1/4), xlim=c(pxmin,pxmax),ylim=c(0,pymax),main=\"\","
      "xlab=\"Scores\")");
  s.push_back("title(main=\"Histogram of observed (red) and expected (blue) scores\")");
  s.push_back("plot( p2, col=rgb(0,0,1,1/4), xlim=c(pxmin,pxmax),add=T)");
  s.push_back("###hist(theta)");
  return s;
}

namespace {

bool open_theta_file(const LineWriter& out, const std::string& path) {
  return open_result_file(THETA_UNIT, path, OpenStatus::New, Access::Formatted, out);
}

}  // namespace

void pltheta(const IrtModel& m, const ScoringOptions& o, const std::vector<double>& OBS, const std::vector<double>& EXP,
             const colmat<double>& est, const colmat<double>& se, const caseview& cases) {
  const LineWriter& out = o.listing;
  const int D = m.D;
  const thetanames nm = theta_names(o.model_file);
  const personmap pm = person_patterns(cases, est.rows, case_groups(m, o));

  // A file whose writes failed is removed and not named on the listing; a name
  // refused by output_allowed keeps its warning line and the usual notes.
  bool dat_failed = false, script_failed = false;
  // The flag is assigned only once the name is allowed, so a refused name leaves it false and the
  // script is still attempted.
  if (output_allowed(nm.dat, "theta file") && !(dat_failed = !open_theta_file(out, nm.dat))) {
    std::string head = "R_SCORES\tE_SCORES\tTHETA\tSTDERR";
    for (int d = 2; d <= D; ++d) head += "\tTHETA" + std::to_string(d) + "\tSTDERR" + std::to_string(d);
    uwrite(THETA_UNIT, head);
    for (int c = 1; c <= pm.persons(); ++c) {
      const int p = pm.pat[c - 1];
      // Pattern 0 marks a person without a pattern; the p - 1 index below would fall before the
      // start of OBS.
      if (p == 0) continue;
      // A figure too wide for five decimals keeps the digits that fit, as the
      // listing's (a score near -590545 is -590545.12, not -5.905E+05).
      std::string row = fmt_I(static_cast<long long>(OBS[p - 1]), 5) + "\t" + fmt_F_fit(EXP[p - 1], 10, 5);
      for (int d = 1; d <= D; ++d) row += "\t" + fmt_F_fit(est(p, d), 10, 5) + "\t" + fmt_F_fit(se(p, d), 10, 5);
      uwrite(THETA_UNIT, row);
    }
    // Closing also decides success, so a table that opened but could not be completed still counts
    // as failed.
    dat_failed = !close_result_file(THETA_UNIT, out);
  }
  // The script reads the table, so it is not written when the table failed.
  if (!dat_failed && output_allowed(nm.script, "theta script") && !(script_failed = !open_theta_file(out, nm.script))) {
    for (const auto& l : theta_script(nm)) uwrite(THETA_UNIT, l);
    script_failed = !close_result_file(THETA_UNIT, out);
  }
  if (!dat_failed) emit(out, "(/A,A)", "  Latent Trait Estimates are written in ", nm.dat);
  if (!dat_failed && !script_failed) emit(out, "(A,A)", "  The R script to plot scores is in     ", nm.script);
}

}  // namespace vt
