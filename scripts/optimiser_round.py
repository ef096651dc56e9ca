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
simulated here from the model's formulas.

Every model runs with OPT=1, 2, 3 and 7 (SE=YES, ITERATIONS=1000), each in a
folder of its own. The reference of a model is the lowest -2 log L that any of
its runs printed. A run is a finding when
  - a gradient optimiser (OPT=1, 3, 7) says "ESTIMATION CONVERGED" more than
    --tol (0.01) above the reference (converged above); the EM says so by its
    own criterion (CONVERGENCE=), so its stops above the reference are counted
    apart (em above), not as findings;
  - a lower asymptote prints on its bound (0.010 or 0.990) without the bound
    mark # (unmarked bound);
  - its listing shows a NaN or an infinity (not a number);
  - it ends with a status other than 0 and 2 (status), or runs past its time
    limit (time limit).
A run the program refuses (status 2, as the EM refuses several groups) is no
finding. The script prints the counts and writes every finding, with its
model file, into --out (a folder); a finding's folder is kept there.
"""
import argparse
import concurrent.futures as cf
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

OPTS = (1, 2, 3, 7)
KINDS = ("2pl", "3pl", "graded", "gpc", "nominal", "rs", "groups", "twodim", "ramsay",
         "tl_int", "tl_slope", "tl_cov")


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


def make_model(index, seed):
    """The model file, data lines and a short description of model index."""
    rng = random.Random(seed * 100003 + index)
    kind = KINDS[index % len(KINDS)] if index < len(KINDS) * 2 else rng.choice(KINDS)
    J = rng.randint(5, 10)
    N = rng.choice((300, 500, 800, 1200))
    setup_lines, model, sections, rows = "", "", "", []
    fmt = f"{J}F1.0"
    nvars = J
    desc = f"{kind} J={J}"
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
    elif kind in ("graded", "ramsay"):
        items = graded_items(rng, J, sparse=(kind == "graded"))
        shape = rng.choice(("skewed", "humps")) if kind == "ramsay" else "normal"
        desc += f" {shape}"
        for _ in range(N):
            t = draw_trait(rng, shape)
            rows.append("".join(str(graded_response(rng, a, b, t)) for a, b in items))
        model = "GRADED=ALL;\n" + ("BS=2; KN=3;\n" if kind == "ramsay" else "")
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
            "rows": rows, "nvars": nvars, "fmt": fmt, "N": N}


def model_file(m, opt):
    return (f"/TITLE\n{m['desc']}\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES={m['nvars']};\n"
            f"CASES={m['N']};\nFORMAT=({m['fmt']});\n{m['setup_lines']}/MODEL\n{m['model']}ESTIMATION=MML;\n"
            f"{m['sections']}/TECHNICAL\nITERATIONS=1000;\nSE=YES;\nOPT={opt};\n/END\n")


M2LL = re.compile(r"-2 LOG LIKELIHOOD FUNCTION\s+(\S+)")
NAN = re.compile(r"(?<![A-Za-z/])(nan|NaN|NAN|inf|Infinity)(?![A-Za-z])")


def read_listing(text):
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
            if f[3] in ("0.010", "0.990"):
                unmarked.append(line.strip())
    return state, m2ll, unmarked, bool(NAN.search(text))


def run_one(binary, folder, m, opt, limit):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "m.dat"), "w") as f:
        f.write("\n".join(m["rows"]) + "\n")
    with open(os.path.join(folder, "m.inp"), "w") as f:
        f.write(model_file(m, opt))
    env = dict(os.environ, VELTRUM_THREADS="1")
    try:
        p = subprocess.run([binary, "IN=m.inp", "OUT=m.out", "LEN=4000000"], cwd=folder, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limit)
        status = p.returncode
    except subprocess.TimeoutExpired:
        return {"opt": opt, "status": "time limit"}
    try:
        text = open(os.path.join(folder, "m.out"), errors="replace").read()
    except OSError:
        text = ""
    state, m2ll, unmarked, nan = read_listing(text)
    return {"opt": opt, "status": status, "state": state, "m2ll": m2ll, "unmarked": unmarked, "nan": nan}


def run_model(args, index, work):
    m = make_model(index, args.seed)
    runs = []
    for opt in OPTS:
        runs.append(run_one(args.bin, os.path.join(work, f"m{index}", f"opt{opt}"), m, opt, args.limit))
    values = [r["m2ll"] for r in runs if r.get("status") == 0 and r.get("m2ll") is not None
              and math.isfinite(r["m2ll"])]
    ref = min(values) if values else None
    findings = []
    for r in runs:
        st = r.get("status")
        if st == "time limit":
            findings.append(("time limit", r["opt"], ""))
            continue
        if st not in (0, 2):
            findings.append(("status", r["opt"], str(st)))
        if st != 0:
            continue
        if r["state"] == "converged" and ref is not None and r["m2ll"] is not None and r["m2ll"] > ref + args.tol:
            what = "em above" if r["opt"] == 2 else "converged above"
            findings.append((what, r["opt"], f"{r['m2ll']:.3f} against {ref:.3f}"))
        if r["unmarked"]:
            findings.append(("unmarked bound", r["opt"], r["unmarked"][0]))
        if r["nan"]:
            findings.append(("not a number", r["opt"], ""))
    return index, m["desc"], ref, runs, findings


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default="build/veltrum")
    ap.add_argument("--models", type=int, default=300)
    ap.add_argument("--first", type=int, default=0, help="index of the first model")
    ap.add_argument("--only", default="", help="comma-separated model indices to run (instead of --first/--models)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--tol", type=float, default=0.01)
    ap.add_argument("--limit", type=float, default=300.0, help="seconds a run may take")
    ap.add_argument("--out", default="optimiser_round_findings")
    ap.add_argument("--kinds", default="", help="comma-separated kinds (" + ",".join(KINDS) + "): of the models "
                    "drawn, only those of these kinds run")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    wanted = set(args.kinds.split(",")) - {""}
    if wanted - set(KINDS):
        ap.error("unknown kind(s): " + ",".join(sorted(wanted - set(KINDS))))
    work = tempfile.mkdtemp(prefix="optround-")
    counts = {"models": 0, "runs": 0, "converged": 0, "not converged": 0, "refused": 0}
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
                for r in runs:
                    counts["runs"] += 1
                    if r.get("status") == 2:
                        counts["refused"] += 1
                    elif r.get("state") == "converged":
                        counts["converged"] += 1
                    elif r.get("state") in ("not", "failed"):
                        counts["not converged"] += 1
                line = " ".join(f"opt{r['opt']}={r.get('state', r.get('status'))}:{r.get('m2ll')}" for r in runs)
                print(f"model {index:4d} {desc}: ref {ref} | {line}", flush=True)
                for what, opt, detail in found:
                    findings.append({"model": index, "desc": desc, "finding": what, "opt": opt, "detail": detail})
                    print(f"  {'NOTE' if what == 'em above' else 'FINDING'} {what} OPT={opt} {detail}", flush=True)
                    if what == "em above":
                        continue
                    dst = os.path.join(args.out, f"m{index}")
                    if not os.path.exists(dst):
                        shutil.copytree(os.path.join(work, f"m{index}"), dst)
                shutil.rmtree(os.path.join(work, f"m{index}"), ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    em = [f for f in findings if f["finding"] == "em above"]
    findings = [f for f in findings if f["finding"] != "em above"]
    print("EM stops above the reference by its criterion:", len(em),
          "largest %.3f" % max((float(f["detail"].split()[0]) - float(f["detail"].split()[2]) for f in em), default=0.0))
    by = {}
    for f in findings:
        by[f["finding"]] = by.get(f["finding"], 0) + 1
    print("kinds:", json.dumps(kinds, sort_keys=True))
    print("counts:", json.dumps(counts))
    print("findings:", json.dumps(by, sort_keys=True), "in all", len(findings))
    if findings:
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "findings.json"), "w") as f:
            json.dump(findings, f, indent=1)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
