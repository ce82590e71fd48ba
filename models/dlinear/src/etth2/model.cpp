/*
 * Expands the shared forward-pass macro once, with etth2 as its argument.
 */
#include "etth2/model.hpp"

ZARN_DLINEAR_DEFINE_FORWARD(etth2)
