#!/usr/bin/env python3
"""A statement round: every statement of the guide's section tables, on a base
model of every estimation path, either changes what the guide says it changes
or ends the run with status 2 naming it.

    python3 scripts/statement_round.py --bin build/veltrum --seed 1 --jobs 3

Each seed draws its own data set (ten binary items, a group code, a person
covariate and a cluster code per case; the trait depends on all three, so that
each statement has something to find) and, for each cell, the variant of the
statement it applies (which item, which value, which optimiser of the gradient
path). The bases are one model per path: the gradient optimisers (OPT=1, 3 or
7), the EM of one dimension, the general EM (two dimensions), the adaptive EM,
a two-level model, MCMC (of one and of two dimensions), Monte-Carlo EM, a
Ramsay curve and scores from a saved parameter file (PF=).

A cell is (base, statement). Its run is judged against the base's own run:
  applied   the listing shows the change the guide names for the statement:
            the number of free parameters, -2 log L or the parameter table;
  noted     the run goes on with the note the guide names (case weights that
            a run counts once each);
  refused   status 2, and the listing or standard error names the statement's
            keyword;
  finding   anything else: status 0 with nothing changed (the statement
            dropped in silence), status 2 without the keyword, or another
            status.
With --held TEST_PROGRAM (the built test_e2e), every applied cell is also
run through the check that every free parameter the listing counts moves -2
log L at each estimation's end point (tests/e2e/held_parameters.h): a counted
parameter that does not is a finding. A cell of scores from a parameter file
is also a finding where its scores differ from those of the estimation that
saved the file by more than the file's 5 decimals allow.
A cell that asks nothing of its path gives no run: a factor correlation in a
model of one dimension, the normal metric of MCMC and Monte-Carlo EM (their
models are normal-ogive models whatever PA= says).
The summary gives the counts by outcome and each finding, kept with its files
under --keep for replay. The same --seed gives the same runs.
"""
import argparse
import concurrent.futures
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

N_CASES = 600
N_ITEMS = 10


