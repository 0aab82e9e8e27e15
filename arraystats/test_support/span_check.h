// Helpers shared by the span parser tests and fuzz target: running a span
// parser over bytes with chosen padding, and reading the same bytes with
// `std::istream >> int` for comparison.
#ifndef ARRAYSTATS_SPAN_CHECK_H
#define ARRAYSTATS_SPAN_CHECK_H

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "istream_reference.h"
#include "kernels/kernel.h"
#include "parse/span_parser.h"

// What a parse gave: the numbers, the status and the offset of *stop.
struct span_result {
    std::vector<int> values;
    read_status status;
    long long stop;
    bool operator==(const span_result& o) const
    {
        return values == o.values && status == o.status && stop == o.stop;
    }
};

// Runs count over the bytes in a buffer of exactly them and their
// padding, filled with fill.
inline size_t count_bytes(start_counter count, const std::string& bytes, char fill)
{
    std::vector<char> buffer(bytes.size() + SPAN_PADDING, fill);
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return count(buffer.data(), buffer.data() + bytes.size());
}

// The number of stretches of non-blank bytes, by the definition.
inline size_t count_stretches(const std::string& bytes)
{
    size_t n = 0;
    bool after_blank = true;
    for (char c : bytes) {
        bool blank = c == ' ' || (c >= '\t' && c <= '\r');
        n += after_blank && !blank;
        after_blank = blank;
    }
    return n;
}

// Runs parse over the bytes copied to span (which must have room for them
// and SPAN_PADDING more), the padding after them filled with fill.
inline span_result parse_at(span_parser parse, char* span, const std::string& bytes, size_t max, char fill)
{
    std::copy(bytes.begin(), bytes.end(), span);
    std::fill(span + bytes.size(), span + bytes.size() + SPAN_PADDING, fill);
    span_result r;
    // Numbers are at least a digit and a separator long: more room than
    // that is never written.
    r.values.resize(std::min(max, bytes.size() / 2 + 1));
    const char* stop = nullptr;
    size_t n = parse(span, span + bytes.size(), r.values.data(), max, &r.status, &stop);
    r.values.resize(n);
    r.stop = stop - span;
    return r;
}

// The same in a buffer of exactly the bytes and their padding, so that the
// address sanitizer sees any load beyond it.
inline span_result parse_bytes(span_parser parse, const std::string& bytes, size_t max, char fill)
{
    std::vector<char> buffer(bytes.size() + SPAN_PADDING);
    return parse_at(parse, buffer.data(), bytes, max, fill);
}

// Up to max numbers through `std::istream >> int`, reported as a span
// parser reports them.
inline span_result read_with_istream(const std::string& bytes, size_t max)
{
    std::istringstream stream(bytes);
    span_result r;
    r.status = READ_NUMBER;
    r.stop = 0;
    while (r.values.size() < max) {
        int value;
        long long offset;
        read_status status = istream_read(stream, &value, &offset);
        r.stop = offset;
        if (status != READ_NUMBER) {
            r.status = status;
            break;
        }
        r.values.push_back(value);
    }
    return r;
}

#endif
