// Test helper: random inputs for the number readers, built from pieces
// that every reader must agree with istream on.
#ifndef ARRAYSTATS_RANDOM_INPUT_H
#define ARRAYSTATS_RANDOM_INPUT_H

#include <random>
#include <string>
#include <vector>

// Pieces that random inputs are made of: every blank, signs, digits and
// digit runs, values at and just beyond the 32-bit limits, and bytes that
// cannot start or continue a number.
static const std::vector<std::string> PIECES = {
    " ", "\t", "\n", "\v", "\f", "\r", "  ", "+", "-", "++", "--", "+-",
    "0", "7", "42", "000", "0000000000000000000001", "123456789",
    "2147483647", "2147483648", "2147483646", "-2147483648", "-2147483649",
    "4294967296", "4294967299", "9999999999", "99999999999999999999999999",
    "18446744073709551621", "-18446744073709551616", "0000000000000002147483647",
    "x", ".", "e", ",", "1e5", "0x10", std::string(1, '\0'), "\x80", "\xff",
    "\xc2\xa0", "\x7f", "\x1c", "\x0e", "\x08", "/", ":",
};

static inline std::string random_input(std::mt19937& random, int most_pieces)
{
    std::string input;
    int pieces = static_cast<int>(random() % most_pieces);
    for (int i = 0; i < pieces; i++) {
        if (random() % 8 == 0)
            input += static_cast<char>(random() % 256);  // any byte
        else
            input += PIECES[random() % PIECES.size()];
        // Mostly separated, so that more than one number gets read.
        if (random() % 3 != 0)
            input += PIECES[random() % 7];
    }
    return input;
}

// A count, then a body of mostly numbers, each mostly followed by a blank,
// with now and then a piece of PIECES (signs alone, values beyond 32 bits,
// bytes that are no number), so that many elements are read before reading
// stops; the count is up to three more than the numbers, so that the input
// may also run out.  For the readers of the elements.
static inline std::string random_elements_input(std::mt19937& random, int most_numbers)
{
    static const std::vector<std::string> NUMBERS = {
        "0", "7", "42", "-13", "+5", "123456789", "2147483647", "-2147483648", "0000000000000000000009",
    };
    std::string body;
    int n = 1 + static_cast<int>(random() % most_numbers);
    for (int i = 0; i < n; i++) {
        body += random() % 6 != 0 ? NUMBERS[random() % NUMBERS.size()] : PIECES[random() % PIECES.size()];
        if (random() % 4 != 0)
            body += PIECES[random() % 3];  // a space, a tab or a line break
    }
    return std::to_string(1 + random() % (n + 3)) + (random() % 2 ? " " : "\n") + body;
}

#endif
