/*
 * Checks item parameter files against the model and loads their values, for two text layouts: the
 * saved parameter file and the simpler list of label, beta and alpha. parameter_file_problem tries
 * the saved layout first, falls back to the list, and returns an error line or an empty string.
 * read_saved_into loads a saved file into the parameter vector and returns false for another
 * layout, which leaves the file to readpar. Both saved-file paths share saved_problem, and
 * read_saved_into runs it before its first write to x, so a refused file leaves x as it was.
 */
#include "scoring/readpar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/line_writer.h"
#include "data/itempar_file.h"
#include "model/item_family.h"
#include "core/units.h"

namespace vt {
namespace {

// Removes trailing blanks and tabs but keeps leading ones, so a label that is indented differently
// does not match.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string num(long long v) { return std::to_string(v); }

// The error line of a line that is no parameter line.
std::string bad_text_line(int32_t line, bool too_long, const std::string& path) {
  return " *** ERROR *** LINE " + num(line) + " OF THE ITEM PARAMETER FILE " + path +
         (too_long ? " IS LONGER THAN " + num(static_cast<long long>(PARFILE_MAXLINE)) +
                         " CHARACTERS OR HAS NO END; IT IS NO PARAMETER FILE"
                   : " HOLDS A NUL BYTE; IT IS NO TEXT FILE");
}

std::string missing(const std::string& path, const std::string& what, const std::string& item) {
  return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " " + what + ": ITEM " + item + " IS MISSING";
}

// A line of a saved parameter file that breaks its layout, with the reason:
// the field that is no number (a field of asterisks is a figure too wide for
// its columns), or numbers not as many or not where the writer puts them.
std::string bad_saved_line(int32_t bad, const std::string& path, const std::string& field) {
  // The asterisk test has to come first, since such a field is not empty either and would
  // otherwise be reported as a malformed number. An empty field means the line failed as a whole,
  // not at one number.
  std::string why;
  if (field.find('*') != std::string::npos)
    why = "A NUMBER WRITTEN AS ASTERISKS: " + field;
  else if (!field.empty())
    why = field + " IS NO NUMBER OF THE FILE, WHICH WRITES A SIGN, DIGITS WITH ONE POINT AND AN EXPONENT OF E OR D";
  else
    why = "ITS NUMBERS ARE NOT AS MANY, OR NOT IN THE COLUMNS, AS ITS WRITER PUTS THEM";
  return " *** ERROR *** LINE " + num(bad) + " OF THE SAVED PARAMETER FILE " + path + " IS NOT AS ITS WRITER LAYS IT OUT (" +
         why + ")";
}

// An item whose values no calibration gives (plausible_item).
std::string implausible(const std::string& path, const std::string& item) {
  return " *** ERROR *** ITEM " + item + " OF THE ITEM PARAMETER FILE " + path + " " + ITEM_PLAUSIBLE_RANGE;
}

// The first item of the model a saved file does not give, or a difference of
// form; empty when the file fits.
std::string saved_problem(const IrtModel& m, const saved_params& p, const std::string& path,
                          const std::function<std::string(int)>& label) {
  // The order of the checks matters: item count, dimensions and group count are each settled
  // before a loop indexes p.items or a slope by the model's own sizes. A model with D or NG of 0
  // is treated as having one.
  const int D = std::max(m.D, 1), NG = std::max(m.NG, 1);
  const std::string gives = "GIVES " + num(p.ni) + " ITEMS, THE MODEL HAS " + num(m.NI);
  // Items are matched by position, so a file of 18 items for a model of 20 names item 19 as the
  // missing one.
  if (p.ni < m.NI) return missing(path, gives, label(p.ni + 1));
  if (p.ni > m.NI) return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " " + gives;
  for (int j = 1; j <= m.NI; ++j) {
    // The model's label is cut to 12 characters and then trimmed, while the file's label is
    // compared as it was read.
    const std::string want = trimmed(label(j).substr(0, 12));
    const std::string& have = p.items[static_cast<std::size_t>(j - 1)].label;
    if (have != want) return missing(path, "GIVES " + have + " AS ITS ITEM " + num(j), want);
  }
  if (p.m != D)
    return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " HOLDS ITEMS OF " + num(p.m) +
           " DIMENSIONS, THE MODEL HAS " + num(D);
  for (int j = 1; j <= m.NI; ++j)
    if (p.items[static_cast<std::size_t>(j - 1)].ncat != m.item_ncat(j))
      return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " GIVES ITEM " + label(j) + " " +
             num(p.items[static_cast<std::size_t>(j - 1)].ncat) + " CATEGORIES, THE MODEL " +
             num(m.item_ncat(j));
  // A positive code is a free parameter, and slot 1 of an item row is the lower asymptote. A file
  // without asymptotes is therefore refused just where the model would need one from it; an
  // asymptote that is not free passes.
  if (!p.asymptotes)
    for (int g = 1; g <= NG; ++g)
      for (int j = 1; j <= m.NI; ++j)
        if (m.code((g - 1) * m.NI + j, 1) > 0)
          return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " GIVES NO LOWER ASYMPTOTE; ITEM " + label(j) +
                 " HAS ONE";
  // The first absent group is the one after the file's last: a file of 1 group for a model of 3 is
  // reported as lacking item 1 of group 2.
  if (p.ng < NG)
    return missing(path, "HOLDS THE ITEMS OF " + num(p.ng) + " GROUP" + (p.ng == 1 ? "" : "S") +
                             ", THE MODEL HAS " + num(NG) + " GROUPS",
                   label(1) + " OF GROUP " + num(p.ng + 1));
  if (p.ng > NG)
    return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " HOLDS " + num(p.ng) + " GROUPS, THE MODEL HAS " +
           num(NG);
  // Group 1 was compared above. The rows of later groups are known to exist only after the group
  // counts agree, so their categories wait until here.
  for (int g = 2; g <= NG; ++g)
    for (int j = 1; j <= m.NI; ++j)
      if (p.items[static_cast<std::size_t>((g - 1) * m.NI + j - 1)].ncat != m.item_ncat(j))
        return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " GIVES ITEM " + label(j) + " OF GROUP " + num(g) +
               " " + num(p.items[static_cast<std::size_t>((g - 1) * m.NI + j - 1)].ncat) + " CATEGORIES, THE MODEL " +
               num(m.item_ncat(j));
  for (int g = 1; g <= NG; ++g)
    for (int j = 1; j <= m.NI; ++j) {
      // Rows run item by item within a group: with 20 items, item 3 of group 2 is at index 22.
      const saved_item& it = p.items[static_cast<std::size_t>((g - 1) * m.NI + j - 1)];
      // A two-level model's intercepts carry the origin of covariates coded far
      // from 0 (the trait origin moves into them), so there only their being
      // finite is checked; the slopes and asymptotes keep the range.
      std::vector<double> v(m.mlevel > 0 ? std::vector<double>{} : it.threshold);
      v.insert(v.end(), it.slope.begin(), it.slope.end());
      // Tested apart from the range because v leaves the thresholds out when mlevel is above 0,
      // and a threshold that is not finite must be refused there too.
      bool finite = true;
      for (const double t : it.threshold) finite = finite && std::isfinite(t);
      if (!finite || !plausible_item(v, p.asymptotes ? it.asymptote : 0.0))
        return implausible(path, label(j) + (NG > 1 ? " OF GROUP " + num(g) : ""));
      // Equal neighbours fail as well: thresholds -1.0, 0.5, 0.5 are reported as threshold 3 not
      // being above threshold 2.
      if (family_ordered_thresholds(m.item_type(j)))
        for (std::size_t k = 1; k < it.threshold.size(); ++k)
          if (!(it.threshold[k] > it.threshold[k - 1]))
            return " *** ERROR *** ITEM " + label(j) + (NG > 1 ? " OF GROUP " + num(g) : std::string()) +
                   " OF THE ITEM PARAMETER FILE " + path + " HAS THRESHOLDS OUT OF ORDER (THRESHOLD " + num(k + 1) +
                   " IS NOT ABOVE THRESHOLD " + num(k) + "); A GRADED ITEM'S THRESHOLDS INCREASE STRICTLY";
    }
  // A slope the model holds at a value is not read from the file: a file whose
  // slope differs (beyond its five decimals) belongs to another model, whose
  // scores this run cannot give.
  for (int g = 1; g <= NG; ++g)
    for (int j = 1; j <= m.NI; ++j)
      for (int k = 1; k <= D; ++k) {
        // The slopes lie behind the category slots, trait k in slot C + 2 + k. A negative code is
        // a value the model holds, which val returns without a parameter vector.
        const int32_t c = m.code((g - 1) * m.NI + j, m.C + 2 + k);
        const double have = p.items[static_cast<std::size_t>((g - 1) * m.NI + j - 1)].slope[static_cast<std::size_t>(k - 1)];
        // Rounding to five decimals moves a value by at most 0.000005, so a held slope of 1.234567
        // written as 1.23457 passes, while 1.23500 is reported.
        if (c >= 0 || std::abs(have - m.val(c, nullptr)) <= 1e-5) continue;
        char v[40];
        std::snprintf(v, sizeof v, "%.5f, THE MODEL HOLDS IT AT %.5f", have, m.val(c, nullptr));
        return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " GIVES ITEM " + label(j) +
               (NG > 1 ? " OF GROUP " + num(g) : std::string()) + " THE SLOPE " + v;
      }
  return {};
}

}  // namespace

// The two parts are joined as they are, with no separator added: a folder without its trailing one
// would merge with the file name.
std::string parameter_file_path(std::string_view folder, std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  return std::string(folder) + std::string(name);
}

void readpar(const LineWriter& out, std::string_view folder_, double* table, char* labels, std::string_view name,
             int32_t& n, int32_t cap) {
  // n on entry is the number of items already in the table; it is kept here because n is
  // overwritten at the end.
  const int32_t m = n;
  const std::string folder(folder_);
  emit(out, "(' OUTFIL=',A)", folder);
  emit(out, "(' DSN   =',A)", std::string(name));
  const std::string path = parameter_file_path(folder, name);
  // Puts the message on the listing, when there is one, before ending the run. The code after the
  // switch below relies on this not returning, since items holds a whole file only when the status
  // is ok.
  auto stop = [&](const std::string& msg) {
    if (out) out(msg);
    vt_stop(msg);
  };
  std::vector<itempar_item> items;
  int32_t bad = 0;
  std::vector<int32_t> whole;
  switch (read_itempar(path, items, bad, &whole)) {
    case itempar_status::cannot_open: stop(" *** ERROR *** THE ITEM PARAMETER FILE CANNOT BE OPENED: " + path); break;
    case itempar_status::bad_number:
      stop(" *** ERROR *** BAD NUMBER IN LINE " + num(bad) + " OF THE ITEM PARAMETER FILE " + path);
      break;
    case itempar_status::too_long: stop(bad_text_line(bad, true, path)); break;
    case itempar_status::not_text: stop(bad_text_line(bad, false, path)); break;
    case itempar_status::ok: break;
  }
  const int32_t count = static_cast<int32_t>(items.size());
  // Labels start at the first slot of their array, but the table values start after the m items
  // already there: with m = 5 the first item's beta goes to table[15] and its alpha to table[16].
  // The third value of each item is left alone.
  for (int32_t k = 1; k <= std::min(count, cap); ++k) {
    std::string lab = items[static_cast<std::size_t>(k - 1)].label;
    // Exactly 32 characters are copied per label, so a shorter one is padded and a longer one cut;
    // otherwise the copy would leave old text behind or spill into the next label.
    lab.resize(32, ' ');
    std::copy(lab.begin(), lab.end(), labels + static_cast<std::size_t>(32) * (k - 1));
    table[3 * static_cast<std::size_t>(m + k - 1)] = items[static_cast<std::size_t>(k - 1)].beta;
    table[3 * static_cast<std::size_t>(m + k - 1) + 1] = items[static_cast<std::size_t>(k - 1)].alpha;
  }
  for (int32_t k = 1; k <= std::min(count, cap); ++k)
    emit(out, "(I4,2X,2F12.4)", k, table[3 * static_cast<std::size_t>(m + k - 1)],
        table[3 * static_cast<std::size_t>(m + k - 1) + 1]);
  if (out)
    for (const std::string& l : whole_number_note(whole, path)) out(l);
  // This is the file's own item count, without the m items that were in the table before.
  n = count;
}

std::string parameter_file_problem(const IrtModel& m, const std::string& path,
                                   const std::function<std::string(int)>& label) {
  saved_params p;
  int32_t bad = 0;
  // Binary forms are turned away first, so that they get a message naming what they are and not a
  // complaint about a line of text.
  switch (parameter_file_form(path)) {
    case parfile_form::saved_binary:
      return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " IS A SAVED PARAMETER FILE IN BINARY FORM (SAVE" +
             " TYPE=PV), NO TEXT FILE; PF= READS THE TEXT FORM (TYPE=TEXT)";
    case parfile_form::binary_data:
      return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " IS A BINARY DATA FILE (PVB), NO TEXT FILE; PF= READS" +
             " A PARAMETER FILE IN TEXT FORM";
    case parfile_form::text: break;
  }
  // Only other_layout leaves this switch without returning; the file is then read again from its
  // start as a list of label, beta and alpha.
  switch (read_saved_params(path, p, bad)) {
    case saved_status::ok: return saved_problem(m, p, path, label);
    case saved_status::cannot_open: return " *** ERROR *** THE ITEM PARAMETER FILE CANNOT BE OPENED: " + path;
    case saved_status::bad_line: return bad_saved_line(bad, path, p.bad_field);
    case saved_status::too_long: return bad_text_line(bad, true, path);
    case saved_status::not_text: return bad_text_line(bad, false, path);
    case saved_status::other_layout: break;
  }
  std::vector<itempar_item> items;
  switch (read_itempar(path, items, bad)) {
    case itempar_status::cannot_open: return " *** ERROR *** THE ITEM PARAMETER FILE CANNOT BE OPENED: " + path;
    case itempar_status::bad_number:
      return " *** ERROR *** BAD NUMBER IN LINE " + num(bad) + " OF THE ITEM PARAMETER FILE " + path;
    case itempar_status::too_long: return bad_text_line(bad, true, path);
    case itempar_status::not_text: return bad_text_line(bad, false, path);
    case itempar_status::ok: break;
  }
  const int n = static_cast<int>(items.size());
  const std::string gives = "GIVES " + num(n) + " ITEMS, THE MODEL HAS " + num(m.NI);
  if (n < m.NI) return missing(path, gives, label(n + 1));
  if (n > m.NI) return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " " + gives;
  // The counts agree by now, so j is a valid index on both sides. Labels are compared over 32
  // characters here, against 12 in a saved file.
  for (int j = 1; j <= n; ++j) {
    const std::string want = trimmed(label(j).substr(0, 32));
    const std::string& have = items[static_cast<std::size_t>(j - 1)].label;
    if (have != want) return missing(path, "GIVES " + have + " AS ITS ITEM " + num(j), want);
  }
  // A beta and an alpha per item: binary items of one dimension.
  if (m.D > 1)
    return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " (LABEL, BETA, ALPHA) HOLDS ONE SLOPE PER ITEM, THE" +
           " MODEL HAS " + num(m.D) + " DIMENSIONS; SUCH A MODEL IS SCORED FROM A SAVED PARAMETER FILE ONLY";
  // One beta can describe just the single step of a two-category item, so the first item with
  // another number of categories ends the check.
  for (int j = 1; j <= n; ++j)
    if (m.item_ncat(j) != 2)
      return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " (LABEL, BETA, ALPHA) HOLDS BINARY ITEMS, ITEM " +
             label(j) + " HAS " + num(m.item_ncat(j)) + " CATEGORIES; SUCH A MODEL IS SCORED FROM A SAVED PARAMETER" +
             " FILE ONLY";
  if (m.NG > 1)
    return " *** ERROR *** THE ITEM PARAMETER FILE " + path + " (LABEL, BETA, ALPHA) HOLDS NO GROUP MEAN AND S.D.;" +
           " A MODEL OF " + num(m.NG) + " GROUPS IS SCORED FROM A SAVED PARAMETER FILE ONLY";
  // This layout has no asymptote column, so the range is tested with an asymptote of 0.
  for (int j = 1; j <= n; ++j) {
    const double v[2] = {items[static_cast<std::size_t>(j - 1)].beta, items[static_cast<std::size_t>(j - 1)].alpha};
    if (!plausible_item(v, 0.0)) return implausible(path, label(j));
  }
  return {};
}

bool read_saved_into(const LineWriter& out, std::string_view folder, std::string_view name, const IrtModel& m,
                     double* x) {
  const std::string path = parameter_file_path(folder, name);
  saved_params p;
  int32_t bad = 0;
  const saved_status st = read_saved_params(path, p, bad);
  // Returning before anything is echoed keeps the folder and name from appearing twice on the
  // listing when readpar takes over.
  if (st == saved_status::other_layout || st == saved_status::cannot_open) return false;  // readpar reports it
  auto stop = [&](const std::string& msg) {
    if (out) out(msg);
    vt_stop(msg);
  };
  emit(out, "(' OUTFIL=',A)", std::string(folder));
  emit(out, "(' DSN   =',A)", std::string(name));
  if (st == saved_status::bad_line)
    stop(bad_saved_line(bad, path, p.bad_field));
  if (st == saved_status::too_long || st == saved_status::not_text)
    stop(bad_text_line(bad, st == saved_status::too_long, path));
  // The labels are the driver's to check (parameter_file_problem); here the
  // file's own stand in for them.
  const std::string problem = saved_problem(m, p, path, [&](int j) {
    // With the file's own labels handed back, the label comparison does not reject the file. The
    // fallback serves a file that is too short: 18 items for a model of 20 are reported as lacking
    // ITEM19.
    return j >= 1 && j <= p.ni ? p.items[static_cast<std::size_t>(j - 1)].label : "ITEM" + num(j);
  });
  // This must stay ahead of the first put, both to keep x unchanged for a refused file and because
  // the loops below index the file's items by the model's sizes.
  if (!problem.empty()) stop(problem);
  const int D = std::max(m.D, 1), NG = std::max(m.NG, 1);
  // Writes a value only where the code is positive, that is, free; mapped gives its 1-based
  // position in x. Other codes are passed over, so callers need not test the code themselves.
  auto put = [&](int32_t code, double v) {
    if (code > 0) x[m.mapped(code) - 1] = v;
  };
  emit(out, "(//A)", "INTERCEPTED ITEM PARAMETERS OF A SAVED PARAMETER FILE");
  emit(out, "(A)", "ITEMNAME     THRESHOLDS, SLOPES AND LOWER ASYMPTOTE");
  for (int g = 1; g <= NG; ++g) {
    // With a single group, a mean and s.d. in the file are neither echoed nor stored.
    if (NG > 1) {
      emit(out, "(A,I3,A,2F12.5)", "GROUP", g, "  MEAN AND S.D.", p.mean[static_cast<std::size_t>(g - 1)],
           p.sd[static_cast<std::size_t>(g - 1)]);
      put(m.mean_code(g), p.mean[static_cast<std::size_t>(g - 1)]);
      put(m.sd_code(g), p.sd[static_cast<std::size_t>(g - 1)]);
    }
    for (int j = 1; j <= m.NI; ++j) {
      const int row = (g - 1) * m.NI + j;
      const saved_item& it = p.items[static_cast<std::size_t>(row - 1)];
      if (p.asymptotes) put(m.code(row, 1), it.asymptote);
      for (int k = 1; k <= D; ++k) put(m.code(row, m.C + 2 + k), it.slope[static_cast<std::size_t>(k - 1)]);
      // Partial credit items need converting: the file holds intersections, the model sums of
      // slope times intersection. With slope 0.8 and intersections -1.0 and 0.5, the first
      // parameter is -0.8 and the second 0.5 * 0.8 - 0.8 = -0.4.
      const bool gpc = response_of(m.item_type(j)) == Response::partial_credit;
      double prev = 0.0;  // the category parameter of the slot before
      for (int k = 1; k <= it.ncat - 1; ++k) {
        // Threshold k belongs to slot k + 2 of the item row, so the first one goes to slot 3.
        const int32_t c = m.code(row, k + 2);
        double v = it.threshold[static_cast<std::size_t>(k - 1)];
        if (c > 0 && gpc) v = v * it.slope[0] + (k == 1 ? 0.0 : prev);
        put(c, v);
        // The running sum continues from what the model really uses. If slot 1 is held at 0.3, the
        // second intersection 0.5 with slope 0.8 gives 0.4 + 0.3 = 0.7, whatever the file says for
        // the first.
        prev = c > 0 ? v : m.val(c, x);
      }
      // The echo shows the numbers as the file gives them, before the partial credit conversion,
      // so they can be compared with the file but may differ from x.
      std::vector<double> vals(it.threshold);
      vals.insert(vals.end(), it.slope.begin(), it.slope.end());
      if (p.asymptotes) vals.push_back(it.asymptote);
      emit(out, "(A12,30F12.5)", it.label, vals);
    }
  }
  return true;
}

}  // namespace vt
