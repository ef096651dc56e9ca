// Pages that take their names only at a sound end of the run (the outcome
// report, the contents page of the HTML listing), as the listing does.
//
// Such a page is written under a scratch name beside its own (the name and
// ".part-" and letters); the interruption handler and every end of the process
// remove that scratch file. At the end of a run that did its analysis it takes
// its name, unless a file of that name is one this program did not write (a
// user's page): that is kept, and the page is not written. At any other end an
// earlier file of the name stays as it was.
#pragma once
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_writer.h"
#include "core/units.h"

namespace vt {

// Makes `name` a page that takes its name only at a sound end (before it is
// claimed by output_allowed, which then never marks the name itself as a file
// being written). `marker` is a text every such page of this program holds in
// its first 4,096 bytes; a file of that name without it is a user's.
void defer_page(const std::string& name, std::string_view marker);
// Writes text into the scratch file of the page `name` (from its start, or at
// its end when append); defer_page is called first when it was not.
// Returns 0, or the errno of a write that failed: the scratch file is then
// removed, the page named as not written whole (ufailed_output) and left out.
int deferred_write(const std::string& name, std::string_view marker, std::string_view text, bool append);
// The same, the text written by `write` on a stream to the scratch file, so
// that a large page is never held in memory whole.
int deferred_stream(const std::string& name, std::string_view marker, bool append,
                    const std::function<void(std::ostream&)>& write);
// Opens the scratch file of the page `name` on a unit, as a file written line
// by line (opened anew: what an earlier opening wrote is dropped). A failure
// to write it is named by the page's name; closing the unit with a write that
// failed removes the scratch file, and the page is then left out. A name that
// is an existing file but no regular one (a device, a folder) is opened as it
// is, for writing in place, as any result file. Returns 0 when the unit is
// open, else the errno (noted as a file of the run not written).
int deferred_open(int unit, const std::string& name, std::string_view marker, Access acc = Access::Formatted);
// The page takes its name now rather than at the end of the run (a page whose
// earlier file may be replaced at any end, once it is whole): its scratch file
// is renamed over the name (a symbolic link stays, the file it leads to is
// replaced). Returns 0, or the errno of a rename that failed (the page is then
// named as not written and its scratch file removed). Either way it is no
// longer among the pages.
int deferred_take(const std::string& name);
// Whether `name` is a page written through deferred_write in this run.
bool deferred_page(const std::string& name);
// Whether `name` may take a page of this program: no file, an empty one, or
// one whose first 4,096 bytes hold the marker.
bool page_name_free(const std::string& name, std::string_view marker);
// The pages that take their names at a sound end (their names, in the order
// first written); a page whose name is a user's file is not among them, nor
// a file written on a unit (deferred_open), which no contents page lists.
std::vector<std::string> deferred_pages_to_take();
// Names on out each page whose name is a user's file, which a sound end keeps.
void note_kept_pages(const LineWriter& out);
// The end of the run: with sound, each page takes its name (a user's file of
// that name is kept); otherwise each scratch file is removed. A page whose
// rename fails is named as not written (ufailed_output).
void settle_deferred_pages(bool sound);
// Forgets the pages (their scratch files removed), for a new run in one process.
void forget_deferred_pages();

}  // namespace vt
