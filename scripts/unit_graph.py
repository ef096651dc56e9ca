#!/usr/bin/env python3
"""Counts the include graph of the source tree at the level of units.

A unit is a file's path under src/ without its extension: a .cpp and its .h are
one node. An arrow runs from a unit to each other unit whose header one of its
files includes. Printed, for the whole tree and for each folder given (the arrows
between units of that folder):
  units     the nodes
  arrows    the arrows between distinct units
  back      the arrows a depth-first walk (units in name order) finds closing a
            loop: cutting them leaves no cycle, so they are the arrows that
            point up against an order of the units
  in knots  the arrows whose two ends lie in one knot
  knots     the strongly connected parts of more than one unit, listed
  loops     the simple cycles inside the knots (each loop once, from its
            least unit)
Usage: scripts/unit_graph.py [--root DIR] [FOLDER ...]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def file_includes(src):
    files = {}
    for dirpath, _, names in os.walk(src):
        for n in names:
            if not n.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, n)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                files[rel] = {m.group(1) for m in map(INCLUDE.match, f) if m}
    return files


def unit_graph(files):
    unit = lambda rel: rel.rsplit(".", 1)[0]
    g = {}
    for rel, incs in files.items():
        out = g.setdefault(unit(rel), set())
        for i in incs:
            if i in files and unit(i) != unit(rel):
                out.add(unit(i))
    return g


def knots(g):
    """Strongly connected parts of more than one node (Tarjan, iterative)."""
    index, low, on, stack, found = {}, {}, set(), [], []
    counter = [0]
    for root in sorted(g):
        if root in index:
            continue
        work = [(root, iter(sorted(g[root])))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on.add(root)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(g.get(w, ())))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                part = set()
                while True:
                    w = stack.pop()
                    on.discard(w)
                    part.add(w)
                    if w == v:
                        break
                if len(part) > 1:
                    found.append(sorted(part))
    return sorted(found)


def back_arrows(g):
    state, back = {}, []
    for root in sorted(g):
        if root in state:
            continue
        state[root] = 1
        work = [(root, iter(sorted(g[root])))]
        while work:
            v, it = work[-1]
            for w in it:
                s = state.get(w, 0)
                if s == 1:
                    back.append((v, w))
                elif s == 0:
                    state[w] = 1
                    work.append((w, iter(sorted(g.get(w, ())))))
                    break
            else:
                state[v] = 2
                work.pop()
    return back


def simple_cycles(g, part):
    """The simple cycles among the nodes of one knot, each counted once."""
    nodes = sorted(part)
    count = 0
    for i, start in enumerate(nodes):
        allowed = set(nodes[i:])
        stack = [(start, iter(sorted(g.get(start, set()) & allowed)), {start})]
        while stack:
            v, it, seen = stack[-1]
            for w in it:
                if w == start:
                    count += 1
                elif w not in seen:
                    stack.append((w, iter(sorted(g.get(w, set()) & allowed)), seen | {w}))
                    break
            else:
                stack.pop()
    return count


def report(name, g):
    parts = knots(g)
    member = {u: i for i, p in enumerate(parts) for u in p}
    arrows = sum(len(v) for v in g.values())
    in_knots = sum(1 for u, vs in g.items() for v in vs if u in member and member.get(v) == member[u])
    back = back_arrows(g)
    loops = sum(simple_cycles(g, p) for p in parts)
    print(f"{name}: units {len(g)}, arrows {arrows}, back {len(back)}, in knots {in_knots}, knots {len(parts)}, "
          f"loops {loops}")
    for a, b in back:
        print(f"  back: {a} -> {b}")
    for p in parts:
        print("  knot: " + " ".join(p))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("folders", nargs="*")
    a = ap.parse_args()
    g = unit_graph(file_includes(os.path.join(a.root, "src")))
    report("src", g)
    for f in a.folders:
        sub = {u: {v for v in vs if v.startswith(f + "/")} for u, vs in g.items() if u.startswith(f + "/")}
        report("src/" + f, sub)
    return 0


if __name__ == "__main__":
    sys.exit(main())
