#!/usr/bin/env python3
"""An optimiser round: random small models, each run on every optimiser, and
every stop checked against the best maximum any of them found.

    python3 scripts/optimiser_round.py --bin build/veltrum --models 300 --seed 1 --jobs 3

Each model is drawn (from the seed) across the kinds the estimators meet:
2PL, 3PL with true asymptotes near 0, graded and partial credit items with
sparse top categories, nominal and rating-scale items (on partial credit
data), two groups with their items tied, two correlated dimensions, a Ramsay
curve on a skewed or two-humped trait, and two-level models with a random
intercept, a random slope on a level-1 covariate, and level-1 or level-2
covariates at several codings (as drawn, shifted by 50, times 10). Its size
(items, cases, clusters) and its generating values are drawn too; its data are
simulated here from the model's formulas. Further kinds are drawn only when
named (--kinds), and then for every model (in turn when several are named):
ramsay_kn, a Ramsay curve of degree 2 or 3 with the default number of knots
(five coefficients) on a skewed or two-humped trait; iterations, a model of
one of ITERATION_BASES with ITERATIONS= drawn from 0 to 5 (checked as
budget_findings says, without restarts); ramsay_mix, a Ramsay curve on a
two-normal mixture trait. The models that a seed draws of the other kinds
stay the same.
The kind cov (--kinds cov): binary 2PL or graded items with a person
covariate on every slope (SC=) or an item covariate on each item's intercept
(IC=), the covariate coded as drawn, plus 5, plus 50 or times 1000, each model
run with SE=YES or without it (drawn).
The kind cov_turn (--kinds cov_turn): binary 2PL or graded items with a person
covariate on every slope (SC=) drawn so that 1% to 10% of the cases lie apart
from the rest, where a large effect can turn the slopes for them alone: a 0/1
covariate with rare ones or rare zeros, one with rare values at both ends
(-1, 0, 1), or a heavy-tailed one (t with 2 degrees of freedom); the coding as
the cov kind's. Its runs cannot be restarted (the effect takes no start
value), so each model also runs once without the covariate (OPT=1): that
nested model's maximum bounds the covariate model's from above, and a run of
the covariate model that says CONVERGED more than --tol above the nested
model's -2 log L is a finding (above the nested model).
The kind cov_ramsay (--kinds cov_ramsay): the cov_turn kind's items and
covariates (or a normal covariate) on a skewed or two-humped trait, with a
Ramsay curve (BS=2; KN=3;); its runs cannot be restarted either, and the
nested model is the same curve without the covariate.

Every model runs with OPT=1, 2, 3 and 7 (SE=YES, ITERATIONS=1000), each in a
folder of its own. Then L-BFGS-B (OPT=1) starts again from the end of each run
that ended normally, its estimates given as start values (see RESTART below;
--no-restart leaves these out). The reference of a model is the lowest -2 log L
that any of its runs or restarts printed. Eight of the twelve kinds can be
restarted, seven of them from the whole end and one from part of it (groups:
the items, group 2's mean and s.d. from 0 and 1); four cannot
(Ramsay curves and the three two-level kinds: their density coefficients,
level-2 coefficients and variances take no start value), and their ends are
counted as not restartable. A restart whose free parameters differ in number
from its run's is a finding (restart mismatch) and stays out of the reference.
A run or a restart ("OPT=1 from 3": the restart from OPT=3's end) is a
finding when
  - any optimiser (OPT=1, 2, 3, 7) says "ESTIMATION CONVERGED" more than
    --tol (0.01) above the reference (converged above): the EM's stop is held
    to the gradient test and followed by L-BFGS-B as the others' are;
  - a lower asymptote prints on its bound (0.010 or 0.990) without the bound
    mark # where the program's own rule would have held it there (unmarked
    bound): every optimiser's end sets an asymptote on its bound when it lies
    within reach of it (BOUND_REACH, 0.001) and the gradient pushes it
    outward, unless -2 log L is higher there by more than the hold's slack
    (HOLD_SLACK, 1e-6: the maximum along it lies inside, just before the
    bound). The script reads the run's saved parameter file (five decimals; a
    3PL model saves one, m.prm) and the data, and evaluates the program's
    likelihood (its grid and floor) at the saved point and with the asymptote
    on its bound (see held_on_bound). The gradient optimisers' further test,
    which re-maximises with the asymptote held against a free run, is not
    repeated here; --bound-reach 1 flags every such asymptote untested;
  - its listing shows a NaN or an infinity (not a number);
  - it ends with a status other than 0 and 2 (status), or uses more processor
    time than its limit (time limit: --limit seconds of processor time, so
    that a machine busy with other work does not make a run a finding; a run
    still going after WALL_FACTOR times that on the clock is stopped and
    counted so too).
A run the program refuses (status 2, as the EM refuses several groups) is no
finding. The script prints the counts and writes every finding, with its
model file, into --out (a folder); a finding's folder is kept there (every
model's with --keep, each run's exit status in a file "status" and its console
in a file "console" beside its listing; --reuse reads such a folder instead of
running the first runs again).
"""
import argparse
import concurrent.futures as cf
import json
import math
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

OPTS = (1, 2, 3, 7)
KINDS = ("2pl", "3pl", "graded", "gpc", "nominal", "rs", "groups", "twodim", "ramsay",
         "tl_int", "tl_slope", "tl_cov")
