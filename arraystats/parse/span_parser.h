// Span parsers: read the decimal integers of a byte range in memory, with
// the grammar of number_grammar.h (blanks, an optional + or -, decimal
// digits; the number ends at the first byte that cannot continue it;
// 32-bit range).
//
// A span parser parses numbers from [begin, end) into out, at most max of
// them, and returns how many it stored; it writes nothing at out past
// those.  A run of digits that reaches end
// is complete: the caller guarantees that the byte at end, if there is
// one, cannot continue it (it is not a digit, or end is the true end of
// the input).  It reports in *status and *stop why and where it stopped:
//
//   READ_NUMBER        max numbers were stored; *stop is just after the
//                      last digit of the last one.  With max 0 it returns
//                      0 and *stop is begin.
//   READ_END           only blanks follow the numbers; *stop is end.
//   READ_NOT_A_NUMBER  the next non-blank text is not a sign or nothing
//                      followed by a digit; *stop is the offending byte,
//                      after the sign when there is one (end when the sign
//                      is the last byte).
//   READ_OUT_OF_RANGE  the next number is outside the 32-bit range; all of
//                      its digits are consumed and *stop is just after the
//                      last.  Runs of digits may be of any length, leading
//                      zeros included.
//
// That is exactly what a sequence of `std::istream >> int` reads from the
// same bytes followed by a blank: the same values, the same status and
// the same stopping offset (read_number leaves its position there too).
// No other status is ever returned.
//
// Precondition: the SPAN_PADDING bytes [end, end + SPAN_PADDING) are
// readable.  Their values are arbitrary and never change the result.  begin
// needs no particular alignment.
#ifndef ARRAYSTATS_SPAN_PARSER_H
#define ARRAYSTATS_SPAN_PARSER_H

#include <cstddef>

#include "read_status.h"

// Bytes after a span's end that a span parser may load (never use).
const size_t SPAN_PADDING = 64;

typedef size_t (*span_parser)(const char* begin, const char* end, int* out, size_t max,
                              read_status* status, const char** stop);

// Start counters: how many numbers start in [begin, end), that is the
// bytes that are not blanks and either follow a blank or are at begin.
// Where every number stands alone between blanks, that is how many
// numbers a span parser reads there; where it is not, a span parser
// reads more.  Same padding precondition as the parsers.
typedef size_t (*start_counter)(const char* begin, const char* end);

#endif
