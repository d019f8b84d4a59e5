// JSON numbers in the ECMAScript form (Number::toString): the shortest digits that read back as
// the same double, laid out as JavaScript's JSON.stringify writes them. The canonical writer and
// the compact writers share it.
#pragma once

#include <string>

namespace tamsel::core {

// Appends the ECMAScript form of a finite double ("0" for both zeros). Returns false, appending
// nothing, for a NaN or an infinity.
bool append_ecmascript_number(std::string& out, double value);

}  // namespace tamsel::core
