// Run inside each instance of the show (linked with --post-js): what the page needs to end an instance where it
// stands and let it go, which Emscripten's SDL cannot do by itself.

// The program's sounds are decoded by the instance's audio context, to which SDL passes no error callback: a sound
// that fails to decode leaves the joke silent instead of surfacing as an error on the page.
var openAudioContext = SDL.openAudioContext;
SDL.openAudioContext = function () {
  var opened = !SDL.audioContext;
  openAudioContext();
  if (!opened || !SDL.audioContext) return;
  var context = SDL.audioContext, decode = context.decodeAudioData;
  context.decodeAudioData = function () {
    var decoded = decode.apply(context, arguments);
    decoded.catch(function () {});
    return decoded;
  };
};

// Nothing of what Emscripten's browser helpers set up on their first use (plugins for preloaded files, pointer lock)
// serves the show, and their handlers on the page's document would keep every ended instance alive.
Browser.initted = true;

// SDL resumes its audio context on the page's first key press, click or touch. Its handlers stay on the page's
// document until then, so these are the instance's own, and go with it.
var ending = new AbortController();
autoResumeAudioContext = function (context) {
  ['keydown', 'mousedown', 'touchstart'].forEach(function (kind) {
    [document, Module['canvas']].forEach(function (element) {
      element.addEventListener(kind, function () {
        if (context.state === 'suspended') context.resume();
      }, {once: true, signal: ending.signal});
    });
  });
};

// Ends the show at once, with no farewell: the program's pending wait never returns (Asyncify wakes nothing in an
// aborted instance, and an instance still starting never runs), its sound stops with its audio context, which
// SDL's quitting leaves open, and the page lets go of its handlers.
Module['end'] = function () {
  ABORT = true;
  if (SDL.audioContext) SDL.audioContext.close();
  SDL.audioContext = null;
  window.removeEventListener('unload', SDL.receiveEvent);
  ending.abort();
};
