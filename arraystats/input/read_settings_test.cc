// The figures that the manual page and HACKING.md give for the reading,
// each made from the constant or setting it stands for, so that a size
// changed in read_settings.h and not in the documents fails here.
#include "read_settings.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

// The file's text with every run of blanks and line breaks as one space.
static std::string flat_text(const std::string& path)
{
    // A file that cannot be opened is not reported here: nothing is copied from it and the result
    // is an empty string, which the caller has to check for.
    std::ifstream in(path);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string flat;
    for (char c : whole.str()) {
        // Documents wrap their lines anywhere, so a phrase is found only if a line break counts as
        // a space: "at most\n  256 KiB" becomes "at most 256 KiB". Blanks at the very start are
        // dropped, while a run at the end leaves one space.
        bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank)
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

// The shift rounds down, so only a multiple of 1024 is given exactly: 1 << 18 gives "256 KiB", but
// 1536 would give "1 KiB".
static std::string kib(size_t bytes)
{
    return std::to_string(bytes >> 10) + " KiB";
}

static std::string mib(size_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

// The bound of 10 must match the length of WORDS, since n indexes it directly; 8 gives "eight" and
// 10 gives "10".
static std::string in_words(size_t n)
{
    static const char* const WORDS[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    return n < 10 ? WORDS[n] : std::to_string(n);
}

TEST(ReadSettings, TheDocumentsGiveTheseFigures)
{
    const read_settings& s = READ_SETTINGS;
    const size_t ahead_bytes = RING_BUFFERS * READ_BUFFER_SIZE;
    const std::string man = flat_text(std::string(SOURCE_DIR) + "/man/arraystats.1.in");
    const std::string hacking = flat_text(std::string(SOURCE_DIR) + "/HACKING.md");
    // Stops the test at a document that could not be read, which would otherwise fail once for
    // every phrase below.
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(hacking.empty());
    // Each phrase keeps words around its figure, so that the same number elsewhere in the text
    // does not satisfy it. Only blanks are flattened, so a phrase must have single spaces and
    // match any markup within it character for character.
    const std::string in_man[] = {
        "(at most " + kib(READ_BUFFER_SIZE) + ")",
        "when the count is " + std::to_string(s.pipe_windows_min_elements) + " or more",
        "(at most " + mib(ahead_bytes) + " in all)",
        "longer than " + kib(READ_BUFFER_SIZE) + " is refused",
        "at least " + mib(static_cast<size_t>(s.windows_min_bytes)) + " left after the count, and a count of " +
            std::to_string(s.windows_min_elements) + " or more",
        "on " + in_words(WINDOW_THREADS) + " threads, window by window",
        "at most " + in_words(WINDOW_THREADS) + " windows of " + kib(s.window_bytes) + " beyond it",
        "enlarged to " + mib(PIPE_BUFFER_BYTES),
        "from " + std::to_string(s.pipe_windows_min_elements) + " elements on",
        "it is read by " + in_words(WINDOW_THREADS) + " threads in turn",
    };
    for (const std::string& figure : in_man)
        EXPECT_NE(man.find(figure), std::string::npos) << "the manual page lacks \"" << figure << "\"";
    // ELEMENTS_AHEAD is cut to one decimal, not rounded: 1572864 gives 1 and then 15 % 10 = 5, so
    // "1.5M", and at 4 bytes an int "6 MiB".
    const std::string in_hacking[] = {
        "one read(2), at most " + kib(READ_BUFFER_SIZE) + "; a *window* is " + kib(s.window_bytes),
        "a *slab* is " + mib(SLAB_ELEMENTS * sizeof(int)) + " of elements",
        "through a " + kib(READ_BUFFER_SIZE) + " buffer",
        "at least " + mib(static_cast<size_t>(s.windows_min_bytes)) + " left after the count, and a count of " +
            std::to_string(s.windows_min_elements) + " or more, is read on " + in_words(WINDOW_THREADS) + " threads",
        "windows of " + kib(s.window_bytes) + ",",
        "more than " + kib(s.window_overlap_bytes) + " past the window's end",
        "within " + std::to_string(ELEMENTS_AHEAD / 1000000) + "." + std::to_string(ELEMENTS_AHEAD / 100000 % 10) +
            "M (" + mib(ELEMENTS_AHEAD * sizeof(int)) + ")",
        "at most " + std::to_string(WINDOWS_AHEAD) + " windows past",
        "enlarged to " + mib(PIPE_BUFFER_BYTES),
        std::to_string(s.pipe_windows_min_elements) + " elements on it is read by the " + in_words(WINDOW_THREADS) +
            " window threads themselves",
        "ring of " + in_words(RING_BUFFERS) + " buffers of " + kib(READ_BUFFER_SIZE),
        "room for " + kib(RING_CARRY_BYTES) + " of them",
        "at most " + in_words(RING_BUFFERS) + " buffers, " + mib(ahead_bytes) + ", have been taken past",
        "only where the count is at most `direct_elements` (" + std::to_string(s.direct_elements) + ")",
        "make present only what they tell, " + mib(POPULATE_STEP) + " at a time",
    };
    for (const std::string& figure : in_hacking)
        EXPECT_NE(hacking.find(figure), std::string::npos) << "HACKING.md lacks \"" << figure << "\"";
}
