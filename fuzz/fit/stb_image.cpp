// stb_image's decoders compiled into the harness, so that they are instrumented and sanitized with fit's own
// code: the shared library fit links is neither, and the fuzzer would see nothing of PNG, JPEG, GIF, BMP or
// TGA decoding. The executable's definitions take the place of the library's.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