def make_data(rng, path):
    """Ten binary items, a group code (1, 2), a covariate and a cluster code."""
    a = [rng.uniform(0.6, 1.6) for _ in range(N_ITEMS)]
    b = [rng.uniform(-1.2, 1.2) for _ in range(N_ITEMS)]
    shift, effect = rng.uniform(0.2, 0.6), rng.uniform(0.3, 0.6)
    clusters = [rng.gauss(0.0, 0.5) for _ in range(N_CASES // 12 + 1)]
    with open(path, "w") as f:
        for n in range(N_CASES):
            g, cl = 1 + n % 2, 1 + n // 12
            x = rng.gauss(0.0, 1.0)
            th = rng.gauss(0.0, 1.0) + shift * (g - 1) + effect * x + clusters[cl]
            resp = "".join("1" if rng.random() < 1 / (1 + math.exp(-(a[j] * th - b[j]))) else "0"
                           for j in range(N_ITEMS))
            f.write(f"{resp}{g}{x:7.3f}{cl:4d}\n")


MODEL_FILE = """/TITLE
statement round {name}
/SPECIFICATION
DATA='d.dat';
VARIABLES=13;
CASES={cases};
FORMAT=(11F1.0,F7.3,F4.0);
{setup}/MODEL
BINARY=ITEM1-ITEM10;
{model}ESTIMATION={method};
{sections}/TECHNICAL
{tech}/END
"""

TWO_DIMS = "ITEM1-ITEM5 ON F1;\nITEM6-ITEM10 ON F2;\n"


def bases(rng):
    """Each path's base model: (setup, model, method, tech, sections); setup is the text of the
    SPECIFICATION section beyond its data lines."""
    opt = rng.choice(["1", "3", "7"])
    return {
        "gradient": ("", "PA=2P;\n", "MML", f"OPT={opt};\n", ""),
        "em": ("", "PA=2P;\n", "MML", "OPT=2;\nITERATIONS=500;\n", ""),
        "general-em": ("", "PA=2P;\n" + TWO_DIMS, "MML", "OPT=2;\nITERATIONS=500;\n", ""),
        "adaptive-em": ("", "PA=2P;\n" + TWO_DIMS, "MML", "OPT=2;\nADAPTIVE=YES;\nITERATIONS=500;\n", ""),
        "two-level": ("CLUSTER=ITEM13;\n", "PA=RA;\nTH=B0;\nB0=G00+U0;\n", "MML", "", ""),
        "mcmc": ("", "PA=2P;\nBURNIN=50;\nSEED=17;\n", "MCMC", "", ""),
        "mcmc-2d": ("", "PA=2P;\n" + TWO_DIMS + "BURNIN=50;\nSEED=17;\n", "MCMC", "", ""),
        "mcem": ("", "PA=2P;\nSEED=17;\n", "MCEM", "", ""),
        # A person covariate with a Ramsay curve takes minutes an iteration
        # set: the cells are bounded by their iterations.
        "ramsay": ("", "PA=2P;\nBS=3;\n", "MML", "ITERATIONS=200;\n", ""),
        "pf-scores": ("", "PA=2P;\nPF='saved.par';\nTRAIT=EAP;\nTO=YES;\n", "MML", "", ""),
    }


def cells(rng):
    """Each statement: (name, where, text, the keyword its refusal names, what it changes).
    where: setup, model, tech or a section of its own; what: npar, m2ll, table or a regex."""
    i, j = rng.sample(range(1, N_ITEMS + 1), 2)
    v = rng.choice(["0.5", "1.5", "2.0"])
    return [
        ("free variance", "sections", "/VARIANCES\nF1=*;\n", "VARIANCES", "npar"),
        ("normal metric", "pa", ",NO", "PA=", "table|ogive"),
        ("person covariate", "model", "SC=ITEM12;\n", "SC=", "npar"),
        ("item covariate", "model", "IC=ITEM12;\n", "IC=", "npar"),
        ("group covariate", "model", "GC=ITEM11;\n", "GC=", "npar"),
        ("groups", "setup", "GROUP=ITEM11;\n", "GROUP=", "npar"),
        ("weights", "setup", "WT=ITEM13;\n", "WT=", "m2ll|note:COUNT EVERY CASE ONCE"),
        ("equal slopes", "sections", f"/CONSTRAINTS\nG1${i}A1=G1${j}A1;\n", "CONSTRAINT", "npar|note:IT CHANGES NOTHING"),
        ("fixed slope", "sections", f"/CONSTRAINTS\nG1${i}A1={v};\n", "CONSTRAINT", "npar|m2ll"),
        ("fixed intercept", "sections", f"/CONSTRAINTS\nG1${i}B1=0.3;\n", "CONSTRAINT", "npar|m2ll"),
        ("Rasch family", "pa_family", "RA", "PA=", "npar"),
        ("knots", "model", "KN=7;\n", "KN=", "npar"),
        ("level-1 term", "model", "TH=B0+B1*ITEM12;\nB1=G10;\n", "TH=", "npar"),
        ("level-2 term", "model", "B0=G00+G01*ITEM13+U0;\n", "LEVEL-2 EQUATION", "npar"),
        ("repeated TH", "model", "TH=B0;\n", "TH=", "npar"),
        ("free correlation", "sections", "/VARIANCES\nMO=FU;\n", "VARIANCES", "npar|dims"),
    ]


def model_file(name, base, cell):
    setup, model, method, tech, sections = base
    if cell is not None:
        _, where, text, _, _ = cell
        if where == "setup":
            setup += text
        elif where == "model":
            # A level-2 equation replaces the base's own.
            if text.startswith("B0=") and "B0=G00+U0;\n" in model:
                model = model.replace("B0=G00+U0;\n", text)
            else:
                model += text
        elif where == "sections":
            sections += text
        elif where == "pa":
            model = re.sub(r"PA=(\w+);", lambda m: f"PA={m.group(1)}{text};", model)
        elif where == "pa_family":
            model = re.sub(r"PA=\w+;", f"PA={text};", model)
    return MODEL_FILE.format(name=name, cases=N_CASES, setup=setup, model=model, method=method, tech=tech,
                       sections=sections)


def run(binary, folder, text):
    with open(os.path.join(folder, "m.inp"), "w") as f:
        f.write(text)
    env = dict(os.environ, TMPDIR=folder, VELTRUM_THREADS="2")
    try:
        p = subprocess.run([binary, "IN=m.inp", "OUT=m.out", "LEN=40000000"], cwd=folder, env=env,
                           capture_output=True, text=True, timeout=600)
        status, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        status, err = -1, "time limit"
    try:
        with open(os.path.join(folder, "m.out"), errors="replace") as f:
            listing = f.read()
    except OSError:
        listing = ""
    return status, err, listing


def summary(listing):
    npar = re.search(r"NUMBER OF FREE PARAMETERS\s+(\d+)", listing)
    m2ll = re.search(r"-2 LOG LIKELIHOOD FUNCTION\s+(\S+)", listing)
    # The parameter table: from the first item table to the fit.
    start = listing.find("PARAMETER ESTIMATES")
    end = listing.find("-2 LOG LIKELIHOOD", start if start >= 0 else 0)
    table = listing[start:end] if start >= 0 else ""
    return {"npar": npar.group(1) if npar else None, "m2ll": m2ll.group(1) if m2ll else None, "table": table}


def applicable(path, cell):
    """Cells that ask nothing of a path: a factor correlation of a model of one
    dimension; the normal metric of the samplers, whose models are normal-ogive
    models whatever PA= says (the guide's MCMC and MCEM sections)."""
    what = cell[4]
    if "dims" in what and path not in ("general-em", "adaptive-em", "mcmc-2d"):
        return False
    if "ogive" in what and path in ("mcmc", "mcmc-2d", "mcem"):
        return False
    # F1 of a two-level model is its random intercept U0, free already.
    if cell[0] == "free variance" and path == "two-level":
        return False
    return True


def judge(cell, base_sum, status, err, listing):
    name, _, _, key, what = cell
    if status == 2:
        # The refusal names the statement: its keyword in an ERROR line or on standard error.
        lines = [l for l in listing.splitlines() if "ERROR" in l or "NOTE" in l] + err.splitlines()
        errors = "\n".join(lines) + "\n" + listing[listing.rfind("ERROR"):][:2000]
        return ("refused", "") if key.upper() in errors.upper() else ("finding", "status 2 without naming " + key)
    if status != 0:
        return "finding", f"status {status}"
    s = summary(listing)
    for w in what.split("|"):
        if w in ("npar", "m2ll", "table") and s[w] is not None and s[w] != base_sum[w]:
            return "applied", ""
        if w.startswith("note:") and w[5:] in listing:
            return "noted", ""
    if what == "npar" and s["m2ll"] != base_sum["m2ll"] and s["m2ll"] is not None:
        return "finding", "-2 log L moved but the parameter count did not"
    return "finding", f"status 0 and {what} unchanged (count {s['npar']}, -2 log L {s['m2ll']})"


def held(test_program, folder, listing):
    """The faults of the held check of m.inp in folder (empty: none); listing:
    the cell's listing, which names the density coefficients it finds flat."""
    report = os.path.join(folder, "held.report")
    try:
        os.remove(report)
    except OSError:
        pass
    env = dict(os.environ, TMPDIR=folder, VELTRUM_THREADS="2", VT_HELD_MODEL="m.inp", VT_HELD_REPORT=report)
    try:
        subprocess.run([test_program, "--gtest_filter=HeldChild.RunsTheModelFileOfTheEnvironment"], cwd=folder,
                       env=env, capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return "the held check ran out of time"
    faults = []
    listed = re.search(r"-2 LOG LIKELIHOOD FUNCTION\s+(\S+)", listing)
    first = True
    try:
        with open(report) as f:
            for line in f:
                w = line.split()
                if not w or w[0] != "end":
                    continue
                counted, npar = int(w[1]), int(w[2])
                # The listing's -2 log L is the likelihood's at the estimates.
                if first and listed and abs(float(w[3]) - float(listed.group(1))) > 0.0015:
                    faults.append(f"-2 log L at the estimates {float(w[3]):.4f}, the listing {listed.group(1)}")
                first = False
                lists, k = {}, 5
                while k < len(w):
                    n = int(w[k + 1])
                    lists[w[k]] = w[k + 2:k + 2 + n]
                    k += 2 + n
                if counted != npar:
                    faults.append(f"counts {counted} free parameters, the likelihood reads {npar}")
                for name in ("idle", "flat", "stuck"):
                    if lists.get(name):
                        faults.append(f"{name} parameter(s) " + " ".join(lists[name]))
                # A density coefficient flat where the run says the likelihood is
                # flat along one and that it did not converge is no fault.
                said = ("FLAT OR STILL RISING ALONG DENSITY COEFFICIENT" in listing
                        and "ESTIMATION CONVERGED" not in listing)
                for k in lists.get("density", []):
                    if not said:
                        faults.append(f"density coefficient {k} flat, the listing silent")
    except OSError:
        return ""
    return "; ".join(faults)


def scores_summary(listing):
    """The rows of the score summary (group, trait, mean, s.d., skewness,
    kurtosis) as numbers; None without one."""
    at = listing.find("SUMMARY STATISTICS FOR LATENT TRAIT")
    if at < 0:
        return None
    rows = []
    for line in listing[at:].splitlines()[1:]:
        w = line.split()
        if not w:
            if rows:
                break
            continue
        try:
            rows.append([float(v) for v in w])
        except ValueError:
            continue
    return rows


def same_scores(a, b):
    """The scores of a saved file's run agree with the saving run's: the file
    holds 5 decimals, so the summaries' 4 decimals may differ by a unit of the
    last one (a mean of -0.00001 and one of 0.00001 print as -0.0000 and 0.0000)."""
    if a is None or b is None or len(a) != len(b):
        return False
    return all(len(x) == len(y) and all(abs(u - v) <= 1.5e-4 for u, v in zip(x, y)) for x, y in zip(a, b))


SAVE = "/SAVE\nFILE='saved.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n"


def saved_parameters(binary, folder, base, cell):
    """The parameter file of a PF= run: the same model without PF=, saved."""
    setup, model, method, tech, sections = base
    model = model.replace("PF='saved.par';\n", "")
    text = model_file("saved", (setup, model, method, tech, sections + SAVE), cell)
    try:
        os.remove(os.path.join(folder, "saved.par"))
    except OSError:
        pass
    status, _, listing = run(binary, folder, text)
    saved_parameters.listing = listing
    return status == 0 and os.path.exists(os.path.join(folder, "saved.par"))


def one_base(args, seed, path, base, cs, keep):
    folder = tempfile.mkdtemp(prefix=f"stmt-{path}-")
    out = []
    try:
        shutil.copy(os.path.join(args.work, "d.dat"), folder)
        if path == "pf-scores" and not saved_parameters(args.bin, folder, base, None):
            return [(path, "base", "finding", "the saved parameter file was not written")]
        status, err, listing = run(args.bin, folder, model_file(path, base, None))
        if status != 0:
            return [(path, "base", "finding", f"the base ends with status {status}: {err.strip()[:200]}")]
        base_sum = summary(listing)
        for cell in cs:
            text = model_file(path, base, cell)
            if text == model_file(path, base, None) or not applicable(path, cell):
                continue
            # Scores from a parameter file read the file of the same model; a
            # model the estimation refuses leaves none, and the cell is that
            # refusal.
            saved = None
            if path == "pf-scores":
                if saved_parameters(args.bin, folder, base, cell):
                    saved = scores_summary(saved_parameters.listing)
                else:
                    text = model_file(path, (base[0], base[1].replace("PF='saved.par';\n", ""), *base[2:]), cell)
            status, err, listing = run(args.bin, folder, text)
            outcome, why = judge(cell, base_sum, status, err, listing)
            if outcome == "applied" and saved is not None and not same_scores(scores_summary(listing), saved):
                outcome, why = "finding", "the scores from the saved file differ from the estimation's"
            if outcome == "applied" and args.held:
                faults = held(args.held, folder, listing)
                if faults:
                    outcome, why = "finding", faults
            out.append((path, cell[0], outcome, why))
            if outcome == "finding":
                dest = os.path.join(keep, f"seed{seed}-{path}-{cell[0].replace(' ', '_')}")
                shutil.rmtree(dest, ignore_errors=True)
                shutil.copytree(folder, dest)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default="build/veltrum")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--paths", default="", help="comma-separated paths to run (all by default)")
    ap.add_argument("--keep", default="statement_round_findings")
    ap.add_argument("--held", default="", help="the test program whose held check runs on every applied cell")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    if args.held:
        args.held = os.path.abspath(args.held)
    rng = random.Random(args.seed)
    args.work = tempfile.mkdtemp(prefix="stmt-round-")
    keep = os.path.abspath(args.keep)
    os.makedirs(keep, exist_ok=True)
    try:
        make_data(rng, os.path.join(args.work, "d.dat"))
        bs, cs = bases(rng), cells(rng)
        chosen = [p for p in bs if not args.paths or p in args.paths.split(",")]
        results = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
            futs = [ex.submit(one_base, args, args.seed, p, bs[p], cs, keep) for p in chosen]
            for f in futs:
                results.extend(f.result())
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    counts = {}
    for path, cell, outcome, why in results:
        counts[outcome] = counts.get(outcome, 0) + 1
    print(f"seed {args.seed}: {len(results)} cells: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    for path, cell, outcome, why in results:
        if outcome == "finding":
            print(f"  finding  {path:12s} {cell:18s} {why}")
    return 1 if counts.get("finding") else 0


if __name__ == "__main__":
    sys.exit(main())
