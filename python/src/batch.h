// The corpus half of the compiled module: kadmire-batch's code for many files (batch.cpp).
#pragma once

#include <pybind11/pybind11.h>

void bind_batch(pybind11::module_& m);
