// classify_stride for the AVX-512 kernels (span_strides.h): one load and
// byte comparisons straight into mask registers (AVX-512BW).  Included,
// like span_strides.h, after the includer's target pragma, so that each
// unit gets its own copy built for its own instruction set.

// The bytes classify_bytes compares with, each in every byte of a vector.
struct byte_classes {
    __m512i zero, ten, tab, five, space, minus, plus;
};

static inline byte_classes make_byte_classes(void)
{
    return {_mm512_set1_epi8('0'), _mm512_set1_epi8(10),  _mm512_set1_epi8('\t'), _mm512_set1_epi8(5),
            _mm512_set1_epi8(' '), _mm512_set1_epi8('-'), _mm512_set1_epi8('+')};
}

// The byte classes of digits.h, bit i for byte i of 64, as mask
// registers: each unit makes of them the masks its loop needs, the
// unions among the mask registers.
struct byte_masks {
    __mmask64 digit;  // '0' .. '9'
    __mmask64 blank;  // ' ', '\t', '\n', '\v', '\f', '\r'
    __mmask64 minus;  // '-'
    __mmask64 plus;   // '+'
};

// The classes of 64 bytes, and in *digits each byte less '0' (a digit's
// value where it is one).
static inline byte_masks classify_bytes(__m512i bytes, const byte_classes& c, __m512i* digits)
{
    *digits = _mm512_sub_epi8(bytes, c.zero);
    byte_masks m;
    m.digit = _mm512_cmplt_epu8_mask(*digits, c.ten);
    m.blank = _kor_mask64(_mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, c.tab), c.five),
                          _mm512_cmpeq_epi8_mask(bytes, c.space));
    m.minus = _mm512_cmpeq_epi8_mask(bytes, c.minus);
    m.plus = _mm512_cmpeq_epi8_mask(bytes, c.plus);
    return m;
}

static inline span_masks classify_stride(const char* p)
{
    __m512i digits;
    byte_masks m = classify_bytes(_mm512_loadu_si512(p), make_byte_classes(), &digits);
    return {m.digit, m.blank, _kor_mask64(m.minus, m.plus), m.minus};
}
