// The one way capture code reaches the platform: the real Windows headers on Windows, the
// platform layer with the same names elsewhere.
#pragma once

#include "tovrin_windows.h"
