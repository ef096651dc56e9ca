#!/usr/bin/env python3
"""Glossary helper for docs/GLOSSARY.md.

  scripts/glossary.py draft   prints glossary sections drawn from the headers
                              (each exported name with the first sentence of
                              the comment above or beside its declaration)
  scripts/glossary.py check   lists every exported name of a header and every
                              record field that docs/GLOSSARY.md does not name

Exported names: namespace-scope functions, types, enums and record instances
of every header under src/, and the fields of the records in core/records.h.
Needs Universal Ctags."""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["core", "numeric", "data", "model", "output", "scoring", "mml", "reports", "factor", "bayes", "analyses", "control"]
KINDS = {"prototype", "function", "struct", "class", "enum", "typedef", "variable"}

# One line for each record (core/records.h).
RECORDS = {
    "nlist1": "unit numbers and the model-file reader's statement counters",
    "clist1": "the current model-file line and compacted statement",
    "pschar": "the tab character of the reader",
    "html": "side file, draws file and the sections of HTML listing mode",
    "iolist": "units of the write-back, binary-output and jackknife files",
    "print": "PRINT section: what the listing shows, debug level",
    "tech": "TECHNICAL section: iterations, optimizer, criterion, tolerance",
    "tech2": "TECHNICAL section: LD index, criterion type, code table, continuous count",
    "cpmode": "missing-data mode and codes",
    "adfnul": "the two excluded response codes",
    "polyto": "variable selection and binary recoding",
    "datraw": "type of the data file and its raw variable count",
    "mlevel": "two-level settings of SPECIFICATION",
    "grpsec": "limits of groups and section slots",
    "tecinf": "OUTPUT section switches",
    "savflg": "SAVE section switches",
    "savchr": "SAVE section file names",
    "simuli": "SIMULATION section: population, replications, resampling",
    "simuld": "seed of the data generators",
    "cspe": "file names and texts of SPECIFICATION and other sections",
    "machin": "machine constants",
    "mthcon": "mathematical constants",
    "alfcom": "seed of the linear congruential generator",
    "glbfmt": "run-time formats of the Lagrange-multiplier DIF test",
    "testfl": "the model file and its folder",
    "dynam": "the work array: base and length (LEN)",
    "error": "input-error count or memory exit code (KILL)",
    "echofl": "echo switch and open-quote state of the reader",
    "rjmwrt": "whether the side file is kept",
    "group": "group whose model input is read",
    "lblsho": "whether labels are shown",
    "sectns": "sections read, per group",
    "irtspe": "MODEL section: grid, estimation and scoring methods, family, options",
    "irtsta": "STATISTICS settings and the largest category count",
    "irtset": "which sections are present; frequency column; item covariate columns",
    "facinf": "FACTOR settings: factors (dimensions), extraction, rotation, correlation",
    "pspe": "SPECIFICATION counts: IVB variables then items, NNN cases then patterns",
    "intgra": "the quadrature grid of one dimension and the sample size",
    "mulgrp": "groups: codes, sizes, pattern counts, mean and s.d. codes",
    "irtpa2": "items: categories, model types, covariate codes",
    "irtpat": "the parameter pattern: codes by row and slot, start and fixed values",
    "irtcov": "covariates: counts, columns and effect codes",
    "irtrc": "latent density: spline degree, knots and coefficients",
    "mlirtc": "two-level model sizes",
    "irtdif": "DIF section: anchors and test kind",
    "pequate": "whether the run is a test-equating run",
    "irtstr": "the item plot file name",
    "misc": "R-output switch",
    "rreport": "R output file name",
    "modmod": "PRINT switches of the settings echo",
    "wald2": "PRINT switch of the settings echo",
    "para": "whether a VARIANCES section is present",
    "simul2": "SIMULATION mixture, partition and format",
    "irttruepar": "true parameter values of a simulation",
    "irtmcem": "sizes handed to the Monte-Carlo EM estimator",
}

