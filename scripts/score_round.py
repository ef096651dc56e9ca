#!/usr/bin/env python3
"""A score round: the person scores of random small models checked against
computations of their own.

    python3 scripts/score_round.py --bin build/veltrum --models 300 --seed 1 --jobs 3

The models are those that scripts/optimiser_round.py draws (the same seed
draws the same models). Each runs with the default optimiser once for each
scoring method (TRAIT=EAP, ML, MAP; PV=YES for the score file), its parameters
saved as doubles (TYPE=PV). Then, case by case:

  - EAP (2PL, 3PL, graded and Ramsay-curve models): the score and its s.e.
    against the posterior mean and s.d. over the estimation's grid of 15 nodes
    on [-4, 4] with the model's prior: the normal weights (node step times the
    normal density), or for a Ramsay curve the estimated density on the nodes
    (the exponential of the trapezoid integral of the B-spline, 0 at both end
    nodes, node step times the density normalised by the trapezoid rule) with
    the nodes carried to the printed items' scale, (X - mean) / s.d., mean and
    s.d. the density's trapezoid moments. Every probability below 0.001 enters
    as 0.001, as in the likelihood. The density's coefficients are regressed
    back from the binary density curve file (its log density at the inner
    points is a constant plus the integral of the spline). A finding when the
    score or the s.e. differs by more than --eap-tol (1e-4).
  - ML and MAP (the same models): the log-likelihood of the case's answers
    (the items' own probabilities, no floor; MAP adds the standard normal
    prior's log) on a grid of step 0.01 over [-4, 4], the best grid point
    refined by golden sections. A finding when that maximum is higher than the
    log-likelihood at the program's score by more than --ml-tol (1e-5): the
    program missed the case's maximum in the range.
  - two-level models with covariates (random slope, level-1 and level-2
    covariates): the model runs again with its covariates coded + 10 (the same
    model: the item intercepts and the trait's origin move with them); every
    case's ML, MAP and EAP score must move by one amount (the covariates'
    coefficients times 10), its s.e. not at all: a finding when the moves of
    the cases spread by more than --shift-tol (1e-4), or an s.e. moves by more.
    When the two estimations stop at different points (the printed -2 log L,
    coefficients or variances differ) the scores are those of two models:
    counted apart (estimates differ), a matter of the estimation, not of the
    scores. A random slope on x + 10 is the same model as on x only where the
    random intercept may correlate with the slope (u0 + u1 (x + 10) is
    (u0 + 10 u1) + u1 x, whose intercept correlates with u1): with the drawn
    models' uncorrelated random effects the shifted coding is another model,
    with a maximum of its own (tests/fixtures/twolevel/shift_models_ref.R),
    so both runs of a random slope free that correlation (U0,U1=*).

With --cov every model is a covariate model drawn here instead: six to ten
2PL or graded items with a person covariate on every slope (SC=), an item
covariate on each item's logits (IC=) or a group covariate whose levels shift
them (GC=, codes 1, 2 and 3, one of them rare); the covariate of SC= and IC= drawn
uniform on [-1, 1], as a 0/1 or -1/0/1 variable with rare values (1% to 10%)
or with a heavy tail (t with 2 degrees of freedom), coded as drawn or plus 5.
Each runs at DIGITS=6 with TRAIT=EAP, ML and MAP, and every case's scores
are checked against R's scoring of the printed estimates with that case's own
covariate value (scripts/score_round_cov.R): EAP and its s.e. within
--eap-tol, the ML and MAP maxima as above (--ml-tol); a group covariate's level
effects print with DIGITS= decimals as every estimate, so its cases are held to
the same tolerances. A run whose -2 log L differs between the three traits is
a finding (estimates differ); R's -2 log L at the printed estimates is not
checked here (the whole-run tests do that).

The other kinds (partial credit, nominal, rating scale, two groups, two
dimensions, a random intercept alone) are counted as not checked. Prints the
counts; every finding goes with its model into --out (a folder).
"""
import argparse
import concurrent.futures as cf
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import optimiser_round as rnd  # noqa: E402  (the models and their data)

NQ = 15
H = 8.0 / (NQ - 1)
XQ = [-4.0 + H * k for k in range(NQ)]
WN = [H * math.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi) for x in XQ]
FLOOR = 0.001
CHECKED = ("2pl", "3pl", "graded", "ramsay")
SHIFTED = ("tl_slope", "tl_cov")
SHIFT = 10.0


