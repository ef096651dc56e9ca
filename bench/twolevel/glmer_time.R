# Times the peer's Laplace fit of the random-slope benchmark (slope.dat) in R:
#   cd bench/twolevel && OPENBLAS_NUM_THREADS=1 taskset -c 2 Rscript glmer_time.R [repeats]
# The same model as slope.inp in long form: one row a response, a fixed
# intercept for each item, the covariate's fixed slope, a pupil's residual
# trait and a school's correlated random intercept and slope, logit link,
# the Laplace approximation (nAGQ = 1). Prints the elapsed and processor
# seconds of each fit and their medians.
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) > 0) as.integer(args[1]) else 3L

lines <- readLines("slope.dat")
y <- t(sapply(lines, function(s) as.integer(strsplit(substr(s, 1, 8), "")[[1]]), USE.NAMES = FALSE))
x <- as.numeric(substr(lines, 9, 13))
school <- as.integer(substr(lines, 14, 17))
N <- length(lines)
long <- data.frame(resp = as.vector(y), item = factor(rep(1:8, each = N)), x = rep(x, 8),
                   pupil = factor(rep(1:N, 8)), school = factor(rep(school, 8)))

wall <- numeric(reps); cpu <- numeric(reps)
for (r in seq_len(reps)) {
  tm <- system.time(fit <- glmer(resp ~ 0 + item + x + (1 | pupil) + (1 + x | school), data = long,
                                 family = binomial, nAGQ = 1))
  wall[r] <- tm[["elapsed"]]
  cpu[r] <- tm[["user.self"]] + tm[["sys.self"]]
  cat(sprintf("fit %d: %.2f s elapsed, %.2f s processor\n", r, wall[r], cpu[r]))
}
cat(sprintf("median: %.2f s elapsed, %.2f s processor\n", median(wall), median(cpu)))
print(VarCorr(fit))
print(fixef(fit)[["x"]])