# Kinds drawn only when --kinds names them, and then for every model of the
# round (in turn when several are named), so that the models a seed draws of
# the kinds above stay the same: ramsay_kn is a Ramsay curve of degree 2 or 3
# (drawn) with the default number of knots (no KN=).
# iterations is a model of one of ITERATION_BASES with ITERATIONS= drawn from
# 0 to 5: every run must say MAY NOT CONVERG at no more iterations than that,
# with its reason on the next line, and at 0 every optimiser must print the
# same -2 log L (the common start). ramsay_mix is a Ramsay curve (BS=2; KN=3;)
# of graded items, 1,500 cases, on a two-normal mixture trait, where a
# coefficient is often flat at an attained maximum (R's profile confirms it:
# tests/fixtures/optimiser_table/ramsay_kn_ref.R with PROFILE_STEPS).
# cov is a person or item covariate at one of the codings COV_CODINGS;
# cov_turn a person covariate with few cases apart from the rest (COV_TURN_SHAPES);
# cov_ramsay such a covariate or a normal one with a Ramsay curve.
EXTRA_KINDS = ("ramsay_kn", "iterations", "ramsay_mix", "cov", "cov_turn", "cov_ramsay")
ITERATION_BASES = ("2pl", "3pl", "graded", "gpc", "groups", "twodim")
COV_CODINGS = {"p0": (0.0, 1.0), "p5": (5.0, 1.0), "p50": (50.0, 1.0), "x1000": (0.0, 1000.0)}
# The covariates of cov_turn: rare ones, rare zeros, rare values at both ends, a heavy tail.
COV_TURN_SHAPES = ("ones", "zeros", "ends", "heavy")


def turn_covariate(rng, shape, share):
    """A value of a cov_turn covariate of the shape: share is the rare cases' share."""
    u = rng.random()
    if shape == "ones":
        return 1.0 if u < share else 0.0
    if shape == "zeros":
        return 0.0 if u < share else 1.0
    if shape == "ends":
        return -1.0 if u < share / 2 else (1.0 if u < share else 0.0)
    if shape == "normal":
        return rng.gauss(0, 1)
    # t with 2 degrees of freedom, cut at +-99 to fit the column
    v = rng.gauss(0, 1) / math.sqrt((rng.gauss(0, 1) ** 2 + rng.gauss(0, 1) ** 2) / 2.0)
    return max(-99.0, min(99.0, v))


def logistic(z):
    if z < -700:
        return 0.0
    return 1.0 / (1.0 + math.exp(-z))


def draw_trait(rng, shape):
    if shape == "skewed":
        return (sum(rng.gauss(0, 1) ** 2 for _ in range(2)) - 2.0) / 2.0
    if shape == "humps":
        return (-1.2 if rng.random() < 0.5 else 1.2) + 0.55 * rng.gauss(0, 1)
    return rng.gauss(0, 1)


def graded_response(rng, a, b, t):
    """Categories 0..len(b): P(Y >= r) = logistic(a t - b_r), b increasing."""
    u = rng.random()
    return sum(1 for br in b if u < logistic(a * t - br))


def gpc_response(rng, a, d, t):
    """z_k = k a t - (d_1 + ... + d_k)."""
    z = [0.0]
    for k in range(1, len(d) + 1):
        z.append(k * a * t - sum(d[:k]))
    m = max(z)
    e = [math.exp(v - m) for v in z]
    u = rng.random() * sum(e)
    acc = 0.0
    for k, v in enumerate(e):
        acc += v
        if u <= acc:
            return k
    return len(d)


def graded_items(rng, J, sparse=True):
    items = []
    for _ in range(J):
        K = rng.choice((3, 4, 5))
        b = sorted(rng.uniform(-2.0, 1.5) for _ in range(K - 2))
        b.append(rng.uniform(3.0, 4.6) if sparse else rng.uniform(1.5, 2.5))
        items.append((rng.uniform(0.7, 2.0), sorted(b)))
    return items


