// XML result file of MCMC estimation and the copy of its stylesheet.
#include "reports/xml_result.h"

#include <algorithm>
#include <string>

#include "core/choices.h"
#include "core/output_guard.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "output/pvbwrite.h"

namespace vt {

namespace {

// Written in place of an estimate, S.D. or error that does not exist.
constexpr double NOVAL = 999.0;
// The template and its copy are open at the same time, so the two units must differ.
constexpr int TPL_UNIT = 224;
constexpr int XSL_UNIT = 225;

// The kind's report name, four wide.
std::string cptype(int t) {
  std::string s = kind_info(item_kind_of(t)).report;
  // Shorter names are padded with blanks and longer ones cut.
  s.resize(4, ' ');
  return s;
}

void put(const std::string& line) { uwrite(XML_UNIT, line); }

// The value is written as it is, so free text must go through xml_text first.
void tagged(int indent, const std::string& tag, const std::string& value) {
  put(std::string(indent, ' ') + "<" + tag + ">" + value + "</" + tag + ">");
}

// One BETA, ALPHA or GAMMA element.
void element(const char* name, const char* id, int k, const double v[3]) {
  put(std::string(10, ' ') + "<" + name + " " + id + "=\"" + fmt_I(k, 2) + "\">");
  tagged(12, "EST", fmt_F(v[0], 15, 3));
  tagged(12, "STD", fmt_F(v[1], 15, 3));
  tagged(12, "MCSE", fmt_F(v[2], 15, 3));
  put(std::string(10, ' ') + "</" + name + ">");
}

// Writes one item in one metric, with f as the factor from the stored estimates to that metric.
// Slots 3 to C + 1 give the BETAs and C + 3 onward the ALPHAs: with C = 5 and D = 2, slots 3 to 6
// and 8 to 9.
void block(const char* name, int item, double f, const double* est, const double* sd,
           const double* mcse, const xml_counts& c) {
  const int C = irtsta.MAXCAT, D = c.factors;
  put(std::string(8, ' ') + "<" + name + ">");
  double v[3];
  for (int k = 1; k <= C - 1; ++k) {
    xmlgetmcval(v, est, sd, mcse, item, k + 2, f, D);
    element("BETA", "BID", k, v);
  }
  for (int k = 1; k <= D; ++k) {
    xmlgetmcval(v, est, sd, mcse, item, C + 2 + k, f, D);
    element("ALPHA", "AID", k, v);
  }
  if (c.family == 3) {
    xmlgetmcval(v, est, sd, mcse, item, 1, f, D);
    element("GAMMA", "GID", 1, v);
  }
  put(std::string(8, ' ') + "</" + name + ">");
}

}  // namespace

std::string xml_name(const std::string& listing) {
  std::string s = listing;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // The last three characters are taken as the extension: "run.out" gives "run.xml". A name with
  // nothing before them becomes plain "xml".
  if (s.size() <= 3) return "xml";
  return s.substr(0, s.size() - 3) + "xml";
}

std::string xml_text(const std::string& s) {
  std::string out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char ch = b[i];
    if (ch < 0x80) {
      if (ch == '&') out += "&amp;";
      else if (ch == '<') out += "&lt;";
      else if (ch == '>') out += "&gt;";
      else if (ch < 0x20 && ch != '\t') out += '?';
      else out += static_cast<char>(ch);
      ++i;
      continue;
    }
    // A multi-byte sequence: lead byte, then its continuation bytes; overlong
    // forms, surrogates and values past U+10FFFF are not valid.
    int len = 0;
    unsigned cp = 0;
    // C0 and C1 are left out as they could only start overlong forms. A stray continuation byte
    // matches no case, keeps len at 0 and is rejected below.
    if (ch >= 0xC2 && ch <= 0xDF) len = 2, cp = ch & 0x1F;
    else if (ch >= 0xE0 && ch <= 0xEF) len = 3, cp = ch & 0x0F;
    else if (ch >= 0xF0 && ch <= 0xF4) len = 4, cp = ch & 0x07;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      ok = (b[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
         !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

void xmlgetmcval(double out[3], const double* est, const double* sd, const double* mcse,
                 int item, int slot, double f, int nfactors) {
  const int C = irtsta.MAXCAT;
  const int32_t c = irtpat.IPAT(item, slot);
  // A code of 0 matches no case below and keeps NOVAL in all three places.
  out[0] = out[1] = out[2] = NOVAL;
  if (nfactors == 1 && slot >= 3 && slot <= C + 1) {
    // One factor: the threshold b / a, the same in both metrics; it needs a
    // free slope.
    const int32_t a = irtpat.IPAT(item, C + 3);
    // A fixed threshold or slope leaves NOVAL, and the test for 0 guards the division. With b =
    // 1.2 and a = 0.8 the threshold is 1.5.
    if (c > 0 && a > 0 && est[a - 1] != 0.0) {
      out[0] = est[c - 1] / est[a - 1];
      out[1] = sd[c - 1];
      out[2] = mcse[c - 1];
    }
    return;
  }
  // A lower asymptote is a probability: the same in both metrics.
  if (slot == 1) f = 1.0;
  if (c > 0) {
    // Standard deviation and error on the metric of the estimate.
    out[0] = est[c - 1] * f;
    out[1] = sd[c - 1] * f;
    out[2] = mcse[c - 1] * f;
  } else if (c == -1) {
    // Code -1 is a parameter fixed at 1, hence f itself; fixed values have no S.D. or error, so
    // those stay NOVAL.
    out[0] = f;
  } else if (c <= -2) {
    // Code -2 is the first entry of FIXED, -3 the second.
    out[0] = irtpat.FIXED(-c - 1) * f;
  }
}

void irtmcxml2(const double* est, const double* sd, const double* mcse, const int32_t* ivar,
               const char* labels, const xml_counts& c) {
  const bool sim = simuli.ISIMPR != 0;
  // A simulation calls this once per replication and gathers all tables in one file: the first
  // call opens it, the last closes it, and xmlres carries the state between. A regular run does
  // both in one call.
  const bool opening = !sim || simuli.IREPL <= 1;
  const bool closing = !sim || simuli.IREPL >= simuli.REPLICATION;
  const float k17 = 1.7f;
  if (opening) {
    xmlres = xmlres_rec{};
    xmlres.OUTFIL = xml_name(uname(listing_unit()));
    if (!output_allowed(xmlres.OUTFIL, "XML result file")) {
      xmlres.skip = true;
    } else if (!open_result_file(XML_UNIT, xmlres.OUTFIL, OpenStatus::Unknown, Access::Formatted, listing_writer())) {
      xmlres.skip = true;
    } else {
      xmlres.open = true;
      put("<?xml version=\"1.0\" standalone=\"yes\"?>");
      put("<?xml-stylesheet type=\"text/xsl\"  href=\"dakro.xsl\"?>");
      put("<RESULTS>");
      put(std::string("  <RESULT RTYPE=\"") + (sim ? "SIMULATE" : "REGULAR ") + "\">");
    }
  }
  // If the file was refused or could not be opened, later replications also end here, and no
  // stylesheet is copied.
  if (!xmlres.open) return;
  put("  <IRTtable TTYPE=\"MCMC\">");
  put("    <DATAINF>");
  tagged(6, "NVARS", fmt_I(c.items, 8));
  tagged(6, "CASES", fmt_I(c.persons, 8));
  tagged(6, "IS3PL", fmt_I(c.family == 3 ? 1 : 0, 8));
  tagged(6, "JCAT", fmt_I(irtsta.MAXCAT, 8));
  tagged(6, "JFACTER", fmt_I(c.sampler_factors, 8));
  put("    </DATAINF>");
  put("    <PARAESTS>");
  for (int j = 1; j <= c.items; ++j) {
    put("      <ITEM>");
    const int v = ivar[j - 1];
    tagged(8, "ITEMNUM", fmt_I(v, 4));
    // Labels are fields of 32 bytes without terminators, found by the item's original number v:
    // item 3 starts at byte 64. The type and category count go by the position j instead.
    tagged(8, "ITEMNAME", xml_text(v >= 1 ? std::string(labels + 32 * (v - 1), 32) : std::string(32, ' ')));
    tagged(8, "ITEMTYPE", cptype(irtpa2.JPTYPE(j)));
    tagged(8, "NCAT", fmt_I(irtpa2.JITEMC(j), 4));
    tagged(8, "NFACTER", fmt_I(c.factors, 4));
    block("LOGISTIC", j, k17, est, sd, mcse, c);
    block("NORMAL", j, 1.0, est, sd, mcse, c);
    put("      </ITEM>");
  }
  put("    </PARAESTS>");
  put("  </IRTtable>");
  if (closing) {
    put("</RESULT>");
    put("</RESULTS>");
    uclose(XML_UNIT);
    xmlres.open = false;
    cpxsl();
  }
}

void cpxsl() {
  // The copy goes to the listing's folder, where the XML file also lies, because the XML refers to
  // it by bare name.
  const std::string copy = ufolder(listing_unit()) + "dakro.xsl";
  if (uopen(TPL_UNIT, "xsl.tpl", OpenStatus::Old) != 0) {
    draw("CAN'T OPEN XSL TEMPLATE");
    return;
  }
  // Permission is asked before the open, which could otherwise touch an existing file.
  if (!output_allowed(copy, "stylesheet copy") || uopen(XSL_UNIT, copy, OpenStatus::Unknown) != 0) {
    uclose(TPL_UNIT);
    return;
  }
  std::string line;
  while (uread(TPL_UNIT, line) == 0) {
    if (line.size() > 256) line.resize(256);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    uwrite(XSL_UNIT, line);
  }
  uclose(TPL_UNIT);
  uclose(XSL_UNIT);
}

}  // namespace vt
