// drovane: pretends to load for a while, then gives the joke away with a looping sound and two blinking pictures.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SDL.h"
#include "SDL_mixer.h"
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "message_box.h"
#include "pack_media.h"
#include "slots.h"

namespace {

// The media, read straight from the pack; each buffer is exactly as long as its slot.
unsigned char _black[pack::slots[pack::first_picture].length];
unsigned char _white[pack::slots[pack::second_picture].length];
unsigned char _idiot[pack::slots[pack::sound].length];

const char *const pack_name = pack::pack_file;

const int window_width = pack::visible_width;
const int window_height = pack::visible_height;
const int window_bits = 32;

const int audio_rate = 44100;
const Uint16 audio_format = AUDIO_S16LSB;
const int audio_channels = 2;
const int audio_frames = 4096;  // per mixing buffer

const Uint32 loading_pause = 7532;  // ms
const Uint32 blink_period = 650;    // ms

const char box_caption[] = "drovane project";
const char loading_caption[] = "drovane project -- loading...";
const char joke_caption[] = "drovane project -- sorry, it's april fools' day joke! 8)";
const char failure_text[] = "pembrox.dll dynamic loading failed.";
const char farewell_text[] =
    "have a good april fools' day! :)\n"
    "(and, do not tell anyone what it is really)\n"
    "\n"
    "if you interested in drovane, visit #drovane at irc.libera.chat.";

// SDL 1.2's compatibility layer on SDL2 would draw the window through OpenGL, whose software rasterizer costs
// some 90 MB and, under a memory checker, minutes. A window that is only blitted and updated needs none of it:
// these ask SDL2 and the layer for plain surfaces instead, unless the user has chosen otherwise. Classic SDL
// ignores them.
// (The environment keeps the very strings it is given, so they are the program's own, not temporaries.)
char no_framebuffer_acceleration[] = "SDL_FRAMEBUFFER_ACCELERATION=0";
char no_opengl_scaling[] = "SDL12COMPAT_OPENGL_SCALING=0";
char software_renderer[] = "SDL_RENDER_DRIVER=software";
char *const software_window_settings[] = {no_framebuffer_acceleration, no_opengl_scaling, software_renderer};
// Left to choose a driver, classic SDL falls back to libcaca's text terminal when no display can be reached,
// which the program refuses (below). Until then libcaca draws nowhere, so that it neither takes the terminal
// over nor, where there is none, ends the process: its terminal library exits when it finds no terminal.
char caca_nowhere[] = "CACA_DRIVER=null";

// Puts "NAME=value" into the environment, unless NAME is set already.
void set_unless_set(char *setting)
{
    std::string name(setting, std::strchr(setting, '='));
    if (!std::getenv(name.c_str()))
        putenv(setting);
}

void choose_video_settings()
{
    for (char *setting : software_window_settings)
        set_unless_set(setting);
    if (!std::getenv("SDL_VIDEODRIVER"))
        set_unless_set(caca_nowhere);
}

// Video drivers that draw where nobody can see, and what the program says when SDL chose one.
const char *const unseen_video_drivers[] = {"offscreen", "dummy"};
const char unseen_reason[] = "no display can be reached";
// Drivers that draw the window as characters in a text terminal. Classic SDL falls back to them by itself when
// no display can be reached, and the show would then fill the terminal, or whatever standard output goes to:
// they serve only a user who asked for one by name.
const char *const text_video_drivers[] = {"caca", "aalib"};

template <std::size_t count>
bool named_in(const char *name, const char *const (&names)[count])
{
    for (const char *listed : names)
        if (std::strcmp(name, listed) == 0)
            return true;
    return false;
}

// Whether a window drawn by this driver is no window the user could see or close.
bool unseen_video_driver(const char *name)
{
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    bool asked_for = asked && std::strcmp(asked, name) == 0;
    return named_in(name, unseen_video_drivers) || (named_in(name, text_video_drivers) && !asked_for);
}

}  // namespace

#ifdef __EMSCRIPTEN__
// A web page has no window manager: its close button calls this to queue the window's close request.
extern "C" EMSCRIPTEN_KEEPALIVE void drovane_close()
{
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}
#endif

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;

    // Read the media pack from the working directory, skipping its disguise
    FILE *pack_file = open_pack(pack_name);
    if (!pack_file) {
        show_message_box(box_caption, failure_text);
        return 1;
    }
    read_pack(pack_file, _black, _white, _idiot);

    // Open the window and pretend to be loading. Without a window nobody could ever close it, so a video driver
    // that draws where nobody sees is refused as soon as SDL has chosen it, before it draws anything: when no
    // display can be reached, SDL 1.2's compatibility layer falls back to drawing off screen, and classic SDL to a
    // text terminal.
    choose_video_settings();
    SDL_Init(0);
    char video_driver[32] = "";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
        SDL_VideoDriverName(video_driver, sizeof video_driver);
    bool unseen = unseen_video_driver(video_driver);
    SDL_Surface *screen = unseen ? NULL : SDL_SetVideoMode(window_width, window_height, window_bits, SDL_HWSURFACE);
    if (!screen) {
        char reason[256];
        std::snprintf(reason, sizeof reason, "The window could not be opened: %s",
                      unseen ? unseen_reason : SDL_GetError());
        SDL_Quit();
        show_message_box(box_caption, reason);
        return 1;
    }
    SDL_WM_SetCaption(loading_caption, NULL);
    SDL_FillRect(screen, NULL, 0);

    // Decode the pictures, then open the audio and decode the sound; a medium that would lead its decoder
    // astray is absent, like one that does not decode
    SDL_Surface *white = load_picture(_white, sizeof _white);
    SDL_Surface *black = load_picture(_black, sizeof _black);
    Mix_OpenAudio(audio_rate, audio_format, audio_channels, audio_frames);
    Mix_Chunk *sound = load_sound(_idiot, sizeof _idiot);

    // Keep up the pretence, then give the joke away
    SDL_Delay(loading_pause);
    Mix_PlayChannelTimed(-1, sound, -1, -1);
    SDL_WM_SetCaption(joke_caption, NULL);

    // Blink the pictures until the window is closed; keys and clicks are part of the joke and do nothing
    bool running = true;
    Uint32 last = SDL_GetTicks();  // tick of the last redraw
    SDL_Event event;
    while (running) {
#ifdef __EMSCRIPTEN__
        SDL_Delay(0);  // a browser tab draws, plays and takes input only while the program waits
#endif
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                running = false;
        }
        Uint32 now = SDL_GetTicks();
        if (last / blink_period == now / blink_period)
            continue;
        last = SDL_GetTicks();
        SDL_Surface *picture = last / blink_period % 2 == 0 ? white : black;
#ifdef __EMSCRIPTEN__
        if (!picture)
            continue;  // the browser's SDL throws on a missing picture, where the desktop's refuses the blit
#endif
        SDL_BlitSurface(picture, NULL, screen, NULL);
        SDL_UpdateRect(screen, 0, 0, 0, 0);
    }

    // Stop the sound, close the audio, free the pictures and close the window, then say goodbye
    Mix_FreeChunk(sound);
    Mix_CloseAudio();
    SDL_FreeSurface(white);
    SDL_FreeSurface(black);
    SDL_Quit();
    show_message_box(box_caption, farewell_text);
    return 0;
}
