// SPDX-License-Identifier: MIT
// Object-list helpers: list heads, taking a value out of a list, and one
// read of the configuration database.
#pragma once

#include <stdint.h>

#include "host.h"

// utils_getInterfaceName: the framework contract's name.
// Copies the value of the first parameter of the first object that has one
// into pcValue (UPNP_VALUE_SIZE bytes). 0 when copied, -1 when the list
// holds no parameter (pcValue is then left alone). pcObjName is only logged.
int32_t utils_getInterfaceName(ObjList *pxHead, const char *pcObjName, char *pcValue);

// Reads one parameter of one object from the database into pcValue
// (UPNP_VALUE_SIZE bytes; empty when the object has no value). 0, -12 when
// no list can be made, or the database's own non-zero code.
[[nodiscard]] int32_t upnp_getParamFromDb(const char *pcObjPath, const char *pcParamName, char *pcValue);

// Releases a list the module made for its own use.
inline void upnp_releaseObjList(ObjList *pxList) {
    // The framework's release has no failure the module could act on.
    (void)help_delObj(pxList, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
}
inline void upnp_releaseParamList(ParamList *pxList) {
    (void)help_delParam(pxList, HELP_DELPARAM_MODE);
}
