# Makes the data files of the examples from known parameter values.
#   cd examples && Rscript make_data.R
# Every file is drawn with its own seed, so the files are the same on every run
# of this script (R's default Mersenne-Twister and inversion normals). The true
# values are printed in the model files' titles where they matter, and the
# examples test holds them as constants.
#
# Binary items: P(1 | theta) = c + (1 - c) / (1 + exp(-(a theta - a b))).
# Graded items: P(X >= k + 1) = 1 / (1 + exp(-(a theta + d_k))), categories 1..4,
# d_1 > d_2 > d_3.
# Partial credit items: P(X = k) proportional to exp(sum_{v <= k} (a theta - d_v)).

write_fixed <- function(m, file) {
  writeLines(apply(m, 1, paste, collapse = ""), file)
}

binary <- function(theta, a, b, c = rep(0, length(a))) {
  p <- sapply(seq_along(a), function(j) c[j] + (1 - c[j]) / (1 + exp(-a[j] * (theta - b[j]))))
  matrix(as.integer(runif(length(p)) < p), nrow = length(theta))
}

graded <- function(theta, a, d) {              # d: items x 3 decreasing intercepts
  sapply(seq_along(a), function(j) {
    u <- runif(length(theta))
    x <- rep(1L, length(theta))
    for (k in 1:3) x <- x + as.integer(u < 1 / (1 + exp(-(a[j] * theta + d[j, k]))))
    x
  })
}

gpc <- function(theta, a, d) {                 # d: items x 3 step values
  sapply(seq_along(a), function(j) {
    z <- cbind(0, a[j] * theta - d[j, 1], 2 * a[j] * theta - d[j, 1] - d[j, 2],
               3 * a[j] * theta - d[j, 1] - d[j, 2] - d[j, 3])
    p <- exp(z - apply(z, 1, max)); p <- p / rowSums(p)
    u <- runif(length(theta))
    1L + rowSums(u > t(apply(p, 1, cumsum))[, 1:3, drop = FALSE])
  })
}

# 3PL: 12 items, 1500 cases.
set.seed(301)
a3 <- c(1.2, 0.8, 1.5, 1.0, 1.7, 0.9, 1.3, 1.1, 1.6, 0.7, 1.4, 1.0)
b3 <- c(-1.5, -1.0, -0.6, -0.3, 0.0, 0.2, 0.4, 0.6, 0.9, 1.1, 1.4, -0.1)
c3 <- rep(0.2, 12)
write_fixed(binary(rnorm(1500), a3, b3, c3), "threepl.dat")

# Graded: 8 items, 4 categories, 1000 cases.
set.seed(302)
ag <- c(1.0, 1.4, 0.8, 1.8, 1.2, 1.5, 0.9, 2.0)
dg <- t(sapply(seq(-0.6, 0.8, length.out = 8), function(s) c(1.5, 0.0, -1.6) + s))
write_fixed(graded(rnorm(1000), ag, dg), "graded.dat")

# Generalized partial credit: 8 items, 4 categories, 1000 cases.
set.seed(303)
ap <- c(0.8, 1.0, 1.2, 1.4, 0.9, 1.1, 1.3, 1.5)
dp <- t(sapply(seq(-0.5, 0.5, length.out = 8), function(s) c(-1.2, 0.0, 1.2) + s))
write_fixed(gpc(rnorm(1000), ap, dp), "gpc.dat")

# Two groups: 10 binary 2PL items, the group code (1 or 2) in column 11;
# group 2 has mean 0.5 and s.d. 1.2.
set.seed(304)
a2 <- c(0.8, 1.0, 1.2, 1.4, 0.9, 1.1, 1.3, 1.5, 1.0, 1.2)
b2 <- c(-1.5, -1.0, -0.6, -0.2, 0.0, 0.2, 0.5, 0.8, 1.1, 1.5)
g1 <- cbind(binary(rnorm(600), a2, b2), 1L)
g2 <- cbind(binary(rnorm(600, 0.5, 1.2), a2, b2), 2L)
write_fixed(rbind(g1, g2), "twogroup.dat")

