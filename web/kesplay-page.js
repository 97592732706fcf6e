// The web page around kesplay's WebAssembly build: the movie in, the canvas, the keys, the
// sound through an audio worklet, pause and full screen, and the result for automated checks.
//
// Address options: movie=URL plays that movie; clock=sim and keys=WORDS (KESPC_CLOCK and
// KESPC_KEYS); quiet=1 plays with /q; tap=S keeps the first S seconds of what reaches the audio
// output (window.kesplayTap). window.kesplayFirstPictureMs is the page's time of its first
// picture, from the page's start. When the program ends, window.kesplayResult holds its exit code,
// its console text and the SHA-256 of its screen and sound recordings, and the title says
// "kesplay: exit N".
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const canvas = document.getElementById('screen');
  const context2d = canvas.getContext('2d');
  const statusLine = document.getElementById('status');
  const pauseButton = document.getElementById('pause');
  const stage = document.getElementById('stage');
  let running = false;

  function setStatus(text) { statusLine.textContent = text; }

  // ---- SHA-256, for pages served where the browser's own digest is not offered ----
  const K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]);
  function sha256Hex(bytes) {
    const length = bytes.length;
    const padded = new Uint8Array(((length + 9 + 63) >> 6) << 6);
    padded.set(bytes);
    padded[length] = 0x80;
    const view = new DataView(padded.buffer);
    view.setUint32(padded.length - 8, Math.floor(length / 0x20000000));
    view.setUint32(padded.length - 4, (length << 3) >>> 0);
    const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
    const w = new Uint32Array(64);
    const rotr = (x, n) => (x >>> n) | (x << (32 - n));
    for (let at = 0; at < padded.length; at += 64) {
      for (let i = 0; i < 16; i++) w[i] = view.getUint32(at + i * 4);
      for (let i = 16; i < 64; i++) {
        const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
        const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
        w[i] = (w[i - 16] + s0 + w[i - 7] + s1) >>> 0;
      }
      let [a, b, c, d, e, f, g, k] = h;
      for (let i = 0; i < 64; i++) {
        const t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    K[i] + w[i]) >>> 0;
        const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
        k = g; g = f; f = e; e = (d + t1) >>> 0; d = c; c = b; b = a; a = (t1 + t2) >>> 0;
      }
      h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
    }
    return Array.from(h, x => x.toString(16).padStart(8, '0')).join('');
  }

  // A quick fingerprint of a screen's cells, to tell screens apart when timing them.
  function fingerprint(bytes) {
    let hash = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193);
    return hash >>> 0;
  }

  // ---- Keys: the page's keys as the keystroke words of KESPC_KEYS ----
  const namedKeys = {
    Enter: 'Enter', Escape: 'Esc', ' ': 'Space', Tab: 'Tab', Backspace: 'Backspace',
    ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  };
  for (let n = 1; n <= 10; n++) namedKeys['F' + n] = 'F' + n;
  const typedKeys = [];

  function keyWord(event) {
    if (event.metaKey || event.altKey) return null;
    if (event.ctrlKey) return event.key === 'c' || event.key === 'C' ? 'Ctrl-C' : null;
    if (namedKeys[event.key]) return namedKeys[event.key];
    if (event.key.length === 1 && event.key >= ' ' && event.key <= '~') return event.key;
    return null;
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }

  document.addEventListener('keydown', event => {
    if (event.altKey && event.key === 'Enter') {
      toggleFullScreen();
      event.preventDefault();
      return;
    }
    if (!running) return;
    const word = keyWord(event);
    if (!word) return;
    typedKeys.push(word);
    event.preventDefault();
    // A key is a user gesture: sound the page could not start before may start now.
    if (audio.context && audio.context.state === 'suspended' && !paused) audio.context.resume();
    wakeAll();
  });
  // The monitor's 4:3, whatever the adapter's raster: the largest such box the stage holds.
  function fitScreen() {
    const unit = Math.min(stage.clientWidth / 4, stage.clientHeight / 3);
    canvas.style.width = Math.floor(unit * 4) + 'px';
    canvas.style.height = Math.floor(unit * 3) + 'px';
  }
  window.addEventListener('resize', fitScreen);
  document.addEventListener('fullscreenchange', fitScreen);
  fitScreen();
  canvas.addEventListener('click', toggleFullScreen);
  document.getElementById('full').addEventListener('click', toggleFullScreen);

  // ---- Waiting: the program's pauses hand the page its event loop ----
  const waiters = new Set();
  let paused = false;

  function wakeAll() {
    for (const wake of Array.from(waiters)) wake();
  }

  function wait(milliseconds, wakeUp) {
    let timer = 0;
    const finish = () => {
      if (paused) return;
      waiters.delete(finish);
      clearTimeout(timer);
      wakeUp();
    };
    waiters.add(finish);
    if (milliseconds <= 0 || document.hidden || audio.context) {
      // With sound the worklet's reports wake the program; a hidden page has no frames.
      timer = setTimeout(finish, Math.max(0, milliseconds));
    } else {
      // Quiet, the page's frames pace the machine.
      requestAnimationFrame(finish);
    }
  }

  pauseButton.addEventListener('click', () => {
    paused = !paused;
    pauseButton.textContent = paused ? 'Resume' : 'Pause';
    if (audio.context) paused ? audio.context.suspend() : audio.context.resume();
    if (!paused) {
      // The span of the pause is not the machine's time.
      if (program) program._kes_page_resumed();
      wakeAll();
    }
  });

  // ---- Sound: device frames through an audio worklet ----
  const tapSeconds = Number(params.get('tap') || 0);
  const audio = {
    context: null, node: null, rate: 48000, pending: [],
    reported: 0, reportedAt: 0, position: 0, writes: [], taps: [],
  };

  function audioStart(rate) {
    if (audio.context && Math.abs(audio.rate - rate) < 1e-6) return;
    const firstFrame = Math.ceil(audioPosition());
    // A new rate is a new output, going on from the frame reached; what the old one had not
    // played yet is dropped (the tap keeps only the last output's sound).
    if (audio.context) audio.context.close();
    let context;
    try {
      context = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
    } catch (error) {
      context = new AudioContext({ sampleRate: Math.round(rate), latencyHint: 'interactive' });
    }
    audio.context = context;
    audio.rate = rate;
    audio.node = null;
    audio.reported = firstFrame;
    audio.reportedAt = performance.now();
    audio.position = firstFrame;
    context.audioWorklet.addModule('kesplay-worklet.js').then(() => {
      if (audio.context !== context) return;
      const node = new AudioWorkletNode(context, 'kesplay-output', {
        numberOfInputs: 0, outputChannelCount: [2],
        processorOptions: { firstFrame, tapFrames: Math.round(tapSeconds * context.sampleRate) },
      });
      node.port.onmessage = event => {
        const message = event.data;
        if (message.type === 'played') {
          audio.reported = message.frame;
          audio.reportedAt = performance.now();
          wakeAll();
        } else if (message.type === 'tap' && message.samples) {
          audio.taps.push(message.samples);
        }
      };
      node.connect(context.destination);
      audio.node = node;
      for (const message of audio.pending) node.port.postMessage(message, [message.left.buffer, message.right.buffer]);
      audio.pending = [];
      if (context.state === 'suspended' && !paused) {
        context.resume();
        setStatus('Press a key or click the page to hear the sound.');
      }
    });
  }
  document.addEventListener('click', () => {
    if (audio.context && audio.context.state === 'suspended' && !paused) audio.context.resume();
  });

  function audioWrite(firstFrame, pointer, frames, firstTimeNs, periodNs) {
    const samples = new Int16Array(program.HEAP16.buffer, pointer, frames * 2);
    const left = new Float32Array(frames), right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      left[i] = samples[2 * i] / 32768;
      right[i] = samples[2 * i + 1] / 32768;
    }
    audio.writes.push({ first: firstFrame, frames, firstTimeNs, periodNs });
    const message = { type: 'samples', first: firstFrame, left, right };
    if (audio.node) audio.node.port.postMessage(message, [left.buffer, right.buffer]);
    else audio.pending.push(message);
  }

  // The frame being handed to the output: the worklet's last report, moved on by the clock
  // since then at the output's rate, but never past two reports' worth.
  function audioPosition() {
    if (!audio.context || !audio.node || audio.context.state !== 'running') return audio.position;
    const since = (performance.now() - audio.reportedAt) / 1000 * audio.context.sampleRate;
    const estimate = audio.reported + Math.min(Math.max(since, 0), 512);
    audio.position = Math.max(audio.position, estimate);
    return audio.position;
  }

  function audioOutputDelay() {
    if (!audio.context) return 0;
    const seconds = (audio.context.baseLatency || 0) + (audio.context.outputLatency || 0);
    return seconds * audio.context.sampleRate + 128;
  }

  // The machine time of the sound heard now, from the frames written and where the output is.
  function heardMachineTime() {
    if (!audio.context || !audio.node) return null;
    const frame = audioPosition() - audioOutputDelay();
    for (let i = audio.writes.length - 1; i >= 0; i--) {
      const write = audio.writes[i];
      if (frame >= write.first) {
        if (frame >= write.first + write.frames + 1) return null;
        return write.firstTimeNs + (frame - write.first) * write.periodNs;
      }
    }
    return null;
  }

  // ---- The screen ----
  let image = null;
  let firstPictureMs = null;
  const shownScreens = [];

  function showPicture(pointer, width, height, cellsPointer, cellBytes) {
    if (canvas.width !== width || canvas.height !== height || !image) {
      canvas.width = width;
      canvas.height = height;
      image = context2d.createImageData(width, height);
    }
    const rgb = program.HEAPU8.subarray(pointer, pointer + width * height * 3);
    const rgba = image.data;
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      rgba[j] = rgb[i]; rgba[j + 1] = rgb[i + 1]; rgba[j + 2] = rgb[i + 2]; rgba[j + 3] = 255;
    }
    context2d.putImageData(image, 0, 0);
    if (firstPictureMs === null) window.kesplayFirstPictureMs = firstPictureMs = performance.now();
    shownScreens.push({
      cells: fingerprint(program.HEAPU8.subarray(cellsPointer, cellsPointer + cellBytes)),
      heard: heardMachineTime(),
    });
  }

  // ---- The console ----
  let consoleBytes = [];
  let errorText = '';

  // ---- After the program: the recordings' hashes and the pictures' lateness ----
  function readScreenRecords(bytes) {
    const records = [];
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let at = 0; at + 11 <= bytes.length;) {
      const time = view.getUint32(at, true) + view.getUint32(at + 4, true) * 4294967296;
      const size = bytes[at + 9] * bytes[at + 10] * 2;
      records.push({ time, cells: fingerprint(bytes.subarray(at + 11, at + 11 + size)) });
      at += 11 + size;
    }
    return records;
  }

  // How late each new screen reached the canvas after its own sound was heard, in ms: each
  // screen drawn is found in the recording, in order, and its machine time set against the
  // machine time of the sound at the output when it was drawn.
  function lateness(records) {
    const late = [];
    let next = 0;
    let last = null;
    for (const shown of shownScreens) {
      if (shown.cells === last) continue;
      last = shown.cells;
      let index = next;
      while (index < records.length && records[index].cells !== shown.cells) index++;
      if (index === records.length) continue;
      next = index + 1;
      // A screen shown before any sound was heard has no sound to be timed against.
      if (shown.heard !== null) late.push((shown.heard - records[index].time) / 1e6);
    }
    if (late.length === 0) return null;
    const sorted = late.slice().sort((a, b) => a - b);
    const at = q => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const magnitudes = late.map(Math.abs).sort((a, b) => a - b);
    return {
      count: late.length, p95Ms: at(0.95), maxMs: sorted[sorted.length - 1], minMs: sorted[0],
      p95AbsMs: magnitudes[Math.min(magnitudes.length - 1, Math.floor(0.95 * magnitudes.length))],
    };
  }

  function collectTap() {
    if (!audio.node || tapSeconds <= 0) return Promise.resolve();
    return new Promise(resolve => {
      const node = audio.node;
      const previous = node.port.onmessage;
      node.port.onmessage = event => {
        previous(event);
        if (event.data.type === 'tap') resolve();
      };
      node.port.postMessage({ type: 'tap' });
      setTimeout(resolve, 2000);
    });
  }

  let program = null;
  let startedMs = 0;

  async function programEnded(code) {
    const endedMs = performance.now();
    const fs = program.FS;
    const read = path => { try { return fs.readFile(path); } catch (e) { return null; } };
    const screenBytes = read('/rec/screen.bin');
    const soundFiles = [];
    for (let n = 1; ; n++) {
      const bytes = read('/rec/audio-' + n + '.wav');
      if (!bytes) break;
      soundFiles.push(bytes);
    }
    let total = 0;
    for (const bytes of soundFiles) total += bytes.length;
    const allSound = new Uint8Array(total);
    for (let at = 0, n = 0; n < soundFiles.length; at += soundFiles[n].length, n++) allSound.set(soundFiles[n], at);
    await collectTap();
    if (audio.taps.length) {
      const length = audio.taps.reduce((sum, t) => sum + t.length, 0);
      const bytes = new Uint8Array(length);
      let at = 0;
      for (const tap of audio.taps) {
        for (let i = 0; i < tap.length; i++) bytes[at++] = Math.round(tap[i] * 128 + 128);
      }
      let text = '';
      for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
      window.kesplayTap = { rate: audio.context.sampleRate, samples: btoa(text) };
    }
    window.kesplayResult = {
      exitCode: code,
      console: String.fromCharCode.apply(null, consoleBytes),
      screens: screenBytes ? sha256Hex(screenBytes) : null,
      sound: soundFiles.length ? sha256Hex(allSound) : null,
      sounds: soundFiles.map(sha256Hex),
      stderr: errorText,
      firstPictureMs,
      runMs: endedMs - startedMs,
      lateness: screenBytes ? lateness(readScreenRecords(screenBytes)) : null,
    };
    if (audio.context) audio.context.close();
    running = false;
    pauseButton.disabled = true;
    document.title = 'kesplay: exit ' + code;
    setStatus('kesplay ended (exit ' + code + ')' + (errorText ? ': ' + errorText.trim() : '') +
              '. Drop or open another movie to play it.');
  }

  const page = {
    showPicture,
    consoleText(pointer, length) {
      const bytes = program.HEAPU8.subarray(pointer, pointer + length);
      for (let i = 0; i < bytes.length; i++) consoleBytes.push(bytes[i]);
    },
    takeKey(pointer, capacity) {
      if (typedKeys.length === 0) return 0;
      const word = typedKeys.shift();
      program.stringToUTF8(word, pointer, capacity);
      return word.length;
    },
    audioStart, audioWrite, audioPosition, audioOutputDelay, wait, programEnded,
  };

  // ---- Starting a movie ----
  function safeName(name) {
    const cleaned = name.replace(/[^A-Za-z0-9._ ~-]/g, '_').replace(/^\.+/, '');
    return cleaned || 'movie.ksq';
  }

  async function play(name, bytes) {
    if (running) {
      setStatus('A movie is playing: press a key to stop it, then open the next one.');
      return;
    }
    running = true;
    // Each movie gets a machine of its own: a fresh instance of the program, fresh page state.
    Object.assign(audio, { context: null, node: null, rate: 48000, pending: [],
                           reported: 0, reportedAt: 0, position: 0, writes: [], taps: [] });
    consoleBytes = [];
    errorText = '';
    firstPictureMs = null;
    shownScreens.length = 0;
    typedKeys.length = 0;
    paused = false;
    pauseButton.textContent = 'Pause';
    delete window.kesplayResult;
    delete window.kesplayTap;
    delete window.kesplayFirstPictureMs;
    document.title = 'kesplay';
    setStatus('Playing ' + name + ' (the page\'s keys go to the PC).');
    pauseButton.disabled = false;
    canvas.focus();
    program = await KesplayModule({
      page,
      stdin: () => null,
      print: line => { consoleBytes.push(...new TextEncoder().encode(line + '\n')); },
      printErr: line => { errorText += line + '\n'; },
      // The environment is read once, before the program's main; it is set before that.
      preRun: [module => {
        module.ENV.KESPC_DISPLAY = 'window';
        module.ENV.KESPC_RECORD = '/rec';
        if (params.get('clock')) module.ENV.KESPC_CLOCK = params.get('clock');
        if (params.get('keys')) module.ENV.KESPC_KEYS = params.get('keys');
      }],
    });
    // The movie lies in the program's working directory under its own name, so the program's
    // messages name it as the user knows it.
    const movieName = safeName(name);
    program.FS.mkdir('/movies');
    program.FS.chdir('/movies');
    program.FS.writeFile(movieName, bytes);
    const args = [movieName];
    if (params.get('quiet') === '1') args.push('/q');
    startedMs = performance.now();
    program.callMain(args);
  }

  document.getElementById('file').addEventListener('change', event => {
    const file = event.target.files[0];
    // Cleared, so that opening the same movie again is a change too.
    event.target.value = '';
    if (file) file.arrayBuffer().then(buffer => play(file.name, new Uint8Array(buffer)));
  });
  document.addEventListener('dragover', event => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', event => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) file.arrayBuffer().then(buffer => play(file.name, new Uint8Array(buffer)));
  });

  const movieUrl = params.get('movie');
  if (movieUrl) {
    setStatus('Loading ' + movieUrl + '...');
    fetch(movieUrl)
      .then(response => {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.arrayBuffer();
      })
      .then(buffer => {
        const name = decodeURIComponent(new URL(movieUrl, location.href).pathname.split('/').pop());
        return play(name || 'movie.ksq', new Uint8Array(buffer));
      })
      .catch(error => setStatus('Cannot load ' + movieUrl + ': ' + error.message));
  }
})();
