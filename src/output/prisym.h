// Labelled printing of a packed symmetric matrix (lower triangle by rows) into
// the output listing: column blocks that fit the line width, a heading line of
// column labels over each block, one labelled line per row.
#pragma once
#include <cstdint>

namespace vt {

// The order in which prisym prints the variables.
enum class prisym_order {
  given,         // the order of the matrix
  label_number,  // ascending label numbers of the order list
};

// Prints the packed symmetric matrix ap (order n; element (i, j), j <= i, at
// i(i-1)/2 + j, 1-based) on the given unit (the listing's, as a rule). Row and
// column k are named by the 32-character entry order[k-1] (1-based) of labels;
// a heading shows its first 8 characters, a row its first 7. jprout is the
// line-width switch (non-zero: 72 columns, 0: 124), digits the decimals. n <= 0
// prints nothing.
void prisym(const double* ap, int n, const char* labels, const int32_t* order, prisym_order sort,
            int jprout, int digits, int unit);

}  // namespace vt
