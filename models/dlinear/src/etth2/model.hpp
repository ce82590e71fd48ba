#pragma once
// The trained ETTh2 model: its tables and forward pass (modules/dataset_module.hpp).

#include "modules/dataset_modules.hpp"
