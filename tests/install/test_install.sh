#!/usr/bin/env bash
# The install as sysops make it, on the real build:
#   prefix   `cmake --install --prefix P` (P given at install time only): the
#            unit, tmpfiles entry and manual pages under P name P's files, and
#            the installed tarnixd serves its page with no web_root key; the
#            build tree's tarnixd serves the source's web/; --version.
#   package  `cpack -G DEB`: the package's files, control fields and
#            maintainer scripts (dpkg-deb, sh -n).
#   root     the package installed into a throw-away root (dpkg --root,
#            scripts run chroot-free against that root's passwd): the tarnix
#            user, group and folders, nothing enabled; its tarnixd serves the
#            page; remove keeps the sysop's files, purge deletes them.
#   user     tarnixd started as root with user = nobody: its folders' owners
#            and modes, no root left in the process, sockets made after root
#            was given up.
# Usage: test_install.sh MODE BUILD_DIR SOURCE_DIR VERSION
# Exit 77 (skipped, with a reason) where the mode needs root and is not.
set -euo pipefail
mode=$1 build=$2 src=$3 version=$4
work=$(mktemp -d /tmp/tarnix-install-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "${BASH_SOURCE[0]}:${BASH_LINENO[0]}: Skipped"; echo "$*"; exit 77; }
need_root() { [ "$(id -u)" -eq 0 ] || skip "needs root ($1)"; }
expect() { # expect TEXT-OR-FILE PATTERN WHAT
  grep -q -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "$3"; }
}

# wait_log LOG PATTERN PID: until the log shows PATTERN (true), or the
# process has ended or 20 s passed (false).
wait_log() {
  local deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { grep -q -- "$2" "$1" 2>/dev/null; return; }
    sleep 0.05
  done
  return 1
}

# start_tarnixd EXE DIR [EXTRA CONFIG LINES...]: tarnixd with its sockets and
# token in DIR and the web console on a free loopback port; sets pid, port,
# log. Fails unless the web console came up.
start_tarnixd() {
  local exe=$1 dir=$2
  shift 2
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    log=$dir/tarnixd.log
    {
      echo "door_socket = $dir/run/console.sock"
      echo "client_socket = $dir/run/client.sock"
      echo "token_file = $dir/state/token"
      echo "listen = 127.0.0.1:$port"
      for line in "$@"; do echo "$line"; done
    } >"$dir/tarnixd.conf"
    "$exe" --foreground --config="$dir/tarnixd.conf" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    wait_log "$log" "web console page:" "$pid" && return 0
    if grep -q "in use" "$log"; then wait "$pid" 2>/dev/null || true; continue; fi
    cat "$log" >&2
    fail "$exe did not start its web console"
  done
  fail "no free port found"
}

# serves_page ROOT: GET / without a session is ROOT's login page (whose
# hint the service fills with the token file it really reads).
serves_page() {
  curl -fsS --max-time 10 "http://127.0.0.1:$port/" >"$work/got.html" ||
    fail "GET / on port $port failed"
  local hint='s|<code>sudo cat [^<]*</code>|<code>TOKEN</code>|'
  cmp -s <(sed "$hint" "$work/got.html") <(sed "$hint" "$1/login.html") ||
    fail "GET / is not $1/login.html"
}