# Two correlated dimensions: 12 binary items, items 1-6 on F1, 7-12 on F2,
# correlation 0.5, 1500 cases.
set.seed(305)
z1 <- rnorm(1500); z2 <- 0.5 * z1 + sqrt(0.75) * rnorm(1500)
ad <- c(1.2, 1.0, 1.5, 0.9, 1.3, 1.1)
bd <- c(-1.0, -0.5, 0.0, 0.3, 0.6, 1.0)
write_fixed(cbind(binary(z1, ad, bd), binary(z2, ad, bd)), "twodim.dat")

# Person covariate: 8 binary items whose slope grows with the case's value v
# of a covariate (columns 9-15, F7.3): P(1) = 1 / (1 + exp(-((1 + 0.5 v) theta + d_j)))
# with d_j = -1 + 0.25 (j - 1), v and theta ~ N(0, 1); 1500 cases.
set.seed(306)
v <- round(rnorm(1500), 3); th <- rnorm(1500)
dc <- -1 + 0.25 * (0:7)
yc <- sapply(1:8, function(j) as.integer(runif(1500) < 1 / (1 + exp(-((1 + 0.5 * v) * th + dc[j])))))
writeLines(paste0(apply(yc, 1, paste, collapse = ""), sprintf("%7.3f", v)), "covariate.dat")

# Polychoric factor analysis: 8 graded items, two factors of four items each,
# correlation 0.4, 800 cases.
set.seed(307)
f1 <- rnorm(800); f2 <- 0.4 * f1 + sqrt(0.84) * rnorm(800)
af <- c(1.6, 1.4, 1.8, 1.2)
df <- t(sapply(seq(-0.4, 0.4, length.out = 4), function(s) c(1.2, 0.0, -1.2) + s))
write_fixed(cbind(graded(f1, af, df), graded(f2, af, df)), "factor.dat")

# Normal-ogive 2PL for MCMC: 6 items, 600 cases; P(1) = Phi(a theta - g).
set.seed(308)
am <- c(0.8, 1.0, 1.2, 0.7, 0.9, 1.1)
gm <- c(-0.8, -0.4, 0.0, 0.2, 0.5, 0.9)
th <- rnorm(600)
write_fixed(sapply(1:6, function(j) as.integer(runif(600) < pnorm(am[j] * th - gm[j]))), "ogive.dat")

# DIF: 10 binary 2PL items, two groups of 1000 with equal ability; item 4 is
# 0.8 harder in group 2. Group code in column 11.
set.seed(309)
bdif <- b2; bdif[4] <- bdif[4] + 0.8
write_fixed(rbind(cbind(binary(rnorm(1000), a2, b2), 1L),
                  cbind(binary(rnorm(1000), a2, bdif), 2L)), "dif.dat")

# Latent classes: 6 binary items, two classes (0.6 / 0.4) with success
# probabilities 0.8 and 0.25, 800 cases.
set.seed(310)
cls <- ifelse(runif(800) < 0.6, 1L, 2L)
pc <- ifelse(cls == 1, 0.8, 0.25)
write_fixed(sapply(1:6, function(j) as.integer(runif(800) < pc)), "classes.dat")

# Equating: form X has items X1..X8, form Y items Y1..Y8; X1..X5 and Y1..Y5
# are the same items, on a Y scale with theta_Y = 1.2 theta_X - 0.4, so
# b_Y = 1.2 b_X - 0.4 and a_Y = a_X / 1.2 for the anchors.
bx <- c(-1.2, -0.6, -0.1, 0.4, 1.0, -0.8, 0.3, 1.3)
ax <- c(1.0, 1.3, 0.8, 1.5, 1.1, 0.9, 1.2, 1.4)
by <- c(1.2 * bx[1:5] - 0.4, -1.0, 0.5, 1.1)
ay <- c(ax[1:5] / 1.2, 1.0, 0.7, 1.6)
form <- function(lab, b, a, file)
  writeLines(c("ITEMNAME,BETA(B),ALPHA", sprintf("%s%d,%.8f,%.8f", lab, seq_along(b), b, a)), file)
form("X", bx, ax, "formx.par")
form("Y", by, ay, "formy.par")
