#!/usr/bin/env bash
# The program and the user's files and streams: what it replaces and what it
# refuses to, that the input is never the output, that a failed or
# interrupted run leaves no file under any name, the threads it falls back
# to under a process limit, and the output and progress options. Permissions
# do not bind root, so run as root the program runs as nobody, copied into a
# fresh directory that user can reach.
# usage: files.sh VELMORA_RUN [FAIL_SHIM]   (FAIL_SHIM: a library that makes
# fchmod fail when preloaded; the cases that need it are skipped without)
set -euo pipefail
prog=$(realpath "$1")
shim=${2:+$(realpath "$2")}
top=$(mktemp -d)
trap 'chmod -R u+w "$top" 2>/dev/null; rm -rf "$top"' EXIT
chmod 755 "$top"
as=()
root=0
if [ "$(id -u)" = 0 ]; then
  root=1
  uid=$(id -u nobody 2>/dev/null) || { echo "skipped: run as root, and there is no user nobody to run the program as"; exit 77; }
  gid=$(id -g nobody)
  if command -v setpriv >/dev/null; then
    as=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
  elif command -v runuser >/dev/null; then
    as=(runuser -u nobody --)
  else
    echo "skipped: run as root, and neither setpriv nor runuser is there to run the program as nobody"
    exit 77
  fi
  cp "$prog" "$top/velmora-run"
  prog=$top/velmora-run
  if [ -n "$shim" ]; then cp "$shim" "$top/fail_shim.so"; shim=$top/fail_shim.so; fi
fi
[ "$root" = 1 ] || { uid=$(id -u); gid=$(id -g); }
uid_or_self=$uid
# Files made for a case belong to the user the program runs as.
own() { if [ "$root" = 1 ]; then chown -h "$uid:$gid" "$@"; fi; }
# A leak check needs a thread of its own, which a process limit forbids.
export ASAN_OPTIONS=detect_leaks=0
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

frames() {  # W H COUNT [FRAME-LINE-PARAMETERS]: an 8-bit 4:4:4 clip
  printf 'YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C444\n' "$1" "$2"
  for _ in $(seq "$3"); do printf 'FRAME%s\n' "${4:-}"; head -c $(($1 * $2 * 3)) /dev/urandom; done
}
frames 8 4 3 >"$top/good.y4m"
frames 64 64 3 >"$top/big.y4m"
# Frames large enough to use a pool of 8 (a thread per 65536 pixels).
frames 1024 512 2 >"$top/wide.y4m"
# Frame lines with parameters: the file's size says nothing of the count.
frames 8 4 3 " X$(printf 'p%.0s' $(seq 48))" >"$top/params.y4m"
"$prog" -q -t 1 "$top/good.y4m" "$top/ref.y4m"
"$prog" -q -t 1 "$top/wide.y4m" "$top/wide-ref.y4m"
"$prog" -q -t 1 --fields "$top/wide.y4m" "$top/wide-fields-ref.y4m"
"$prog" -q -o "$top/chart.png"
long255=$(printf 'a%.0s' $(seq 251)).y4m
long245=$(printf 'b%.0s' $(seq 241)).y4m
mkdir "$top/w"
own "$top/w"

# The program as the user, and helpers for the table's set-up and checks.
run() { "${as[@]}" "$prog" -q "$@"; }
# Under a limit of N processes for the user, set once the user is taken on
# (other processes of that user then do not keep the program from
# starting), and with no fork after it, which would count too.
limited() {
  local n=$1; shift
  exec "${as[@]}" bash -c 'ulimit -u "$1"; shift; exec "$@"' limited "$n" "$prog" -q "$@"
}
# (The mode after the owner: a change of owner clears the set-ID bits.)
old() { echo old >"$1"; own "$1"; chmod "$2" "$1"; }
# A file of another user in the user's directory: only root can make one.
foreign() { [ "$root" = 1 ] || return 77; echo old >"$1"; chmod 644 "$1"; }
# Set-ups only root can make (another user's files, groups the user is not
# in): 77 skips the case otherwise (set-ups run in a subshell of their own).
as_root() { [ "$root" = 1 ] || exit 77; }
# The program as whoever runs the tests (root, if they run as root).
run_self() { "$prog" -q "$@"; }
owner() { [ "$(stat -c %u:%g "$1")" = "$2" ]; }
inode() { stat -c %i "$1"; }
# A chain of links l0 -> l1 -> ... -> lN, lN not made.
chain() { local i; for i in $(seq 0 $(($1 - 1))); do ln -s "l$((i + 1))" "l$i"; done; own l*; }
same() { [ "$(cat "$1")" = "$2" ]; }
is_ref() { cmp -s "$1" "$top/ref.y4m"; }
mode() { [ "$(stat -c %a "$1")" = "$2" ]; }
only() { [ "$(ls -A | sort | xargs)" = "$(printf '%s\n' "$@" | sort | xargs)" ]; }