def make_model(index, seed, extra=()):
    """The model file, data lines and a short description of model index (of
    the kinds extra in turn, when given: see EXTRA_KINDS)."""
    rng = random.Random(seed * 100003 + index)
    if extra:
        kind = extra[index % len(extra)]
    else:
        kind = KINDS[index % len(KINDS)] if index < len(KINDS) * 2 else rng.choice(KINDS)
    iterations = None
    if kind == "iterations":
        kind = rng.choice(ITERATION_BASES)
        iterations = rng.randint(0, 5)
    J = rng.randint(5, 10)
    N = rng.choice((300, 500, 800, 1200))
    if kind == "ramsay_mix":
        J, N = rng.randint(5, 8), 1500
    setup_lines, model, sections, rows = "", "", "", []
    extra_se = "YES"
    fmt = f"{J}F1.0"
    nvars = J
    desc = f"{kind} J={J}" + (f" ITERATIONS={iterations}" if iterations is not None else "")
    if kind in ("2pl", "3pl", "groups", "twodim"):
        a = [rng.uniform(0.6, 2.2) for _ in range(J)]
        b = [rng.uniform(-1.8, 1.8) for _ in range(J)]
        c = [rng.choice((0.0, 0.0, 0.01, 0.03, 0.2)) if kind == "3pl" else 0.0 for _ in range(J)]
        if kind == "twodim":
            J = max(J, 6) // 2 * 2
            fmt, nvars = f"{J}F1.0", J
            a, b, c = a[:J] + [1.0] * (J - len(a)), b[:J] + [0.0] * (J - len(b)), [0.0] * J
            rho = rng.uniform(0.2, 0.8)
        for p in range(N):
            g = 1 + (p % 2 if kind == "groups" else 0)
            t = rng.gauss(0, 1) if g == 1 else 0.5 + 1.2 * rng.gauss(0, 1)
            if kind == "twodim":
                t1 = rng.gauss(0, 1)
                t2 = rho * t1 + math.sqrt(1 - rho * rho) * rng.gauss(0, 1)
            y = []
            for j in range(J):
                tj = (t1 if j < J // 2 else t2) if kind == "twodim" else t
                y.append(int(rng.random() < c[j] + (1 - c[j]) * logistic(a[j] * tj + b[j])))
            rows.append("".join(map(str, y)) + (str(g) if kind == "groups" else ""))
        model = "BINARY=ALL;\n" if kind != "groups" else f"BINARY=ITEM1-ITEM{J};\n"
        model += "PA=3P;\n" if kind == "3pl" else "PA=2P;\n"
        if kind == "groups":
            nvars, fmt = J + 1, f"{J + 1}F1.0"
            setup_lines = f"GROUP=ITEM{J + 1};\n"
            sections = f"/CONSTRAINTS\nG1$1-{J}A1=G2$1-{J}A1;\nG1$1-{J}B1=G2$1-{J}B1;\n"
        if kind == "twodim":
            model += f"ITEM1-ITEM{J // 2} ON F1;\nITEM{J // 2 + 1}-ITEM{J} ON F2;\n"
            sections = "/VARIANCES\nMO=FU;\n"
    elif kind in ("graded", "ramsay", "ramsay_kn"):
        items = graded_items(rng, J, sparse=(kind == "graded"))
        shape = rng.choice(("skewed", "humps")) if kind != "graded" else "normal"
        desc += f" {shape}"
        for _ in range(N):
            t = draw_trait(rng, shape)
            rows.append("".join(str(graded_response(rng, a, b, t)) for a, b in items))
        model = "GRADED=ALL;\n" + ("BS=2; KN=3;\n" if kind == "ramsay" else "")
        if kind == "ramsay_kn":
            degree = rng.choice((2, 3))
            desc += f" BS={degree}"
            model += f"BS={degree};\n"
    elif kind == "ramsay_mix":
        items = [(rng.uniform(0.8, 2.0), sorted(rng.uniform(-1.8, 1.8) for _ in range(3))) for _ in range(J)]
        share, lo, hi = rng.uniform(0.4, 0.7), rng.uniform(-1.2, -0.6), rng.uniform(0.9, 1.5)
        s_lo, s_hi = rng.uniform(0.5, 0.8), rng.uniform(0.5, 0.8)
        desc += f" mixture {share:.2f} N({lo:.2f},{s_lo:.2f}^2) + N({hi:.2f},{s_hi:.2f}^2)"
        for _ in range(N):
            t = rng.gauss(lo, s_lo) if rng.random() < share else rng.gauss(hi, s_hi)
            rows.append("".join(str(graded_response(rng, a, b, t)) for a, b in items))
        model = "GRADED=ALL;\nBS=2; KN=3;\n"
    elif kind in ("gpc", "nominal", "rs"):
        K = 4
        items = []
        for _ in range(J):
            d = [rng.uniform(-1.5, 0.5), rng.uniform(-0.5, 1.0), rng.uniform(1.0, 3.5)]
            items.append((rng.uniform(0.6, 1.8), d))
        for _ in range(N):
            t = rng.gauss(0, 1)
            rows.append("".join(str(gpc_response(rng, a, d, t)) for a, d in items))
        model = {"gpc": "GP=ALL;\n", "nominal": "NR=ALL;\n", "rs": "RS=ALL;\n"}[kind]
        del K
    elif kind in ("cov_turn", "cov_ramsay"):
        graded = rng.random() < 0.4
        shape = rng.choice(COV_TURN_SHAPES + (("normal",) if kind == "cov_ramsay" else ()))
        share = rng.uniform(0.01, 0.10)
        cname = rng.choice(sorted(COV_CODINGS))
        shift, mult = COV_CODINGS[cname]
        J, N = rng.randint(5, 10), rng.choice((500, 800, 1200, 1400))
        trait = rng.choice(("skewed", "humps")) if kind == "cov_ramsay" else "normal"
        fmt = f"{J}F1.0"
        desc = f"{kind} J={J} {'graded' if graded else '2pl'} {shape}"
        desc += f" {share:.3f}" if shape not in ("heavy", "normal") else ""
        desc += f" SC={cname}" + (f" {trait}" if kind == "cov_ramsay" else "")
        items = graded_items(rng, J, sparse=False) if graded else [
            (rng.uniform(0.6, 2.2), [rng.uniform(-1.8, 1.8)]) for _ in range(J)]
        gamma = rng.choice((-1.0, 1.0)) * rng.uniform(0.0, 0.5)
        for _ in range(N):
            t, v = draw_trait(rng, trait), turn_covariate(rng, shape, share)
            y = []
            for a, b in items:
                aj = a + gamma * v
                if graded:
                    y.append(graded_response(rng, aj, b, t))
                else:
                    y.append(int(rng.random() < logistic(aj * t + b[0])))
            rows.append("".join(map(str, y)) + f"{shift + mult * round(v, 3):12.3f}")
        nvars, fmt = J + 1, f"{J}F1.0,F12.3"
        model = (f"GRADED=ITEM1-ITEM{J};\n" if graded else f"BINARY=ITEM1-ITEM{J};\nPA=2P;\n") + f"SC=ITEM{J + 1};\n"
        if kind == "cov_ramsay":
            model += "BS=2; KN=3;\n"
    elif kind == "cov":
        graded = rng.random() < 0.4
        which = rng.choice(("SC", "IC"))
        cname = rng.choice(sorted(COV_CODINGS))
        shift, mult = COV_CODINGS[cname]
        se = rng.choice(("YES", "NO"))
        desc += f" {'graded' if graded else '2pl'} {which}={cname} SE={se}"
        items = graded_items(rng, J, sparse=False) if graded else [
            (rng.uniform(0.8, 2.0), [rng.uniform(-1.5, 1.5)]) for _ in range(J)]
        gamma = rng.uniform(0.2, 0.6)
        beta = [rng.uniform(-0.6, 0.6) for _ in range(J)]
        for _ in range(N):
            t, v = rng.gauss(0, 1), rng.uniform(-1.0, 1.0)
            y = []
            for j, (a, b) in enumerate(items):
                aj = a + gamma * v if which == "SC" else a
                shift_j = beta[j] * v if which == "IC" else 0.0
                if graded:
                    y.append(graded_response(rng, aj, [bk - shift_j for bk in b], t))
                else:
                    y.append(int(rng.random() < logistic(aj * t + b[0] + shift_j)))
            rows.append("".join(map(str, y)) + f"{shift + mult * round(v, 3):12.3f}")
        nvars, fmt = J + 1, f"{J}F1.0,F12.3"
        model = (f"GRADED=ITEM1-ITEM{J};\n" if graded else f"BINARY=ITEM1-ITEM{J};\nPA=2P;\n") + f"{which}=ITEM{J + 1};\n"
        extra_se = se
    else:  # two-level
        nc = rng.randint(15, 40)
        size = rng.randint(8, 25)
        u0 = rng.uniform(0.2, 1.0)
        coding = rng.choice(("plain", "shift", "scale"))
        desc += f" clusters={nc}x{size} U0={u0:.2f} coding={coding}"
        J = min(J, 8)
        a = [1.0] * J
        b = [rng.uniform(-1.5, 1.5) for _ in range(J)]
        slope_sd = rng.uniform(0.2, 0.6)
        rows = []
        for k in range(nc):
            uk = math.sqrt(u0) * rng.gauss(0, 1)
            sk = slope_sd * rng.gauss(0, 1)
            w = rng.gauss(0, 1)  # a level-2 covariate
            for _ in range(size):
                x = rng.gauss(0, 1)
                t = uk + (0.5 + sk) * x * (kind == "tl_slope") + 0.4 * w * (kind == "tl_cov") + rng.gauss(0, 1)
                y = "".join(str(int(rng.random() < logistic(a[j] * t + b[j]))) for j in range(J))
                xc = {"plain": x, "shift": x + 50.0, "scale": 10.0 * x}[coding]
                wc = {"plain": w, "shift": w + 50.0, "scale": 10.0 * w}[coding]
                rows.append(f"{y}{k + 101:4d}{xc:9.3f}{wc:9.3f}")
        N = len(rows)
        nvars, fmt = J + 3, f"{J}F1.0,F4.0,F9.3,F9.3"
        setup_lines = f"CLUSTER=ITEM{J + 1};\n"
        model = f"BINARY=ITEM1-ITEM{J};\nPA=RA;\n"
        if kind == "tl_int":
            model += "TH=B0;\nB0=G00+U0;\n"
        elif kind == "tl_slope":
            model += f"TH=B0+B1*ITEM{J + 2};\nB0=G00+U0;\nB1=G10+U1;\n"
        else:
            model += f"TH=B0+B1*ITEM{J + 2};\nB0=G00+G01*ITEM{J + 3}+U0;\nB1=G10;\n"
    desc += f" N={N}"
    return {"kind": kind, "desc": desc, "setup_lines": setup_lines, "model": model, "sections": sections,
            "rows": rows, "nvars": nvars, "fmt": fmt, "N": N, "iterations": iterations,
            "se": extra_se}


# The saved parameter file of a model with lower asymptotes: their values to
# five decimals, which the listing rounds to three.
SAVED = "m.prm"
SAVE_SECTION = f"/SAVE\nFILE='{SAVED}';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n"
# How close to its bound a saved asymptote printed on it without the mark must
# lie to be a finding: the program's reach of a bound, within which an
# estimate pushed outward is set on it (--bound-reach; 1 or more flags every
# such asymptote without the likelihood test).
BOUND_REACH = 1.0e-3
# The rise of -2 log L the program allows for setting an estimate on its bound.
HOLD_SLACK = 1.0e-6


def model_file(m, opt):
    save = SAVE_SECTION if "PA=3P" in m["model"] else ""
    return (f"/TITLE\n{m['desc']}\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES={m['nvars']};\n"
            f"CASES={m['N']};\nFORMAT=({m['fmt']});\n{m['setup_lines']}/MODEL\n{m['model']}ESTIMATION=MML;\n"
            f"{m['sections']}/TECHNICAL\nITERATIONS={limit_of(m)};\nSE={m.get('se', 'YES')};\nOPT={opt};\n{save}/END\n")


def limit_of(m):
    """The model's ITERATIONS=: drawn (iterations kind) or 1000."""
    return 1000 if m.get("iterations") is None else m["iterations"]


# The iterations kind's check of a listing: the count printed and the line
# after the verdict.
VERDICT = re.compile(r"ESTIMATION (CONVERGED|MAY NOT CONVERG) AT\s+(\d+) ITERATIONS[^\n]*\n([^\n]*)")


def budget_findings(m, runs):
    """The findings of the iterations kind: a run that says CONVERGED, prints
    more iterations than its limit or no reason, and at a limit of 0 runs
    whose -2 log L differ."""
    out = []
    limit = m["iterations"]
    for r in runs:
        if r.get("status") != 0:
            continue
        v = VERDICT.search(r.get("text", ""))
        if not v:
            out.append(("no verdict", r["opt"], ""))
            continue
        if v.group(1) == "CONVERGED":
            out.append(("converged within the budget", r["opt"], v.group(0).splitlines()[0].strip()))
        if int(v.group(2)) > limit:
            out.append(("count above the limit", r["opt"], f"{v.group(2)} > {limit}"))
        if v.group(1) != "CONVERGED" and not v.group(3).strip():
            out.append(("no reason", r["opt"], ""))
    ends = [r["m2ll"] for r in runs if r.get("status") == 0 and r.get("m2ll") is not None]
    if limit == 0 and ends and max(ends) - min(ends) > 1e-3:
        out.append(("starts differ", 0, " ".join(f"{e:.3f}" for e in ends)))
    return out


def saved_asymptotes(folder):
    """The lower asymptote of each item (by its number) in the saved parameter
    file of a run's folder: the last figure of each item line (after the line
    of counts, the -2 log L line and the labels); empty when there is none."""
    try:
        lines = open(os.path.join(folder, SAVED), errors="replace").read().splitlines()
        items = int(lines[0].split()[0])
        return {i + 1: float(lines[3 + i].split()[-1]) for i in range(items)}
    except (OSError, ValueError, IndexError):
        return {}


def saved_items(folder):
    """(d, a, c) of each item (by its number) of a 3PL model's saved parameter
    file (d = -B of the listing: P = c + (1 - c) / (1 + exp(d - a theta)));
    empty when there is none."""
    try:
        lines = open(os.path.join(folder, SAVED), errors="replace").read().splitlines()
        items = int(lines[0].split()[0])
        out = {}
        for i in range(items):
            f = lines[3 + i].split()
            if f[0] != "13" or len(f) != 5:
                return {}
            out[i + 1] = (float(f[2]), float(f[3]), float(f[4]))
        return out
    except (OSError, ValueError, IndexError):
        return {}


def single(v):
    """v as the nearest single-precision value (the program keeps its bounds so)."""
    return struct.unpack("f", struct.pack("f", v))[0]


# The program's likelihood of a model of one normal trait: NQ nodes evenly
# from -4 to 4, each weighted by the normal density times the spacing, every
# item probability below FLOOR entering as FLOOR; an asymptote's bounds.
NQ = 15
NODES = [-4.0 + 8.0 / (NQ - 1) * q for q in range(NQ)]
WEIGHTS = [8.0 / (NQ - 1) * math.exp(-0.5 * x * x) / 2.5066282749176025 for x in NODES]
FLOOR = 0.001
C_LOW, C_HIGH = single(0.01), single(0.99)


def data_patterns(path, items):
    """The response patterns of the first items columns of a data file (each
    item's codes numbered 0, 1, ... in increasing order, as the program
    recodes them) and their frequencies."""
    rows = [line.rstrip("\n")[:items] for line in open(path)]
    rows = [r for r in rows if len(r) == items]
    codes = [sorted({r[i] for r in rows}) for i in range(items)]
    counts = {}
    for r in rows:
        key = tuple(codes[i].index(r[i]) for i in range(items))
        counts[key] = counts.get(key, 0) + 1
    return list(counts.items())


def threepl_m2ll(patterns, params):
    """-2 log L of binary 3PL items params [(d, a, c), ...] on the patterns."""
    p1 = []
    for d, a, c in params:
        row = []
        for x in NODES:
            z = a * x - d
            p = c + (1.0 - c) * (1.0 / (1.0 + math.exp(-z)) if z > -700 else 0.0)
            row.append((max(1.0 - p, FLOOR), max(p, FLOOR)))
        p1.append(row)
    total = 0.0
    for y, n in patterns:
        like = 0.0
        for q in range(NQ):
            v = WEIGHTS[q]
            for i, k in enumerate(y):
                v *= p1[i][q][k]
            like += v
        total += n * math.log(like)
    return -2.0 * total


def held_on_bound(patterns, params, item, lower):
    """Whether the program's rule holds asymptote item (1-based) of params on
    its lower (upper) bound: within BOUND_REACH of it, the gradient of -2 log
    L pushing it outward (central differences), and -2 log L with it set on
    the bound, the rest as they are, not higher by more than HOLD_SLACK.
    Returns (held, a short account)."""
    d, a, c = params[item - 1]
    bound = C_LOW if lower else C_HIGH
    if abs(c - bound) > BOUND_REACH:
        return False, "beyond reach"

    def at(v):
        return threepl_m2ll(patterns, params[:item - 1] + [(d, a, v)] + params[item:])

    here, on, h = at(c), at(bound), 1.0e-6
    slope = (at(c + h) - at(c - h)) / (2.0 * h)
    outward = slope > 0.0 if lower else slope < 0.0
    rise = on - here
    held = outward and rise <= HOLD_SLACK
    return held, f"(saved {c:.5f}: dF/dc {slope:.4g}, on the bound -2 log L {rise:+.2e})"


def hold_test(folder):
    """held_on_bound on the saved estimates and the data of a run's folder,
    as a function of the item and the side; None where the folder has no
    saved 3PL estimates."""
    items = saved_items(folder)
    if not items:
        return None
    params = [items[i] for i in sorted(items)]
    try:
        patterns = data_patterns(os.path.join(folder, "m.dat"), len(params))
    except (OSError, ValueError):
        return None
    return lambda item, lower: held_on_bound(patterns, params, item, lower)


M2LL = re.compile(r"-2 LOG LIKELIHOOD FUNCTION\s+(\S+)")
NAN = re.compile(r"(?<![A-Za-z/])(nan|NaN|NAN|inf|Infinity)(?![A-Za-z])")


def read_listing(text, saved=None, hold=None):
    """The state, -2 log L, unmarked bounds and whether a NaN shows; saved:
    the asymptotes of the run's saved parameter file (saved_asymptotes);
    hold: hold_test's function of the run (None: every unmarked asymptote
    within reach is a finding)."""
    state = ("converged" if "ESTIMATION CONVERGED AT" in text else
             "not" if "ESTIMATION MAY NOT CONVERG AT" in text else
             "failed" if "ESTIMATION FAILED AFTER" in text else "none")
    m = M2LL.search(text)
    try:
        m2ll = float(m.group(1)) if m else None
    except ValueError:
        m2ll = None
    unmarked, seen = [], set()
    for line in text.splitlines():
        f = line.split()
        # An item row of a 3PL in the first table of estimates (the one that
        # carries the marks): number, name, type, then the asymptote.
        if len(f) >= 4 and f[0].isdigit() and f[2] == "3PL" and f[0] not in seen:
            seen.add(f[0])
            c = (saved or {}).get(int(f[0]))
            if f[3] not in ("0.010", "0.990") or (c is not None and abs(c - float(f[3])) > BOUND_REACH):
                continue
            if BOUND_REACH >= 1.0 or hold is None or c is None:
                unmarked.append(line.strip())
                continue
            held, account = hold(int(f[0]), f[3] == "0.010")
            if held:
                unmarked.append(line.strip() + " " + account)
    return state, m2ll, unmarked, bool(NAN.search(text))


# How many times its processor-time limit a run may take on the clock (on a
# machine whose cores other work shares) before it is stopped.
WALL_FACTOR = 8


def run_one(binary, folder, m, opt, limit):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "m.dat"), "w") as f:
        f.write("\n".join(m["rows"]) + "\n")
    with open(os.path.join(folder, "m.inp"), "w") as f:
        f.write(model_file(m, opt))
    env = dict(os.environ, VELTRUM_THREADS="1")

    def cpu_limit():
        # The kernel stops the run (SIGXCPU) once it has used limit seconds of processor time.
        seconds = max(1, int(math.ceil(limit)))
        resource.setrlimit(resource.RLIMIT_CPU, (seconds, seconds + 5))

    try:
        p = subprocess.run([binary, "IN=m.inp", "OUT=m.out", "LEN=4000000"], cwd=folder, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=limit * WALL_FACTOR, preexec_fn=cpu_limit)
        status = p.returncode
    except subprocess.TimeoutExpired:
        return {"opt": opt, "status": "time limit"}
    if status in (-signal.SIGXCPU, -signal.SIGKILL):
        return {"opt": opt, "status": "time limit"}
    try:
        text = open(os.path.join(folder, "m.out"), errors="replace").read()
    except OSError:
        text = ""
    with open(os.path.join(folder, "status"), "w") as f:
        f.write(f"{status}\n")
    # The console beside it: which searches the end of the estimation took.
    with open(os.path.join(folder, "console"), "wb") as f:
        f.write(p.stdout)
    state, m2ll, unmarked, nan = read_listing(text, saved_asymptotes(folder), hold_test(folder))
    return {"opt": opt, "status": status, "state": state, "m2ll": m2ll, "unmarked": unmarked, "nan": nan,
            "text": text}


