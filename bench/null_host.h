// SPDX-License-Identifier: MIT
// The host of the module-cost benchmarks: every call returns at once.
#pragma once

#include <cstddef>

#include "sl_module.h"

namespace nullhost {
SlCallTable *table();
void resetPool();
void toggleReadBack();
size_t peakHeap();
void resetPeak();
}  // namespace nullhost
