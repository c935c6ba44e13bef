// The page's music in the browser: Opus packets decoded by WebCodecs'
// AudioDecoder, or plain 16-bit PCM where that is missing, resampled to the
// audio context's rate and handed to the AudioWorklet player.
import { AudioMode } from './protocol.js';

export class PageAudio {
  constructor() {
    this.ctx = null;
    this.node = null;
    this.gain = null;
    this.decoder = null;
    this.mode = AudioMode.Off;
    this.volume = 0.7;
    this.muted = false;
    // What tests and the benchmark look at.
    this.stats = { packets: 0, decoded: 0, samples: 0, peak: 0, mode: 'off' };
  }

  get armed() { return !!this.ctx && this.ctx.state === 'running'; }

  // Builds the audio graph; runs only once a gesture allowed the context.
  async arm() {
    if (!this.ctx) {
      this.ctx = new AudioContext({ latencyHint: 'interactive' });
      await this.ctx.audioWorklet.addModule('audio-worklet.js');
      this.node = new AudioWorkletNode(this.ctx, 'page-player', { outputChannelCount: [2] });
      this.gain = new GainNode(this.ctx);
      this.node.connect(this.gain).connect(this.ctx.destination);
      this.applyVolume();
    }
    if (this.ctx.state !== 'running') await this.ctx.resume().catch(() => {});
    if (this.ctx.state === 'running' && this.mode === AudioMode.Off) this.mode = await this.pickMode();
    return this.armed;
  }

  // Whether the context may start without a gesture (the autoplay policy).
  async tryArmQuietly() {
    try {
      const probe = new AudioContext();
      const running = probe.state === 'running';
      await probe.close();
      if (running) return this.arm();
    } catch (e) { /* no audio here */ }
    return false;
  }

  async pickMode() {
    if (typeof AudioDecoder !== 'undefined') {
      try {
        const config = { codec: 'opus', sampleRate: 48000, numberOfChannels: 1 };
        const support = await AudioDecoder.isConfigSupported(config);
        if (support.supported) {
          this.decoder = new AudioDecoder({
            output: (data) => this.decoded(data),
            error: (e) => { console.warn('Opus decoder:', e); this.decoder = null; },
          });
          this.decoder.configure(config);
          this.stats.mode = 'opus';
          return AudioMode.Opus;
        }
      } catch (e) { /* fall back to PCM */ }
    }
    this.stats.mode = 'pcm';
    return AudioMode.Pcm;
  }

  setVolume(v) { this.volume = v; this.applyVolume(); }
  setMuted(m) { this.muted = m; this.applyVolume(); }
  applyVolume() { if (this.gain) this.gain.gain.value = this.muted ? 0 : this.volume; }

  opus(m) {
    m.packets.forEach((data, i) => {
      this.stats.packets++;
      if (!this.decoder || this.decoder.state !== 'configured') return;
      const us = opusPacketUs(data);
      if (!us) return;
      this.decoder.decode(new EncodedAudioChunk({
        type: 'key', timestamp: (m.seq + i) * us, duration: us, data,
      }));
    });
  }

  pcm(m) {
    this.stats.packets++;
    const v = new DataView(m.data.buffer, m.data.byteOffset, m.data.byteLength);
    const f = new Float32Array(m.data.byteLength / 2);
    for (let i = 0; i < f.length; i++) f[i] = v.getInt16(2 * i, true) / 32768;
    this.play(f, m.rate);
  }

  decoded(data) {
    const f = new Float32Array(data.numberOfFrames);
    data.copyTo(f, { planeIndex: 0, format: 'f32-planar' });
    const rate = data.sampleRate;
    data.close();
    this.stats.decoded++;
    this.play(f, rate);
  }

  play(samples, rate) {
    for (const s of samples) this.stats.peak = Math.max(this.stats.peak, Math.abs(s));
    this.stats.samples += samples.length;
    if (!this.node) return;
    const out = rate === this.ctx.sampleRate ? samples : resample(samples, rate, this.ctx.sampleRate);
    this.node.port.postMessage(out, [out.buffer]);
  }
}

// An Opus packet's length in microseconds, from its TOC byte (RFC 6716,
// 3.1): the configuration gives the frame size, the code the frame count.
// 0 for a packet that cannot be one.
export function opusPacketUs(data) {
  if (!data || data.length < 1) return 0;
  const config = data[0] >> 3;
  const frameUs = config < 12 ? [10000, 20000, 40000, 60000][config & 3]
    : config < 16 ? [10000, 20000][config & 1]
      : [2500, 5000, 10000, 20000][config & 3];
  const code = data[0] & 3;
  const frames = code === 0 ? 1 : code === 3 ? (data.length > 1 ? data[1] & 0x3f : 0) : 2;
  const us = frames * frameUs;
  return us > 0 && us <= 120000 ? us : 0;
}

function resample(input, from, to) {
  const n = Math.floor(input.length * to / from);
  const out = new Float32Array(n);
  const step = from / to;
  for (let i = 0; i < n; i++) {
    const pos = i * step, k = Math.floor(pos), frac = pos - k;
    const a = input[k], b = k + 1 < input.length ? input[k + 1] : a;
    out[i] = a + (b - a) * frac;
  }
  return out;
}
