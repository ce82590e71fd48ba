#pragma once
// The datasets of the program, in their order (the Dataset values 0, 1, ...):
// X(name, module), the name as the command line takes it and the folder of
// its model module under src/ and of its weights under weights/. This list is
// the one source: the registry, the dataset tables, the tests and the tools
// expand it, the build reads the module names from it (CMakeLists.txt) and
// so do the Python tools (tools/datasets.py). One line per dataset, as shown.
#define ZARN_DLINEAR_DATASETS(X) \
  X(ETTh1, etth1)                \
  X(ETTh2, etth2)                \
  X(ETTm1, ettm1)                \
  X(ETTm2, ettm2)
