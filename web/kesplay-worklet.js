// The page's audio output: plays the frames the program hands over, each at its device frame,
// silence where none came, and reports the frames played so the program's clock follows them.
// With a tap it keeps what it put out, from the first frame of sound on, for the page's checks.
'use strict';

class KesplayOutput extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const settings = options.processorOptions;
    this.frame = settings.firstFrame;
    this.queue = [];
    this.tapFrames = settings.tapFrames;
    this.tap = null;
    this.tapStart = -1;
    this.quanta = 0;
    this.port.onmessage = event => {
      const message = event.data;
      if (message.type === 'samples') {
        this.queue.push(message);
      } else if (message.type === 'tap') {
        const kept = this.tap ? this.tap.subarray(0, Math.max(0, Math.min(this.tapFrames, this.frame - this.tapStart))) : null;
        this.port.postMessage({ type: 'tap', samples: kept });
        this.tap = null;
        this.tapFrames = 0;
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    for (let i = 0; i < left.length; i++) {
      const frame = this.frame + i;
      while (this.queue.length && this.queue[0].first + this.queue[0].left.length <= frame) this.queue.shift();
      const chunk = this.queue[0];
      let l = 0, r = 0;
      if (chunk && chunk.first <= frame) {
        l = chunk.left[frame - chunk.first];
        r = chunk.right[frame - chunk.first];
        if (this.tapStart < 0 && this.tapFrames > 0) {
          this.tapStart = frame;
          this.tap = new Float32Array(this.tapFrames);
        }
      }
      left[i] = l;
      right[i] = r;
      if (this.tap && frame - this.tapStart < this.tapFrames) this.tap[frame - this.tapStart] = l;
    }
    this.frame += left.length;
    if (++this.quanta % 2 === 0) this.port.postMessage({ type: 'played', frame: this.frame });
    return true;
  }
}

registerProcessor('kesplay-output', KesplayOutput);
