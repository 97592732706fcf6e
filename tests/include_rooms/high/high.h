// A file of the upper room: it may include the lower.
#pragma once
#include "low/low.h"
