// SPDX-License-Identifier: MIT
// Requests as a host hands them to a module: the operation bits, the
// object list, the notification and a status the module must overwrite.
#pragma once

#include "sl_module.h"

namespace request {

// A status no operation writes, so that a request the module left alone
// shows.
inline constexpr int32_t kUntouched = 12345;

inline SlRequest make(uint32_t unOps, ObjList *pxObjList = nullptr, uint32_t unNotifyId = 0,
                      ParamList *pxParams = nullptr, uint16_t unModuleId = 42) {
    SlRequest xRequest{};
    xRequest.unModuleId = unModuleId;
    xRequest.unOps = unOps;
    xRequest.pxObjList = pxObjList;
    xRequest.xNotifyMsg.unNotifyId = unNotifyId;
    xRequest.xNotifyMsg.pxParamList = pxParams;
    xRequest.nStatus = kUntouched;
    return xRequest;
}

}  // namespace request
