// The comma-separated item parameter file of a test form: a header line, then
// one line per item with its label, beta (location) and alpha (slope).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

constexpr int ITEMPAR_UNIT = 46;          // the unit the reader opens the file on
constexpr int32_t ITEMPAR_MAXLINES = 9999;  // item lines read at most

struct itempar_item {
  std::string label;  // up to 32 characters, trailing blanks removed
  double beta = 0.0;
  double alpha = 0.0;
};

enum class itempar_status { ok, cannot_open, bad_number };

// Reads the file at path: the first line is skipped, then up to 9999 item
// lines "label,beta,alpha" (fields after the third ignored, blank lines left
// out). bad_line receives the line number of a malformed number.
itempar_status read_itempar(const std::string& path, std::vector<itempar_item>& items, int32_t& bad_line);

// A number field: its first 12 characters with blanks removed, read as written
// (with or without a decimal point, an optional exponent E or D); an empty
// field is 0. False when the text is not a number.
bool itempar_number(std::string_view field, double& value);

// The line the equated files carry: label, beta and alpha, each number 12 wide
// with 8 decimals.
std::string itempar_line(std::string_view label, double beta, double alpha);
// Their header line.
constexpr const char* ITEMPAR_HEADER = "ITEMNAME,BETA(B),ALPHA";

}  // namespace vt
