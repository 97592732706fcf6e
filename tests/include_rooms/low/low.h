// A file of the lower room.
#pragma once
#include "low/other.h"
#include "high/high.h"
