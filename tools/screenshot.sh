#!/usr/bin/env bash
# Pictures of the real door for the README: the page, and the split-screen
# chat with a caller, each taken from the sysop's terminal (tmux), turned
# back into code page 437 (tools/capture_to_ans.py) and drawn in the PC font
# by ansilove.
# Usage: tools/screenshot.sh [tarnix binary] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/tarnix}
out=${2:-doc}
module=assets/tarnix.hsc
for tool in tmux ansilove python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
session=tarnix-shot-$$
trap 'tmux kill-session -t "$session" 2>/dev/null || true' EXIT

shoot() {  # name
  tmux capture-pane -e -N -p -t "$session" | python3 tools/capture_to_ans.py > "$out/$1.ans"
  ansilove -q -o "$out/$1.png" "$out/$1.ans" >/dev/null
  rm -f "$out/$1.ans"
  echo "$out/$1.png"
}

# The page, no caller.
tmux new-session -d -s "$session" -x 80 -y 25 "$bin --audio=null 1 0 1 $module; sleep 5"
sleep 3
shoot page
tmux send-keys -t "$session" Enter
sleep 0.5
tmux kill-session -t "$session" 2>/dev/null || true

# The split-screen chat: a telnet caller on loopback, the chat opened by an
# Alt-C typed before the page started.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
tmux new-session -d -s "$session" -x 80 -y 25 \
  "sleep 0.5; exec $bin --audio=null --link=listen:$port 1 1 1 $module"
tmux send-keys -t "$session" M-c
python3 - "$port" "$session" "$out" <<'PY'
import socket, subprocess, sys, time
port, session, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
for _ in range(100):
    try:
        s = socket.create_connection(("127.0.0.1", port)); break
    except OSError:
        time.sleep(0.05)
s.setblocking(False)
def drain():
    try:
        while s.recv(65536): pass
    except BlockingIOError:
        pass
def sysop(text):
    subprocess.run(["tmux", "send-keys", "-t", session, "-l", text]); time.sleep(0.3); drain()
def caller(text):
    s.sendall(text.encode()); time.sleep(0.3); drain()
time.sleep(1.0); drain()
sysop("Hello there! You paged? I was just finishing a file transfer.")
subprocess.run(["tmux", "send-keys", "-t", session, "Enter"]); time.sleep(0.2)
caller("Hi sysop! Yes - the new door works great, and the music is a nice touch.\r")
caller("Can you add me to the file area for the FidoNet nodelists?")
sysop("Sure, give me a second...")
time.sleep(0.5)
# Taken while the caller is still on line: hanging up ends the door.
subprocess.run(["bash", "-c", f"tmux capture-pane -e -N -p -t {session} > {out}/chat.utf8"])
PY
python3 tools/capture_to_ans.py < "$out/chat.utf8" > "$out/chat.ans"
rm -f "$out/chat.utf8"
ansilove -q -o "$out/chat.png" "$out/chat.ans" >/dev/null
rm -f "$out/chat.ans"
echo "$out/chat.png"
