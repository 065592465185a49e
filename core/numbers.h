// How the launcher turns texts into numbers.
//
// Two rules read a number out of a text, and narrowing then rounds it to an
// integer type. Rounding always goes to the nearest integer with halves to the
// even neighbour (2.5 -> 2, 3.5 -> 4); a result outside the target type is an
// Overflow failure.
#pragma once

#include <cstdint>
#include <string_view>

namespace qlx {

// Leading-number rule: blanks, tabs and line feeds are skipped wherever they
// stand; then an optional sign, digits, at most one '.', and an optional
// exponent (E, sign, digits) are read up to the first character that does not
// fit. "&H" and "&O" introduce a hexadecimal or octal whole number. A text with
// no number in front yields 0. The comma is never a decimal point.
double LeadingNumber(std::string_view text);

// Strict number rule: the whole text, blanks around it apart, must be a number
// (optional sign, digits with optional ',' thousands separators, optional '.'
// fraction, optional exponent; or &H/&O). Anything else, the empty text
// included, is a TypeMismatch failure.
double StrictNumber(std::string_view text);

double RoundHalfEven(double value);

std::uint8_t NarrowU8(double value);
std::int32_t NarrowI32(double value);
std::int64_t NarrowI64(double value);

}  // namespace qlx