# Restarts from each end. L-BFGS-B (OPT=1) starts again from the estimates of
# every run that ended normally (status 0, a -2 log L printed), read from the
# first table of its listing and given to the model as start values: an item
# parameter as "G1$<item><letter><index>=<value>*;" in CONSTRAINTS (B of a
# binary or graded item with the sign of the model, minus the listing's), the
# correlation of two dimensions as "F1,F2=<value>;" in VARIANCES in place of
# "MO=FU;". Start values are used only in a run with a STATISTICS section (the
# others start every free parameter at 0.2), so the restart has one
# ("HS=NO;", which changes nothing else). The listing prints three decimals:
# the restart starts within 0.0005 of the end. What a kind's model file can
# start:
RESTART = {
    "2pl": "all", "3pl": "all", "graded": "all", "gpc": "all", "nominal": "all",
    # not when the correlation ends below 0: VARIANCES reads no sign
    "twodim": "all",
    # the items only: group 2's mean and s.d. start at 0 and 1 (no statement sets them)
    "groups": "items",
    # the shared thresholds once ("G1$XB2=...*;", $X being the only form a
    # rating-scale model takes), then each item's location
    "rs": "all",
    # nothing: the density coefficients and the two-level coefficients and
    # variances take no start value, so these runs are not restarted
    "ramsay": "none", "ramsay_kn": "none", "ramsay_mix": "none", "tl_int": "none", "tl_slope": "none", "tl_cov": "none",
    # the covariate effects take no start value
    "cov": "none", "cov_turn": "none", "cov_ramsay": "none",
}
START_LETTER = {"c": "C", "B": "B", "a": "A", "S": "S"}
# Item types whose listing prints a theta + B while the model (and so a start
# value) holds d = -B, as the saved parameter file does.
MINUS_B = ("1PL", "2PL", "3PL", "RM", "GRM")
FREE_PARAMETERS = re.compile(r"NUMBER OF FREE PARAMETERS\s+(\d+)")


