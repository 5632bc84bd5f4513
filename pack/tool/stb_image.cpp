// stb_image's decoders, compiled in with only the kinds fit reads: PNG, JPEG, GIF, BMP and TGA. The system's
// shared build carries every decoder stb_image has, and fit would hand a PSD, PNM, HDR or PIC file to code it
// never claimed to read.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
