#!/usr/bin/env python3
"""A fuzz round of the program: damaged model, data and parameter files, run
under a time bound, each in a folder of its own.

    python3 scripts/fuzz_round.py --bin build-san/veltrum --runs 2000 --seed 1 --jobs 3

Each run starts from one of a set of seed runs (the shipped examples, two-level
models with VARIANCES statements, FACTOR sections with EIGEN=, PF= and XF= item
parameter files, replication runs with generated, bootstrap and jackknife data)
and applies one or two mutations (truncation, duplicated, swapped and dropped
lines, numbers replaced by huge, negative or zero ones, binary bytes, CR and
CRLF line ends, hostile statements, long lines) to the model file, the data
file or the parameter file. A run is a finding when it
  - ends by a signal or is killed by the time bound (signal),
  - prints a sanitizer report (sanitizer),
  - changes one of its input files (input changed),
  - ends with status 0 while its listing holds an ERROR line (error with 0),
  - ends with a status the program never gives, or a status other than 0
    without its one line on standard error (status).
The summary at the end gives the runs and the findings by kind; every finding
is kept with its files under --keep (fuzz-findings by default) for replay.
The same seed and run count give the same runs.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EX = os.path.join(ROOT, "examples")


def ex(name):
    with open(os.path.join(EX, name), "rb") as f:
        return f.read()


def seeds():
    """(name, model, {file: bytes}) of every seed run; the model is named m.inp."""
    demo, threepl, graded = ex("demo.inp"), ex("threepl.inp"), ex("graded.inp")
    twolevel = ex("twolevel.inp")
    files_demo = {"demo.dat": ex("demo.dat")}
    files_3pl = {"threepl.dat": ex("threepl.dat")}
    files_2l = {"twolevel.dat": ex("twolevel.dat")}
    files_gr = {"graded.dat": ex("graded.dat")}
    forms = {"formx.par": ex("formx.par"), "formy.par": ex("formy.par"), "xsl.tpl": ex("xsl.tpl")}
    s = [
        ("demo", demo, files_demo),
        ("threepl eigen eap", threepl.replace(b"/TECHNICAL", b"/FACTOR\nEIGEN=5;\n/TECHNICAL")
         .replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\nTRAIT=EAP;"), files_3pl),
        ("threepl eigen 1", threepl.replace(b"/TECHNICAL", b"/FACTOR\nMATRIX=CO;\nEIGEN=1.0;\n/TECHNICAL"), files_3pl),
        ("factor", ex("factor.inp"), {"factor.dat": ex("factor.dat")}),
        ("twolevel", twolevel, files_2l),
        ("twolevel variances u0", twolevel.replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\n/VARIANCES\nU0=*;"), files_2l),
        ("twolevel variances absent u1", twolevel.replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\n/VARIANCES\nU0,U1=*;"),
         files_2l),
        ("twolevel variances no u0", twolevel.replace(b"B0=G00+U0;", b"B0=G00;")
         .replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\n/VARIANCES\nU0=*;"), files_2l),
        ("graded eap", graded, files_gr),
        ("pf eap", graded.replace(b"TRAIT=EAP;", b"TRAIT=EAP;\nPF='graded.par';"),
         dict(files_gr, **{"graded.par": b""})),  # filled below from a saved file
        ("equate", ex("equate.inp"), forms),
        ("simulation", ex("simulation.inp"), {}),
        ("bootstrap", graded.replace(b"/TECHNICAL", b"/SIMULATION\nTYPE=BOOT(200);\nREPLICATION=3;\nSEED=9;\n"
                                     b"SAVE=SEPARATE;\n/TECHNICAL").replace(b"SE=YES;", b"IT=30;"), files_gr),
        ("jackknife", demo.replace(b"CASES=500;", b"CASES=30;").replace(
            b"/END", b"/SIMULATION\nTYPE=JACKKNIFE;\nREPLICATION=3;\nSEED=9;\n/END"), files_demo),
        ("ratingscale plot", ex("ratingscale.inp").replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\nPL='rs.plt';"),
         {"gpc.dat": ex("gpc.dat")}),
        ("item dif", demo.replace(b"ESTIMATION=MML;", b"ESTIMATION=MML;\n/DIF\nTEST=SI;\nAN=ITEM1-ITEM3;")
         .replace(b"FORMAT=(10F1.0);", b"FORMAT=(10F1.0);\nGROUP=ITEM10;"), files_demo),
        ("mcem", ex("mcem.inp"), files_gr),
    ]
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
]
NUMBERS = [b"99999999999999999999", b"2147483648", b"-7", b"0", b"-2147483649", b"1E308", b"0.0000001",
           b"65536", b"-1E308", b"NaN"]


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
    i = rng.randrange(len(lines))
    lines[i] += (lines[i][-1:] or b"9") * 3000
    return b"\n".join(lines), "line %d made long" % (i + 1)


KINDS = 10
SAN = re.compile(rb"Sanitizer|runtime error:")
# An error report of the listing ("*** ERROR ***", "ERROR:", "ERROR OPENING"),
# not a heading with the word ERRORS in it.
ERROR_LINE = re.compile(rb"^.*(\*\s*ERROR\b|\bERROR\s*:|\bERROR OPENING\b|\bERROR\s*\*).*$", re.M)
REASONS = {1: b"fatal error", 2: b"input errors", 3: b"memory shortfall"}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_case(seed_list, master_seed, k):
    rng = random.Random(master_seed * 1000003 + k)
    name, model, files = seed_list[rng.randrange(len(seed_list))]
    files = dict(files)
    what = []
    # The model file, or one of the other files, is mutated; a few runs twice.
    for _ in range(1 + (rng.random() < 0.2)):
        targets = ["m.inp"] + [f for f in files if f != "xsl.tpl"]
        t = targets[0] if rng.random() < 0.6 or len(targets) == 1 else rng.choice(targets[1:])
        kind = 8 if (t == "m.inp" and rng.random() < 0.3) else rng.randrange(KINDS)
        if t == "m.inp":
            model, w = mutate(rng, model, kind)
        else:
            files[t], w = mutate(rng, files[t], kind)
        what.append("%s: %s" % (t, w))
    return name, model, files, "; ".join(what)


def run_one(args, saved_par, seed_list, k):
    name, model, files, what = make_case(seed_list, args.seed, k)
    d = tempfile.mkdtemp(prefix="vtfuzz-")
    try:
        if "graded.par" in files and files["graded.par"] == b"":
            files["graded.par"] = saved_par
        with open(os.path.join(d, "m.inp"), "wb") as f:
            f.write(model)
        for fn, data in files.items():
            with open(os.path.join(d, fn), "wb") as f:
                f.write(data)
        before = {fn: digest(os.path.join(d, fn)) for fn in list(files) + ["m.inp"]}
        env = dict(os.environ, ASAN_OPTIONS="halt_on_error=1:detect_leaks=0",
                   UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
        try:
            p = subprocess.run([args.bin, "IN=m.inp", "OUT=m.out", "LEN=2000000"], cwd=d, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=args.timeout)
            rc, out, err = p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            rc, out, err = -999, e.stdout or b"", e.stderr or b""
        found = []
        if rc < 0:
            found.append("signal" if rc != -999 else "signal (no end in %d s)" % args.timeout)
        elif rc not in (0, 1, 2, 3):
            found.append("status %d" % rc)
        if SAN.search(out) or SAN.search(err):
            found.append("sanitizer")
        for fn, h in before.items():
            p2 = os.path.join(d, fn)
            if not os.path.exists(p2) or digest(p2) != h:
                found.append("input changed (%s)" % fn)
        listing = os.path.join(d, "m.out")
        if rc == 0 and os.path.exists(listing):
            with open(listing, "rb") as f:
                m = ERROR_LINE.search(f.read())
            if m:
                found.append("error with 0: " + m.group(0).strip()[:100].decode("latin-1"))
        if rc in REASONS and not err.startswith(b"veltrum: " + REASONS[rc]):
            found.append("status %d without its standard-error line" % rc)
        if found and args.keep:
            dest = os.path.join(args.keep, "run%06d" % k)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(d, dest)
            with open(os.path.join(dest, "WHAT.txt"), "w") as f:
                f.write("seed run: %s\nmutation: %s\nstatus: %d\nfindings: %s\n--- stderr\n%s\n--- stdout tail\n%s\n" %
                        (name, what, rc, "; ".join(found), err.decode("latin-1")[-3000:],
                         out.decode("latin-1")[-3000:]))
        return k, name, what, rc, found
    finally:
        shutil.rmtree(d, ignore_errors=True)


def saved_parameters(binary):
    """A saved parameter file of the graded example, for the PF= seed."""
    d = tempfile.mkdtemp(prefix="vtfuzz-pf-")
    try:
        shutil.copy(os.path.join(EX, "graded.inp"), d)
        shutil.copy(os.path.join(EX, "graded.dat"), d)
        subprocess.run([binary, "IN=graded.inp", "OUT=graded.out", "LEN=2000000"], cwd=d,
                       capture_output=True, timeout=600)
        p = os.path.join(d, "graded.par")
        return open(p, "rb").read() if os.path.exists(p) else b""
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-san", "veltrum"))
    ap.add_argument("--runs", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--keep", default="fuzz-findings", help="folder for the files of each finding ('' keeps none)")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    if args.keep:
        args.keep = os.path.abspath(args.keep)
        os.makedirs(args.keep, exist_ok=True)
    saved = saved_parameters(args.bin)
    seed_list = seeds()
    kinds = {}
    by_seed = {}
    statuses = {}
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futs = [pool.submit(run_one, args, saved, seed_list, k) for k in range(args.runs)]
        for fut in concurrent.futures.as_completed(futs):
            k, name, what, rc, found = fut.result()
            done += 1
            statuses[rc] = statuses.get(rc, 0) + 1
            for f in found:
                kind = f.split(":")[0].split(" (")[0]
                kinds[kind] = kinds.get(kind, 0) + 1
                by_seed.setdefault(kind, {}).setdefault(name, 0)
                by_seed[kind][name] += 1
                print("run %d [%s] %s -> status %d: %s" % (k, name, what, rc, f), flush=True)
            if done % 100 == 0:
                print("... %d of %d runs" % (done, args.runs), file=sys.stderr, flush=True)
    print("\nSUMMARY: %d runs, seed %d, program %s" % (args.runs, args.seed, args.bin))
    print("  statuses: " + ", ".join("%s: %d" % (s if s != -999 else "timeout", n) for s, n in sorted(statuses.items())))
    if not kinds:
        print("  findings: none")
    for kind, n in sorted(kinds.items()):
        print("  %-40s %d  (%s)" % (kind, n, ", ".join("%s %d" % kv for kv in sorted(by_seed[kind].items()))))
    if kinds and args.keep:
        print("  the files of each finding are in " + args.keep)
    return 1 if kinds else 0


if __name__ == "__main__":
    sys.exit(main())
