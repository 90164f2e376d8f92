// The numpy C API table of an extension.
//
// Every source of an extension that calls the numpy C API includes this
// header; exactly one of them defines ZENTRIM_NUMPY_IMPORT_ARRAY first and
// loads the table in its init function, the others share it. The table's
// symbol has the same name in every extension: each extension is a shared
// object of its own whose symbols stay hidden, so the tables never meet.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL zentrim_ARRAY_API
#ifndef ZENTRIM_NUMPY_IMPORT_ARRAY
#define NO_IMPORT_ARRAY
#endif
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
