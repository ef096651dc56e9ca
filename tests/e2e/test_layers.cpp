// The layers of the source tree: every #include "folder/..." of a file under
// src/<folder> names its own folder or one that cmake/layers.cmake declares for
// it, the declared folder graph has no cycle, the graph of the header files
// themselves has no cycle, and neither has the graph of the units (a .cpp with
// its .h, as one node).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Graph = std::map<std::string, std::set<std::string>>;

// The folder table of cmake/layers.cmake: set(VT_DEPS_x "a;b").
Graph declared_layers() {
  const std::string text = vt_test::slurp(vt_test::source_path("cmake/layers.cmake"));
  const std::regex entry(R"(set\(VT_DEPS_(\w+)\s+\"([^\"]*)\"\))");
  Graph g;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    auto& deps = g[(*it)[1].str()];
    std::stringstream s((*it)[2].str());
    for (std::string d; std::getline(s, d, ';');)
      if (!d.empty()) deps.insert(d);
  }
  return g;
}

// Quoted includes of every source file under src/, by path relative to src/.
Graph file_includes() {
  const fs::path src = vt_test::source_path("src");
  const std::regex inc(R"(^\s*#\s*include\s+\"([^\"]+)\")");
  Graph g;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string rel = fs::relative(e.path(), src).generic_string();
    auto& out = g[rel];
    std::ifstream f(e.path());
    for (std::string line; std::getline(f, line);) {
      std::smatch m;
      if (std::regex_search(line, m, inc)) out.insert(m[1].str());
    }
  }
  return g;
}

std::string folder_of(const std::string& rel) {
  const auto s = rel.find('/');
  return s == std::string::npos ? "" : rel.substr(0, s);
}

// A cycle of the graph as "a -> b -> a", or "" when there is none.
std::string find_cycle(const Graph& g) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::string found;
  std::function<void(const std::string&)> visit = [&](const std::string& n) {
    if (!found.empty()) return;
    state[n] = 1;
    path.push_back(n);
    if (auto it = g.find(n); it != g.end())
      for (const auto& m : it->second) {
        if (state[m] == 1) {
          for (auto p = std::find(path.begin(), path.end(), m); p != path.end(); ++p) found += *p + " -> ";
          found += m;
          return;
        }
        if (state[m] == 0) visit(m);
        if (!found.empty()) return;
      }
    path.pop_back();
    state[n] = 2;
  };
  for (const auto& [n, _] : g)
    if (state[n] == 0) visit(n);
  return found;
}

TEST(Layers, DeclaredFolderGraphHasNoCycle) {
  const Graph layers = declared_layers();
  ASSERT_GE(layers.size(), 8u) << "the layer table was not read";
  EXPECT_EQ(find_cycle(layers), "");
  // Every folder named as a dependency has its own entry.
  for (const auto& [f, deps] : layers)
    for (const auto& d : deps) EXPECT_TRUE(layers.count(d)) << f << " depends on the unknown " << d;
}

TEST(Layers, EveryIncludeIsOfAnOwnOrDeclaredFolder) {
  const Graph layers = declared_layers();
  const Graph files = file_includes();
  ASSERT_FALSE(files.empty());
  for (const auto& [file, incs] : files) {
    const std::string own = folder_of(file);
    if (own.empty()) continue;  // main.cpp: the program, above every layer
    ASSERT_TRUE(layers.count(own)) << file << ": the folder " << own << " has no entry in cmake/layers.cmake";
    const auto& deps = layers.at(own);
    for (const auto& inc : incs) {
      const std::string f = folder_of(inc);
      if (f.empty() || f == own) continue;
      EXPECT_TRUE(deps.count(f)) << file << " includes " << inc << ", but " << own << " does not declare " << f;
    }
  }
}

TEST(Layers, FileIncludeGraphHasNoCycle) {
  Graph files = file_includes();
  // Only edges between files of the tree (system headers are left out).
  for (auto& [file, incs] : files) {
    std::set<std::string> in_tree;
    for (const auto& i : incs)
      if (files.count(i)) in_tree.insert(i);
    incs = in_tree;
  }
  EXPECT_EQ(find_cycle(files), "");
}

// The units of the tree (a file's path under src/ without its extension: a .cpp
// and its .h are one node) with the units their files include.
Graph unit_includes() {
  const auto unit = [](const std::string& rel) { return rel.substr(0, rel.rfind('.')); };
  const Graph files = file_includes();
  Graph g;
  for (const auto& [file, incs] : files) {
    auto& out = g[unit(file)];
    for (const auto& i : incs)
      if (files.count(i) && unit(i) != unit(file)) out.insert(unit(i));
  }
  return g;
}

