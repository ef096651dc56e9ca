# Times the peer's marginal maximum likelihood fit of the 3PL bench row
# (threepl.dat of make_data.cpp: 20 items, 5,000 cases) in R, one thread,
# interleaved with runs of veltrum on threepl_lb.inp:
#   cd FOLDER && OPENBLAS_NUM_THREADS=1 taskset -c 2 Rscript openmx_3pl_time.R PAIRS VELTRUM [VELTRUM ...]
# FOLDER holds threepl.dat and threepl_lb.inp (bench/onelevel/callgrind.sh
# makes them). Each of PAIRS rounds runs the peer's fit, then each build of
# the program in turn; prints the processor seconds of each, the ratios
# (each build over the peer of its round), their medians and ranges, and the
# -2 log L of the peer and of each build.
# The peer's model: each item a 3PL (slope, intercept, logit of the lower
# asymptote free; upper asymptote 1), a standard normal trait, EM with
# Newton-Raphson M-steps on its default quadrature, no priors.
# Another row on the program's own grid: PEER_DATA (the data file), PEER_MODEL
# (the program's model file), and PEER_QPOINTS and PEER_QWIDTH, the peer's grid
# of that many equally spaced points on [-width, width] (the program's
# Q=(width,points)); e.g. PEER_DATA=threepl.dat PEER_MODEL=threepl61.inp
# PEER_QPOINTS=61 PEER_QWIDTH=6, or threepl15.inp with 15 and 4, or
# threepl20.dat and threepl20_61.inp with 61 and 6.
suppressPackageStartupMessages({
  library(OpenMx)
  library(rpf)
})
args <- commandArgs(trailingOnly = TRUE)
pairs <- as.integer(args[1])
builds <- args[-1]
mxOption(NULL, "Number of Threads", 1L)

datafile <- Sys.getenv("PEER_DATA", "threepl.dat")
model <- Sys.getenv("PEER_MODEL", "threepl_lb.inp")
qpoints <- as.integer(Sys.getenv("PEER_QPOINTS", "0"))
qwidth <- as.numeric(Sys.getenv("PEER_QWIDTH", "6"))
lines <- readLines(datafile)
y <- t(sapply(lines, function(s) as.integer(strsplit(substr(s, 1, 20), "")[[1]]), USE.NAMES = FALSE))
names <- paste0("i", 1:20)
data <- as.data.frame(lapply(1:20, function(j) mxFactor(y[, j], levels = 0:1)))
colnames(data) <- names
item_models <- lapply(1:20, function(j) rpf.drm(factors = 1))
fit_peer <- function() {
  item <- mxMatrix(name = "item", nrow = 4, ncol = 20, values = c(1, 0, qlogis(0.2), Inf),
                   free = c(TRUE, TRUE, TRUE, FALSE), dimnames = list(c("f1", "b", "g", "u"), names))
  m <- mxModel("threepl", item, mxData(observed = data, type = "raw"),
               if (qpoints > 0) mxExpectationBA81(ItemSpec = item_models, qpoints = qpoints, qwidth = qwidth)
               else mxExpectationBA81(ItemSpec = item_models), mxFitFunctionML(),
               mxComputeSequence(list(mxComputeEM("expectation", "scores", mxComputeNewtonRaphson()))))
  mxRun(m, silent = TRUE, suppressWarnings = TRUE)
}
run_program <- function(veltrum, out) {
  t0 <- proc.time()
  system2(veltrum, c(paste0("IN=", model), paste0("OUT=", out), "LEN=100000000"), stdout = FALSE, stderr = FALSE,
          env = "VELTRUM_THREADS=1")
  t <- proc.time() - t0
  t[["user.child"]] + t[["sys.child"]]
}
peer <- numeric(pairs)
own <- matrix(0, pairs, length(builds))
for (r in seq_len(pairs)) {
  tm <- system.time(fit <- fit_peer())
  peer[r] <- tm[["user.self"]] + tm[["sys.self"]]
  for (b in seq_along(builds)) own[r, b] <- run_program(builds[b], sprintf("threepl_lb_%d.out", b))
  cat(sprintf("round %d: peer %.3f s;", r, peer[r]),
      sprintf("build %d %.3f s (ratio %.3f)", seq_along(builds), own[r, ], own[r, ] / peer[r]), "\n")
}
cat(sprintf("peer: median %.3f s, -2 log L %.3f\n", median(peer), fit$output$fit))
for (b in seq_along(builds)) {
  ratio <- own[, b] / peer
  lst <- readLines(sprintf("threepl_lb_%d.out", b))
  cat(sprintf("build %d (%s): median %.3f s, ratio %.3f [%.3f-%.3f], %s\n", b, builds[b], median(own[, b]),
              median(ratio), min(ratio), max(ratio), trimws(grep("-2 LOG LIKELIHOOD FUNCTION", lst, value = TRUE)[1])))
}
