/*
 * Expands the shared forward-pass macro once, with etth1 as its argument.
 */
#include "etth1/model.hpp"

ZARN_DLINEAR_DEFINE_FORWARD(etth1)
