// classify_stride for the AVX-512 kernels (span_strides.h): one load and
// byte comparisons straight into mask registers (AVX-512BW).  Included,
// like span_strides.h, after the includer's target pragma, so that each
// unit gets its own copy built for its own instruction set.

// Bit i set where byte i is in [low, low + count).
static inline uint64_t in_range(__m512i bytes, char low, char count)
{
    return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(low)), _mm512_set1_epi8(count));
}

static inline uint64_t equal_to(__m512i bytes, char c)
{
    return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(c));
}

static inline span_masks classify_stride(const char* p)
{
    __m512i bytes = _mm512_loadu_si512(p);
    span_masks m;
    m.digit = in_range(bytes, '0', 10);
    m.blank = in_range(bytes, '\t', 5) | equal_to(bytes, ' ');
    m.minus = equal_to(bytes, '-');
    m.sign = m.minus | equal_to(bytes, '+');
    return m;
}
