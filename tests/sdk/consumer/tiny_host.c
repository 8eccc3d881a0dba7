/* SPDX-License-Identifier: MIT */
/* A host program of its own, linked against the installed libslhost.so:
 * a list made and released, a command run. */
#include <stdio.h>

#include "help_objlist.h"
#include "slhost_lib.h"

ObjList *HELP_CREATE_OBJ(void) {
    return help_allocObjHead();
}
ParamList *HELP_CREATE_PARAM(void) {
    return help_allocParamHead();
}

int main(void) {
    ObjList *pxHead = HELP_CREATE_OBJ();
    if (pxHead == NULL || help_objAppend(pxHead, "Device.Tiny.") == NULL)
        return 1;
    help_delObj(pxHead, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
    int32_t nExit = -1;
    if (scapi_spawn("exit 3", SCAPI_SPAWN_WAIT, &nExit) != 0 || nExit != 3)
        return 1;
    printf("tiny host: %u blocks live\n", help_liveBlocks(NULL, NULL));
    return help_liveBlocks(NULL, NULL) == 0 ? 0 : 1;
}
