// Currency from floating point.
#include "base/Currency.h"

#include "base/FormatSettings.h"

Currency Currency::FromDouble(double V) { return Currency{RoundHalfEven(V * 10000.0)}; }