def is_number(v):
    try:
        return math.isfinite(float(v))
    except ValueError:
        return False


def end_estimates(text):
    """The first table of estimates after the -2 log L, {item: (type, {column:
    value})}, and the printed correlation of dimensions 1 and 2 (or None)."""
    at = text.find("-2 LOG LIKELIHOOD FUNCTION")
    if at < 0:
        return {}, None
    header, rows, rho = None, {}, None
    for line in text[at:].splitlines():
        f = line.split()
        if f[:3] == ["ITEM", "NAMES", "TYPE"]:
            if header is not None:
                break
            header = f[3:]
        elif header is not None and len(f) >= 4 and f[0].isdigit() and int(f[0]) not in rows:
            rows[int(f[0])] = (f[2], dict(zip(header, (v.rstrip("#") for v in f[3:]))))
        elif header is not None and f[:1] == ["F2"] and len(f) >= 2 and rho is None:
            rho = f[1]
    return rows, rho


def start_statements(rows):
    """CONSTRAINTS statements that start every printed item parameter at its
    value (a threshold that rating-scale items share once, for all of them)."""
    out, shared = [], set()
    for item, (kind, cols) in sorted(rows.items()):
        for col, v in cols.items():
            letter, _, k = col.partition("_")
            if letter not in START_LETTER or not k.isdigit() or not is_number(v):
                continue
            if kind == "RSM" and letter == "B":
                if col not in shared:
                    shared.add(col)
                    out.append(f"G1$XB{k}={v}*;")
                continue
            if letter == "B" and kind in MINUS_B:
                v = f"{-float(v):.3f}"
            out.append(f"G1${item}{START_LETTER[letter]}{k}={v}*;")
    return out


