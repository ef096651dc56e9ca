// HTML listing mode and the close of the output listing.
#pragma once
#include <string>
#include <string_view>

namespace vt {

// k = 0: switches HTML listing mode on (once): opens FILE.HTM and writes its head.
// k < 0: the end of the run: in HTML listing mode writes the closing lines and makes
// the HTML copy of the listing; otherwise closes the listing (kept).
void htmwri(int k);
// Makes the HTML copy of the listing, then closes the copy, the listing and FILE.HTM.
void htmcpy(std::string_view pre, std::string_view endpre);
// The name of the HTML copy of a listing: its extension (up to three characters
// after a '.') becomes HTM; without one, ".HTM" is put after at most 60 characters.
std::string htmnam(const std::string& listing);
// The name of the page head HTML listing mode writes in the current folder
// (".HTM" is added to it while it names the listing or an input of the run).
const char* htm_page_head_name();

}  // namespace vt
