// SPDX-License-Identifier: MIT
// Ratios of pairs measured side by side: the median and its 95 %
// confidence interval from order statistics (no assumption about the
// distribution).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace stats {

struct Ratio {
    double dMedian;
    double dLow;
    double dHigh;
    size_t unPairs;
};

inline Ratio medianRatio(const std::vector<double> &vA, const std::vector<double> &vB) {
    std::vector<double> v;
    for (size_t i = 0; i < vA.size() && i < vB.size(); ++i)
        v.push_back(vA[i] / vB[i]);
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    if (n == 0)
        return {0, 0, 0, 0};
    double dMedian = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    // The ranks that bracket the median with 95 % confidence (normal
    // approximation of the binomial; n of 30 and more).
    double dHalf = 1.96 * std::sqrt(static_cast<double>(n)) / 2;
    size_t unLow = static_cast<size_t>(std::max(0.0, std::floor(n / 2.0 - dHalf)));
    size_t unHigh = static_cast<size_t>(std::min(static_cast<double>(n - 1), std::ceil(n / 2.0 + dHalf)));
    return {dMedian, v[unLow], v[unHigh], n};
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace stats
