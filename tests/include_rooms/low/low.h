// A file of the lower room.
#pragma once
#include "high/high.h"
#include "low/other.h"
