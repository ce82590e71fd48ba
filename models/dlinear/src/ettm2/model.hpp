#pragma once
// The trained ETTm2 model: its tables and forward pass (modules/dataset_module.hpp).

#include "modules/dataset_modules.hpp"