def restart_model(m, text):
    """Model m started from the end its listing text prints, or None where its
    kind's parameters cannot all be given (see RESTART)."""
    if RESTART[m["kind"]] == "none":
        return None
    rows, rho = end_estimates(text)
    if not rows:
        return None
    sections = m["sections"]
    if m["kind"] == "twodim":
        if rho is None or not is_number(rho) or float(rho) < 0:
            return None
        sections = sections.replace("MO=FU;\n", f"F1,F2={rho};\n")
    starts = "".join(st + "\n" for st in start_statements(rows))
    at = sections.find("/CONSTRAINTS\n")
    if at < 0:
        sections += "/CONSTRAINTS\n" + starts
    else:
        end = sections.find("\n/", at + 1)
        end = len(sections) if end < 0 else end + 1
        sections = sections[:end] + starts + sections[end:]
    return dict(m, sections=sections + "/STATISTICS\nHS=NO;\n")


def run_restarts(args, m, runs, folder):
    """An OPT=1 run from the end of each run of runs that ended normally. A
    restart whose model has another number of free parameters than the run it
    restarts is marked "mismatch" (the start statements changed the model)."""
    out = []
    for r in runs:
        if r.get("status") != 0 or r.get("m2ll") is None:
            continue
        try:
            text = open(os.path.join(folder, f"opt{r['opt']}", "m.out"), errors="replace").read()
        except OSError:
            continue
        m2 = restart_model(m, text)
        if m2 is None:
            out.append({"opt": f"1 from {r['opt']}", "status": "no restart"})
            continue
        sub = os.path.join(folder, f"restart{r['opt']}")
        rr = run_one(args.bin, sub, m2, 1, args.limit)
        rr["opt"] = f"1 from {r['opt']}"
        try:
            again = open(os.path.join(sub, "m.out"), errors="replace").read()
        except OSError:
            again = ""
        n0, n1 = FREE_PARAMETERS.search(text), FREE_PARAMETERS.search(again)
        rr["mismatch"] = not (n0 and n1 and n0.group(1) == n1.group(1))
        out.append(rr)
    return out


