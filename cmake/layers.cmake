# The layers of the program: one static library per folder under src/, and the
# libraries each one may use (its headers and its symbols). A folder may
# include headers only of itself and of the folders listed here; the layer test
# (tests/e2e/test_layers.cpp) reads this table and checks that, and that the
# table itself has no cycle.
#
#   core <- numeric <- data <- model <- mml, scoring, output, reports, factor,
#   bayes, analyses <- control
set(VT_SUBSYSTEMS core numeric data model output scoring mml reports factor bayes analyses control)
set(VT_DEPS_core     "")
set(VT_DEPS_numeric  "core")
set(VT_DEPS_data     "core;numeric")
set(VT_DEPS_model    "core;numeric;data")
set(VT_DEPS_output   "core;numeric;data;model")
set(VT_DEPS_scoring  "core;numeric;data;model")
set(VT_DEPS_mml      "core;numeric;data;model")
set(VT_DEPS_reports  "core;numeric;data;model;output;scoring")
set(VT_DEPS_factor   "core;numeric;data;output")
set(VT_DEPS_bayes    "core;numeric;data;model")
set(VT_DEPS_analyses "core;numeric;data;model;mml;output;scoring")
set(VT_DEPS_control  "core;numeric;data;model;output;scoring;mml;reports;factor;bayes;analyses")
