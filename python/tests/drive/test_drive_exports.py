# The thin layer binds every export of include/qvx_tarnel.h with the header's own signature.
from __future__ import annotations

import ctypes
import re

import qvx
from qvx import _exports
from drive_support import REPOSITORY

HEADER = (REPOSITORY / "include" / "qvx_tarnel.h").read_text()

C_TYPES = {
    "void": None,
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "char*": ctypes.c_char_p,
    "const char*": ctypes.c_char_p,
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "const uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "uint64_t*": ctypes.POINTER(ctypes.c_uint64),
    "ErrorCluster*": ctypes.POINTER(_exports.ErrorCluster),
    "NotifyObject*": ctypes.POINTER(_exports.NotifyObject),
    "void*": ctypes.c_void_p,
}


def header_exports() -> dict:
    found = {}
    for result, name, parameters in re.findall(
            r"QVX_API\s+(\w+)\s+QVX_CALL\s+(\w+)\s*\(([^)]*)\);", HEADER):
        types = []
        for parameter in parameters.split(","):
            parameter = " ".join(parameter.split())
            if parameter in ("", "void"):
                continue
            # The type is all but the last word; the pointer star goes with the type.
            kind, _, _ = parameter.replace(" *", "* ").rpartition(" ")
            types.append(C_TYPES[kind.replace(" *", "*")])
        found[name] = (C_TYPES[result], tuple(types))
    return found


def test_every_export_of_the_header_is_bound_with_its_signature():
    exports = header_exports()
    assert len(exports) >= 33 and "QVX_Wait_And_Transfer" in exports
    assert exports.keys() == _exports.SIGNATURES.keys()
    module = qvx.library().qvx
    for name, (result, arguments) in exports.items():
        assert _exports.SIGNATURES[name] == (result, arguments), name
        function = getattr(module, name)
        assert function.restype == result and tuple(function.argtypes) == arguments, name


def test_the_cluster_is_packed_as_the_header_packs_it():
    assert ctypes.sizeof(_exports.ErrorCluster) == 1 + 4 + ctypes.sizeof(ctypes.c_void_p)
    assert _exports.ErrorCluster.code.offset == 1
    assert _exports.ErrorCluster.source.offset == 5
    assert ctypes.sizeof(_exports.NotifyObject) == 24
    assert _exports.NotifyObject.eventHandle.offset == 16
