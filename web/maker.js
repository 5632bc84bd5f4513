// The maker: two pictures and a sound, chosen or dropped, become a pack that the show plays at once and that the
// user takes away, alone or in a Windows zip. All that takes time (decoding, fit's core, the zips) is the worker's,
// so that this thread stays free for the show and the page; only a sound the worker cannot decode is decoded here,
// since only a page has an audio context.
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
    maker.hidden = !maker.hidden;
    toggle.setAttribute('aria-expanded', String(!maker.hidden));
    document.body.classList.toggle('maker-open', !maker.hidden);
  });

  const worker = new Worker('maker-worker.js');

  // ---- what each slot says

  function say(slot, problem, notes) {
    slot.says.replaceChildren(...(problem ? [problem] : notes.map(n => 'note: ' + n)).map(line => {
      const p = document.createElement('p');
      p.textContent = line;
      return p;
    }));
    slot.box.classList.toggle('refused', Boolean(problem));
  }

  // A time as fit's --start takes it, "12.5" or "1:02.5", in seconds; NaN for anything else
  function parseTime(text) {
    const match = /^(?:(\d+):)?(\d*)(?:\.(\d*))?$/.exec(text);
    if (!match || match[2].length + (match[3] || '').length === 0) return NaN;
    const seconds = Number((match[2] || '0') + '.' + (match[3] || '0'));
    if (match[1] !== undefined && seconds >= 60) return NaN;
    return (match[1] === undefined ? 0 : 60 * Number(match[1])) + seconds;
  }

  // A length for people, to a tenth of a second, as fit says it: "12.5 s", or from a minute on "1:02.5"
  function timeText(seconds) {
    const tenths = Math.round(seconds * 10);
    if (tenths < 600) return (tenths / 10).toFixed(1) + ' s';
    const minutes = Math.floor(tenths / 600), rest = (tenths % 600) / 10;
    return `${minutes}:${rest < 10 ? '0' : ''}${rest.toFixed(1)}`;
  }

  // ---- decoding a sound at its own rate

  // The browser's decoders work at rates within these (Web Audio's own range); a rate beyond them is decoded
  // at the nearest, and fit, which takes a wider range, resamples it from there
  const DECODED_RATES = [3000, 768000];
  const FALLBACK_RATE = 48000;

  // A sound at the rate its header gives (`form`, as the sound's worker read it), so that the samples reach fit
  // as the command line's decoder reads them, and fit alone resamples them
  async function decodeSound(file, form) {
    const bytes = await file.arrayBuffer();
    const rate = Math.min(Math.max(form.rate || FALLBACK_RATE, DECODED_RATES[0]), DECODED_RATES[1]);
    const decoded = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes);
    decoded.bits = form.bits;
    return decoded;
  }

  // ---- choosing

  let choices = 0;
  async function choose(slot, file) {
    slot.file = file;
    slot.problem = '';
    slot.sound = null;
    slot.shown.replaceChildren();
    say(slot, '', []);
    if (!file) return changed();
    slot.box.classList.add('examining');
    changed();  // what was made or refused before is so no longer
    slot.choice = ++choices;
    worker.postMessage({kind: 'examine', slot: slots.indexOf(slot), choice: slot.choice, file,
                        how: form.elements.fit.value, background: form.elements.background.value});
    const examined = await new Promise(resolve => { slot.examined = resolve; });
    let problem = examined.problem, decoded = null;
    if (slot === sound) {
      try {
        // the worker's decoding, or where it has none for this kind, the page's
        if (examined.seconds === null) decoded = await decodeSound(file, examined.form);
      } catch (error) {
        problem = 'not a sound this browser plays, or a corrupt one: ' + (error.message || error.name);
      }
    }
    if (slot.file !== file) return;  // chosen again meanwhile
    slot.problem = problem;
    slot.sound = decoded;
    if (!problem && slot === sound) {
      slot.shown.textContent = timeText(decoded ? decoded.duration : examined.seconds);
    } else if (!problem) {
      const thumb = document.createElement('img');
      thumb.decoding = 'async';
      thumb.alt = file.name;
      thumb.src = URL.createObjectURL(file);
      thumb.onload = thumb.onerror = () => URL.revokeObjectURL(thumb.src);
      slot.shown.append(thumb);
    }
    slot.box.classList.remove('examining');
    say(slot, slot.problem, []);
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

  // ---- making: whenever the slots or the options change, the latest choice is made once the worker is free

  let made = null, job = 0, making = false, wanted = false;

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

  function changed() {
    offer(null);
    const start = parseTime(form.elements.start.value.trim());
    startSays.textContent = Number.isNaN(start)
      ? '--start takes seconds, as 12.5, or minutes and seconds, as 1:02.5, found ' + form.elements.start.value
      : '';
    const ready = slots.every(s => s.file && !s.problem && !s.box.classList.contains('examining'));
    maker.dataset.state = ready && !startSays.textContent ? 'making' : slots.some(s => s.problem) ? 'refused' : 'waiting';
    status.textContent = maker.dataset.state === 'refused' ? 'Refused: see beside each slot.' : '';
    if (maker.dataset.state !== 'making') return;
    wanted = true;
    if (!making) makeLatest();
  }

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

  async function makeLatest() {
    wanted = false;
    // A slot chosen again while the last pack was made is made once it is examined
    if (!slots.every(s => s.file && !s.problem && !s.box.classList.contains('examining'))) return;
    making = true;
    job++;
    // The choice as it stands now: it may change while the samples are copied, and is then made again
    const decoded = sound.sound;
    const message = {
      kind: 'make', id: job,
      pictures: [first.file, second.file],
      choices: slots.map(s => s.choice),
      names: slots.map(s => s.file.name),
      sound: decoded ? {rate: decoded.sampleRate, bits: decoded.bits} : {file: sound.file},
      how: form.elements.fit.value, background: form.elements.background.value,
      start: parseTime(form.elements.start.value.trim()),
      zips: zipLinks.filter(l => l.dataset.published).map(l => l.dataset.name),
    };
    progress.hidden = false;
    progress.value = 0;
    status.textContent = 'Making the pack…';
    if (decoded) message.sound.channels = await samplesOf(decoded);
    worker.postMessage(message, decoded ? message.sound.channels.map(c => c.buffer) : []);
  }

  worker.onmessage = ({data}) => {
    if (data.kind === 'examined') {
      if (slots[data.slot].choice === data.choice) slots[data.slot].examined(data);
    } else if (data.kind === 'progress' && data.job === job) {
      progress.max = data.of;
      progress.value = data.done;
    } else if (data.kind === 'made') {
      making = false;
      if (wanted) return makeLatest();  // the choice changed while this was made
      if (maker.dataset.state !== 'making') return;  // and is no longer one to make
      progress.hidden = true;
      data.reports.forEach((report, slot) => { if (report) say(slots[slot], report.problem, report.notes); });
      const refused = data.reports.some(r => r && r.problem) || !data.pack;
      maker.dataset.state = refused ? 'refused' : 'made';
      status.textContent = refused ? ['Refused: see beside each slot.', ...data.problems].join('\n')
                                   : 'Made. Play it, or take it away.';
      offer(refused ? null : {bytes: data.pack, zips: data.zips});
    }
  };

  play.addEventListener('click', async () => {
    if (!made) return;
    play.disabled = true;
    await window.drovane.play(made.bytes);
    play.disabled = !made;
  });
})();
