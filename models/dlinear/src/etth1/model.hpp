#pragma once
// The trained ETTh1 model: its tables and forward pass (modules/dataset_module.hpp).

#include "modules/dataset_modules.hpp"
