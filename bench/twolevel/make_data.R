# Makes the data and model files of the two-level benchmarks (bench/twolevel.cpp):
#   cd bench/twolevel && Rscript make_data.R
# Each file is drawn with its own seed (R's default Mersenne-Twister and
# inversion normals), so every run of this script writes the same files.
#
# ri2pl:   2PL, 10 items, a random intercept: 100 clusters of 30 cases,
#          theta = u + e, u ~ N(0, 0.4), e ~ N(0, 1).
# slope:   Rasch, 8 items, a random intercept and a correlated random slope of a
#          level-1 covariate x (continuous, one decimal): 60 schools of 20
#          pupils, theta = u0 + (0.5 + u1) x + e, var(u0) = 0.35,
#          var(u1) = 0.15, corr(u0, u1) = 0.3, e ~ N(0, 1).

logistic <- function(z) 1 / (1 + exp(-z))

write_lines <- function(items, tail, file) {
  writeLines(paste0(apply(items, 1, paste, collapse = ""), tail), file)
}

set.seed(7301)
a <- c(0.7, 0.9, 1.1, 1.3, 1.5, 0.8, 1.0, 1.2, 1.4, 0.6)
b <- seq(-1.5, 1.5, length.out = 10)
cl <- rep(1:100, each = 30)
theta <- rep(rnorm(100, 0, sqrt(0.4)), each = 30) + rnorm(3000)
y <- sapply(1:10, function(j) as.integer(runif(3000) < logistic(a[j] * (theta - b[j]))))
write_lines(y, sprintf("%4d", cl), "ri2pl.dat")
writeLines(c("/TITLE", "2PL random intercept: 100 clusters of 30 cases", "/SPECIFICATION", "DATA='ri2pl.dat';",
             "VARIABLES=11;", "CASES=3000;", "FORMAT=(10F1.0,F4.0);", "GR=ITEM11;", "/MODEL",
             "GR=ITEM1-ITEM10;", "BINARY=ITEM1-ITEM10;", "PA=2P;", "TH=B0;", "B0=G00+U0;", "ESTIMATION=MML;",
             "/TECHNICAL", "SE=YES;", "/END"), "ri2pl.inp")

set.seed(7302)
n2 <- 60; n1 <- 20; N <- n2 * n1
cov <- matrix(c(0.35, 0.3 * sqrt(0.35 * 0.15), 0.3 * sqrt(0.35 * 0.15), 0.15), 2)
u <- matrix(rnorm(2 * n2), n2) %*% chol(cov)
x <- round(rnorm(N), 1)
sch <- rep(1:n2, each = n1)
theta <- u[sch, 1] + (0.5 + u[sch, 2]) * x + rnorm(N)
b <- seq(-1.2, 1.2, length.out = 8)
y <- sapply(1:8, function(j) as.integer(runif(N) < logistic(theta - b[j])))
write_lines(y, sprintf("%5.1f%4d", x, sch), "slope.dat")
writeLines(c("/TITLE", "Rasch, correlated random intercept and slope: 60 schools of 20 pupils",
             "/SPECIFICATION", "DATA='slope.dat';", "VARIABLES=10;", "CASES=1200;", "FORMAT=(8F1.0,F5.1,F4.0);",
             "GR=ITEM10;", "/MODEL", "GR=ITEM1-ITEM8;", "BINARY=ITEM1-ITEM8;", "PA=RA;", "TH=B0+B1*ITEM9;",
             "B0=G00+U0;", "B1=G10+U1;", "ESTIMATION=MML;", "/VARIANCES", "U0,U1=*;", "/TECHNICAL", "SE=YES;",
             "/END"), "slope.inp")
