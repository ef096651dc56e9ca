// The item-fit table of the listing.
#include "output/itemfit_table.h"

#include "core/fmt.h"
#include "numeric/probfun.h"
#include "output/ptpoly.h"

namespace vt {

int item_free_params(const IrtModel& m, int i) { return m.free_params(i); }

int itemfit_df(const IrtModel& m, int i) { return interval_df(m, i); }

// Rows go group by group, then item by item, while the five statistics and sxdf are stored item by
// item with the groups side by side, so the loops do not walk the arrays in storage order.
void prfit(const IrtModel& m, const LineWriter& out, const int32_t* ivar, const char* labels, const double* q1,
           const double* bock, const double* mills, const double* sx2, const double* sg2, const int* sxdf) {
  const int NI = m.NI, NG = m.NG;
  emit(out, "(/2X,'ITEM FITS',20X,'CHI-SQUARE',15X,'Thissen')");
  emit(out, "(2X,'ITEM',2X,'LABELS',2X,'DFS',4X,'YEN','Q1      BOCK  McKINLEY',3X,'T:S-X^2',2X,'S-DF',3X,"
      "'P-VALUE',3X,'T:S-G^2')");
  for (int g = 1; g <= NG; ++g) {
    if (NG > 1) emit(out, "(2X,'GROUP ',I2,':')", g);
    for (int i = 1; i <= NI; ++i) {
      // Zero-based, group running fastest: with NG = 2, item 2 of group 1 is at 2.
      const std::size_t k = static_cast<std::size_t>((i - 1) * NG + (g - 1));
      // Model rows run the other way, item fastest and 1-based: with NI = 3, item 1 of group 2 is
      // row 4.
      const int df = itemfit_df(m, (g - 1) * NI + i);
      double p = 0.0;
      // The p-value takes the S-X^2 degrees of freedom, not df, which belongs to the interval
      // statistics.
      sa01ad(sx2[k], sxdf[k], p);
      emit(out, "(I6,2X,A8,I2,4F10.2,I6,F10.3,F10.2)", i, ptlab8(labels, ivar[i - 1]), df, q1[k], bock[k],
          mills[k], sx2[k], sxdf[k], p, sg2[k]);
    }
  }
  emit(out, "(2X,'NOTE: DFS IS FOR YENQ1, BOCK, McKINLEY: 10 INTERVALS x (CATEGORIES - 1) - FREE ITEM',"
      "' PARAMETERS (AT LEAST 1)')");
  emit(out, "(2X,'      S-DF IS FOR T:S-X^2: (SUMMED SCORES FROM K-1 TO THE HIGHEST SCORE MINUS K-1 THAT',"
      "' SOME PERSON HAS) x (K - 1)')");
  emit(out, "(2X,'      - FREE ITEM PARAMETERS (AT LEAST 1), K = CATEGORIES OF THE ITEM; THE P-VALUE USES S-DF')");
}

}  // namespace vt
