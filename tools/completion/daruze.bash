# bash completion for daruze. The commands and their options come from the program itself
# (daruze help --commands, daruze help --options COMMAND), so this file never lags behind it.
_daruze() {
  local cur verb word i
  cur=${COMP_WORDS[COMP_CWORD]}
  verb=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -*) ;;
      *) verb=$word; break ;;
    esac
  done
  if [[ -z $verb ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '-q --quiet -v --verbose --help --version' -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" help --commands 2>/dev/null)" -- "$cur"))
    fi
    return
  fi
  if [[ $verb == help ]]; then
    COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" help --commands 2>/dev/null)" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" help --options "$verb" 2>/dev/null)" -- "$cur"))
    return
  fi
  # Libraries, image files and folders: whatever the file system holds.
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}
complete -F _daruze daruze