case $mode in
prefix)
  p=$work/prefix
  cmake --install "$build" --prefix "$p" >/dev/null
  unit=$p/lib/systemd/system/tarnixd.service
  [ -f "$unit" ] || fail "no unit under the prefix"
  expect "$unit" "^ExecStart=$p/sbin/tarnixd --foreground$" "the unit does not start the prefix's tarnixd"
  expect "$p/lib/tmpfiles.d/tarnix.conf" "^d /run/tarnix 0750 tarnix tarnix" "no tmpfiles.d entry"
  for page in man1/tarnix.1 man1/tarnix-render.1 man1/tarnix-console.1 man8/tarnixd.8; do
    [ -f "$p/share/man/$page" ] || fail "no $page"
    ! grep -q /usr/local/ "$p/share/man/$page" || fail "$page names /usr/local"
  done
  expect "$p/share/man/man8/tarnixd.8" "$p/share/tarnix/web/" "tarnixd(8) does not name the prefix's page"
  expect "$p/share/man/man1/tarnix.1" 'tarnixd (8)' "tarnix(1) does not list tarnixd(8)"
  expect "$p/share/man/man1/tarnix.1" 'tarnix\\-console (1)' "tarnix(1) does not list tarnix-console(1)"
  for prog in bin/tarnix bin/tarnix-console bin/tarnix-render sbin/tarnixd; do
    got=$("$p/$prog" --version)
    [ "$got" = "$(basename "$prog") $version" ] || fail "$prog --version: $got"
  done
  "$p/sbin/tarnixd" --help >"$work/help"
  expect "$work/help" "--hash-password" "tarnixd's usage does not name --hash-password"
  expect "$work/help" "$p/share/doc/tarnix/tarnixd.conf.example" "the usage does not name the installed example"
  # A bad value names what the option takes.
  ! "$p/bin/tarnix" --node=0 1 0 1 x 2>"$work/bad" || fail "tarnix ran with --node=0"
  expect "$work/bad" "^tarnix: bad value in --node=0 (1-65535)$" "--node=0's error"
  ! "$p/bin/tarnix-render" --rate=1 m o 1 2>"$work/bad" || fail "tarnix-render ran with --rate=1"
  expect "$work/bad" "bad value in --rate=1 (8000-192000)$" "--rate=1's error"

  # The installed tarnixd, no web_root: the page under its own prefix.
  mkdir -p "$work/a/state"
  start_tarnixd "$p/sbin/tarnixd" "$work/a"
  expect "$log" "web console page: $p/share/tarnix/web$" "the installed tarnixd did not take its prefix's page"
  serves_page "$p/share/tarnix/web"

  # The build tree's tarnixd: the source's web/.
  mkdir -p "$work/b/state"
  start_tarnixd "$build/src/service/tarnixd" "$work/b"
  expect "$log" "web console page: $src/web$" "the build tree's tarnixd did not take the source's web/"
  serves_page "$src/web"
  ;;

