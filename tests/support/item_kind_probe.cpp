// Built only by the ItemKindProbe tests (CMakeLists.txt), never linked: with
// VT_ITEM_KIND_PROBE the item kinds gain a kind `probe` that nothing knows yet,
// and the build must name what is missing. Without a case in kind_index the
// switch check stops the build there ('probe' not handled in switch); with
// the case (VT_ITEM_KIND_PROBE_CASE) but no row the table check stops it.
// Without either define this file builds, which shows that the failures come
// from the probe alone.
#include "core/choices.h"
#include "core/item_kind.h"
#include "model/item_family.h"

int main() { return vt::kind_info(vt::ItemKind::two_pl).display == 2 ? 0 : 1; }
