// Level-1 BLAS of the installed reference library (Fortran calling convention:
// every argument by address).
#pragma once

extern "C" {
// The trailing underscore is part of the linked symbol name, and the int arguments must have the
// integer width the library was built with.
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
void dscal_(const int* n, const double* a, double* x, const int* incx);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
double dasum_(const int* n, const double* x, const int* incx);
// The returned position counts from 1, and is 0 when n is below 1.
int idamax_(const int* n, const double* x, const int* incx);
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s);
// Overwrites a with the rotated length r and b with a code for the rotation, so callers must save
// either value if they need it later.
void drotg_(double* a, double* b, double* c, double* s);
}

namespace vt::blas {
// Value-argument wrappers.
inline double ddot(int n, const double* x, int incx, const double* y, int incy) {
  // The parameters are local copies, so their addresses can be handed to the Fortran routine for
  // the length of the call.
  return ddot_(&n, x, &incx, y, &incy);
}
inline void daxpy(int n, double a, const double* x, int incx, double* y, int incy) {
  daxpy_(&n, &a, x, &incx, y, &incy);
}
inline void dscal(int n, double a, double* x, int incx) { dscal_(&n, &a, x, &incx); }
inline void dcopy(int n, const double* x, int incx, double* y, int incy) {
  dcopy_(&n, x, &incx, y, &incy);
}
inline void dswap(int n, double* x, int incx, double* y, int incy) { dswap_(&n, x, &incx, y, &incy); }
inline double dnrm2(int n, const double* x, int incx) { return dnrm2_(&n, x, &incx); }
inline double dasum(int n, const double* x, int incx) { return dasum_(&n, x, &incx); }
// Subtract 1 before using the result as a C++ index.
inline int idamax(int n, const double* x, int incx) { return idamax_(&n, x, &incx); }
inline void drot(int n, double* x, int incx, double* y, int incy, double c, double s) {
  drot_(&n, x, &incx, y, &incy, &c, &s);
}
// For a = 3 and b = 4 this gives c = 0.6, s = 0.8 and leaves 5 in a.
inline void drotg(double& a, double& b, double& c, double& s) { drotg_(&a, &b, &c, &s); }
}  // namespace vt::blas
