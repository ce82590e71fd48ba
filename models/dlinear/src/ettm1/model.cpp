/*
 * Expands the shared forward-pass macro once, with ettm1 as its argument.
 */
#include "ettm1/model.hpp"

ZARN_DLINEAR_DEFINE_FORWARD(ettm1)
