#pragma once
// The simulated file views: the file's bytes as they were when it was
// mapped, and a count of the views the program holds.
#include <cstddef>

namespace sim {

int LiveFileViews();
// The most bytes the program held mapped at once since the machine's reset.
std::size_t PeakMappedBytes();

}  // namespace sim
