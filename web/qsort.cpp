// The module's qsort, making the comparisons glibc's makes: a merge sort that splits each run at its middle and,
// merging, takes from the first half while the comparison says "not greater". libimagequant sorts with qsort,
// with comparisons that never answer "equal" (two colours as popular as each other each come first), so which
// comparisons a sort makes decides the order of ties: under Emscripten's C library (musl's smoothsort), and under
// any other sort, the module's palettes differed from the command line's. Defined here, it takes the place of
// the C library's.
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using comparison = int (*)(const void *, const void *);

void merge_sort(unsigned char *run, std::size_t count, std::size_t size, comparison compare, unsigned char *spare)
{
    if (count <= 1)
        return;
    std::size_t first = count / 2, second = count - first;
    unsigned char *a = run, *b = run + first * size, *out = spare;
    merge_sort(a, first, size, compare, spare);
    merge_sort(b, second, size, compare, spare);
    for (; first > 0 && second > 0; out += size)
        if (compare(a, b) <= 0) {
            std::memcpy(out, a, size);
            a += size;
            first--;
        } else {
            std::memcpy(out, b, size);
            b += size;
            second--;
        }
    // What is left of the second half is already in place
    std::memcpy(out, a, first * size);
    std::memcpy(run, spare, (count - second) * size);
}

}  // namespace

extern "C" void qsort(void *base, std::size_t count, std::size_t size, comparison compare)
{
    std::vector<unsigned char> spare(count * size);
    merge_sort(static_cast<unsigned char *>(base), count, size, compare, spare.data());
}
