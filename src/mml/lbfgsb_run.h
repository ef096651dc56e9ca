// The L-BFGS-B binding lives in numeric/ (the person scorers use it too); this
// header keeps the name under which the estimators first included it.
#pragma once
#include "numeric/lbfgsb_run.h"
