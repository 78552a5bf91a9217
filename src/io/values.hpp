// Output values: moved to base/outvalues.hpp (the lowest layer writes its own
// error lines); this header keeps older includes working.
#pragma once

#include "base/outvalues.hpp"
