// Every reduction's module-side template, for the operation table.
#pragma once

#include "reductions/extrema.h"
#include "reductions/index_search.h"
#include "reductions/moments.h"
#include "reductions/sum_prod.h"
#include "reductions/truth.h"
