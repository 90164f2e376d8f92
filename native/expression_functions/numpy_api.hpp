// The numpy C API of the function library extension.
//
// Every source of this extension that calls the numpy C API includes this
// header; exactly one of them (lifting.cpp) defines
// ZENTRIM_FUNCTIONS_IMPORT_ARRAY first and loads the API table in its init
// function, the others share that table.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL zentrim_functions_ARRAY_API
#ifndef ZENTRIM_FUNCTIONS_IMPORT_ARRAY
#define NO_IMPORT_ARRAY
#endif
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
