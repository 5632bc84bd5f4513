// Reading the pack and decoding its media, each medium behind the narrowest guard that keeps a crafted one from
// leading SDL's decoders astray; a medium that fails its guard is absent, as one that does not decode.

#include "pack_media.h"

#include <cstdint>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "media_format.h"
#include "slots.h"

namespace {

// Whether the sound can be handed to the mixer safely. The mixer hands a sound that starts "RIFF" or "WAVE" to
// SDL's WAV loader, and any other kind it knows (AIFF, VOC, Ogg) to loaders that convert whatever rate they
// read just as unguarded; the slot holds a WAV, so any other kind is refused.
// SDL's WAV loader takes as its format the first chunk after the RIFF header that is neither "fact" nor "LIST",
// stepping over them unpadded (chunks start at 8 when "WAVE" comes right after the first four bytes); it reads
// a whole format record from that chunk however short the chunk is, and converts whatever rate and channel
// count it states (safe only within wav::safe_*). What the loader cannot read through to a format, it refuses
// by itself.
bool sound_is_safe(const unsigned char *data, std::size_t size)
{
    using namespace media;
    if (!tagged(data, wav::riff_magic) && !tagged(data, wav::wave_magic))
        return false;
    std::size_t at = tagged(data + wav::riff_size, wav::wave_magic) ? wav::form : wav::chunks;
    while (size - at >= wav::chunk_header_size) {
        const unsigned char *chunk = data + at;
        std::size_t length = get32(chunk + wav::chunk_size);
        std::size_t room = size - at - wav::chunk_header_size;
        if (tagged(chunk, wav::fmt_id)) {
            if (length < wav::fmt_min_size || room < wav::fmt_min_size)
                return false;
            std::uint16_t channels = get16(chunk + wav::chunk_header_size + wav::channels);
            std::uint32_t rate = get32(chunk + wav::chunk_header_size + wav::rate);
            return channels >= wav::safe_channels_min && channels <= wav::safe_channels_max &&
                   rate >= wav::safe_rate_min && rate <= wav::safe_rate_max;
        }
        if ((!tagged(chunk, wav::fact_id) && !tagged(chunk, wav::list_id)) || length > room)
            return true;
        at += wav::chunk_header_size + length;
    }
    return true;
}

}  // namespace

FILE *open_pack(const char *name)
{
#ifdef _WIN32
    return std::fopen(name, "rb");  // Windows opens neither a folder nor a pipe as a file
#else
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // without blocking on a FIFO
    if (fd < 0)
        return NULL;
    struct stat st;
    FILE *pack_file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : NULL;
    if (!pack_file)
        close(fd);
    return pack_file;
#endif
}

void read_pack(FILE *pack_file, unsigned char *black, unsigned char *white, unsigned char *idiot)
{
    std::fseek(pack_file, pack::prefix_length, SEEK_SET);
    std::fread(black, 1, pack::slots[pack::first_picture].length, pack_file);
    std::fread(white, 1, pack::slots[pack::second_picture].length, pack_file);
    std::fread(idiot, 1, pack::slots[pack::sound].length, pack_file);
    std::fclose(pack_file);
}

SDL_Surface *load_picture(unsigned char *data, std::size_t size)
{
    // SDL takes a height of -2^31 as it comes and returns a surface with a negative height and no pixels
    // behind it, which no blit may read.
    SDL_Surface *picture = SDL_LoadBMP_RW(SDL_RWFromMem(data, size), 1);
    if (picture && picture->h < 0) {
        SDL_FreeSurface(picture);
        picture = NULL;
    }
    return picture;
}

Mix_Chunk *load_sound(unsigned char *data, std::size_t size)
{
    return sound_is_safe(data, size) ? Mix_LoadWAV_RW(SDL_RWFromMem(data, size), 1) : NULL;
}
