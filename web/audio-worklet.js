// Plays the samples the page posts (Float32Array at the context's rate) and
// silence when none are waiting; keeps at most half a second queued so the
// sound stays close to the door.
class PagePlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.head = 0;
    this.queued = 0;
    this.port.onmessage = (e) => {
      this.queue.push(e.data);
      this.queued += e.data.length;
      while (this.queued > sampleRate / 2 && this.queue.length > 1) {
        const dropped = this.queue.shift();
        this.queued -= dropped.length - this.head;
        this.head = 0;
      }
    };
  }

  process(_inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    while (i < out.length && this.queue.length) {
      const chunk = this.queue[0];
      const n = Math.min(out.length - i, chunk.length - this.head);
      out.set(chunk.subarray(this.head, this.head + n), i);
      i += n;
      this.head += n;
      this.queued -= n;
      if (this.head >= chunk.length) { this.queue.shift(); this.head = 0; }
    }
    out.fill(0, i);
    for (let c = 1; c < outputs[0].length; c++) outputs[0][c].set(out);
    return true;
  }
}
registerProcessor('page-player', PagePlayer);