// The strongly connected parts of more than one node (Tarjan's algorithm), each
// as its sorted node names joined by " ", in sorted order.
std::set<std::string> knots(const Graph& g) {
  std::map<std::string, int> index, low;
  std::set<std::string> on;
  std::vector<std::string> stack;
  std::set<std::string> found;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    on.insert(v);
    if (auto it = g.find(v); it != g.end())
      for (const auto& w : it->second) {
        if (!index.count(w)) {
          visit(w);
          low[v] = std::min(low[v], low[w]);
        } else if (on.count(w)) {
          low[v] = std::min(low[v], index[w]);
        }
      }
    if (low[v] != index[v]) return;
    std::set<std::string> part;
    for (std::string w; w != v;) {
      w = stack.back();
      stack.pop_back();
      on.erase(w);
      part.insert(w);
    }
    if (part.size() < 2) return;
    std::string names;
    for (const auto& n : part) names += (names.empty() ? "" : " ") + n;
    found.insert(names);
  };
  for (const auto& [v, _] : g)
    if (!index.count(v)) visit(v);
  return found;
}

// No two units include each other, directly or round a longer loop: a .cpp
// that includes a header whose unit reaches back to its own makes a knot the
// file graph does not see.
TEST(Layers, UnitIncludeGraphHasNoCycle) {
  const Graph units = unit_includes();
  ASSERT_GE(units.size(), 150u) << "the units were not read";
  EXPECT_EQ(knots(units), std::set<std::string>{});
}

// The headers a file reaches through its includes, directly or not (in-tree only).
std::set<std::string> reached(const Graph& files, const std::string& file) {
  std::set<std::string> seen;
  std::vector<std::string> todo{file};
  while (!todo.empty()) {
    const std::string f = todo.back();
    todo.pop_back();
    auto it = files.find(f);
    if (it == files.end()) continue;
    for (const auto& i : it->second)
      if (seen.insert(i).second) todo.push_back(i);
  }
  return seen;
}

// The numerical routines take what they need as arguments and send their text
// to a writer the caller passes: no file under numeric/ reaches the run's
// records or the unit writers. The random generator still lists its debug dump
// of a mean and covariance itself (being reworked elsewhere) and is the one
// exception.
TEST(Layers, NumericReachesNeitherRecordsNorUnits) {
  const Graph files = file_includes();
  const std::set<std::string> exempt{"numeric/rng.cpp"};
  int checked = 0;
  for (const auto& [file, incs] : files) {
    if (folder_of(file) != "numeric" || exempt.count(file)) continue;
    ++checked;
    const auto r = reached(files, file);
    for (const char* h : {"core/records.h", "core/io.h", "core/units.h"})
      EXPECT_FALSE(r.count(h)) << file << " reaches " << h;
  }
  EXPECT_GE(checked, 10) << "the numeric sources were not found";
}

// The records are the run driver's: the estimation (marginal and Bayesian), the
// scorers, the model, the numerical routines and the output writers take what
// they need as arguments, so no file of theirs reaches core/records.h, directly
// or through a header.
TEST(Layers, LowerFloorsAndWritersReachNoRecord) {
  const Graph files = file_includes();
  const std::set<std::string> floors{"output", "mml", "bayes", "scoring", "model", "numeric"};
  int checked = 0;
  for (const auto& [file, incs] : files) {
    if (!floors.count(folder_of(file))) continue;
    ++checked;
    EXPECT_FALSE(reached(files, file).count("core/records.h")) << file << " reaches core/records.h";
  }
  EXPECT_GE(checked, 50) << "the sources were not found";
}

// The estimators return their results and the run driver hands them to the
// writers: neither the marginal nor the Bayesian estimation may use output/,
// in the layer table or through any header.
TEST(Layers, EstimatorsReachNoWriter) {
  const Graph layers = declared_layers();
  const Graph files = file_includes();
  for (const char* est : {"mml", "bayes"}) {
    ASSERT_TRUE(layers.count(est)) << est;
    EXPECT_FALSE(layers.at(est).count("output")) << est << " declares output";
    int checked = 0;
    for (const auto& [file, incs] : files) {
      if (folder_of(file) != est) continue;
      ++checked;
      for (const auto& h : reached(files, file)) EXPECT_NE(folder_of(h), "output") << file << " reaches " << h;
    }
    EXPECT_GE(checked, 8) << est << " sources were not found";
  }
}

// The check itself: a cycle and an undeclared include are found.
TEST(Layers, CheckFindsACycle) {
  Graph g{{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}, {"d", {}}};
  EXPECT_EQ(find_cycle(g), "a -> b -> c -> a");
  EXPECT_EQ(knots(g), std::set<std::string>{"a b c"});
  g["c"].clear();
  EXPECT_EQ(find_cycle(g), "");
  EXPECT_TRUE(knots(g).empty());
}

}  // namespace
