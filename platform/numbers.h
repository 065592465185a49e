// How the system turns texts into numbers: every reader of a number in the
// launcher, the transfer controls and the operator's tools is one of these.
//
// They live in platform/, beside the error model whose failures they raise,
// and not in core/: the transfer contract (platform/http_contract.cpp) reads
// Content-Length by the count rule, and platform/ must not depend on core/.
// Nothing here touches a file or a platform service.
//
// The count rule reads the counts the system writes itself (the manifest's and
// the keys file's sizes and versions, the records beside a download and a new
// program, the tools' command-line numbers) and the counts in HTTP headers
// (Content-Length, Content-Range, Retry-After). What the system writes is
// always a plain decimal (std::to_string), which the count rule reads back.
//
// Two more rules read a number the way the launcher's settings are read (a
// player's or an old launcher's text), and narrowing then rounds it to an
// integer type. Rounding always goes to the nearest integer with halves to the
// even neighbour (2.5 -> 2, 3.5 -> 4); a result outside the target type is an
// Overflow failure.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qlx {

// The largest count: what a signed 64-bit number holds, 2^63 - 1.
inline constexpr std::uint64_t kMaxCount = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// True when the text has the count rule's form: one or more decimal digits and
// nothing else (no sign, blank, point, exponent or &H prefix), of any length.
bool IsDecimalDigits(std::string_view text);

// Count rule: a text of IsDecimalDigits's form whose value is at most `most`;
// nullopt otherwise. Leading zeros are read ("007" is 7).
std::optional<std::uint64_t> ParseCount(std::string_view text, std::uint64_t most = kMaxCount);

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
