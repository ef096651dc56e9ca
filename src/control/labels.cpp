// The LABELS section: each statement Vn=label or Fn=label names a variable or a
// factor. The labels form the 32-character label table: the variables, then
// V999, then the factors.
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "control/scanners.h"
#include "control/sections.h"
#include "core/io.h"
#include "core/records.h"

namespace vt {
namespace {
constexpr int32_t MAXFACLAB = 30;  // factor labels the label area keeps room for
}  // namespace

void labsyn(int32_t nstmt, const int32_t* len, const char* text, char* labels, int32_t& nlab,
            int32_t& room) {
  const int32_t nraw = datraw.NRAWVR;
  bool ignored = false;
  // The variables labelled so far, by label: a label given twice names the
  // first variable alone wherever it is written, and the second is lost.
  std::map<std::string, int32_t> first_of;
  const char* t = text;
  for (int32_t i = 0; i < nstmt; ++i) {
    const int32_t n = len[i];
    const std::string_view s(t, static_cast<std::size_t>(n > 0 ? n : 0));
    t += n;
    if (n < 1) continue;
    const char letter = s[0];
    if (letter != 'V' && letter != 'F') {
      ignored = true;
      continue;
    }
    int32_t pos = 2, num = 0, status = 0;
    double frac = 0.0;
    getval(pos, n, num, frac, s, status, '=', '=', ';', 12);
    if (num <= 0) continue;

    int32_t index = 0;
    if (letter == 'V') {
      if (num == 999) {
        index = nraw + 1;
      } else if (num > nraw) {
        ignored = true;
        continue;
      } else {
        index = num;
      }
    } else if (num > MAXFACLAB) {
      // No run has that many factors; the label pointer could not encode it.
      ignored = true;
      continue;
    } else {
      index = num + 1 + nraw;
    }
    if (index > room) {
      room = -1;
      return;
    }
    if (index > nlab) {
      std::memset(labels + 32 * nlab, ' ', static_cast<std::size_t>(32 * (index - nlab)));
      nlab = index;
    }

    // The label: the characters after '=' up to the ';', without quotes, in
    // upper case (names are searched in upper case), at most 32.
    std::string lab;
    const std::size_t eq = s.find('=');
    if (eq != std::string_view::npos) {
      std::size_t end = s.size();
      if (end > 0 && s[end - 1] == ';') --end;
      for (std::size_t k = eq + 1; k < end && lab.size() < 32; ++k) {
        char c = s[k];
        if (c == '\'') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c + nlist1.ICASE);
        lab.push_back(c);
      }
    }
    char* e = labels + 32 * (index - 1);
    std::memset(e, ' ', 32);
    std::memcpy(e, lab.data(), lab.size());
    if (letter == 'V' && num != 999 && !lab.empty()) {
      const auto [at, fresh] = first_of.emplace(lab, num);
      if (!fresh && at->second != num)
        lst("(' *** WARNING *** V',I0,'=',A,' REPEATS THE LABEL OF V',I0,': A STATEMENT THAT NAMES ',A,"
            "' TAKES V',I0,' ALONE.'/17X,'GIVE EACH VARIABLE A LABEL OF ITS OWN.')",
            num, lab, at->second, lab, at->second);
    }

    // Is the label anything but the default name of its variable or factor?
    if (!ltest(lblsho.LBLSHO)) {
      std::string def(1, letter);
      def += std::to_string(num);
      if (num > 999 || lab != def) lblsho.LBLSHO = LTRUE;
    }
  }
  if (ignored)
    lst("(' *** WARNING *** SOME LABELS WERE IGNORED BECAUSE THEY WERE'/17X,"
        "'ASSIGNED TO VARIABLES WHICH DO NOT EXIST.')");
}

}  // namespace vt
