// The global records: every setting and count that crosses routines. One
// process-wide instance of each, alive for the whole run, with its initial values.
// Logical fields hold -1 (true) or 0 (false) and are tested on the lowest bit.
#pragma once
#include <cstdint>

#include "core/fstr.h"

namespace vt {

// Limits of the whole system.
constexpr int MAXITM = 200;    // items
constexpr int MAXGRPS = 300;   // groups
constexpr int MAXROW = 600;    // pattern-matrix rows
constexpr int MAXSLT = 30;     // parameter slots of a row
constexpr int MAXQ = 150;      // quadrature nodes per dimension
constexpr int MAXVAR = 500;    // raw variables
constexpr int CGSIZE = 200000; // the character store

// ---------------------------------------------------------------- group A

struct nlist1_rec {
  int32_t NSTLEN = 0;   // length of the current compacted statement
  int32_t ISECT = 0;    // section of the current line
  int32_t NRECRD = 0;   // model-file records read
  int32_t NLINES = 0;   // page-line counter of the listing
  int32_t INUNIT = 8;   // model file
  int32_t IOUNIT = 3;   // output listing
  int32_t ICHAR0 = 48;  // code of the digit 0
  int32_t ICASE = -32;  // lower case -> upper case shift
  int32_t ISIMUN = 20;  // simulated-data file
  int32_t ISUMUN = 4;   // replication summary file
};

struct clist1_rec {
  fstr<16> SPCHR{"VFED=.+-,!* ();/"};
  fstr<80> CARD;  // current model-file line (zero bytes at start)
  fstr<80> STMT;  // current compacted statement
};

struct pschar_rec {
  char TABCHR = '\0';
};

struct html_rec {
  int32_t ISIDUN = 21;             // side file; negative once closed
  int32_t IDRWUN = 22;             // draws file, XML result file, HTML file
  fstr<4> SIDMRK{">"};             // marker of the side file's marker lines
  arr1<int32_t, 30> IHTMFL{};      // 1: HTML listing mode; 2..30: section written
};

struct iolist_rec {
  int32_t IWBUNT = 1;   // score and class write-back files
  int32_t IBINUN = 29;  // binary-layout output files, saved parameter file
  int32_t IJKUNT = 27;  // jackknife data
};

struct print_rec {
  int32_t JPARA = 0;
  int32_t JPROUT = 1;  // non-zero: 72 columns, 0: 124 columns
  int32_t JPRCOV = 0;
  int32_t JPRCOR = 0;
  int32_t JDIGIT = 3;  // decimals of printed matrices
  int32_t JEFFCT = 0;
  int32_t IDEBUG = 0;  // debug level
};

struct tech_rec {
  int32_t ITENOR = 100;  // iteration limit
  int32_t ITRELP = 0;    // MCMC burn-in
  int32_t IGRADN = 0;    // gradient switch
  int32_t IADAPT = 0;    // adaptive quadrature
  int32_t NEWTON = 0;    // optimizer code: 1 L-BFGS-B, 2 EM, 3 UNCMIN, 7 PSQP; 0 becomes 1
  int32_t ARBADF = 0;    // 1: standard errors after MML
  float CONVCR = 0.001f; // EM convergence criterion
  float TOL = 1.0e-6f;   // tolerance
};

struct tech2_rec {
  int32_t LDINDX = 0;  // local-dependence index: 1 chi-square, 2 phi, 3 Q3
  int32_t ICONVT = 2;  // EM convergence criterion type
  int32_t TRFLAG = 0;  // code table text set
  int32_t TRLEN = 0;   // its length
  int32_t NCONT = 0;   // continuous variables
};

struct cpmode_rec {
  int32_t MISTYP = 1;       // missing-data mode 1..6 (6 keeps cases)
  fstr<4> MISCHR{"*"};      // missing-value character of text data
  int32_t NMISS = 99999;    // missing response code in the case matrix
  int32_t IWTVAR = 0;       // case-weight variable (0 none, -1 robust)
  double DMISS = 1.0e30;    // system-missing value
  int32_t NPOLYC = 0;       // cases used by the polychoric step
};

struct adfnul_rec {
  double EXCOD1 = 9.0;  // excluded response codes
  double EXCOD2 = 8.0;
};

struct polyto_rec {
  double POLYRC = 0.0;
  arr1<int32_t, 500> IVDIS = [] {
    arr1<int32_t, 500> a{};
    a(499) = 77;
    a(500) = 88;
    return a;
  }();
  int32_t NCATIT = 0;
  int32_t BINARY = LFALSE;
  int32_t IPOLY2 = 0;  // second polychoric setting (SPECIFICATION sets 1)
  int32_t IPOLY3 = 0;  // third polychoric setting (SPECIFICATION sets 0)
};

struct datraw_rec {
  int32_t DATYPE = -2;  // -2 unknown, 0 plot PVB, 1 raw PVB, 2 text, 3 matrix PVB
  int32_t NRAWVR = 0;
};

struct mlevel_rec {
  int32_t MLMODE = 0;
  int32_t MLFLG1 = 1;
  int32_t ICLUST = -1;
};

struct grpsec_rec {
  int32_t MAXGRP = 100;
  int32_t NSLOT = 17;
};

struct tecinf_rec {
  int32_t IOUTPR = 0, IOUTPA = 0, IOUTST = 0, IOUTGR = 0, IOUTCO = 0, IOUTSI = 0, IOUTIN = 0,
          IOUTDE = 0, IOUTWE = 0, IOUTWT = 0, IOUTLM = 0, IOUTSS = 0, IOUTRS = 0, IOUTFM = 0,
          IOUTCB = 0, IOUTUN = 0, IOUTLI = 1;
};

struct savflg_rec {
  int32_t ISAVE = 0;   // 0..3; 2 or more writes the saved parameter file
  int32_t ISVTYP = 2;  // 1 text, 2 binary data file
  int32_t ISVDEC = 5;  // decimals
  // Further SAVE words that no later stage reads.
  int32_t ISVLAB = 1;       // labels (LA)
  int32_t ISVVPL = 0;       // variables per line (VA, SA); 32767 for all
  int32_t ISVFSC = 0;       // factor scores (FS, SE): 1, 2 for RE, or the SE count
  int32_t ISVPAR = LFALSE;  // PA switch
  int32_t ISVIMP = -1;      // IM word
  int32_t ISVDLM = 0;       // delimiter (DEL): 1 TA, 2 CO
};

struct savchr_rec {
  arr1<fstr<256>, 100> SAVFIL{};
  char SAVMRK = '*';
  fstr<32> SAVCNV;  // CONVERT text of SAVE, shown by its debug echo
};

struct simuli_rec {
  int32_t POPULATION = 0;  // 1 generated, 2 bootstrap, 3 jackknife
  int32_t REPLICATION = 1;
  int32_t IREPL = 0;
  int32_t ISIMFL = 0;
  int32_t ISAVTY = 0;
  int32_t IJACK = 0;
  int32_t NBOOT = 0;
  int32_t ISIMPR = 0;
  int32_t NORM = 1;
  int32_t IMBB = 0;
};

struct simuld_rec {
  double SEED = 123456789.0;
  double SEEDW = 0.0;
};

struct cspe_rec {
  fstr<240> FMT;
  arr1<fstr<256>, 100> DATFIL{};
  fstr<1024> TRTEXT;
  fstr<256> EQFRMX;
  fstr<256> EQFRMY;
  fstr<256> PARFIL;
  fstr<256> WRKDIR;
  fstr<256> OUTDAT = fstr<256>::blanks();
  fstr<8> DATA_PREFIX;
  fstr<256> SIMDAT;
};

struct machin_rec {
  double EPSMAC = 2.22e-16;
  double EXPLIM = f32(174.65);  // 174.64999389648438
};

struct mthcon_rec {
  double PI2 = 6.283185307179586;
  double SQPI = 1.772453850905516;
  double RSQ2PI = 0.3989422804014327;
  double LSQ2PI = 0.9189385332046728;
  double ALN10 = 2.302585092994046;
  double SQR2 = 1.414213562373095;
};

struct alfcom_rec {
  double LCSEED = 123456789.0;
};

// Run-time formats of the Lagrange-multiplier DIF test.
struct glbfmt_rec {
  fstr<254> FMT1{
      "(///9X,'CUMULATIVE MULTIVARIATE STATISTICS',14X,'UNIVARIATE INCREMENT'/9X,34('-'),14X,20('-')//"
      "2X,'STEP  PARAMETER   CHI-SQUARE  D.F.  PROBABILITY',7X,'CHI-SQUARE  PROBABILITY'/2X,'---- -',"
      "10('-'),2X,10('-'),2X,4('-'),2X,11('-'),7X,10('-'),2X,11('-'),/)"};
  fstr<208> FMT2{
      "(///9X,'CUMULATIVE MULTIVARIATE STATISTICS',10X,'UNIVARIATE INCREMENT'/9X,34('-'),10X,20('-')//"
      "9X,'STEP  PARAMETER   STATISTIC   D.F.',15X,'STATISTIC '/9X,'---- -',10('-'),2X,9('-'),3X,4('-'),"
      "15X,9('-')/)"};
  fstr<6086> FMT3{"(/2X,'*** WARNING *** TEST RESULTS MAY NOT BE APPROPRIATE DUE TO CONDITION CODE'/)"};
};

// ---------------------------------------------------------------- group B

struct testfl_rec {
  fstr<256> CRTFIL;  // folder of the model file, with its last '/'
  fstr<256> INFILE;  // the model file name
};

struct dynam_rec {
  int32_t IGBASE = 0;
  int32_t LENIG = 0;
};

struct error_rec {
  int32_t KILL = 0;  // input-error count, or the memory exit code of a stage
};

struct echofl_rec {
  int32_t NQLINE = 0;
  int32_t INQUOT = LFALSE;
  int32_t ECHOON = LFALSE;
};

struct rjmwrt_rec {
  int32_t KEEPSF = LFALSE;
};

struct group_rec {
  int32_t IGROUP = 0;
};

struct lblsho_rec {
  int32_t LBLSHO = LFALSE;
};

struct sectns_rec {
  arr1<int32_t, 100> WORDS{};  // bit k-1 of word g: section k read in group g
};

struct irtspe_rec {
  int32_t NQ = 0;         // nodes per dimension (0 means 15)
  int32_t NQW = 0;        // copy of NQ made when the grid is built
  double QBOUND = 0.0;    // quadrature bound (0 means 4)
  int32_t ISEED = 0;      // MCMC seed
  int32_t IESTMT = 0;     // 1 MML, 2 MCEM, 3 MCMC, 4 Mokken, 5 latent classes
  int32_t ISCORE = 0;     // 1 ML, 2 EAP, 3 MAP, 4 MC
  int32_t IPLOT = 0;
  int32_t IFAMLY = 0;     // 1 1P, 2 2P, 3 3P, 4 Rasch; -9 explicit pattern
  int32_t IHOSHI = 0;
  int32_t IWRBAK = 0;
  int32_t IMODEL = 0;
  int32_t IPERSN = 0;
  int32_t ICURVF = 0;
  int32_t NCLASS = 0;
  int32_t ISLVAL = 0;     // SL value of TECHNICAL (read by no stage)
};

struct irtsta_rec {
  int32_t STACO = 0;
  int32_t IQUINT = 0;
  int32_t STAFA = 0;
  int32_t ISUPTH = 0;
  int32_t CIACAT = 0;
  int32_t CIADIM = 0;
  int32_t MAXCAT = 0;  // largest number of categories C
  int32_t STADI = 0;
  int32_t ICONPR = 0;
  int32_t ICLSGR = 0;
};

struct irtset_rec {
  int32_t ISTATS = 0;
  int32_t IMODPR = 0;
  int32_t JFREQ = 0;
  arr1<int32_t, 7> NIRTS{};
};

struct facinf_rec {
  float EIGMIN = 0.0f;
  float FLOAD = 0.0f;
  int32_t IEXTRA = 0;
  int32_t NFACTR = 0;
  int32_t IROTAT = 0;
  int32_t ITARGT = 0;  // 0 none, 1 T0, 3 T3 (the cubed target)
  int32_t JMTYPE = 0;  // 1 CO, 2 FI, 3 PA
  int32_t IFACPR = 0;
  int32_t ICORFC = 0;
};

struct pspe_rec {
  int32_t IVB = 0;     // variables; from the end of SPECIFICATION the items NI
  int32_t NNN = 0;     // cases, kept cases, then response patterns
  int32_t IMETHD = 0;
  int32_t MATTYP = 0;
  int32_t IANTYP = 0;
  int32_t IDUNIT = 0;
  int32_t IFMT = 0;
  int32_t IDATPR = 0;
  int32_t NGRDEF = 0;
  int32_t MSDFLG = 0;
  int32_t LBLPOS = 0;
  int32_t NBINKY = 0;               // number of keys given (BINKEY word 1)
  arr1<int32_t, MAXVAR> BINKEY{};   // one key per raw variable
  int32_t IROBST = 0;
};

struct intgra_rec {
  arr1<double, MAXQ> XQ{};
  arr1<double, MAXQ> WQ{};
  int32_t NSAMPL = 0;
};

struct mulgrp_rec {
  int32_t NGRP = 0;
  int32_t GINDEX = 0;
  arr1<int32_t, MAXGRPS> GCODE{};
  arr1<int32_t, MAXGRPS> NSUBJG{};
  arr1<int32_t, MAXGRPS> NPATG{};
  arr1<int32_t, MAXGRPS> GMNCOD{};
  arr1<int32_t, MAXGRPS> GSDCOD{};
};

struct irtpa2_rec {
  arr1<int32_t, MAXITM> JITEMC{};
  arr1<int32_t, MAXITM> JPTYPE{};
  mat1<int32_t, MAXITM, 10> ICOVCD{};  // item-covariate effect codes, one column per covariate
  int32_t NCOV = 0;
};

struct irtpat_rec {
  mat1<int32_t, MAXROW, MAXSLT> IPAT{};  // parameter codes by item row and slot
  arr1<int32_t, 468> ICRCOD{};           // factor variance/covariance codes, packed
  arr1<double, 600> X0{};                // start values; X0(500 + j) is V(j)
  arr1<double, 600> FIXED{};             // fixed-value table: code -k reads FIXED(k - 1)
  int32_t NPAR = 0;
  int32_t NFIXV = 0;
  double DCONST = 0.0;                   // metric constant: 1.0 or f32(1.7)
  // Start values that VARIANCES gives to the free factor-correlation entries.
  double& V(int j) { return X0(500 + j); }
};

struct irtcov_rec {
  int32_t NICOVT = 0;
  int32_t NSCOVT = 0;
  int32_t NGCOVT = 0;
  arr1<int32_t, 10> JCOVT{};
  int32_t NCOVDP = 0;
  arr1<int32_t, 10> GCOVT{};
  arr1<int32_t, 10> SCOVCD{};             // effect code of each subject covariate
  mat1<int32_t, 10, MAXITM> GCOVCD{};     // code of group-covariate level v on item row j: (v, j)
};

struct irtrc_rec {
  int32_t IBSORD = 0;  // B-spline degree, 0 for a normal density
  int32_t NKNOT = 0;   // knots (5 by default once MODEL sets it)
  arr1<int32_t, 50> IKNOTS{};  // parameter codes of the coefficients
  arr1<double, 50> KNOTV{};    // knot values
  arr1<double, 50> COEF{};     // coefficient values
};

struct mlirtc_rec {
  int32_t MLEVEL = 0;
  int32_t MLNB = 0;
  int32_t MLNW = 0;
  int32_t MLDVAR = 0;
  int32_t MLNU = 0;
  int32_t NCLUST = 0;
  int32_t NMLCOV = 0;
};

struct irtdif_rec {
  arr1<int32_t, MAXVAR> IANCHR{};
  int32_t IDIFRQ = 0;
  int32_t IDIFTS = 0;
};

struct pequate_rec {
  int32_t IEQUPR = 0;
};

struct irtstr_rec {
  fstr<128> PLTFIL;
};

struct misc_rec {
  int32_t IRTEST = 0;
};

struct rreport_rec {
  fstr<256> RFILE;
};

struct modmod_rec {
  int32_t IRLM = 0;
  int32_t IRWLD = 0;
};

struct wald2_rec {
  int32_t JWDIFF = 0;
};

struct para_rec {
  int32_t IVARPR = 0;
};

struct simul2_rec {
  int32_t IMIXT = 0;
  int32_t IPART = 0;
  int32_t ISIMFM = 0;
  fstr<240> SIMFMT;
};

struct irttruepar_rec {
  mat1<double, 200, 31> TPATMX{};
  int32_t JSCAT = 0;
  int32_t NTDIM = 0;
  arr1<double, 465> TCORR{};    // true factor correlations, packed lower triangle (30 dimensions)
  arr1<int32_t, 200> NTHRS{};   // number of non-zero threshold values of each item
  arr1<int32_t, 200> JTTYPE{};  // item model type of each item of the true-value table
};

struct irtmcem_rec {
  int32_t MCNPAT = 0;
  int32_t MCNSAM = 0;
  int32_t MCNITM = 0;
  int32_t MCNFAC = 0;
  int32_t MCMXIT = 0;
  int32_t MCMXCT = 0;
};

// ---------------------------------------------------------------- instances

inline nlist1_rec nlist1;
inline clist1_rec clist1;
inline pschar_rec pschar;
inline html_rec html;
inline iolist_rec iolist;
inline print_rec print;
inline tech_rec tech;
inline tech2_rec tech2;
inline cpmode_rec cpmode;
inline adfnul_rec adfnul;
inline polyto_rec polyto;
inline datraw_rec datraw;
inline mlevel_rec mlevel;
inline grpsec_rec grpsec;
inline tecinf_rec tecinf;
inline savflg_rec savflg;
inline savchr_rec savchr;
inline simuli_rec simuli;
inline simuld_rec simuld;
inline cspe_rec cspe;
inline const machin_rec machin{};
inline const mthcon_rec mthcon{};
inline alfcom_rec alfcom;
inline const glbfmt_rec glbfmt{};
inline testfl_rec testfl;
inline dynam_rec dynam;
inline error_rec error;
inline echofl_rec echofl;
inline rjmwrt_rec rjmwrt;
inline group_rec group;
inline lblsho_rec lblsho;
inline sectns_rec sectns;
inline irtspe_rec irtspe;
inline irtsta_rec irtsta;
inline irtset_rec irtset;
inline facinf_rec facinf;
inline pspe_rec pspe;
inline intgra_rec intgra;
inline mulgrp_rec mulgrp;
inline irtpa2_rec irtpa2;
inline irtpat_rec irtpat;
inline irtcov_rec irtcov;
inline irtrc_rec irtrc;
inline mlirtc_rec mlirtc;
inline irtdif_rec irtdif;
inline pequate_rec pequate;
inline irtstr_rec irtstr;
inline misc_rec misc;
inline rreport_rec rreport;
inline modmod_rec modmod;
inline wald2_rec wald2;
inline para_rec para;
inline simul2_rec simul2;
inline irttruepar_rec irttruepar;
inline irtmcem_rec irtmcem;

// The character store (command store, then the 32-character labels), 1-based.
inline arr1<char, CGSIZE> CG{};

// Puts every record back to its initial values (used between runs in tests).
void reset_records();

}  // namespace vt
