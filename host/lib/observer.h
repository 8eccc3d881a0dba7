// SPDX-License-Identifier: MIT
// The observer of the library's calls, shared by its two parts.
#pragma once

#include "slhost_lib.h"

extern HelpObserver gxObserver;
