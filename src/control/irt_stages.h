// The run driver's stages after the second pass: the data stage, the replication
// loop with recoding, statistics, the parameter pattern, the response patterns,
// the estimation chosen by the method code and the steps after it.
//
// irt_stages reads as the run: the data, then per replication the data stages,
// the parameter pattern, the response patterns, the estimation the method code
// chooses and the steps after it, each a named stage function in
// irt_stages.cpp. The work-size needs of the stages are in control/stage_needs.h.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "bayes/mcmc_dispatch.h"
#include "control/stage_needs.h"  // stage_fits and the work-size needs
#include "mml/mml_services.h"

namespace vt {

// How the stages ended: the end step follows (end), the memory message was
// written (memory), or the driver returns at once (quit).
enum class stage_exit { end, memory, quit };

// Runs the stages; labels: the label area of CG. The needs are checked against
// LENIG of dynam.
stage_exit irt_stages(char* labels);

// The MODEL OPTIONS block; sets the optimizer default.
void pmodop();


// The data and counts a stage receives.
struct stage_data {
  std::vector<int32_t>& items;       // item column list (variable number of each item)
  std::vector<int32_t>& continuous;  // continuous column list
  std::vector<int32_t>& keys;        // key list
  std::vector<int32_t>& codes;       // category code list
  std::vector<int32_t>& IY;          // case matrix, column-major, `ld` rows
  std::vector<double>& cont;         // continuous matrix, `ld` rows
  int32_t ld;
  char* labels;                      // label area
  int32_t* CLIST;                    // first constraint table
};

// Stages that other modules build. Each module sets its entry when it is built
// (in install_stages); an entry that is not set makes the driver say on the
// console that the stage is not available yet and go on where it can.
struct stagesvc_rec {
  // Classical item analysis: start thresholds B0 and category slopes S0 (NI x C)
  // and slopes A0 (NI), column-major.
  void (*cia)(stage_data& d, double* B0, double* S0, double* A0) = nullptr;
  // Bootstrap or jackknife data of this replication into IY (FIRSTG: first
  // call); src and csrc keep the cases as read from the first call on.
  void (*simul)(int32_t& FIRSTG, stage_data& d, std::vector<int32_t>& src, std::vector<double>& csrc) = nullptr;
  // Generated data of this replication into IY and the simulated-data file.
  void (*gendat)(int32_t& FIRSTG, double& seed, stage_data& d) = nullptr;
  // Mantel-Haenszel DIF test (the run ends after it).
  void (*mhdif)(stage_data& d) = nullptr;
  // DIF set-up: count 0 latent classes as groups, 1 the DIF set-up, 2 the
  // Lagrange-multiplier test (E, the 30 words S and m are used then).
  void (*difcon)(int32_t* CLIST, int count, double* E, int32_t* S, int32_t& m,
                 stage_data& d) = nullptr;
  // Polychoric correlations with the exploratory factor analysis.
  void (*polyfactor)(stage_data& d) = nullptr;
  // Two-level or covariate response patterns; returns the number of patterns.
  int32_t (*mldata)(stage_data& d, std::vector<int32_t>& pat, std::vector<int32_t>& freq) = nullptr;
  // Monte-Carlo EM and MCMC into the estimates E.
  void (*execmcem)(stage_data& d, const iymat& IY, const dymat& DY, double* E) = nullptr;
  mcmc_end (*mcmcqet)(stage_data& d, const iymat& IY, const dymat& DY, double* E) = nullptr;
  // Mokken scaling and latent class analysis (which rewrites the pattern file).
  void (*mokken)(stage_data& d, const iymat& IY) = nullptr;
  void (*classmix)(stage_data& d, const iymat& IY, const dymat& DY) = nullptr;
  // Rotation of the slopes of E (after MML or Monte-Carlo EM).
  void (*rotate)(stage_data& d, const double* E) = nullptr;
  // Item DIF tests and the Lagrange-multiplier DIF test.
  void (*difitem)(stage_data& d, double* E, const iymat& IY, const dymat& DY) = nullptr;
  void (*lmcon)(stage_data& d, double* E, const iymat& IY, const dymat& DY) = nullptr;
  // Item plot files and the saved parameter file (llk: -2 log L).
  void (*wrplot)(stage_data& d, const double* E, double llk) = nullptr;
  void (*wrpara)(stage_data& d, const double* E, double llk) = nullptr;
};
inline stagesvc_rec stagesvc;

// Sets the entries of the stages and services that are built (called once at
// the start of a run).
void install_stages();

}  // namespace vt
