# shellcheck shell=bash
# Sourced by scripts/run.sh, scripts/install.sh and scripts/build.sh: names
# in what they print (lib/others.sh, whose others_printable it uses, is
# sourced here where it is not yet). A name comes from the file system or
# the environment, so it may hold anything: quotes, "$(...)", a line break,
# an escape.
#
#   said NAME                 NAME for a sentence: as it is, each
#                             character that cannot be shown as it is (a
#                             line break, a tab, an escape, a C1 control
#                             such as CSI, a byte that is not UTF-8;
#                             others_printable) shown as "?"; never raw
#   said_mend WHAT FORMAT NAME...
#                             "WHAT: COMMAND", COMMAND being FORMAT
#                             (printf's, a %s for each NAME) with each NAME
#                             quoted for any POSIX shell (others_quote), so
#                             that run as printed it acts on that name
#                             alone; where a NAME cannot be shown as it is
#                             no command is printed, and a plain word says
#                             why after WHAT

if ! declare -F others_printable >/dev/null; then
  # shellcheck source=scripts/lib/others.sh
  source "$(dirname -- "${BASH_SOURCE[0]}")/others.sh"
fi

said() {
  others_printable "$1" || true
  # shellcheck disable=SC2154  # set by others_printable (lib/others.sh)
  printf '%s' "$others_shown"
}

said_mend() {
  local what="$1" format="$2" name quoted
  shift 2
  local -a names=()
  for name in "$@"; do
    if ! quoted="$(others_quote "$name")"; then
      others_printable "$name" || true
      printf '%s (no command is printed for it: a name in it holds %s, shown as ?)' "$what" "$others_unshown_kind"
      return 0
    fi
    names+=("$quoted")
  done
  # shellcheck disable=SC2059  # the format is the caller's own text
  printf "%s: $format" "$what" "${names[@]}"
}
