# Prints the candidates that zsh's completion system offers for a command line, one a line,
# as a user pressing Tab would get them: an interactive zsh in a pseudo-terminal, with only
# the completion directory given on its function path.
#
# usage: zsh -f zsh_complete.zsh COMPLETION_DIR 'linetally --the'
zmodload zsh/zpty || exit 9
completion_dir=$1 command_line=$2

setup=$(mktemp) || exit 9
trap 'rm -f $setup' EXIT
cat >$setup <<SETUP
PS1= PS2= RPS1=
unsetopt beep
fpath=(${(q)completion_dir} \$fpath)
autoload -U compinit && compinit -u -D
zstyle ':completion:*' list-grouped false
zstyle ':completion:*' insert-tab false
bindkey '^I' complete-word
# Records every match that completion would add, with the prefixes added by compadd's
# options and by compset; matches queried for other purposes (-O, -A, -D) pass through.
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a found
  local -A prefix
  builtin compadd -A found "\$@"
  zparseopts -E -A prefix P: p:
  local match
  for match in \$found; do print -r -- "<match>\$IPREFIX\${prefix[-p]}\${prefix[-P]}\$match"; done
}
zmodload zsh/zutil
finish() { print -r -- '<end>'; exit }
comppostfuncs=(finish)
print -r -- '<ready>'
SETUP

# Reads the terminal until a line holds $1; the lines go to the array "lines".
read_until() {
  local line
  lines=()
  while zpty -r z line; do
    line=${line//[$'\r\n']/}
    lines+=("$line")
    [[ $line == *$1* ]] && return 0
  done
  return 1
}

zpty z zsh -f -i || exit 9
zpty -w z "source ${(q)setup}"
read_until '<ready>' || exit 8
zpty -w -n z "$command_line"$'\t'
read_until '<end>' || exit 7
for line in $lines; do
  [[ $line == *'<match>'* ]] && print -r -- "${line#*<match>}"
done
zpty -d z
exit 0