def tally(counts, r):
    """Counts run r as refused (status 2), converged or not converged."""
    if r.get("status") == 2:
        counts["refused"] += 1
    elif r.get("state") == "converged":
        counts["converged"] += 1
    elif r.get("state") in ("not", "failed"):
        counts["not converged"] += 1


def count_restarts(rcounts, runs, tol):
    """Restarts run, their ends, those more than tol below every first run, and
    the normal ends whose kind cannot be restarted."""
    first = [r["m2ll"] for r in runs if not isinstance(r["opt"], str) and r.get("status") == 0
             and r.get("m2ll") is not None]
    for r in runs:
        if not isinstance(r["opt"], str):
            continue
        if r.get("status") == "no restart":
            rcounts["not restartable"] += 1
            continue
        rcounts["restarts"] += 1
        tally(rcounts, r)
        if r.get("m2ll") is not None and first and r["m2ll"] < min(first) - tol and not r.get("mismatch"):
            rcounts["lower"] += 1


def run_name(opt):
    """opt1 for a first run, r1 for the restart from its end."""
    return f"opt{opt}" if isinstance(opt, int) else "r" + opt.split()[-1]


def kept_run(folder, opt):
    """A run of an earlier round kept with --keep: its status file and listing."""
    try:
        status = int(open(os.path.join(folder, "status")).read())
        text = open(os.path.join(folder, "m.out"), errors="replace").read()
    except (OSError, ValueError):
        return {"opt": opt, "status": "not kept"}
    state, m2ll, unmarked, nan = read_listing(text, saved_asymptotes(folder), hold_test(folder))
    return {"opt": opt, "status": status, "state": state, "m2ll": m2ll, "unmarked": unmarked, "nan": nan}


def run_model(args, index, work):
    m = make_model(index, args.seed, args.extra)
    runs = []
    if args.reuse:
        shutil.copytree(os.path.join(args.reuse, f"m{index}"), os.path.join(work, f"m{index}"), dirs_exist_ok=True)
        runs = [kept_run(os.path.join(work, f"m{index}", f"opt{opt}"), opt) for opt in OPTS]
    else:
        for opt in OPTS:
            runs.append(run_one(args.bin, os.path.join(work, f"m{index}", f"opt{opt}"), m, opt, args.limit))
    if not args.no_restart and m.get("iterations") is None:
        runs += run_restarts(args, m, runs, os.path.join(work, f"m{index}"))
    values = [r["m2ll"] for r in runs if r.get("status") == 0 and r.get("m2ll") is not None
              and math.isfinite(r["m2ll"]) and not r.get("mismatch")]
    ref = min(values) if values else None
    findings = budget_findings(m, runs) if m.get("iterations") is not None else []
    if m["kind"] in ("cov_turn", "cov_ramsay"):
        # The model without the covariate (nested in it): its maximum bounds the covariate model's.
        plain = dict(m, model="\n".join(l for l in m["model"].splitlines() if not l.startswith("SC=")) + "\n")
        nested = run_one(args.bin, os.path.join(work, f"m{index}", "nested"), plain, 1, args.limit)
        if nested.get("status") == 0 and nested.get("m2ll") is not None:
            for r in runs:
                if r.get("status") == 0 and r.get("state") == "converged" and r.get("m2ll") is not None \
                        and r["m2ll"] > nested["m2ll"] + args.tol:
                    findings.append(("above the nested model", r["opt"],
                                     f"{r['m2ll']:.3f} against {nested['m2ll']:.3f} without the covariate"))
    for r in runs:
        if r.get("status") in ("no restart", "not kept"):
            continue
        if r.get("mismatch"):
            findings.append(("restart mismatch", r["opt"], "the start statements changed the free parameters"))
            continue
        st = r.get("status")
        if st == "time limit":
            findings.append(("time limit", r["opt"], ""))
            continue
        if st not in (0, 2):
            findings.append(("status", r["opt"], str(st)))
        if st != 0:
            continue
        if (r["state"] == "converged" and ref is not None and r["m2ll"] is not None and r["m2ll"] > ref + args.tol
                and m.get("iterations") is None):
            findings.append(("converged above", r["opt"], f"{r['m2ll']:.3f} against {ref:.3f}"))
        if r["unmarked"]:
            findings.append(("unmarked bound", r["opt"], r["unmarked"][0]))
        if r["nan"]:
            findings.append(("not a number", r["opt"], ""))
    return index, m["desc"], ref, runs, findings


# The bound check's fixture: the 3PL model 13 of seed 1001 (its data and the
# EM's end as its saved file gives it: d, a, c per item), and R's values of
# grid.R's likelihood there (tests/fixtures/optimiser_round/bound_check.R).
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "optimiser_round")
FIXTURE_END = [(1.11300, 1.62326, 0.01008), (-0.18079, 0.72965, 0.52392), (1.22516, 1.75377, 0.15471),
               (-1.46347, 1.94911, 0.01000), (0.42683, 1.81076, 0.33244)]


