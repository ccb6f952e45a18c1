// What the driver says when a scan fails: the engine's result code in words, one row of a table per
// code (or per kind of a module's codes), with the code itself where a report needs it.
#pragma once

#include <string>

#include "engine/Common/Types.h"

namespace scan {

std::string DescribeScanFailure(u64 code);

}  // namespace scan
