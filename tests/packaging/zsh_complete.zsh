# For each command line read from standard input, prints one line: the
# matches that zsh's completion system offers with the cursor at the end of
# that line, separated by spaces, using the completion functions in COMPDIR.
# Usage: zsh -f zsh_complete.zsh COMPDIR <lines
# It runs one interactive zsh on a pseudo-terminal, loads compinit there with
# a compadd that prints the matches instead of adding them, and types each
# line followed by TAB. A completion that never ends is left to the caller's
# time limit.
zmodload zsh/zpty || exit 1

zpty completer zsh -f -i || exit 1
zpty -w completer "PROMPT= RPROMPT= fpath=(${(q)1} \$fpath)"
zpty -w completer 'autoload -Uz compinit && compinit -u -D'
zpty -w completer 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"; print -rl -- "" "MATCH:"${^hits}
}'
zpty -w completer 'completeAndMark() { zle complete-word; print -r -- ""; print -r -- "END""MARK" }'
zpty -w completer 'zle -N completeAndMark; bindkey "^I" completeAndMark; bindkey "^U" kill-whole-line'

local line out
local -a matches
while IFS= read -r line; do
  zpty -w -n completer $'\C-u'"$line"$'\t'
  zpty -r completer out '*ENDMARK*' || exit 1
  matches=(${(M)${(f)${out//$'\r'/}}:#MATCH:*})
  print -r -- ${matches#MATCH:}
done
zpty -d completer
