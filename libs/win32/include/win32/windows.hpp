// Every Windows call of the layer (Linux); see tovrin_windows.h for the overview.
#pragma once

#include "win32/clock.hpp"
#include "win32/data_protection.hpp"
#include "win32/errors.hpp"
#include "win32/hid.hpp"
#include "win32/libraries.hpp"
#include "win32/messages.hpp"
#include "win32/raw_input.hpp"
#include "win32/threads.hpp"
#include "win32/types.hpp"
#include "win32/waiting.hpp"
