# Sourced by the end-to-end scripts: wall time of a whole command and the
# least of a series (bc does the arithmetic: bash has no fractions).

# seconds COMMAND...: how long the command took, its output dropped
seconds() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}

# min BEST VALUE: the smaller of the two; BEST may be empty (the first run)
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
