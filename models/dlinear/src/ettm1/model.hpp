#pragma once
// The trained ETTm1 model: its tables and forward pass (modules/dataset_module.hpp).

#include "modules/dataset_modules.hpp"
