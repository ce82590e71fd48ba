/*
 * Expands the shared forward-pass macro once, with ettm2 as its argument.
 */
#include "ettm2/model.hpp"

ZARN_DLINEAR_DEFINE_FORWARD(ettm2)
