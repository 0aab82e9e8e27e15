// The loop shared by the vector span parsers.  It works through the span
// in strides of 64 bytes: the including translation unit classifies 64
// bytes into bitmasks with its own instruction set, and this loop turns
// the masks into numbers.  The bytes are classified once each, in tiles:
// 64 bytes at an address that is a multiple of 64, a group of tiles at a
// time, and a stride's masks are put together from the two tiles it
// straddles.
//
// Each vector translation unit includes this file after its target pragma
// has been switched on, having included <immintrin.h>, <climits>,
// <cstdint>, <cstring> and number_grammar.h first, and then defines
// classify_stride and convert_runs.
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

// The bits of the 64 bytes from byte offset of a tile on: the tile's
// from offset up, then the next tile's.
static inline uint64_t bits_from(uint64_t tile, uint64_t next, unsigned offset)
{
    // Two shifts, so that offset 0 shifts next by 64 without the undefined
    // single shift.
    return (tile >> offset) | ((next << 1) << (63 - offset));
}

// What runs of digits do in a tile of 64 bytes, bit i for byte i, which
// takes a bit of the tiles on each side.  A run of digits is taken
// whole, whatever the tiles it spans.
struct tile_runs {
    uint64_t starts;           // a run's first digit
    uint64_t ends;             // a run's last digit
    uint64_t negative_starts;  // starts after a '-'
    // Bytes that stop the fast path: anything but blanks, digits and
    // signs followed by a digit.
    uint64_t odd;
    // Where a run goes on into the tile from the one before: how many of
    // its digits stand before the tile (64 for 64 or more), and whether a
    // '-' stands before them.  0 and false where none does.
    unsigned carried;
    bool carried_minus;
};

static inline tile_runs runs_of(const span_masks& before, const span_masks& m, const span_masks& after)
{
    uint64_t digit_before = (m.digit << 1) | (before.digit >> 63);
    uint64_t digit_after = (m.digit >> 1) | (after.digit << 63);
    tile_runs r;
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

// How many aligned tiles of 64 bytes the stride loop classifies at a
// time.
const size_t GROUP_TILES = 16;

// What the stride loop needs of the tiles of a group, GROUP_TILES
// tiles from an aligned base and the tile after them, bit i of entry b
// for byte i of tile b (tile_runs).  Bytes from the span's end on are
// blanks.
struct group_masks {
    uint64_t blank[GROUP_TILES + 1];
    uint64_t starts[GROUP_TILES + 1];
    uint64_t ends[GROUP_TILES + 1];
    uint64_t negative_starts[GROUP_TILES + 1];
    uint64_t odd[GROUP_TILES + 1];
};

static inline const char* tile_of(const char* p)
{
    return p - (reinterpret_cast<uintptr_t>(p) & (STRIDE - 1));
}

// The masks of the tile at offset at from base: blanks for bytes before
// begin and from end on.  The bytes before begin need not be readable, so
// a tile that holds begin is classified from a copy; a tile that starts
// at or after end is not read.
static span_masks classify_tile(const char* base, size_t at, const char* begin, const char* end)
{
    const span_masks blanks = {0, ~uint64_t{0}, 0, 0};
    size_t size = static_cast<size_t>(end - base);
    if (at >= size)
        return blanks;
    const char* tile = base + at;
    span_masks m;
    if (tile < begin) {
        alignas(64) char copy[STRIDE];
        size_t before = static_cast<size_t>(begin - tile);
        memset(copy, ' ', before);
        memcpy(copy + before, begin, STRIDE - before);
        m = classify_stride(copy);
    } else {
        __builtin_prefetch(tile + PREFETCH_DISTANCE);
        m = classify_stride(tile);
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

// Fills c for the group at base, the tile of some byte in [begin, end].
static void classify_group(const char* base, const char* begin, const char* end, group_masks* c)
{
    const span_masks blanks = {0, ~uint64_t{0}, 0, 0};
    // The tile before base holds bytes of the span where base is after
    // begin.
    span_masks before = base > begin ? classify_tile(base - STRIDE, 0, begin, end) : blanks;
    span_masks m = classify_tile(base, 0, begin, end);
    for (size_t i = 0; i <= GROUP_TILES; i++) {
        span_masks after = classify_tile(base, (i + 1) * STRIDE, begin, end);
        tile_runs r = runs_of(before, m, after);
        c->blank[i] = m.blank;
        c->starts[i] = r.starts;
        c->ends[i] = r.ends;
        c->negative_starts[i] = r.negative_starts;
        c->odd[i] = r.odd;
        before = m;
        m = after;
    }
}

// A parse under way: its span and where it has got to, and the group of
// tiles it is in.
struct span_walk {
    const char* begin;
    const char* end;
    int* out;
    size_t max;
    const char* p;     // where the parse goes on
    size_t n;          // how many numbers are stored at out
    const char* base;  // the group's first tile
    group_masks group;
};

static void start_walk(span_walk* w, const char* begin, const char* end, int* out, size_t max)
{
    w->begin = begin;
    w->end = end;
    w->out = out;
    w->max = max;
    w->p = begin;
    w->n = 0;
    w->base = tile_of(begin);
    classify_group(w->base, begin, end, &w->group);
}

// The offset of p from the group's base, first moving the group to p's
// tile where p is not in its first GROUP_TILES tiles (or is before it).
static inline size_t group_offset(span_walk* w, const char* p)
{
    size_t offset = static_cast<size_t>(p - w->base);  // huge where p is before base
    if (offset >= GROUP_TILES * STRIDE) {
        w->base = tile_of(p);
        classify_group(w->base, w->begin, w->end, &w->group);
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
    // The masks of the stride at p are put together from the tile that
    // holds p and the one after, classified beforehand.  So where the next
    // stride starts waits only for a few operations on this stride's
    // masks, and not for a load and a classification from where this one
    // starts, which would chain each stride's latency to the last one's.
    const group_masks& group = w->group;
    while (n < max) {
        if (p >= until) {
            w->p = p;
            w->n = n;
            return true;
        }
        size_t offset = group_offset(w, p);
        size_t i = offset / STRIDE;
        unsigned shift = static_cast<unsigned>(offset % STRIDE);
        size_t left = static_cast<size_t>(end - p);
        uint64_t ends = bits_from(group.ends[i], group.ends[i + 1], shift);
        uint64_t odd = bits_from(group.odd[i], group.odd[i + 1], shift);
        ends &= (odd & (0 - odd)) - 1;  // the runs before the first odd byte

        if (ends == 0) {
            // No number ends in this stride before anything unusual.
            uint64_t text = ~bits_from(group.blank[i], group.blank[i + 1], shift);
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
        uint64_t starts = bits_from(group.starts[i], group.starts[i + 1], shift);
        uint64_t negative_starts = bits_from(group.negative_starts[i], group.negative_starts[i + 1], shift);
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
