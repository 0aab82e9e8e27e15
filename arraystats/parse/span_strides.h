// The loop shared by the vector span parsers.  It works through the span
// in strides of 64 bytes: the including translation unit classifies a
// stride into bitmasks with its own instruction set, and this loop turns
// the masks into numbers.
//
// Each vector translation unit includes this file after its target pragma
// has been switched on, having included <immintrin.h>, <climits>,
// <cstdint> and number_grammar.h first, and then defines classify_stride.
// Everything here is static and the file includes nothing itself, so each
// includer gets its own copy, compiled for its own instruction set, and
// none of it can be lent to code built for a narrower one.

// One bit per byte of a stride, bit i for byte i.
struct span_masks {
    uint64_t digit;  // '0' .. '9'
    uint64_t blank;  // ' ', '\t', '\n', '\v', '\f', '\r'
    uint64_t sign;   // '+' or '-'
    uint64_t minus;  // '-'
};

// Classifies the 64 bytes at p (the includer's instruction set).
static span_masks classify_stride(const char* p);

const size_t STRIDE = 64;

// How far ahead of the stride the loop asks for memory.
const size_t PREFETCH_DISTANCE = 4096;

// The value of the run of length digits (1 .. 16) at p.  Loads 16 bytes,
// moves the digits to the end of the register, leading zeros before
// them, and folds them in pairs, fours and eights with multiply-adds.
static inline uint64_t run_value(const char* p, unsigned length)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i digits = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    // Byte i takes digit i - (16 - length); a negative index has its top
    // bit set, which makes the shuffle write zero.
    __m128i index = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                 _mm_set1_epi8(static_cast<char>(length - 16)));
    __m128i aligned = _mm_shuffle_epi8(digits, index);
    __m128i pairs = _mm_maddubs_epi16(aligned, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
    __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    __m128i packed = _mm_packus_epi32(fours, fours);
    __m128i eights = _mm_madd_epi16(packed, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
    uint64_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
    uint64_t low = static_cast<uint32_t>(_mm_extract_epi32(eights, 1));
    return high * 100000000u + low;
}

// A parse under way: its span, and where it has got to.  A kernel with a
// loop of its own (the VBMI kernel's tile loop) keeps one walk between
// its loop and walk_strides, handing the parse back and forth: each goes
// on from w->p, which is never inside a number, and the byte before it is
// no sign and no digit of a number not stored.
struct span_walk {
    const char* begin;  // where the span starts: no loop reads a byte before it
    const char* end;
    int* out;
    size_t max;
    const char* p;  // where the parse goes on
    size_t n;       // how many numbers are stored at out
};

// Parses the span from w->p on, a stride of 64 bytes at a time, each
// starting just after the last number the one before it stored.  Returns
// false where the parse is over, *status and *stop set as a span parser
// sets them (span_parser.h), and true where w->p has reached until
// first: there a kernel with a loop of its own takes the parse back.
// A kernel without one passes end + 1, which w->p never reaches, and
// the walk ends only with the parse.  Either way w->p and w->n say where
// it got to.
static bool walk_strides(span_walk* w, const char* until, read_status* status, const char** stop)
{
    // p is begin or follows a byte that is neither digit nor sign, or the
    // last digit of a number: a digit at p starts a number, unsigned
    // (after a '+', if anything).
    const char* p = w->p;
    const char* end = w->end;
    int* out = w->out;
    size_t max = w->max;
    size_t n = w->n;
    while (n < max) {
        if (p >= until) {
            w->p = p;
            w->n = n;
            return true;
        }
        __builtin_prefetch(p + PREFETCH_DISTANCE);
        size_t left = static_cast<size_t>(end - p);
        span_masks m = classify_stride(p);
        // Bytes from end on count as blanks, whatever the padding holds.
        uint64_t inside = left >= STRIDE ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
        uint64_t digit = m.digit & inside;
        uint64_t blank = m.blank | ~inside;
        uint64_t sign = m.sign & inside;
        // Bytes that stop the fast path: anything but blanks, digits and
        // signs followed by a digit.  A sign in the last byte counts too,
        // as its next byte is not in the stride.
        uint64_t odd = ~(digit | blank | sign) | (sign & ~(digit >> 1));
        uint64_t starts = digit & ~(digit << 1);
        uint64_t negative_starts = starts & (m.minus << 1);
        // A run that reaches the stride's last byte may go on, unless the
        // stride already holds the span's end.
        uint64_t ends = digit & ~(digit >> 1);
        if (left > STRIDE)
            ends &= ~uint64_t{0} >> 1;
        ends &= (odd & (0 - odd)) - 1;  // the runs before the first odd byte

        if (ends == 0) {
            // No number ends in this stride before anything unusual.
            uint64_t text = ~blank;
            if (text == 0) {
                if (left <= STRIDE) {
                    *status = READ_END;
                    *stop = end;
                    w->p = p;
                    w->n = n;
                    return false;
                }
                p += STRIDE;
                continue;
            }
            unsigned skip = static_cast<unsigned>(__builtin_ctzll(text));
            if (skip > 0) {
                p += skip;
                continue;
            }
        }

        // The k-th run start belongs to the k-th run end.  Where no number
        // ends in the stride, p is at a run longer than the stride, or at
        // a byte that is not a number: unusual, as below.
        const char* next = p;
        bool unusual = ends == 0;
        while (ends != 0 && n < max) {
            unsigned first = static_cast<unsigned>(__builtin_ctzll(starts));
            unsigned last = static_cast<unsigned>(__builtin_ctzll(ends));
            unsigned length = last - first + 1;
            if (length > 16) {
                unusual = true;
                break;
            }
            uint64_t magnitude = run_value(p + first, length);
            uint32_t negative = static_cast<uint32_t>(negative_starts >> first) & 1;
            // number_value's range and sign (number_grammar.h), without
            // branches: the two must agree.
            if (magnitude > static_cast<uint64_t>(INT_MAX) + negative) {
                unusual = true;
                break;
            }
            // Negation without a branch: all bits flipped, plus one.
            uint32_t value = (static_cast<uint32_t>(magnitude) ^ (0 - negative)) + negative;
            out[n++] = static_cast<int>(value);
            next = p + last + 1;
            starts &= starts - 1;
            ends &= ends - 1;
        }
        p = next;
        if (unusual) {
            // Out of range, a long run (leading zeros may bring it back in
            // range), or not a number: the general code decides, one
            // number at a time.
            read_status one = parse_one_number(&p, end, &out[n]);
            if (one != READ_NUMBER) {
                *status = one;
                *stop = p;
                w->p = p;
                w->n = n;
                return false;
            }
            n++;
        }
    }
    *status = READ_NUMBER;
    *stop = p;
    w->p = p;
    w->n = n;
    return false;
}

static void start_walk(span_walk* w, const char* begin, const char* end, int* out, size_t max)
{
    w->begin = begin;
    w->end = end;
    w->out = out;
    w->max = max;
    w->p = begin;
    w->n = 0;
}

// The whole span by strides.  Inline only so that a unit with a loop of
// its own need not use it.
static inline size_t parse_strides(const char* begin, const char* end, int* out, size_t max,
                                   read_status* status, const char** stop)
{
    span_walk w;
    start_walk(&w, begin, end, out, max);
    // p never passes end, so the walk is never handed back.
    walk_strides(&w, end + 1, status, stop);
    return w.n;
}

// Start counting, 64 bytes at a time: a start is a byte that is not blank
// where the byte before it is, begin counting as following a blank.
static size_t count_stride_starts(const char* begin, const char* end)
{
    size_t n = 0;
    uint64_t after_blank = 1;
    for (const char* p = begin; p < end; p += STRIDE) {
        size_t left = static_cast<size_t>(end - p);
        uint64_t inside = left >= STRIDE ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
        uint64_t blank = classify_stride(p).blank;
        n += static_cast<size_t>(__builtin_popcountll(~blank & ((blank << 1) | after_blank) & inside));
        after_blank = blank >> 63;
    }
    return n;
}
