// Included by its own room: allowed.
#pragma once
