// The item kinds: what the item-type statements of MODEL make of an item, one
// enum with the numbers of the model-file language and of the stored files
// (irtpa2.JPTYPE, the saved parameter file's model code), and one descriptor
// row per kind with everything the stages read about a kind: its model column
// number and names, its slot layout, how its parameters are numbered and
// started, whether it has a response function and a slope.
//
// The rows are plain data, so every layer reads them (the data reader tells
// binary items apart, the listing and reports name the kinds); the response
// functions themselves live in model/item_family.h.
//
// A new kind is an enumerator and a row. Every switch over ItemKind lists every
// kind and has no default (the build treats a missing case as an error), so
// the compiler names each place a new kind must reach; the static_asserts
// below check that each kind has its row, in enum order.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vt {

enum class ItemKind : int32_t {
  dropped = -1,        // a variable no item-type statement named (left out)
  none = 0,            // no item type given
  binary = 1,          // BINARY=, before the family of PA= is applied
  partial_credit = 2,  // GP=: generalized partial credit
  rating_scale = 3,    // RS=: rating scale (shared thresholds, item location)
  graded = 4,          // GRADED=: graded response
  nominal = 5,         // NR=: nominal categories
  mokken = 6,          // an item of a Mokken scale analysis
  continuous = 7,      // CONTINUOUS=: continuous variable (latent classes)
  one_pl = 11,         // binary, 1P: one common slope
  two_pl = 12,         // binary, 2P
  three_pl = 13,       // binary, 3P: free lower asymptote
  rasch = 14,          // binary, RA: slopes fixed at 1
  covariate = 9999,    // a column used as a covariate, moved out of the items
#ifdef VT_GRADED_PROBE
  graded_probe = 98,  // a test-only kind with the graded response function (the build of the probe test)
#endif
#ifdef VT_ITEM_KIND_PROBE
  probe = 99,  // a kind without a row (the build test's probe; VT_ITEM_KIND_PROBE_CASE gives it a case)
#endif
};

// Position of a kind's row in ITEM_KINDS.
constexpr int kind_index(ItemKind k) {
  switch (k) {
    case ItemKind::dropped: return 0;
    case ItemKind::none: return 1;
    case ItemKind::binary: return 2;
    case ItemKind::partial_credit: return 3;
    case ItemKind::rating_scale: return 4;
    case ItemKind::graded: return 5;
    case ItemKind::nominal: return 6;
    case ItemKind::mokken: return 7;
    case ItemKind::continuous: return 8;
    case ItemKind::one_pl: return 9;
    case ItemKind::two_pl: return 10;
    case ItemKind::three_pl: return 11;
    case ItemKind::rasch: return 12;
#ifdef VT_GRADED_PROBE
    case ItemKind::graded_probe: return 13;
    case ItemKind::covariate: return 14;
#else
    case ItemKind::covariate: return 13;
#endif
#if defined(VT_ITEM_KIND_PROBE) && defined(VT_ITEM_KIND_PROBE_CASE)
    case ItemKind::probe: return 14;
#endif
  }
  return -1;  // a code that is no kind
}

// The response function of a kind (model/item_family.h defines each); several
// kinds share one (every binary family reads the binary function).
enum class Response : int32_t {
  none,            // no response function
  binary,          // c + (1 - c) L(z)
  partial_credit,  // divide-by-total, (h - 1) times the slope sum
  rating_scale,    // divide-by-total, (h - 1) times the trait sum less the location
  graded,          // differences of cumulative logistic bounds
  nominal,         // divide-by-total, category slopes times the trait sum
};

// How an item's slope codes are numbered (one dimension; a confirmatory pattern
// frees the marked slopes of the `family` and `free` kinds alike).
enum class SlopeRule : int32_t {
  none,       // no slope: the response function reads the trait sum
  common,     // one code shared by every such slope (1P)
  fixed_one,  // fixed at 1 (Rasch)
  free,       // a free slope of its own
  family,     // as the binary family of PA= says (1P common, RA fixed, else free)
};

// How an item's intercept and threshold codes are numbered.
enum class ThresholdRule : int32_t {
  one,           // one intercept (slot 3): binary items
  per_category,  // one free threshold per category above the first
  rating,        // the thresholds of the first rating-scale item, shared
  ordered,       // one per category above the first, unused ones cleared one slot further
};

// The form of an item's parameters: how they start (from the category cut
// points) and in which tables of the listing they are shown.
enum class ParamForm : int32_t {
  ordered,         // intercepts or ordered thresholds (binary, graded): the cut points times the slope; the b tables
  partial_credit,  // the running sum of the cut points times the slope; the intersection table
  rating_scale,    // the running sum about the first cut point, and the location column
  nominal,         // minus the running sum, and the category slope columns
};

