#!/usr/bin/env python3
"""A fuzz round of the program: damaged input, odd output names, signals, full
disks and thread counts, each run in a folder of its own with a time bound.

    python3 scripts/fuzz_round.py --bin build-san/veltrum --runs 3000 --seed 1 --jobs 3

The seed runs are every shipped example and further runs for every analysis of
the user guide: each optimiser (OPT=1, 2, 3, 7) plain and with a Ramsay curve,
two-level models with VARIANCES statements and a random slope on a level-1
covariate near 0 and far from it, FACTOR sections with EIGEN=, item DIF of
binary, nominal and rating-scale items and a DIF section in a model of one
group, person scores from a saved parameter file (PF=) by EAP, ML and MAP,
equating forms, two-level seeds with a DIF section, with PA=2P and with the
covariate coded x * 1e-12 and x - 1e6, case weights (WT=) of a scored run, of
a factor analysis, of a DIF run and of a run with a covariate, data generated from a SIMULATION
section's categories and true values, MCMC and Monte-Carlo EM with a
SAVE section and a plot file, replication runs (generated data, bootstrap with
its report, jackknife), latent classes and Mokken scaling.

Every seed is first run as it is (class "plain"): that run must end with status
0 and pass the output checks below, and it gives the seed its time limit
(--limit-factor times its time, at least --min-limit seconds, so that a slow
two-level seed is not taken for a hang), its output files (the reference of the
signal, full-disk and OUT= runs) and, for the PF= seeds, the saved parameter
file. Then each run of the round is one of these classes:
  mutate   one or two mutations of the model file, the data file or another
           input (truncation, duplicated, swapped and dropped lines, numbers
           replaced by huge, negative or zero ones, a statement's number made
           an integer limit or 1E308 of either sign, binary bytes, CR and CRLF
           line ends, a UTF-8 byte-order mark, hostile statements among them an
           empty file name in every statement that takes one, long lines; a
           parameter of a saved parameter file made implausible, a graded
           item's thresholds swapped or made equal, a figure written as a
           hexadecimal number or 1.0E-308; a covariate shifted far from 0,
           made one value for every case, or one case's made 1E308 or -1E308;
           every response of the demonstration data made 1; a case weight
           made negative, fractional, past the largest count or 1E308 of
           either sign, two made 2000000000 (their sum past the largest
           count), all made 0 (refused) or 1000000, one made blank or
           missing);
  out      OUT= naming an input or an output of the run (one the listing's
           name does not give) in one of several spellings: the bare name,
           ./name, sub/../name, the absolute path, a symbolic link to it (by a
           relative or absolute target, or a link to a link) and a hard link;
  signal   SIGTERM or SIGINT at a delay drawn from 0 to the seed's own time (from
           the moment its handler is in place);
  disk     a file size limit (RLIMIT_FSIZE with SIGXFSZ ignored, as a full
           disk: a write past it fails with EFBIG) drawn below the size of the
           seed's largest output;
  threads  the run with VELTRUM_THREADS=1, 3 and 8 (a seed, or a mutation of
           it), whose outputs must be the same;
  bystander OUT= naming a file of the user (no input, no listing) while the
           model file is cut (anywhere, or after its title), empty or has a
           byte-order mark, or IN= and OUT= of a run swapped (IN= the seed's
           listing, OUT= the model file);
  memory   LEN= drawn from 1,000,000 to 2,147,483,647 words; the peak
           resident memory of the run (wait4) is measured against it;
  missing-folder  a plot, R or saved parameter file in a folder that does not
           exist: status 1 naming the file, the other outputs the seed's;
  weighted-fit  a weighted run (Rasch, 2PL, graded; EAP or MAP) and the same
           data with each case repeated: the same interval fit table;
  scores-len  person scores of 20,000 to 100,000 cases at the LEN= the program
           asks for: status 0, peak within 4 x LEN + 16 MB (not on a sanitized
           build);
  user-page  a user's FILE.HTM and m.html beside a run with OUTPUT=HTML that
           ends, ends on input errors or is interrupted: both kept;
  late-signal  a signal near the end of a run whose OUT= is a user's file:
           interrupted with the file as it was, or status 0 with the listing;
  cluster-without-th, equation-order, constraint-edges, integer-exponent
           two-level sections without TH=, level-2 equations before TH=, a
           fixed value at a parameter domain's edge or beyond, an integer
           keyword in exponent form (within and past the range);
  user-files  a file of the user at every name the run writes (the listing's
           HTML copy, the pages, the plot's side files, an R file) and often at
           OUT=, the run ending as it is, on input errors, with status 1 (a
           SAVE file in a missing folder) or by SIGINT, SIGTERM, SIGHUP or
           SIGPIPE: a run that does not end with 0 keeps OUT=, the HTML copy,
           the pages and the R file, and leaves no file of the user cut;
  dotted-folder  a plot file in a folder whose name holds a dot: its side
           files beside it, the user's files the folder's dot would name kept;
  ending-signal  SIGHUP or SIGPIPE sent, the console's reader gone (standard
           error with it or apart), or a file size limit with SIGXFSZ at its
           default as a shell leaves it: the run ends as SIGINT ends it, or
           with status 1 naming the file, never by the signal itself.
  empty-records  a seed's one-digit data as cases of two records, some of
           them empty: the status, -2 log L and valid sample size of the same
           data in one record a case with those columns blank, and a note;
  line-ends  the data file (and at times the model file) with CR or CR LF
           line ends: the seed's status and -2 log L;
  whole-numbers  comma-separated item parameter files written as R writes
           them (whole numbers without a point): the seed's results and a note;
  message-slips  a newcomer's slip (FROMAT=, an unclosed quote, text before
           the first section, an item list one short, a constraint past the
           items, ESTIMATION=LA without CLASS=, a SIMULATION without SAVE=):
           the status it calls for and the line naming its cause, never the
           message of another cause.
Other runs use VELTRUM_THREADS=--threads (2 by default) and a TMPDIR of their own.

A run is a finding when it
  - ends by a signal it was not sent (signal), or is killed at its time limit
    (time limit);
    at the time limit the script kills the run's process group and removes
    what it left in its TMPDIR and run folder;
  - prints a sanitizer report (sanitizer);
  - changes or removes one of its input files (input changed);
  - ends with status 0 while its listing holds an ERROR line (error with 0);
  - ends with a status the program never gives, or a status other than 0
    without its one line on standard error, or an interruption without
    128 + the signal and its line, or a full disk without status 1 naming
    the file it could not write (status);
  - ends with status 0 and shows a figure as asterisks or a NaN or infinity
    in its listing or any other text output (asterisks, not a number); a
    missing standard error "(*****)" that a note under its table counts, and
    the line of asterisks above the Lagrange-multiplier test's note that
    nothing is released (where groups share parameters), are no figure;
  - leaves a scratch file in its TMPDIR or a cut file (name.veltrum-XXXXXX)
    in the run folder (scratch left);
  - after an interruption or a full disk, or on any thread count, leaves an
    output that differs from the one its unmutated run writes, or one that run
    does not write (partial output, thread difference); the listing and its
    HTML copy are let be, dates and CPU times are not compared;
  - takes OUT= naming an input or output of the run in any spelling without
    the fatal stop (status 1, the file untouched) that the bare name gives
    (OUT= taken);
  - takes a mutation whose input must be refused: a saved parameter file with
    a location or slope outside -100 to 100, a graded item's thresholds out
    of order or equal or a hexadecimal figure, a random slope on a level-1
    covariate of one value, a covariate of -1E308, a case weight that is no
    count or weights adding up past the largest count (wrong input taken), or
    refuses a saved figure of 1.0E-308 (wrong input refused);
  - ends other than with status 2 and "NO ITEM HAS TWO CATEGORIES" when every
    response is in one category, outside a Mokken scale analysis (wrong status), or otherwise than its seed
    for a byte-order mark before the model file (byte-order mark);
  - shows a figure whose three-digit exponent lost its E ("1.0696-120") in a
    text output of a run that ends with 0 (exponent without E);
  - writes a file whose name starts with "." (hidden file written: a file
    named by its extension alone);
  - replaces the bystander file of OUT= in a run that does not end with 0
    (bystander replaced);
  - takes more than twice its LEN= in bytes and --mem-slack MB of resident
    memory at its peak, or ends otherwise than its seed or with status 3 (memory beyond LEN);
The summary at the end gives the runs and statuses by class and the findings
by kind, class and seed; every finding is kept with its files under --keep
(fuzz-findings by default) for replay. The same --seed and --runs give the same
runs (a signal's effect depends on the machine's speed).
"""
import argparse
import concurrent.futures
import hashlib
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EX = os.path.join(ROOT, "examples")
FIX = os.path.join(ROOT, "tests", "fixtures")


def ex(name):
    with open(os.path.join(EX, name), "rb") as f:
        return f.read()


def sub(text, old, new):
    """text with its first old replaced by new; a seed whose text lacks old is a fault of this script."""
    if old not in text:
        raise ValueError("seed text lacks %r" % old)
    return text.replace(old, new, 1)


class Seed:
    def __init__(self, name, model, files, weight=1.0, covariate=None, pf=None, expect=0, weights=None):
        self.name, self.model, self.files, self.weight = name, model, dict(files), weight
        # (first, last) 0-based columns of the case weight (WT=) in the data file
        self.weights = weights
        # the status of the seed as it is: a seed of an input error (2) serves the mutations alone
        self.expect = expect
        # (first, last) 0-based columns of a level-1 covariate with a random slope in the data file
        self.covariate = covariate
        # the saved parameter file this seed scores from (filled from the run of pf[1], saved as pf[0])
        self.pf = pf
        self.time, self.outputs, self.limit, self.rc = None, {}, None, None


def example_seeds():
    """Every shipped example, with the files of examples/ it names."""
    out = []
    for fn in sorted(os.listdir(EX)):
        if not fn.endswith(".inp"):
            continue
        model = ex(fn)
        files = {}
        for name in re.findall(rb"=\s*'([^']+)'", model):
            n = name.decode()
            if os.path.exists(os.path.join(EX, n)):
                files[n] = ex(n)
        if b"MCMC" in model or b"/EQUATE" in model:
            files["xsl.tpl"] = ex("xsl.tpl")
        # The two-level example takes the time of many others: it is run less often.
        out.append(Seed("example " + fn[:-4], model, files, weight=0.3 if fn == "twolevel.inp" else 1.0))
    return out


def slope_data(shift=0, constant=None, scale=None, width=6):
    """The first 10 clusters of the tests' random-slope data (8 items, x in -1..1, 15 cases a
    cluster) with x + shift (or x * scale, or one value for every case) in a field of width 6
    (or width)."""
    lines = []
    with open(os.path.join(FIX, "twolevel", "slope.dat"), "rb") as f:
        for line in f.read().split(b"\n")[:150]:
            if line.strip():
                x = int(line[8:11])
                if scale is not None:
                    field = (b"%.6g" % (x * scale)).upper()
                else:
                    field = b"%d" % (x + shift if constant is None else constant)
                lines.append(line[:8] + field.rjust(width) + line[11:15])
    return b"\n".join(lines) + b"\n"


def weighted_data(text, width=11):
    """The data lines with a case weight of 0 to 4 (a fixed order) in a field of width appended."""
    lines = [x for x in text.split(b"\n") if x.strip()]
    return b"".join(x + (b"%d" % ((i * 7 + 3) % 5)).rjust(width) + b"\n" for i, x in enumerate(lines))


def weighted_model(model, nvar, fmt):
    """The model of nvar variables read by FORMAT=(fmt) with the case weight after them (WT=)."""
    m = sub(model, b"VARIABLES=%d;" % nvar, b"VARIABLES=%d;" % (nvar + 1))
    return sub(m, b"FORMAT=(%s);" % fmt, b"FORMAT=(%s,F11.0);\nWT=ITEM%d;" % (fmt, nvar + 1))


