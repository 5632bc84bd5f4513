// stb_image's decoders, compiled in with only the kinds fit gives it: GIF, BMP and TGA (libjpeg and libpng read
// JPEG and PNG). The system's shared build carries every decoder stb_image has, and fit would hand a PSD, PNM,
// HDR or PIC file to code it never claimed to read.
// Without PNG and PSD, its test for 16-bit pictures has nothing to ask its argument.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