# Names whose header gives no comment of their own.
MANUAL = {
    "choice_of": "reads a record's code as its choice enum",
    "FArgs": "the argument list of one formatted write",
    "fmtl": "formats one listing line from a format and its arguments",
    "implied": "an implied-do list of values for a formatted write",
    "lval": "a logical value of the records as bool (lowest bit)",
    "Access": "access mode of a numbered unit (sequential, direct, stream)",
    "OpenStatus": "open status of a numbered unit (old, new, unknown, append, scratch)",
    "uread_rec": "reads one unformatted record of a unit",
    "uwrite_rec": "writes one unformatted record to a unit",
    "dasum": "sum of absolute values (level-1 BLAS)", "dasum_": "the library's dasum",
    "daxpy": "y := a x + y (level-1 BLAS)", "daxpy_": "the library's daxpy",
    "dcopy": "y := x (level-1 BLAS)", "dcopy_": "the library's dcopy",
    "ddot": "dot product (level-1 BLAS)", "ddot_": "the library's ddot",
    "dnrm2": "Euclidean norm (level-1 BLAS)", "dnrm2_": "the library's dnrm2",
    "drot": "plane rotation of two vectors (level-1 BLAS)", "drot_": "the library's drot",
    "drotg": "Givens rotation of two numbers (level-1 BLAS)", "drotg_": "the library's drotg",
    "dscal": "x := a x (level-1 BLAS)", "dscal_": "the library's dscal",
    "dswap": "swaps two vectors (level-1 BLAS)", "dswap_": "the library's dswap",
    "idamax": "index of the largest |x_i| (level-1 BLAS)", "idamax_": "the library's idamax",
    "setulb_": "the L-BFGS-B library's reverse-communication entry",
    "timer_": "the L-BFGS-B library's clock, which reads 0 here (its times are only printed)",
    "lbfgsb_run": "the one binding of the L-BFGS-B minimiser: bounds, work arrays, state",
    "psqp_callbacks": "objective, gradient and constraint callables of the PSQP minimiser",
    "cmrg_k": "state of the 32-stream combined generator",
    "globe": "current stream and settings of the combined generator",
    "inrgcm": "initialises the combined generator's constants",
    "rngsav": "saved values of the generators between calls",
    "setall": "sets the initial seeds of all streams of the combined generator",
    "UncFcn": "objective callable of the quasi-Newton minimiser",
    "UncGrad": "gradient callable of the quasi-Newton minimiser",
    "UncHess": "Hessian callable of the quasi-Newton minimiser",
    "bakslv": "solves a transposed triangular system (back substitution)",
    "dogdrv": "double-dogleg step driver of the trust-region method",
    "dogstp": "one double-dogleg step",
    "forslv": "solves a lower triangular system (forward substitution)",
    "fstocd": "central-difference gradient",
    "hookst": "one hook (Levenberg-Marquardt) step",
    "hsnint": "initial Hessian of the secant methods",
    "lltslv": "solves L L' x = b",
    "lnsrch": "line search along the Newton direction",
    "mvmltl": "y := L x, L lower triangular",
    "mvmlts": "y := A x, A symmetric in its lower triangle",
    "mvmltu": "y := L' x",
    "r8_epsilon": "machine epsilon of double precision",
    "r8vec_dot": "dot product of two vectors",
    "r8vec_norm_l2": "Euclidean norm of a vector",
    "sclmul": "y := s x",
    "tregup": "updates the trust region after a step",
    "m1": "1-based view of a column-major matrix (minimiser kernels)",
    "tr_text": "the trace texts of the minimiser",
    "v1": "1-based view of a vector (minimiser kernels)",
    "person_patterns": "each person's pattern row and group",
    "CiaResult": "tables and start values of the classical item analysis",
    "InFmtOptions": "options of reading a record by an input format (BN/BZ, scale)",
    "colref": "a column of the case matrix",
    "head": "the heading line of an item's recoding table",
    "IrtModel": "the read-only model of the numerical core",
    "record_codes": "parameter codes of the graded maps read from the records",
    "model_codes": "parameter codes of the graded maps read from a model",
    "pfunc": "probability of response r of item row j at a grid point (node indices)",
    "pfuncaq": "probability of response r of item row j at theta values",
    "pfuncsc": "probability of response r at a grid point with the pattern's covariates",
    "choleskyvec": "Cholesky factor of a packed matrix with the nullity of a singular one",
    "openpa": "opens a binary data file and reads its header and labels",
    "mndfml": "correlated-normal density ratio over the random coefficients of a two-level point",
    "setcorr": "builds the factor correlation matrix of x, its inverse and determinant",
    "irtdivide": "active item rows and the parameter maps (record instance)",
    "slot_a": "slot of the slope on dimension d",
    "slot_s": "slot of category slope h",
    "ifvariant": "which interval item-fit statistic (Q1, Bock, McKinley-Mills)",
    "mml_services": "the services of the layers above that the estimation driver is passed",
    "con_word2": "second packed word of a constraint element",
    "contab_rec": "the two constraint tables",
}


