// Fuzzes the program's decode path: a pack (a sparse one made from the input, see sparse_pack.h) read
// into the program's own buffers, then through SDL's BMP decoder and SDL_mixer's WAV loader, with every
// guard the program puts in front of them. SDL runs on its dummy video and audio drivers.
#include "show_media.h"
#include "sparse_pack.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "SDL.h"
#include "SDL_mixer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The sound is converted to the output format on loading, so the audio is opened once, as the show does.
    if (SDL_Init(0) != 0 || !open_show_audio())
        std::abort();
    return 0;
}

// Everything the program does with a pack's bytes before the show starts, and the release at its end.
static void read_and_decode(const std::string &path)
{
    if (!read_pack(path.c_str()))
        __builtin_trap();  // the file is there: failing to open it is the harness's fault, not the input's
    show_media media = decode_pictures();
    decode_sound(media);
    free_media(media);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    read_and_decode(fuzz::sparse_pack(data, size));
    return 0;
}
