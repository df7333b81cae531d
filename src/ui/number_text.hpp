#pragma once
// Numbers as the page writes them. None of this looks at the process locale (GTK sets it from the
// environment, and a German one would write "3,00"): the digits come from std::to_chars and fmt,
// which always use '.'.

#include <string>

namespace tavlo::ui {

// The shortest decimal text that reads back as the same double, never with an exponent and with
// no fractional part when the value is whole: "0", "18", "12.5", "3.3333333333333335".
std::string shortest_decimal_text(double value);

// "₹" and the value with exactly two decimals, rounded from the double's exact value with halfway
// cases to even, no thousands separator: "₹3.00", "₹2.92" (for 3 × 0.975), "₹-1.50".
std::string rupee_text(double value);

}  // namespace tavlo::ui
