// The loop shared by the vector span parsers.  It works through the span
// in strides of 64 bytes: the including translation unit classifies a
// stride into bitmasks with its own instruction set, and this loop turns
// the masks into numbers.
//
// Each vector translation unit includes this file after its target pragma
// has been switched on, having included <immintrin.h>, <climits>,
// <cstdint>, <cstring> and number_grammar.h first, and then defines classify_stride.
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

// Converts at once the count runs of digits of the stride at p whose
// last digits are the bits of ends, the first of them first: bit k of
// starts is the first digit of the run whose last digit is the k-th bit
// of ends (starts may hold more runs after those), and negative_starts
// marks the starts that follow a '-'.  Where every one of those numbers
// is at most 16 digits long and in range, it stores them at out and
// returns true.  Otherwise it stores nothing past those that the loop
// below will store again, and returns false: the loop then takes them
// one at a time.  An includer without a way to do this returns false.
static bool convert_runs(const char* p, uint64_t starts, uint64_t ends, uint64_t negative_starts, size_t count,
                         int* out);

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

// The bits of the 64 bytes from byte offset of a block on: the block's
// from offset up, then the next block's.
static inline uint64_t bits_from(uint64_t block, uint64_t next, unsigned offset)
{
    // Two shifts, so that offset 0 shifts next by 64 without the undefined
    // single shift.
    return (block >> offset) | ((next << 1) << (63 - offset));
}

// What runs of digits do in a block of 64 bytes, bit i for byte i, which
// takes a bit of the blocks on each side.  A run of digits is taken
// whole, whatever the blocks it spans.
struct block_runs {
    uint64_t starts;           // a run's first digit
    uint64_t ends;             // a run's last digit
    uint64_t negative_starts;  // starts after a '-'
    // Bytes that stop the fast path: anything but blanks, digits and
    // signs followed by a digit.
    uint64_t odd;
    // Where a run goes on into the block from the one before: how many of
    // its digits stand before the block (64 for 64 or more), and whether a
    // '-' stands before them.  0 and false where none does.
    unsigned carried;
    bool carried_minus;
};

static inline block_runs runs_of(const span_masks& before, const span_masks& m, const span_masks& after)
{
    uint64_t digit_before = (m.digit << 1) | (before.digit >> 63);
    uint64_t digit_after = (m.digit >> 1) | (after.digit << 63);
    block_runs r;
    r.starts = m.digit & ~digit_before;
    r.ends = m.digit & ~digit_after;
    r.negative_starts = r.starts & ((m.minus << 1) | (before.minus >> 63));
    r.odd = ~(m.digit | m.blank | m.sign) | (m.sign & ~digit_after);
    r.carried = 0;
    if (m.digit & before.digit >> 63 & 1)
        r.carried = ~before.digit == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(~before.digit));
    r.carried_minus = r.carried != 0 && r.carried < 64 && (before.minus >> (63 - r.carried) & 1);
    return r;
}

// How many aligned blocks of 64 bytes the stride loop classifies at a
// time.
const size_t CHUNK_BLOCKS = 16;

// What the stride loop needs of the blocks of a chunk, CHUNK_BLOCKS
// blocks from an aligned base and the block after them, bit i of entry b
// for byte i of block b (block_runs).  Bytes from the span's end on are
// blanks.
struct chunk_masks {
    uint64_t blank[CHUNK_BLOCKS + 1];
    uint64_t starts[CHUNK_BLOCKS + 1];
    uint64_t ends[CHUNK_BLOCKS + 1];
    uint64_t negative_starts[CHUNK_BLOCKS + 1];
    uint64_t odd[CHUNK_BLOCKS + 1];
};

static inline const char* block_of(const char* p)
{
    return p - (reinterpret_cast<uintptr_t>(p) & (STRIDE - 1));
}

// The masks of the block at offset at from base: blanks for bytes before
// begin and from end on.  The bytes before begin need not be readable, so
// a block that holds begin is classified from a copy; a block that starts
// at or after end is not read.
static span_masks classify_block(const char* base, size_t at, const char* begin, const char* end)
{
    const span_masks blanks = {0, ~uint64_t{0}, 0, 0};
    size_t size = static_cast<size_t>(end - base);
    if (at >= size)
        return blanks;
    const char* block = base + at;
    span_masks m;
    if (block < begin) {
        alignas(64) char copy[STRIDE];
        size_t before = static_cast<size_t>(begin - block);
        memset(copy, ' ', before);
        memcpy(copy + before, begin, STRIDE - before);
        m = classify_stride(copy);
    } else {
        __builtin_prefetch(block + PREFETCH_DISTANCE);
        m = classify_stride(block);
    }
    if (size - at < STRIDE) {
        uint64_t inside = (uint64_t{1} << (size - at)) - 1;
        m.digit &= inside;
        m.blank |= ~inside;
        m.sign &= inside;
        m.minus &= inside;
    }
    return m;
}

