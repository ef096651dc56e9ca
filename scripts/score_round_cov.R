# R's scores of one covariate model of scripts/score_round.py (--cov), from
# the estimates its listing printed. The values file (R code written by the
# round) sets:
#   a, gamma      the items' slopes and the person covariate's effect on them
#   B             list of each item's intercepts B_1 > B_2 > ... (one for a
#                 2PL item): P(y >= k) = lg((a + gamma v) theta + B_k + s)
#   beta          each item's item-covariate effect (s adds beta_j v)
#   delta         matrix (levels x items) of the group covariate's level
#                 effects, row 1 zeros (s adds delta[level, j])
#   y, v, lev     the cases' 0-based answers (NA missing), covariate values
#                 and group-covariate levels
#   ml, map       the program's ML and MAP scores of each case
# Writes one line per case: EAP and its s.d. over the program's grid (15
# nodes on [-4, 4], normal weights, probabilities floored at 0.001), then for
# ML and MAP the gap: the highest log-likelihood (MAP: log posterior under
# N(0, 1)) over [-4, 4] (a grid of step 0.01, golden sections about its best
# point) less its value at the program's score, and R's maximum.
#   Rscript score_round_cov.R values.R out.txt
args <- commandArgs(trailingOnly = TRUE)
source(args[1])
lg <- function(z) 1 / (1 + exp(-z))
X <- seq(-4, 4, length.out = 15); W <- exp(-X^2 / 2)
G <- seq(-4, 4, by = 0.01)
J <- length(a)
# The log-likelihood of case c at every theta of th (a vector).
loglik <- function(th, c, floor = 0) {
  f <- numeric(length(th))
  for (j in 1:J) {
    k <- y[c, j]
    if (is.na(k)) next
    s <- beta[j] * v[c] + delta[lev[c], j]
    z <- (a[j] + gamma * v[c]) * th + s
    up <- if (k == 0) rep(1, length(th)) else lg(z + B[[j]][k])
    lo <- if (k == length(B[[j]])) rep(0, length(th)) else lg(z + B[[j]][k + 1])
    f <- f + log(pmax(up - lo, floor, 1e-300))
  }
  f
}
best <- function(f) {
  fv <- f(G); k <- which.max(fv)
  o <- optimize(f, c(G[max(k - 1, 1)], G[min(k + 1, length(G))]), maximum = TRUE, tol = 1e-12)
  if (o$objective > fv[k]) c(o$maximum, o$objective) else c(G[k], fv[k])
}
out <- character(nrow(y)); seen <- list()
for (c in 1:nrow(y)) {
  key <- paste(c(y[c, ], v[c], lev[c]), collapse = " ")
  if (is.null(seen[[key]])) {
    L <- exp(loglik(X, c, 0.001)) * W
    e <- sum(L * X) / sum(L)
    bm <- best(function(t) loglik(t, c)); bp <- best(function(t) loglik(t, c) - t^2 / 2)
    seen[[key]] <- c(e, sqrt(sum(L * (X - e)^2) / sum(L)), bm, bp)
  }
  r <- seen[[key]]
  gml <- r[4] - loglik(max(-4, min(4, ml[c])), c)
  gmap <- r[6] - (loglik(max(-4, min(4, map[c])), c) - map[c]^2 / 2)
  out[c] <- sprintf("%.8f %.8f %.3e %.6f %.3e %.6f", r[1], r[2], gml, r[3], gmap, r[5])
}
writeLines(out, args[2])
