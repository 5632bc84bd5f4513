// sdl-bare: the show with nothing of drovane's own, the baseline of the side-by-side bench. It opens the same
// window and the same audio, pauses and blinks on the same timing in the same never-sleeping loop, but reads
// no pack: its two pictures are one colour each and its sound is silence, all made in memory.
#include <vector>

#include "SDL.h"
#include "SDL_mixer.h"
#include "slots.h"

namespace {

// The show's window, audio and timing, so that the two programs are measured doing the same things.
const int window_width = pack::visible_width;
const int window_height = pack::visible_height;
const int window_bits = 32;
const int audio_rate = 44100;
const Uint16 audio_format = AUDIO_S16LSB;
const int audio_channels = 2;
const int audio_frames = 4096;
const Uint32 loading_pause = 7532;  // ms
const Uint32 blink_period = 650;    // ms

// The shipped pictures' sizes and depth, so that each blink converts as many pixels as the show's does.
const int picture_bits = 8;
const Uint8 picture_grey[2] = {0x20, 0xe0};

const char loading_caption[] = "sdl-bare -- loading...";
const char joke_caption[] = "sdl-bare -- showing";

// A one-colour 8-bit picture.
SDL_Surface *make_picture(int which)
{
    const pack::picture_size size = pack::slot_picture[which];
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, size.width, size.height, picture_bits, 0, 0, 0, 0);
    if (!s)
        return NULL;
    SDL_Color grey = {picture_grey[which], picture_grey[which], picture_grey[which], 0};
    SDL_SetColors(s, &grey, 0, 1);
    SDL_FillRect(s, NULL, 0);
    return s;
}

}  // namespace

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;

    // Open the window and pretend to be loading
    SDL_Init(0);
    SDL_Surface *screen = SDL_SetVideoMode(window_width, window_height, window_bits, SDL_HWSURFACE);
    if (!screen) {
        SDL_Quit();
        return 1;
    }
    SDL_WM_SetCaption(loading_caption, NULL);
    SDL_FillRect(screen, NULL, 0);

    // Make the pictures, open the audio and make a second of silence to loop
    SDL_Surface *white = make_picture(0);
    SDL_Surface *black = make_picture(1);
    Mix_OpenAudio(audio_rate, audio_format, audio_channels, audio_frames);
    std::vector<Uint8> silence(audio_rate * audio_channels * 2);
    Mix_Chunk *sound = Mix_QuickLoad_RAW(silence.data(), Uint32(silence.size()));

    // Keep up the pretence, then start the sound and the blinking
    SDL_Delay(loading_pause);
    Mix_PlayChannelTimed(-1, sound, -1, -1);
    SDL_WM_SetCaption(joke_caption, NULL);

    bool running = true;
    Uint32 last = SDL_GetTicks();
    SDL_Event event;
    while (running) {
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                running = false;
        }
        Uint32 now = SDL_GetTicks();
        if (last / blink_period == now / blink_period)
            continue;
        last = SDL_GetTicks();
        SDL_BlitSurface(last / blink_period % 2 == 0 ? white : black, NULL, screen, NULL);
        SDL_UpdateRect(screen, 0, 0, 0, 0);
    }

    // Release in reverse order
    Mix_FreeChunk(sound);
    Mix_CloseAudio();
    SDL_FreeSurface(black);
    SDL_FreeSurface(white);
    SDL_Quit();
    return 0;
}