def selfcheck():
    """The bound check on the fixture: the likelihood against R's, the hold's
    verdict at an end whose asymptote the program rightly leaves inside, on
    points it would hold and on points pushed inward; the listing's lines."""
    global BOUND_REACH
    patterns = data_patterns(os.path.join(FIXTURE, "round1001_m13.dat"), 5)
    m2ll = threepl_m2ll(patterns, FIXTURE_END)
    assert abs(m2ll - 4725.216465) < 2e-6, m2ll
    # (item, asymptote, R's -2 log L there, R's derivative by it, whether the program holds it)
    cases = ((1, 0.01008, 4725.216465, 0.1750, False),  # 4.3e-6 higher on the bound: the maximum lies inside
             (4, 0.01000, 4725.216465, 1.7976, True),
             (4, 0.01050, 4725.217460, 2.1810, True),   # 9.9e-4 lower on the bound
             (3, 0.01050, 4781.367131, -973.0372, False),  # pushed inward
             (2, 0.98950, 5760.943561, 32734.7638, False))  # pushed inward from the upper bound
    for item, c, ref, slope, want in cases:
        params = list(FIXTURE_END)
        params[item - 1] = params[item - 1][:2] + (c,)
        assert abs(threepl_m2ll(patterns, params) - ref) < 2e-6, (item, c)
        held, account = held_on_bound(patterns, params, item, c < 0.5)
        got = float(account.split("dF/dc ")[1].split(",")[0])
        assert abs(got - slope) < 1e-3 * max(1.0, abs(slope)), (item, c, got)
        assert held == want, (item, c, account)
    # The listing's lines: an unmarked asymptote is a finding only where the hold sets it.
    def listing(*cs):
        return "".join(f"       {i}  ITEM{i}      3PL     {c}    -1.113     1.623     0.691\n" for i, c in cs)

    def hold(item, lower):
        return held_on_bound(patterns, FIXTURE_END, item, lower)

    saved = {i + 1: v[2] for i, v in enumerate(FIXTURE_END)}
    assert read_listing(listing((1, "0.010"), (4, "0.010#")), saved, hold)[2] == []
    flagged = read_listing(listing((1, "0.010"), (4, "0.010")), saved, hold)[2]
    assert len(flagged) == 1 and flagged[0].startswith("4  ITEM4") and "dF/dc" in flagged[0], flagged
    assert read_listing(listing((1, "0.010")), {1: 0.01104}, hold)[2] == []  # beyond reach
    reach, BOUND_REACH = BOUND_REACH, 1.0
    try:
        assert len(read_listing(listing((1, "0.010"), (4, "0.010")), saved, hold)[2]) == 2
    finally:
        BOUND_REACH = reach
    print("bound check: every case as expected")


def main():
    global BOUND_REACH
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default="build/veltrum")
    ap.add_argument("--models", type=int, default=300)
    ap.add_argument("--first", type=int, default=0, help="index of the first model")
    ap.add_argument("--only", default="", help="comma-separated model indices to run (instead of --first/--models)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--tol", type=float, default=0.01)
    ap.add_argument("--limit", type=float, default=300.0, help="seconds of processor time a run may take")
    ap.add_argument("--out", default="optimiser_round_findings")
    ap.add_argument("--kinds", default="", help="comma-separated kinds (" + ",".join(KINDS) + "): of the models "
                    "drawn, only those of these kinds run; or " + ",".join(EXTRA_KINDS) + ", drawn for every model")
    ap.add_argument("--keep", action="store_true", help="keep every model's folder in --out/all")
    ap.add_argument("--no-restart", action="store_true", help="no L-BFGS-B restarts from the ends")
    ap.add_argument("--bound-reach", type=float, default=BOUND_REACH,
                    help="how close to its bound an unmarked asymptote printed on it must be saved to be tested "
                         "(the program's reach, 0.001; a value of 1 or more flags every such asymptote untested)")
    ap.add_argument("--reuse", default="", help="read the runs kept in this folder (--keep's all) instead of "
                    "running them again; only the restarts run")
    ap.add_argument("--selfcheck", action="store_true", help="check the bound check on its fixture and stop")
    args = ap.parse_args()
    if args.selfcheck:
        selfcheck()
        return 0
    BOUND_REACH = args.bound_reach
    args.bin = os.path.abspath(args.bin)
    args.reuse = os.path.abspath(args.reuse) if args.reuse else ""
    wanted = set(args.kinds.split(",")) - {""}
    if wanted - set(KINDS) - set(EXTRA_KINDS):
        ap.error("unknown kind(s): " + ",".join(sorted(wanted - set(KINDS) - set(EXTRA_KINDS))))
    args.extra = tuple(k for k in EXTRA_KINDS if k in wanted)
    if args.extra and wanted - set(EXTRA_KINDS):
        ap.error("the kinds " + ",".join(EXTRA_KINDS) + " are drawn for every model: name no other kind with them")
    if args.extra:
        wanted = set()
    work = tempfile.mkdtemp(prefix="optround-")
    counts = {"models": 0, "runs": 0, "converged": 0, "not converged": 0, "refused": 0}
    rcounts = {"restarts": 0, "converged": 0, "not converged": 0, "lower": 0, "refused": 0,
               "not restartable": 0}
    kinds = {}
    findings = []
    try:
        with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            which = ([int(v) for v in args.only.split(",")] if args.only else
                     range(args.first, args.first + args.models))
            if wanted:
                which = [i for i in which if make_model(i, args.seed)["kind"] in wanted]
            futs = [pool.submit(run_model, args, i, work) for i in which]
            for fut in cf.as_completed(futs):
                index, desc, ref, runs, found = fut.result()
                counts["models"] += 1
                kind = desc.split()[0]
                kinds[kind] = kinds.get(kind, 0) + 1
                count_restarts(rcounts, runs, args.tol)
                for r in runs:
                    if isinstance(r["opt"], str):
                        continue
                    counts["runs"] += 1
                    tally(counts, r)
                line = " ".join(f"{run_name(r['opt'])}={r.get('state', r.get('status'))}:{r.get('m2ll')}"
                                for r in runs)
                print(f"model {index:4d} {desc}: ref {ref} | {line}", flush=True)
                for what, opt, detail in found:
                    findings.append({"model": index, "desc": desc, "finding": what, "opt": opt, "detail": detail})
                    print(f"  FINDING {what} OPT={opt} {detail}", flush=True)
                    dst = os.path.join(args.out, f"m{index}")
                    if not os.path.exists(dst):
                        shutil.copytree(os.path.join(work, f"m{index}"), dst)
                if args.keep:
                    shutil.copytree(os.path.join(work, f"m{index}"), os.path.join(args.out, "all", f"m{index}"))
                shutil.rmtree(os.path.join(work, f"m{index}"), ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    by = {}
    for f in findings:
        by[f["finding"]] = by.get(f["finding"], 0) + 1
    print("kinds:", json.dumps(kinds, sort_keys=True))
    print("counts:", json.dumps(counts))
    if not args.no_restart:
        print("restarts:", json.dumps(rcounts))
    print("findings:", json.dumps(by, sort_keys=True), "in all", len(findings))
    if findings:
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "findings.json"), "w") as f:
            json.dump(findings, f, indent=1)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
