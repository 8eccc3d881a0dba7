// SPDX-License-Identifier: MIT
// Runs a release action when the scope ends, on every path.
#pragma once

namespace sl {

template <class F>
class ScopeExit {
  public:
    explicit ScopeExit(F action) : action_(action) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

  private:
    F action_;
};

}  // namespace sl
