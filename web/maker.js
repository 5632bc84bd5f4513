// The maker: two pictures and a sound, chosen or dropped, become a pack that the show plays at once and that the
// user takes away, alone or in a Windows zip. Each slot's file goes to a worker of its own (maker-worker.js), which
// fits it with drovane-pack fit's own code, so that the three are fitted at once and this thread stays free for
// the show and the page; it decodes nothing that fit reads. Only a sound of a kind fit does not read is decoded
// here, since only a page has an audio context.
'use strict';
(function () {
  const maker = document.getElementById('maker');
  const toggle = document.getElementById('maker-toggle');
  const form = document.getElementById('maker-form');
  const progress = document.getElementById('maker-progress');
  const status = document.getElementById('maker-status');
  const play = document.getElementById('maker-play');
  const packLink = document.getElementById('download-pack');
  const pageLink = document.getElementById('download-page');
  const zipLinks = [...document.querySelectorAll('[data-zip]')];
  const slots = ['first', 'second', 'sound'].map(name => {
    const input = form.elements[name];
    const box = input.closest('.slot');
    return {name, input, box, says: box.querySelector('.says'), shown: box.querySelector('.shown'),
            file: null, problem: '', sound: null};
  });
  const [first, second, sound] = slots;
  // From disk the browser starts no worker, and the page says how to serve it instead
  if (location.protocol === 'file:') return;
  toggle.hidden = false;
  const startSays = document.getElementById('start-says');

  // The published Windows zips are named for the program's version; a link is offered for each one there is
  const version = maker.dataset.version;
  for (const link of zipLinks) {
    link.dataset.name = `drovane-${version}-${link.dataset.zip}.zip`;
    link.download = link.dataset.name;
    fetch(link.dataset.name, {method: 'HEAD', cache: 'no-cache'})
      .then(response => { link.dataset.published = response.ok ? 'yes' : ''; })
      .catch(() => { link.dataset.published = ''; });
  }

  toggle.addEventListener('click', () => {
    if (maker.hidden) startWorkers();
    maker.hidden = !maker.hidden;
    toggle.setAttribute('aria-expanded', String(!maker.hidden));
    document.body.classList.toggle('maker-open', !maker.hidden);
  });

  // One worker for each slot, each running fit's module, so that the three are fitted at once; started when the
  // maker is first opened, not with the page, so that compiling the module does not delay the show's first
  // frames. Each request carries a number, and its answer the same.
  let workers = null;
  const answers = new Map();
  let requests = 0;
  function startWorkers() {
    if (workers) return workers;
    workers = slots.map(() => new Worker('maker-worker.js'));
    for (const worker of workers) {
      worker.onmessage = ({data}) => {
        answers.get(data.id)(data);
        answers.delete(data.id);
      };
    }
    // Each first fits a made-up medium of its slot while the user chooses, so that the user's files meet fit's
    // code optimised (once all have, the maker says so: what the benchmark waits for)
    Promise.all(slots.map((slot, index) => ask(index, {kind: 'practise', slot: index, sound: slot === sound,
                                                      options: options()})))
      .then(() => { maker.dataset.workers = 'ready'; });
    return workers;
  }
  const ask = (index, message, transfer = []) => new Promise(resolve => {
    answers.set(++requests, resolve);
    startWorkers()[index].postMessage({...message, id: requests}, transfer);
  });

  // ---- what each slot says

  function say(slot, problem, notes) {
    slot.says.replaceChildren(...(problem ? [problem] : notes.map(n => 'note: ' + n)).map(line => {
      const p = document.createElement('p');
      p.textContent = line;
      return p;
    }));
    slot.box.classList.toggle('refused', Boolean(problem));
  }

  // fit's options as the form holds them, for the module, which checks them and words its notes as the page
  // labels its controls
  const options = () => ({fit: form.elements.fit.value, background: form.elements.background.value,
                          start: form.elements.start.value.trim(), words: 'page'});

  // ---- a sound of a kind fit does not read, decoded by the page

  // The sound kinds that fit does not read and the browser does, by the type the browser gives the file; the page
  // decodes them at this rate, and fit resamples them from there
  const BROWSER_SOUNDS = ['audio/aac', 'audio/mp4', 'audio/x-m4a', 'audio/m4a'];
  const DECODED_RATE = 48000;

  // A long sound is tens of megabytes of samples: they go to the worker copied a slice per task, each slice small
  // enough to leave the page's thread free between them, and the copies are handed over, not copied again
  const COPIED_FRAMES = 1 << 20;
  const nextTask = () => globalThis.scheduler && scheduler.yield ? scheduler.yield()
                                                                 : new Promise(resolve => setTimeout(resolve));

  async function samplesOf(decoded) {
    const channels = [];
    for (let c = 0; c < decoded.numberOfChannels; c++) {
      const samples = new Float32Array(decoded.length);
      for (let at = 0; at < decoded.length; at += COPIED_FRAMES) {
        await nextTask();
        decoded.copyFromChannel(samples.subarray(at, at + COPIED_FRAMES), c, at);
      }
      channels.push(samples);
    }
    return channels;
  }

  async function browserSound(slot, index, chosen) {
    try {
      slot.decoded = slot.decoded || await new OfflineAudioContext(1, 1, DECODED_RATE)
        .decodeAudioData(await slot.file.arrayBuffer());
    } catch (error) {
      return {kind: 'fitted', medium: {bytes: new Uint8Array(0), misused: false, notes: [],
                                       problem: 'not a sound this browser plays, or a corrupt one: ' +
                                                (error.message || error.name)}};
    }
    const channels = await samplesOf(slot.decoded);
    return ask(index, {kind: 'samples', channels, rate: slot.decoded.sampleRate, options: chosen},
               channels.map(c => c.buffer));
  }

  // ---- fitting: each slot's file in its own worker, as soon as it is chosen and again when an option it depends
  // on changes; making asks for the same and waits for what has started

  function fitting(slot) {
    const chosen = options(), index = slots.indexOf(slot);
    const key = slot === sound ? chosen.start : `${chosen.fit} ${chosen.background}`;
    if (slot.fitted && slot.fitted.file === slot.file && slot.fitted.key === key) return slot.fitted.medium;
    const answer = slot !== sound ? ask(index, {kind: 'picture', file: slot.file, slot: index, options: chosen})
      : BROWSER_SOUNDS.includes(slot.file.type) ? browserSound(slot, index, chosen)
      : ask(index, {kind: 'sound', file: slot.file, options: chosen});
    slot.fitted = {file: slot.file, key, medium: answer.then(a => a.medium)};
    return slot.fitted.medium;
  }

  // ---- choosing

  // A thumbnail of the picture: the browser's where it shows the kind, else fit's own reading of it (TIFF, TGA)
  const THUMBNAIL_SIDE = 160;
  function showPicture(slot, file) {
    const thumb = document.createElement('img');
    thumb.decoding = 'async';
    thumb.alt = file.name;
    thumb.src = URL.createObjectURL(file);
    thumb.onload = () => URL.revokeObjectURL(thumb.src);
    thumb.onerror = async () => {
      URL.revokeObjectURL(thumb.src);
      const shown = await ask(slots.indexOf(slot), {kind: 'thumbnail', file, side: THUMBNAIL_SIDE});
      if (!shown.pixels || slot.file !== file) return;
      const canvas = document.createElement('canvas');
      canvas.width = shown.width;
      canvas.height = shown.height;
      canvas.getContext('2d').putImageData(
        new ImageData(new Uint8ClampedArray(shown.pixels.buffer), shown.width, shown.height), 0, 0);
      thumb.replaceWith(canvas);
    };
    slot.shown.append(thumb);
  }

  async function choose(slot, file) {
    slot.file = file;
    slot.decoded = null;
    slot.shown.replaceChildren();
    say(slot, '', []);
    slot.box.classList.toggle('examining', Boolean(file));
    if (file && slot === sound) slot.shown.textContent = file.name;
    else if (file) showPicture(slot, file);
    changed();
  }

  for (const slot of slots) {
    slot.input.addEventListener('change', () => choose(slot, slot.input.files[0] || null));
    slot.box.addEventListener('dragover', event => {
      event.preventDefault();
      slot.box.classList.add('dropping');
    });
    slot.box.addEventListener('dragleave', () => slot.box.classList.remove('dropping'));
    slot.box.addEventListener('drop', event => {
      event.preventDefault();
      slot.box.classList.remove('dropping');
      if (!event.dataTransfer.files.length) return;
      slot.input.files = event.dataTransfer.files;
      choose(slot, slot.input.files[0]);
    });
  }
  form.addEventListener('input', event => { if (!event.target.files) changed(); });
  form.addEventListener('submit', event => event.preventDefault());

  // ---- making: whenever the slots or the options change, the latest choice is made; what an older one asked
  // for is kept where the latest needs it too

  let made = null, job = 0;

  // The joke as one page: the site's template, fetched once, with the pack filled in (onePage, one-page.js)
  let onePageTemplate = null;
  async function onePageOf(pack) {
    onePageTemplate = onePageTemplate || fetch('one-page.html').then(response => {
      if (!response.ok) throw new Error(`one-page.html: ${response.status}`);
      return response.arrayBuffer();
    });
    return new Blob(onePage.fill(new Uint8Array(await onePageTemplate), pack), {type: 'text/html'});
  }

  function offer(pack) {
    if (pageLink.href) URL.revokeObjectURL(pageLink.href);
    pageLink.removeAttribute('href');
    pageLink.hidden = true;
    if (pack) {
      onePageOf(pack.bytes).then(page => {
        if (made !== pack) return;  // made again meanwhile
        pageLink.href = URL.createObjectURL(page);
        pageLink.hidden = false;
      }, error => { status.textContent += '\nNo page to download: ' + error.message; });
    }
    if (packLink.href) URL.revokeObjectURL(packLink.href);
    for (const link of zipLinks) {
      if (link.href) URL.revokeObjectURL(link.href);
      link.removeAttribute('href');
      link.hidden = true;
    }
    made = pack;
    packLink.hidden = play.disabled = !pack;
    if (pack) packLink.href = URL.createObjectURL(new Blob([pack.bytes], {type: 'application/octet-stream'}));
    else packLink.removeAttribute('href');
    for (const zip of pack ? pack.zips : []) {
      const link = zipLinks.find(l => l.dataset.name === zip.name);
      link.href = URL.createObjectURL(new Blob([zip.bytes], {type: 'application/zip'}));
      link.hidden = false;
    }
  }

  // What is wrong with the options, asked once for each change of them: choosing a file changes none
  let asked = {key: null, problem: null};
  function optionsProblem(chosen) {
    const key = JSON.stringify(chosen);
    if (asked.key !== key) {
      asked = {key, problem: ask(slots.indexOf(sound), {kind: 'problem', options: chosen}).then(a => a.problem)};
    }
    return asked.problem;
  }

  async function changed() {
    offer(null);
    maker.dataset.state = 'waiting';  // what was made or refused before is so no longer
    const mine = ++job, chosen = options();
    const problem = await optionsProblem(chosen);
    if (mine !== job) return;  // changed again meanwhile
    startSays.textContent = problem;
    // Each chosen file is fitted at once, and says why it is refused as soon as that is known; what fitting
    // changed, once the pack is made
    const media = slots.map(slot => slot.file && !problem ? fitting(slot) : null);
    slots.forEach((slot, n) => {
      if (!media[n]) return slot.box.classList.remove('examining');
      const file = slot.file;
      media[n].then(medium => {
        if (slot.file !== file) return;
        slot.box.classList.remove('examining');
        say(slot, medium.problem, []);
      });
    });
    if (problem || !media.every(Boolean)) {
      maker.dataset.state = 'waiting';
      status.textContent = '';
      progress.hidden = true;
      return;
    }

    maker.dataset.state = 'making';
    status.textContent = 'Making the pack…';
    progress.hidden = false;
    progress.max = slots.length + 1;
    progress.value = 0;
    for (const medium of media) medium.then(() => { if (mine === job) progress.value++; });
    const fitted = await Promise.all(media);
    if (mine !== job) return;
    if (fitted.some(m => m.problem)) {
      maker.dataset.state = 'refused';
      status.textContent = 'Refused: see beside each slot.';
      progress.hidden = true;
      return;
    }
    const assembled = await ask(0, {
      kind: 'assemble',
      media: fitted.map((m, n) => ({name: slots[n].file.name, bytes: m.bytes})),
      zips: zipLinks.filter(l => l.dataset.published).map(l => l.dataset.name),
    });
    if (mine !== job) return;
    progress.hidden = true;
    const refused = !assembled.pack;
    maker.dataset.state = refused ? 'refused' : 'made';
    status.textContent = refused ? ['Refused: see beside each slot.', ...assembled.problems].join('\n')
                                 : 'Made. Play it, or take it away.';
    if (!refused) fitted.forEach((medium, n) => say(slots[n], '', medium.notes));
    offer(refused ? null : {bytes: assembled.pack, zips: assembled.zips});
  }

  play.addEventListener('click', async () => {
    if (!made) return;
    play.disabled = true;
    await window.drovane.play(made.bytes);
    play.disabled = !made;
  });
})();