# fs STATUS MESSAGE SETUP COMMAND CHECK: in a fresh directory holding
# good.y4m and big.y4m, SETUP runs, then COMMAND, which exits with STATUS
# and says MESSAGE on the first line of stderr ("" for anything, "-" for
# nothing) and at most that line; then CHECK holds, the inputs are as they
# were and no temporary file is left.
n=0
fs() {
  local want=$1 msg=$2 setup=$3 cmd=$4 check=$5
  n=$((n + 1))
  local d=$top/w/$n status=0
  mkdir "$d"
  cp "$top/good.y4m" "$top/big.y4m" "$d/"
  own "$d" "$d"/*
  (cd "$d" && eval "$setup") || status=$?
  if [ "$status" = 77 ]; then echo "skipped: $cmd: its set-up needs root"; return; fi
  [ "$status" = 0 ] || { fail "$setup: set-up failed"; return; }
  (cd "$d" && eval "$cmd") >"$top/stdout" 2>"$top/stderr" </dev/null || status=$?
  local first
  first=$(head -n 1 "$top/stderr" | tr '\r' '\n' | tail -n 1)
  if [ "$status" != "$want" ] || { [ "$msg" = - ] && [ -s "$top/stderr" ]; } ||
     [[ "$msg" != - && "$first" != *"$msg"* ]] ||
     { [ "$want" != 2 ] && [ "$(wc -l <"$top/stderr")" -gt 1 ]; }; then
    fail "$cmd -> status $status, stderr: $(cat -v "$top/stderr") (want $want, '$msg')"
  elif ! (cd "$d" && eval "$check"); then
    fail "$cmd: $check does not hold; the directory holds: $(ls -A "$d" | head -c 300)"
  elif ! cmp -s "$d/good.y4m" "$top/good.y4m" || ! cmp -s "$d/big.y4m" "$top/big.y4m"; then
    fail "$cmd modified its input"
  elif [ -n "$(find "$d" -name '*tmp*')" ]; then
    fail "$cmd left a temporary file: $(find "$d" -name '*tmp*' | head -c 300)"
  else
    echo "ok: ${cmd:0:100}"
  fi
}

denied="cannot write: Permission denied"
# Outputs the user may not write are refused; what may be replaced keeps its
# permissions, and a link is written through.
fs 1 "out.y4m: $denied" 'old out.y4m 444' 'run good.y4m out.y4m' 'same out.y4m old && mode out.y4m 444'
fs 1 "out.y4m: $denied" 'old out.y4m 444' 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m out.y4m' 'same out.y4m old'
fs 1 "out.y4m: $denied" 'foreign out.y4m' 'run good.y4m out.y4m' 'same out.y4m old'
fs 1 "link.y4m: $denied" 'old target.y4m 444; ln -s target.y4m link.y4m' 'run good.y4m link.y4m' 'same target.y4m old'
fs 1 "locked/out.y4m: cannot create a temporary file in locked/: Permission denied" 'mkdir locked; own locked; chmod 555 locked' 'run good.y4m locked/out.y4m' 'only good.y4m big.y4m locked'
fs 0 - 'old out.y4m 640' 'run good.y4m out.y4m' 'is_ref out.y4m && mode out.y4m 640'
fs 0 - 'old out.y4m 640' 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m out.y4m' 'is_ref out.y4m && mode out.y4m 640'
fs 0 - 'old target.y4m 640; ln -s target.y4m link.y4m' 'run good.y4m link.y4m' '[ -L link.y4m ] && is_ref target.y4m && mode target.y4m 640'
fs 0 - '' '(umask 027; run good.y4m new.y4m)' 'is_ref new.y4m && mode new.y4m 640'
fs 0 - '' '(umask 027; VELMORA_RUN_NO_TMPFILE=1 run good.y4m new.y4m)' 'is_ref new.y4m && mode new.y4m 640'
# Closed standard streams: the program's own files never take their
# numbers, and the output is the normal one; a closed stream named as "-"
# is an error, not /dev/null.
fs 0 - '' 'run --progress - out.y4m <good.y4m >&- 2>&-' 'is_ref out.y4m'
fs 0 - '' 'run --progress good.y4m out.y4m <&- >&- 2>&-' 'is_ref out.y4m'
fs 0 - '' 'VELMORA_RUN_NO_TMPFILE=1 run --progress good.y4m out.y4m <&- >&- 2>&-' 'is_ref out.y4m'
fs 0 "frame 3/3 " '' 'run --progress good.y4m out.y4m <&-' 'is_ref out.y4m'
fs 0 "frame 3/3 " '' 'run --progress good.y4m out.y4m >&-' 'is_ref out.y4m'
fs 0 - '' 'run --progress good.y4m out.y4m 2>&-' 'is_ref out.y4m'
fs 0 - 'old out.y4m 640' 'run --progress good.y4m out.y4m <&- >&- 2>&-' 'is_ref out.y4m && mode out.y4m 640'
fs 0 - '' 'run --progress -o chart.png <&- >&- 2>&-' 'cmp -s chart.png "$top/chart.png"'
fs 1 "stdin: cannot read: Bad file descriptor" '' 'run - out.y4m <&-' 'only good.y4m big.y4m'
fs 1 "stdout: cannot write: Bad file descriptor" '' 'run good.y4m - >&-' 'only good.y4m big.y4m'
fs 1 "stdout: cannot write: Bad file descriptor" '' 'run - - <good.y4m >&-' 'only good.y4m big.y4m'

# Symbolic links as the output: the link stays and the name it points to is
# written, created if need be in the directory it names; a loop or a chain
# the kernel would not follow is refused, and the links stay as they were.
loop="cannot write: Too many levels of symbolic links"
fs 0 - 'ln -s target.y4m link.y4m; own link.y4m' 'run good.y4m link.y4m' '[ "$(readlink link.y4m)" = target.y4m ] && is_ref target.y4m'
fs 0 - 'ln -s target.y4m link.y4m; own link.y4m' 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m link.y4m' '[ -L link.y4m ] && is_ref target.y4m'
fs 0 - 'mkdir sub; own sub; ln -s sub/target.y4m link.y4m; own link.y4m' 'run good.y4m link.y4m' '[ -L link.y4m ] && is_ref sub/target.y4m && only good.y4m big.y4m link.y4m sub'
fs 0 - 'mkdir sub; own sub; ln -s "$PWD/sub/target.y4m" link.y4m; own link.y4m' 'run good.y4m link.y4m' '[ -L link.y4m ] && is_ref sub/target.y4m'
fs 0 - 'mkdir sub; own sub; ln -s ../target.y4m sub/l2; ln -s sub/l2 link.y4m; own link.y4m sub/l2' 'run good.y4m link.y4m' '[ -L link.y4m ] && [ -L sub/l2 ] && is_ref target.y4m'
fs 0 - '(umask 027; chain 40)' '(umask 027; run good.y4m l0)' 'is_ref l40 && mode l40 640 && [ -L l0 ] && [ -L l39 ]'
fs 0 - 'chain 40; old l40 600' 'run good.y4m l0' 'is_ref l40 && mode l40 600 && [ -L l0 ]'
fs 1 "l0: $loop" 'chain 41' 'run good.y4m l0' '[ ! -e l41 ] && [ "$(ls | grep -c "^l")" = 41 ]'
fs 1 "l0: $loop" 'chain 41; old l41 600' 'run good.y4m l0' 'same l41 old'
fs 1 "a.y4m: $loop" 'ln -s b.y4m a.y4m; ln -s a.y4m b.y4m; own a.y4m b.y4m' 'run good.y4m a.y4m' '[ "$(readlink a.y4m)" = b.y4m ] && [ "$(readlink b.y4m)" = a.y4m ] && only good.y4m big.y4m a.y4m b.y4m'
fs 1 "self.y4m: $loop" 'ln -s self.y4m self.y4m; own self.y4m' 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m self.y4m' '[ "$(readlink self.y4m)" = self.y4m ] && only good.y4m big.y4m self.y4m'
fs 1 "loop/out.y4m: $loop" 'ln -s loop loop; own loop' 'run good.y4m loop/out.y4m' 'only good.y4m big.y4m loop'
fs 1 "link.y4m: cannot write: No such file or directory" 'ln -s nodir/target.y4m link.y4m; own link.y4m' 'run good.y4m link.y4m' '[ "$(readlink link.y4m)" = nodir/target.y4m ] && only good.y4m big.y4m link.y4m'
fs 1 "link.y4m: cannot create a temporary file in locked/: Permission denied" 'mkdir locked; own locked; chmod 555 locked; ln -s locked/target.y4m link.y4m; own link.y4m' 'run good.y4m link.y4m' '[ -L link.y4m ] && [ -z "$(ls -A locked)" ]'

# Owner, group and permissions of a replaced file are kept, or the run
# fails and the file stays as it was. A file with other hard links is
# written over in place, and every name shows the new picture; a failed or
# interrupted run leaves it as it was.
keep="cannot keep the file's owner and group"
fs 0 - 'as_root; old out.y4m 640' 'run_self good.y4m out.y4m' 'is_ref out.y4m && owner out.y4m "$uid:$gid" && mode out.y4m 640'
fs 0 - 'as_root; old out.y4m 640; chgrp 0 out.y4m; chmod 2750 out.y4m' 'VELMORA_RUN_NO_TMPFILE=1 run_self good.y4m out.y4m' 'is_ref out.y4m && owner out.y4m "$uid:0" && mode out.y4m 2750'
fs 0 - 'as_root; old out.y4m 4755' 'run_self good.y4m out.y4m' 'is_ref out.y4m && owner out.y4m "$uid:$gid" && mode out.y4m 4755'
fs 0 - 'old out.y4m 4755' 'run good.y4m out.y4m' 'is_ref out.y4m && mode out.y4m 4755'
fs 0 - 'old out.y4m 2770' 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m out.y4m' 'is_ref out.y4m && mode out.y4m 2770'
fs 0 - 'old out.y4m 606' 'run good.y4m out.y4m' 'is_ref out.y4m && mode out.y4m 606'
fs 1 "out.y4m: $keep ($uid_or_self:0): Operation not permitted" 'as_root; old out.y4m 664; chgrp 0 out.y4m' 'run good.y4m out.y4m' 'same out.y4m old && owner out.y4m "$uid:0" && mode out.y4m 664'
fs 1 "out.y4m: $keep ($uid_or_self:0): Operation not permitted" 'as_root; old out.y4m 664; chgrp 0 out.y4m' 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m out.y4m' 'same out.y4m old && mode out.y4m 664'
# A file system that keeps no permissions: fchmod fails.
with_shim() { [ -n "$shim" ] || exit 77; }
fs 1 "out.y4m: cannot keep the file's permissions (0640): Operation not permitted" 'with_shim; old out.y4m 640' 'LD_PRELOAD=$shim VELMORA_TEST_FAIL_FCHMOD=1 run good.y4m out.y4m' 'same out.y4m old && mode out.y4m 640'
fs 1 "out.y4m: cannot keep the file's permissions (0644): Operation not permitted" 'with_shim; old out.y4m 644' 'LD_PRELOAD=$shim VELMORA_TEST_FAIL_FCHMOD=1 VELMORA_RUN_NO_TMPFILE=1 run good.y4m out.y4m' 'same out.y4m old && only good.y4m big.y4m out.y4m'
fs 0 - 'with_shim; old out.y4m 600' 'LD_PRELOAD=$shim VELMORA_TEST_FAIL_FCHMOD=1 run good.y4m out.y4m' 'is_ref out.y4m && mode out.y4m 600'
fs 0 - 'with_shim' '(umask 022; LD_PRELOAD=$shim VELMORA_TEST_FAIL_FCHMOD=1 run good.y4m new.y4m)' 'is_ref new.y4m'
for tmpfile in "" "VELMORA_RUN_NO_TMPFILE=1 "; do
  fs 0 - 'old out.y4m 640; ln out.y4m other.y4m' "${tmpfile}run good.y4m out.y4m" 'is_ref out.y4m && is_ref other.y4m && [ "$(inode out.y4m)" = "$(inode other.y4m)" ] && mode out.y4m 640'
  fs 0 - 'mkdir sub; own sub; old out.y4m 600; ln out.y4m sub/other.y4m; ln -s out.y4m link.y4m; own link.y4m' "${tmpfile}run good.y4m link.y4m" 'is_ref sub/other.y4m && [ "$(inode out.y4m)" = "$(inode sub/other.y4m)" ] && [ -L link.y4m ]'
  fs 0 - 'old out.y4m 644; head -c 100000 /dev/urandom >>out.y4m; ln out.y4m other.y4m' "${tmpfile}run good.y4m out.y4m" 'is_ref other.y4m && [ "$(inode out.y4m)" = "$(inode other.y4m)" ]'
  fs 0 - 'as_root; echo old >out.y4m; chmod 666 out.y4m; ln out.y4m other.y4m' "${tmpfile}run good.y4m out.y4m" 'is_ref other.y4m && owner other.y4m 0:0 && mode other.y4m 666'
  fs 1 "frame 3: truncated frame" 'old out.y4m 644; ln out.y4m other.y4m; head -c -10 good.y4m >short.y4m; own short.y4m' "${tmpfile}run short.y4m out.y4m" 'same out.y4m old && same other.y4m old'
  fs 153 "" 'old out.y4m 644; ln out.y4m other.y4m' "(ulimit -f 8; ${tmpfile}run big.y4m out.y4m) 2>/dev/null" 'same out.y4m old && same other.y4m old'
done
fs 1 "out.y4m: $denied" 'old out.y4m 444; ln out.y4m other.y4m' 'run good.y4m out.y4m' 'same out.y4m old && same other.y4m old'

# A writable file in a directory the user may not write: the safe
# replacement needs the directory, and the message says which and why.
fs 1 "locked/out.y4m: cannot create a temporary file in locked/: Permission denied" 'mkdir locked; own locked; old locked/out.y4m 644; chmod 555 locked' 'run good.y4m locked/out.y4m' 'same locked/out.y4m old && [ "$(ls -A locked)" = out.y4m ]'
fs 1 "locked/out.y4m: cannot create a temporary file in locked/: Permission denied" 'mkdir locked; own locked; old locked/out.y4m 644; chmod 555 locked' 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m locked/out.y4m' 'same locked/out.y4m old && [ "$(ls -A locked)" = out.y4m ]'
fs 1 "rootdir/out.y4m: cannot create a temporary file in rootdir/: Permission denied" 'as_root; mkdir rootdir; old rootdir/out.y4m 666' 'run good.y4m rootdir/out.y4m' 'same rootdir/out.y4m old'
fs 1 "sticky/out.y4m: cannot replace the file in sticky/: the directory is sticky and the file is another user's" 'as_root; mkdir sticky; chmod 1777 sticky; echo old >sticky/out.y4m; chmod 666 sticky/out.y4m' 'run good.y4m sticky/out.y4m' 'same sticky/out.y4m old && [ "$(ls -A sticky)" = out.y4m ]'
fs 0 - 'mkdir sticky; chmod 1777 sticky; old sticky/out.y4m 640' 'run good.y4m sticky/out.y4m' 'is_ref sticky/out.y4m && mode sticky/out.y4m 640 && [ "$(ls -A sticky)" = out.y4m ]'
fs 0 - 'as_root; mkdir sticky; chmod 1777 sticky; echo old >sticky/out.y4m; chmod 666 sticky/out.y4m; ln sticky/out.y4m other.y4m' 'run good.y4m sticky/out.y4m' 'is_ref other.y4m && owner sticky/out.y4m 0:0'

# Streams as ffmpeg writes them: a header alone is an empty clip, and a
# line feed after the last frame ends the stream; anything more is not.
header='printf "YUV4MPEG2 W8 H4 F25:1 Ip A1:1 C444\n" >empty.y4m; own empty.y4m'
fs 0 - "$header" 'run empty.y4m out.y4m' 'cmp -s out.y4m empty.y4m'
fs 0 - "$header" 'run - - <empty.y4m >out.y4m' 'cmp -s out.y4m empty.y4m'
fs 0 - "$header" 'cat empty.y4m | run - out.y4m' 'cmp -s out.y4m empty.y4m'
fs 0 - 'printf "YUV4MPEG2 W16384 H4096 C444p16 XCOLORRANGE=FULL\n" >empty.y4m; own empty.y4m' 'run empty.y4m out.y4m' 'cmp -s out.y4m empty.y4m'
fs 0 "frame 0 " "$header" 'run --progress empty.y4m out.y4m' 'cmp -s out.y4m empty.y4m'
fs 0 - 'cp good.y4m lf.y4m; printf "\n" >>lf.y4m; own lf.y4m' 'run lf.y4m out.y4m' 'is_ref out.y4m'
fs 0 - 'cp good.y4m lf.y4m; printf "\n" >>lf.y4m; own lf.y4m' 'cat lf.y4m | run - - >out.y4m' 'is_ref out.y4m'
fs 0 - "$header; printf '\n' >>empty.y4m" 'run empty.y4m out.y4m' '[ "$(wc -c <out.y4m)" = 35 ]'
fs 1 "frame 4: bad frame header" 'cp good.y4m lf.y4m; printf "\n\n" >>lf.y4m; own lf.y4m' 'run lf.y4m out.y4m' 'only good.y4m big.y4m lf.y4m'
fs 1 "frame 4: bad frame header" 'cp good.y4m lf.y4m; printf "\r\n" >>lf.y4m; own lf.y4m' 'run lf.y4m out.y4m' 'only good.y4m big.y4m lf.y4m'
fs 1 "frame 4: bad frame header" 'cp good.y4m lf.y4m; printf "\nFRAME\n" >>lf.y4m; own lf.y4m' 'run lf.y4m out.y4m' 'only good.y4m big.y4m lf.y4m'
fs 1 "frame 4: truncated frame header" 'cp good.y4m lf.y4m; printf "FRAME" >>lf.y4m; own lf.y4m' 'run lf.y4m out.y4m' 'only good.y4m big.y4m lf.y4m'

# Output names up to the file-name limit, new and replaced, either way.
for tmpfile in "" "VELMORA_RUN_NO_TMPFILE=1 "; do
  for name in "$long255" "$long245"; do
    fs 0 - '' "${tmpfile}run good.y4m $name" "is_ref $name && only good.y4m big.y4m $name"
    fs 0 - "old $name 600" "${tmpfile}run good.y4m $name" "is_ref $name && mode $name 600"
  done
done
# The input is never the output, by name or as a standard stream; devices
# and pipes are not compared.
is_input="is the input"
fs 2 "$is_input" '' 'run good.y4m good.y4m' 'only good.y4m big.y4m'
fs 2 "$is_input" '' 'run good.y4m ./good.y4m' 'only good.y4m big.y4m'
fs 2 "$is_input" 'ln good.y4m hard.y4m; own hard.y4m' 'run good.y4m hard.y4m' 'cmp -s hard.y4m good.y4m'
fs 2 "output good.y4m $is_input stdin" '' 'run - good.y4m <good.y4m' 'only good.y4m big.y4m'
fs 2 "output link.y4m $is_input stdin" 'ln -s good.y4m link.y4m' 'run - link.y4m <good.y4m' 'true'
fs 2 "output stdout $is_input good.y4m" '' 'run good.y4m - >>good.y4m' 'only good.y4m big.y4m'
fs 2 "output stdout $is_input stdin" '' 'run - - <good.y4m >>good.y4m' 'true'
fs 1 "stdin: input is empty" '' 'run - - </dev/null >/dev/null' 'true'
fs 1 "/dev/null: input is empty" '' 'run /dev/null /dev/null' 'true'
fs 0 - '' 'run - /dev/null <good.y4m' 'true'
fs 0 - '' 'cat good.y4m | run - - | cat >piped.y4m' 'is_ref piped.y4m'
fs 0 - '' 'run - out.y4m <good.y4m' 'is_ref out.y4m'
# A run ended by a signal (here a file-size limit) leaves nothing.
for tmpfile in "" "VELMORA_RUN_NO_TMPFILE=1 "; do
  fs 153 "" '' "(ulimit -f 8; ${tmpfile}run big.y4m out.y4m) 2>/dev/null" 'only good.y4m big.y4m'
  fs 153 "" 'old out.y4m 644' "(ulimit -f 8; ${tmpfile}run big.y4m out.y4m) 2>/dev/null" 'same out.y4m old'
done
# Under a process limit the pool is smaller, down to the calling thread,
# and the result the same.
fs 0 "warning: running on 1 of 8 threads" '' '(limited 1 -t 8 "$top/wide.y4m" out.y4m)' 'cmp -s out.y4m "$top/wide-ref.y4m"'
fs 0 "warning: running on" '' '(limited 4 -t 8 "$top/wide.y4m" out.y4m)' 'cmp -s out.y4m "$top/wide-ref.y4m"'
# Frames shared among threads come out as on one thread.
fs 0 - '' 'run -t 8 "$top/wide.y4m" out.y4m' 'cmp -s out.y4m "$top/wide-ref.y4m"'
fs 0 - '' 'run -t 5 --fields "$top/wide.y4m" out.y4m' 'cmp -s out.y4m "$top/wide-fields-ref.y4m"'
# Frames of a regular file are read in slices on those threads: from where
# stdin stands, and cut short where the file ends.
fs 0 - 'printf "junk\n" >p.y4m; cat "$top/wide.y4m" >>p.y4m; own p.y4m' '{ dd bs=5 count=1 of=/dev/null 2>/dev/null; run -t 8 - out.y4m; } <p.y4m' 'cmp -s out.y4m "$top/wide-ref.y4m"'
fs 1 "frame 2: truncated frame: 1572764 of 1572864 bytes" 'head -c -100 "$top/wide.y4m" >short.y4m; own short.y4m' 'run -t 8 short.y4m out.y4m' 'only good.y4m big.y4m short.y4m'
fs 1 "frame 2: truncated frame: 0 of 1572864 bytes" 'head -c -1572864 "$top/wide.y4m" >short.y4m; own short.y4m' 'run -t 8 - out.y4m <short.y4m' 'only good.y4m big.y4m short.y4m'
# The statistics too: the same CSV on one thread and on eight.
fs 0 "worst frame" '' 'run -t 1 "$top/wide.y4m" o1.y4m --stats a.csv 2>/dev/null && run -t 8 "$top/wide.y4m" o2.y4m --stats b.csv' 'cmp -s a.csv b.csv && [ "$(wc -l <a.csv)" = 3 ]'
# A clip of small frames starts no threads it cannot use: no warning.
fs 0 - '' '(limited 1 -t 8 good.y4m out.y4m)' 'is_ref out.y4m'
# The output option: stdout, and never a silent choice between two.
fs 0 - '' 'run -o - >chart.png' 'cmp -s chart.png "$top/chart.png"'
fs 2 "output given twice" '' 'run -o a.png -o b.png' 'only good.y4m big.y4m'
fs 2 "output given twice" '' 'run good.y4m a.y4m -o b.y4m' 'only good.y4m big.y4m'
fs 2 "the comparison picture is a PNG picture" '' 'run -o chart.y4m' 'only good.y4m big.y4m'
# The progress line's total, where the input's size tells it.
fs 0 "frame 3/3 " '' 'run --progress good.y4m out.y4m' 'is_ref out.y4m'
fs 0 "frame 3/3 " '' 'run --progress - out.y4m <good.y4m' 'is_ref out.y4m'
fs 0 "frame 3  " '' 'cat good.y4m | run --progress - out.y4m' 'is_ref out.y4m'
fs 0 "frame 3  " 'cp "$top/params.y4m" .; own params.y4m' 'run --progress params.y4m out.y4m' 'true'

# No two files of a run meet, however they are named: links either way
# round (also to a name not there yet), chains, another path to the
# directory, a bind mount, what stdout writes to under another name, and a
# FIFO named twice (refused before it is opened, so nothing hangs). Each is
# refused with status 2 and nothing written. Character devices never meet.
also="is also the output"
fs 2 "--stats s.csv $also" 'ln -s out.y4m s.csv; own s.csv' 'run good.y4m out.y4m --stats s.csv' 'only good.y4m big.y4m s.csv && [ -L s.csv ]'
fs 2 "--stats s.csv $also" 'ln -s s.csv out.y4m; own out.y4m' 'run good.y4m out.y4m --stats s.csv' 'only good.y4m big.y4m out.y4m && [ -L out.y4m ]'
fs 2 "--stats-plot p.png $also" 'ln -s out.y4m p.png; own p.png' 'run good.y4m out.y4m --stats-plot p.png' 'only good.y4m big.y4m p.png'
fs 2 "--stats and --stats-plot name the same file s.csv" 'ln -s s.csv p.png; own p.png' 'run good.y4m out.y4m --stats s.csv --stats-plot p.png' 'only good.y4m big.y4m p.png'
fs 2 "--stats and --stats-plot name the same file s.csv" 'ln -s p.png s.csv; own s.csv' 'run good.y4m out.y4m --stats s.csv --stats-plot p.png' 'only good.y4m big.y4m s.csv'
fs 2 "--stats s.csv $also" 'ln -s l1 s.csv; ln -s l2 l1; ln -s out.y4m l2; own s.csv l1 l2' 'run good.y4m out.y4m --stats s.csv' 'only good.y4m big.y4m s.csv l1 l2'
fs 2 "--stats alias/out.y4m $also" 'mkdir sub; own sub; ln -s sub alias; own alias' 'run good.y4m sub/out.y4m --stats alias/out.y4m' '[ -z "$(ls -A sub)" ]'
fs 2 "--stats sub/../out.y4m $also" 'mkdir sub; own sub' 'run good.y4m out.y4m --stats sub/../out.y4m' 'only good.y4m big.y4m sub'
fs 2 "--stats b/o.y4m $also" 'as_root; mkdir a b; own a b; mount --bind a b || exit 77' 'run good.y4m a/o.y4m --stats b/o.y4m; s=$?; umount b; exit $s' '[ -z "$(ls -A a)" ]'
fs 2 "--stats s.csv $also" 'old out.y4m 644; ln out.y4m s.csv' 'run good.y4m out.y4m --stats s.csv' 'same out.y4m old && same s.csv old'
fs 2 "--stats s.csv is the input good.y4m" 'ln -s good.y4m s.csv; own s.csv' 'run good.y4m out.y4m --stats s.csv' 'only good.y4m big.y4m s.csv'
fs 2 "--stats-plot p.png is the input stdin" 'ln -s good.y4m p.png; own p.png' 'run - out.y4m --stats-plot p.png <good.y4m' 'only good.y4m big.y4m p.png'
fs 2 "--stats /dev/stdout $also: give one of them a file" '' 'run good.y4m - --stats /dev/stdout >o.y4m' '[ ! -s o.y4m ]'
fs 2 "--stats /proc/self/fd/1 $also: give one of them a file" '' 'run good.y4m - --stats /proc/self/fd/1 | cat >o.y4m' '[ ! -s o.y4m ]'
fs 2 "--stats-plot /dev/stdout $also: give one of them a file" '' 'run good.y4m - --stats-plot /dev/stdout | cat >o.y4m' '[ ! -s o.y4m ]'
fs 2 "--stats stdout $also: give one of them a file" '' 'run good.y4m /dev/stdout --stats - >o.y4m' '[ ! -s o.y4m ]'
fs 2 "output f is the input" 'mkfifo f; own f' 'timeout 20 "${as[@]}" "$prog" -q f f' '[ -p f ]'
fs 2 "--stats f is the input f" 'mkfifo f; own f' 'timeout 20 "${as[@]}" "$prog" -q f out.y4m --stats f' '[ -p f ] && only good.y4m big.y4m f'
fs 2 "--stats-plot f $also" 'mkfifo f; own f' 'timeout 20 "${as[@]}" "$prog" -q good.y4m f --stats-plot f' '[ -p f ] && only good.y4m big.y4m f'
fs 0 "worst frame" '' 'run good.y4m /dev/null --stats /dev/null --stats-plot /dev/null' 'only good.y4m big.y4m'
fs 0 "worst frame" '' 'run good.y4m out.y4m --stats - --stats-plot /dev/null >s.csv' 'is_ref out.y4m && [ "$(wc -l <s.csv)" = 4 ]'

# The output, the statistics and the plot are one group: a device that
# refuses the data or a full file system for any one of them fails the run
# before anything is renamed, and every old file stays as it was.
olds='old out.y4m 644; old s.csv 644; old p.png 644'
all_old='same out.y4m old && same s.csv old && same p.png old'
nospace="write failed: No space left on device"
fs 1 "/dev/full: $nospace" "$olds" 'run good.y4m /dev/full --stats s.csv --stats-plot p.png' "same s.csv old && same p.png old"
fs 1 "/dev/full: $nospace" "$olds" 'run good.y4m out.y4m --stats /dev/full --stats-plot p.png' "same out.y4m old && same p.png old"
fs 1 "/dev/full: $nospace" "$olds" 'run good.y4m out.y4m --stats s.csv --stats-plot /dev/full' "same out.y4m old && same s.csv old"
fs 1 "/dev/full: $nospace" "$olds" 'VELMORA_RUN_NO_TMPFILE=1 run good.y4m out.y4m --stats s.csv --stats-plot /dev/full' "$all_old"
# A small file system, filled up, holding one of the three (as root: a
# tmpfs of its own).
full_fs() { as_root; mkdir full; mount -t tmpfs -o size=64k,mode=0777 tmpfs full || exit 77; (cd full && eval "$olds"); dd if=/dev/zero of=full/fill bs=4k 2>/dev/null || true; }
full_old() { local r=0; (cd full && eval "$all_old") && [ "$(ls -A full | sort | xargs)" = "fill out.y4m p.png s.csv" ] || r=1; umount full; return $r; }
for tmpfile in "" "VELMORA_RUN_NO_TMPFILE=1 "; do
  fs 1 "full/out.y4m: " "full_fs; $olds" "${tmpfile}run big.y4m full/out.y4m --stats s.csv --stats-plot p.png" 'full_old && same s.csv old && same p.png old'
  fs 1 "full/s.csv: " "full_fs; $olds" "${tmpfile}run big.y4m out.y4m --stats full/s.csv --stats-plot p.png" 'full_old && same out.y4m old && same p.png old'
  fs 1 "full/p.png: " "full_fs; $olds" "${tmpfile}run big.y4m out.y4m --stats s.csv --stats-plot full/p.png" 'full_old && same out.y4m old && same s.csv old'
done
# A signal between the renames waits until the group is in place: all
# three files are new and no temporary is left; the run then ends by it.
is_csv() { [ "$(head -c 6 "$1")" = frame, ]; }
is_png() { [ "$(head -c 4 "$1" | tail -c 3)" = PNG ]; }
for tmpfile in "" "VELMORA_RUN_NO_TMPFILE=1 "; do
  fs 143 "" "with_shim; $olds" "LD_PRELOAD=\$shim VELMORA_TEST_SIGNAL_AT_RENAME=1 ${tmpfile}run good.y4m out.y4m --stats s.csv --stats-plot p.png" 'is_ref out.y4m && is_csv s.csv && is_png p.png'
  fs 143 "" "with_shim; ln -s sub/o.y4m out.y4m; mkdir sub; own sub out.y4m" "LD_PRELOAD=\$shim VELMORA_TEST_SIGNAL_AT_RENAME=1 ${tmpfile}run good.y4m out.y4m --stats s.csv --stats-plot p.png" 'is_ref sub/o.y4m && is_csv s.csv && is_png p.png'
done

# Signals that end the program, while it waits for input with its output
# open: nothing is left under any name, an existing output stays as it was,
# and the program ends by the signal. (Job control keeps a background job
# from starting with INT and QUIT ignored.)
set -m
mkfifo "$top/fifo"
for sig in INT TERM HUP QUIT USR1 ALRM XFSZ; do
  for tmpfile in "" 1; do
    for existing in "" 1; do
      n=$((n + 1))
      d=$top/w/$n
      mkdir "$d"
      own "$d"
      if [ -n "$existing" ]; then (cd "$d" && old out.y4m 644); fi
      what="SIG$sig${tmpfile:+, named temporary file}${existing:+, existing output}"
      (cd "$d" && VELMORA_RUN_NO_TMPFILE=$tmpfile exec "${as[@]}" "$prog" -q - out.y4m <"$top/fifo" 2>"$top/stderr") &
      job=$!
      exec 3>"$top/fifo"
      cat "$top/good.y4m" >&3
      # The job becomes the program (setpriv), or runs it as its child (runuser).
      pid=$job
      for _ in $(seq 500); do
        [ "$(cat "/proc/$job/comm" 2>/dev/null)" = velmora-run ] && break
        child=$(pgrep -x -P "$job" velmora-run | head -n 1) || true
        [ -n "$child" ] && pid=$child && break
        sleep 0.02
      done
      # Open: the program holds a file in the directory. Unnamed, it has no
      # name there until the end.
      ready=0
      for _ in $(seq 500); do
        ls -l "/proc/$pid/fd" 2>/dev/null | grep -q " -> $d/" && ready=1 && break
        sleep 0.02
      done
      unnamed_ok=1
      if [ -z "$tmpfile" ] && ! (cd "$d" && if [ -n "$existing" ]; then only out.y4m; else only; fi); then
        unnamed_ok=0
      fi
      # All three frames are through: the program waits for the fourth.
      sleep 0.1
      kill -"$sig" "$pid"
      status=0
      wait "$job" 2>/dev/null || status=$?
      exec 3>&-
      want=$((128 + $(kill -l "$sig")))
      if [ "$ready" != 1 ]; then fail "$what: the output was never open"
      elif [ "$unnamed_ok" != 1 ]; then fail "$what: a name appeared while writing: $(ls -A "$d")"
      elif [ "$status" != "$want" ]; then fail "$what: status $status, want $want; stderr: $(cat "$top/stderr")"
      elif ! (cd "$d" && if [ -n "$existing" ]; then only out.y4m && same out.y4m old; else only; fi); then
        fail "$what: left $(ls -A "$d")"
      else
        echo "ok: $what"
      fi
    done
  done
done
# The same with the statistics and the plot open too, unnamed, named, and
# named where /proc is not there at all (a mount namespace without it, as
# root): every temporary file goes, and old files stay as they were.
noproc=0
if [ "$root" = 1 ] && command -v unshare >/dev/null && unshare -m sh -c 'umount -l /proc' 2>/dev/null; then noproc=1; fi
for sig in TERM INT; do
  for way in unnamed named noproc; do
    for existing in "" 1; do
      if [ "$way" = noproc ] && [ "$noproc" = 0 ]; then echo "skipped: SIG$sig without /proc: needs root and unshare"; continue; fi
      n=$((n + 1))
      d=$top/w/$n
      mkdir "$d"
      own "$d"
      if [ -n "$existing" ]; then (cd "$d" && old out.y4m 644 && old s.csv 644 && old p.png 644); fi
      what="SIG$sig with statistics and plot, $way${existing:+, existing files}"
      tmpfile=; [ "$way" = named ] && tmpfile=1
      prefix=(); [ "$way" = noproc ] && prefix=(unshare -m sh -c 'umount -l /proc && exec "$@"' sh)
      (cd "$d" && VELMORA_RUN_NO_TMPFILE=$tmpfile exec "${prefix[@]}" "${as[@]}" "$prog" -q - out.y4m --stats s.csv --stats-plot p.png <"$top/fifo" 2>"$top/stderr") &
      job=$!
      exec 3>"$top/fifo"
      cat "$top/good.y4m" >&3
      pid=$job
      for _ in $(seq 500); do
        [ "$(cat "/proc/$job/comm" 2>/dev/null)" = velmora-run ] && break
        child=$(pgrep -x -P "$job" velmora-run | head -n 1) || true
        [ -n "$child" ] && pid=$child && break
        sleep 0.02
      done
      # All three files open: the program holds three in the directory.
      ready=0
      for _ in $(seq 500); do
        [ "$(ls -l "/proc/$pid/fd" 2>/dev/null | grep -c " -> $d/")" -ge 3 ] && ready=1 && break
        sleep 0.02
      done
      sleep 0.1
      kill -"$sig" "$pid"
      status=0
      wait "$job" 2>/dev/null || status=$?
      exec 3>&-
      want=$((128 + $(kill -l "$sig")))
      if [ "$ready" != 1 ]; then fail "$what: the files were never open"
      elif [ "$status" != "$want" ]; then fail "$what: status $status, want $want; stderr: $(cat "$top/stderr")"
      elif ! (cd "$d" && if [ -n "$existing" ]; then only out.y4m s.csv p.png && same out.y4m old && same s.csv old && same p.png old; else only; fi); then
        fail "$what: left $(ls -A "$d")"
      else
        echo "ok: $what"
      fi
    done
  done
done
set +m

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all file and stream cases hold"