def seeds():
    demo, threepl, graded = ex("demo.inp"), ex("threepl.inp"), ex("graded.inp")
    twolevel = ex("twolevel.inp")
    files_demo = {"demo.dat": ex("demo.dat")}
    files_3pl = {"threepl.dat": ex("threepl.dat")}
    # The first 300 pupils (18 schools) of the two-level example, on a coarse grid.
    files_2l = {"twolevel.dat": b"\n".join(ex("twolevel.dat").split(b"\n")[:300]) + b"\n"}
    twolevel = sub(sub(twolevel, b"CASES=990;", b"CASES=300;"), b"SE=YES;", b"Q=(4,7);")
    files_gr = {"graded.dat": ex("graded.dat")}
    files_dif = {"dif.dat": ex("dif.dat")}
    # Two hundred cases of the graded example: the resampling and Monte-Carlo seeds stay short.
    small_gr = {"graded.dat": b"\n".join(ex("graded.dat").split(b"\n")[:200]) + b"\n"}
    graded200 = sub(graded, b"CASES=1000;", b"CASES=200;")
    forms = {"formx.par": ex("formx.par"), "formy.par": ex("formy.par"), "xsl.tpl": ex("xsl.tpl")}
    slope_model = (b"/TITLE\nrandom slope on a level-1 covariate\n/SPECIFICATION\nDATA='slope.dat';\nVARIABLES=10;\n"
                   b"CASES=150;\nFORMAT=(8F1.0,F6.0,F4.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\n"
                   b"BINARY=ITEM1-ITEM8;\nPA=RA;\nTH=B0+B1*ITEM9;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n"
                   b"/VARIANCES\nU0,U1=*;\n/TECHNICAL\nQ=(4,7);\n/END\n")
    pf_model = sub(graded200, b"TRAIT=EAP;", b"TRAIT=EAP;\nPF='saved.par';")
    pf_model = sub(pf_model, b"/SAVE\nFILE='graded.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n", b"")
    s = example_seeds() + [
        Seed("threepl eigen eap", threepl.replace(b"/TECHNICAL", b"/FACTOR\nEIGEN=5;\n/TECHNICAL")
             .replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\nTRAIT=EAP;"), files_3pl, expect=2),
        Seed("threepl eigen 1", threepl.replace(b"/TECHNICAL", b"/FACTOR\nMATRIX=CO;\nEIGEN=1.0;\n/TECHNICAL"),
             files_3pl),
        Seed("twolevel variances u0", sub(twolevel, b"ESTIMATION=MML;", b"ESTIMATION=MML;\n/VARIANCES\nU0=*;"),
             files_2l, weight=0.2),
        Seed("twolevel variances absent u1",
             sub(twolevel, b"ESTIMATION=MML;", b"ESTIMATION=MML;\n/VARIANCES\nU0,U1=*;"), files_2l, weight=0.2,
             expect=2),
        Seed("twolevel variances no u0", sub(sub(twolevel, b"B0=G00+U0;", b"B0=G00;"), b"ESTIMATION=MML;",
                                             b"ESTIMATION=MML;\n/VARIANCES\nU0=*;"), files_2l, weight=0.2,
             expect=2),
        Seed("random slope x", slope_model, {"slope.dat": slope_data()}, covariate=(8, 14), weight=0.5),
        Seed("random slope x+1000", slope_model, {"slope.dat": slope_data(1000)}, covariate=(8, 14), weight=0.5),
        Seed("random slope x+3000", slope_model, {"slope.dat": slope_data(3000)}, covariate=(8, 14), weight=0.5),
        Seed("random slope, constant x", slope_model, {"slope.dat": slope_data(constant=1000)}, weight=0.2,
             expect=2),
        # Two-level seeds with a DIF section, with PA=2P, and with the covariate coded near 0
        # (x * 1e-12) and far below it (x - 1e6, in a field of 8).
        Seed("random slope, dif section", sub(slope_model, b"/VARIANCES", b"/DIF\nTEST=SI;\n/VARIANCES"),
             {"slope.dat": slope_data()}, covariate=(8, 14), weight=0.3),
        Seed("random slope 2p", sub(slope_model, b"PA=RA;", b"PA=2P;"), {"slope.dat": slope_data()},
             covariate=(8, 14), weight=0.3),
        Seed("random slope x*1e-12", slope_model, {"slope.dat": slope_data(scale=1e-12)}, covariate=(8, 14),
             weight=0.3),
        Seed("random slope x-1e6, eap", sub(sub(slope_model, b"F6.0", b"F8.0"), b"ESTIMATION=MML;",
                                           b"ESTIMATION=MML;\nTRAIT=EAP;"),
             {"slope.dat": slope_data(-1000000, width=8)}, covariate=(8, 16), weight=0.3),
        # Data generated by a SIMULATION section of categories, dimensions and a true-value table.
        Seed("simulation generated", b"/TITLE\ngenerated\n/SPECIFICATION\nVARIABLES=3;\nCASES=200;\n/MODEL\n"
             b"GRADED=ALL;\nESTIMATION=MML;\n/SIMULATION\nREPLICATION=2;\nSEED=5;\nCATEGORY=2;\nDIMENSION=1;\n"
             b"TRUE=1.0,0.5,0.0,2P,1.2,-0.3,0.0,2P,0.8,0.1,0.0,2P;\n/END\n", {}, weight=0.5),
        Seed("pf eap", pf_model, dict(small_gr), pf=("saved.par", "example graded")),
        Seed("pf ml", sub(pf_model, b"TRAIT=EAP;", b"TRAIT=ML;"), dict(small_gr), pf=("saved.par", "example graded")),
        Seed("pf map", sub(pf_model, b"TRAIT=EAP;", b"TRAIT=MAP;\nTO=YES;"), dict(small_gr),
             pf=("saved.par", "example graded")),
        Seed("equate", ex("equate.inp"), forms),
        Seed("bootstrap report", sub(demo, b"/END", b"/SIMULATION\nTYPE=BOOT(200);\nREPLICATION=12;\nSEED=9;\n"
                                     b"SAVE=SEPARATE;\n/END"), files_demo),
        Seed("bootstrap graded", sub(graded200, b"/TECHNICAL", b"/SIMULATION\nTYPE=BOOT(100);\nREPLICATION=3;\n"
                                     b"SEED=9;\nSAVE=SEPARATE;\n/TECHNICAL").replace(b"SE=YES;", b"IT=30;"), small_gr),
        Seed("jackknife", sub(sub(demo, b"CASES=500;", b"CASES=30;"), b"/END",
                              b"/SIMULATION\nTYPE=JACKKNIFE;\nREPLICATION=3;\nSEED=9;\n/END"), files_demo),
        Seed("ratingscale plot", sub(ex("ratingscale.inp"), b"ESTIMATION=MML;", b"ESTIMATION=MML;\nPL='rs.plt';"),
             {"gpc.dat": ex("gpc.dat")}),
        Seed("item dif binary", sub(sub(demo, b"ESTIMATION=MML;", b"ESTIMATION=MML;\n/DIF\nTEST=SI;\nAN=ITEM1-ITEM3;"),
                                    b"FORMAT=(10F1.0);", b"FORMAT=(10F1.0);\nGROUP=ITEM10;"), files_demo),
        Seed("item dif nominal", sub(sub(ex("dif.inp"), b"BINARY=ALL;\nPA=2P;", b"NR=ALL;"), b"TEST=MH;",
                                     b"TEST=SI;"), files_dif),
        Seed("item dif ratingscale", sub(sub(ex("dif.inp"), b"BINARY=ALL;\nPA=2P;", b"RS=ALL;"), b"TEST=MH;",
                                         b"TEST=SI;"), files_dif),
        Seed("mcmc save plot", sub(sub(ex("mcmc.inp"), b"BURNIN=300;", b"BURNIN=100;\nPL='mc.plt';"), b"/END",
                                   b"/SAVE\nFILE='mc.sav';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n/END"),
             {"ogive.dat": ex("ogive.dat"), "xsl.tpl": ex("xsl.tpl")}),
        Seed("mcem save plot", sub(sub(ex("mcem.inp"), b"CASES=1000;", b"CASES=200;"), b"/END",
                                   b"/SAVE\nFILE='mcem.sav';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n/END")
             .replace(b"SEED=4711;", b"SEED=4711;\nPLOT='mcem.plt';"), small_gr),
    ]
    # Classical item analysis with its R code and side file, the HTML copy of the listing, item
    # fit and local dependence of scored persons, and the Lagrange-multiplier DIF test.
    s.append(Seed("classical, html copy, local dependence",
                  sub(sub(demo, b"FORMAT=(10F1.0);", b"FORMAT=(10F1.0);\nOUTPUT=HTML;"), b"/END",
                      b"/STATISTICS\nCO=YES;\nQU=YES;\nDI=FULL;\n/PRINT\nROUT='classical.r';\nRJ;\n"
                      b"/TECHNICAL\nLD=PH;\n/END").replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\nTRAIT=ML;\nTO=YES;"),
                  files_demo))
    for ld in (b"CH", b"Q3"):
        s.append(Seed("local dependence %s" % ld.decode(), sub(sub(demo, b"ESTIMATION=MML;", b"ESTIMATION=MML;\nTRAIT=EAP;"),
                                                               b"/END", b"/TECHNICAL\nLD=%s;\n/END" % ld), files_demo))
    s.append(Seed("dif lagrange multiplier", sub(ex("dif.inp"), b"TEST=MH;\n", b""), files_dif))
    # Each optimiser, on the demonstration data and with a Ramsay curve.
    for opt in (1, 2, 3, 7):
        s.append(Seed("opt %d" % opt, sub(demo, b"/END", b"/TECHNICAL\nOPT=%d;\nSE=YES;\n/END" % opt), files_demo))
        s.append(Seed("ramsay opt %d" % opt, sub(sub(demo, b"ESTIMATION=MML;", b"ESTIMATION=MML;\nBS=3;\nKN=5;"),
                                                b"/END", b"/TECHNICAL\nOPT=%d;\nIT=1000;\n/END" % opt), files_demo))
    # A DIF section in a model of one group (no test to make), on the PSQP seed, CRLF line ends.
    s.append(Seed("dif one group opt 3, crlf",
                  sub(demo, b"/MODEL", b"/DIF\n/MODEL").replace(b"/END", b"/TECHNICAL\nOPT=3;\n/END")
                  .replace(b"\n", b"\r\n"), files_demo))
    s.append(Seed("covariate opt 3", sub(ex("covariate.inp"), b"/END", b"/TECHNICAL\nOPT=3;\n/END"),
                  {"covariate.dat": ex("covariate.dat")}, weight=0.5, covariate=(8, 15)))
    s.append(Seed("twogroup opt 7", sub(ex("twogroup.inp"), b"/END", b"/TECHNICAL\nOPT=7;\n/END"),
                  {"twogroup.dat": ex("twogroup.dat")}))
    # Case weights (WT=): frequencies of a one-level MML run with scores, of the polychoric stage,
    # of a multiple-group run with the Mantel-Haenszel test, and a run that counts them in the
    # correlations alone (a person covariate).
    s.append(Seed("weighted eap", weighted_model(sub(demo, b"ESTIMATION=MML;", b"ESTIMATION=MML;\nTRAIT=EAP;\nTO=YES;"),
                                                 10, b"10F1.0"), {"demo.dat": weighted_data(ex("demo.dat"))},
                  weights=(10, 21)))
    s.append(Seed("weighted factor", weighted_model(ex("factor.inp"), 8, b"8F1.0"),
                  {"factor.dat": weighted_data(ex("factor.dat"))}, weights=(8, 19)))
    s.append(Seed("weighted dif", weighted_model(ex("dif.inp"), 11, b"11F1.0"),
                  {"dif.dat": weighted_data(ex("dif.dat"))}, weights=(11, 22)))
    s.append(Seed("weighted covariate", weighted_model(ex("covariate.inp"), 9, b"8F1.0,F7.3"),
                  {"covariate.dat": weighted_data(ex("covariate.dat"))}, weights=(15, 26), weight=0.5))
    names = [x.name for x in s]
    assert len(names) == len(set(names)), "two seeds of one name"
    return s


HOSTILE = [
    b"VARIABLES=0;", b"VARIABLES=2147483647;", b"CASES=0;", b"CASES=99999999999;", b"FACTORS=26;",
    b"/TECHNICAL", b"Q=(4,150);", b"IT=0;", b"DATA='';", b"DATA='m.inp';", b"PL='m.inp';", b"/SAVE",
    b"FI='m.inp';CO=PA;", b"TR=EAP;", b"TR=ML;", b"/FACTOR", b"EIGEN=5;", b"EIGEN=0.5;", b"EIGEN=1E308;",
    b"MATRIX=CO;", b"MATRIX=FIML;", b"ESTIMATION=MCMC;", b"ESTIMATION=MCEM;", b"GROUPS=2;", b"/VARIANCES",
    b"U0=*;", b"U1=*;", b"U0,U1=*;", b"U2147483647=*;", b"U0=0.5;", b"/SIMULATION", b"REPLICATION=1;",
    b"REPLICATION=2147483647;", b"TYPE=BOOT;", b"TYPE=JACKKNIFE;", b"TYPE=BOOT(3);", b"SAVE=SEPARATE;",
    b"DIGITS=8;", b"DIGITS=9;", b"DIGITS=0;", b"PF='m.out';", b"PF='/dev/null';", b"XF='m.out';",
    b"XF='m.inp';", b"PL='p.plt';", b"B0=G00;", b"B0=G00+U0+U1;", b"TH=B0,B1;", b"SE=YES;",
    b"/DIF", b"TEST=SI;", b"TEST=MH;", b"CONVERGENCE=1E308;", b"LOADING=1E308;",
    b"OPT=1;", b"OPT=2;", b"OPT=3;", b"OPT=7;", b"BS=3;", b"KN=5;", b"NR=ALL;", b"RS=ALL;", b"PV=YES;",
    b"TO=YES;", b"ITERATIONS=99999999;", b"PF='m.out.par';", b"OUTPUT=HTML;",
    # An empty file name in every statement that takes one: never a file named by its extension.
    b"PL='';", b"PLOT='';", b"PF='';", b"FILE='';", b"ROUT='';", b"XF='';", b"YF='';", b"/PRINT", b"/EQUATE",
    b"WT=ITEM1;", b"CATEGORY=2147483647;", b"DIMENSION=2147483647;", b"CATEGORY=-2147483648;",
]
NUMBERS = [b"99999999999999999999", b"2147483648", b"-7", b"0", b"-2147483649", b"1E308", b"0.0000001",
           b"65536", b"-1E308", b"NaN", b"1E30", b"5000"]
# The integer limits and the largest doubles of both signs, put into a count or value of a statement.
LIMITS = [b"2147483647", b"2147483646", b"-2147483648", b"-2147483647", b"1E308", b"-1E308"]
# Item parameters no calibration gives: PF= must refuse a saved file that holds one.
IMPLAUSIBLE = [b"1E308", b"-1E308", b"1E30", b"5000", b"-5000"]


def mutate(rng, text, kind):
    lines = text.split(b"\n")
    if kind == 0 and text:
        at = rng.randrange(len(text))
        return text[:at], "truncated at %d" % at
    if kind == 1:
        i = rng.randrange(len(lines))
        lines.insert(i, lines[i])
        return b"\n".join(lines), "line %d duplicated" % (i + 1)
    if kind == 2:
        i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
        return b"\n".join(lines), "lines %d and %d swapped" % (i + 1, j + 1)
    if kind == 3:
        i = rng.randrange(len(lines))
        del lines[i]
        return b"\n".join(lines), "line %d dropped" % (i + 1)
    if kind == 4:
        spans = [m.span() for m in re.finditer(rb"\d+(\.\d+)?", text)]
        n = rng.choice(NUMBERS)
        if not spans:
            return text + n, "number appended"
        a, b = rng.choice(spans)
        return text[:a] + n + text[b:], "a number replaced by %s" % n.decode()
    if kind == 5 and text:
        r = bytearray(text)
        k = 1 + rng.randrange(12)
        for _ in range(k):
            r[rng.randrange(len(r))] = rng.randrange(256)
        return bytes(r), "%d binary bytes" % k
    if kind == 6:
        return text.replace(b"\n", b"\r\n"), "CRLF line ends"
    if kind == 7:
        return text.replace(b"\n", b"\r"), "CR line ends"
    if kind == 8:
        h = rng.choice(HOSTILE)
        i = rng.randrange(len(lines) + 1)
        lines.insert(i, h)
        return b"\n".join(lines), '"%s" inserted before line %d' % (h.decode(), i + 1)
    if kind == 10:
        # A number of a statement (after =, a comma or a parenthesis) made an integer limit or 1e308.
        spans = [m.span() for m in re.finditer(rb"(?<=[=,(])-?\d+(\.\d+)?(?=[;,)\s])", text)]
        counts = [m.span() for m in re.finditer(rb"(?<==)-?\d+(\.\d+)?(?=;)", text)]
        if counts and rng.random() < 0.7:
            spans = counts  # more often the whole value of a statement: a count or a setting
        if spans:
            a, b = rng.choice(spans)
            n = rng.choice(LIMITS)
            return text[:a] + n + text[b:], "a statement's number made %s" % n.decode()
    if kind == 11:
        return b"\xef\xbb\xbf" + text, "a UTF-8 byte-order mark put before it"
    if kind == 12:
        names = [m.span() for m in re.finditer(rb"(?<==')[^'\n]*(?=')", text)]
        if names:
            a, b = rng.choice(names)
            return text[:a] + text[b:], "the file name %s made empty" % text[a:b].decode("latin-1")
    i = rng.randrange(len(lines))
    lines[i] += (lines[i][-1:] or b"9") * 3000
    return b"\n".join(lines), "line %d made long" % (i + 1)


KINDS = 13


def implausible_parameter(rng, text):
    """A location or slope of one item row of a saved parameter file replaced by an implausible value."""
    lines = text.split(b"\n")
    rows = []
    for i, line in enumerate(lines[3:], 3):
        f = line.split()
        if f == [b"0", b"0", b"0"] or (len(f) == 3 and f[0] in (b"2", b"3") and i > 3 and b"." not in line):
            break  # the end line, or the line of a Hessian or groups block
        if len(f) > 2 and b"." not in f[0] and b"." not in f[1]:
            rows.append(i)
    if not rows:
        return None
    i = rng.choice(rows)
    spans = [m.span() for m in re.finditer(rb"-?\d+\.\d+", lines[i])]
    if not spans:
        return None  # a row an earlier mutation left without a figure
    a, b = rng.choice(spans)
    v = rng.choice(IMPLAUSIBLE)
    lines[i] = lines[i][:a] + v + lines[i][b:]
    return b"\n".join(lines), "item row %d: a parameter replaced by %s" % (i + 1, v.decode())


def covariate_mutation(rng, text, cols, constant, extreme=None):
    """The covariate (columns cols) shifted far from 0, or one value for every case, or (extreme)
    one case's value made that number (1E308 or -1E308)."""
    a, b = cols
    width = b - a
    shift = rng.choice([1000, 3000, -3000])
    value = rng.choice([1000, 0, 1])
    lines = text.split(b"\n")
    if extreme is not None:
        rows = [i for i, line in enumerate(lines) if len(line) >= b]
        i = rng.choice(rows) if rows else 0
        if rows:
            lines[i] = lines[i][:a] + extreme.rjust(width) + lines[i][b:]
        return b"\n".join(lines), "case %d's covariate made %s" % (i + 1, extreme.decode())
    out = []
    for line in lines:
        if len(line) >= b:
            try:
                x = value if constant else float(line[a:b]) + shift
            except ValueError:
                out.append(line)
                continue
            line = line[:a] + (b"%*d" % (width, x) if x == int(x) else b"%*.3f" % (width, x))[-width:] + line[b:]
        out.append(line)
    what = ("the covariate made %d for every case" % value if constant
            else "the covariate shifted by %+d" % shift)
    return b"\n".join(out), what


# Case weights no count of cases can be (the run must refuse them), and weights it takes.
BAD_WEIGHTS = [b"-1", b"2.5", b"2147483648", b"-1E308", b"-2147483648"]
GOOD_WEIGHTS = [b"0", b"2147483647", b"1000000", b"", b"1E30", b"1E308"]


def weight_mutation(rng, text, cols):
    """One case's weight (columns cols) made a weight no count can be (refused: True), or every
    weight made 0 (no case counted: refused) or 1000000, or two weights made 2000000000 (their sum
    past the largest count: refused), or one case's weight made a weight the run takes (0, the
    largest count, blank, missing)."""
    a, b = cols
    lines = text.split(b"\n")
    rows = [i for i, line in enumerate(lines) if len(line) >= b]
    if not rows:
        return text, "no weight to change", False
    v = rng.random()
    if v < 0.15:
        k = rng.choice([b"0", b"1000000"])
        out = [line[:a] + k.rjust(b - a) + line[b:] if len(line) >= b else line for line in lines]
        return b"\n".join(out), "every case weight made %s" % k.decode(), k == b"0"
    if v < 0.3:
        for i in rng.sample(rows, min(2, len(rows))):
            lines[i] = lines[i][:a] + b"2000000000".rjust(b - a) + lines[i][b:]
        return b"\n".join(lines), "two case weights made 2000000000", len(rows) >= 2
    i = rng.choice(rows)
    bad = v < 0.7
    w = rng.choice(BAD_WEIGHTS if bad else GOOD_WEIGHTS)
    lines[i] = lines[i][:a] + w.rjust(b - a) + lines[i][b:]
    return b"\n".join(lines), "case %d's weight made '%s'" % (i + 1, w.decode()), bad


def saved_rows(text):
    """The item rows of a saved parameter file: (line index, model code, categories, spans of its figures)."""
    lines = text.split(b"\n")
    rows = []
    for i, line in enumerate(lines[3:], 3):
        f = line.split()
        if f == [b"0", b"0", b"0"] or (len(f) == 3 and f[0] in (b"2", b"3") and i > 3 and b"." not in line):
            break
        if len(f) > 2 and b"." not in f[0] and b"." not in f[1]:
            rows.append((i, f[0], int(f[1]), [m.span() for m in re.finditer(rb"-?\d+\.\d+", line)]))
    return lines, rows


def saved_file_mutation(rng, text):
    """A graded item's thresholds put out of order or made equal (to be refused), a threshold
    written as a hexadecimal number (to be refused), or a slope of 1E-308 (to be read).
    Returns (text, what, refused) or None."""
    lines, rows = saved_rows(text)
    graded = [r for r in rows if r[1] == b"4" and r[2] >= 3 and len(r[3]) >= r[2] - 1]
    if not graded:
        return None
    i, _, ncat, spans = rng.choice(graded)
    line = lines[i]

    def put(text, span, v):  # v right-aligned in the 14 columns its field ends with
        return text[:span[1] - 14] + v.rjust(14) + text[span[1]:]
    how = rng.choice(["swap", "equal", "hex", "tiny"])
    if how in ("swap", "equal"):
        k = rng.randrange(ncat - 2)
        v1, v2 = (line[a:b] for a, b in spans[k:k + 2])
        lines[i] = put(put(line, spans[k], v2 if how == "swap" else v1), spans[k + 1], v1)
        return b"\n".join(lines), "item row %d: thresholds %d and %d %s" % (
            i + 1, k + 1, k + 2, "swapped" if how == "swap" else "made equal"), True
    v = b"0x1p-1" if how == "hex" else b"1.0E-308"
    lines[i] = put(line, spans[0] if how == "hex" else spans[min(ncat - 1, len(spans) - 1)], v)
    return b"\n".join(lines), "item row %d: %s written %s" % (
        i + 1, "a threshold" if how == "hex" else "a slope", v.decode()), how == "hex"


SAN = re.compile(rb"Sanitizer|runtime error:")
# An error report of the listing ("*** ERROR ***", "ERROR:", "ERROR OPENING"),
# not a heading with the word ERRORS in it.
ERROR_LINE = re.compile(rb"^.*(\*\s*ERROR\b|\bERROR\s*:|\bERROR OPENING\b|\bERROR\s*\*).*$", re.M)
REASONS = {1: b"fatal error", 2: b"input errors", 3: b"memory shortfall"}
# A figure too wide for its field: four asterisks or more (the factor analysis's
# scree bars, a row number, an eigenvalue and a bar, are no figure).
ASTERISKS = re.compile(rb"\*{4,}")
SCREE = re.compile(rb"^\s*\d+\s+\S+\s+\*+\s*$")
# The line the Lagrange-multiplier DIF test draws above its note that nothing is
# released: no figure where groups share parameters; a model of one group has
# none to test, and the line there stands for a test never made.
LM_RULE = b"     ************"
LM_NONE = b"          NONE OF THE FREE PARAMETERS IS DROPPED IN THIS PROCESS."
ONE_GROUP = b" DIF ONLY WORKS IN MULTIPLE GROUP MODEL"
NOT_A_NUMBER = re.compile(rb"(?<![A-Za-z_])(nan|inf|infinity)(?![A-Za-z_.])", re.I)
# A figure whose exponent of three digits lost its E ("1.0696-120", read back as 1.0696).
NO_E = re.compile(rb"(?<![\w.])[-+]?\d+\.\d+[-+]\d{3}(?![\w.])")
# Lines of the listing and the reports that change from run to run.
VOLATILE = re.compile(rb"^.*(Execution begins at|Execution ends|CPU time|today is|[Tt]ime =|seconds|"
                      rb"\d\d:\d\d:\d\d|\d{4}/\d\d/\d\d).*$", re.M)
BINARY_ENDINGS = (".pvb", ".tmp", ".sav.pvb")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def normalised(data):
    return VOLATILE.sub(b"", data)


def is_text(name, data):
    return not name.lower().endswith(BINARY_ENDINGS) and b"\0" not in data[:65536]


def listing_family(fn):
    """The listing, its HTML copy and its side file: kept in part after a stop, by design."""
    return fn in ("m.out", "m.HTM", "m.RJM") or fn.startswith("m.out.")


def bad_figures(files, inputs):
    """The first figure shown as asterisks, NaN or infinity in the text outputs of a run."""
    # The echo of the inputs: a line of any input file, and a line that holds the start of a
    # longer line of the model file (a title with the page number before it, cut to its width).
    echo = set()
    for data in inputs.values():
        for line in data.replace(b"\r", b"\n").split(b"\n"):
            if line.strip():
                echo.add(line.strip())
    model = [x.strip() for x in inputs.get("m.inp", b"").replace(b"\r", b"\n").split(b"\n")
             if len(x.strip()) > 8]
    for fn in sorted(files):
        data = files[fn]
        if not is_text(fn, data):
            continue
        # A statistic that has no value (Mokken's H of an item without variance, a local
        # dependence index of too few cases) prints as NaN with a note that names it.
        explained = b"NOT A NUMBER (NaN)" in data
        # A location without a standard error (a singular information matrix, a group of one
        # case) shows "(*****)" in place of it, and a note under the table counts them.
        no_se = b"HAVE NO STANDARD ERROR (*****)" in data
        lines = data.split(b"\n")
        for k, line in enumerate(lines):
            s = line.strip()
            if (line.rstrip(b"\r") == LM_RULE and k + 1 < len(lines) and lines[k + 1].rstrip(b"\r") == LM_NONE
                    and ONE_GROUP not in data):
                continue
            if s in echo or any(len(s) > 8 and s in e or e[:40] in s for e in model):
                continue  # the echo of the model file or the data
            numbered = re.match(rb"\d+\s+(.*)$", s)
            if numbered and numbered.group(1).strip() in echo:
                continue  # a line of the model file after its number
            if ASTERISKS.search(line.replace(b"(*****)", b"") if no_se else line) and not SCREE.match(line):
                return "asterisks in %s: %s" % (fn, s[:90].decode("latin-1"))
            m = NOT_A_NUMBER.search(line)
            if m and re.search(rb"NOT (A NUMBER|NUMBERS) \(NaN\)", line):
                m = None  # the words of a note that names figures which are not numbers
            if m and not explained:
                return "not a number in %s: %s" % (fn, s[:90].decode("latin-1"))
            if NO_E.search(line):
                return "exponent without E in %s: %s" % (fn, s[:90].decode("latin-1"))
    return None


class Run:
    """One program run in a folder of its own: run/ is the current folder, tmp/ its TMPDIR."""

    def __init__(self, files):
        self.top = tempfile.mkdtemp(prefix="vtfuzz-")
        self.dir = os.path.join(self.top, "run")
        self.tmp = os.path.join(self.top, "tmp")
        os.makedirs(self.dir)
        os.makedirs(self.tmp)
        for fn, data in files.items():
            with open(os.path.join(self.dir, fn), "wb") as f:
                f.write(data)
        self.inputs = dict(files)

    def environment(self, args, threads=None):
        return dict(os.environ, TMPDIR=self.tmp, VELTRUM_THREADS=str(threads or args.threads),
                    ASAN_OPTIONS="halt_on_error=1:detect_leaks=0",
                    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")

    def start(self, args, out="m.out", threads=None, fsize=None, inp="m.inp", len_words=20000000, wrap=(),
              shell_signals=False):
        """shell_signals: the signals at their defaults as a shell gives them (SIGXFSZ among them,
        also under a file size limit)."""
        env = self.environment(args, threads)

        cmd = list(wrap) + [args.bin, "IN=" + inp, "OUT=" + out, "LEN=%d" % len_words]
        if fsize is not None:
            # A full disk: no file may grow past fsize 512-byte blocks, and SIGXFSZ (which this
            # interpreter ignores, and a child keeps ignored when the signals are not restored)
            # does not end the run, so that the write fails with EFBIG as on a full disk.
            cmd = ["/bin/sh", "-c", 'ulimit -f "$0" && exec "$@"', str(fsize)] + cmd
        self.t0 = time.monotonic()
        self.p = subprocess.Popen(cmd, cwd=self.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True,
                                  restore_signals=fsize is None or shell_signals)
        self.out_chunks, self.err_chunks = [], []
        self.readers = [threading.Thread(target=self._drain, args=(self.p.stdout, self.out_chunks), daemon=True),
                        threading.Thread(target=self._drain, args=(self.p.stderr, self.err_chunks), daemon=True)]
        for t in self.readers:
            t.start()

    @staticmethod
    def _drain(stream, chunks):
        for chunk in iter(lambda: stream.read(65536), b""):
            chunks.append(chunk)

    def finish(self, limit):
        """Waits for the run; at its time limit kills its process group. Returns the status (-999: killed)."""
        self.limit = limit
        self.maxrss = 0
        try:
            rc = self.wait4(limit)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.p.wait()
            rc = -999
            # What the killed run left is no finding of its own: its scratch and cut files go.
            for fn in os.listdir(self.tmp):
                os.remove(os.path.join(self.tmp, fn))
        self.elapsed = time.monotonic() - self.t0
        for t in self.readers:
            t.join()
        self.stdout, self.stderr = b"".join(self.out_chunks), b"".join(self.err_chunks)
        return rc

    def wait4(self, limit):
        """Waits for the program by wait4, which gives its peak resident memory (self.maxrss, bytes)."""
        while True:
            if self.p.returncode is not None:
                return self.p.returncode  # reaped already (a signal run waits for its delay first)
            try:
                pid, status, usage = os.wait4(self.p.pid, os.WNOHANG)
            except ChildProcessError:
                return self.p.wait()
            if pid == self.p.pid:
                self.maxrss = usage.ru_maxrss * 1024
                self.p.returncode = os.waitstatus_to_exitcode(status)
                return self.p.returncode
            if time.monotonic() - self.t0 > limit:
                raise subprocess.TimeoutExpired(self.p.args, limit)
            time.sleep(0.01)

    def run(self, args, limit, **kw):
        self.start(args, **kw)
        return self.finish(limit)

    def outputs(self):
        """The files of the run folder that are no inputs, by name."""
        out = {}
        for fn in os.listdir(self.dir):
            p = os.path.join(self.dir, fn)
            if fn not in self.inputs and os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    out[fn] = f.read()
        return out

    def common_checks(self, rc, found, expect_status=True):
        if rc == -999:
            found.append("time limit (no end in %.0f s)" % self.limit)
        elif rc < 0:
            found.append("signal %d" % -rc)
        elif expect_status and rc not in (0, 1, 2, 3):
            found.append("status %d" % rc)
        if SAN.search(self.stdout) or SAN.search(self.stderr):
            found.append("sanitizer")
        for fn, data in self.inputs.items():
            p = os.path.join(self.dir, fn)
            if not os.path.exists(p) or open(p, "rb").read() != data:
                found.append("input changed (%s)" % fn)
        if rc != -999:
            left = os.listdir(self.tmp)
            if left:
                found.append("scratch left in TMPDIR (%s)" % ", ".join(sorted(left))[:120])
            cut = [fn for fn in os.listdir(self.dir) if ".veltrum-" in fn or ".part-" in fn]
            if cut:
                found.append("scratch left in the run folder (%s)" % ", ".join(sorted(cut))[:120])
            hidden = [fn for fn in os.listdir(self.dir) if fn.startswith(".") and fn not in self.inputs]
            if hidden:
                found.append("hidden file written (%s)" % ", ".join(sorted(hidden))[:120])
        if rc in REASONS and not self.stderr.startswith(b"veltrum: " + REASONS[rc]):
            found.append("status %d without its standard-error line" % rc)

    def listing_checks(self, rc, found, listing="m.out"):
        p = os.path.join(self.dir, listing)
        if rc != 0 or not os.path.exists(p):
            return
        with open(p, "rb") as f:
            m = ERROR_LINE.search(f.read())
        if m:
            found.append("error with 0: " + m.group(0).strip()[:100].decode("latin-1"))
        bad = bad_figures(self.outputs(), self.inputs)
        if bad:
            found.append(bad)

    def keep(self, args, k, cls, seed, what, rc, found):
        if not (found and args.keep):
            return
        dest = os.path.join(args.keep, "run%06d" % k if k >= 0 else "seed " + seed.name)
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(self.top, dest, symlinks=True)
        with open(os.path.join(dest, "WHAT.txt"), "w") as f:
            f.write("class: %s\nseed run: %s\nwhat: %s\nstatus: %d\nfindings: %s\n"
                    "replay: cd run && TMPDIR=../tmp %s IN=m.inp OUT=m.out LEN=20000000\n--- stderr\n%s\n"
                    "--- stdout tail\n%s\n" %
                    (cls, seed.name, what, rc, "; ".join(found), args.bin, self.stderr.decode("latin-1")[-3000:],
                     self.stdout.decode("latin-1")[-3000:]))

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)


def differences(outputs, reference, skip_listing):
    """Files of outputs that differ from the reference run's or that it does not write."""
    bad = []
    for fn, data in sorted(outputs.items()):
        if skip_listing and listing_family(fn):
            continue
        if fn not in reference:
            bad.append(fn + " (not written by the whole run)")
        elif normalised(data) != normalised(reference[fn]):
            bad.append(fn + " (%d bytes, the whole run's %d)" % (len(data), len(reference[fn])))
    return bad


def results_apart_from_echo(outputs):
    """The outputs but the listing, its HTML copy and the report, which echo the model file."""
    return {fn: d for fn, d in outputs.items() if not listing_family(fn) and not fn.endswith(".html")}


def seed_files(seed):
    files = dict(seed.files)
    files["m.inp"] = seed.model
    return files


# ----- the classes of runs -----

def run_plain(args, seed):
    """The seed as it is: its time, its outputs, and the output checks."""
    r = Run(seed_files(seed))
    try:
        rc = r.run(args, args.plain_limit)
        found = []
        r.common_checks(rc, found)
        if rc != seed.expect:
            found.append("seed run ends with status %d, not %d" % (rc, seed.expect))
        r.listing_checks(rc, found)
        seed.time, seed.outputs, seed.rc = r.elapsed, r.outputs(), rc
        seed.limit = max(args.min_limit, args.limit_factor * r.elapsed)
        r.keep(args, -1, "plain", seed, "the seed as it is", rc, found)
        return rc, found
    finally:
        r.close()


def case_mutate(args, seed, rng):
    files = seed_files(seed)
    what, expect_refusal = [], None
    pf = seed.pf[0] if seed.pf else None
    same_run = tiny = one_category = weighted = False
    n_mut = 1 + (rng.random() < 0.2)
    for _ in range(n_mut):
        u = rng.random()
        if pf and u < 0.25:
            m = implausible_parameter(rng, files[pf]) if u < 0.12 else saved_file_mutation(rng, files[pf])
            if m and len(m) == 2:
                files[pf], w = m
                what.append("%s: %s" % (pf, w))
                expect_refusal = "a saved parameter outside -100 to 100"
                continue
            if m:
                files[pf], w, refused = m
                what.append("%s: %s" % (pf, w))
                if refused:
                    expect_refusal = "a graded item's thresholds out of order or a hexadecimal number"
                else:
                    tiny = True
                continue
        if seed.covariate and u < 0.3:
            data = [f for f in seed.files if f.endswith(".dat")][0]
            v = rng.random()
            constant = v < 0.35 and seed.name.startswith("random slope")
            extreme = rng.choice([b"1E308", b"-1E308"]) if v > 0.7 else None
            files[data], w = covariate_mutation(rng, files[data], seed.covariate, constant, extreme)
            what.append("%s: %s" % (data, w))
            if constant:
                expect_refusal = "a random slope on a covariate of one value"
            if extreme == b"-1E308":
                expect_refusal = "a covariate of -1E308"
            continue
        # One weight mutation a run: a second could undo the first (a weight made
        # 2147483647 after every weight was made 0), and the refusal due is that of one.
        if seed.weights and u < 0.4 and not weighted:
            weighted = True
            data = [f for f in seed.files if f.endswith(".dat")][0]
            files[data], w, refused = weight_mutation(rng, files[data], seed.weights)
            what.append("%s: %s" % (data, w))
            if refused:
                expect_refusal = "a case weight that is no count"
            continue
        if "demo.dat" in files and u < 0.34 and not seed.weights:
            files["demo.dat"] = files["demo.dat"].replace(b"0", b"1")
            what.append("demo.dat: every response made 1")
            one_category = True
            continue
        targets = ["m.inp"] + [f for f in files if f not in ("m.inp", "xsl.tpl")]
        t = targets[0] if rng.random() < 0.6 or len(targets) == 1 else rng.choice(targets[1:])
        v = rng.random()
        kind = (8 if v < 0.25 else 10 if v < 0.4 else 12 if v < 0.45 else rng.randrange(KINDS)) if t == "m.inp" \
            else rng.randrange(KINDS)
        files[t], w = mutate(rng, files[t], kind)
        what.append("%s: %s" % (t, w))
        same_run = n_mut == 1 and t == "m.inp" and kind == 11
    # The refusal is due while the model file still reads the damaged input that way.
    needs = {"a saved parameter outside -100 to 100": [b"PF='saved.par';", b"ESTIMATION=MML;"],
             "a graded item's thresholds out of order or a hexadecimal number": [b"PF='saved.par';",
                                                                                  b"GRADED=ALL;"],
             "a covariate of -1E308": [],
             "a case weight that is no count": [b"WT=ITEM%d;" % (i + 1) for i in range(40)
                                                if b"WT=ITEM%d;" % (i + 1) in files["m.inp"]][:1] or [b"WT="],
             "a random slope on a covariate of one value": [b"TH=B0+B1*ITEM9;", b"B1=G10+U1;", b"U0,U1=*;",
                                                            b"ESTIMATION=MML;"]}
    if expect_refusal and not all(x in files["m.inp"].split(b"\n") for x in needs[expect_refusal]):
        expect_refusal = None
    r = Run(files)
    # (A count made 5000, such as REPLICATION=5000 of a jackknife, runs long by design.)
    rc = r.run(args, seed.limit * (8 if rc_may_grow(what) else 1))
    found = []
    r.common_checks(rc, found)
    r.listing_checks(rc, found)
    if expect_refusal and rc == 0:
        found.append("wrong input taken: " + expect_refusal)
    listing = open(os.path.join(r.dir, "m.out"), "rb").read() if os.path.exists(os.path.join(r.dir, "m.out")) else b""
    if tiny and b"A NUMBER WRITTEN AS ASTERISKS" in listing:
        found.append("wrong input refused: a saved value of 1.0E-308")
    # (A Mokken scale analysis describes such items: its coefficients are named as not numbers.)
    mokken = b"ESTIMATION=MOKKEN;" in files["m.inp"].split(b"\n")
    if one_category and n_mut == 1 and not mokken and (rc != 2 or b"NO ITEM HAS TWO CATEGORIES" not in listing):
        found.append("wrong status: every response in one category ends %d" % rc)
    if same_run and rc != seed.rc:
        found.append("byte-order mark: the run ends %d, the seed %d" % (rc, seed.rc))
    return r, rc, "; ".join(what), found


def rc_may_grow(what):
    """A mutation that may lengthen a run by design (more points, iterations or replications)."""
    return any(w in " ".join(what) for w in ("Q=(4,150)", "REPLICATION", "ITERATIONS", "OPT=", "BS=", "1E308",
                                              "99999999999999999999", "2147483648", "65536", "5000", "1E30"))


SPELLINGS = ["bare", "./", "sub/../", "absolute", "symlink", "absolute symlink", "symlink to a symlink", "hard link"]


def case_out(args, seed, rng):
    """OUT= naming an input or an output of the run, in one of several spellings."""
    files = seed_files(seed)
    inputs = sorted(files)
    # Outputs whose names the listing's name does not give (m.html follows OUT= and is free).
    outputs = sorted(fn for fn in seed.outputs if not fn.startswith("m."))
    name = rng.choice(inputs + outputs)
    spelling = rng.choice(SPELLINGS)
    r = Run(files)
    os.makedirs(os.path.join(r.dir, "sub"))
    pre = files.get(name)
    if pre is None:  # an output: it stands in the folder from an earlier run
        pre = seed.outputs[name]
        with open(os.path.join(r.dir, name), "wb") as f:
            f.write(pre)
    path = os.path.join(r.dir, name)
    if spelling == "bare":
        out = name
    elif spelling == "./":
        out = "./" + name
    elif spelling == "sub/../":
        out = "sub/../" + name
    elif spelling == "absolute":
        out = path
    elif spelling == "symlink":
        os.symlink(name, os.path.join(r.dir, "link.out"))
        out = "link.out"
    elif spelling == "absolute symlink":
        os.symlink(path, os.path.join(r.dir, "link.out"))
        out = "link.out"
    elif spelling == "symlink to a symlink":
        os.symlink(name, os.path.join(r.dir, "link1"))
        os.symlink("link1", os.path.join(r.dir, "link.out"))
        out = "link.out"
    else:
        os.link(path, os.path.join(r.dir, "link.out"))
        out = "link.out"
    rc = r.run(args, seed.limit, out=out)
    found = []
    r.common_checks(rc, found)
    now = open(path, "rb").read() if os.path.exists(path) else None
    if spelling == "hard link":
        # Another name of the same file: the listing may take that name, but the file stays
        # as it was and the listing holds a listing, not the output.
        lp = os.path.join(r.dir, "link.out")
        listing = open(lp, "rb").read() if os.path.exists(lp) else b""
        if now != pre or rc not in (0, 1) or (rc == 0 and b"CPU time" not in listing):
            found.append("OUT= taken: %s named by a hard link ends %d%s" %
                         (name, rc, "" if now == pre else ", the file changed"))
    elif rc != 1 or now != pre:
        found.append("OUT= taken: %s named as %s (%s) ends %d%s" %
                     (name, out, spelling, rc, "" if now == pre else ", the file " +
                      ("removed" if now is None else "changed")))
    elif not r.stderr.startswith(b"veltrum: fatal error"):
        found.append("OUT= refused without its standard-error line")
    return r, rc, "OUT=%s (%s: %s)" % (out, "input" if name in files else "output", name), found


def case_bystander(args, seed, rng):
    """OUT= naming a file of the user that is no input and no listing while the model file is
    damaged (cut anywhere, after its title, empty, with a byte-order mark, or IN= and OUT= of a
    run swapped): a run that does not end with status 0 leaves that file as it was."""
    files = seed_files(seed)
    notes = b"my notes, no listing\n"
    model = files["m.inp"]
    how = rng.choice(["cut", "cut after the title", "empty", "byte-order mark", "byte-order mark, cut", "swapped"])
    inp, out = "m.inp", "notes.txt"
    if how == "cut":
        files["m.inp"] = model[:rng.randrange(len(model) + 1)]
    elif how == "cut after the title":
        files["m.inp"] = model[:model.find(b"\n", model.find(b"\n") + 1) + 1]
    elif how == "empty":
        files["m.inp"] = b""
    elif how == "byte-order mark":
        files["m.inp"] = b"\xef\xbb\xbf" + model
    elif how == "byte-order mark, cut":
        files["m.inp"] = b"\xef\xbb\xbf" + model[:rng.randrange(len(model) + 1)]
    else:
        # The listing of the seed's run is IN=, the model file OUT=.
        files["earlier.out"] = seed.outputs.get("m.out", b" VELTRUM\n")
        inp, out = "earlier.out", "m.inp"
    r = Run(files)
    if out == "notes.txt":
        with open(os.path.join(r.dir, out), "wb") as f:
            f.write(notes)
    before = notes if out == "notes.txt" else files["m.inp"]
    rc = r.run(args, seed.limit, out=out, inp=inp)
    found = []
    r.common_checks(rc, found)
    p = os.path.join(r.dir, out)
    now = open(p, "rb").read() if os.path.exists(p) else None
    if rc != 0 and now != before:
        found.append("bystander replaced: %s of a run that ends %d (%s)" % (out, rc, how))
    return r, rc, "OUT=%s, IN=%s: %s" % (out, inp, how), found


LENS = [1000000, 1500000, 3000000, 8000000, 20000000, 200000000, 2147483647]


def case_memory(args, seed, rng):
    """LEN= varied: the run ends as it does, or on a memory shortfall (status 3), and its peak
    resident memory stays within twice the work size in bytes and --mem-slack."""
    words = rng.choice(LENS)
    r = Run(seed_files(seed))
    rc = r.run(args, seed.limit * 2, len_words=words)
    found = []
    r.common_checks(rc, found)
    if rc not in (seed.rc, 3, -999) and rc >= 0:
        found.append("status %d with LEN=%d (the seed %d)" % (rc, words, seed.rc))
    bound = 2 * 4 * words + args.mem_slack * (1 << 20)
    if r.maxrss > bound:
        found.append("memory beyond LEN: %d MB at LEN=%d (bound %d MB)" % (r.maxrss >> 20, words, bound >> 20))
    if rc == seed.rc:
        r.listing_checks(rc, found)
    return r, rc, "LEN=%d, peak %d MB" % (words, r.maxrss >> 20), found


def catches(pid, sig):
    """Whether process pid has a handler of signal sig in place (SigCgt of /proc/pid/status)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
    except OSError:
        pass
    return False


def wait_for_handler(r, seed, sig):
    """Wait until the run catches sig (or ends, or reaches its time limit)."""
    while r.p.poll() is None and time.monotonic() - r.t0 < seed.limit and not catches(r.p.pid, sig):
        time.sleep(0.002)


def signal_after(r, seed, sig, delay):
    """Sends sig to the started run r delay seconds after the program has
    caught it, unless the run ended first; returns its status."""
    wait_for_handler(r, seed, sig)
    try:
        r.p.wait(timeout=delay)
    except subprocess.TimeoutExpired:
        try:
            r.p.send_signal(sig)
        except ProcessLookupError:
            pass
    return r.finish(seed.limit)


def case_signal(args, seed, rng):
    sig = rng.choice([signal.SIGTERM, signal.SIGINT])
    delay = rng.uniform(0.0, 1.1 * seed.time)
    r = Run(seed_files(seed))
    r.start(args)
    rc = signal_after(r, seed, sig, delay)
    found = []
    r.common_checks(rc, found, expect_status=False)
    name = signal.Signals(sig).name
    if rc not in (0, 128 + sig) and rc != -999:
        found.append("status %d after %s" % (rc, name))
    if rc == 128 + sig:
        if not r.stderr.startswith(b"veltrum: interrupted by " + name.encode()):
            found.append("status %d without its standard-error line" % rc)
        lst = os.path.join(r.dir, "m.out")
        if os.path.exists(lst):
            tail = open(lst, "rb").read().rstrip().split(b"\n")[-1]
            # A signal after the listing's closing lines finds it complete and closed.
            if b"THE LISTING ENDS HERE" not in tail and b"CPU time" not in tail:
                found.append("status %d: the listing does not end with the interruption" % rc)
    if rc in (0, 128 + sig):
        bad = differences(r.outputs(), seed.outputs, skip_listing=rc != 0)
        if bad:
            found.append("partial output after %s: %s" % (name, ", ".join(bad))[:300])
    r.listing_checks(rc, found)
    return r, rc, "%s after %.2f s" % (name, delay), found


def case_disk(args, seed, rng):
    biggest = max([len(v) for v in seed.outputs.values()] + [512])
    fsize = int(biggest * rng.random() ** 2) // 512  # more often small: the first writes fail too
    r = Run(seed_files(seed))
    rc = r.run(args, seed.limit, fsize=fsize)
    found = []
    r.common_checks(rc, found)
    if rc not in (0, 1) and rc >= 0:
        found.append("status %d on a full disk" % rc)
    if rc == 1 and b"cannot write" not in r.stderr:
        found.append("status 1 on a full disk without naming the file")
    if rc in (0, 1):
        bad = differences(r.outputs(), seed.outputs, skip_listing=rc != 0)
        if bad:
            found.append("partial output on a full disk: " + ", ".join(bad)[:300])
    r.listing_checks(rc, found)
    return r, rc, "files limited to %d bytes" % (512 * fsize), found


def case_threads(args, seed, rng):
    """The same run on 1, 3 and 8 threads: the same status and outputs."""
    files, what = seed_files(seed), "unmutated"
    if rng.random() < 0.3:
        t = "m.inp"
        files[t], what = mutate(rng, files[t], rng.choice([1, 3, 4, 8]))
        what = "m.inp: " + what
    runs, found = [], []
    try:
        for n in (1, 3, 8):
            r = Run(files)
            runs.append(r)
            rc = r.run(args, seed.limit * 3, threads=n)
            r.common_checks(rc, found)
            r.rc = rc
        first = runs[0]
        for n, r in zip((3, 8), runs[1:]):
            if r.rc != first.rc:
                found.append("thread difference: status %d on 1 thread, %d on %d" % (first.rc, r.rc, n))
            bad = differences(r.outputs(), first.outputs(), skip_listing=False)
            bad += [fn + " (only on 1 thread)" for fn in first.outputs() if fn not in r.outputs()]
            if bad:
                found.append("thread difference (1 and %d threads): %s" % (n, ", ".join(bad))[:300])
        first.listing_checks(first.rc, found)
        return first, first.rc, "VELTRUM_THREADS 1, 3, 8; " + what, found
    finally:
        for r in runs[1:]:
            r.close()


# ----- result files, run ends, interval fit, memory (and the classes of other mends) -----

def model_lines(model):
    return model.split(b"\n")


def has_line(model, line):
    return line in model_lines(model)


def add_to_section(model, section, lines):
    """The lines at the end of the section (the section made before /END when missing)."""
    ls = model_lines(model)
    heads = [i for i, l in enumerate(ls) if l.upper().startswith(b"/")]
    at = [i for i in heads if ls[i].upper().startswith(section)]
    if at:
        nxt = [i for i in heads if i > at[0]]
        k = nxt[0] if nxt else len(ls)
        return b"\n".join(ls[:k] + lines + ls[k:])
    end = [i for i in heads if ls[i].upper().startswith(b"/END")]
    k = end[0] if end else len(ls)
    return b"\n".join(ls[:k] + [section] + lines + ls[k:])


def mml_seed(seed):
    """A seed that estimates (and so writes its plot and parameter files)."""
    return has_line(seed.model, b"ESTIMATION=MML;") and b"SIMULATION" not in seed.model and \
        b"TEST=MH;" not in seed.model


def case_missing_folder(args, seed, rng):
    """A plot, R or saved parameter file in a folder that does not exist: status 1, the file and
    its cause on standard error, the run's other outputs as the seed's."""
    files = seed_files(seed)
    kind = rng.choice(["PLOT", "ROUT", "SAVE"])
    name = "nofolder%d/x.%s" % (rng.randrange(100), {"PLOT": "plt", "ROUT": "r", "SAVE": "par"}[kind])
    model = files["m.inp"]
    if kind == "PLOT" and re.search(rb"^PL(?:OT?)?=.*$", model, re.M):
        # A later PLOT= statement (or its short form PL=) takes the place of an earlier one:
        # the seed's own is replaced.
        model = re.sub(rb"^PL(?:OT?)?=.*$", b"PLOT='%s';" % name.encode(), model, count=1, flags=re.M)
    elif kind == "PLOT":
        model = sub(model, b"ESTIMATION=MML;", b"ESTIMATION=MML;\nPLOT='%s';" % name.encode())
    elif kind == "ROUT" and re.search(rb"^ROUT=.*$", model, re.M):
        model = re.sub(rb"^ROUT=.*$", b"ROUT='%s';" % name.encode(), model, count=1, flags=re.M)
    elif kind == "ROUT":
        model = add_to_section(model, b"/PRINT", [b"ROUT='%s';" % name.encode()])
    else:
        model = add_to_section(model, b"/SAVE", [b"FILE='%s';" % name.encode(), b"CONTENT=PARAMETERS;",
                                                  b"TYPE=TEXT;"])
    files["m.inp"] = model
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    if rc == 0:
        found.append("result file not written, status 0: %s" % name)
    elif rc == 1 and (b"cannot write" not in r.stderr or b"nofolder" not in r.stderr):
        found.append("status 1 without naming the file not written")
    if rc in (0, 1):
        bad = differences(results_apart_from_echo(r.outputs()), seed.outputs, skip_listing=True)
        if bad:
            found.append("other outputs differ with a result file in a missing folder: " + ", ".join(bad)[:300])
    return r, rc, "%s in a folder that does not exist (%s)" % (kind, name), found


FIT_HEAD = b"  ITEM  LABELS  DFS    YENQ1"


def fit_rows(listing):
    """The rows of the interval fit table (item, Q1, Bock, McKinley)."""
    rows, on = [], False
    for l in listing.split(b"\n"):
        if l.startswith(FIT_HEAD):
            on = True
            continue
        if on and not l.strip():
            break
        if on and not l.lstrip().startswith(b"NOTE"):
            rows.append(l.split()[:6])
    return rows


def at_maximum(listing):
    """The listing's estimation reached a maximum (its verdict says CONVERGED, no reason refuses it)."""
    return b"ESTIMATION CONVERGED AT" in listing and b"NOT A MAXIMUM" not in listing


def case_weighted_fit(args, seed, rng):
    """A weighted run (WT=) gives the interval fit of the same data with every case repeated:
    Rasch (ties of raw scores), 2PL and graded, EAP or MAP scores."""
    pa = rng.choice([b"PA=1P;", b"PA=2P;", b"GRADED"])
    src = "graded.dat" if pa == b"GRADED" else "demo.dat"
    nv = 8 if pa == b"GRADED" else 10
    lines = [l for l in ex(src).split(b"\n") if l.strip()]
    lines = lines[rng.randrange(len(lines) // 2):][:rng.randrange(120, 400)]
    weights = [rng.choice([0, 1, 1, 2, 3, 5]) for _ in lines]
    if sum(weights) == 0:
        weights[0] = 1
    weighted = b"".join(l[:nv] + b"%2d\n" % w for l, w in zip(lines, weights))
    repeated = b"".join(l[:nv] + b"\n" for l, w in zip(lines, weights) for _ in range(w))
    trait = rng.choice([b"EAP", b"MAP"])
    kind = b"GRADED=ALL;\n" if pa == b"GRADED" else b"BINARY=ALL;\n" + pa + b"\n"
    tail = b"/MODEL\n" + kind + b"ESTIMATION=MML;\nTRAIT=" + trait + b";\n/END\n"

    def model(w):
        n = len(lines) if w else len(repeated.split(b"\n")) - 1
        fmt = b"(%dF1.0,F2.0)" % nv if w else b"(%dF1.0)" % nv
        return (b"/TITLE\nweighted fit\n/SPECIFICATION\nDATA='w.dat';\nVARIABLES=%d;\nCASES=%d;\nFORMAT=%s;\n" %
                (nv + (1 if w else 0), n, fmt) + (b"WT=ITEM%d;\n" % (nv + 1) if w else b"") + tail)

    rw = Run({"m.inp": model(True), "w.dat": weighted})
    rr = Run({"m.inp": model(False), "w.dat": repeated})
    try:
        rcw, rcr = rw.run(args, seed.limit), rr.run(args, seed.limit)
        found = []
        rw.common_checks(rcw, found)
        rr.common_checks(rcr, found)
        what = "%s %s, %d records, %d cases repeated" % (pa.decode(), trait.decode(), len(lines), sum(weights))
        if rcw != rcr:
            found.append("weighted fit: the weighted run ends %d, the repeated one %d" % (rcw, rcr))
        elif rcw == 0:
            lw = open(os.path.join(rw.dir, "m.out"), "rb").read()
            lr = open(os.path.join(rr.dir, "m.out"), "rb").read()
            fw, fr = fit_rows(lw), fit_rows(lr)
            # Only estimates at a maximum are fixed by the data: a stop on a ridge (a slope
            # still growing) lies where the path of each run's sums left it.
            if fw != fr and at_maximum(lw) and at_maximum(lr):
                diff = [(a, b) for a, b in zip(fw, fr) if a != b][:1]
                found.append("weighted fit differs from the repeated cases: %s" % diff)
        rw.listing_checks(rcw, found)
        return rw, rcw, what, found
    finally:
        rr.close()


def case_scores_len(args, seed, rng):
    """EAP, MAP or ML scores of many cases (nearly each a pattern of its own) at the LEN= the
    program asks for: the run ends with 0 and peaks within 4 x LEN + 16 MB."""
    n, ni = rng.choice([20000, 50000, 100000]), rng.choice([15, 20, 25])
    r0 = random.Random(rng.random())
    rows = []
    for _ in range(n):
        t = r0.gauss(0, 1)
        rows.append(bytes(49 if r0.random() < 1 / (1 + math.exp(-(t - (-1.5 + 3.0 * i / (ni - 1))))) else 48
                          for i in range(ni)))
    trait = rng.choice([b"EAP", b"MAP", b"ML"])
    model = (b"/TITLE\nmany cases\n/SPECIFICATION\nDATA='many.dat';\nVARIABLES=%d;\nCASES=%d;\nFORMAT=(%dF1.0);\n"
             b"/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTRAIT=%s;\n/END\n" % (ni, n, ni, trait))
    files = {"m.inp": model, "many.dat": b"\n".join(rows) + b"\n"}
    probe = Run(files)
    try:
        rc0 = probe.run(args, 600, len_words=1000000)
        listing = open(os.path.join(probe.dir, "m.out"), "rb").read() if os.path.exists(
            os.path.join(probe.dir, "m.out")) else b""
    finally:
        probe.close()
    m = re.search(rb"RUN AGAIN WITH LEN=(\d+)", listing)
    found = []
    if rc0 not in (0, 3) or (rc0 == 3 and not m):
        found.append("no LEN= asked for (status %d at LEN=1000000)" % rc0)
    words = int(m.group(1)) if m else 1000000
    r = Run(files)
    # The peak of the program alone: wait4 of a child of this (large) interpreter also counts
    # the interpreter's pages before the exec, so /usr/bin/time, a small process, measures it.
    peak = os.path.join(r.top, "peak.txt")
    rc = r.run(args, 600, len_words=words, wrap=["/usr/bin/time", "-f", "%M", "-o", peak])
    try:
        r.maxrss = int(open(peak).read().split()[-1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    r.common_checks(rc, found)
    if rc != 0:
        found.append("status %d at the LEN= the program asks for (%d)" % (rc, words))
    bound = 4 * 4 * words + (16 << 20)
    if r.maxrss > bound and "san" not in os.path.basename(os.path.dirname(os.path.abspath(args.bin))):
        found.append("scores beyond LEN: %d MB at LEN=%d (bound %d MB)" % (r.maxrss >> 20, words, bound >> 20))
    r.listing_checks(rc, found)
    return r, rc, "%s scores of %d cases, %d items, LEN=%d, peak %d MB" % (trait.decode(), n, ni, words,
                                                                           r.maxrss >> 20), found


def html_seed(seed):
    return b"/MODEL" in seed.model and b"/SPECIFICATION" in seed.model


def case_user_page(args, seed, rng):
    """FILE.HTM and <listing>.html of the user (no page of the program) beside a run with
    OUTPUT=HTML, which may end on input errors or be interrupted: both stay as they were."""
    files = seed_files(seed)
    files["m.inp"] = sub(files["m.inp"], b"/MODEL", b"OUTPUT=HTML;\n/MODEL")
    how = rng.choice(["as it is", "input errors", "signal"])
    if how == "input errors":
        files["m.inp"] = sub(files["m.inp"], b"/MODEL", b"/MODEL\nNOSUCHKEY=1;")
    mine = {"FILE.HTM": b"<html>the user's own contents page</html>\n", "m.html": b"<html>the user's notes</html>\n"}
    r = Run(files)
    for fn, data in mine.items():
        with open(os.path.join(r.dir, fn), "wb") as f:
            f.write(data)
    if how == "signal":
        r.start(args)
        # As in the signal class: the delay counts from the moment the handler is in place.
        wait_for_handler(r, seed, signal.SIGINT)
        try:
            r.p.wait(timeout=rng.uniform(0.0, 1.1 * seed.time))
        except subprocess.TimeoutExpired:
            try:
                r.p.send_signal(signal.SIGINT)
            except ProcessLookupError:
                pass
        rc = r.finish(seed.limit)
    else:
        rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found, expect_status=how != "signal")
    for fn, data in mine.items():
        p = os.path.join(r.dir, fn)
        if not os.path.exists(p) or open(p, "rb").read() != data:
            found.append("user's page replaced: %s (%s, status %d)" % (fn, how, rc))
    if rc == 0:
        lst = open(os.path.join(r.dir, "m.out"), "rb").read()
        if b"IS NOT A PAGE OF veltrum: IT IS KEPT" not in lst:
            found.append("user's page kept without a note")
    return r, rc, "a user's FILE.HTM and m.html, OUTPUT=HTML, %s" % how, found


def case_late_signal(args, seed, rng):
    """SIGINT or SIGTERM at the very end of a run whose OUT= names a file of the user: either the
    run is interrupted and the file stays as it was, or the run ends with 0 and the file holds
    the whole listing."""
    sig = rng.choice([signal.SIGTERM, signal.SIGINT])
    notes = b"my notes, no listing\n"
    r = Run(seed_files(seed))
    with open(os.path.join(r.dir, "notes.txt"), "wb") as f:
        f.write(notes)
    delay = seed.time * rng.uniform(0.85, 1.05)
    r.start(args, out="notes.txt")
    rc = signal_after(r, seed, sig, delay)
    found = []
    r.common_checks(rc, found, expect_status=False)
    now = open(os.path.join(r.dir, "notes.txt"), "rb").read()
    name = signal.Signals(sig).name
    if rc == 128 + sig and now != notes:
        found.append("late %s: status %d and the user's file replaced" % (name, rc))
    elif rc == 0 and b"CPU time" not in now:
        found.append("late %s: status 0 without the whole listing" % name)
    elif rc not in (0, 128 + sig, -999):
        found.append("late %s: status %d" % (name, rc))
    return r, rc, "%s after %.2f s (the seed's time %.2f s), OUT= a user's file" % (name, delay, seed.time), found


# ----- files of the user at the names of the results, and the signals that end a run -----

USER_MARK = b"a file of the user, no output of veltrum\n"
SAVE_MISSING = [b"FILE='nofolder/x.par';", b"CONTENT=PARAMETERS;", b"TYPE=TEXT;"]


def user_file_names(seed):
    """The names a run of the seed writes (its outputs but the listing) and the listing's HTML
    copy, the contents page and the outcome report."""
    return sorted(set(fn for fn in seed.outputs if fn != "m.out") | {"m.HTM", "FILE.HTM", "m.html"})


def case_user_files(args, seed, rng):
    """A file of the user at every name the run writes (the listing's HTML copy, the pages, the
    plot's side files, the R file) and often at OUT=, while the run ends as it is, on input
    errors (status 2), on a result file it cannot write (status 1) or by a signal. A run that
    does not end with 0 keeps OUT=, the HTML copy, the pages and the R file as they were and
    replaces none of the user's files at any other result name but by that result whole (as
    the run as it is writes it); no ending leaves a file cut (an interruption removes the result
    file it cuts, and in a run of several replications the outputs of the replications so far)."""
    files = seed_files(seed)
    model = files["m.inp"]
    if b"/SPECIFICATION" in model and b"OUTPUT=HTML" not in model:
        model = sub(model, b"/SPECIFICATION", b"/SPECIFICATION\nOUTPUT=HTML;")
    # A SAVE file in a missing folder ends with status 1 a run that estimates (and saves).
    how = rng.choice(["as it is", "input errors", "status 1" if mml_seed(seed) else "as it is", "signal"])
    if how == "input errors":
        model = sub(model, b"/END", b"/MODEL\nNOSUCHKEY=1;\n/END") if b"/MODEL" not in model else \
            sub(model, b"/MODEL", b"/MODEL\nNOSUCHKEY=1;")
    elif how == "status 1":
        model = add_to_section(model, b"/SAVE", SAVE_MISSING)
    # An R file of the classical item analysis, which takes its name at a sound end (a run that
    # did its analysis but could not write another file writes it whole: not tried here).
    if how in ("input errors", "signal") and b"ROUT=" not in model and b"/MODEL" in model and rng.random() < 0.5:
        model = add_to_section(model, b"/PRINT", [b"QUINTILE=YES;", b"ROUT='m_cia.r';"])
    files["m.inp"] = model
    own_out = rng.random() < 0.5
    mine = {fn: USER_MARK + fn.encode() + b"\n" for fn in user_file_names(seed)}
    rout = re.search(rb"^ROUT='([^']*)'", model, re.M)
    if rout:
        mine[rout.group(1).decode()] = USER_MARK + b"the R file\n"
    if own_out:
        mine["m.out"] = USER_MARK + b"m.out\n"
    r = Run(files)
    for fn, data in mine.items():
        with open(os.path.join(r.dir, fn), "wb") as f:
            f.write(data)
    sig = rng.choice([signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE])
    if how == "signal":
        r.start(args)
        rc = signal_after(r, seed, sig, rng.uniform(0.0, 1.1 * seed.time))
    else:
        rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found, expect_status=how != "signal")
    if how == "signal" and rc not in (0, 128 + sig, -999):
        found.append("status %d after %s" % (rc, signal.Signals(sig).name))
    # The files that take their names only at a sound end or are no output of this program
    # (the R file of ROUT= is written whole by a run that did its analysis but could not write
    # another file).
    kept_always = {"m.out", "m.HTM", "FILE.HTM", "m.html"}
    if rout and how != "status 1":
        kept_always.add(rout.group(1).decode())
    for fn, data in sorted(mine.items()):
        p = os.path.join(r.dir, fn)
        now = open(p, "rb").read() if os.path.isfile(p) else None
        if now == data:
            continue
        whole = fn in seed.outputs and now is not None and normalised(now) == normalised(seed.outputs[fn])
        if rc != 0 and (fn in kept_always or how == "input errors"):
            found.append("user file replaced: %s (%s, status %d)" % (fn, how, rc))
        elif rc == 0 and fn in ("FILE.HTM", "m.html"):
            found.append("user file replaced: %s (%s, status %d)" % (fn, how, rc))
        elif rc != 0 and not whole and not (now is None and how == "signal"):
            # An interruption removes (and names) a result file it cuts, and in a run of several
            # replications every output written anew in each: by design, no finding.
            found.append("user file cut: %s (%s, status %d, %s)" %
                         (fn, how, rc, "removed" if now is None else "%d bytes" % len(now)))
    if how == "status 1" and rc not in (1, -999):
        found.append("a SAVE file in a missing folder ends with status %d" % rc)
    return r, rc, "the user's files at %d result names%s, %s" % (
        len(mine), " and OUT=" if own_out else "", how if how != "signal" else signal.Signals(sig).name), found


def case_dotted_folder(args, seed, rng):
    """A plot file in a folder whose name holds a dot (PL='res.v2/items.plt'): its dat file and R
    script beside it, named from its own name; the user's res.dat and res.r in the current folder
    (what the folder's dot would name) stay as they were; the run ends as its seed."""
    files = seed_files(seed)
    folder = rng.choice(["res.v2", "a.b.c", "v1.0"])
    stem = rng.choice(["items", "items.v3", "p"])
    plot = "%s/%s.plt" % (folder, stem)
    model = files["m.inp"]
    if re.search(rb"^PL(?:OT?)?=.*$", model, re.M):
        model = re.sub(rb"^PL(?:OT?)?=.*$", b"PLOT='%s';" % plot.encode(), model, count=1, flags=re.M)
    else:
        model = sub(model, b"ESTIMATION=MML;", b"ESTIMATION=MML;\nPLOT='%s';" % plot.encode())
    files["m.inp"] = model
    r = Run(files)
    os.makedirs(os.path.join(r.dir, folder))
    first = folder.split(".")[0]
    mine = {first + ".dat": USER_MARK, first + ".r": USER_MARK, first + ".plt": USER_MARK}
    for fn, data in mine.items():
        with open(os.path.join(r.dir, fn), "wb") as f:
            f.write(data)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    r.listing_checks(rc, found)
    for fn, data in mine.items():
        p = os.path.join(r.dir, fn)
        if not os.path.isfile(p) or open(p, "rb").read() != data:
            found.append("user file replaced: %s (a plot file %s)" % (fn, plot))
    if rc != seed.rc:
        found.append("a plot file in %s ends with status %d, the seed %d" % (folder, rc, seed.rc))
    elif rc == 0:
        for ext in ("plt", "dat", "r"):
            p = os.path.join(r.dir, folder, "%s.%s" % (stem, ext))
            if not os.path.isfile(p) or os.path.getsize(p) == 0:
                found.append("plot side file missing: %s/%s.%s" % (folder, stem, ext))
    return r, rc, "PLOT='%s'" % plot, found


def case_ending_signal(args, seed, rng):
    """SIGHUP, SIGPIPE (sent, or the console's reader going away with standard error in the same
    pipe or apart) or a file size limit with SIGXFSZ at its default (as ulimit -f in a shell
    leaves it): the run ends as SIGINT ends it (128 + the signal, its listing's last line, its
    scratch files removed, no output cut) or, under the limit, with status 1 naming the file;
    never by a signal it does not handle."""
    how = rng.choice(["SIGHUP", "SIGPIPE", "console gone", "console and stderr gone", "file limit"])
    r = Run(seed_files(seed))
    found = []
    if how in ("SIGHUP", "SIGPIPE"):
        sig = signal.SIGHUP if how == "SIGHUP" else signal.SIGPIPE
        delay = rng.uniform(0.0, 1.1 * seed.time)
        r.start(args)
        rc = signal_after(r, seed, sig, delay)
        what = "%s after %.2f s" % (how, delay)
    elif how == "file limit":
        biggest = max([len(v) for v in seed.outputs.values()] + [512])
        fsize = int(biggest * rng.random() ** 2) // 512
        rc = r.run(args, seed.limit, fsize=fsize, shell_signals=True)
        sig = signal.SIGXFSZ
        what = "files limited to %d bytes, SIGXFSZ at its default" % (512 * fsize)
    else:
        # The console's reader reads a few lines and goes: the next console line meets SIGPIPE.
        sig = signal.SIGPIPE
        keep_bytes = rng.randrange(1, 4000)
        env = r.environment(args)
        together = how == "console and stderr gone"
        r.t0 = time.monotonic()
        r.p = subprocess.Popen([args.bin, "IN=m.inp", "OUT=m.out", "LEN=20000000"], cwd=r.dir, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT if together else subprocess.PIPE, start_new_session=True)
        got = r.p.stdout.read(keep_bytes)
        r.p.stdout.close()
        r.out_chunks, r.err_chunks = [got], []
        r.readers = [] if together else [threading.Thread(target=r._drain, args=(r.p.stderr, r.err_chunks),
                                                          daemon=True)]
        for t in r.readers:
            t.start()
        rc = r.finish(seed.limit)
        what = "the console's reader gone after %d bytes%s" % (keep_bytes, ", standard error with it" if together
                                                                 else "")
    name = signal.Signals(sig).name
    r.common_checks(rc, found, expect_status=False)
    if how == "file limit":
        if rc not in (0, 1, -999):
            found.append("status %d under a file size limit" % rc)
        if rc == 1 and b"cannot write" not in r.stderr:
            found.append("status 1 under a file size limit without naming the file")
    elif rc not in (0, 128 + sig, -999):
        found.append("status %d after %s" % (rc, name))
    if rc == 128 + sig and how != "console and stderr gone" and \
            not r.stderr.startswith(b"veltrum: interrupted by " + name.encode()):
        found.append("status %d without its standard-error line" % rc)
    if rc == 128 + sig:
        lst = os.path.join(r.dir, "m.out")
        if os.path.exists(lst):
            tail = open(lst, "rb").read().rstrip().split(b"\n")[-1]
            if b"THE LISTING ENDS HERE" not in tail and b"CPU time" not in tail:
                found.append("status %d: the listing does not end with the interruption" % rc)
    if rc in (0, 1, 128 + sig):
        bad = differences(r.outputs(), seed.outputs, skip_listing=rc != 0)
        if bad:
            found.append("partial output after %s: %s" % (how, ", ".join(bad))[:300])
    r.listing_checks(rc, found)
    return r, rc, what, found


FILE_CLASSES = {"user-files": (case_user_files, 0.05), "dotted-folder": (case_dotted_folder, 0.02),
                "ending-signal": (case_ending_signal, 0.05)}
FILE_CLASS_SEEDS = {"dotted-folder": mml_seed}


# Classes for the mends of other branches: they find faults until those are merged.

def case_cluster_without_th(args, seed, rng):
    """A two-level seed with its TH= and level-2 equations dropped: an input error naming TH=, or
    a one-level run that counts each case once and says the cluster variable is not used."""
    ls = [l for l in model_lines(seed.model) if not re.match(rb"^(TH|B\d)=", l)]
    files = seed_files(seed)
    files["m.inp"] = b"\n".join(ls)
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    lst = open(os.path.join(r.dir, "m.out"), "rb").read() if os.path.exists(os.path.join(r.dir, "m.out")) else b""
    cases = re.search(rb"CASES=(\d+);", seed.model)
    valid = re.search(rb"VALID SAMPLE SIZE\s+(\d+)", lst)
    if rc == 0 and cases and valid and int(valid.group(1)) > int(cases.group(1)):
        found.append("cluster without TH=: VALID SAMPLE SIZE %s of %s cases" % (valid.group(1).decode(),
                                                                              cases.group(1).decode()))
    if rc == 0 and b"CLUSTER" not in lst.split(b"RECORDS OF INPUT MODEL FILE")[-1]:
        found.append("cluster without TH=: status 0 without a word")
    if rc not in (0, 2):
        found.append("cluster without TH=: status %d" % rc)
    return r, rc, "TH= and the level-2 equations dropped", found


def fit_minus2(run_or_seed):
    """The -2 log L line of a run's listing (or a seed's), None without one."""
    data = (run_or_seed.outputs.get("m.out", b"") if isinstance(run_or_seed, Seed)
            else run_or_seed.outputs().get("m.out", b""))
    m = re.search(rb"-2 LOG LIKELIHOOD[^\n]*", data)
    return m.group(0) if m else None


def seed_results_differ(r, seed):
    """What of a whole run's results (its outputs apart from the listing family and its -2 log L)
    differs from the seed's."""
    bad = differences(results_apart_from_echo(r.outputs()), seed.outputs, skip_listing=True)
    if fit_minus2(r) != fit_minus2(seed):
        bad.append("-2 log L %s, the seed's %s" % (fit_minus2(r), fit_minus2(seed)))
    return bad


def case_equation_order(args, seed, rng):
    """A two-level seed with its level-2 equations written before TH=: the run as the seed's."""
    ls = model_lines(seed.model)
    th = [i for i, l in enumerate(ls) if l.startswith(b"TH=")]
    eq = [i for i, l in enumerate(ls) if re.match(rb"^B\d=", l)]
    files = seed_files(seed)
    if th and eq:
        moved = [ls[i] for i in eq]
        rest = [l for i, l in enumerate(ls) if i not in eq]
        k = rest.index(ls[th[0]])
        files["m.inp"] = b"\n".join(rest[:k] + moved + rest[k:])
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    if rc != seed.rc:
        found.append("equations before TH=: status %d, the seed %d" % (rc, seed.rc))
    elif rc == 0:
        bad = seed_results_differ(r, seed)
        if bad:
            found.append("equations before TH= change the run: " + ", ".join(bad)[:300])
    return r, rc, "level-2 equations before TH=", found


CONSTRAINT_VALUES = [(b"C", b"-1"), (b"C", b"1.5"), (b"C", b"0"), (b"C", b"1"), (b"A", b"1E308"), (b"A", b"-1E308"),
                     (b"B", b"1E308"), (b"B", b"-1E308"), (b"A", b"0"), (b"A", b"1E-320"), (b"A", b"NaN")]


def case_constraint_edges(args, seed, rng):
    """A fixed value at a parameter domain's edge or beyond (an asymptote of -1 or 1.5, a slope or
    intercept of 1E308): an input error naming the statement, or a run with finite figures."""
    files = seed_files(seed)
    par, value = rng.choice(CONSTRAINT_VALUES)
    item = rng.randrange(1, 5)
    stmt = b"G1$%d%s1=%s;" % (item, par, value)
    files["m.inp"] = add_to_section(files["m.inp"], b"/CONSTRAINTS", [stmt])
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    r.listing_checks(rc, found)
    beyond = (par == b"C" and value in (b"-1", b"1.5")) or value in (b"1E308", b"-1E308", b"NaN")
    if beyond and rc == 0:
        found.append("constraint beyond the domain taken: " + stmt.decode())
    return r, rc, "CONSTRAINTS " + stmt.decode(), found


INT_KEYS = [b"ITERATIONS", b"CASES", b"VARIABLES", b"REPLICATION", b"MAXCYCLES", b"NQ", b"EIGEN"]


def case_integer_exponent(args, seed, rng):
    """An integer statement written in exponent form: its value (1E2 is 100) gives the seed's run;
    a value past the integer range (3E9, 1E308, 1E309) is refused, never read as 0; OPT= (a code,
    not a count) reads it by its last digit with a note."""
    ls = model_lines(seed.model)
    idx = [i for i, l in enumerate(ls) if re.match(rb"^[A-Z]+=\d+;$", l)]
    files = seed_files(seed)
    found = []
    if not idx:
        r = Run(files)
        return r, r.run(args, seed.limit), "no integer statement", found
    i = rng.choice(idx)
    key, n = re.match(rb"^([A-Z]+)=(\d+);$", ls[i]).groups()
    big = rng.random() < 0.4
    if big:
        form = rng.choice([b"3E9", b"1E10", b"1E308", b"1E309", b"2.147483648E9"])
    else:
        v = int(n)
        e = len(str(v)) - 1
        form = rng.choice([b"%sE0" % n, b"%.*fE%d" % (e, v / 10 ** e, e) if e else b"%dE0" % v,
                           b"%de+00" % v])
    ls[i] = key + b"=" + form + b";"
    files["m.inp"] = b"\n".join(ls)
    r = Run(files)
    rc = r.run(args, seed.limit * (8 if big else 1))
    r.common_checks(rc, found)
    if big and rc == 0 and key == b"OPT":
        # OPT= names a code, not a count: a value in another form is read by its
        # value or its last digit, and the listing says how.
        listing = open(os.path.join(r.dir, "m.out"), "rb").read() if os.path.exists(os.path.join(r.dir, "m.out")) \
            else b""
        if b" *** NOTE *** OPT=" + form + b" " not in listing:
            found.append("optimiser code OPT=%s read without a note" % form.decode())
    elif big and rc == 0:
        found.append("integer keyword %s=%s taken" % (key.decode(), form.decode()))
    if not big:
        if rc != seed.rc:
            found.append("integer keyword %s=%s (%s) ends %d, the seed %d" % (key.decode(), form.decode(),
                                                                              n.decode(), rc, seed.rc))
        elif rc == 0:
            bad = seed_results_differ(r, seed)
            if bad:
                found.append("integer keyword %s=%s differs from %s: %s" % (key.decode(), form.decode(),
                                                                             n.decode(), ", ".join(bad)[:200]))
    return r, rc, "%s=%s (was %s)" % (key.decode(), form.decode(), n.decode()), found



# ----- data and message slips: empty records, line ends, whole numbers, causes named -----

def listing_of(r):
    p = os.path.join(r.dir, "m.out")
    return open(p, "rb").read() if os.path.exists(p) else b""


def one_record_seed(seed):
    """A seed that reads a text data file of one-digit fields, one record a case."""
    m = re.search(rb"\nFORMAT=\((\d+)F1\.0\);", seed.model)
    d = re.search(rb"\nDATA='([^']+)';", seed.model)
    v = re.search(rb"\nVARIABLES=(\d+);", seed.model)
    return bool(m and d and v and m.group(1) == v.group(1) and int(m.group(1)) >= 2 and
                d.group(1).decode() in seed.files and b"/SIMULATION" not in seed.model)


def case_empty_records(args, seed, rng):
    """Cases of two records (FORMAT=(kF1.0/mF1.0)) with some records empty: the run is that of the
    same data in one record a case with those columns blank (status and -2 log L), and the cases
    after an empty record keep their records (the valid sample size is the same)."""
    n = int(re.search(rb"\nFORMAT=\((\d+)F1\.0\);", seed.model).group(1))
    name = re.search(rb"\nDATA='([^']+)';", seed.model).group(1).decode()
    lines = seed.files[name].split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    k = rng.randrange(1, n)
    cases = [i for i, l in enumerate(lines) if l.strip()]
    chosen = {i: rng.choice(["first", "second", "both"] if rng.random() < 0.2 else ["first", "second"])
              for i in rng.sample(cases, min(len(cases), rng.randrange(1, 6)))}
    one, two = [], []
    for i, l in enumerate(lines):
        l = l.rstrip(b"\r").ljust(n)
        a, b = l[:k], l[k:]
        how = chosen.get(i)
        if how in ("first", "both"):
            a = b""
        if how in ("second", "both"):
            b = b""
        one.append(a.ljust(k) + b if b else a)
        two += [a, b]
    ref_files, files = seed_files(seed), seed_files(seed)
    ref_files[name] = b"\n".join(one) + b"\n"
    files[name] = b"\n".join(two) + b"\n"
    files["m.inp"] = seed.model.replace(b"FORMAT=(%dF1.0);" % n, b"FORMAT=(%dF1.0/%dF1.0);" % (k, n - k))
    ref = Run(ref_files)
    try:
        rc0 = ref.run(args, seed.limit)
        ref_listing = listing_of(ref)
    finally:
        ref.close()
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    r.listing_checks(rc, found)
    listing = listing_of(r)
    if rc != rc0:
        found.append("empty records: status %d, the one-record file's %d" % (rc, rc0))
    for pat in (rb"-2 LOG LIKELIHOOD[^\n]*", rb"VALID SAMPLE SIZE\s+\d+"):
        a, b = re.search(pat, listing), re.search(pat, ref_listing)
        if (a and a.group(0)) != (b and b.group(0)):
            found.append("empty records: %s, the one-record file's %s" % (a and a.group(0), b and b.group(0)))
    if rc == 0 and any(h != "both" for h in chosen.values()) and b"A RECORD OF BLANK FIELDS" not in listing and \
            b"ARE RECORDS OF BLANK FIELDS" not in listing:
        found.append("empty records read without a note")
    return r, rc, "k=%d, empty records of cases %s" % (k, sorted(chosen.items())[:5]), found


def text_data_seed(seed):
    d = re.search(rb"\nDATA='([^']+)';", seed.model)
    return bool(d and d.group(1).decode() in seed.files and b"/SIMULATION" not in seed.model and
                not seed.files[d.group(1).decode()][:100].count(b"\0"))


def case_line_ends(args, seed, rng):
    """The data file (and the model file, at times) with CR or CR LF line ends: the seed's run."""
    name = re.search(rb"\nDATA='([^']+)';", seed.model).group(1).decode()
    end = rng.choice([b"\r", b"\r\n"])
    files = seed_files(seed)
    files[name] = seed.files[name].replace(b"\r\n", b"\n").replace(b"\n", end)
    if rng.random() < 0.3:
        files["m.inp"] = seed.model.replace(b"\n", end)
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    r.listing_checks(rc, found)
    if rc != seed.rc:
        found.append("line ends %r: status %d, the seed %d" % (end, rc, seed.rc))
    elif rc == 0 and fit_minus2(r) != fit_minus2(seed):
        found.append("line ends %r: %s, the seed's %s" % (end, fit_minus2(r), fit_minus2(seed)))
    return r, rc, "line ends %r" % end, found


def parameter_csv_seed(seed):
    return any(d.startswith(b"ITEMNAME,") for d in seed.files.values())


def r_number(text):
    """A number as R's write.csv writes it: whole numbers without a point, no trailing zeros."""
    v = float(text)
    if v == int(v) and abs(v) < 1e15:
        return b"%d" % int(v)
    return (b"%.15g" % v)


def case_whole_numbers(args, seed, rng):
    """The comma-separated item parameter files written as R writes them (1 for 1.00000000, -0.5
    for -0.50000000): the seed's results, with a note naming the lines of whole numbers."""
    files = seed_files(seed)
    whole = False
    for fn, d in seed.files.items():
        if not d.startswith(b"ITEMNAME,"):
            continue
        out = []
        for i, l in enumerate(d.split(b"\n")):
            f = l.split(b",")
            if i > 0 and len(f) >= 3:
                try:
                    for j in (1, 2):
                        if rng.random() < 0.8:
                            f[j] = r_number(f[j].strip())
                            whole = whole or (b"." not in f[j] and f[j] not in (b"0", b"-0"))
                except ValueError:
                    pass
            out.append(b",".join(f))
        files[fn] = b"\n".join(out)
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    r.listing_checks(rc, found)
    if rc != seed.rc:
        found.append("whole numbers: status %d, the seed %d" % (rc, seed.rc))
    elif rc == 0:
        bad = seed_results_differ(r, seed)
        for pat in (rb"Equated X\.b[^\n]*", rb"     A  [^\n]*"):
            a, b = re.search(pat, listing_of(r)), re.search(pat, seed.outputs.get("m.out", b""))
            if (a and a.group(0)) != (b and b.group(0)):
                bad.append("%s, the seed's %s" % (a and a.group(0), b and b.group(0)))
        if bad:
            found.append("whole numbers change the run: " + ", ".join(map(str, bad))[:300])
        if whole and b"IT IS READ AS THE NUMBER WRITTEN" not in listing_of(r):
            found.append("whole numbers read without a note")
    return r, rc, "item parameter files as R writes them", found


def message_slip(seed, rng):
    """A slip of a newcomer that the seed's model file allows: (name, model file, data change,
    status wanted (None: the seed's), a line the listing must hold, a line it must not)."""
    m = seed.model
    slips = []
    if b"\nFORMAT=(" in m and b"/MODEL" in m and m.index(b"\nFORMAT=") < m.index(b"/MODEL"):
        slips.append(("FROMAT=", m.replace(b"\nFORMAT=", b"\nFROMAT=", 1), 2, b"THE NEAREST IS FORMAT=.", None))
    d = re.search(rb"\nDATA='([^']+)';", m)
    if d:
        slips.append(("unclosed quote", m.replace(d.group(0), b"\nDATA='" + d.group(1) + b";", 1), 2,
                      b"IS NOT CLOSED: EVERY LINE AFTER IT", b"= OR ; IS MISSING"))
    slips.append(("text before the first section", b"A first try of this model\n" + m, 2,
                  b"COMES BEFORE THE FIRST SECTION HEADER", b"NO DATA FILE IS NAMED"))
    v = re.search(rb"\nVARIABLES=(\d+);", m)
    if v and has_line(m, b"BINARY=ALL;") and mml_seed(seed) and b"GROUP=" not in m and b"CLUSTER=" not in m \
            and b"WT=" not in m and b"/LABELS" not in m and b"USE=" not in m and int(v.group(1)) >= 4 \
            and not re.search(rb"\nITEM[^\n]* ON F", m):  # a factor line names the items too
        n = int(v.group(1))
        slips.append(("short item range", m.replace(b"\nBINARY=ALL;", b"\nBINARY=ITEM1-ITEM%d;" % (n - 1), 1), None,
                      b"VARIABLE ITEM%d IS IN NO ITEM LIST" % n, None))
        slips.append(("constraint past the items", add_to_section(m, b"/CONSTRAINTS", [b"G1$%dA1=1.0;" % (n + 1)]), 2,
                      b"VARIABLE %d OF THIS STATEMENT IS NO VARIABLE OF THE MODEL" % (n + 1), b"VARIABLE 0"))
    if has_line(m, b"ESTIMATION=MML;") and b"CLASS" not in m:
        slips.append(("LA without CLASS=", m.replace(b"\nESTIMATION=MML;", b"\nESTIMATION=LA;", 1), 2,
                      b"NEEDS THE NUMBER OF CLASSES: GIVE CLASS=", b"NUMBER OF CLASSES EXCEEDS"))
    sv = re.search(rb"\nSAVE=[A-Z]+;", m)
    if b"/SIMULATION" in m and sv:
        slips.append(("SIMULATION without SAVE=", m.replace(sv.group(0), b"", 1), None,
                      b"THE SIMULATION SECTION HAS NO SAVE=", None))
    return rng.choice(slips)


def case_message_slips(args, seed, rng):
    """A newcomer's slip in the seed's model file: the status it calls for and the line that names
    its cause, never the message of another cause."""
    name, model, status, want, wrong = message_slip(seed, rng)
    files = seed_files(seed)
    files["m.inp"] = model
    r = Run(files)
    rc = r.run(args, seed.limit)
    found = []
    r.common_checks(rc, found)
    r.listing_checks(rc, found)
    listing = listing_of(r)
    if rc != (seed.rc if status is None else status):
        found.append("%s: status %d" % (name, rc))
    if rc >= 0 and want not in listing:
        found.append("%s: no line %s" % (name, want.decode()))
    if wrong and wrong in listing:
        found.append("%s: named as %s" % (name, wrong.decode()))
    return r, rc, name, found


CLASSES = {"mutate": (case_mutate, 0.40), "out": (case_out, 0.10), "signal": (case_signal, 0.16),
           "disk": (case_disk, 0.10), "threads": (case_threads, 0.06), "bystander": (case_bystander, 0.10),
           "memory": (case_memory, 0.08), "missing-folder": (case_missing_folder, 0.05),
           "weighted-fit": (case_weighted_fit, 0.04), "scores-len": (case_scores_len, 0.01),
           "user-page": (case_user_page, 0.04), "late-signal": (case_late_signal, 0.04),
           "cluster-without-th": (case_cluster_without_th, 0.02), "equation-order": (case_equation_order, 0.02),
           "constraint-edges": (case_constraint_edges, 0.04), "integer-exponent": (case_integer_exponent, 0.04)}
# Data and message slips: cases of two records with empty records, CR line ends, item parameter
# files with whole numbers, newcomers' slips named by their causes.
CLASSES.update({"empty-records": (case_empty_records, 0.04), "line-ends": (case_line_ends, 0.03),
                "whole-numbers": (case_whole_numbers, 0.03), "message-slips": (case_message_slips, 0.04)})
# The seeds each class takes (every seed when a class is not named).
CLASS_SEEDS = {"missing-folder": mml_seed, "user-page": html_seed, "constraint-edges": lambda s: has_line(s.model, b"BINARY=ALL;")
               and mml_seed(s),
               "cluster-without-th": lambda s: b"CLUSTER=" in s.model and b"\nTH=" in s.model,
               "equation-order": lambda s: b"CLUSTER=" in s.model and b"\nTH=" in s.model}
CLASSES.update(FILE_CLASSES)
CLASS_SEEDS.update(FILE_CLASS_SEEDS)
CLASS_SEEDS.update({"empty-records": one_record_seed, "line-ends": text_data_seed,
                    "whole-numbers": parameter_csv_seed})
SEEDS = []


def plan(args, k, seeds_ok):
    rng = random.Random(args.seed * 1000003 + k)
    classes = [c for c in args.classes]
    cls = rng.choices(classes, weights=[CLASSES[c][1] for c in classes])[0]
    # Interruptions, full disks and OUT= compare with the outputs of a whole run.
    pool = (seeds_ok if cls in ("mutate", "threads", "memory")
            else [s for s in seeds_ok if s.rc == 0 and s.expect == 0])
    if cls in CLASS_SEEDS:
        pool = [s for s in pool if CLASS_SEEDS[cls](s)]
    if not pool:
        cls, pool = "mutate", seeds_ok
    seed = rng.choices(pool, weights=[s.weight for s in pool])[0]
    return cls, seed, rng


def run_one(args, seeds_ok, k):
    cls, seed, rng = plan(args, k, seeds_ok)
    r, rc, what, found = CLASSES[cls][0](args, seed, rng)
    try:
        r.keep(args, k, cls, seed, what, rc, found)
        return k, cls, seed.name, what, rc, found
    finally:
        r.close()


def selfcheck():
    """The checks of this script on made-up outputs: each finds what it must and passes the rest."""
    listing = {"m.out": b"  ITEM1     **********(*****)  0.123\n"}
    assert bad_figures(listing, {}).startswith("asterisks in m.out")
    fine = {"m.out": b" *** ERROR *** A MESSAGE ***\n   1 0.295207E+01 **********\n  INFIT   INF. 0.5\n",
            "p.pvb": b"\0\0nan****"}
    assert bad_figures(fine, {}) is None, bad_figures(fine, {})
    assert implausible_parameter(random.Random(1), b"1\n2\n3\n    12     2     7     8\n") is None
    # A weight mutation changes the weight field alone, and says whether the run must refuse it.
    wd = weighted_data(b"0101\n1100\n")
    assert wd == b"0101          3\n1100          0\n", wd
    for k in range(40):
        text, what, refused = weight_mutation(random.Random(k), wd, (4, 15))
        assert [x[:4] for x in text.split(b"\n")] == [b"0101", b"1100", b""], text
        assert refused == (any("'%s'" % w.decode() in what for w in BAD_WEIGHTS)
                           or "2000000000" in what or what.endswith("made 0")), what
    assert at_maximum(b"  ESTIMATION CONVERGED AT   14 ITERATIONS WITH A MAXIMUM OF   100\n")
    assert not at_maximum(b"  ESTIMATION MAY NOT CONVERG AT  100 ITERATIONS\n  ...  5.00E-05: NOT A MAXIMUM\n")
    assert not at_maximum(b"  ESTIMATION CONVERGED AT   14 ITERATIONS\n  ... NOT BELOW  5.00E-05: NOT A MAXIMUM\n")
    assert bad_figures({"m.html": b"<td>NaN</td>\n"}, {}).startswith("not a number in m.html")
    # The Lagrange-multiplier test's line above "none dropped" is no figure, unless the model
    # has one group (nothing to test), and asterisks elsewhere stay a finding.
    se_note = b" *** NOTE *** 1 LOCATION(S) ABOVE HAVE NO STANDARD ERROR (*****): THE INFORMATION MATRIX IS SINGULAR\n"
    assert bad_figures({"m.out": b"   ITEM1   -42.476(*****)   -1.250( 0.08)\n" + se_note}, {}) is None
    assert bad_figures({"m.out": b"   ITEM1   -42.476(*****)   -1.250( 0.08)\n"}, {}).startswith("asterisks")
    assert bad_figures({"m.out": b"   ITEM1   **********(*****)\n" + se_note}, {}).startswith("asterisks")
    lm = b"\n" + LM_RULE + b"\n" + LM_NONE + b"\n"
    assert bad_figures({"m.out": lm}, {}) is None
    assert bad_figures({"m.out": b"\n\n" + ONE_GROUP + b"\n" + lm}, {}).startswith("asterisks in m.out")
    assert bad_figures({"m.out": LM_RULE + b"\n   1  G2_ITEM4_B1\n"}, {}).startswith("asterisks in m.out")
    assert bad_figures({"m.html": b"<td>-inf</td>\n"}, {}).startswith("not a number")
    # A note that counts figures too large for their fields "OR NOT NUMBERS (NaN)" is no figure;
    # a NaN figure beside it still is.
    wide = b" *** NOTE *** 74 FIGURE(S) OF THE PERSON TABLE ARE TOO LARGE FOR THEIR FIELDS (EXPONENT FORM) OR NOT NUMBERS (NaN):\n"
    assert bad_figures({"m.out": wide}, {}) is None
    assert bad_figures({"m.out": wide + b"    1   10    5  0.50  NaN\n"}, {}).startswith("not a number")
    assert bad_figures({"m.out": b"  H  NaN\n *** NOTE *** ITEM1: H IS NOT A NUMBER (NaN): NO VARIANCE.\n"}, {}) is None
    # A number the mutation wrote into the model file is echoed, not computed.
    assert bad_figures({"m.out": b" CONVERGENCE=NaN;\n"}, {"m.inp": b"CONVERGENCE=NaN;\n"}) is None
    assert bad_figures({"m.out": b"    13  OPT=NaN;   \n"}, {"m.inp": b"/END\nOPT=NaN;\n"}) is None
    assert bad_figures({"m.out": b"    13  H=NaN\n"}, {"m.inp": b"OPT=NaN;\n"}).startswith("not a number")
    assert bad_figures({"m.out": b"2  ten items, NaN cases\n"}, {"m.inp": b"/TITLE\nten items, NaN cases\n"}) is None
    title = b"Graded response model: 8 items with NaN categories, 1000 cases, EAP scores and item fit"
    assert bad_figures({"m.out": b"2  " + title[:80] + b"\n"}, {"m.inp": b"/TITLE\n" + title + b"\n"}) is None
    whole = {"m.out": b"A\n  CPU time =  0.07 seconds\n", "m.html": b"<p>1.5</p>\n"}
    same = {"m.out": b"A\n  CPU time =  0.09 seconds\n", "m.html": b"<p>1.5</p>\n"}
    assert differences(same, whole, skip_listing=False) == []
    cut = {"m.out": b"A", "m.html": b"", "x.veltrum-Ab12Cd": b""}
    assert differences(cut, whole, skip_listing=True) == ["m.html (0 bytes, the whole run's 11)",
                                                         "x.veltrum-Ab12Cd (not written by the whole run)"]
    saved = (b"     2     1     2\n     5933.99518      5973.99512      6058.28711\nITEM1       ITEM2\n"
             b"    12     2      -1.26348        0.82492\n    12     2      -1.07291        0.95631\n     0     0     0\n")
    for k in range(20):
        text, what = implausible_parameter(random.Random(k), saved)
        old, new = saved.split(b"\n"), text.split(b"\n")
        changed = [i for i in range(len(old)) if old[i] != new[i]]
        assert len(changed) == 1 and changed[0] in (3, 4), what
        assert new[changed[0]].split()[:2] == [b"12", b"2"] and any(v in new[changed[0]] for v in IMPLAUSIBLE)
    data = b"11111111     1 100\n01100000    -1 101\n"
    shifted, _ = covariate_mutation(random.Random(1), data, (8, 14), constant=False)
    assert [len(x) for x in shifted.split(b"\n")] == [18, 18, 0] and shifted[:8] == data[:8]
    assert {int(line[8:14]) - int(old[8:14]) for line, old in zip(shifted.split(b"\n")[:2], data.split(b"\n"))} \
        in ({1000}, {3000}, {-3000})
    const, _ = covariate_mutation(random.Random(2), data, (8, 14), constant=True)
    assert len({line[8:14] for line in const.split(b"\n")[:2]}) == 1 and const.split(b"\n")[1][14:] == b" 101"
    # A figure whose three-digit exponent lost its E is found; one with its E is not.
    assert bad_figures({"m.out": b"  MEAN   1.0696-120\n"}, {}).startswith("exponent without E")
    assert bad_figures({"m.html": b"<td>1.069577-120</td>\n"}, {}).startswith("exponent without E")
    assert bad_figures({"m.out": b"  MEAN   1.0696E-120  ITEM1-ITEM8  2026/12/16\n"}, {}) is None
    # The saved-file mutations of a graded row: thresholds out of order or equal, hexadecimal, 1E-308.
    graded = (b"     8     1     4\n    20369.75577     20433.75586     20590.80469\nITEM1        ITEM2\n"
              b"     4     4      -0.94212        0.56190        1.96590        0.92940\n     0     0     0\n")
    kinds = set()
    for k in range(40):
        text, what, refused = saved_file_mutation(random.Random(k), graded)
        row = text.split(b"\n")[3]
        assert len(row) == len(graded.split(b"\n")[3]) and row[:12] == b"     4     4", row
        kinds.add(what.split(": ")[1].split(" ")[-1])
        vals = row.split()[2:]
        if b"0x1p-1" in row or b"1.0E-308" in row:
            assert refused == (b"0x1p-1" in row) and (b"1.0E-308" not in row or vals[3] == b"1.0E-308")
        else:
            assert refused and not (float(vals[0]) < float(vals[1]) < float(vals[2])), row
    assert kinds == {"swapped", "equal", "0x1p-1", "1.0E-308"}, kinds
    ext, _ = covariate_mutation(random.Random(3), data, (8, 14), constant=False, extreme=b"-1E308")
    assert sum(line[8:14] == b"-1E308" for line in ext.split(b"\n")) == 1 and len(ext) == len(data)
    assert b"-1E-12" in slope_data(scale=1e-12) and b"-1000001" in slope_data(-1000000, width=8)
    assert mutate(random.Random(1), b"/SIM\nCATEGORY=2;\n", 10)[0].split(b"=")[1][:-2] in LIMITS
    assert mutate(random.Random(1), b"/MODEL\nPL='p.plt';\n", 12)[0] == b"/MODEL\nPL='';\n"
    # This interpreter catches SIGINT (KeyboardInterrupt) and leaves SIGTERM at its default.
    assert catches(os.getpid(), signal.SIGINT) and not catches(os.getpid(), signal.SIGTERM)
    a, b = mutate(random.Random(7), saved, 4), mutate(random.Random(7), saved, 4)
    assert a == b and a[0] != saved
    names = [x.name for x in seeds()]  # every seed's text is still found in the examples
    assert "example demo" in names and "item dif nominal" in names
    print("the checks of the fuzz round find what they must")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-san", "veltrum"))
    ap.add_argument("--runs", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--threads", type=int, default=2, help="VELTRUM_THREADS of the runs other than thread runs")
    ap.add_argument("--classes", default=",".join(CLASSES), help="classes of the round, comma-separated")
    ap.add_argument("--only", default="", help="a regular expression: only the seeds whose names it finds")
    ap.add_argument("--limit-factor", type=float, default=10.0, help="time limit as a multiple of the seed's time")
    ap.add_argument("--min-limit", type=float, default=30.0, help="the least time limit, seconds")
    ap.add_argument("--plain-limit", type=float, default=900.0, help="time limit of the seeds as they are")
    ap.add_argument("--mem-slack", type=int, default=768,
                    help="MB a run may take beyond twice its work size (the program, its data, a sanitizer)")
    ap.add_argument("--keep", default="fuzz-findings", help="folder for the files of each finding ('' keeps none)")
    ap.add_argument("--list", action="store_true", help="list the seed runs and end")
    ap.add_argument("--selfcheck", action="store_true", help="check this script's checks on made-up outputs")
    args = ap.parse_args()
    if args.selfcheck:
        return selfcheck()
    args.bin = os.path.abspath(args.bin)
    args.classes = [c for c in args.classes.split(",") if c]
    for c in args.classes:
        if c not in CLASSES:
            ap.error("no class %s (classes: %s)" % (c, ", ".join(CLASSES)))
    every = seeds()
    SEEDS.extend(s for s in every if re.search(args.only, s.name))
    # A seed that scores from a saved parameter file needs the seed that writes it: that one
    # runs as it is, but takes no part in the round.
    for name in {s.pf[1] for s in SEEDS if s.pf} - {s.name for s in SEEDS}:
        src = [s for s in every if s.name == name][0]
        src.weight = 0
        SEEDS.append(src)
    if not any(s.weight > 0 for s in SEEDS):
        ap.error("no seed run's name matches %s" % args.only)
    if args.list:
        for s in SEEDS:
            print(s.name)
        return 0
    if args.keep:
        args.keep = os.path.abspath(args.keep)
        os.makedirs(args.keep, exist_ok=True)
    kinds, by, statuses, runs = {}, {}, {}, {}

    def note(k, cls, name, what, rc, found):
        runs[cls] = runs.get(cls, 0) + 1
        statuses.setdefault(cls, {})
        statuses[cls][rc] = statuses[cls].get(rc, 0) + 1
        for f in found:
            kind = re.split(r"[:(]", f)[0].strip()
            kinds[kind] = kinds.get(kind, 0) + 1
            key = "%s/%s" % (cls, name)
            by.setdefault(kind, {}).setdefault(key, 0)
            by[kind][key] += 1
            print("run %d %s [%s] %s -> status %d: %s" % (k, cls, name, what, rc, f), flush=True)

    # The seeds as they are, those a saved parameter file comes from first.
    pf_sources = {s.pf[1] for s in SEEDS if s.pf}
    first = [s for s in SEEDS if s.name in pf_sources]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for s, (rc, found) in zip(first, pool.map(lambda s: run_plain(args, s), first)):
            note(-1, "plain", s.name, "the seed as it is", rc, found)
        for s in SEEDS:
            if s.pf:
                src = [x for x in SEEDS if x.name == s.pf[1]]
                saved = [v for fn, v in (src[0].outputs.items() if src else []) if fn.endswith(".par")]
                if not saved:
                    print("seed %s: no saved parameter file from %s; it is left out" % (s.name, s.pf[1]))
                    s.weight = 0
                    continue
                s.files[s.pf[0]] = saved[0]
        rest = [s for s in SEEDS if s not in first and (s.weight > 0 or not s.pf)]
        for s, (rc, found) in zip(rest, pool.map(lambda s: run_plain(args, s), rest)):
            note(-1, "plain", s.name, "the seed as it is", rc, found)
        times = sorted(((s.time or 0), s.name) for s in SEEDS if s.time is not None)
        print("seed times: " + ", ".join("%s %.1f s" % (n, t) for t, n in times), file=sys.stderr, flush=True)
        seeds_ok = [s for s in SEEDS if s.time is not None and s.weight > 0]
        if args.runs and not seeds_ok:
            print("no seed run could be run", file=sys.stderr)
            return 1
        done = 0
        futs = [pool.submit(run_one, args, seeds_ok, k) for k in range(args.runs)]
        for k, fut in enumerate(futs):
            try:
                note(*fut.result())
            except Exception as e:  # a fault of this script: named, and the round goes on
                note(k, "script", "-", "", -1, ["script error: %r" % e])
            done += 1
            if done % 100 == 0:
                print("... %d of %d runs" % (done, args.runs), file=sys.stderr, flush=True)
    print("\nSUMMARY: %d runs and %d seed runs, seed %d, program %s" %
          (args.runs, runs.get("plain", 0), args.seed, args.bin))
    for cls in ["plain"] + list(CLASSES) + ["script"]:
        if cls in runs:
            print("  %-8s %5d runs; statuses: %s" % (cls, runs[cls], ", ".join(
                "%s: %d" % (s if s != -999 else "time limit", n) for s, n in sorted(statuses[cls].items()))))
    if not kinds:
        print("  findings: none")
    for kind, n in sorted(kinds.items()):
        print("  %-40s %d  (%s)" % (kind, n, ", ".join("%s %d" % kv for kv in sorted(by[kind].items()))))
    if kinds and args.keep:
        print("  the files of each finding are in " + args.keep)
    return 1 if kinds else 0


if __name__ == "__main__":
    sys.exit(main())
