// Fuzzes the program's decode path: a pack (a sparse one made from the input, see sparse_pack.h) read into
// buffers of the slots' lengths by the program's own reading, then through SDL's BMP decoder and SDL_mixer's
// WAV loader behind every guard the program puts in front of them. SDL runs on its dummy video and audio drivers.
#include "pack_media.h"
#include "slots.h"
#include "sparse_pack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SDL.h"
#include "SDL_mixer.h"

namespace {

unsigned char black[pack::slots[pack::first_picture].length];
unsigned char white[pack::slots[pack::second_picture].length];
unsigned char idiot[pack::slots[pack::sound].length];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The sound is converted on loading to the format the audio was opened with: the show's own.
    if (SDL_Init(0) != 0 || Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 4096) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string path = fuzz::sparse_pack(data, size);
    FILE *pack_file = open_pack(path.c_str());
    if (!pack_file)
        __builtin_trap();  // the file is there: failing to open it is the harness's fault, not the input's
    // The program's buffers start zero-filled, and a short pack leaves their tails so.
    std::memset(black, 0, sizeof black);
    std::memset(white, 0, sizeof white);
    std::memset(idiot, 0, sizeof idiot);
    read_pack(pack_file, black, white, idiot);

    SDL_Surface *picture_w = load_picture(white, sizeof white);
    SDL_Surface *picture_b = load_picture(black, sizeof black);
    Mix_Chunk *sound = load_sound(idiot, sizeof idiot);
    Mix_FreeChunk(sound);
    SDL_FreeSurface(picture_w);
    SDL_FreeSurface(picture_b);
    return 0;
}