struct ItemKindRow {
  ItemKind kind;
  int display;              // model column number of the listing and result files (0: never shown)
  const char* listing;      // its name in the listing's tables
  const char* report;       // its name in the reports and the XML result file
  const char* statement;    // the MODEL statement that names items of this kind ("" none)
  const char* true_code;    // its model code in the SIMULATION true-value table ("" none)
  const char* banner;       // the model-options line of a model of this kind (nullptr: none)
  Response response;        // its response function
  bool binary;              // a binary item of a family (two categories, lower asymptote slot)
  bool sloped;              // the logits read slopes a_d (else the trait sum T)
  bool asymptote;           // a free lower asymptote
  bool category_slopes;     // category slopes s_h (nominal)
  bool location;            // an item location s_2 (rating scale)
  SlopeRule slope;
  ThresholdRule thresholds;
  ParamForm form;

  constexpr bool irf() const { return response != Response::none; }
};

inline constexpr const char* BINARY_BANNER = "    THIS IS A DICHOTOMOUS IRT MODEL";

// clang-format off
#ifdef VT_GRADED_PROBE
inline constexpr std::size_t ITEM_KIND_ROWS = 15;
#else
inline constexpr std::size_t ITEM_KIND_ROWS = 14;
#endif
inline constexpr std::array<ItemKindRow, ITEM_KIND_ROWS> ITEM_KINDS{{
  //  kind                       disp listing report stmt  true   banner
  //                             response                  binary sloped asymp  catsl  locat  slope                 thresholds                  form
  {ItemKind::dropped,          0, "",     "",    "",   "",   nullptr,
                              Response::none,            false, false, false, false, false, SlopeRule::family,    ThresholdRule::ordered,      ParamForm::ordered},
  {ItemKind::none,             0, "",     "",    "",   "",   nullptr,
                              Response::none,            false, false, false, false, false, SlopeRule::family,    ThresholdRule::ordered,      ParamForm::ordered},
  {ItemKind::binary,           0, "",     "",    "BI", "",   BINARY_BANNER,
                              Response::binary,          false, true,  false, false, false, SlopeRule::family,    ThresholdRule::ordered,      ParamForm::ordered},
  {ItemKind::partial_credit,   5, "GPCM", "PCM", "GP", "PC", "    THIS IS A POLYTOMOUS PARTIAL CREDIT MODEL",
                              Response::partial_credit,  false, true,  false, false, false, SlopeRule::family,    ThresholdRule::per_category, ParamForm::partial_credit},
  {ItemKind::rating_scale,     6, "RSM",  "RSM", "RS", "RS", "    THIS IS A POLYTOMOUS RATING SCALE MODEL",
                              Response::rating_scale,    false, false, false, false, true,  SlopeRule::none,      ThresholdRule::rating,       ParamForm::rating_scale},
  {ItemKind::graded,           7, "GRM",  "GRM", "GR", "GR", "    THIS IS A POLYTOMOUS GRADED RESPONSE MODEL",
                              Response::graded,          false, true,  false, false, false, SlopeRule::family,    ThresholdRule::ordered,      ParamForm::ordered},
  {ItemKind::nominal,          8, "NRM",  "NRM", "NR", "NR", "    THIS IS A POLYTOMOUS NOMINAL RESPONSE MODEL",
                              Response::nominal,         false, false, false, true,  false, SlopeRule::none,      ThresholdRule::ordered,      ParamForm::nominal},
  {ItemKind::mokken,           9, "",     "",    "MO", "",   nullptr,
                              Response::none,            false, false, false, false, false, SlopeRule::family,    ThresholdRule::ordered,      ParamForm::ordered},
  {ItemKind::continuous,      10, "",     "",    "CO", "",   nullptr,
                              Response::none,            false, false, false, false, false, SlopeRule::family,    ThresholdRule::ordered,      ParamForm::ordered},
  {ItemKind::one_pl,           1, "1PL",  "1PL", "",   "1P", BINARY_BANNER,
                              Response::binary,          true,  true,  false, false, false, SlopeRule::common,    ThresholdRule::one,          ParamForm::ordered},
  {ItemKind::two_pl,           2, "2PL",  "2PL", "",   "2P", BINARY_BANNER,
                              Response::binary,          true,  true,  false, false, false, SlopeRule::free,      ThresholdRule::one,          ParamForm::ordered},
  {ItemKind::three_pl,         3, "3PL",  "3PL", "",   "3P", BINARY_BANNER,
                              Response::binary,          true,  true,  true,  false, false, SlopeRule::free,      ThresholdRule::one,          ParamForm::ordered},
  {ItemKind::rasch,            4, "RM",   "RM",  "",   "RA", BINARY_BANNER,
                              Response::binary,          true,  true,  false, false, false, SlopeRule::fixed_one, ThresholdRule::one,          ParamForm::ordered},
#ifdef VT_GRADED_PROBE
  // Every field as the graded kind's but its name and column number: what a
  // new kind with the graded response function brings.
  {ItemKind::graded_probe,    97, "GRP",  "GRP", "",   "",   "    THIS IS A POLYTOMOUS GRADED RESPONSE MODEL",
                              Response::graded,          false, true,  false, false, false, SlopeRule::family,    ThresholdRule::ordered,      ParamForm::ordered},
#endif
  {ItemKind::covariate,        0, "",     "",    "",   "",   nullptr,
                              Response::none,            false, false, false, false, false, SlopeRule::free,      ThresholdRule::one,          ParamForm::ordered},
}};
// clang-format on