// Fills c for the chunk at base, the block of some byte in [begin, end].
static void classify_chunk(const char* base, const char* begin, const char* end, chunk_masks* c)
{
    const span_masks blanks = {0, ~uint64_t{0}, 0, 0};
    // Any block before base that holds bytes of the span is the block
    // before base or one after it.
    span_masks before = base > begin ? classify_block(base - STRIDE, 0, begin, end) : blanks;
    span_masks m = classify_block(base, 0, begin, end);
    for (size_t i = 0; i <= CHUNK_BLOCKS; i++) {
        span_masks after = classify_block(base, (i + 1) * STRIDE, begin, end);
        block_runs r = runs_of(before, m, after);
        c->blank[i] = m.blank;
        c->starts[i] = r.starts;
        c->ends[i] = r.ends;
        c->negative_starts[i] = r.negative_starts;
        c->odd[i] = r.odd;
        before = m;
        m = after;
    }
}

// A parse under way: its span and where it has got to, and the chunk of
// blocks it is in.
struct span_walk {
    const char* begin;
    const char* end;
    int* out;
    size_t max;
    const char* p;     // where the parse goes on
    size_t n;          // how many numbers are stored at out
    const char* base;  // the chunk's first block
    chunk_masks chunk;
};

static void start_walk(span_walk* w, const char* begin, const char* end, int* out, size_t max)
{
    w->begin = begin;
    w->end = end;
    w->out = out;
    w->max = max;
    w->p = begin;
    w->n = 0;
    w->base = block_of(begin);
    classify_chunk(w->base, begin, end, &w->chunk);
}

// The offset of p from the chunk's base, first moving the chunk to p's
// block where p is not in its first CHUNK_BLOCKS blocks (or is before it).
static inline size_t chunk_offset(span_walk* w, const char* p)
{
    size_t offset = static_cast<size_t>(p - w->base);  // huge where p is before base
    if (offset >= CHUNK_BLOCKS * STRIDE) {
        w->base = block_of(p);
        classify_chunk(w->base, w->begin, w->end, &w->chunk);
        offset = static_cast<size_t>(p - w->base);
    }
    return offset;
}

// Parses the span from w->p on, a stride of 64 bytes at a time, each
// starting just after the last number the one before it stored.  Returns
// false where the parse is over, *status and *stop set as a span parser
// sets them (span_parser.h), and true where w->p has reached until
// first.  Either way w->p and w->n say where it got to.
static bool walk_strides(span_walk* w, const char* until, read_status* status, const char** stop)
{
    // p is begin or follows a byte that is neither digit nor sign, or the
    // last digit of a number: a digit at p starts a number, unsigned.
    const char* p = w->p;
    const char* end = w->end;
    int* out = w->out;
    size_t max = w->max;
    size_t n = w->n;
    // The bytes are classified in aligned blocks of 64, a chunk of them at
    // a time and each once, and the masks of the 64-byte stride at p are
    // put together from the block that holds p and the one after.  So
    // where the next stride starts waits only for a few operations on
    // this stride's masks, and not for a load and a classification from
    // where this one starts, which would chain each stride's latency to
    // the last one's.
    const chunk_masks& chunk = w->chunk;
    while (n < max) {
        if (p >= until) {
            w->p = p;
            w->n = n;
            return true;
        }
        size_t offset = chunk_offset(w, p);
        size_t i = offset / STRIDE;
        unsigned shift = static_cast<unsigned>(offset % STRIDE);
        size_t left = static_cast<size_t>(end - p);
        uint64_t ends = bits_from(chunk.ends[i], chunk.ends[i + 1], shift);
        uint64_t odd = bits_from(chunk.odd[i], chunk.odd[i + 1], shift);
        ends &= (odd & (0 - odd)) - 1;  // the runs before the first odd byte

        if (ends == 0) {
            // No number ends in this stride before anything unusual.
            uint64_t text = ~bits_from(chunk.blank[i], chunk.blank[i + 1], shift);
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
            // A run longer than the stride, or a byte that is not a
            // number: settled one number at a time.
            read_status one = parse_one_number(&p, end, &out[n]);
            if (one != READ_NUMBER) {
                *status = one;
                *stop = p;
                w->p = p;
                w->n = n;
                return false;
            }
            n++;
            continue;
        }

        // The k-th run start belongs to the k-th run end.
        uint64_t starts = bits_from(chunk.starts[i], chunk.starts[i + 1], shift);
        uint64_t negative_starts = bits_from(chunk.negative_starts[i], chunk.negative_starts[i + 1], shift);
        size_t count = static_cast<size_t>(__builtin_popcountll(ends));
        if (count > max - n) {
            count = max - n;
            ends = _pdep_u64((uint64_t{1} << count) - 1, ends);  // the first count
        }
        // Found from ends while they are at hand, as where the next stride
        // starts waits for it.
        const char* after_last = p + STRIDE - static_cast<unsigned>(__builtin_clzll(ends));
        if (convert_runs(p, starts, ends, negative_starts, count, out + n)) {
            n += count;
            p = after_last;
            continue;
        }
        const char* next = p;
        bool unusual = false;
        do {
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
        } while (ends != 0 && n < max);
        p = next;
        if (unusual) {
            // Out of range, or a long run (leading zeros may bring it back
            // in range): the general code decides.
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

// The whole span by strides.  Inline only so that a unit with a loop of
// its own need not use it.
static inline size_t parse_strides(const char* begin, const char* end, int* out, size_t max,
                                   read_status* status, const char** stop)
{
    span_walk w;
    start_walk(&w, begin, end, out, max);
    // p never passes end, which is readable.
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