def tags(path):
    out = subprocess.run(
        ["ctags", "-f", "-", "--fields=+nKs", "--c++-kinds=+p", "--language-force=c++", path],
        capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split("\t")
        name, kind = parts[0], parts[3]
        fields = dict(p.split(":", 1) for p in parts[4:] if ":" in p)
        yield name, kind, int(fields.get("line", "0")), fields


def comment_for(lines, n):
    """The comment above line n (1-based) or at its end, first sentence."""
    text = lines[n - 1]
    above = []
    i = n - 2
    # Declarations grouped under one comment share it.
    while i >= 0 and lines[i].strip() and not lines[i].strip().startswith("//"):
        if lines[i].strip().endswith("}") or lines[i].strip().startswith("#"):
            break
        i -= 1
    while i >= 0 and lines[i].strip().startswith("//"):
        above.insert(0, lines[i].strip()[2:].strip())
        i -= 1
    c = " ".join(above)
    if not c and "//" in text:
        c = text.split("//", 1)[1].strip()
    c = re.sub(r"\s+", " ", c)
    if c.startswith("The same") or c.startswith("the same"):
        return ""
    m = re.match(r"(.+?\.)(\s|$)", c)
    c = m.group(1) if m else c
    return c if len(c) <= 220 else c[:217].rsplit(" ", 1)[0] + " ..."


def exported(path):
    lines = open(path).read().splitlines()
    for name, kind, n, fields in sorted(tags(path), key=lambda t: t[2]):
        if kind not in KINDS:
            continue
        if "struct" in fields or "class" in fields or "enum" in fields:
            continue  # members: the records' fields are listed separately
        if kind == "variable" and not lines[n - 1].lstrip().startswith("inline"):
            continue  # constants
        if name.startswith("operator") or name.startswith("__anon"):
            continue
        if lines[n - 1][:1] in (" ", "\t"):
            continue  # local to a function body (aliases, lambdas)
        yield name, kind, n, comment_for(lines, n)


def record_fields(path):
    lines = open(path).read().splitlines()
    for name, kind, n, fields in sorted(tags(path), key=lambda t: t[2]):
        if kind == "member" and fields.get("struct", "").endswith("_rec"):
            rec = fields["struct"].split("::")[-1]
            text = lines[n - 1]
            c = text.split("//", 1)[1].strip() if "//" in text else ""
            yield rec, name, n, c


def headers(folder):
    d = os.path.join(ROOT, "src", folder)
    return sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".h")) if os.path.isdir(d) else []


def draft():
    """The generated part of docs/GLOSSARY.md: the records, then each folder."""
    rec_lines = open(os.path.join(ROOT, "src", "core", "records.h")).read().splitlines()
    print("## Records (core/records.h)\n")
    print("Each record is one struct `<name>_rec` with one process-wide instance `<name>`.\n")
    fields = {}
    for rec, name, n, c in record_fields(os.path.join(ROOT, "src", "core", "records.h")):
        if not c:
            # a comment line above (multi-line initialisers, field groups)
            above = rec_lines[n - 2].strip()
            c = above[2:].split(":", 1)[-1].strip() if above.startswith("//") else ""
        fields.setdefault(rec, []).append((name, c))
    order = [l.split()[1] for l in rec_lines if re.match(r"^struct \w+_rec", l)]
    for rec in order:
        short = rec[:-4]
        print(f"- `{short}` (`{rec}`): {RECORDS.get(short, '')}")
        for name, c in fields.get(rec, []):
            print(f"  - `{name}`: {c}")
    print()
    for folder in FOLDERS:
        print(f"## {folder}/\n")
        for h in headers(folder):
            rel = os.path.relpath(h, os.path.join(ROOT, "src"))
            lines = open(h).read().splitlines()
            top = []
            for l in lines:
                if not l.startswith("//"):
                    break
                top.append(l[2:].strip())
            summary = re.sub(r"\s+", " ", " ".join(top))
            m = re.match(r"(.+?\.)(\s|$)", summary)
            summary = m.group(1) if m else summary
            seen = set()
            rows = []
            for name, kind, n, c in exported(h):
                if name in seen or (rel == "core/records.h" and name.endswith("_rec")):
                    continue
                if rel == "core/records.h" and name in RECORDS:
                    continue
                seen.add(name)
                rows.append(f"- `{name}`: {MANUAL.get(name) or c or '?'}")
            print(f"### {rel}\n")
            if summary:
                print(summary + "\n")
            if rows:
                print("\n".join(rows) + "\n")


def check():
    text = open(os.path.join(ROOT, "docs", "GLOSSARY.md")).read()
    named = set(re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)", text))
    missing = []
    for folder in FOLDERS:
        for h in headers(folder):
            for name, kind, n, c in exported(h):
                if name not in named:
                    missing.append(f"{os.path.relpath(h, ROOT)}:{n}: {name}")
    for rec, name, n, c in record_fields(os.path.join(ROOT, "src", "core", "records.h")):
        if name not in named:
            missing.append(f"src/core/records.h:{n}: {rec}.{name}")
    for m in missing:
        print(m)
    print(f"{len(missing)} names missing", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(check() if sys.argv[1:] == ["check"] else draft() or 0)
