#!/bin/bash
# The bash completion script, sourced as bash-completion sources it, completes commands and each
# command's options from the program itself; the zsh one at least parses, where zsh is installed.
set -eu
program=$1
source_dir=$2
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$program" "$bin/daruze"
compopt() { :; }
# shellcheck source=/dev/null
. "$source_dir/tools/completion/daruze.bash"
complete_line() {  # WORD... : the words of a command line, the last one being completed
  COMP_WORDS=("$bin/daruze" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _daruze
  printf '%s\n' "${COMPREPLY[@]}"
}
fail() { echo "completion: $*"; exit 1; }
[ "$(complete_line li)" = list ] || fail "li does not complete to list: $(complete_line li)"
complete_line s | grep -qx salvage || fail "s does not offer salvage"
complete_line add --re | grep -qx -- --recursive || fail "add --re does not offer --recursive"
complete_line -q list --js | grep -qx -- --json || fail "-q list --js does not offer --json"
complete_line help ga | grep -qx gallery || fail "help ga does not offer gallery"
if command -v zsh >/dev/null; then zsh -n "$source_dir/tools/completion/_daruze" || fail "_daruze does not parse"; fi
echo "completion ok"
