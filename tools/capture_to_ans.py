#!/usr/bin/env python3
"""Turn a `tmux capture-pane -e -N -p` of the door's screen into a code page
437 ANSI file that ansilove draws as a PC screen: every colour change is
written out whole (reset, intensity, foreground, background), bright colours
as the intensity bit, and glyphs back as their code page 437 bytes."""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def main():
    text = sys.stdin.read()
    fg, bg, bright = 7, 0, False
    out = bytearray()
    last = None
    pos = 0
    for line in text.split("\n")[:25]:
        pos = 0
        for m in list(SGR.finditer(line)) + [None]:
            chunk = line[pos:m.start()] if m else line[pos:]
            if chunk:
                state = (fg, bg, bright)
                if state != last:
                    out += ("\x1b[0;%s3%d;4%dm" % ("1;" if bright else "", fg, bg)).encode()
                    last = state
                out += chunk.encode("cp437", errors="replace")
            if not m:
                break
            pos = m.end()
            codes = [int(c) if c else 0 for c in m.group(1).split(";")]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg, bg, bright = 7, 0, False
                elif c == 1:
                    bright = True
                elif c == 22:
                    bright = False
                elif 30 <= c <= 37:
                    fg, bright = c - 30, bright if i and codes[i - 1] == 1 else False
                elif 90 <= c <= 97:
                    fg, bright = c - 90, True
                elif 40 <= c <= 47:
                    bg = c - 40
                elif 100 <= c <= 107:
                    bg = c - 100
                elif c == 39:
                    fg, bright = 7, False
                elif c == 49:
                    bg = 0
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    n = codes[i + 2]
                    if c == 38:
                        fg, bright = n % 8, n >= 8
                    else:
                        bg = n % 8
                    i += 2
                i += 1
        # Rows are full width (-N): ansilove wraps at column 80 by itself.
    sys.stdout.buffer.write(bytes(out))


main()
