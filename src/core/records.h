// The global records: every setting and count that crosses routines. One
// process-wide instance of each, alive for the whole run, with its initial values.
// Logical fields hold -1 (true) or 0 (false) and are tested on the lowest bit.
#pragma once
#include <cstdint>

#include "core/constants.h"
#include "core/fstr.h"

namespace vt {

// ---------------------------------------------------------------- group A

struct nlist1_rec {
  int32_t NSTLEN = 0;   // length of the current compacted statement
  int32_t ISECT = 0;    // section of the current line
  int32_t NRECRD = 0;   // model-file records read
  int32_t NLINES = 0;   // page-line counter of the listing
  int32_t INUNIT = 8;   // model file
  int32_t ICHAR0 = 48;  // code of the digit 0
  int32_t ICASE = -32;  // lower case -> upper case shift
  int32_t ISIMUN = 20;  // simulated-data file
  int32_t ISUMUN = 4;   // replication summary file
};

struct clist1_rec {
  fstr<16> SPCHR{"VFED=.+-,!* ();/"};  // special characters of the statement scanner
  fstr<80> CARD;  // current model-file line (zero bytes at start)
  fstr<80> STMT;  // current compacted statement
};

struct pschar_rec {
  char TABCHR = '\0';  // the tab character, read as a blank by the model-file reader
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
  int32_t JPARA = 0;  // PRINT switch PA: parameter listing
  int32_t JPROUT = 1;  // non-zero: 72 columns, 0: 124 columns
  int32_t JPRCOV = 0;  // PRINT switch: covariance matrices
  int32_t JPRCOR = 0;  // PRINT switch: correlation matrices
  int32_t JDIGIT = 3;  // decimals of printed matrices
  int32_t JEFFCT = 0;  // PRINT switch: effects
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
  double EXCOD2 = 8.0;  // second excluded response code
};

struct polyto_rec {
  double POLYRC = 0.0;  // polychoric setting of SPECIFICATION
  // IVDIS: selection mark of each raw variable: v when variable v is selected, 0 or less when not
  arr1<int32_t, 500> IVDIS = [] {
    arr1<int32_t, 500> a{};
    a(499) = 77;
    a(500) = 88;
    return a;
  }();
  int32_t NCATIT = 0;  // number of categorical items the category step counted
  int32_t BINARY = LFALSE;  // logical: the responses are recoded to binary (BINARY=YES)
  int32_t IPOLY2 = 0;  // second polychoric setting (SPECIFICATION sets 1)
  int32_t IPOLY3 = 0;  // third polychoric setting (SPECIFICATION sets 0)
};

struct datraw_rec {
  int32_t DATYPE = -2;  // -2 unknown, 0 plot PVB, 1 raw PVB, 2 text, 3 matrix PVB
  int32_t NRAWVR = 0;  // number of raw variables of the data
};

struct mlevel_rec {
  int32_t MLMODE = 0;  // two-level mode of SPECIFICATION
  int32_t MLFLG1 = 1;  // two-level flag of SPECIFICATION
  int32_t ICLUST = -1;  // raw column of the cluster variable (-1 none)
};

struct grpsec_rec {
  int32_t MAXGRP = 100;  // largest number of groups a model file may define
  int32_t NSLOT = 17;  // number of section slots per group
};

struct tecinf_rec {
  // IOUTPR .. IOUTLI: OUTPUT switches, one per keyword (PR PA ST GR CO SI IN DE WE WT LM SS RS FM CB
  // UN LI); only IOUTLI (listing) starts on.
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
  arr1<fstr<256>, 100> SAVFIL{};  // SAVE file name of each group (folder included)
  char SAVMRK = '*';  // marker character of the SAVE section's file lines
  fstr<32> SAVCNV;  // CONVERT text of SAVE, shown by its debug echo
};

struct simuli_rec {
  int32_t POPULATION = 0;  // 1 generated, 2 bootstrap, 3 jackknife
  int32_t REPLICATION = 1;  // number of replications of a simulation or resampling run
  int32_t IREPL = 0;  // number of the current replication
  int32_t ISIMFL = 0;  // 1: the simulated data are saved under SIMDAT
  int32_t ISAVTY = 0;  // form of the saved simulated data (0 or 1)
  int32_t IJACK = 0;  // jackknife switch
  int32_t NBOOT = 0;  // bootstrap sample size
  int32_t ISIMPR = 0;  // SIMULATION section present (1)
  int32_t NORM = 1;  // normal-population switch (NO turns it off)
  int32_t IMBB = 0;  // model-based bootstrap switch (-1 on)
};

struct simuld_rec {
  double SEED = 123456789.0;  // seed of the data generators
  double SEEDW = 0.0;  // working copy of the seed
};

struct cspe_rec {
  fstr<240> FMT;  // the user FORMAT of text data
  arr1<fstr<256>, 100> DATFIL{};  // data file names, one per group
  fstr<1024> TRTEXT;  // code table text of TECHNICAL: character k stands for code k
  fstr<256> EQFRMX;  // equating: format of the X form's data
  fstr<256> EQFRMY;  // equating: format of the Y form's data
  fstr<256> PARFIL;  // item parameter file read for EAP scoring
  fstr<256> WRKDIR;  // work field that receives the output folder
  fstr<256> OUTDAT = fstr<256>::blanks();  // the OUTPUT data file name
  fstr<8> DATA_PREFIX;  // SIMULATION data prefix (blanks after DA=); shown by its debug line
  fstr<256> SIMDAT;  // simulated-data file name, folder included once the driver opened it
};

struct alfcom_rec {
  double LCSEED = 123456789.0;  // seed of the linear congruential generator
};

// Run-time formats of the Lagrange-multiplier DIF test.
struct glbfmt_rec {
  // FMT1: heading of the cumulative statistics with probabilities
  fstr<254> FMT1{
      "(///9X,'CUMULATIVE MULTIVARIATE STATISTICS',14X,'UNIVARIATE INCREMENT'/9X,34('-'),14X,20('-')//"
      "2X,'STEP  PARAMETER   CHI-SQUARE  D.F.  PROBABILITY',7X,'CHI-SQUARE  PROBABILITY'/2X,'---- -',"
      "10('-'),2X,10('-'),2X,4('-'),2X,11('-'),7X,10('-'),2X,11('-'),/)"};
  // FMT2: heading of the cumulative statistics without probabilities
  fstr<208> FMT2{
      "(///9X,'CUMULATIVE MULTIVARIATE STATISTICS',10X,'UNIVARIATE INCREMENT'/9X,34('-'),10X,20('-')//"
      "9X,'STEP  PARAMETER   STATISTIC   D.F.',15X,'STATISTIC '/9X,'---- -',10('-'),2X,9('-'),3X,4('-'),"
      "15X,9('-')/)"};
  fstr<6086> FMT3{"(/2X,'*** WARNING *** TEST RESULTS MAY NOT BE APPROPRIATE DUE TO CONDITION CODE'/)"};  // warning line of a doubtful condition code
};

// ---------------------------------------------------------------- group B

struct testfl_rec {
  fstr<256> CRTFIL;  // folder of the model file, with its last '/'
  fstr<256> INFILE;  // the model file name
};

struct dynam_rec {
  int32_t IGBASE = 0;  // base offset of the free part of the work array
  int32_t LENIG = 0;  // length of the work array in 32-bit words (LEN)
};

struct error_rec {
  int32_t KILL = 0;  // input-error count, or the memory exit code of a stage
  int32_t ENDING = 0;  // how the run ends: its exit status, 0, 2 or 3 (control/run_end.h)
};

struct echofl_rec {
  int32_t NQLINE = 0;  // consecutive model-file lines that ended inside quotes since the last warning
  int32_t INQUOT = LFALSE;  // logical: a quote opened on this or an earlier line is still open
  int32_t ECHOON = LFALSE;  // logical: model-file lines are echoed to the listing
};

struct rjmwrt_rec {
  int32_t KEEPSF = LFALSE;  // logical: the side file is kept at the end of the run
};

struct group_rec {
  int32_t IGROUP = 0;  // number of the group whose model input is being read (0, then 1)
};

struct lblsho_rec {
  int32_t LBLSHO = LFALSE;  // logical: the label list is shown
};

struct sectns_rec {
  arr1<int32_t, 100> WORDS{};  // bit k-1 of word g: section k read in group g
};

struct irtspe_rec {
  int32_t NQ = 0;         // nodes per dimension (0 means 15)
  int32_t NQW = 0;        // copy of NQ made when the grid is built
  double QBOUND = 0.0;    // quadrature bound (0 means 4)
  double DEBOUND = 0.0;   // the person scorers' bound given by DE= (0: none given; they take QBOUND)
  int32_t ISEED = 0;      // MCMC seed
  int32_t IESTMT = 0;     // 1 MML, 2 MCEM, 3 MCMC, 4 Mokken, 5 latent classes
  int32_t ISCORE = 0;     // 1 ML, 2 EAP, 3 MAP, 4 MC
  int32_t IPLOT = 0;  // plot-file request (positive: the item plot files are written)
  int32_t IFAMLY = 0;     // 1 1P, 2 2P, 3 3P, 4 Rasch; -9 explicit pattern
  int32_t IHOSHI = 0;  // 1: Hoshino-corrected standard errors
  int32_t IWRBAK = 0;  // 1: person scores or class memberships are written back to the data
  int32_t IMODEL = 0;  // item model of the last type statement of MODEL: 1 binary .. 7 continuous
  int32_t IPERSN = 0;  // 1: person parameters are computed and written to a file
  int32_t ICURVF = 0;  // 1: missing person parameters are filled in by curve fitting
  int32_t NCLASS = 0;  // number of latent classes
  int32_t ISLVAL = 0;     // SL value of TECHNICAL (read by no stage)
};

struct irtsta_rec {
  int32_t STACO = 0;  // 1: classical item statistics requested
  int32_t IQUINT = 0;  // 1: quintile-frequency table requested
  int32_t STAFA = 0;  // 1: classical factor statistics requested
  int32_t ISUPTH = 0;  // 0: the parameter-line printer prints the threshold columns
  int32_t CIACAT = 0;  // first table dimension of the classical item analysis (MAXCAT)
  int32_t CIADIM = 0;  // second table dimension of the classical item analysis (3)
  int32_t MAXCAT = 0;  // largest number of categories C
  int32_t STADI = 0;  // 1: three further lines after each row of the classical item table
  int32_t ICONPR = 0;  // 1: CONSTRAINTS section present
  int32_t ICLSGR = 0;  // 1: latent classes become groups of a multiple-group MML run
};

struct irtset_rec {
  int32_t ISTATS = 0;  // 1: the classical item analysis runs and gives start values
  int32_t IMODPR = 0;  // 1: MODEL section present
  int32_t JFREQ = 0;  // raw column of the case-frequency variable (0 none)
  arr1<int32_t, 7> NIRTS{};  // raw columns of the item covariates
};

struct facinf_rec {
  float EIGMIN = 0.0f;  // smallest eigenvalue kept by the factor extraction
  float FLOAD = 0.0f;  // loading cut-off of the factor listing
  int32_t IEXTRA = 0;  // extraction method 1..5 (LJ, PC, ML, LS, EF)
  int32_t NFACTR = 0;  // number of factors: the latent dimensions D
  int32_t IROTAT = 0;  // rotation code (0 none; see core/choices.h Rotation)
  int32_t ITARGT = 0;  // 0 none, 1 T0, 3 T3 (the cubed target)
  int32_t JMTYPE = 0;  // 1 CO, 2 FI, 3 PA
  int32_t IFACPR = 0;  // 1: FACTOR section present
  int32_t ICORFC = 0;  // non-zero: the latent dimensions are correlated
};

struct pspe_rec {
  int32_t IVB = 0;     // variables; from the end of SPECIFICATION the items NI
  int32_t NNN = 0;     // cases, kept cases, then response patterns
  int32_t IMETHD = 0;  // method word of SPECIFICATION, read by the factor analysis
  int32_t MATTYP = 0;  // kind of data: 1 covariances, 2 moments, 3 raw data, 4 correlations, 5 plot data
  int32_t IANTYP = 0;  // analysis switch of SPECIFICATION, read by the polychoric step
  int32_t IDUNIT = 0;  // unit of the data file (8, 9; 20 simulated, 27 jackknife data)
  int32_t IFMT = 0;  // data-format code: 2 text data by FORMAT, 0/1 none, 3 binary data copied
  int32_t IDATPR = 0;  // 1: SPECIFICATION names a data file
  int32_t NGRDEF = 0;  // number of groups defined
  int32_t MSDFLG = 0;  // means and standard deviations flag
  int32_t LBLPOS = 0;  // first free position of CG after the command store and the labels
  int32_t NBINKY = 0;               // number of keys given (BINKEY word 1)
  arr1<int32_t, MAXVAR> BINKEY{};   // one key per raw variable
  int32_t IROBST = 0;  // robust switch of SPECIFICATION, read by the polychoric step
};

struct intgra_rec {
  arr1<double, MAXQ> XQ{};  // quadrature nodes of one dimension
  arr1<double, MAXQ> WQ{};  // quadrature weights of one dimension (normal density times the node step)
  int32_t NSAMPL = 0;  // sample size N (weighted by a frequency column)
};

struct mulgrp_rec {
  int32_t NGRP = 0;  // number of groups
  int32_t GINDEX = 0;  // raw column of the grouping variable (0 none)
  arr1<int32_t, MAXGRPS> GCODE{};  // group codes in ascending order (cluster codes in a two-level run)
  arr1<int32_t, MAXGRPS> NSUBJG{};  // cases of each group
  arr1<int32_t, MAXGRPS> NPATG{};  // response patterns of each group
  arr1<int32_t, MAXGRPS> GMNCOD{};  // parameter code of each group's latent mean
  arr1<int32_t, MAXGRPS> GSDCOD{};  // parameter code of each group's latent s.d.
};

struct irtpa2_rec {
  arr1<int32_t, MAXITM> JITEMC{};  // categories of each item (22 continuous, -1 covariate column)
  arr1<int32_t, MAXITM> JPTYPE{};  // item model type of each item (11..14 binary families, 2..5 polytomous, 7 continuous)
  mat1<int32_t, MAXROW, 10> ICOVCD{};  // item-covariate effect codes by item row, one column per covariate
  int32_t NCOV = 0;  // number of covariate columns of a pattern
};

struct irtpat_rec {
  mat1<int32_t, MAXROW, MAXSLT> IPAT{};  // parameter codes by item row and slot
  arr1<int32_t, 468> ICRCOD{};           // factor variance/covariance codes, packed
  arr1<double, 600> X0{};                // start values; X0(500 + j) is V(j)
  arr1<int32_t, 600> GIVEN{};            // 1 where the model file gave the start value X0(c) (indexed as X0)
  arr1<double, 600> FIXED{};             // fixed-value table: code -k reads FIXED(k - 1)
  int32_t NPAR = 0;  // number of free parameters
  int32_t NFIXV = 0;  // entries used in the fixed-value table
  double DCONST = 0.0;                   // metric constant: 1.0 or f32(1.7)
  // Start values that VARIANCES gives to the free factor-correlation entries.
  double& V(int j) { return X0(500 + j); }
};

struct irtcov_rec {
  int32_t NICOVT = 0;  // number of item covariates
  int32_t NSCOVT = 0;  // number of subject covariates
  int32_t NGCOVT = 0;  // number of group covariates
  arr1<int32_t, 10> JCOVT{};  // raw columns of the subject covariates
  int32_t NCOVDP = 0;  // covariate columns listed twice in the merged list
  arr1<int32_t, 10> GCOVT{};  // group covariates: raw column plus 1000 times their number of codes
  arr1<int32_t, 10> SCOVCD{};             // effect code of each subject covariate
  mat1<int32_t, 10, MAXROW> GCOVCD{};     // code of group-covariate level v on item row j: (v, j)
};

struct irtrc_rec {
  int32_t IBSORD = 0;  // B-spline degree, 0 for a normal density
  int32_t NKNOT = 0;   // knots (5 by default once MODEL sets it)
  int32_t KNGIVEN = 0; // 1 when a KN= statement set the knots
  arr1<int32_t, 50> IKNOTS{};  // parameter codes of the coefficients
  arr1<double, 50> KNOTV{};    // knot values
  arr1<double, 50> COEF{};     // coefficient values
};

struct mlirtc_rec {
  int32_t MLEVEL = 0;  // non-zero: two-level run
  int32_t MLNB = 0;  // random coefficients of the level-1 equation
  int32_t MLNW = 0;  // largest number of fixed effects of one level-2 equation
  int32_t MLDVAR = 0;  // code of the level-1 residual term
  int32_t MLNU = 0;  // number of level-2 random effects
  int32_t NCLUST = 0;  // number of clusters
  int32_t NMLCOV = 0;  // columns of the two-level variable list
};

struct irtdif_rec {
  arr1<int32_t, MAXVAR> IANCHR{};  // DIF anchor mark of variable v: -1 not an anchor, else v
  int32_t IDIFRQ = 0;  // 1: DIF section present
  int32_t IDIFTS = 0;  // DIF test: 0 Lagrange multiplier, 1 item tests, 2 Mantel-Haenszel
};

struct pequate_rec {
  int32_t IEQUPR = 0;  // 1: EQUATE section present (a test-equating run)
};

struct irtstr_rec {
  fstr<128> PLTFIL;  // item plot file name
};

struct misc_rec {
  int32_t IRTEST = 0;  // R-output switch: the R output file is opened and written
};

struct rreport_rec {
  fstr<256> RFILE;  // R output file name
};

struct modmod_rec {
  int32_t IRLM = 0;  // PRINT switch shown by the settings echo
  int32_t IRWLD = 0;  // PRINT switch WT shown by the settings echo
};

struct wald2_rec {
  int32_t JWDIFF = 0;  // PRINT switch WP shown by the settings echo
};

struct para_rec {
  int32_t IVARPR = 0;  // 1: VARIANCES or COVARIANCES section present
};

struct simul2_rec {
  int32_t IMIXT = 0;  // SIMULATION mixture switch (-1 on)
  int32_t IPART = 0;  // SIMULATION partition switch (-1 on)
  int32_t ISIMFM = 0;  // SIMULATION format given (-1)
  fstr<240> SIMFMT;  // SIMULATION format text
};

struct irttruepar_rec {
  mat1<double, 200, 31> TPATMX{};  // true values of each item's parameters
  int32_t JSCAT = 0;  // categories of the true-value table
  int32_t NTDIM = 0;  // dimensions of the true-value table
  arr1<double, 465> TCORR{};    // true factor correlations, packed lower triangle (30 dimensions)
  arr1<int32_t, 200> NTHRS{};   // number of non-zero threshold values of each item
  arr1<int32_t, 200> JTTYPE{};  // item model type of each item of the true-value table
};

struct irtmcem_rec {
  int32_t MCNPAT = 0;  // Monte-Carlo EM: response patterns
  int32_t MCNSAM = 0;  // Monte-Carlo EM: sample size
  int32_t MCNITM = 0;  // Monte-Carlo EM: items
  int32_t MCNFAC = 0;  // Monte-Carlo EM: dimensions
  int32_t MCMXIT = 0;  // Monte-Carlo EM: iteration limit
  int32_t MCMXCT = 0;  // Monte-Carlo EM: largest category count
};

// ---------------------------------------------------------------- instances

inline constinit nlist1_rec nlist1;
inline constinit clist1_rec clist1;
inline constinit pschar_rec pschar;
inline constinit html_rec html;
inline constinit iolist_rec iolist;
inline constinit print_rec print;
inline constinit tech_rec tech;
inline constinit tech2_rec tech2;
inline constinit cpmode_rec cpmode;
inline constinit adfnul_rec adfnul;
inline constinit polyto_rec polyto;
inline constinit datraw_rec datraw;
inline constinit mlevel_rec mlevel;
inline constinit grpsec_rec grpsec;
inline constinit tecinf_rec tecinf;
inline constinit savflg_rec savflg;
inline constinit savchr_rec savchr;
inline constinit simuli_rec simuli;
inline constinit simuld_rec simuld;
inline constinit cspe_rec cspe;
inline constinit alfcom_rec alfcom;
inline constinit const glbfmt_rec glbfmt{};
inline constinit testfl_rec testfl;
inline constinit dynam_rec dynam;
inline constinit error_rec error;
inline constinit echofl_rec echofl;
inline constinit rjmwrt_rec rjmwrt;
inline constinit group_rec group;
inline constinit lblsho_rec lblsho;
inline constinit sectns_rec sectns;
inline constinit irtspe_rec irtspe;
inline constinit irtsta_rec irtsta;
inline constinit irtset_rec irtset;
inline constinit facinf_rec facinf;
inline constinit pspe_rec pspe;
inline constinit intgra_rec intgra;
inline constinit mulgrp_rec mulgrp;
inline constinit irtpa2_rec irtpa2;
inline constinit irtpat_rec irtpat;
inline constinit irtcov_rec irtcov;
inline constinit irtrc_rec irtrc;
inline constinit mlirtc_rec mlirtc;
inline constinit irtdif_rec irtdif;
inline constinit pequate_rec pequate;
inline constinit irtstr_rec irtstr;
inline constinit misc_rec misc;
inline constinit rreport_rec rreport;
inline constinit modmod_rec modmod;
inline constinit wald2_rec wald2;
inline constinit para_rec para;
inline constinit simul2_rec simul2;
inline constinit irttruepar_rec irttruepar;
inline constinit irtmcem_rec irtmcem;

// The character store (command store, then the 32-character labels), 1-based.
inline constinit arr1<char, CGSIZE> CG{};

// Puts every record back to its initial values (used between runs in tests).
void reset_records();

// ---------------------------------------------------------------- estimation maps

// Active item rows and the parameter-number maps used by the estimators and by the
// item-subset analyses (DIF, Lagrange-multiplier tests). By default every row is
// active and both maps are the identity; the estimation driver sets them again
// before each estimation.
struct irtdivide_rec {
  arr1<int32_t, MAXROW> IACTIV = [] {
    arr1<int32_t, MAXROW> a{};
    a.fill(1);
    return a;
  }();
  arr1<int32_t, 600> MAP1 = identity();  // free parameter c is read as x(MAP1(c))
  arr1<int32_t, 600> MAP2 = identity();  // second map of the item-subset analyses

  static constexpr arr1<int32_t, 600> identity() {
    arr1<int32_t, 600> a{};
    for (int c = 1; c <= 600; ++c) a(c) = c;
    return a;
  }
};
inline constinit irtdivide_rec irtdivide;

}  // namespace vt
