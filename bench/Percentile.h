#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Quillmere::Bench {

// The nearest-rank percentile of per-call times (fraction 0.5 is the median,
// 0.99 the 99th percentile); 0 for no values.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto rank
        = std::min(values.size() - 1, std::size_t(std::ceil(fraction * double(values.size()))) - 1);
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(rank), values.end());
    return values[rank];
}

} // namespace Quillmere::Bench