def logistic(z):
    if z < -700:
        return 0.0
    if z > 700:
        return 1.0
    return 1.0 / (1.0 + math.exp(-z))


def read_pvb(path):
    """The columns of a binary data file by label (numeric columns as floats)."""
    raw = open(path, "rb").read()

    def i32(o):
        return struct.unpack_from("<i", raw, o)[0]

    V, N = i32(120), i32(124)
    labels = []
    for v in range(V):
        b = raw[176 + 33 * v:176 + 33 * v + 33]
        labels.append(b[:b.index(0)].decode())
    at = 176 + 33 * V + 8
    out = {}
    for lab in labels:
        w = i32(at + 8) or 8
        b = raw[at + 48:at + 48 + w * N]
        out[lab] = list(struct.unpack_from("<%dd" % N, b)) if w == 8 else None
        at += 48 + w * N
    return out


def score_file(folder, n):
    raw = open(os.path.join(folder, "SCORE2KWF.TMP"), "rb").read()
    return [struct.unpack_from("<5d", raw, 40 * c) for c in range(min(n, len(raw) // 40))]


def items_of(pv, n):
    """Per item: (a, [beta_1..], c): P(y >= k) = c + (1 - c) logistic(a z - beta_k)."""
    betas = [k for k in pv if k.startswith("BETA") and pv[k] is not None]
    out = []
    for i in range(n):
        b = [pv[k][i] for k in betas if abs(pv[k][i]) < 1e29]
        c = pv["GUESSING"][i] if "GUESSING" in pv else 0.0
        out.append((pv["ALPHA(a)"][i], b, c))
    return out


def category_probs(item, z):
    a, b, c = item
    star = [1.0] + [c + (1.0 - c) * logistic(a * z - bk) for bk in b] + [0.0]
    return [star[k] - star[k + 1] for k in range(len(b) + 1)]


def spline_integral(x, bsp, K, lo=-4.0, hi=4.0):
    """The cumulative trapezoid integral from x[0] of each of the K unit
    coefficients' B-spline of degree bsp (knots spaced (hi - lo) / (K - 1),
    one beyond each end, zero end coefficients)."""
    h = (hi - lo) / (K - 1)
    t = [lo - h] + [lo + j * h for j in range(K)] + [hi + h]
    c16, c23 = struct.unpack("f", struct.pack("f", 1 / 6))[0], struct.unpack("f", struct.pack("f", 2 / 3))[0]
    n = len(x)
    B = [[0.0] * (K + 3) for _ in range(n)]
    q = 3  # the knot interval, counted as the knots t[1..K+2] are from 1
    for i in range(n):
        while t[q - 1] < x[i] and q < K + 1:
            q += 1
        u = (x[i] - t[q - 2]) / h
        if bsp == 2:
            B[i][q - 3], B[i][q - 2], B[i][q - 1] = u * u / 2 - u + 0.5, u - u * u + 0.5, u * u / 2
        else:
            B[i][q - 3] = u * u / 2 - u ** 3 / 6 - u / 2 + c16
            B[i][q - 2] = u ** 3 / 2 - u * u + c23
            B[i][q - 1] = u / 2 + u * u / 2 - u ** 3 / 2 + c16
            B[i][q] = u ** 3 / 6
    cols = [[B[i][j] for j in range(1, K + 1)] for i in range(n)]
    S = [[0.0] * K]
    for i in range(1, n):
        S.append([S[-1][j] + (x[i] - x[i - 1]) * (cols[i - 1][j] + cols[i][j]) / 2 for j in range(K)])
    return S


def solve(A, y):
    """Least squares by the normal equations (a few columns)."""
    m = len(A[0])
    M = [[sum(r[i] * r[j] for r in A) for j in range(m)] + [sum(r[i] * v for r, v in zip(A, y))] for i in range(m)]
    for i in range(m):
        p = max(range(i, m), key=lambda r: abs(M[r][i]))
        M[i], M[p] = M[p], M[i]
        for r in range(m):
            if r != i:
                f = M[r][i] / M[i][i]
                M[r] = [a - f * b for a, b in zip(M[r], M[i])]
    return [M[i][m] / M[i][i] for i in range(m)]


def ramsay_prior(folder, bsp, K):
    """Nodes on the printed scale and their weights, from the density curve file."""
    name = [f for f in os.listdir(folder) if f.upper().endswith(".PVB") and "RC" in f and f != "p.pvb"][0]
    cv = read_pvb(os.path.join(folder, name))
    X, Y = cv["X_AXIS"], cv["Y_NORM"]
    S = spline_integral(X, bsp, K)
    ok = [i for i in range(1, len(X) - 1) if Y[i] > 0]
    cf = solve([[1.0] + S[i] for i in ok], [math.log(Y[i]) for i in ok])[1:]
    SQ = spline_integral(XQ, bsp, K)
    s = [sum(a * b for a, b in zip(row, cf)) for row in SQ]
    top = max(s[1:-1])
    e = [math.exp(v - top) for v in s]
    e[0] = e[-1] = 0.0
    tw = [H / 2] + [H] * (NQ - 2) + [H / 2]
    area = sum(t * v for t, v in zip(tw, e))
    dens = [v / area for v in e]
    mean = sum(t * x * d for t, x, d in zip(tw, XQ, dens))
    sd = math.sqrt(sum(t * (x - mean) ** 2 * d for t, x, d in zip(tw, XQ, dens)))
    return [(x - mean) / sd for x in XQ], [H * d for d in dens]


def loglik(items, y, z, floor=0.0):
    return sum(math.log(max(category_probs(it, z)[k], floor, 1e-300)) for it, k in zip(items, y))


def best_in_range(f):
    """The largest value of f on [-4, 4]: a grid of step 0.01, golden sections about its best point."""
    grid = [-4.0 + 0.01 * k for k in range(801)]
    vals = [f(t) for t in grid]
    k = max(range(len(grid)), key=lambda i: vals[i])
    lo, hi = grid[max(k - 1, 0)], grid[min(k + 1, len(grid) - 1)]
    r = (math.sqrt(5) - 1) / 2
    c, d = hi - r * (hi - lo), lo + r * (hi - lo)
    fc, fd = f(c), f(d)
    for _ in range(60):
        if fc > fd:
            hi, d, fd = d, c, fc
            c = hi - r * (hi - lo)
            fc = f(c)
        else:
            lo, c, fc = c, d, fd
            d = lo + r * (hi - lo)
            fd = f(d)
    t = (lo + hi) / 2
    return max(vals[k], f(t))


def run(binary, folder, m, trait, rows=None):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "m.dat"), "w") as f:
        f.write("\n".join(rows or m["rows"]) + "\n")
    text = (f"/TITLE\n{m['desc']}\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES={m['nvars']};\nCASES={m['N']};\n"
            f"FORMAT=({m['fmt']});\n{m['setup_lines']}/MODEL\n{m['model']}ESTIMATION=MML;\nTRAIT={trait};\n"
            f"PV=YES;\n{m['sections']}/TECHNICAL\nITERATIONS=1000;\n{m.get('technical', '')}/SAVE\nFILE='p.pvb';\n"
            "CONTENT=PARAMETERS;\n"
            "TYPE=PV;\n/END\n")
    with open(os.path.join(folder, "m.inp"), "w") as f:
        f.write(text)
    p = subprocess.run([binary, "IN=m.inp", "OUT=m.out", "LEN=4000000"], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800,
                       env=dict(os.environ, VELTRUM_THREADS="1"))
    return p.returncode


def program_categories(rows, J):
    """Each case's 0-based category of every item, as the program converts the
    codes: counted from the item's lowest code (an empty middle category keeps
    its place), except that two codes whose smaller is 0 or 1 are a binary item
    (the larger code 1) and a single code is the upper category of one."""
    out = [[0] * J for _ in rows]
    for i in range(J):
        codes = sorted({int(r[i]) for r in rows})
        for c, r in enumerate(rows):
            v = int(r[i])
            if len(codes) == 1:
                out[c][i] = 1
            elif len(codes) == 2 and codes[0] <= 1:
                out[c][i] = 1 if v == codes[1] else 0
            else:
                out[c][i] = v - codes[0]
    return out


def check_one_level(args, m, work):
    """Findings and counts of the EAP, ML and MAP scores of a one-level model."""
    J = int(m["desc"].split()[1][2:])
    pats = [tuple(r) for r in program_categories(m["rows"], J)]
    findings, cases = [], 0
    for trait in ("EAP", "ML", "MAP"):
        folder = os.path.join(work, trait)
        st = run(args.bin, folder, m, trait)
        if st != 0:
            findings.append(("status", trait, str(st)))
            continue
        items = items_of(read_pvb(os.path.join(folder, "p.pvb")), J)
        sc = score_file(folder, m["N"])
        if len(sc) != m["N"]:
            findings.append(("score file", trait, f"{len(sc)} rows"))
            continue
        if m["kind"] == "ramsay":
            nodes, weights = ramsay_prior(folder, 2, 3)
        else:
            nodes, weights = XQ, WN
        done = {}
        for c, y in enumerate(pats):
            cases += 1
            th, se = sc[c][2], sc[c][3]
            if trait == "EAP":
                if y not in done:
                    post = [w * math.exp(loglik(items, y, z, FLOOR)) for z, w in zip(nodes, weights)]
                    S = sum(post)
                    e = sum(p * z for p, z in zip(post, nodes)) / S
                    v = sum(p * (z - e) ** 2 for p, z in zip(post, nodes)) / S
                    done[y] = (e, math.sqrt(v))
                e, s = done[y]
                if abs(th - e) > args.eap_tol or abs(se - s) > args.eap_tol:
                    findings.append(("eap", trait, f"case {c + 1}: {th:.6f} ({se:.6f}) against {e:.6f} ({s:.6f})"))
            else:
                prior = (lambda z: -0.5 * z * z) if trait == "MAP" else (lambda z: 0.0)
                f = lambda z: loglik(items, y, z) + prior(z)  # noqa: E731
                if y not in done:
                    done[y] = best_in_range(f)
                gap = done[y] - f(max(-4.0, min(4.0, th)))
                if gap > args.ml_tol or abs(th) > 4.0 + 1e-9:
                    findings.append((trait.lower(), trait, f"case {c + 1}: {th:.6f}, the maximum in range higher "
                                     f"by {gap:.2e}"))
    return findings, cases


def shifted_rows(rows, J, shift):
    out = []
    for r in rows:
        x, w = float(r[J + 4:J + 13]), float(r[J + 13:J + 22])
        out.append(f"{r[:J + 4]}{x + shift:9.3f}{w + shift:9.3f}")
    return out


def twolevel_end(text, origin_free=False):
    """The -2 log L line and the multilevel block's estimates as printed (its
    s.e. lines left out): the same at both codings when the estimations end at
    the same point (the coefficients and variances do not depend on the
    covariates' origin). origin_free: the random intercept correlates with a
    random slope, so U0's variance and correlations are those at the coding's
    origin and move with it: left out."""
    found = rnd.M2LL.search(text)
    lines = [found.group(0) if found else "no -2 log L"]
    at, end = text.find("MULTILEVEL MODEL ESTIMATIONS"), text.find("NOTE FOR")
    if at >= 0:
        for l in text[at:end if end > at else len(text)].splitlines():
            cells = l.split()
            if not cells or cells[0] == "s.e.":
                continue
            if origin_free and cells[0].startswith("U") and cells[0][1:].isdigit():
                if cells[0] == "U0":
                    continue
                cells[1] = "*"  # its correlation with U0
            lines.append(" ".join(cells))
    return "\n".join(lines)


# The VARIANCES section that makes the shifted coding of a random slope the
# same model: the random intercept's correlation with the slope free.
SAME_MODEL = {"tl_slope": "/VARIANCES\nU0,U1=*;\n"}


def intercept_shifts(pvbs, J):
    """Each item's intercept in the second saved parameter file less that in the first."""
    a, b = (read_pvb(f) for f in pvbs)
    cols = [k for k in a if k.startswith("BETA") and a[k] is not None and b.get(k) is not None]
    return [b[cols[0]][i] - a[cols[0]][i] for i in range(J)] if cols else []


def check_shifted(args, m, work):
    m = dict(m, sections=m["sections"] + SAME_MODEL.get(m["kind"], ""))
    J = int(m["desc"].split()[1][2:])
    J = min(J, 8)
    findings, cases = [], 0
    for trait in ("ML", "MAP", "EAP"):
        sc, m2ll = [], []
        for k, rows in enumerate((m["rows"], shifted_rows(m["rows"], J, SHIFT))):
            folder = os.path.join(work, f"{trait}{k}")
            st = run(args.bin, folder, m, trait, rows)
            if st != 0:
                findings.append(("status", trait, str(st)))
                break
            sc.append(score_file(folder, m["N"]))
            m2ll.append(twolevel_end(open(os.path.join(folder, "m.out"), errors="replace").read(),
                                     m["kind"] in SAME_MODEL))
        if len(sc) < 2 or len(sc[0]) != m["N"] or len(sc[1]) != m["N"]:
            continue
        if m2ll[0] != m2ll[1]:
            # The estimations stopped at different points: the scores are of two models.
            findings.append(("estimates differ", trait, " and ".join(e.splitlines()[0] for e in m2ll)))
            continue
        # The same point to the printed digits may still differ below them (a
        # flat direction, as a random-effect correlation at -1 makes): the item
        # intercepts of one model all move by the same amount, so where their
        # moves spread by more than the tolerance the scores' may too.
        shifts = intercept_shifts([os.path.join(work, f"{trait}{k}", "p.pvb") for k in (0, 1)], J)
        if shifts and max(shifts) - min(shifts) > args.shift_tol:
            findings.append(("estimates differ", trait, f"item intercepts move {min(shifts):.6f} to {max(shifts):.6f}"))
            continue
        moves = [b[2] - a[2] for a, b in zip(*sc)]
        cases += len(moves)
        spread = max(moves) - min(moves)
        se = max(abs(b[3] - a[3]) for a, b in zip(*sc))
        if spread > args.shift_tol or se > args.shift_tol:
            findings.append(("shift", trait, f"moves {min(moves):.6f} to {max(moves):.6f}, s.e.s move up to {se:.2e}"))
    return findings, cases


COV_KINDS = ("SC", "IC", "GC")
COV_SHAPES = ("uniform", "ones", "zeros", "ends", "heavy")


def make_cov_model(index, seed):
    """A covariate model (see --cov) and its data."""
    rng = random.Random(seed * 1000003 + index)
    which = COV_KINDS[index % 3] if index < 6 else rng.choice(COV_KINDS)
    graded = rng.random() < 0.4
    J, N = rng.randint(6, 10), rng.choice((300, 500, 800))
    items = rnd.graded_items(rng, J, sparse=False) if graded else [
        (rng.uniform(0.6, 2.0), [rng.uniform(-1.6, 1.6)]) for _ in range(J)]
    shape, share, shift = rng.choice(COV_SHAPES), rng.uniform(0.01, 0.10), rng.choice((0.0, 5.0))
    gamma = rng.choice((-1.0, 1.0)) * (rng.uniform(0.02, 0.1) if shape == "heavy" else rng.uniform(0.1, 0.5))
    beta = [rng.uniform(-0.6, 0.6) for _ in range(J)]
    codes = (1, 2, 3)  # the likelihood takes a group covariate's level from its code
    rare = rng.randrange(3)
    delta = [[0.0] * J] + [[rng.uniform(-0.8, 0.8) for _ in range(J)] for _ in range(2)]
    rows = []
    for _ in range(N):
        t = rng.gauss(0, 1)
        if which == "GC":
            u = rng.random()
            lev = rare if u < share else [k for k in range(3) if k != rare][int(2 * rng.random())]
            v, field = 0.0, f"{codes[lev]:2d}"
        else:
            lev = 0
            v = rng.uniform(-1.0, 1.0) if shape == "uniform" else rnd.turn_covariate(rng, shape, share)
            v = round(v, 3)
            field = f"{shift + v:12.3f}"
        y = []
        for j, (a, b) in enumerate(items):
            aj = a + (gamma * v if which == "SC" else 0.0)
            s = (beta[j] * v if which == "IC" else 0.0) + delta[lev][j]
            if graded:
                y.append(1 + rnd.graded_response(rng, aj, [bk - s for bk in b], t))
            else:
                y.append(int(rng.random() < logistic(aj * t - b[0] + s)))
        rows.append("".join(map(str, y)) + field)
    desc = f"cov J={J} {'graded' if graded else '2pl'} {which}" + (
        f" rare={codes[rare]} {share:.3f}" if which == "GC" else f" {shape} +{shift:g}" + (
            f" {share:.3f}" if shape in ("ones", "zeros", "ends") else ""))
    model = (f"GRADED=ITEM1-ITEM{J};\n" if graded else f"BINARY=ITEM1-ITEM{J};\nPA=2P;\n") + f"{which}=ITEM{J + 1};\n"
    fmt = f"{J}F1.0," + ("F2.0" if which == "GC" else "F12.3")
    return {"desc": desc, "kind": "cov", "which": which, "J": J, "N": N, "rows": rows, "nvars": J + 1, "fmt": fmt,
            "setup_lines": "", "model": model, "sections": "", "technical": "DIGITS=6;\n"}


def printed_estimates(text, J, which):
    """The item intercepts (B_1 > B_2 ...), slopes and covariate effects the listing prints."""
    lines = text.splitlines()
    at = next(i for i, l in enumerate(lines) if "LOGISTIC METRIC" in l)
    head = lines[at + 1].split()
    nb = sum(1 for h in head if h.startswith("B_"))
    a, B, beta = [], [], []
    for l in lines[at + 2:at + 2 + J]:
        t = l.split()
        vals = [None if x == "-" else float(x) for x in t[3:]]  # "-": a category the item lacks
        B.append([x for x in vals[:nb] if x is not None])
        a.append(vals[nb])
        beta.append(vals[nb + 2] if which == "IC" else 0.0)
    gamma = 0.0
    if which == "SC":
        gamma = float(next(l for l in lines if " COVAR. " in l).split()[-1])
    delta = [[0.0] * J]
    if which == "GC":
        d = next(i for i, l in enumerate(lines) if "DIF FOCAL GROUP" in l)
        rows = [[float(x) for x in l.split()[2:]] for l in lines[d + 2:d + 2 + J]]
        delta += [[r[k] for r in rows] for k in range(len(rows[0]))]
    return a, B, gamma, beta, delta


def r_vector(vals):
    return "c(" + ", ".join("NA" if v is None else repr(float(v)) for v in vals) + ")"


def check_cov(args, m, work):
    """Findings and counts of the covariate model m: every case against R."""
    J, which = m["J"], m["which"]
    y = program_categories(m["rows"], J)
    fields = [r[J:] for r in m["rows"]]
    findings, sc, m2ll = [], {}, {}
    for trait in ("EAP", "ML", "MAP"):
        folder = os.path.join(work, trait)
        st = run(args.bin, folder, m, trait)
        if st != 0:
            findings.append(("status", trait, str(st)))
            return findings, 0
        text = open(os.path.join(folder, "m.out"), errors="replace").read()
        found = rnd.M2LL.search(text)
        m2ll[trait] = found.group(0) if found else "no -2 log L"
        sc[trait] = score_file(folder, m["N"])
        if len(sc[trait]) != m["N"]:
            findings.append(("score file", trait, f"{len(sc[trait])} rows"))
            return findings, 0
    if len(set(m2ll.values())) != 1:
        findings.append(("estimates differ", "all", " / ".join(m2ll.values())))
        return findings, 0
    a, B, gamma, beta, delta = printed_estimates(open(os.path.join(work, "EAP", "m.out"), errors="replace").read(), J,
                                                 which)
    if which == "GC":
        codes = sorted({int(f) for f in fields})
        if len(codes) != len(delta):
            findings.append(("levels", "all", f"codes {codes}, {len(delta) - 1} level effects printed"))
            return findings, 0
        lev = [codes.index(int(f)) + 1 for f in fields]
        v = [0.0] * len(fields)
    else:
        lev = [1] * len(fields)
        v = [float(f) for f in fields]
    values = os.path.join(work, "values.R")
    with open(values, "w") as f:
        f.write(f"a <- {r_vector(a)}\ngamma <- {gamma!r}\nbeta <- {r_vector(beta)}\n")
        f.write("B <- list(" + ", ".join(r_vector(b) for b in B) + ")\n")
        f.write(f"delta <- matrix({r_vector(sum(delta, []))}, nrow = {len(delta)}, byrow = TRUE)\n")
        f.write(f"y <- matrix({r_vector(sum(y, []))}, nrow = {len(y)}, byrow = TRUE)\n")
        f.write(f"v <- {r_vector(v)}\nlev <- {r_vector(lev)}\n")
        f.write(f"ml <- {r_vector([r[2] for r in sc['ML']])}\nmap <- {r_vector([r[2] for r in sc['MAP']])}\n")
    out = os.path.join(work, "r.txt")
    r = subprocess.run(["Rscript", os.path.join(ROOT_DIR, "scripts", "score_round_cov.R"), values, out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=1800)
    if r.returncode != 0:
        findings.append(("R failed", "all", r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "?"))
        return findings, 0
    ref = [list(map(float, l.split())) for l in open(out).read().splitlines()]
    for c, r in enumerate(ref):
        e, s = sc["EAP"][c][2], sc["EAP"][c][3]
        if abs(e - r[0]) > args.eap_tol or abs(s - r[1]) > args.eap_tol:
            findings.append(("eap", "EAP", f"case {c + 1}: {e:.6f} ({s:.6f}) against R {r[0]:.6f} ({r[1]:.6f})"))
        for trait, gap, at in (("ML", r[2], r[3]), ("MAP", r[4], r[5])):
            th = sc[trait][c][2]
            if gap > args.ml_tol or abs(th) > 4.0 + 1e-9:
                findings.append((trait.lower(), trait, f"case {c + 1}: {th:.6f}, R's maximum {at:.6f} higher by "
                                 f"{gap:.2e}"))
    return findings, 3 * len(ref)


def run_model(args, index, work):
    m = make_cov_model(index, args.seed) if args.cov else rnd.make_model(index, args.seed)
    folder = os.path.join(work, f"m{index}")
    if m["kind"] == "cov":
        found, cases = check_cov(args, m, folder)
    elif m["kind"] in CHECKED:
        found, cases = check_one_level(args, m, folder)
    elif m["kind"] in SHIFTED:
        found, cases = check_shifted(args, m, folder)
    else:
        return index, m["desc"], None, [], 0
    return index, m["desc"], m["kind"], found, cases


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default="build/veltrum")
    ap.add_argument("--models", type=int, default=300)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--eap-tol", type=float, default=1e-4)
    ap.add_argument("--ml-tol", type=float, default=1e-5)
    ap.add_argument("--shift-tol", type=float, default=1e-4)
    ap.add_argument("--out", default="score_round_findings")
    ap.add_argument("--cov", action="store_true", help="covariate models (SC=, IC=, GC=) checked against R")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    work = tempfile.mkdtemp(prefix="scoreround-")
    counts = {"models": 0, "not checked": 0, "checked": 0, "cases": 0}
    kinds, by, findings = {}, {}, []
    try:
        with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futs = [pool.submit(run_model, args, i, work) for i in range(args.first, args.first + args.models)]
            for fut in cf.as_completed(futs):
                index, desc, kind, found, cases = fut.result()
                counts["models"] += 1
                if kind is None:
                    counts["not checked"] += 1
                    shutil.rmtree(os.path.join(work, f"m{index}"), ignore_errors=True)
                    continue
                counts["checked"] += 1
                counts["cases"] += cases
                kinds[kind] = kinds.get(kind, 0) + 1
                print(f"model {index:4d} {desc}: {cases} case scores, {len(found)} findings", flush=True)
                for what, trait, detail in found:
                    by[what] = by.get(what, 0) + 1
                    if what == "estimates differ":
                        print(f"  NOTE {what} {trait} {detail}", flush=True)
                        continue
                    findings.append({"model": index, "desc": desc, "finding": what, "trait": trait, "detail": detail})
                    print(f"  FINDING {what} {trait} {detail}", flush=True)
                if any(f[0] != "estimates differ" for f in found):
                    dst = os.path.join(args.out, f"m{index}")
                    if not os.path.exists(dst):
                        shutil.copytree(os.path.join(work, f"m{index}"), dst)
                shutil.rmtree(os.path.join(work, f"m{index}"), ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("kinds checked:", json.dumps(kinds, sort_keys=True))
    print("counts:", json.dumps(counts))
    print("findings:", json.dumps(by, sort_keys=True), "in all", len(findings),
          "(estimates differ: notes, not findings)")
    if findings:
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "findings.json"), "w") as f:
            json.dump(findings, f, indent=1)
    return 1 if any(f["finding"] != "estimates differ" for f in findings) else 0


if __name__ == "__main__":
    sys.exit(main())
