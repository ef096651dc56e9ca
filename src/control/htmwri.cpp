#include "control/htmwri.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>

#include "core/output_guard.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {
namespace {

constexpr const char* HTMFILE = "FILE.HTM";
constexpr std::size_t COPYWIDTH = 133;

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when name is the listing, the model file or a data file of the run.
bool is_run_file(const std::string& name) {
  if (same_file(name, uname(nlist1.IOUNIT)) || same_file(name, testfl.INFILE.trim())) return true;
  for (int g = 1; g <= 100; ++g)
    if (!cspe.DATFIL(g).is_blank() && same_file(name, cspe.DATFIL(g).trim())) return true;
  return false;
}

// A name that is none of the run's own files: ".HTM" is added while it is one.
std::string free_name(std::string name) {
  while (is_run_file(name)) name += ".HTM";
  return name;
}

void line(int unit, std::string_view text) { wfmt(unit, "(A)", text); }

// One line of the copy: cut or padded to 133 characters.
void copy_line(int unit, std::string text) {
  text.resize(COPYWIDTH, ' ');
  line(unit, text);
}

// The listing's text as HTML text: the characters that start markup or an
// entity are written as entities (titles and labels are the user's text).
std::string html_chars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += ch;
    }
  }
  return out;
}

// The tags htmwri(-1) writes at the end of the listing in HTML listing mode:
// the copy takes them as markup, every line before them as text.
constexpr std::size_t LISTING_TAGS = 4;

}  // namespace

const char* htm_page_head_name() { return HTMFILE; }

std::string htmnam(const std::string& listing) {
  std::size_t L = listing.size();
  while (L > 0 && (listing[L - 1] == ' ' || listing[L - 1] == '\r' || listing[L - 1] == '\n')) --L;
  std::size_t p = 0;  // 1-based position of the '.'
  for (std::size_t k = L; k + 3 >= L && k >= 1; --k) {
    if (listing[k - 1] == '.') {
      p = k;
      break;
    }
    if (k == 1) break;
  }
  std::string name;
  if (p == 0) {
    p = std::min<std::size_t>(L + 1, 61);
    name = listing.substr(0, p - 1) + ".";
  } else {
    name = listing.substr(0, p);
  }
  return name + "HTM";
}

void htmwri(int k) {
  const int iu = nlist1.IOUNIT;
  const int hu = html.IDRWUN;
  if (k == 0) {
    if (ltest(html.IHTMFL(1))) return;
    html.IHTMFL(1) = LTRUE;
    // The contents page is whole only once the run's end has written its last
    // lines: a stop or an interruption before then removes it and names it.
    const std::string page = free_name(HTMFILE);
    if (uopen(hu, page, OpenStatus::Unknown) == 0) upartial(page, true);
    line(hu, "<HTML><HEAD>");
    // The listing is UTF-8 (the closing note of the estimates writes theta as its
    // character), and so is its copy.
    line(hu, "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">");
    line(hu, "<META NAME=\"GENERATOR\" CONTENT=\"veltrum listing copy\">");
    line(hu, "<TITLE>Untitled</TITLE></HEAD><BODY>");
    line(hu, "<A NAME=\"TOP\"></A>");
    line(hu, "<CENTER><H2>VELTRUM OUTPUT LISTING</H2></CENTER><UL>");
    return;
  }
  if (k > 0) return;
  if (!ltest(html.IHTMFL(1))) {
    uclose(iu, true);
    return;
  }
  line(iu, "</PRE>");
  line(iu, "<LI><A HREF=\"VELTRUMMAIN.HTM\">Return to veltrum main page</A>");
  line(iu, "<LI><A HREF=\"#TOP\">Return to top of file</A>");
  line(iu, "</FONT></TT></HTML>");
  line(hu, "<LI><A HREF=\"VELTRUMMAIN.HTM\">Return to veltrum main page</A>");
  line(hu, "<TT><FONT SIZE=1 FACE=\"Courier New\">");
  line(hu, "<PRE>");
  htmcpy("<PRE>", "</PRE>");
}

void htmcpy(std::string_view pre, std::string_view endpre) {
  const int iu = nlist1.IOUNIT;
  const int hu = html.IDRWUN;
  constexpr int cu = 23;  // the copy's own unit
  const std::string listing = uname(iu);
  std::string name = htmnam(listing.substr(0, 256));
  // The copy never replaces the listing it is made from, the model file, a
  // data file, nor the page head it is made from.
  while (is_run_file(name) || name == listing || same_file(name, uname(hu))) name += ".HTM";

  // The contents page is closed first, so that the listing can name it when
  // it could not be written whole (it is then removed).
  auto finish = [&] {
    const std::string page = uname(hu);
    uclose(hu, true);
    upartial(page, false);
    uclose(iu, true);
    html.IHTMFL(1) = LFALSE;
  };
  if (!output_allowed(name, "listing copy")) {
    finish();
    return;
  }
  if (uopen(cu, name, OpenStatus::Unknown) != 0) {
    lst("(' *** ERROR OPENING FILE ',A)", name.substr(0, 64));
    finish();
    return;
  }
  urewind(iu);
  urewind(hu);
  std::string text;
  while (uread(hu, text) == 0) copy_line(cu, text);
  bool marked = false;
  // Lines leave the queue as text once LISTING_TAGS later lines have been
  // read; the last LISTING_TAGS lines are the closing tags.
  std::deque<std::string> queue;
  auto copy_text = [&](std::string t) {
    if (t.size() > COPYWIDTH) t.resize(COPYWIDTH);
    std::string h = html_chars(t);
    if (h.size() < COPYWIDTH) h.resize(COPYWIDTH, ' ');
    line(cu, h);
    if (!marked && t.find_first_not_of(' ') != std::string::npos) {
      copy_line(cu, std::string(endpre));
      copy_line(cu, "<LI>The output listing follows.");
      copy_line(cu, std::string(pre));
      marked = true;
    }
  };
  while (uread(iu, text) == 0) {
    queue.push_back(text);
    if (queue.size() > LISTING_TAGS) {
      copy_text(std::move(queue.front()));
      queue.pop_front();
    }
  }
  for (auto& t : queue) copy_line(cu, t);
  try {
    close_result_file(cu);
  } catch (const StageStop&) {
    finish();  // the listing keeps the line that names the copy, and is closed
    throw;
  }
  finish();
}

}  // namespace vt
