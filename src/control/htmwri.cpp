#include "control/htmwri.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>
#include <vector>

#include "control/run_end.h"
#include "core/deferred_page.h"
#include "core/output_guard.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {
namespace {

constexpr const char* HTMFILE = "FILE.HTM";
// The generator line of every page head: what tells a contents page of this
// program from a user's file of its name.
constexpr const char* GENERATOR = "<META NAME=\"GENERATOR\" CONTENT=\"veltrum listing copy\">";
constexpr std::size_t COPYWIDTH = 133;

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when name is the listing, the model file or a data file of the run.
bool is_run_file(const std::string& name) {
  if (same_file(name, uname(listing_unit())) || same_file(name, testfl.INFILE.trim())) return true;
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
  const int iu = listing_unit();
  if (k == 0) {
    // The contents page is written at the run's end, when the pages it lists are known.
    html.IHTMFL(1) = LTRUE;
    return;
  }
  if (k > 0) return;
  if (!ltest(html.IHTMFL(1))) {
    uclose(iu, true);
    return;
  }
  htmcpy("<PRE>", "</PRE>");
}

namespace {

// A file name as the target of a link: every byte but letters, digits and
// "-._~/" percent-encoded (so also '&', '<', '"' and blanks).
std::string href_of(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : path) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// The path of `target` as seen from the folder of `from` (both as opened).
std::string relative_to(const std::string& target, const std::string& from) {
  std::error_code ec;
  const auto t = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
  const auto f = std::filesystem::weakly_canonical(std::filesystem::absolute(from, ec), ec).parent_path();
  const auto r = t.lexically_relative(f);
  return r.empty() ? target : r.string();
}

// The head of the contents page and of the copy.
std::string page_head(std::string_view heading) {
  return "<HTML><HEAD>\n"
         // The listing is UTF-8 (the closing note of the estimates writes theta
         // as its character), and so is its copy.
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n" +
         std::string(GENERATOR) +
         "\n"
         "<TITLE>Untitled</TITLE></HEAD><BODY>\n"
         "<A NAME=\"TOP\"></A>\n"
         "<CENTER><H2>" +
         std::string(heading) + "</H2></CENTER><UL>\n";
}

// Closes the copy, written under a scratch name beside its own: a copy not
// written whole is named by its own name (an earlier file of that name stays
// as it was) and the run ends with a fatal stop, as for any result file.
void close_copy(int unit, const std::string& name) {
  const int err = uclose_checked(unit);
  if (err == 0) return;
  const std::string why = "cannot write " + name + " (" + std::strerror(err) + ")";
  lst_text(" *** ERROR *** THE FILE " + name + " COULD NOT BE WRITTEN (" + std::strerror(err) +
           "); IT IS NOT WRITTEN AND THE RUN STOPS.");
  vt_stop_because(why, "Fatal error: " + why);
}

}  // namespace

void htmcpy(std::string_view pre, std::string_view endpre) {
  const int iu = listing_unit();
  constexpr int cu = 23;  // the copy's own unit
  const std::string listing = uname(iu);
  std::string name = htmnam(listing.substr(0, 256));
  // The contents page never takes the name of an input of the run, nor of a
  // page a user wrote (that is kept); it is written at the end of a run that
  // did its analysis, when the pages it lists are whole.
  const std::string page = free_name(HTMFILE);
  // A run that could not write one of its files ends with status 1: not sound.
  const bool sound = current_outcome() == run_outcome::analysed && ufailed_output() == 0;
  const bool page_free = page_name_free(page, GENERATOR);
  // The copy never replaces the listing it is made from, the model file, a
  // data file, nor the contents page.
  while (is_run_file(name) || name == listing || name == page || same_file(name, page)) name += ".HTM";
  bool copy_made = false;
  bool with_contents = sound && page_free;

  // What closes the listing: the end of the preformatted text, the links, the
  // end of the page. The copy takes these lines as markup.
  std::vector<std::string> tags{"</PRE>"};
  if (with_contents)
    tags.push_back("<LI><A HREF=\"" + href_of(relative_to(page, listing)) + "\">Return to the contents page</A>");
  tags.push_back("<LI><A HREF=\"#TOP\">Return to top of file</A>");
  tags.push_back("</FONT></TT></HTML>");
  if (sound && !page_free)
    lst_text(" *** NOTE *** " + page + " IN THE CURRENT FOLDER IS NOT A PAGE OF veltrum: IT IS KEPT, AND NO CONTENTS PAGE "
             "IS WRITTEN; THE LISTING AS A PAGE IS " + name + ".");
  // A file of the copy's name that is no page of this program is replaced only
  // at the end of a run that did its analysis, as the listing's is; a copy of
  // an earlier run is replaced at any end.
  const bool keep_users_page = !sound && !page_name_free(name, GENERATOR);
  if (keep_users_page)
    lst_text(" *** NOTE *** " + name +
             " IS NOT A PAGE OF veltrum: IT IS KEPT, AND THIS RUN'S PAGE OF THAT NAME IS NOT WRITTEN.");
  for (const auto& t : tags) line(iu, t);

  auto finish = [&] {
    uclose(iu, true);
    html.IHTMFL(1) = LFALSE;
  };
  if (keep_users_page) {
    finish();
    with_contents = false;
  } else if (!output_allowed(name, "listing copy")) {
    finish();
    with_contents = false;
  } else if (deferred_open(cu, name, GENERATOR) != 0) {
    lst("(' *** ERROR OPENING FILE ',A)", name.substr(0, 64));
    finish();
    with_contents = false;
  } else {
    urewind(iu);
    std::istringstream head(page_head("VELTRUM OUTPUT LISTING"));
    std::string text;
    while (std::getline(head, text)) copy_line(cu, text);
    if (with_contents)
      copy_line(cu, "<LI><A HREF=\"" + href_of(relative_to(page, name)) + "\">The contents page</A>");
    copy_line(cu, "<TT><FONT SIZE=1 FACE=\"Courier New\">");
    copy_line(cu, std::string(pre));
    bool marked = false;
    // Lines leave the queue as text once the closing tags' count of later
    // lines have been read; the last lines are the closing tags.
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
      if (queue.size() > tags.size()) {
        copy_text(std::move(queue.front()));
        queue.pop_front();
      }
    }
    for (auto& t : queue) copy_line(cu, t);
    try {
      close_copy(cu, name);
    } catch (const StageStop&) {
      finish();  // the listing keeps the line that names the copy, and is closed
      throw;
    }
    // Written whole, the copy takes its name: until now an earlier file of
    // the name stayed as it was.
    copy_made = deferred_take(name) == 0;
    finish();
  }
  if (!with_contents) return;
  // The contents page: a link to every page the run wrote.
  std::string text = page_head("VELTRUM PAGES OF THIS RUN");
  auto item = [&](const std::string& file, const std::string& what) {
    text += "<LI><A HREF=\"" + href_of(relative_to(file, page)) + "\">" + what + " (" + html_chars(file) + ")</A>\n";
  };
  if (copy_made) item(name, "The output listing");
  for (const std::string& p : deferred_pages_to_take())
    if (p != page) item(p, "The report");
  text += "</UL></BODY></HTML>\n";
  deferred_write(page, GENERATOR, text, false);
}

}  // namespace vt