namespace item_kind_detail {
constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < ITEM_KINDS.size(); ++i) {
    if (kind_index(ITEM_KINDS[i].kind) != static_cast<int>(i)) return false;
    if (i > 0 && static_cast<int32_t>(ITEM_KINDS[i - 1].kind) >= static_cast<int32_t>(ITEM_KINDS[i].kind)) return false;
  }
  return true;
}
// Every code that kind_index knows (the kinds lie in -1..9999) has its row.
constexpr bool every_kind_has_its_row() {
  for (int32_t c = -1; c <= 9999; ++c) {
    const int i = kind_index(static_cast<ItemKind>(c));
    if (i < 0) continue;
    if (i >= static_cast<int>(ITEM_KINDS.size()) || ITEM_KINDS[static_cast<std::size_t>(i)].kind != static_cast<ItemKind>(c))
      return false;
  }
  return true;
}
constexpr bool display_numbers_unique() {
  for (std::size_t i = 0; i < ITEM_KINDS.size(); ++i)
    for (std::size_t j = i + 1; j < ITEM_KINDS.size(); ++j)
      if (ITEM_KINDS[i].display != 0 && ITEM_KINDS[i].display == ITEM_KINDS[j].display) return false;
  return true;
}
constexpr bool rows_consistent() {
  for (const auto& r : ITEM_KINDS) {
    const bool irf = r.irf();
    if (r.binary && !(r.response == Response::binary && r.sloped && r.thresholds == ThresholdRule::one)) return false;
    if (r.asymptote && !r.binary) return false;
    if (r.category_slopes && r.location) return false;
    if ((r.slope == SlopeRule::none) == r.sloped && irf) return false;
    if (irf && (r.response == Response::rating_scale || r.response == Response::nominal) == r.sloped) return false;
    if (r.category_slopes != (r.response == Response::nominal) || r.location != (r.response == Response::rating_scale))
      return false;
  }
  return true;
}
}  // namespace item_kind_detail
// Every kind has its row, at the position kind_index gives, in enum order (a
// kind without a case in kind_index gives -1 and fails here as well).
static_assert(item_kind_detail::rows_in_enum_order(), "ITEM_KINDS: one row per kind, in enum order");
static_assert(item_kind_detail::every_kind_has_its_row(), "ITEM_KINDS: every kind has its row");
static_assert(item_kind_detail::display_numbers_unique(), "ITEM_KINDS: a model column number names one kind");
static_assert(item_kind_detail::rows_consistent(), "ITEM_KINDS: a row's fields contradict each other");

// The row of kind k (a value that is no kind, which item_kind_of never makes,
// reads the row of none).
constexpr const ItemKindRow& kind_info(ItemKind k) {
  const int i = kind_index(k);
  return ITEM_KINDS[static_cast<std::size_t>(i >= 0 ? i : kind_index(ItemKind::none))];
}

// An item type code of the records or a file as its kind; a code that names no
// kind reads as none.
constexpr ItemKind item_kind_of(int32_t code) {
  for (const auto& r : ITEM_KINDS)
    if (static_cast<int32_t>(r.kind) == code) return r.kind;
  return ItemKind::none;
}
// The kind a MODEL item-type statement (its first two letters) or a model code
// of the SIMULATION true-value table names; none for any other text.
constexpr ItemKind kind_of_statement(std::string_view code) {
  for (const auto& r : ITEM_KINDS)
    if (!code.empty() && code == r.statement) return r.kind;
  return ItemKind::none;
}
constexpr ItemKind kind_of_true_code(std::string_view code) {
  for (const auto& r : ITEM_KINDS)
    if (!code.empty() && code == r.true_code) return r.kind;
  return ItemKind::none;
}
constexpr int32_t item_kind_code(ItemKind k) { return static_cast<int32_t>(k); }
static_assert(item_kind_of(12) == ItemKind::two_pl && item_kind_of(item_kind_code(ItemKind::covariate)) == ItemKind::covariate);

constexpr Response response_of(ItemKind k) { return kind_info(k).response; }
constexpr bool has_irf(ItemKind k) { return response_of(k) != Response::none; }
constexpr bool is_binary(ItemKind k) { return kind_info(k).binary; }
// True for the kinds whose response function is the binary logistic one.
constexpr bool binary_response(ItemKind k) { return response_of(k) == Response::binary; }
// The model column number (1 1PL, 2 2PL, 3 3PL, 4 RM, 5 GPCM, 6 RSM, 7 GRM,
// 8 NRM, 9 Mokken, 10 continuous; 0 for a kind never shown).
constexpr int display_number(ItemKind k) { return kind_info(k).display; }
// Slots that belong to an item of kind k, for C the largest category count
// and D dimensions (model/param.h has the layout).
constexpr int kind_slots(ItemKind k, int C, int D) {
  const auto& r = kind_info(k);
  return C + D + 2 + (r.category_slopes ? C + 1 : r.location ? 2 : 0);
}

}  // namespace vt
