/*
 * Restores the global records and the character store in place, so a second run in the same
 * process starts from their initial values.
 */
#include "core/records.h"

namespace vt {

void reset_records() {
  // Empty braces apply the member initializers instead of zeroing everything: INUNIT returns to 8,
  // ICASE to -32.
  nlist1 = {};
  clist1 = {};
  pschar = {};
  html = {};
  iolist = {};
  print = {};
  tech = {};
  tech2 = {};
  cpmode = {};
  adfnul = {};
  polyto = {};
  datraw = {};
  mlevel = {};
  grpsec = {};
  tecinf = {};
  savflg = {};
  savchr = {};
  simuli = {};
  simuld = {};
  cspe = {};
  alfcom = {};
  testfl = {};
  dynam = {};
  error = {};
  echofl = {};
  rjmwrt = {};
  group = {};
  lblsho = {};
  sectns = {};
  irtspe = {};
  irtsta = {};
  irtset = {};
  facinf = {};
  pspe = {};
  intgra = {};
  mulgrp = {};
  irtpa2 = {};
  irtpat = {};
  irtcov = {};
  irtrc = {};
  mlirtc = {};
  irtdif = {};
  pequate = {};
  irtstr = {};
  misc = {};
  rreport = {};
  modmod = {};
  wald2 = {};
  para = {};
  simul2 = {};
  irttruepar = {};
  irtmcem = {};
  CG.fill('\0');
}

}  // namespace vt