package | root)
  [ "$mode" = package ] || need_root "dpkg installs into a throw-away root as root"
  command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps missing (scripts/deps.sh test installs dpkg-dev)"
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
  deb=$work/pkg/tarnix_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || { ls "$work/pkg" >&2; fail "no $(basename "$deb")"; }

  if [ "$mode" = package ]; then
    dpkg-deb -f "$deb" >"$work/control"
    expect "$work/control" "^Package: tarnix$" "Package field"
    expect "$work/control" "^Version: $version$" "Version field"
    expect "$work/control" "^Architecture: $(dpkg --print-architecture)$" "Architecture field"
    expect "$work/control" "^Maintainer: ." "Maintainer field"
    # From the libraries the programs link, not a hand list.
    for lib in libc6 libstdc++6 libssl3 libopus0 libadplug; do
      expect "$work/control" "^Depends: .*$lib" "Depends lacks $lib"
    done
    expect "$work/control" "^Recommends: .*libsdl2" "SDL2 (loaded at run time) is not recommended"
    dpkg-deb -c "$deb" | awk '{ print $1 " " $6 }' >"$work/contents"
    for f in usr/bin/tarnix usr/bin/tarnix-console usr/bin/tarnix-render usr/sbin/tarnixd; do
      expect "$work/contents" "^-rwxr-xr-x \./$f$" "no program $f"
    done
    for f in usr/share/tarnix/tarnix.hsc usr/share/tarnix/short.hsc usr/share/tarnix/long.hsc \
      usr/share/tarnix/web/app.html usr/share/tarnix/web/login.html usr/share/tarnix/web/app.js \
      usr/share/man/man1/tarnix.1 usr/share/man/man1/tarnix-console.1 \
      usr/share/man/man1/tarnix-render.1 usr/share/man/man8/tarnixd.8 \
      usr/share/doc/tarnix/tarnixd.conf.example usr/share/doc/tarnix/examples/page-fd.sh \
      usr/share/doc/tarnix/examples/events/notify-ntfy.sh \
      usr/lib/systemd/system/tarnixd.service usr/lib/tmpfiles.d/tarnix.conf etc/tarnix/tarnixd.conf; do
      expect "$work/contents" " \./$f$" "no $f in the package"
    done
    dpkg-deb -e "$deb" "$work/ctl"
    for s in postinst prerm postrm; do
      [ -x "$work/ctl/$s" ] || fail "no executable $s"
      sh -n "$work/ctl/$s" || fail "$s does not parse"
    done
    ! grep -v '^ *#' "$work/ctl/postinst" |
      grep -Eq 'systemctl +(enable|start|--now)|update-rc\.d .* (enable|defaults)' ||
      fail "postinst enables or starts the service"
    expect "$work/ctl/conffiles" "^/etc/tarnix/tarnixd.conf$" "the configuration is not a conffile"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/tarnixd.service >"$work/unit"
    expect "$work/unit" "^ExecStart=/usr/sbin/tarnixd --foreground$" "the packaged unit's ExecStart"
    exit 0
  fi

  # A throw-away root with a passwd of its own; the maintainer scripts run
  # chroot-free against it (DPKG_ROOT).
  r=$work/root
  mkdir -p "$r/etc" "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" "$r/var/lib/dpkg/triggers"
  : >"$r/var/lib/dpkg/status"
  : >"$r/var/lib/dpkg/available"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$r/etc/passwd"
  echo 'root:x:0:' >"$r/etc/group"
  echo 'root:*:19000:0:99999:7:::' >"$r/etc/shadow"
  echo 'root:*::' >"$r/etc/gshadow"
  chmod 0640 "$r/etc/shadow" "$r/etc/gshadow"
  dpkg_r() { dpkg --root="$r" --force-script-chrootless --force-depends --log=/dev/null "$@"; }
  dpkg_r -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
  # Once more, as an upgrade: the user is not made twice.
  dpkg_r -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i again failed"; }
  [ "$(grep -c '^tarnix:' "$r/etc/passwd")" -eq 1 ] || fail "no single tarnix user"
  [ "$(grep -c '^tarnix:' "$r/etc/group")" -eq 1 ] || fail "no single tarnix group"
  IFS=: read -r _ _ uid gid _ home shell < <(grep '^tarnix:' "$r/etc/passwd")
  [ "$uid" -lt 1000 ] || fail "tarnix is not a system user (uid $uid)"
  [ "$gid" = "$(awk -F: '$1 == "tarnix" { print $3 }' "$r/etc/group")" ] || fail "tarnix's group"
  [ "$home" = /var/lib/tarnix ] && [ "$shell" = /usr/sbin/nologin ] || fail "tarnix's home or shell"
  [ "$(stat -c '%u:%g %a' "$r/var/lib/tarnix")" = "$uid:$gid 700" ] || fail "/var/lib/tarnix: $(stat -c '%u:%g %a' "$r/var/lib/tarnix")"
  [ -f "$r/etc/tarnix/tarnixd.conf" ] || fail "no /etc/tarnix/tarnixd.conf"
  ! ls "$r"/etc/systemd/system/*.wants/tarnixd.service >/dev/null 2>&1 || fail "the service was enabled"
  ! ls "$r"/etc/rc?.d/*tarnixd >/dev/null 2>&1 || fail "the service was enabled"

  # The packaged tarnixd finds the packaged page on its own.
  mkdir -p "$work/a/state"
  start_tarnixd "$r/usr/sbin/tarnixd" "$work/a"
  expect "$log" "web console page: $r/usr/share/tarnix/web$" "the packaged tarnixd's page"
  serves_page "$r/usr/share/tarnix/web"

  # Remove keeps the configuration and the state; purge deletes them.
  echo secret >"$r/var/lib/tarnix/token"
  echo "# the sysop's line" >>"$r/etc/tarnix/tarnixd.conf"
  dpkg_r -r tarnix >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
  [ ! -e "$r/usr/sbin/tarnixd" ] || fail "remove left the program"
  expect "$r/etc/tarnix/tarnixd.conf" "the sysop's line" "remove lost the configuration"
  [ -f "$r/var/lib/tarnix/token" ] || fail "remove lost /var/lib/tarnix"
  dpkg_r -P tarnix >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -P failed"; }
  [ ! -e "$r/var/lib/tarnix" ] || fail "purge left /var/lib/tarnix"
  [ ! -e "$r/etc/tarnix" ] || fail "purge left /etc/tarnix"
  ;;

user)
  need_root "tarnixd must be started as root to give it up"
  who=nobody group=nogroup
  getent passwd "$who" >/dev/null && getent group "$group" >/dev/null || skip "no $who user or $group group"
  uid=$(id -u "$who") gid=$(getent group "$group" | cut -d: -f3)
  chmod 0755 "$work"   # the service's user must reach its folders in here
  mkdir -p "$work/a"
  start_tarnixd "$build/src/service/tarnixd" "$work/a" "user = $who" "group = $group"
  expect "$log" "running as $who (uid $uid, gid $gid)" "no line saying whom it runs as"
  [ "$(stat -c '%U:%G %a' "$work/a/run")" = "$who:$group 750" ] || fail "run folder: $(stat -c '%U:%G %a' "$work/a/run")"
  [ "$(stat -c '%U:%G %a' "$work/a/state")" = "$who:$group 700" ] || fail "state folder: $(stat -c '%U:%G %a' "$work/a/state")"
  [ "$(stat -c '%U %a' "$work/a/state/token")" = "$who 600" ] || fail "token: $(stat -c '%U %a' "$work/a/state/token")"
  for s in console client; do
    [ "$(stat -c '%U' "$work/a/run/$s.sock")" = "$who" ] || fail "$s.sock is not $who's"
  done
  status=/proc/$pid/status
  expect "$status" "^Uid:	$uid	$uid	$uid	$uid$" "still root's uid"
  expect "$status" "^Gid:	$gid	$gid	$gid	$gid$" "still root's gid"
  expect "$status" "^Groups:	$gid *$" "supplementary groups left"
  expect "$status" "^CapEff:	0*$" "capabilities left"
  serves_page "$src/web"

  # A runtime folder root made earlier stays root's: the sockets, made after
  # root is given up, cannot go there.
  mkdir -p "$work/b/run" "$work/b/state"
  chmod 0755 "$work/b/run"
  {
    echo "user = $who"
    echo "door_socket = $work/b/run/console.sock"
    echo "client_socket = $work/b/run/client.sock"
    echo "token_file = $work/b/state/token"
  } >"$work/b/tarnixd.conf"
  if timeout 20 "$build/src/service/tarnixd" --config="$work/b/tarnixd.conf" >"$work/b/log" 2>&1; then
    fail "tarnixd ran with a runtime folder it cannot write"
  fi
  expect "$work/b/log" "$work/b/run is there, owned by uid 0, not by $who" "no line about the folder's owner"
  expect "$work/b/log" "cannot listen on $work/b/run/console.sock: Permission denied" "the socket was made as root"

  # Names that are not there are refused before anything is made.
  printf 'user = no-such-user-here\n' >"$work/c.conf"
  ! timeout 20 "$build/src/service/tarnixd" --config="$work/c.conf" 2>"$work/c.log" || fail "tarnixd ran as a missing user"
  expect "$work/c.log" 'user: no such user "no-such-user-here"' "the missing user's error"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
