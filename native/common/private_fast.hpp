// The only place where the extensions read private interpreter fields.
//
// Each fact below can be learnt through the public C API too, only slower;
// while the fast paths are off (turned off through the extension's
// use_private_fast_paths, as the test suite's --public-api-only does, or an
// interpreter that no longer has the field) every function answers 0, which
// its callers take as "unknown: check again through the public API". numpy's
// error-state context variable is used only while they are on as well.
#pragma once

#include <Python.h>

#include <cstdint>

namespace zentrim::private_fast {

// On unless turned off from Python; read on every use, so that turning them
// off before the first formula takes effect everywhere.
inline bool enabled = true;

// A tag of the type that changes whenever one of its attributes (or a
// base's) does; 0 when unknown.
inline unsigned int type_tag(PyTypeObject* type) {
    if (!enabled) return 0;
#ifdef Py_TPFLAGS_VALID_VERSION_TAG
    if ((type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) == 0) return 0;
#endif
    return type->tp_version_tag;
}

// A tag of the dict's contents that changes whenever an entry is added,
// removed or rebound; 0 when unknown.
inline std::uint64_t dict_tag(PyObject* dict) {
    if (!enabled || !PyDict_CheckExact(dict)) return 0;
#if PY_VERSION_HEX < 0x030E0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
#else
    return 0;
#endif
}

}  // namespace zentrim::private_fast
