// One node's 80x25 screen on a canvas of 640x400 pixels (8x16 cells), drawn
// from the door's cells: code page 437 byte and PC attribute (foreground in
// the low nibble, background in bits 4-6, blink in bit 7).
import { COLS, ROWS } from './protocol.js';
import { CELL_W, CELL_H } from './font.js';

export const VGA = [
  [0x00, 0x00, 0x00], [0x00, 0x00, 0xaa], [0x00, 0xaa, 0x00], [0x00, 0xaa, 0xaa],
  [0xaa, 0x00, 0x00], [0xaa, 0x00, 0xaa], [0xaa, 0x55, 0x00], [0xaa, 0xaa, 0xaa],
  [0x55, 0x55, 0x55], [0x55, 0x55, 0xff], [0x55, 0xff, 0x55], [0x55, 0xff, 0xff],
  [0xff, 0x55, 0x55], [0xff, 0x55, 0xff], [0xff, 0xff, 0x55], [0xff, 0xff, 0xff],
];

export class NodeScreen {
  constructor(canvas, font) {
    this.canvas = canvas;
    canvas.width = COLS * CELL_W;
    canvas.height = ROWS * CELL_H;
    this.ctx = canvas.getContext('2d');
    this.image = this.ctx.createImageData(canvas.width, canvas.height);
    this.font = font;
    this.cells = new Uint8Array(COLS * ROWS * 2);
    for (let i = 0; i < COLS * ROWS; i++) { this.cells[2 * i] = 0x20; this.cells[2 * i + 1] = 7; }
    this.cursor = { col: 0, row: 0 };
    this.blinkOn = true;
    this.cursorOn = true;
    this.dirty = true;
    this.drawAll();
  }

  setFont(font) { this.font = font; this.drawAll(); }

  drawCell(i) {
    const ch = this.cells[2 * i], attr = this.cells[2 * i + 1];
    const col = i % COLS, row = (i / COLS) | 0;
    let fg = VGA[attr & 15];
    const bg = VGA[(attr >> 4) & 7];
    if (attr & 0x80 && !this.blinkOn) fg = bg;
    const glyph = this.font.glyphs[ch];
    const cursorHere = this.cursorOn && this.blinkOn && col === this.cursor.col && row === this.cursor.row;
    const d = this.image.data, w = this.canvas.width;
    for (let y = 0; y < CELL_H; y++) {
      let p = ((row * CELL_H + y) * w + col * CELL_W) * 4;
      const underline = cursorHere && y >= CELL_H - 2;
      for (let x = 0; x < CELL_W; x++, p += 4) {
        const c = glyph[y * CELL_W + x] || underline ? fg : bg;
        d[p] = c[0]; d[p + 1] = c[1]; d[p + 2] = c[2]; d[p + 3] = 255;
      }
    }
  }

  drawAll() {
    for (let i = 0; i < COLS * ROWS; i++) this.drawCell(i);
    this.dirty = true;
  }

  flush() {
    if (!this.dirty) return;
    this.ctx.putImageData(this.image, 0, 0);
    this.dirty = false;
  }

  full(m) {
    this.cells.set(m.cells);
    this.cursor = { col: m.cursorCol, row: m.cursorRow };
    this.drawAll();
  }

  runs(m) {
    const old = this.cursor.row * COLS + this.cursor.col;
    for (const run of m.runs) {
      this.cells.set(run.cells, (run.row * COLS + run.col) * 2);
      for (let k = 0; k < run.cells.length / 2; k++) this.drawCell(run.row * COLS + run.col + k);
    }
    this.moveCursor(m.cursorCol, m.cursorRow, old);
  }

  moveCursor(col, row, old = this.cursor.row * COLS + this.cursor.col) {
    this.cursor = { col, row };
    this.drawCell(old);
    this.drawCell(row * COLS + col);
    this.dirty = true;
  }

  // The VGA blink: blinking cells and the cursor every 267 ms.
  blink() {
    this.blinkOn = !this.blinkOn;
    for (let i = 0; i < COLS * ROWS; i++) if (this.cells[2 * i + 1] & 0x80) this.drawCell(i);
    this.drawCell(this.cursor.row * COLS + this.cursor.col);
    this.dirty = true;
  }

  // The text of one row (1-based), for the page's own status and for tests.
  rowCodes(row) {
    return Array.from({ length: COLS }, (_, c) => this.cells[((row - 1) * COLS + c) * 2]);
  }
}
