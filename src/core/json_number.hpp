// JSON numbers from doubles: the shortest digits that read back as the same double, in one of two
// layouts.
#pragma once

#include <string>

namespace tamsel::core {

// The ECMAScript form (Number::toString, as JSON.stringify writes it): "0" for both zeros,
// integral values without a fraction, exponent notation from 1e21 and below 1e-6 ("1e+21",
// "1e-7"). The canonical writer uses it. Returns false, appending nothing, for a NaN or an
// infinity.
bool append_ecmascript_number(std::string& out, double value);

// The decimal form of the compact and file writers: plain decimal notation from 1e-5 up to, not
// including, 1e16, where an integral value keeps one fractional zero ("180.0", "0.0", "-0.0");
// exponent notation outside that range, without a plus sign or a lone fractional zero ("1e16",
// "1.5e-7"). Returns false, appending nothing, for a NaN or an infinity.
bool append_decimal_number(std::string& out, double value);

}  // namespace tamsel::core
