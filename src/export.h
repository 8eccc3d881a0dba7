// SPDX-License-Identifier: MIT
// Marks the few symbols the host looks up; everything else stays hidden.
#pragma once

#define SL_EXPORT __attribute__((visibility("default")))
