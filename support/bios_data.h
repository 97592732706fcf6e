// Addresses in the BIOS data area that the programs read.
#pragma once

#include "support/machine.h"

namespace support {

inline constexpr FarPtr kBiosVideoMode{0x0040, 0x0049};
inline constexpr FarPtr kBiosTickCount{0x0040, 0x006C};

} // namespace support
