#pragma once
// The trained ETTh1 model: its tables and forward pass (kernels/dataset_module.hpp).

#include "modules/dataset_modules.hpp"
