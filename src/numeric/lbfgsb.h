// The installed L-BFGS-B 3.0 minimiser (reverse communication through setulb).
//
// Reference: L-BFGS-B, limited-memory BFGS with bounds (Byrd, Lu, Nocedal and
// Zhu 1995; version 3.0, Morales and Nocedal 2011), from the installed library.
#pragma once

extern "C" {
// Fortran routine: character arguments task(60) and csave(60) carry hidden lengths.
void setulb_(const int* n, const int* m, double* x, const double* l, const double* u,
             const int* nbd, double* f, double* g, const double* factr, const double* pgtol,
             double* wa, int* iwa, char* task, const int* iprint, char* csave, int* lsave,
             int* isave, double* dsave, long task_len, long csave_len);
// The library's clock, in place of its own: it times its stages with the
// processor clock (a system call each, several an iteration) for a summary
// that only its printing reads, and this program never asks it to print. Here
// it reads 0: nothing the minimiser computes depends on it.
void timer_(double* ttime);
}
